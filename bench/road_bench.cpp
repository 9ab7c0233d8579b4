// The road of one lidar profile as the kavo-retrieve host walks it, every
// export once in the host's order, with the host's own unit conversions
// between them:
//
//   L_array_bg -> L_Si_to_RCS -> RCS_LRCS                 (the signal)
//   Create_Alti -> kavo, Calc_Betray_Coef                 (the molecular profile)
//   Klet -> B_Correction                                  (the inversion)
//   Acof, Array_Integral, Calc_S_coef, Calc_A_coef        (extinction, optical depth, layer)
//
// once through the shared library and once through the literal forms, on
// the synthetic record of n bins spanning 30 km: reference altitude 24 km,
// lower altitude 0.3 km, 532 nm, lidar ratio 50 sr, layer 2.5 to 4.5 km.
// Before timing, both roads are walked once and every array and number they
// give is compared bit for bit; a difference fails the benchmark.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "bench_util.h"
#include "kavo.h"
#include "literal/atmosphere_literal.h"
#include "literal/calculus_literal.h"
#include "literal/conditioning_literal.h"
#include "literal/retrieval_literal.h"

namespace {

using kavo_bench::Lidar_Record;

struct Library_Road {
    static void background(const double *in, std::uint32_t n, std::uint32_t first,
                           std::uint32_t bins, double *out)
    {
        L_array_bg(in, n, first, bins, out);
    }
    static void range_correction(const double *in, std::int32_t n, double w, double *out)
    {
        L_Si_to_RCS(in, n, w, 0, out);
    }
    static void logarithm(const double *in, std::int32_t n, double *out) { RCS_LRCS(in, n, out); }
    static void grid(std::int32_t n, double w, double base, double *out)
    {
        Create_Alti(n, w, base, out);
    }
    static void density(const double *z, std::int32_t n, double T0, double P0, double *out)
    {
        kavo(z, n, T0, P0, out);
    }
    static double cross_section(double wavelength)
    {
        double cs = 0.0;
        Calc_Betray_Coef(wavelength, &cs);
        return cs;
    }
    static void inversion(const double *lrcs, const double *beta_mol, double *out, std::int32_t n,
                          double z_ref, double w, double ratio_ref, double bsc_to_ext, double z_low)
    {
        Klet(lrcs, beta_mol, out, n, z_ref, w, ratio_ref, bsc_to_ext, z_low);
    }
    static void clearing(double *in, std::uint32_t n, std::uint32_t last, double *out)
    {
        B_Correction(in, n, last, out);
    }
    static void extinction(double *beta, std::int32_t n, double w, double *tau)
    {
        Acof(beta, n, w, tau);
    }
    static double integral(const double *in, std::int32_t n, double w)
    {
        return Array_Integral(in, n, w);
    }
    static double s_coef(const double *v, double lo, double hi, double w)
    {
        return Calc_S_coef(v, lo, hi, w);
    }
    static double a_coef(const double *t, const double *v, double lo, double hi, double w)
    {
        return Calc_A_coef(t, v, lo, hi, w);
    }
};

struct Literal_Road {
    KAVO_BENCH_NOINLINE static void background(const double *in, std::uint32_t n,
                                               std::uint32_t first, std::uint32_t bins, double *out)
    {
        kavo_literal::l_array_bg(in, n, first, bins, out);
    }
    KAVO_BENCH_NOINLINE static void range_correction(const double *in, std::int32_t n, double w,
                                                     double *out)
    {
        kavo_literal::l_si_to_rcs(in, n, w, 0, out);
    }
    KAVO_BENCH_NOINLINE static void logarithm(const double *in, std::int32_t n, double *out)
    {
        kavo_literal::rcs_lrcs(in, n, out);
    }
    KAVO_BENCH_NOINLINE static void grid(std::int32_t n, double w, double base, double *out)
    {
        kavo_literal::create_alti(n, w, base, out);
    }
    KAVO_BENCH_NOINLINE static void density(const double *z, std::int32_t n, double T0, double P0,
                                            double *out)
    {
        for (std::int32_t j = 0; j < n; ++j)
            out[j] = kavo_literal::density(z[j], T0, P0);
    }
    KAVO_BENCH_NOINLINE static double cross_section(double wavelength)
    {
        return kavo_literal::cross_section(wavelength);
    }
    KAVO_BENCH_NOINLINE static void inversion(const double *lrcs, const double *beta_mol,
                                              double *out, std::int32_t n, double z_ref, double w,
                                              double ratio_ref, double bsc_to_ext, double z_low)
    {
        kavo_literal::klet(lrcs, beta_mol, out, n, z_ref, w, ratio_ref, bsc_to_ext, z_low);
    }
    KAVO_BENCH_NOINLINE static void clearing(double *in, std::uint32_t n, std::uint32_t last,
                                             double *out)
    {
        kavo_literal::b_correction(in, n, last, out);
    }
    KAVO_BENCH_NOINLINE static void extinction(double *beta, std::int32_t n, double w, double *tau)
    {
        kavo_literal::acof(beta, n, w, tau);
    }
    KAVO_BENCH_NOINLINE static double integral(const double *in, std::int32_t n, double w)
    {
        return kavo_literal::array_integral(in, n, w);
    }
    KAVO_BENCH_NOINLINE static double s_coef(const double *v, double lo, double hi, double w)
    {
        return kavo_literal::s_coef(v, lo, hi, w);
    }
    KAVO_BENCH_NOINLINE static double a_coef(const double *t, const double *v, double lo, double hi,
                                             double w)
    {
        return kavo_literal::a_coef(t, v, lo, hi, w);
    }
};

// Every array of the road, allocated once per size (a host that walks many
// profiles keeps its buffers), and the numbers it ends with.
struct Road {
    explicit Road(std::size_t n)
        : signal(n), rcs(n), lrcs(n), altitude(n), density(n), beta_mol(n), beta_mol_cm(n),
          beta_total_cm(n), beta_total(n), ext_molecular(n), tau_molecular(n), ext_aerosol(n),
          extinction(n), optical_depth(n)
    {
    }
    std::vector<double> signal, rcs, lrcs, altitude, density, beta_mol, beta_mol_cm, beta_total_cm,
        beta_total, ext_molecular, tau_molecular, ext_aerosol, extinction, optical_depth;
    double cross_section = 0, aerosol_od = 0, molecular_od = 0, s_beta = 0, a_beta = 0, s_ext = 0;

