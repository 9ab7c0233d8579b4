// The library's own exp and log against the C library's, in one process:
// libKavo.so as built (kv::math) and libKavo_system_math.so, the same
// sources built with KAVO_SYSTEM_MATH (the C library's exp, log and pow),
// each loaded with dlopen(RTLD_LOCAL) and its exports bound with dlsym into
// a table of function pointers.  Through each table it times the whole road
// of one profile (as bench/road_bench.cpp walks it: background, range
// correction, logarithm, altitude grid, density, cross-section, Klet,
// clearing, Acof, integrals, layer coefficients) and the exports that spend
// their time in exp and log (RCS_LRCS, kavo, Klet, Calc_A_coef), on the
// synthetic record of 1,000 to 65,536 bins.
//
// The two libraries are timed in alternation, round after round (ABBA
// order), each sample long enough (10 ms by default) to average over the
// machine's noise; the table gives the median of each side and the median
// of the per-round ratios, which cancels the load that both sides of a
// round share.  Before timing, the road through libKavo.so is compared bit
// for bit with the literal forms (tests/literal, which call the exp and log
// the library is built with, src/frame/elementary.h), and the road through
// the system-math library with it: how many values differ and by how many
// units in the last place.
//
//   kavo_system_math_bench [--rounds N] [--ms T] [--sizes a,b,...]
//                          [--own LIB] [--system LIB] [--csv FILE]
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench_util.h"
#include "kavo.h"
#include "literal/atmosphere_literal.h"
#include "literal/calculus_literal.h"
#include "literal/conditioning_literal.h"
#include "literal/retrieval_literal.h"

#ifndef KAVO_OWN_MATH_LIBRARY
#define KAVO_OWN_MATH_LIBRARY "libKavo.so"
#endif
#ifndef KAVO_SYSTEM_MATH_LIBRARY
#define KAVO_SYSTEM_MATH_LIBRARY "libKavo_system_math.so"
#endif

namespace {

using kavo_bench::Lidar_Record;

// The exports of one library, bound by name.  kavo.h declares them; this
// program does not link the library, it only takes their types.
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

template <class F> bool bind(void *lib, const char *name, F &f)
{
    void *p = dlsym(lib, name);
    if (p == nullptr)
        return false;
    static_assert(sizeof f == sizeof p, "function and object pointers differ in size");
    std::memcpy(&f, &p, sizeof f);
    return true;
}

bool load(const char *path, Exports &e)
{
    void *lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
        return false;
    }
    const bool ok =
        bind(lib, "L_array_bg", e.L_array_bg) && bind(lib, "L_Si_to_RCS", e.L_Si_to_RCS) &&
        bind(lib, "RCS_LRCS", e.RCS_LRCS) && bind(lib, "Create_Alti", e.Create_Alti) &&
        bind(lib, "kavo", e.kavo) && bind(lib, "Calc_Betray_Coef", e.Calc_Betray_Coef) &&
        bind(lib, "Klet", e.Klet) && bind(lib, KAVO_B_CORRECTION_SYMBOL, e.B_Correction) &&
        bind(lib, "Acof", e.Acof) && bind(lib, "Array_Integral", e.Array_Integral) &&
        bind(lib, "Calc_S_coef", e.Calc_S_coef) && bind(lib, "Calc_A_coef", e.Calc_A_coef);
    if (!ok)
        std::fprintf(stderr, "%s lacks an export: %s\n", path, dlerror());
    return ok; // the library stays loaded for the life of the process
}

