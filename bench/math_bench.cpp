// The library's own exp, log and powers (src/math/) against the C library's,
// on 4096 random inputs a pass: ns per call.  exp on [-700, 700] (and on the
// subnormal-result range, where the accurate path always runs), log on random
// bit patterns of positive normal doubles and on [0.99, 1.01].
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "math/kavo_math.h"

namespace {

std::vector<double> inputs(int kind)
{
    std::vector<double> v(4096);
    std::uint64_t s = 12345;
    for (double &x : v) {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        const double u = static_cast<double>(s >> 11) * 0x1p-53;
        switch (kind) {
        case 0:
            x = -700.0 + 1400.0 * u;
            break;
        case 1:
            x = -745.0 + 36.0 * u;
            break;
        case 2: {
            std::uint64_t b = (s >> 1) % (0x7FE0000000000000ull) + 0x0010000000000000ull;
            std::memcpy(&x, &b, sizeof x);
            break;
        }
        case 3:
            x = 0.99 + 0.02 * u;
            break;
        default:
            x = 1e-8 * (2890.0 + 2430.0 * u); // Calc_Betray_Coef's lambda in cm
        }
    }
    return v;
}

// Through a function pointer, as the exports would be timed: nothing of
// either function is inlined into the loop.
void unary(benchmark::State &state, double (*f)(double), int kind)
{
    const std::vector<double> v = inputs(kind);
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

} // namespace

BENCHMARK_CAPTURE(unary, exp_kavo_uniform, kavo_exp, 0);
BENCHMARK_CAPTURE(unary, exp_libc_uniform, libc_exp, 0);
BENCHMARK_CAPTURE(unary, exp_kavo_subnormal, kavo_exp, 1);
BENCHMARK_CAPTURE(unary, exp_libc_subnormal, libc_exp, 1);
BENCHMARK_CAPTURE(unary, log_kavo_bits, kavo_log, 2);
BENCHMARK_CAPTURE(unary, log_libc_bits, libc_log, 2);
BENCHMARK_CAPTURE(unary, log_kavo_near1, kavo_log, 3);
BENCHMARK_CAPTURE(unary, log_libc_near1, libc_log, 3);
BENCHMARK_CAPTURE(unary, pow4_kavo, kavo_pow4, 4);
BENCHMARK_CAPTURE(unary, pow4_libc, libc_pow4, 4);
BENCHMARK_CAPTURE(unary, pow_kavo_wavenumber, kavo_pow_wavenumber, 4);
BENCHMARK_CAPTURE(unary, pow_libc_wavenumber, libc_pow_wavenumber, 4);

BENCHMARK_MAIN();
