// The road of one lidar profile as the kavo-retrieve host walks it, every
// export once in the host's order, with the host's own unit conversions
// between them:
//
//   L_array_bg -> L_Si_to_RCS -> RCS_LRCS                 (the signal)
//   Create_Alti -> kavo, Calc_Betray_Coef                 (the molecular profile)
//   Klet -> B_Correction                                  (the inversion)
//   Acof, Array_Integral, Calc_S_coef, Calc_A_coef        (extinction, optical depth, layer)
//
// on the synthetic record of n bins spanning 30 km: reference altitude
// 24 km, lower altitude 0.3 km, 532 nm, lidar ratio 50 sr, layer 2.5 to
// 4.5 km.  road_bench.cpp walks it through the library and the literal
// forms, road_system_math.cpp through two libraries loaded by name.
#ifndef KAVO_BENCH_ROAD_H
#define KAVO_BENCH_ROAD_H

#include <cstdint>
#include <vector>

#include "bench_util.h"
#include "kavo.h"
#include "literal/atmosphere_literal.h"
#include "literal/calculus_literal.h"
#include "literal/conditioning_literal.h"
#include "literal/retrieval_literal.h"

namespace kavo_bench {

// The exports the road calls, as a table of function pointers: the shared
// library's (linked, or bound by name with dlsym), or the literal forms'.
struct Exports {
    decltype(&::L_array_bg) L_array_bg = nullptr;
    decltype(&::L_Si_to_RCS) L_Si_to_RCS = nullptr;
    decltype(&::RCS_LRCS) RCS_LRCS = nullptr;
    decltype(&::Create_Alti) Create_Alti = nullptr;
    decltype(&::kavo) kavo = nullptr;
    decltype(&::Calc_Betray_Coef) Calc_Betray_Coef = nullptr;
    decltype(&::Klet) Klet = nullptr;
    decltype(&::B_Correction) B_Correction = nullptr;
    decltype(&::Acof) Acof = nullptr;
    decltype(&::Array_Integral) Array_Integral = nullptr;
    decltype(&::Calc_S_coef) Calc_S_coef = nullptr;
    decltype(&::Calc_A_coef) Calc_A_coef = nullptr;
};

// The literal forms (tests/literal) behind the same table.
KAVO_BENCH_NOINLINE inline void literal_background(const double *in, std::uint32_t n,
                                                   std::uint32_t first, std::uint32_t bins,
                                                   double *out)
{
    kavo_literal::l_array_bg(in, n, first, bins, out);
}
KAVO_BENCH_NOINLINE inline std::int32_t literal_range_correction(const double *in, std::int32_t n,
                                                                 double w, std::uint8_t delayed,
                                                                 double *out)
{
    return kavo_literal::l_si_to_rcs(in, n, w, delayed, out);
}
KAVO_BENCH_NOINLINE inline void literal_logarithm(const double *in, std::int32_t n, double *out)
{
    kavo_literal::rcs_lrcs(in, n, out);
}
KAVO_BENCH_NOINLINE inline std::int32_t literal_grid(std::int32_t n, double w, double base,
                                                     double *out)
{
    return kavo_literal::create_alti(n, w, base, out);
}
KAVO_BENCH_NOINLINE inline void literal_density(const double *z, std::int32_t n, double T0,
                                                double P0, double *out)
{
    for (std::int32_t j = 0; j < n; ++j)
        out[j] = kavo_literal::density(z[j], T0, P0);
}
KAVO_BENCH_NOINLINE inline void literal_cross_section(double wavelength, double *cs)
{
    *cs = kavo_literal::cross_section(wavelength);
}
KAVO_BENCH_NOINLINE inline void literal_inversion(const double *lrcs, const double *beta_mol,
                                                  double *out, std::int32_t n, double z_ref,
                                                  double w, double ratio_ref, double bsc_to_ext,
                                                  double z_low)
{
    kavo_literal::klet(lrcs, beta_mol, out, n, z_ref, w, ratio_ref, bsc_to_ext, z_low);
}
KAVO_BENCH_NOINLINE inline void literal_clearing(double *in, unsigned int n, unsigned int last,
                                                 double *out)
{
    kavo_literal::b_correction(in, n, last, out);
}
KAVO_BENCH_NOINLINE inline void literal_extinction(double *beta, std::int32_t n, double w,
                                                   double *tau)
{
    kavo_literal::acof(beta, n, w, tau);
}
KAVO_BENCH_NOINLINE inline double literal_integral(const double *in, std::int32_t n, double w)
{
    return kavo_literal::array_integral(in, n, w);
}
KAVO_BENCH_NOINLINE inline double literal_s_coef(const double *v, double lo, double hi, double w)
{
    return kavo_literal::s_coef(v, lo, hi, w);
}
KAVO_BENCH_NOINLINE inline double literal_a_coef(const double *t, const double *v, double lo,
                                                 double hi, double w)
{
    return kavo_literal::a_coef(t, v, lo, hi, w);
}

inline Exports literal_exports()
{
    Exports e;
    e.L_array_bg = literal_background;
    e.L_Si_to_RCS = literal_range_correction;
    e.RCS_LRCS = literal_logarithm;
    e.Create_Alti = literal_grid;
    e.kavo = literal_density;
    e.Calc_Betray_Coef = literal_cross_section;
    e.Klet = literal_inversion;
    e.B_Correction = literal_clearing;
    e.Acof = literal_extinction;
    e.Array_Integral = literal_integral;
    e.Calc_S_coef = literal_s_coef;
    e.Calc_A_coef = literal_a_coef;
    return e;
}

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

