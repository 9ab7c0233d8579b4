// Aerosol retrieval on the molecular profile of a 30-km grid of n bins and
// the logarithmic signal of the synthetic record: Klet from 24 km down to
// 0.3 km beside its literal form (three heap profiles) and beside the floor
// of its two exps per retrieved bin alone (the library's, in batches as the
// export takes them); Acof beside its literal
// form; Calc_S_coef and Calc_A_coef over a layer of all n bins.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "bench_util.h"
#include "frame/elementary.h"
#include "kavo.h"
#include "literal/retrieval_literal.h"

namespace {

using kavo_bench::Form;
using kavo_bench::kFloor;
using kavo_bench::kLibrary;
using kavo_bench::kLiteral;
using kavo_bench::Lidar_Record;
using kavo_bench::report_per_element;

constexpr double kZRef = 24.0, kZLow = 0.3, kRatioRef = 1.0, kBscToExt = 0.02;

// The inputs of Klet as the road makes them, and the arguments of its exp
// calls on the retrieved bins.
struct Inversion_Inputs {
    explicit Inversion_Inputs(std::int32_t n)
        : record(n), lrcs(static_cast<std::size_t>(n)), beta_mol(static_cast<std::size_t>(n))
    {
        const std::size_t un = static_cast<std::size_t>(n);
        const double w = record.bin_width;
        std::vector<double> signal(un), rcs(un), z(un), density(un);
        L_array_bg(record.raw.data(), static_cast<std::uint32_t>(n), record.bg_first,
                   record.bg_bins, signal.data());
        L_Si_to_RCS(signal.data(), n, w, 0, rcs.data());
        RCS_LRCS(rcs.data(), n, lrcs.data());
        Create_Alti(n, w, 0.0, z.data());
        kavo(z.data(), n, 288.15, 1013.0, density.data());
        double cs = 0.0;
        Calc_Betray_Coef(5320.0, &cs);
        for (std::size_t i = 0; i < un; ++i)
            beta_mol[i] = density[i] * cs / 100000.0; // per cm per sr

        // The exp arguments, as the downward recurrence forms them.
        const std::int64_t k_ref = kavo_literal::round_to_int(kZRef / w) + 1;
        const std::int64_t k_low = kavo_literal::round_to_int(kZLow / w) + 1;
        const double h = w * 100000.0, q = 1.0 - 0.11936 / kBscToExt;
        double m = 0.0;
        for (std::int64_t j = k_ref - 1; j >= k_low; --j) {
            m = (beta_mol[j + 1] + beta_mol[j]) * h * 0.5 + m;
            transmission_arg.push_back(m * q * (-16.755));
            signal_arg.push_back(lrcs[j]);
        }
    }
    Lidar_Record record;
    std::vector<double> lrcs, beta_mol;
    std::vector<double> transmission_arg, signal_arg;
};

KAVO_BENCH_NOINLINE void klet_literal(const double *lrcs, const double *beta_mol, double *out,
                                      std::int32_t n, double w)
{
    kavo_literal::klet(lrcs, beta_mol, out, n, kZRef, w, kRatioRef, kBscToExt, kZLow);
}

KAVO_BENCH_NOINLINE void exps_alone(const double *a, const double *b, std::size_t count,
                                    double *out)
{
    double eb[kv::kBatch];
    kv::exp_n(a, out, count);
    for (std::size_t j0 = 0; j0 < count; j0 += kv::kBatch) {
        const std::size_t c = count - j0 < kv::kBatch ? count - j0 : kv::kBatch;
        kv::exp_n(b + j0, eb, c);
        for (std::size_t k = 0; k < c; ++k)
            out[j0 + k] = out[j0 + k] * eb[k];
    }
}

KAVO_BENCH_NOINLINE void acof_literal(double *beta, std::int32_t n, double w, double *tau)
{
    kavo_literal::acof(beta, n, w, tau);
}

KAVO_BENCH_NOINLINE double s_coef_literal(const double *v, double lo, double hi, double w)
{
    return kavo_literal::s_coef(v, lo, hi, w);
}

KAVO_BENCH_NOINLINE double a_coef_literal(const double *t, const double *v, double lo, double hi,
                                          double w)
{
    return kavo_literal::a_coef(t, v, lo, hi, w);
}

void BM_Klet(benchmark::State &state, Form form)
{
    const std::int32_t n = static_cast<std::int32_t>(state.range(0));
    const Inversion_Inputs in(n);
    const double w = in.record.bin_width;
    std::vector<double> out(static_cast<std::size_t>(n));
    for (auto _ : state) {
        if (form == kLibrary)
            Klet(in.lrcs.data(), in.beta_mol.data(), out.data(), n, kZRef, w, kRatioRef, kBscToExt,
                 kZLow);
        else if (form == kLiteral)
            klet_literal(in.lrcs.data(), in.beta_mol.data(), out.data(), n, w);
        else
            exps_alone(in.transmission_arg.data(), in.signal_arg.data(), in.transmission_arg.size(),
                       out.data());
        benchmark::ClobberMemory();
    }
    report_per_element(state, n);
}

// Acof rewrites its input: every call scales the profile by the ratio once
// more, so after some hundred calls it runs on infinities, which cost the
// same as finite values (no subnormal ever arises).
void BM_Acof(benchmark::State &state, Form form)
{
    const std::int32_t n = static_cast<std::int32_t>(state.range(0));
    const Inversion_Inputs in(n);
    std::vector<double> beta = in.beta_mol, tau(beta.size());
    for (auto _ : state) {
        if (form == kLiteral)
            acof_literal(beta.data(), n, in.record.bin_width, tau.data());
        else
            Acof(beta.data(), n, in.record.bin_width, tau.data());
        benchmark::ClobberMemory();
    }
    report_per_element(state, n);
}

// A layer of all n bins (bin width 1, layer 0 to n - 1).
void BM_Calc_S_coef(benchmark::State &state, Form form)
{
    const std::int32_t n = static_cast<std::int32_t>(state.range(0));
    const Inversion_Inputs in(n);
    const double top = n - 1;
    for (auto _ : state) {
        double r;
        if (form == kLiteral)
            r = s_coef_literal(in.beta_mol.data(), 0.0, top, 1.0);
        else
            r = Calc_S_coef(in.beta_mol.data(), 0.0, top, 1.0);
        benchmark::DoNotOptimize(r);
    }
    report_per_element(state, n);
}

void BM_Calc_A_coef(benchmark::State &state, Form form)
{
    const std::int32_t n = static_cast<std::int32_t>(state.range(0));
    const Inversion_Inputs in(n);
    std::vector<double> beta = in.beta_mol, tau(beta.size());
    Acof(beta.data(), n, in.record.bin_width, tau.data()); // optical depth 0 .. about 1.3
    const double top = n - 1;
    for (auto _ : state) {
        double r;
        if (form == kLiteral)
            r = a_coef_literal(tau.data(), in.beta_mol.data(), 0.0, top, 1.0);
        else
            r = Calc_A_coef(tau.data(), in.beta_mol.data(), 0.0, top, 1.0);
        benchmark::DoNotOptimize(r);
    }
    report_per_element(state, n);
}

BENCHMARK_CAPTURE(BM_Klet, lib, kLibrary)->Apply(kavo_bench::profile_sizes);
BENCHMARK_CAPTURE(BM_Klet, literal, kLiteral)->Apply(kavo_bench::profile_sizes);
BENCHMARK_CAPTURE(BM_Klet, floor, kFloor)->Apply(kavo_bench::profile_sizes);
BENCHMARK_CAPTURE(BM_Acof, lib, kLibrary)->Apply(kavo_bench::profile_sizes);
BENCHMARK_CAPTURE(BM_Acof, literal, kLiteral)->Apply(kavo_bench::profile_sizes);
BENCHMARK_CAPTURE(BM_Calc_S_coef, lib, kLibrary)->Apply(kavo_bench::profile_sizes);
BENCHMARK_CAPTURE(BM_Calc_S_coef, literal, kLiteral)->Apply(kavo_bench::profile_sizes);
BENCHMARK_CAPTURE(BM_Calc_A_coef, lib, kLibrary)->Apply(kavo_bench::profile_sizes);
BENCHMARK_CAPTURE(BM_Calc_A_coef, literal, kLiteral)->Apply(kavo_bench::profile_sizes);

} // namespace
