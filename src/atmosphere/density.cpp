// kavo: molecular number density profile (contract: include/kavo.h).
//
// Method.  The density after i whole steps of a layer depends only on the
// layer and the ground values, so the steps live in a Layer_Steps table on
// the stack: a layer's steps are made together when the first altitude of
// the layer arrives, and only for the layers the altitudes reach.  An
// altitude then costs its partial step (one exp) instead of up to 20 steps
// of its own, and its result is the same bits whatever altitudes came
// before it, as if its layer had been stepped up from the base for it alone.
//
// Below kLayeredModelFloor (and for NaN, which fails the comparison) the
// fixed exponential from the ground density; 72 km and above the last whole
// step of layer 6, the 71-km density.  Otherwise the layer is the first
// whose top lies above z (an altitude on a threshold belongs to the layer
// above it), its n whole steps come from the table, the last scale height
// is blended over the last 2 km of the band, and a final partial step, of
// about -0.5 to 1 km, reaches z: downward when n was rounded up.
//
// A batch of altitudes goes by runs of 16: in a run within one layer (most
// runs of an ordered grid) the step counts, blends and partial steps are
// formed two at a time with SSE2; any other run, and every run without
// SSE2, goes altitude by altitude.  Then the batch's exps together.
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

// The most whole steps of any layer.
constexpr std::int32_t kMostSteps = 20;

// Makes every whole step of layer available in steps: the scale heights
// first (independent of each other), then their exps together, then the
// densities up the layer.  Out of line: a profile needs it once a layer.
#if defined(__GNUC__) || defined(__clang__)
__attribute__((noinline))
#endif
void Make_Steps(Layer_Steps &steps, int layer) noexcept
{
    const Layer &L = kLayers[layer];
    const std::size_t count = static_cast<std::size_t>(L.max_steps);
    double H[kMostSteps], factor[kMostSteps];
    for (std::size_t k = 0; k < count; ++k) {
        H[k] = Step_Scale_Height(layer, static_cast<std::int32_t>(k) + 1, steps.ground_temperature);
        factor[k] = -kStep / H[k];
    }
    kv::exp_n(factor, factor, count);
    double N = (layer == 0) ? steps.ground_density : L.base_density;
    for (std::size_t k = 0; k < count; ++k) {
        N = N * factor[k];
        steps.density[static_cast<std::size_t>(L.first_step) + k] = N;
        steps.scale_height[static_cast<std::size_t>(L.first_step) + k] = H[k];
    }
    steps.done[layer] = L.max_steps;
}

// Makes sure that steps holds layer's whole steps.
inline void Ensure_Steps(Layer_Steps &steps, int layer) noexcept
{
    if (steps.done[layer] == 0)
        Make_Steps(steps, layer);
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
        Ensure_Steps(steps, top);
        return {steps.density[kLayers[top].first_step + kLayers[top].max_steps - 1], 0.0};
    }

    // The first top that z is below names the layer (an altitude on a
    // threshold belongs to the layer above it): z is in [1, 72) km here, so
    // its whole kilometres (the truncation is exact) find it.
    const int layer = kLayerOfKm.layer[static_cast<int>(z)];
    const Layer &L = kLayers[layer];

    const std::int32_t n = Whole_Steps(layer, z);
    Ensure_Steps(steps, layer);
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

// Altitudes of one run: a host's altitude grid crosses a layer's top
// once, so most runs lie within one layer.
constexpr std::size_t kRun = 16;

#if defined(__SSE2__)

