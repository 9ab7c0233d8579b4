// The lidar equation forward, then Klet back.
//
// A range-corrected signal is built from a known atmosphere: molecules from
// the library's own density profile and 532-nm cross-section, aerosol in a
// boundary layer and an elevated layer with a constant lidar ratio S_a.  Its
// logarithm, inverted with the true reference ratio and bsc_to_ext = 1 / S_a,
// must give back the true total backscatter on the retrieved bins, within the
// error of the trapezoid rule and of the stored constants 16.755 and 0.11936.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kavo.h"
#include "literal/retrieval_literal.h"

namespace {

const double kPi = std::acos(-1.0);
constexpr double kCmPerKm = 100000.0;

// Aerosol backscatter (per cm per sr) at altitude z (km), and its integral
// from the ground (per sr, the altitude in cm): a boundary layer with a
// logistic top at 1.5 km (0.15-km edge) and a Gaussian layer at 3.5 km
// (0.25 km wide).  About 0.24 of aerosol optical depth at S_a = 50 sr.
constexpr double kBl = 2e-8, kBlTop = 1.5, kBlEdge = 0.15;
constexpr double kLayer = 3e-8, kLayerAt = 3.5, kLayerWidth = 0.25;

double aerosol(double z)
{
    const double g = (z - kLayerAt) / kLayerWidth;
    return kBl / (1.0 + std::exp((z - kBlTop) / kBlEdge)) + kLayer * std::exp(-0.5 * g * g);
}
double aerosol_integral(double z)
{
    const double bl = z - kBlEdge * std::log1p(std::exp((z - kBlTop) / kBlEdge)) +
                      kBlEdge * std::log1p(std::exp(-kBlTop / kBlEdge));
    const double r2 = std::sqrt(2.0) * kLayerWidth;
    const double layer = kLayerWidth * std::sqrt(kPi / 2.0) *
                         (std::erf((z - kLayerAt) / r2) - std::erf(-kLayerAt / r2));
    return (kBl * bl + kLayer * layer) * kCmPerKm;
}

struct Profile {
    double bin_width = 0, z_ref = 0, z_low = 0, ratio_ref = 0, bsc_to_ext = 0;
    int32_t num_bins = 0;
    int64_t k_ref = 0, k_low = 0;
    std::vector<double> lrcs, beta_mol, beta_true;
};

// Bin i covers altitudes i * w .. (i + 1) * w, sampled at its centre.  The
// molecular backscatter is density (cm^-3) x cross-section (cm^2 sr^-1): the
// cross-section comes back times 100000, so divide by 100000.  Its integral
// for the optical depth is taken by Simpson's rule on 32 sub-steps per bin;
// the aerosol one is exact.  s_m is the molecular extinction-to-backscatter
// ratio the signal is made with.
Profile make_profile(double w, double s_a, double s_m)
{
    Profile p;
    p.bin_width = w;
    p.z_ref = 8.0;
    p.z_low = 0.3;
    p.bsc_to_ext = 1.0 / s_a;
    p.k_ref = kavo_literal::round_to_int(p.z_ref / w) + 1;
    p.k_low = kavo_literal::round_to_int(p.z_low / w) + 1;
    p.num_bins = static_cast<int32_t>(p.k_ref + 8);
    const size_t n = static_cast<size_t>(p.num_bins);

    double cross_section = 0.0;
    Calc_Betray_Coef(5320.0, &cross_section);
    const int sub = 32;
    const size_t fine = n * sub + 1;
    std::vector<double> z(fine), density(fine);
    for (size_t k = 0; k < fine; ++k)
        z[k] = static_cast<double>(k) * w / sub;
    kavo(z.data(), static_cast<int32_t>(fine), 288.15, 1013.0, density.data());
    auto mol = [&](size_t k) { return density[k] * cross_section / 100000.0; };

    std::vector<double> centre(n);
    for (size_t i = 0; i < n; ++i)
        centre[i] = (static_cast<double>(i) + 0.5) * w;
    std::vector<double> centre_density(n);
    kavo(centre.data(), p.num_bins, 288.15, 1013.0, centre_density.data());

    p.lrcs.resize(n);
    p.beta_mol.resize(n);
    p.beta_true.resize(n);
    const double d = w / sub * kCmPerKm;
    double b = 0.0; // molecular backscatter from the ground up, per sr
    size_t k = 0;
    for (size_t i = 0; i < n; ++i) {
        for (const size_t centre_k = i * sub + sub / 2; k < centre_k; k += 2)
            b += d / 3.0 * (mol(k) + 4.0 * mol(k + 1) + mol(k + 2));
        p.beta_mol[i] = centre_density[i] * cross_section / 100000.0;
        p.beta_true[i] = aerosol(centre[i]) + p.beta_mol[i];
        const double tau = s_a * aerosol_integral(centre[i]) + s_m * b;
        p.lrcs[i] = 30.0 + std::log(p.beta_true[i]) - 2.0 * tau;
    }
    const size_t ref = static_cast<size_t>(p.k_ref);
    p.ratio_ref = p.beta_true[ref] / p.beta_mol[ref];
    return p;
}

// The coefficient of the molecular integral M in Klet's transmission
// correction, -16.755 x q, and the molecular ratio that makes it exact,
// 2 (S_a - S_m) = c: about 8.3806 sr at S_a = 50 sr instead of 8 pi / 3.
double klet_coefficient(double s_a)
{
    return (1.0 - 0.11936 / (1.0 / s_a)) * (-16.755);
}
double stored_molecular_ratio(double s_a)
{
    return s_a - klet_coefficient(s_a) / 2.0;
}

struct Retrieval {
    std::vector<double> error; // relative error on bins k_low .. k_ref - 1
    std::vector<double> m;     // the trapezoid M at those bins (per sr)
    double max_error = 0;
};

Retrieval retrieve(const Profile &p)
{
    std::vector<double> out(p.lrcs.size(), 9.0);
    Klet(p.lrcs.data(), p.beta_mol.data(), out.data(), p.num_bins, p.z_ref, p.bin_width,
         p.ratio_ref, p.bsc_to_ext, p.z_low);

    const double h = p.bin_width * 100000.0;
    Retrieval r;
    double m = 0.0;
    for (int64_t j = p.k_ref - 1; j >= p.k_low; --j) {
        const size_t i = static_cast<size_t>(j);
        m += (p.beta_mol[i + 1] + p.beta_mol[i]) * h * 0.5;
        r.m.push_back(m);
        r.error.push_back(out[i] / p.beta_true[i] - 1.0);
        if (!(std::fabs(r.error.back()) < 1e-3)) // NaN too
            ADD_FAILURE() << "bin " << j << ": " << out[i] << " for " << p.beta_true[i];
        r.max_error = std::max(r.max_error, std::fabs(r.error.back()));
    }
    for (size_t i = 0; i < out.size(); ++i)
        if ((static_cast<int64_t>(i) < p.k_low || static_cast<int64_t>(i) >= p.k_ref) &&
            out[i] != 0.0)
            ADD_FAILURE() << "bin " << i << " outside the retrieval holds " << out[i];
    return r;
}

struct TripCase {
    const char *name;
    double bin_width, s_a;
};
void PrintTo(const TripCase &c, std::ostream *os)
{
    *os << c.name;
}

class KletRoundTrip : public ::testing::TestWithParam<TripCase> {};

// The bound, bin by bin.  Klet forms X = S exp(c M) where the exact solution
// has exp(c* M), c* = 2 (S_a - 8 pi / 3), c - c* = dc (about -0.006 at
// S_a = 50 sr, from 16.755 and 0.11936 as stored).  X at bin j is off by
// exp(dc M_j), and Y, the integral of X from bin j up, by a factor between 1
// and exp(dc M_j) (M falls to 0 at the reference), so the result at bin j is
// off by a factor between 1 and exp(dc M_j): at most |expm1(dc M_j)|.  On top
// of that comes the trapezoid error, which is measured on the same atmosphere
// made with the molecular ratio that makes c exact (see the next test).  The
// two signals differ by exp(2 dc M) < 1e-4 relative, hence 5% on the
// trapezoid part; 1e-10 covers rounding.  Over the whole profile this stays
// below 1e-4 for the cases below.
TEST_P(KletRoundTrip, RecoversTheTotalBackscatter)
{
    const TripCase &c = GetParam();
    const Profile p = make_profile(c.bin_width, c.s_a, 8.0 * kPi / 3.0);
    ASSERT_GT(p.k_ref - p.k_low, 100);
    const Retrieval r = retrieve(p);
    const Retrieval trapezoid =
        retrieve(make_profile(c.bin_width, c.s_a, stored_molecular_ratio(c.s_a)));
    const double dc = klet_coefficient(c.s_a) - 2.0 * (c.s_a - 8.0 * kPi / 3.0);
    ASSERT_EQ(r.error.size(), trapezoid.error.size());
    for (size_t i = 0; i < r.error.size(); ++i) {
        const double bound =
            1.05 * std::fabs(trapezoid.error[i]) + std::fabs(std::expm1(dc * r.m[i])) + 1e-10;
        ASSERT_LE(std::fabs(r.error[i]), bound)
            << "bin " << p.k_ref - 1 - static_cast<int64_t>(i) << ": trapezoid "
            << trapezoid.error[i] << ", M " << r.m[i];
    }
    EXPECT_LT(r.max_error, 1e-4);
    RecordProperty("max_relative_error", std::to_string(r.max_error));
}

INSTANTIATE_TEST_SUITE_P(Cases, KletRoundTrip,
                         ::testing::Values(TripCase{"w7_5m_lidar_ratio_50", 0.0075, 50.0},
                                           TripCase{"w7_5m_lidar_ratio_20", 0.0075, 20.0},
                                           TripCase{"w15m_lidar_ratio_80", 0.015, 80.0},
                                           TripCase{"w3_75m_lidar_ratio_35", 0.00375, 35.0}),
                         [](const auto &info) { return std::string(info.param.name); });

// Made with the molecular ratio that the stored constants stand for, the
// signal leaves the trapezoid rule as the only error: it must fall as the
// square of the bin width (each halving divides it by 4; a first-order fault,
// such as a one-bin shift in either integral, would divide it by 2).
TEST(KletRoundTrip, TrapezoidErrorIsSecondOrder)
{
    const double s_a = 50.0;
    double previous = 0.0;
    for (double w : {0.03, 0.015, 0.0075}) {
        SCOPED_TRACE("bin width " + std::to_string(w));
        const Retrieval r = retrieve(make_profile(w, s_a, stored_molecular_ratio(s_a)));
        if (previous > 0.0) {
            EXPECT_GT(previous / r.max_error, 3.5);
            EXPECT_LT(previous / r.max_error, 4.5);
        }
        previous = r.max_error;
    }
    EXPECT_LT(previous, 1e-5); // at 7.5 m
}

} // namespace