// The literal forms behind the same table, for the bit-for-bit check.
KAVO_BENCH_NOINLINE void literal_background(const double *in, std::uint32_t n, std::uint32_t first,
                                            std::uint32_t bins, double *out)
{
    kavo_literal::l_array_bg(in, n, first, bins, out);
}
KAVO_BENCH_NOINLINE std::int32_t literal_range_correction(const double *in, std::int32_t n,
                                                          double w, std::uint8_t delayed,
                                                          double *out)
{
    return kavo_literal::l_si_to_rcs(in, n, w, delayed, out);
}
KAVO_BENCH_NOINLINE void literal_logarithm(const double *in, std::int32_t n, double *out)
{
    kavo_literal::rcs_lrcs(in, n, out);
}
KAVO_BENCH_NOINLINE std::int32_t literal_grid(std::int32_t n, double w, double base, double *out)
{
    return kavo_literal::create_alti(n, w, base, out);
}
KAVO_BENCH_NOINLINE void literal_density(const double *z, std::int32_t n, double T0, double P0,
                                         double *out)
{
    for (std::int32_t j = 0; j < n; ++j)
        out[j] = kavo_literal::density(z[j], T0, P0);
}
KAVO_BENCH_NOINLINE void literal_cross_section(double wavelength, double *cs)
{
    *cs = kavo_literal::cross_section(wavelength);
}
KAVO_BENCH_NOINLINE void literal_inversion(const double *lrcs, const double *beta_mol, double *out,
                                           std::int32_t n, double z_ref, double w, double ratio_ref,
                                           double bsc_to_ext, double z_low)
{
    kavo_literal::klet(lrcs, beta_mol, out, n, z_ref, w, ratio_ref, bsc_to_ext, z_low);
}
KAVO_BENCH_NOINLINE void literal_clearing(double *in, unsigned int n, unsigned int last,
                                          double *out)
{
    kavo_literal::b_correction(in, n, last, out);
}
KAVO_BENCH_NOINLINE void literal_extinction(double *beta, std::int32_t n, double w, double *tau)
{
    kavo_literal::acof(beta, n, w, tau);
}
KAVO_BENCH_NOINLINE double literal_integral(const double *in, std::int32_t n, double w)
{
    return kavo_literal::array_integral(in, n, w);
}
KAVO_BENCH_NOINLINE double literal_s_coef(const double *v, double lo, double hi, double w)
{
    return kavo_literal::s_coef(v, lo, hi, w);
}
KAVO_BENCH_NOINLINE double literal_a_coef(const double *t, const double *v, double lo, double hi,
                                          double w)
{
    return kavo_literal::a_coef(t, v, lo, hi, w);
}

Exports literal_exports()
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

// Every array of the road and the numbers it ends with, as in road_bench.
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

constexpr double kT0 = 288.15, kP0 = 1013.0, kWavelength = 5320.0;
constexpr double kZRef = 24.0, kZLow = 0.3, kRatioRef = 1.0, kLidarRatio = 50.0;
constexpr double kLayerLow = 2.5, kLayerHigh = 4.5;

// The road of bench/road_bench.cpp, step for step, through one table.
void walk(const Exports &k, const Lidar_Record &rec, Road &r)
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

// Distance in units in the last place between two doubles of the same sign
// (the count of doubles between them); a sign change or NaN counts as far.
std::uint64_t ulps(double a, double b)
{
    if (std::memcmp(&a, &b, sizeof a) == 0 || a == b)
        return 0;
    if (std::isnan(a) || std::isnan(b) || std::signbit(a) != std::signbit(b))
        return UINT64_MAX;
    std::uint64_t ia, ib;
    std::memcpy(&ia, &a, sizeof a);
    std::memcpy(&ib, &b, sizeof b);
    return ia > ib ? ia - ib : ib - ia;
}

struct Difference {
    std::size_t values = 0, differing = 0;
    std::uint64_t max_ulps = 0;
    double max_relative = 0.0;
};

Difference compare(const Road &a, const Road &b)
{
    const std::vector<double> va = a.values(), vb = b.values();
    Difference d;
    d.values = va.size();
    for (std::size_t i = 0; i < va.size(); ++i) {
        const std::uint64_t u = ulps(va[i], vb[i]);
        if (u == 0)
            continue;
        ++d.differing;
        d.max_ulps = std::max(d.max_ulps, u);
        if (va[i] != 0.0 && std::isfinite(va[i]) && std::isfinite(vb[i]))
            d.max_relative = std::max(d.max_relative, std::fabs(vb[i] - va[i]) / std::fabs(va[i]));
    }
    return d;
}

// The inputs of the per-export rows, made once per size through the
// system-math library and handed to both: those of conditioning_bench
// (RCS_LRCS on the range-corrected record), atmosphere_bench (kavo on a grid
// of 0 to 100 km) and retrieval_bench (Klet from 24 km down to 0.3 km;
// Calc_A_coef over a layer of all n bins, bin width 1, on the optical depth
// of the molecular profile).
struct Export_Inputs {
    Export_Inputs(const Exports &k, std::int32_t n)
        : record(n), rcs(static_cast<std::size_t>(n)), lrcs(rcs.size()), grid_100km(rcs.size()),
          beta_mol(rcs.size()), tau(rcs.size()), out(rcs.size())
    {
        const std::vector<double> signal = record.less_background();
        const double w = record.bin_width;
        k.L_Si_to_RCS(signal.data(), n, w, 0, rcs.data());
        k.RCS_LRCS(rcs.data(), n, lrcs.data());
        k.Create_Alti(n, 100.0 / n, 0.0, grid_100km.data());
        std::vector<double> z(rcs.size()), density(rcs.size());
        k.Create_Alti(n, w, 0.0, z.data());
        k.kavo(z.data(), n, kT0, kP0, density.data());
        double cs = 0.0;
        k.Calc_Betray_Coef(kWavelength, &cs);
        for (std::size_t i = 0; i < beta_mol.size(); ++i)
            beta_mol[i] = density[i] * cs / 100000.0; // per cm per sr
        std::vector<double> beta = beta_mol;
        k.Acof(beta.data(), n, w, tau.data()); // optical depth 0 .. about 1.3
    }
    Lidar_Record record;
    std::vector<double> rcs, lrcs, grid_100km, beta_mol, tau, out;
};