// Whether the count (even) altitudes z all lie in [1, 72) km (none NaN),
// and then the lowest and the highest of them.
inline bool Run_Bounds(const double *z, std::size_t count, double &lo, double &hi) noexcept
{
    const __m128d floor = _mm_set1_pd(kLayeredModelFloor);
    const __m128d ceiling = _mm_set1_pd(kLayers[kLayerCount - 1].top);
    __m128d low = _mm_loadu_pd(z), high = low, inside = _mm_cmpeq_pd(low, low);
    for (std::size_t k = 0; k < count; k += 2) {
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
}

// The terms of the count (even) altitudes z when they all lie in [1, 72) km
// in one layer, two at a time; returns false, having written nothing,
// otherwise.  The layer of an altitude never decreases as it rises, so the
// run's lowest and highest altitudes decide for all of them.  Each term is
// the expression of Density_Term_At on the same values: the step count
// rounds its position as Round_To_Int does (the position is between 1 and
// 20 here, so the truncation to 32 bits is its integral part and the count
// is exact as a double), the blend is formed for every altitude and kept
// where z >= a, and -d is d with its sign flipped, as the compiler forms it
// there.
bool Run_Terms(const double *z, std::size_t count, Layer_Steps &steps, double *factor,
               double *exponent) noexcept
{
    double lo, hi;
    if (!Run_Bounds(z, count, lo, hi))
        return false;
    const int layer = kLayerOfKm.layer[static_cast<int>(lo)];
    if (kLayerOfKm.layer[static_cast<int>(hi)] != layer)
        return false;
    Ensure_Steps(steps, layer);

    const Layer &L = kLayers[layer];
    const double *const N_of = steps.density + L.first_step - 1; // [n]: after n steps
    const double *const H_of = steps.scale_height + L.first_step - 1;
    const __m128d origin = _mm_set1_pd(kStepOrigins[layer]), cap = _mm_set1_pd(Step_Cap(layer));
    const __m128d half = _mm_set1_pd(0.5), one = _mm_set1_pd(1.0);
    const __m128d E = _mm_set1_pd(L.end_scale_height), a = _mm_set1_pd(L.blend_start);
    const __m128d b = _mm_set1_pd(L.base), rate = _mm_set1_pd(kBlendRate);
    const __m128d sign = _mm_set1_pd(-0.0);
    // The step counts of two altitudes, as doubles, and the densities and
    // scale heights after them.
    const auto per_altitude = [&](__m128d v, __m128d &n, __m128d &N, __m128d &H) noexcept {
        // Whole_Steps: Min_Of is minpd's choice, then Round_To_Int.
        const __m128d x = _mm_min_pd(_mm_sub_pd(v, origin), cap);
        const __m128d ip = _mm_cvtepi32_pd(_mm_cvttpd_epi32(x));
        const __m128d up = _mm_cmpgt_pd(_mm_sub_pd(x, ip), half);
        n = _mm_add_pd(ip, _mm_and_pd(up, one));
        const __m128i ni = _mm_cvttpd_epi32(n);
        const int n0 = _mm_cvtsi128_si32(ni), n1 = _mm_cvtsi128_si32(_mm_srli_si128(ni, 4));
        N = _mm_loadh_pd(_mm_load_sd(N_of + n0), N_of + n1);
        H = _mm_loadh_pd(_mm_load_sd(H_of + n0), H_of + n1);
    };
    const auto terms = [&](auto steps_of) noexcept {
        for (std::size_t k = 0; k < count; k += 2) {
            const __m128d v = _mm_loadu_pd(z + k);
            __m128d n, N, H;
            steps_of(v, n, N, H);
            const __m128d blended =
                _mm_sub_pd(H, _mm_mul_pd(_mm_mul_pd(_mm_sub_pd(H, E), _mm_sub_pd(v, a)), rate));
            const __m128d in_blend = _mm_cmpge_pd(v, a);
            const __m128d Hk = _mm_or_pd(_mm_and_pd(in_blend, blended), _mm_andnot_pd(in_blend, H));
            const __m128d d = _mm_sub_pd(_mm_sub_pd(v, b), n);
            _mm_storeu_pd(factor + k, N);
            _mm_storeu_pd(exponent + k, _mm_div_pd(_mm_xor_pd(d, sign), Hk));
        }
    };
    // The step count never decreases as the altitude rises either: when the
    // lowest and the highest altitude take the same, every one does (most
    // runs of a fine grid), and the run shares one density and scale height.
    const std::int32_t n_lo = Whole_Steps(layer, lo);
    if (Whole_Steps(layer, hi) == n_lo) {
        const __m128d n_run = _mm_set1_pd(static_cast<double>(n_lo));
        const __m128d N_run = _mm_set1_pd(N_of[n_lo]), H_run = _mm_set1_pd(H_of[n_lo]);
        terms([&](__m128d, __m128d &n, __m128d &N, __m128d &H) noexcept {
            n = n_run;
            N = N_run;
            H = H_run;
        });
    } else {
        terms(per_altitude);
    }
    return true;
}

#else

// Without SSE2 every altitude goes by Density_Term_At.
bool Run_Terms(const double *, std::size_t, Layer_Steps &, double *, double *) noexcept
{
    return false;
}

#endif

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
        const auto by_altitude = [&](std::size_t from, std::size_t to) {
            for (std::size_t k = from; k < to; ++k) {
                const kv::Density_Term t = kv::Density_Term_At(altitudes[j0 + k], steps);
                factor[k] = t.factor;
                e[k] = t.exponent;
            }
        };
        for (std::size_t k0 = 0; k0 < batch; k0 += kv::kRun) {
            const std::size_t run = batch - k0 < kv::kRun ? batch - k0 : kv::kRun;
            const std::size_t even = run & ~std::size_t{1};
            if (even == 0 || !kv::Run_Terms(altitudes + j0 + k0, even, steps, factor + k0, e + k0))
                by_altitude(k0, k0 + run);
            else
                by_altitude(k0 + even, k0 + run);
        }
        kv::exp_n(e, e, batch);
        for (std::size_t k = 0; k < batch; ++k)
            densities[j0 + k] = factor[k] * e[k];
    }
}