    bool same_bits(const Road &o) const
    {
        const std::vector<double> Road::*arrays[] = {
            &Road::signal,     &Road::rcs,           &Road::lrcs,          &Road::altitude,
            &Road::density,    &Road::beta_mol,      &Road::beta_mol_cm,   &Road::beta_total_cm,
            &Road::beta_total, &Road::ext_molecular, &Road::tau_molecular, &Road::ext_aerosol,
            &Road::extinction, &Road::optical_depth};
        for (auto a : arrays)
            if (std::memcmp((this->*a).data(), (o.*a).data(), (this->*a).size() * sizeof(double)))
                return false;
        const double mine[] = {cross_section, aerosol_od, molecular_od, s_beta, a_beta, s_ext};
        const double theirs[] = {o.cross_section, o.aerosol_od, o.molecular_od,
                                 o.s_beta,        o.a_beta,     o.s_ext};
        return std::memcmp(mine, theirs, sizeof mine) == 0;
    }
};

constexpr double kT0 = 288.15, kP0 = 1013.0, kWavelength = 5320.0;
constexpr double kZRef = 24.0, kZLow = 0.3, kRatioRef = 1.0, kLidarRatio = 50.0;
constexpr double kLayerLow = 2.5, kLayerHigh = 4.5;

template <class Lib> void walk(const Lidar_Record &rec, Road &r)
{
    const std::int32_t n = rec.bins;
    const std::uint32_t un = static_cast<std::uint32_t>(n);
    const double w = rec.bin_width;

    Lib::background(rec.raw.data(), un, rec.bg_first, rec.bg_bins, r.signal.data());
    Lib::range_correction(r.signal.data(), n, w, r.rcs.data());
    Lib::logarithm(r.rcs.data(), n, r.lrcs.data());

    Lib::grid(n, w, 0.0, r.altitude.data());
    Lib::density(r.altitude.data(), n, kT0, kP0, r.density.data());
    r.cross_section = Lib::cross_section(kWavelength);
    for (std::int32_t i = 0; i < n; ++i) {
        r.beta_mol[i] = r.density[i] * r.cross_section; // km^-1 sr^-1
        r.beta_mol_cm[i] = r.beta_mol[i] / 100000.0;    // cm^-1 sr^-1
    }

    const std::int32_t k_ref = kavo_literal::round_to_int(kZRef / w) + 1;
    const std::int32_t k_low = kavo_literal::round_to_int(kZLow / w) + 1;
    Lib::inversion(r.lrcs.data(), r.beta_mol_cm.data(), r.beta_total_cm.data(), n, kZRef, w,
                   kRatioRef, 1.0 / kLidarRatio, kZLow);
    for (std::int32_t i = 0; i < n; ++i)
        r.beta_total[i] = r.beta_total_cm[i] * 100000.0;
    const std::uint32_t last_bin = static_cast<std::uint32_t>(k_ref - 1);
    Lib::clearing(r.beta_total.data(), un, last_bin, r.beta_total.data());

    r.ext_molecular = r.beta_mol;
    Lib::extinction(r.ext_molecular.data(), n, w, r.tau_molecular.data());
    double tau_aerosol = 0.0;
    for (std::int32_t i = 0; i < n; ++i) {
        const bool retrieved = i >= k_low && i < k_ref && static_cast<std::uint32_t>(i) <= last_bin;
        r.ext_aerosol[i] = retrieved ? (r.beta_total[i] - r.beta_mol[i]) * kLidarRatio : 0.0;
        tau_aerosol += r.ext_aerosol[i];
        r.extinction[i] = r.ext_molecular[i] + r.ext_aerosol[i];
        r.optical_depth[i] = r.tau_molecular[i] + tau_aerosol * w;
    }
    const std::int32_t count = k_ref - k_low;
    r.aerosol_od = Lib::integral(r.ext_aerosol.data() + k_low, count, w);
    r.molecular_od = Lib::integral(r.ext_molecular.data() + k_low, count, w);

    r.s_beta = Lib::s_coef(r.beta_total.data(), kLayerLow, kLayerHigh, w);
    r.a_beta = Lib::a_coef(r.optical_depth.data(), r.beta_total.data(), kLayerLow, kLayerHigh, w);
    r.s_ext = Lib::s_coef(r.ext_aerosol.data(), kLayerLow, kLayerHigh, w);
}

template <class Lib> void BM_road(benchmark::State &state)
{
    const std::int32_t n = static_cast<std::int32_t>(state.range(0));
    const Lidar_Record rec(n);
    Road mine(static_cast<std::size_t>(n)), other(static_cast<std::size_t>(n));
    walk<Library_Road>(rec, mine);
    walk<Literal_Road>(rec, other);
    if (!mine.same_bits(other)) {
        state.SkipWithError("the library's road differs from the literal road");
        return;
    }
    for (auto _ : state) {
        walk<Lib>(rec, mine);
        benchmark::ClobberMemory();
    }
    kavo_bench::report_per_element(state, n);
}

BENCHMARK_TEMPLATE(BM_road, Library_Road)->Name("BM_road/lib")->Apply(kavo_bench::profile_sizes);
BENCHMARK_TEMPLATE(BM_road, Literal_Road)
    ->Name("BM_road/literal")
    ->Apply(kavo_bench::profile_sizes);

} // namespace
