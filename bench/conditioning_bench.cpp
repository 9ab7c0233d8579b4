// Signal conditioning: L_array_bg, L_Si_to_RCS, RCS_LRCS and B_Correction
// on the synthetic record of n bins, each beside its literal form; for
// RCS_LRCS the floor is the library's natural logarithm alone over the same
// samples, in batches as the export takes them.
// Trigger_Delay is timed per call, also with its flag clear, where it
// returns before opening its floating-point guard.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "bench_util.h"
#include "frame/elementary.h"
#include "kavo.h"
#include "literal/conditioning_literal.h"

namespace {

using kavo_bench::Form;
using kavo_bench::kFloor;
using kavo_bench::kLibrary;
using kavo_bench::kLiteral;
using kavo_bench::Lidar_Record;
using kavo_bench::report_per_element;

// The inputs of each stage, as the road hands them on.
struct Stages {
    explicit Stages(std::int32_t n)
        : record(n), signal(record.less_background()), rcs(static_cast<std::size_t>(n))
    {
        std::vector<double> clipped(static_cast<std::size_t>(n));
        L_array_bg(record.raw.data(), static_cast<std::uint32_t>(n), record.bg_first,
                   record.bg_bins, clipped.data());
        L_Si_to_RCS(clipped.data(), n, record.bin_width, 0, rcs.data());
    }
    Lidar_Record record;
    std::vector<double> signal; // background removed, not clipped: either sign
    std::vector<double> rcs;    // range corrected, zero where clipped
};

KAVO_BENCH_NOINLINE void bg_literal(const double *in, std::uint32_t n, std::uint32_t first,
                                    std::uint32_t bins, double *out)
{
    kavo_literal::l_array_bg(in, n, first, bins, out);
}

KAVO_BENCH_NOINLINE void rcs_literal(const double *in, std::int32_t n, double w, double *out)
{
    kavo_literal::l_si_to_rcs(in, n, w, 0, out);
}

KAVO_BENCH_NOINLINE void lrcs_literal(const double *in, std::int32_t n, double *out)
{
    kavo_literal::rcs_lrcs(in, n, out);
}

KAVO_BENCH_NOINLINE void log_alone(const double *in, std::int32_t n, double *out)
{
    kv::log_n(in, out, static_cast<std::size_t>(n));
}

KAVO_BENCH_NOINLINE void clearing_literal(const double *in, std::uint32_t n, std::uint32_t last,
                                          double *out)
{
    kavo_literal::b_correction(in, n, last, out);
}

KAVO_BENCH_NOINLINE double delay_literal(double x, std::uint8_t delayed)
{
    return kavo_literal::trigger_delay(x, delayed);
}

void BM_L_array_bg(benchmark::State &state, Form form)
{
    const std::int32_t n = static_cast<std::int32_t>(state.range(0));
    const Lidar_Record rec(n);
    std::vector<double> out(static_cast<std::size_t>(n));
    const std::uint32_t un = static_cast<std::uint32_t>(n);
    for (auto _ : state) {
        if (form == kLiteral)
            bg_literal(rec.raw.data(), un, rec.bg_first, rec.bg_bins, out.data());
        else
            L_array_bg(rec.raw.data(), un, rec.bg_first, rec.bg_bins, out.data());
        benchmark::ClobberMemory();
    }
    report_per_element(state, n);
}

void BM_L_Si_to_RCS(benchmark::State &state, Form form)
{
    const std::int32_t n = static_cast<std::int32_t>(state.range(0));
    const Stages s(n);
    std::vector<double> out(static_cast<std::size_t>(n));
    for (auto _ : state) {
        if (form == kLiteral)
            rcs_literal(s.signal.data(), n, s.record.bin_width, out.data());
        else
            L_Si_to_RCS(s.signal.data(), n, s.record.bin_width, 0, out.data());
        benchmark::ClobberMemory();
    }
    report_per_element(state, n);
}

void BM_RCS_LRCS(benchmark::State &state, Form form)
{
    const std::int32_t n = static_cast<std::int32_t>(state.range(0));
    const Stages s(n);
    std::vector<double> out(static_cast<std::size_t>(n));
    for (auto _ : state) {
        if (form == kLibrary)
            RCS_LRCS(s.rcs.data(), n, out.data());
        else if (form == kLiteral)
            lrcs_literal(s.rcs.data(), n, out.data());
        else
            log_alone(s.rcs.data(), n, out.data());
        benchmark::ClobberMemory();
    }
    report_per_element(state, n);
}

// Separate arrays: the signs of the noisy far bins decide, and the last
// fifth of the bins is cleared by position.
void BM_B_Correction(benchmark::State &state, Form form)
{
    const std::int32_t n = static_cast<std::int32_t>(state.range(0));
    Stages s(n);
    std::vector<double> out(static_cast<std::size_t>(n), 1.0);
    const std::uint32_t un = static_cast<std::uint32_t>(n);
    const std::uint32_t last = un / 5 * 4;
    for (auto _ : state) {
        if (form == kLiteral)
            clearing_literal(s.signal.data(), un, last, out.data());
        else
            B_Correction(s.signal.data(), un, last, out.data());
        benchmark::ClobberMemory();
    }
    report_per_element(state, n);
}

// Per call.  The floor is the export with its flag clear: it returns before
// opening its floating-point guard, so the difference is the guard's cost.
void BM_Trigger_Delay(benchmark::State &state, Form form)
{
    double x = 1.0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(x);
        double r;
        if (form == kLibrary)
            r = Trigger_Delay(x, 1);
        else if (form == kLiteral)
            r = delay_literal(x, 1);
        else
            r = Trigger_Delay(x, 0);
        benchmark::DoNotOptimize(r);
    }
}

BENCHMARK_CAPTURE(BM_L_array_bg, lib, kLibrary)->Apply(kavo_bench::profile_sizes);
BENCHMARK_CAPTURE(BM_L_array_bg, literal, kLiteral)->Apply(kavo_bench::profile_sizes);
BENCHMARK_CAPTURE(BM_L_Si_to_RCS, lib, kLibrary)->Apply(kavo_bench::profile_sizes);
BENCHMARK_CAPTURE(BM_L_Si_to_RCS, literal, kLiteral)->Apply(kavo_bench::profile_sizes);
BENCHMARK_CAPTURE(BM_RCS_LRCS, lib, kLibrary)->Apply(kavo_bench::profile_sizes);
BENCHMARK_CAPTURE(BM_RCS_LRCS, literal, kLiteral)->Apply(kavo_bench::profile_sizes);
BENCHMARK_CAPTURE(BM_RCS_LRCS, floor, kFloor)->Apply(kavo_bench::profile_sizes);
BENCHMARK_CAPTURE(BM_B_Correction, lib, kLibrary)->Apply(kavo_bench::profile_sizes);
BENCHMARK_CAPTURE(BM_B_Correction, literal, kLiteral)->Apply(kavo_bench::profile_sizes);
BENCHMARK_CAPTURE(BM_Trigger_Delay, lib, kLibrary);
BENCHMARK_CAPTURE(BM_Trigger_Delay, literal, kLiteral);
BENCHMARK_CAPTURE(BM_Trigger_Delay, floor, kFloor);

} // namespace
