// kavo: molecular number density profile.
//
// Given count altitudes (km above the ground), the ground temperature T0 (K)
// and pressure P0 (hPa), writes densities[j], the number density of air
// molecules (cm^-3) at altitudes[j].  Below 1 km (and for NaN) a 10.2-km
// exponential from the ground density; from 1 km up the layered model of
// atmosphere/layers.h, in whole 1-km steps from the base of the altitude's
// layer and a final partial step.  Only the lowest layer depends on T0 and P0:
// from 12 km up the result is the same for every ground value, and the
// density jumps up across 12 km, where the fixed 11-km base density of
// layer 2 takes over.  Every altitude of 72 km or more receives the 71-km
// density.  Each altitude is read before its result is written, so densities
// may be altitudes; nothing is written for count <= 0.
#include "kavo.h"

#include <cmath>

#include "atmosphere/density.h"
#include "frame/fp_env.h"

namespace kv {

namespace {

// Makes layer's first n whole steps available in steps.
inline void Ensure_Steps(Layer_Steps &steps, int layer, std::int32_t n) noexcept
{
    std::int32_t i = steps.done[layer];
    if (i >= n)
        return;
    const int first = kLayers[layer].first_step;
    double N = (i == 0) ? ((layer == 0) ? steps.ground_density : kLayers[layer].base_density)
                        : steps.density[first + i - 1];
    for (++i; i <= n; ++i) {
        const double H = Step_Scale_Height(layer, i, steps.ground_temperature);
        N = N * std::exp(-1.0 / H);
        steps.density[first + i - 1] = N;
        steps.scale_height[first + i - 1] = H;
    }
    steps.done[layer] = n;
}

} // namespace

Layer_Steps::Layer_Steps(double T0, double P0) noexcept
    : ground_temperature(T0),
      ground_density(((P0 * 0.0009871668311944718) * (288.15 / T0)) * 2.547e19), done{}
{
}

double Density_At_Altitude(double z, Layer_Steps &steps) noexcept
{
    if (!(z >= 1.0)) // below 1 km, or NaN
        return steps.ground_density * std::exp(z * -0.09803921568627452);

    constexpr int top = kLayerCount - 1;
    if (z >= kLayers[top].top) {
        // 72 km and above: the 20 whole steps of layer 6, to 71 km.
        Ensure_Steps(steps, top, kLayers[top].max_steps);
        return steps.density[kLayers[top].first_step + kLayers[top].max_steps - 1];
    }

    // The first top that z is below names the layer: an altitude on a
    // threshold belongs to the layer above it.
    int layer = 0;
    while (layer < top && !(z < kLayers[layer].top))
        ++layer;
    const Layer &L = kLayers[layer];

    const std::int32_t n = Whole_Steps(layer, z);
    Ensure_Steps(steps, layer, n);
    const double N = steps.density[L.first_step + n - 1];
    double H = steps.scale_height[L.first_step + n - 1];

    // The last scale height moves linearly from H at a toward E at a + 2 km.
    if (z >= L.blend_start)
        H = H - (H - L.end_scale_height) * (z - L.blend_start) * 0.5;

    // Final partial step, between about -0.5 and 1 km: downward when n was
    // rounded up.  (Layer 1 has b = 0, and z - 0.0 is z.)
    const double d = (z - L.base) - static_cast<double>(n);
    return N * std::exp(-d / H);
}

} // namespace kv

extern "C" void KAVO_CALL kavo(const double *altitudes, int32_t count, double ground_temperature,
                               double ground_pressure, double *densities)
{
    kv::FpEnv env;
    kv::Layer_Steps steps(kv::fp_opaque(ground_temperature), kv::fp_opaque(ground_pressure));
    for (int32_t j = 0; j < count; ++j)
        densities[j] = kv::Density_At_Altitude(altitudes[j], steps);
}