    // Every value of the road, arrays first, in a fixed order.
    std::vector<double> values() const
    {
        std::vector<double> v;
        for (const std::vector<double> *a :
             {&signal, &rcs, &lrcs, &altitude, &density, &beta_mol, &beta_mol_cm, &beta_total_cm,
              &beta_total, &ext_molecular, &tau_molecular, &ext_aerosol, &extinction,
              &optical_depth})
            v.insert(v.end(), a->begin(), a->end());
        for (double x : {cross_section, aerosol_od, molecular_od, s_beta, a_beta, s_ext})
            v.push_back(x);
        return v;
    }
};

// The road's settings: ground values, wavelength (angstrom), reference and
// lowest altitudes (km), reference ratio, lidar ratio (sr), layer (km).
constexpr double kT0 = 288.15, kP0 = 1013.0, kWavelength = 5320.0;
constexpr double kZRef = 24.0, kZLow = 0.3, kRatioRef = 1.0, kLidarRatio = 50.0;
constexpr double kLayerLow = 2.5, kLayerHigh = 4.5;

// The road, step for step, through one table.
inline void walk(const Exports &k, const Lidar_Record &rec, Road &r)
{
    const std::int32_t n = rec.bins;
    const std::uint32_t un = static_cast<std::uint32_t>(n);
    const double w = rec.bin_width;

    k.L_array_bg(rec.raw.data(), un, rec.bg_first, rec.bg_bins, r.signal.data());
    k.L_Si_to_RCS(r.signal.data(), n, w, 0, r.rcs.data());
    k.RCS_LRCS(r.rcs.data(), n, r.lrcs.data());

    k.Create_Alti(n, w, 0.0, r.altitude.data());
    k.kavo(r.altitude.data(), n, kT0, kP0, r.density.data());
    k.Calc_Betray_Coef(kWavelength, &r.cross_section);
    for (std::int32_t i = 0; i < n; ++i) {
        r.beta_mol[i] = r.density[i] * r.cross_section; // km^-1 sr^-1
        r.beta_mol_cm[i] = r.beta_mol[i] / 100000.0;    // cm^-1 sr^-1
    }

    const std::int32_t k_ref = kavo_literal::round_to_int(kZRef / w) + 1;
    const std::int32_t k_low = kavo_literal::round_to_int(kZLow / w) + 1;
    k.Klet(r.lrcs.data(), r.beta_mol_cm.data(), r.beta_total_cm.data(), n, kZRef, w, kRatioRef,
           1.0 / kLidarRatio, kZLow);
    for (std::int32_t i = 0; i < n; ++i)
        r.beta_total[i] = r.beta_total_cm[i] * 100000.0;
    const std::uint32_t last_bin = static_cast<std::uint32_t>(k_ref - 1);
    k.B_Correction(r.beta_total.data(), un, last_bin, r.beta_total.data());

    r.ext_molecular = r.beta_mol;
    k.Acof(r.ext_molecular.data(), n, w, r.tau_molecular.data());
    double tau_aerosol = 0.0;
    for (std::int32_t i = 0; i < n; ++i) {
        const bool retrieved = i >= k_low && i < k_ref && static_cast<std::uint32_t>(i) <= last_bin;
        r.ext_aerosol[i] = retrieved ? (r.beta_total[i] - r.beta_mol[i]) * kLidarRatio : 0.0;
        tau_aerosol += r.ext_aerosol[i];
        r.extinction[i] = r.ext_molecular[i] + r.ext_aerosol[i];
        r.optical_depth[i] = r.tau_molecular[i] + tau_aerosol * w;
    }
    const std::int32_t count = k_ref - k_low;
    r.aerosol_od = k.Array_Integral(r.ext_aerosol.data() + k_low, count, w);
    r.molecular_od = k.Array_Integral(r.ext_molecular.data() + k_low, count, w);

    r.s_beta = k.Calc_S_coef(r.beta_total.data(), kLayerLow, kLayerHigh, w);
    r.a_beta = k.Calc_A_coef(r.optical_depth.data(), r.beta_total.data(), kLayerLow, kLayerHigh, w);
    r.s_ext = k.Calc_S_coef(r.ext_aerosol.data(), kLayerLow, kLayerHigh, w);
}

} // namespace kavo_bench

#endif
