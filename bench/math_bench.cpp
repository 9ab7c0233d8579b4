// The library's own exp, log and powers (src/math/) against the C library's,
// on 4096 random inputs a pass: ns per call, and for the array forms ns per
// value.  exp on [-700, 700], on [-50, 0] (the library's: exp(-2 tau),
// density profiles) and on the subnormal-result range (where the accurate
// path always runs); log on random bit patterns of positive normal doubles,
// on [0.99, 1.01] and on [1e-12, 1e12] evenly in log10 (the library's:
// range-corrected signals).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "math/kavo_math.h"
#include "math/pow.h"
#include "math/vector.h"
#include "math_inputs.h"

namespace {

using kavo_bench::math_inputs;
using Kind = kavo_bench::Math_Inputs;
using kavo_bench::kExpLibrary;
using kavo_bench::kExpSubnormal;
using kavo_bench::kExpWide;
using kavo_bench::kLambda;
using kavo_bench::kLogBits;
using kavo_bench::kLogLibrary;
using kavo_bench::kLogNear1;

// Through a function pointer, as the exports would be timed: nothing of
// either function is inlined into the loop.
void unary(benchmark::State &state, double (*f)(double), Kind kind)
{
    const std::vector<double> v = math_inputs(kind);
    for (auto _ : state) {
        double acc = 0;
        for (double x : v)
            acc += f(x);
        benchmark::DoNotOptimize(acc);
    }
    state.counters["ns_per_call"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(v.size()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

using ArrayFn = void (*)(const double *, double *, std::size_t) noexcept;

// A whole array a call, as the batched loops of the library call them.
void array(benchmark::State &state, ArrayFn f, Kind kind)
{
#if KAVO_X86_FORMS
    if ((f == kv::math::detail::exp_n_avx2 || f == kv::math::detail::log_n_avx2) &&
        !kv::Cpu_Has_Avx2()) {
        state.SkipWithError("this processor has no AVX2");
        return;
    }
#endif
    const std::vector<double> v = math_inputs(kind);
    std::vector<double> y(v.size());
    for (auto _ : state) {
        f(v.data(), y.data(), v.size());
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_value"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(v.size()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

double kavo_exp(double x)
{
    return kv::math::exp(x);
}
double libc_exp(double x)
{
    return std::exp(x);
}
double kavo_log(double x)
{
    return kv::math::log(x);
}
double libc_log(double x)
{
    return std::log(x);
}
double kavo_pow4(double x)
{
    return kv::math::pow4(x);
}
// pow4's exact step alone: what an input the double-double step leaves
// undecided, or one outside its range, costs.
double kavo_pow4_exact(double x)
{
    return kv::math::detail::pow4_exact(x);
}
double libc_pow4(double x)
{
    return std::pow(x, 4.0);
}
double kavo_pow_wavenumber(double l)
{
    return kv::math::pow(1e-4 / l, 0.11578);
}
double libc_pow_wavenumber(double l)
{
    return std::pow(1e-4 / l, 0.11578);
}

// The C library over an array, for the per-value comparison.
void libc_exp_n(const double *x, double *y, std::size_t n) noexcept
{
    for (std::size_t k = 0; k < n; ++k)
        y[k] = std::exp(x[k]);
}
void libc_log_n(const double *x, double *y, std::size_t n) noexcept
{
    for (std::size_t k = 0; k < n; ++k)
        y[k] = std::log(x[k]);
}

} // namespace

BENCHMARK_CAPTURE(unary, exp_kavo_uniform, kavo_exp, kExpWide);
BENCHMARK_CAPTURE(unary, exp_libc_uniform, libc_exp, kExpWide);
BENCHMARK_CAPTURE(unary, exp_kavo_library, kavo_exp, kExpLibrary);
BENCHMARK_CAPTURE(unary, exp_libc_library, libc_exp, kExpLibrary);
BENCHMARK_CAPTURE(unary, exp_kavo_subnormal, kavo_exp, kExpSubnormal);
BENCHMARK_CAPTURE(unary, exp_libc_subnormal, libc_exp, kExpSubnormal);
BENCHMARK_CAPTURE(unary, log_kavo_bits, kavo_log, kLogBits);
BENCHMARK_CAPTURE(unary, log_libc_bits, libc_log, kLogBits);
BENCHMARK_CAPTURE(unary, log_kavo_near1, kavo_log, kLogNear1);
BENCHMARK_CAPTURE(unary, log_libc_near1, libc_log, kLogNear1);
BENCHMARK_CAPTURE(unary, log_kavo_library, kavo_log, kLogLibrary);
BENCHMARK_CAPTURE(unary, log_libc_library, libc_log, kLogLibrary);
BENCHMARK_CAPTURE(unary, pow4_kavo, kavo_pow4, kLambda);
BENCHMARK_CAPTURE(unary, pow4_kavo_exact, kavo_pow4_exact, kLambda);
BENCHMARK_CAPTURE(unary, pow4_libc, libc_pow4, kLambda);
BENCHMARK_CAPTURE(unary, pow_kavo_wavenumber, kavo_pow_wavenumber, kLambda);
BENCHMARK_CAPTURE(unary, pow_libc_wavenumber, libc_pow_wavenumber, kLambda);

BENCHMARK_CAPTURE(array, exp_n_libc_uniform, libc_exp_n, kExpWide);
BENCHMARK_CAPTURE(array, exp_n_scalar_uniform, kv::math::detail::exp_n_scalar, kExpWide);
BENCHMARK_CAPTURE(array, exp_n_libc_library, libc_exp_n, kExpLibrary);
BENCHMARK_CAPTURE(array, exp_n_scalar_library, kv::math::detail::exp_n_scalar, kExpLibrary);
BENCHMARK_CAPTURE(array, log_n_libc_bits, libc_log_n, kLogBits);
BENCHMARK_CAPTURE(array, log_n_scalar_bits, kv::math::detail::log_n_scalar, kLogBits);
BENCHMARK_CAPTURE(array, log_n_libc_library, libc_log_n, kLogLibrary);
BENCHMARK_CAPTURE(array, log_n_scalar_library, kv::math::detail::log_n_scalar, kLogLibrary);
#if KAVO_X86_FORMS
BENCHMARK_CAPTURE(array, exp_n_sse2_uniform, kv::math::detail::exp_n_sse2, kExpWide);
BENCHMARK_CAPTURE(array, exp_n_avx2_uniform, kv::math::detail::exp_n_avx2, kExpWide);
BENCHMARK_CAPTURE(array, exp_n_sse2_library, kv::math::detail::exp_n_sse2, kExpLibrary);
BENCHMARK_CAPTURE(array, exp_n_avx2_library, kv::math::detail::exp_n_avx2, kExpLibrary);
BENCHMARK_CAPTURE(array, log_n_sse2_bits, kv::math::detail::log_n_sse2, kLogBits);
BENCHMARK_CAPTURE(array, log_n_avx2_bits, kv::math::detail::log_n_avx2, kLogBits);
BENCHMARK_CAPTURE(array, log_n_sse2_near1, kv::math::detail::log_n_sse2, kLogNear1);
BENCHMARK_CAPTURE(array, log_n_avx2_near1, kv::math::detail::log_n_avx2, kLogNear1);
BENCHMARK_CAPTURE(array, log_n_sse2_library, kv::math::detail::log_n_sse2, kLogLibrary);
BENCHMARK_CAPTURE(array, log_n_avx2_library, kv::math::detail::log_n_avx2, kLogLibrary);
#endif

BENCHMARK_MAIN();
