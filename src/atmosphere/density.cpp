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
//
// A batch of altitudes goes by runs of 16: a run that lies within one whole
// step of one layer (most runs of an ordered grid) shares N and H, and its
// blends and partial steps are formed two at a time; any other run goes
// altitude by altitude.  Then the batch's exps together.
#include "kavo.h"

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "atmosphere/constants.h"
#include "atmosphere/density.h"
#include "frame/elementary.h"
#include "frame/fp_env.h"

namespace kv {

namespace {

// Makes layer's first n whole steps available in steps.  Out of line: an
// altitude needs it only when it reaches a step no altitude before it did.
#if defined(__GNUC__) || defined(__clang__)
__attribute__((noinline))
#endif
void Make_Steps(Layer_Steps &steps, int layer, std::int32_t n) noexcept
{
    std::int32_t i = steps.done[layer];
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

inline void Ensure_Steps(Layer_Steps &steps, int layer, std::int32_t n) noexcept
{
    if (n > steps.done[layer])
        Make_Steps(steps, layer, n);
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

// The density at z as factor x exp(exponent).  72 km and above the density
// is the factor alone, given with the exponent 0: exp(0) is 1 exactly, and
// the factor times 1 is the factor.
struct Density_Term {
    double factor, exponent;
};

// Inlined into the batch loop, so that the term stays in registers.
#if defined(__GNUC__) || defined(__clang__)
__attribute__((always_inline))
#endif
inline Density_Term
Density_Term_At(double z, Layer_Steps &steps) noexcept
{
    if (!(z >= kLayeredModelFloor)) // below 1 km, or NaN
        return {steps.ground_density, z * kBelow1KmRate};

    constexpr int top = kLayerCount - 1;
    if (z >= kLayers[top].top) {
        // 72 km and above: the 20 whole steps of layer 6, to 71 km.
        Ensure_Steps(steps, top, kLayers[top].max_steps);
        return {steps.density[kLayers[top].first_step + kLayers[top].max_steps - 1], 0.0};
    }

    // The first top that z is below names the layer (an altitude on a
    // threshold belongs to the layer above it): z is in [1, 72) km here, so
    // its whole kilometres (the truncation is exact) find it.
    const int layer = kLayerOfKm.layer[static_cast<int>(z)];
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
    return {N, -d / H};
}

} // namespace

double Density_At_Altitude(double z, Layer_Steps &steps) noexcept
{
    const Density_Term t = Density_Term_At(z, steps);
    return t.factor * kv::exp(t.exponent);
}

namespace {

// Altitudes of one run: a host's altitude grid climbs a whole step in
// hundreds of bins, so most runs lie within one step of one layer.
constexpr std::size_t kRun = 16;

// Whether the kRun altitudes z all lie in [1, 72) km (none NaN), and then
// the lowest and the highest of them.
inline bool Run_Bounds(const double *z, double &lo, double &hi) noexcept
{
#if defined(__SSE2__)
    const __m128d floor = _mm_set1_pd(kLayeredModelFloor);
    const __m128d ceiling = _mm_set1_pd(kLayers[kLayerCount - 1].top);
    __m128d low = _mm_loadu_pd(z), high = low, inside = _mm_cmpeq_pd(low, low);
    for (std::size_t k = 0; k < kRun; k += 2) {
        const __m128d v = _mm_loadu_pd(z + k);
        inside = _mm_and_pd(inside, _mm_and_pd(_mm_cmpge_pd(v, floor), _mm_cmplt_pd(v, ceiling)));
        low = _mm_min_pd(low, v);
        high = _mm_max_pd(high, v);
    }
    if (_mm_movemask_pd(inside) != 3)
        return false;
    lo = _mm_cvtsd_f64(_mm_min_sd(low, _mm_unpackhi_pd(low, low)));
    hi = _mm_cvtsd_f64(_mm_max_sd(high, _mm_unpackhi_pd(high, high)));
    return true;
#else
    lo = z[0];
    hi = z[0];
    bool inside = true;
    for (std::size_t k = 0; k < kRun; ++k) {
        inside = inside && z[k] >= kLayeredModelFloor && z[k] < kLayers[kLayerCount - 1].top;
        lo = (z[k] < lo) ? z[k] : lo;
        hi = (z[k] > hi) ? z[k] : hi;
    }
    return inside;
#endif
}

// The terms of the kRun altitudes z when they all lie in [1, 72) km with
// the same layer and the same whole steps (the case of a run of an ordered
// grid): then only the blend and the partial step depend on the altitude,
// two altitudes at a time.  Returns false, having written nothing,
// otherwise.  The layer and the step count of an altitude never decrease
// as it rises, so the run's lowest and highest altitudes decide for all of
// them; each term is the expression of Density_Term_At on the same values
// (H - E is the same double whichever altitude it is formed for, the blend
// is formed for every altitude and kept where z >= a, and -d is d with its
// sign flipped, as the compiler forms it there).
bool Run_Terms(const double *z, Layer_Steps &steps, double *factor, double *exponent) noexcept
{
    double lo, hi;
    if (!Run_Bounds(z, lo, hi))
        return false;
    const int layer = kLayerOfKm.layer[static_cast<int>(lo)];
    if (kLayerOfKm.layer[static_cast<int>(hi)] != layer)
        return false;
    const std::int32_t n = Whole_Steps(layer, lo);
    if (Whole_Steps(layer, hi) != n)
        return false;
    Ensure_Steps(steps, layer, n);

    const Layer &L = kLayers[layer];
    const double N = steps.density[L.first_step + n - 1];
    const double H = steps.scale_height[L.first_step + n - 1];
    const double H_minus_E = H - L.end_scale_height;
    const double whole = static_cast<double>(n);
#if defined(__SSE2__)
    const __m128d vN = _mm_set1_pd(N), vH = _mm_set1_pd(H), vHE = _mm_set1_pd(H_minus_E);
    const __m128d va = _mm_set1_pd(L.blend_start), vb = _mm_set1_pd(L.base);
    const __m128d rate = _mm_set1_pd(kBlendRate), vn = _mm_set1_pd(whole);
    const __m128d sign = _mm_set1_pd(-0.0);
    for (std::size_t k = 0; k < kRun; k += 2) {
        const __m128d v = _mm_loadu_pd(z + k);
        const __m128d blended =
            _mm_sub_pd(vH, _mm_mul_pd(_mm_mul_pd(vHE, _mm_sub_pd(v, va)), rate));
        const __m128d in_blend = _mm_cmpge_pd(v, va);
        const __m128d Hk = _mm_or_pd(_mm_and_pd(in_blend, blended), _mm_andnot_pd(in_blend, vH));
        const __m128d d = _mm_sub_pd(_mm_sub_pd(v, vb), vn);
        _mm_storeu_pd(factor + k, vN);
        _mm_storeu_pd(exponent + k, _mm_div_pd(_mm_xor_pd(d, sign), Hk));
    }
#else
    for (std::size_t k = 0; k < kRun; ++k) {
        double Hk = H;
        if (z[k] >= L.blend_start)
            Hk = H - H_minus_E * (z[k] - L.blend_start) * kBlendRate;
        const double d = (z[k] - L.base) - whole;
        factor[k] = N;
        exponent[k] = -d / Hk;
    }
#endif
    return true;
}

} // namespace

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
    for (std::size_t j0 = 0; j0 < n; j0 += kv::kBatch) {
        const std::size_t batch = n - j0 < kv::kBatch ? n - j0 : kv::kBatch;
        for (std::size_t k0 = 0; k0 < batch; k0 += kv::kRun) {
            const std::size_t run = batch - k0 < kv::kRun ? batch - k0 : kv::kRun;
            if (run == kv::kRun && kv::Run_Terms(altitudes + j0 + k0, steps, factor + k0, e + k0))
                continue;
            for (std::size_t k = k0; k < k0 + run; ++k) {
                const kv::Density_Term t = kv::Density_Term_At(altitudes[j0 + k], steps);
                factor[k] = t.factor;
                e[k] = t.exponent;
            }
        }
        kv::exp_n(e, e, batch);
        for (std::size_t k = 0; k < batch; ++k)
            densities[j0 + k] = factor[k] * e[k];
    }
}
