// kavo: molecular number density profile (contract: include/kavo.h).
//
// Method.  The density after i whole steps of a layer depends only on the
// layer and the ground values, so the steps live in a Layer_Steps table on
// the stack: each is computed once, when the first altitude that needs it
// arrives, and only for the layers the altitudes reach.  An altitude then
// costs its partial step (one exp) instead of up to 20 steps of its own,
// and its result is the same bits whatever altitudes came before it, as if
// its layer had been stepped up from the base for it alone.
//
// Below kLayeredModelFloor (and for NaN, which fails the comparison) the
// fixed exponential from the ground density; 72 km and above the last whole
// step of layer 6, the 71-km density.  Otherwise the layer is the first
// whose top lies above z (an altitude on a threshold belongs to the layer
// above it), its n whole steps come from the table, the last scale height
// is blended over the last 2 km of the band, and a final partial step, of
// about -0.5 to 1 km, reaches z: downward when n was rounded up.
#include "kavo.h"

#include <cstddef>

#include "atmosphere/constants.h"
#include "atmosphere/density.h"
#include "frame/elementary.h"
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
        N = N * kv::exp(-kStep / H);
        steps.density[first + i - 1] = N;
        steps.scale_height[first + i - 1] = H;
    }
    steps.done[layer] = n;
}

} // namespace

Layer_Steps::Layer_Steps(double T0, double P0) noexcept
    : ground_temperature(T0),
      ground_density(((P0 * kInverseReferencePressure) * (kReferenceTemperature / T0)) *
                     kReferenceDensity),
      done{}
{
}

namespace {

// The density at z as factor x exp(exponent), or the factor alone when
// has_exponent is false (72 km and above).
struct Density_Term {
    double factor, exponent;
    bool has_exponent;
};

// Inlined into the batch loop, so that the term stays in registers.
#if defined(__GNUC__) || defined(__clang__)
__attribute__((always_inline))
#endif
inline Density_Term
Density_Term_At(double z, Layer_Steps &steps) noexcept
{
    if (!(z >= kLayeredModelFloor)) // below 1 km, or NaN
        return {steps.ground_density, z * kBelow1KmRate, true};

    constexpr int top = kLayerCount - 1;
    if (z >= kLayers[top].top) {
        // 72 km and above: the 20 whole steps of layer 6, to 71 km.
        Ensure_Steps(steps, top, kLayers[top].max_steps);
        return {steps.density[kLayers[top].first_step + kLayers[top].max_steps - 1], 0.0, false};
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
        H = H - (H - L.end_scale_height) * (z - L.blend_start) * kBlendRate;

    // Final partial step, between about -0.5 and 1 km: downward when n was
    // rounded up.  (Layer 1 has b = 0, and z - 0.0 is z.)
    const double d = (z - L.base) - static_cast<double>(n);
    return {N, -d / H, true};
}

} // namespace

double Density_At_Altitude(double z, Layer_Steps &steps) noexcept
{
    const Density_Term t = Density_Term_At(z, steps);
    return t.has_exponent ? t.factor * kv::exp(t.exponent) : t.factor;
}

} // namespace kv

extern "C" void KAVO_CALL kavo(const double *altitudes, int32_t count, double ground_temperature,
                               double ground_pressure, double *densities)
{
    kv::FpEnv env;
    kv::Layer_Steps steps(kv::fp_opaque(ground_temperature), kv::fp_opaque(ground_pressure));
    if (count <= 0)
        return;
    const std::size_t n = static_cast<std::size_t>(count);
    if (kv::overlaps_partly(altitudes, densities, n)) {
        for (std::size_t j = 0; j < n; ++j)
            densities[j] = kv::Density_At_Altitude(altitudes[j], steps);
        return;
    }
    // Separate arrays or in place: a batch of altitudes is read, and their
    // steps made, before any density of the batch is stored; then the
    // partial steps' exps together.
    double factor[kv::kBatch], e[kv::kBatch];
    bool has_exponent[kv::kBatch];
    for (std::size_t j0 = 0; j0 < n; j0 += kv::kBatch) {
        const std::size_t batch = n - j0 < kv::kBatch ? n - j0 : kv::kBatch;
        for (std::size_t k = 0; k < batch; ++k) {
            const kv::Density_Term t = kv::Density_Term_At(altitudes[j0 + k], steps);
            factor[k] = t.factor;
            e[k] = t.exponent;
            has_exponent[k] = t.has_exponent;
        }
        kv::exp_n(e, e, batch);
        for (std::size_t k = 0; k < batch; ++k)
            densities[j0 + k] = has_exponent[k] ? factor[k] * e[k] : factor[k];
    }
}