double seconds_now()
{
    using clock = std::chrono::steady_clock;
    return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

struct Settings {
    int rounds = 15;
    double sample_seconds = 0.010;
    std::vector<std::int32_t> sizes = {1000, 4000, 16000, 65536};
    const char *own = KAVO_OWN_MATH_LIBRARY;
    const char *system = KAVO_SYSTEM_MATH_LIBRARY;
    const char *csv = nullptr;
};

struct Timing {
    double own_median, system_median, own_min, system_min, ratio_median;
};

// Times one call through the own-math table (0) and the system-math table
// (1), alternately: ns per bin of the median sample of each, their minima
// and the median of the per-round ratios system / own.
Timing time_pair(const std::function<void(const Exports &)> &call, const Exports (&tables)[2],
                 std::int32_t bins, const Settings &s)
{
    // Iterations for a sample of the given length, from the slower side.
    std::int64_t iterations = 1;
    for (;;) {
        double longest = 0.0;
        for (const Exports &t : tables) {
            const double t0 = seconds_now();
            for (std::int64_t i = 0; i < iterations; ++i) {
                call(t);
                benchmark::ClobberMemory();
            }
            longest = std::max(longest, seconds_now() - t0);
        }
        if (longest >= s.sample_seconds || iterations > (std::int64_t{1} << 40))
            break;
        const double grow = longest > 0.0 ? 1.2 * s.sample_seconds / longest : 10.0;
        iterations =
            std::max(iterations + 1, static_cast<std::int64_t>(static_cast<double>(iterations) *
                                                               std::min(grow, 10.0)));
    }
    std::vector<double> sample[2], ratio;
    for (int round = 0; round < s.rounds; ++round) {
        double ns[2];
        for (int k = 0; k < 2; ++k) {
            const int side = (round % 2 == 0) ? k : 1 - k; // ABBA
            const double t0 = seconds_now();
            for (std::int64_t i = 0; i < iterations; ++i) {
                call(tables[side]);
                benchmark::ClobberMemory();
            }
            ns[side] = (seconds_now() - t0) * 1e9 / static_cast<double>(iterations) /
                       static_cast<double>(bins);
        }
        sample[0].push_back(ns[0]);
        sample[1].push_back(ns[1]);
        ratio.push_back(ns[1] / ns[0]);
    }
    return {median(sample[0]), median(sample[1]),
            *std::min_element(sample[0].begin(), sample[0].end()),
            *std::min_element(sample[1].begin(), sample[1].end()), median(ratio)};
}

bool usage(const char *program)
{
    std::fprintf(stderr,
                 "usage: %s [--rounds N] [--ms T] [--sizes a,b,...] [--own LIB] [--system LIB] "
                 "[--csv FILE]\n",
                 program);
    return false;
}

bool parse(int argc, char **argv, Settings &s)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char *v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (v == nullptr)
            return usage(argv[0]);
        ++i;
        if (a == "--rounds")
            s.rounds = std::max(1, std::atoi(v));
        else if (a == "--ms")
            s.sample_seconds = std::atof(v) * 1e-3;
        else if (a == "--own")
            s.own = v;
        else if (a == "--system")
            s.system = v;
        else if (a == "--csv")
            s.csv = v;
        else if (a == "--sizes") {
            s.sizes.clear();
            for (const char *p = v; *p;) {
                char *end = nullptr;
                const long n = std::strtol(p, &end, 10);
                if (end == p || n < 100 || n > 1 << 24) {
                    std::fprintf(stderr, "--sizes: bin counts of 100 to 2^24, by commas\n");
                    return false;
                }
                s.sizes.push_back(static_cast<std::int32_t>(n));
                p = *end == ',' ? end + 1 : end;
            }
        } else {
            return usage(argv[0]);
        }
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    Settings s;
    if (!parse(argc, argv, s))
        return 2;
    Exports tables[2];
    if (!load(s.own, tables[0]) || !load(s.system, tables[1]))
        return 1;
    const Exports literal = literal_exports();

    std::printf("own math: %s\nsystem math: %s\n\n", s.own, s.system);
    std::printf("Road values compared bit for bit (arrays and numbers of the whole road):\n\n");
    std::printf("| bins | own math = literal forms | system math: values differing from own "
                "math | max ulps | max relative |\n|---|---|---|---|---|\n");
    bool literal_ok = true;
    for (std::int32_t n : s.sizes) {
        const Lidar_Record rec(n);
        Road own(static_cast<std::size_t>(n)), sys(own), lit(own);
        walk(tables[0], rec, own);
        walk(tables[1], rec, sys);
        walk(literal, rec, lit);
        const Difference dl = compare(lit, own), d = compare(own, sys);
        literal_ok = literal_ok && dl.differing == 0;
        std::printf("| %d | %s | %zu of %zu | %llu | %.3g |\n", n, dl.differing == 0 ? "yes" : "NO",
                    d.differing, d.values, static_cast<unsigned long long>(d.max_ulps),
                    d.max_relative);
    }
    if (!literal_ok)
        std::printf("\nThe own-math road differs from the literal forms: this program walks "
                    "another road than road_bench, or the library and the literal forms call "
                    "different exp and log.\n");

    std::printf("\nns per bin, median of %d rounds of %.0f ms samples taken alternately; "
                "ratio: median of the per-round system / own ratios (> 1: own math faster); "
                "in brackets the minima.\n\n",
                s.rounds, s.sample_seconds * 1e3);
    std::printf("| Row | bins | own math | system math | system / own | (minima) |\n"
                "|---|---|---|---|---|---|\n");
    std::FILE *csv = s.csv ? std::fopen(s.csv, "w") : nullptr;
    if (s.csv && csv == nullptr) {
        std::fprintf(stderr, "cannot write %s\n", s.csv);
        return 1;
    }
    if (csv)
        std::fprintf(csv, "row,bins,own_ns_per_bin,system_ns_per_bin,own_min,system_min,"
                          "ratio_median\n");

    std::vector<std::pair<std::string, std::vector<Timing>>> summary;
    for (std::int32_t n : s.sizes) {
        const Lidar_Record rec(n);
        Export_Inputs in(tables[1], n);
        Road road(static_cast<std::size_t>(n));
        const double w = rec.bin_width;
        const std::pair<const char *, std::function<void(const Exports &)>> rows[] = {
            {"Whole road", [&](const Exports &k) { walk(k, rec, road); }},
            {"RCS_LRCS", [&](const Exports &k) { k.RCS_LRCS(in.rcs.data(), n, in.out.data()); }},
            {"kavo",
             [&](const Exports &k) { k.kavo(in.grid_100km.data(), n, kT0, kP0, in.out.data()); }},
            {"Klet",
             [&](const Exports &k) {
                 k.Klet(in.lrcs.data(), in.beta_mol.data(), in.out.data(), n, kZRef, w, kRatioRef,
                        1.0 / kLidarRatio, kZLow);
             }},
            {"Calc_A_coef (layer of n bins)",
             [&](const Exports &k) {
                 double r = k.Calc_A_coef(in.tau.data(), in.beta_mol.data(), 0.0, n - 1.0, 1.0);
                 benchmark::DoNotOptimize(r);
             }},
        };
        for (const auto &row : rows) {
            const Timing t = time_pair(row.second, tables, n, s);
            auto it = std::find_if(summary.begin(), summary.end(),
                                   [&](const auto &e) { return e.first == row.first; });
            if (it == summary.end())
                it = summary.insert(summary.end(), {row.first, {}});
            it->second.push_back(t);
            std::printf("| %s | %d | %.3g | %.3g | %.2f | (%.3g, %.3g: %.2f) |\n", row.first, n,
                        t.own_median, t.system_median, t.ratio_median, t.own_min, t.system_min,
                        t.system_min / t.own_min);
            std::fflush(stdout);
            if (csv)
                std::fprintf(csv, "%s,%d,%.6g,%.6g,%.6g,%.6g,%.6g\n", row.first, n, t.own_median,
                             t.system_median, t.own_min, t.system_min, t.ratio_median);
        }
    }
    if (csv)
        std::fclose(csv);

    // The same medians, one row an export: own math's ns per bin and, in
    // brackets, how many times faster it is than system math.
    std::printf("\nns per bin with the own math (system / own in brackets):\n\n| Row |");
    for (std::int32_t n : s.sizes)
        std::printf(" %d bins |", n);
    std::printf("\n|---|");
    for (std::size_t i = 0; i < s.sizes.size(); ++i)
        std::printf("---|");
    std::printf("\n");
    for (const auto &row : summary) {
        std::printf("| %s |", row.first.c_str());
        for (const Timing &t : row.second)
            std::printf(" %.3g (%.2fx) |", t.own_median, t.ratio_median);
        std::printf("\n");
    }
    return 0;
}
