// ns per call of the library's own exp and log (src/math/) and of the
// platform's, on the inputs of bench/math_inputs.h (4096 a pass: exp on
// [-700, 700], log on random bit patterns of positive normal doubles and on
// [0.99, 1.01]) and on the arguments the road gives them (exp of Klet's
// transmission term, -0.35 to 0, and log of the range-corrected signal).
// Plain C++ with no Google Benchmark, so that it builds for every target the
// project's compilers reach: 32-bit x86 on SSE2 (g++ -m32 -msse2
// -mfpmath=sse, against the 32-bit C library) and Windows (MinGW-w64 under
// Wine, against the runtime's exp and log).  bench/compare_math.sh builds and
// runs it.
//
// Each function is called through a pointer the compiler cannot see
// through, as an export calls it, and the results are summed so that no
// call is dropped.  The array forms kv::math::exp_n and log_n (the batches
// of the exports), on the path chosen when the program is loaded and, on
// x86, on the two-lane SSE2 path every x86 processor has, are timed per
// value against the platform's scalar calls over the same array.  Own and platform are timed
// alternately, round after round; the table gives the median of each and of the per-round ratios.
//
//   kavo_math_call_bench [--rounds N] [--ms T]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "math/kavo_math.h"
#include "math/vector.h"
#include "math_inputs.h"
#include "sampling.h"

namespace {

using kavo_bench::median;
using kavo_bench::seconds_now;

using kavo_bench::math_inputs;
using Kind = kavo_bench::Math_Inputs;
using kavo_bench::kExpKlet;
using kavo_bench::kExpWide;
using kavo_bench::kLogBits;
using kavo_bench::kLogNear1;
using kavo_bench::kLogSignal;

double own_exp(double x)
{
    return kv::math::exp(x);
}
double own_log(double x)
{
    return kv::math::log(x);
}
double platform_exp(double x)
{
    return std::exp(x);
}
double platform_log(double x)
{
    return std::log(x);
}

void own_exp_n(const double *x, double *y, std::size_t n)
{
    kv::math::exp_n(x, y, n);
}
void own_log_n(const double *x, double *y, std::size_t n)
{
    kv::math::log_n(x, y, n);
}
#if KAVO_X86_FORMS
void sse2_exp_n(const double *x, double *y, std::size_t n)
{
    kv::math::detail::exp_n_sse2(x, y, n);
}
void sse2_log_n(const double *x, double *y, std::size_t n)
{
    kv::math::detail::log_n_sse2(x, y, n);
}
#endif
void platform_exp_n(const double *x, double *y, std::size_t n)
{
    for (std::size_t k = 0; k < n; ++k)
        y[k] = std::exp(x[k]);
}
void platform_log_n(const double *x, double *y, std::size_t n)
{
    for (std::size_t k = 0; k < n; ++k)
        y[k] = std::log(x[k]);
}

using Unary = double (*)(double);
using Array = void (*)(const double *, double *, std::size_t);

// One pass over the inputs through a pointer read from memory each pass:
// a call a value (f), or one call for the whole array (g, into y).
double pass(Unary volatile &f, Array volatile &g, const std::vector<double> &v,
            std::vector<double> &y)
{
    double acc = 0.0;
    if (const Unary one = f) {
        for (double x : v)
            acc += one(x);
    } else {
        const Array all = g;
        all(v.data(), y.data(), v.size());
        acc = y[0] + y[v.size() - 1];
    }
    return acc;
}

volatile double sink;

} // namespace

int main(int argc, char **argv)
{
    int rounds = 21;
    double sample_seconds = 0.005;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--ms") == 0)
            sample_seconds = std::atof(argv[i + 1]) * 1e-3;
    }

    struct Row {
        std::string name;
        Unary own, platform;
        Array own_n, platform_n;
        Kind kind;
    };
    std::vector<Row> rows = {
        {"exp, uniform on [-700, 700]", own_exp, platform_exp, nullptr, nullptr, kExpWide},
        {"exp, Klet's arguments [-0.35, 0]", own_exp, platform_exp, nullptr, nullptr, kExpKlet},
        {"log, random positive normal doubles", own_log, platform_log, nullptr, nullptr, kLogBits},
        {"log, [0.99, 1.01]", own_log, platform_log, nullptr, nullptr, kLogNear1},
        {"log, range-corrected signal", own_log, platform_log, nullptr, nullptr, kLogSignal},
    };
    // The array forms, per value: the path chosen at load time, and the
    // two-lane SSE2 path of every x86 processor when that is not it.
    struct Path {
        std::string name;
        Array exp_n, log_n;
    };
    std::vector<Path> paths = {{kv::math::detail::array_path(), own_exp_n, own_log_n}};
#if KAVO_X86_FORMS
    if (paths[0].name != "sse2")
        paths.push_back({"sse2", sse2_exp_n, sse2_log_n});
#endif
    for (const Path &p : paths) {
        const std::pair<const char *, Kind> kinds[] = {
            {"exp_n", kExpWide}, {"exp_n", kExpKlet}, {"log_n", kLogBits}, {"log_n", kLogSignal}};
        const char *what[] = {"uniform on [-700, 700]", "Klet's arguments",
                              "random positive normal doubles", "range-corrected signal"};
        for (int k = 0; k < 4; ++k) {
            const bool is_exp = k < 2;
            rows.push_back({std::string(kinds[k].first) + " (" + p.name + ") per value, " + what[k],
                            nullptr, nullptr, is_exp ? p.exp_n : p.log_n,
                            is_exp ? platform_exp_n : platform_log_n, kinds[k].second});
        }
    }
    std::printf("ns per call (per value for the array forms, against the platform's calls over "
                "the same array), median of %d rounds, own and platform alternately; ratio: "
                "median of the per-round own / platform ratios (< 1: own faster)\n\n",
                rounds);
    std::printf("| function, inputs | own | platform | own / platform |\n|---|---|---|---|\n");
    for (const Row &row : rows) {
        const std::vector<double> v = math_inputs(row.kind);
        std::vector<double> y(v.size());
        Unary volatile f[2] = {row.own, row.platform};
        Array volatile g[2] = {row.own_n, row.platform_n};
        // Passes for a sample of the given length.
        long passes = 1;
        for (;;) {
            const double t0 = seconds_now();
            for (long p = 0; p < passes; ++p)
                sink = pass(f[0], g[0], v, y);
            const double t = seconds_now() - t0;
            if (t >= sample_seconds || passes > (1L << 24))
                break;
            passes *= 2;
        }
        std::vector<double> ns[2], ratio;
        for (int r = 0; r < rounds; ++r) {
            double per_call[2];
            for (int k = 0; k < 2; ++k) {
                const int side = (r % 2 == 0) ? k : 1 - k;
                const double t0 = seconds_now();
                for (long p = 0; p < passes; ++p)
                    sink = pass(f[side], g[side], v, y);
                per_call[side] = (seconds_now() - t0) * 1e9 / static_cast<double>(passes) /
                                 static_cast<double>(v.size());
            }
            ns[0].push_back(per_call[0]);
            ns[1].push_back(per_call[1]);
            ratio.push_back(per_call[0] / per_call[1]);
        }
        std::printf("| %s | %.3g | %.3g | %.2f |\n", row.name.c_str(), median(ns[0]), median(ns[1]),
                    median(ratio));
        std::fflush(stdout);
    }
    return 0;
}
