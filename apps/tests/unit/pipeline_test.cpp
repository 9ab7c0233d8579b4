// The host's pipeline pieces: its one copy of the library's bin rounding,
// the reference window, the Rayleigh-fit test, and the warnings of a
// retrieval that ran but should not be trusted.
#include "bins.h"
#include "checks.h"
#include "errors.h"
#include "pipeline.h"
#include "reference.h"
#include "report.h"
#include "synthetic.h"

#include <kavo.h>

#include "builtin_profile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

// The bin Calc_S_coef ends a layer on, read back from its result: with
// values[i] = i and a layer from bin 0, the sum of 0 .. k divided by k is
// (k + 1) / 2.
int32_t library_layer_bin(double z, double w)
{
    std::vector<double> v(64);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<double>(i);
    return static_cast<int32_t>(2.0 * Calc_S_coef(v.data(), 0.0, z, w) - 1.0);
}

// The reference bin Klet takes, read back from its output: with z_low = 0
// (bin 1) the retrieved bins run from 1 to the reference bin - 1.
int32_t library_reference_bin(double z, double w)
{
    const int n = 64;
    std::vector<double> lrcs(n, 0.0), mol(n, 1e-8), out(n);
    Klet(lrcs.data(), mol.data(), out.data(), n, z, w, 1.0, 0.02, 0.0);
    int32_t last = 0;
    for (int i = 0; i < n; ++i)
        if (out[i] != 0.0)
            last = i;
    return last + 1;
}

TEST(Bins, HostRoundingPicksTheExportsBins)
{
    // Quotients at and around the half-bin, with bin widths that are not
    // exact in binary.
    const double widths[] = {0.0075, 0.003, 0.015, 1.0};
    const double quotients[] = {2.4, 2.5, 2.51, 2.6, 7.0, 10.5, 10.500000001, 20.49, 0.0};
    for (double w : widths)
        for (double q : quotients) {
            const double z = q * w;
            SCOPED_TRACE("z = " + std::to_string(z) + ", w = " + std::to_string(w));
            if (kr::layer_bin(z, w) >= 1) { // a layer of one bin divides by zero
                EXPECT_EQ(kr::layer_bin(z, w), library_layer_bin(z, w));
            }
            if (kr::klet_bin(z, w) >= 2) { // at least one retrieved bin to see
                EXPECT_EQ(kr::klet_bin(z, w), library_reference_bin(z, w));
            }
        }
    EXPECT_EQ(kr::round_to_int(-0.7), 0);
    EXPECT_EQ(kr::round_to_int(-2.6), -2);
    EXPECT_EQ(kr::round_to_int(NAN), 0);
    EXPECT_EQ(kr::round_to_int(1e300), INT32_MAX);
    EXPECT_EQ(kr::round_to_int(-1e300), INT32_MIN);
    EXPECT_EQ(kr::klet_bin(1e300, 1.0), int64_t{INT32_MAX} + 1);
}

// A clean-air profile: range-corrected signal C beta_mol T^2, with beta_mol
// falling by a scale height of 8 km and its optical depth integrated.
struct Clean {
    std::vector<double> rcs, signal, beta, tau, range2;
};

Clean clean_air(int n, double w)
{
    Clean c;
    double t = 0.0;
    for (int i = 0; i < n; ++i) {
        const double z = (i + 0.5) * w;
        const double b = 1.5e-3 * std::exp(-z / 8.0);
        t += 8.37758005722716 * b * w;
        c.beta.push_back(b);
        c.tau.push_back(t);
        c.rcs.push_back(1e7 * b * std::exp(-2.0 * t));
        c.range2.push_back(z * z);
        c.signal.push_back(c.rcs.back() / (z * z));
    }
    return c;
}

// The same noise in every bin.
std::vector<double> flat(const Clean &c, double sigma)
{
    return std::vector<double>(c.rcs.size(), sigma);
}

TEST(ReferenceWindow, NormalisesTheMolecularCurvature)
{
    const double w = 0.0075;
    const Clean c = clean_air(2000, w);
    const int32_t k = 1000;
    const kr::ReferenceWindow win =
        kr::reference_window(c.rcs, c.signal, c.beta, c.tau, k, 20, flat(c, 0.0));
    EXPECT_EQ(win.first, 980);
    EXPECT_EQ(win.last, 1020);
    // The window value of a clean profile is the reference bin's own value;
    // a plain mean of the signal would be off by the curvature of the
    // exponential over 0.3 km (about 8e-5 here).
    EXPECT_NEAR(win.rcs / c.rcs[k], 1.0, 1e-12);
    double plain = 0.0;
    for (int32_t i = win.first; i <= win.last; ++i)
        plain += c.rcs[i];
    plain /= 41.0;
    EXPECT_GT(std::fabs(plain / c.rcs[k] - 1.0), 5e-5);
    EXPECT_TRUE(std::isinf(win.snr)); // no noise in the background
}

TEST(ReferenceWindow, ClipsToTheDataAndKeepsItsCentre)
{
    const Clean c = clean_air(100, 0.0075);
    struct Case {
        int32_t k, half, first, last;
    } cases[] = {{50, 0, 50, 50}, {50, 10, 40, 60}, {3, 10, 0, 6}, {97, 10, 95, 99}};
    for (const Case &t : cases) {
        const kr::ReferenceWindow win =
            kr::reference_window(c.rcs, c.signal, c.beta, c.tau, t.k, t.half, flat(c, 1.0));
        EXPECT_EQ(win.first, t.first) << t.k << " " << t.half;
        EXPECT_EQ(win.last, t.last) << t.k << " " << t.half;
    }
    // The signal-to-noise ratio is that of the window's mean.
    const kr::ReferenceWindow one =
        kr::reference_window(c.rcs, c.signal, c.beta, c.tau, 50, 0, flat(c, 2.0));
    const kr::ReferenceWindow nine =
        kr::reference_window(c.rcs, c.signal, c.beta, c.tau, 50, 4, flat(c, 2.0));
    EXPECT_DOUBLE_EQ(one.snr, c.signal[50] / 2.0);
    EXPECT_NEAR(nine.snr / one.snr, 3.0, 0.05);
}

TEST(RayleighFit, CleanAirHasSlopeOneAndAnAerosolLayerDoesNot)
{
    const double w = 0.0075;
    Clean c = clean_air(2000, w);
    kr::RayleighFit f =
        kr::rayleigh_fit(c.rcs, c.beta, c.tau, c.range2, 900, 1100, flat(c, 0.0), 1e-3);
    ASSERT_TRUE(f.valid);
    EXPECT_EQ(f.used, 201);
    EXPECT_NEAR(f.slope, 1.0, 1e-9);
    EXPECT_LT(f.chi2_reduced, 1e-12);
    EXPECT_LT(f.slope_sigma, 0.05);

    // A layer of aerosol across the upper half of the window: the signal
    // rises above the molecular profile there.
    for (int i = 1000; i <= 1100; ++i)
        c.rcs[i] *= 1.3;
    f = kr::rayleigh_fit(c.rcs, c.beta, c.tau, c.range2, 900, 1100, flat(c, 0.0), 1e-3);
    EXPECT_GT(f.chi2_reduced, 3.0);

    // Bins without signal are left out; fewer than three cannot be fitted.
    for (int i = 900; i <= 1098; ++i)
        c.rcs[i] = 0.0;
    f = kr::rayleigh_fit(c.rcs, c.beta, c.tau, c.range2, 900, 1100, flat(c, 0.0), 1e-3);
    EXPECT_EQ(f.used, 2);
    EXPECT_FALSE(f.valid);
}

TEST(RayleighFit, NoiseOfTheBackgroundGivesChiSquareNearOne)
{
    const double w = 0.0075;
    Clean c = clean_air(2000, w);
    std::mt19937_64 rng(7);
    const double noise = 0.5; // raw units per sample
    std::normal_distribution<double> gauss(0.0, noise);
    for (size_t i = 0; i < c.rcs.size(); ++i)
        c.rcs[i] += gauss(rng) * c.range2[i];
    const kr::RayleighFit f =
        kr::rayleigh_fit(c.rcs, c.beta, c.tau, c.range2, 900, 1100, flat(c, noise), 1e-3);
    ASSERT_TRUE(f.valid);
    EXPECT_NEAR(f.chi2_reduced, 1.0, 0.3);
    EXPECT_LT(std::fabs(f.slope - 1.0), 3.0 * f.slope_sigma + 0.1);
}

// The reduced chi-square divides by the degrees of freedom, the bins used
// less the two parameters.  Four bins with signal (one without, left out)
// on the line ln(rcs) = 2 + x, offset by the residuals +d, -d, -d, +d,
// which are orthogonal to any straight line over the evenly spaced x: the
// fit is the line itself, each bin's standard deviation in ln(rcs) is the
// floor f, and chi-square is 4 (d / f)^2 over 4 - 2 degrees of freedom.
TEST(RayleighFit, ReducedChiSquareDividesByTheBinsUsedLessTwo)
{
    const double f = 0.01, d = 0.02;
    const double x[] = {-7.0, -6.9, -6.8, -6.7};
    const double e[] = {d, -d, -d, d};
    // Bins 0, 1, 3, 4 hold the points; bin 2 has no signal.
    std::vector<double> rcs(5, 0.0), beta(5, 1e-3), tau(5, 0.0), range2(5, 1.0), noise(5, 0.0);
    const int bin[] = {0, 1, 3, 4};
    for (int j = 0; j < 4; ++j) {
        beta[bin[j]] = std::exp(x[j]);
        rcs[bin[j]] = std::exp(2.0 + x[j] + e[j]);
    }
    const kr::RayleighFit fit = kr::rayleigh_fit(rcs, beta, tau, range2, 0, 4, noise, f);
    ASSERT_TRUE(fit.valid);
    EXPECT_EQ(fit.used, 4);
    EXPECT_NEAR(fit.slope, 1.0, 1e-9);
    EXPECT_NEAR(fit.offset, 2.0, 1e-9);
    // sigma of the slope: f / sqrt(sum (x - mean)^2) = f / sqrt(0.05).
    EXPECT_NEAR(fit.slope_sigma, f / std::sqrt(0.05), 1e-9);
    EXPECT_NEAR(fit.chi2_reduced, 4.0 * (d / f) * (d / f) / 2.0, 1e-8);
}

using kr_test::builtin_record;
using kr_test::builtin_settings;

bool has_warning(const kr::Retrieval &r, const std::string &piece)
{
    for (const std::string &w : r.warnings)
        if (w.find(piece) != std::string::npos)
            return true;
    return false;
}

TEST(Retrieval, CleanBuiltInProfileHasNoWarningAndHidesNothing)
{
    const kr::Settings s = builtin_settings();
    const kr::Retrieval r = kr::retrieve(builtin_record(s), s);
    EXPECT_TRUE(r.warnings.empty()) << r.warnings.front();
    EXPECT_EQ(r.k_ref, 1068);
    EXPECT_EQ(r.reference.first, 1048);
    EXPECT_EQ(r.reference.last, 1088);
    EXPECT_NEAR(r.fit.slope, 1.0, 0.01);
    // Nothing retrieved is NaN, never 0; the flags say which bins those are.
    for (int32_t i = 0; i < static_cast<int32_t>(s.bins); ++i) {
        const bool retrieved = i >= r.k_low && i <= r.last_retrieved;
        EXPECT_EQ(r.flag[i] == kr::kBinRetrieved, retrieved) << i;
        EXPECT_EQ(std::isnan(r.beta_total[i]), !retrieved) << i;
        EXPECT_EQ(std::isnan(r.extinction[i]), !retrieved) << i;
        EXPECT_EQ(std::isnan(r.optical_depth[i]), !retrieved) << i;
    }
    // The layer figures: S divides by intervals, the mean by bins.
    const kr::LayerFigures &L = r.layer;
    const double bins = L.last - L.first + 1;
    EXPECT_NEAR(L.s_beta, L.mean_beta_total * bins / (bins - 1.0), 1e-12 * L.s_beta);
    EXPECT_GT(L.aerosol_od, 0.04);
    EXPECT_LT(L.aerosol_od, r.aerosol_od);
}

TEST(Retrieval, WarnsWhereTheResultCannotBeTrusted)
{
    struct Case {
        const char *name;
        void (*change)(kr::Settings &);
        const char *warning;
    } cases[] = {
        {"absurd lidar ratio", [](kr::Settings &s) { s.lidar_ratio = 1e6; }, "were cleared"},
        {"reference inside the aerosol layer", [](kr::Settings &s) { s.z_ref = 3.5; },
         "does not follow the molecular profile"},
        {"reference ratio below clean air", [](kr::Settings &s) { s.ratio_ref = 0.5; },
         "below zero by more than"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr::Settings truth = builtin_settings();
        const std::vector<double> record = builtin_record(truth);
        kr::Settings s = truth;
        c.change(s);
        if (s.z_ref <= truth.layer_high.value())
            s.layer_low.reset(), s.layer_high.reset();
        const kr::Retrieval r = kr::retrieve(record, s);
        EXPECT_TRUE(has_warning(r, c.warning));
    }
}

TEST(Retrieval, NoisyReferenceIsWarnedAbout)
{
    kr::Settings s = builtin_settings();
    std::vector<double> record = builtin_record(s);
    std::mt19937_64 rng(11);
    std::normal_distribution<double> gauss(0.0, 40.0);
    for (double &v : record)
        v += gauss(rng);
    s.ref_window = 0.0;
    const kr::Retrieval one = kr::retrieve(record, s);
    EXPECT_TRUE(has_warning(one, "signal-to-noise ratio"));
    EXPECT_LT(one.reference.snr, 10.0);
}

// A retrieval of the clean built-in profile (no layer figures): no
// warning, for the tests that change one figure of it.
kr::Retrieval clean_retrieval()
{
    const kr::Settings s = builtin_settings(false);
    kr::Retrieval r = kr::retrieve(builtin_record(s), s);
    EXPECT_TRUE(r.warnings.empty());
    return r;
}

// Clean air is a Rayleigh fit with |slope - 1| at most 3 sigma + 0.1 and a
// reduced chi-square at most 3: the test the warning and the reference
// search share.  The margin lets a low-noise fit whose slope is off by
// less than 0.1 pass, though it lies many sigma from 1.
TEST(RayleighFit, CleanAirIsSlopeOneWithinThreeSigmaPlusAMarginAndChiSquareAtMostThree)
{
    struct Case {
        double slope, sigma, chi2;
        bool clean;
    } cases[] = {
        {1.0, 0.01, 1.0, true},
        {1.08, 0.01, 1.0, true}, // 8 sigma off: within 3 sigma + 0.1 only
        {0.92, 0.01, 1.0, true},
        {1.125, 0.01, 1.0, true},
        {1.135, 0.01, 1.0, false}, // beyond 3 sigma + 0.1
        {0.865, 0.01, 1.0, false},
        {1.09, 0.0, 1.0, true}, // no noise: the margin alone
        {1.11, 0.0, 1.0, false},
        {1.35, 0.1, 1.0, true}, // 3 sigma + 0.1 = 0.4
        {0.55, 0.1, 1.0, false},
        {1.0, 0.01, 3.0, true}, // the chi-square's limit
        {1.0, 0.01, 3.001, false},
    };
    kr::Retrieval r = clean_retrieval();
    for (const Case &c : cases) {
        SCOPED_TRACE("slope " + std::to_string(c.slope) + " +- " + std::to_string(c.sigma) +
                     ", chi-square " + std::to_string(c.chi2));
        r.fit.valid = true;
        r.fit.slope = c.slope;
        r.fit.slope_sigma = c.sigma;
        r.fit.chi2_reduced = c.chi2;
        EXPECT_EQ(kr::follows_molecular(r.fit), c.clean);
        EXPECT_EQ(kr::acceptable_reference(r.fit, 10.0, {}), c.clean);
        const std::vector<std::string> w = kr::retrieval_warnings(r);
        EXPECT_EQ(w.size(), c.clean ? 0u : 1u);
        if (!c.clean && !w.empty()) {
            EXPECT_NE(w[0].find("does not follow the molecular profile"), std::string::npos);
        }
    }
    r.fit.slope = 1.0;
    EXPECT_FALSE(kr::acceptable_reference(r.fit, 9.99, {})); // too noisy
    r.fit.valid = false;
    EXPECT_FALSE(kr::follows_molecular(r.fit));
}

// The cleared-bins warning fires for more than 10 % of the retrieved bins
// cleared, never at 10 % or below.
TEST(Checks, ClearedBinsWarnOnlyAboveOneTenthOfTheRetrievedBins)
{
    struct Case {
        int32_t retrieved;
        uint32_t cleared;
        const char *warning; // nullptr: none
    } cases[] = {
        {1000, 0, nullptr},
        {1000, 99, nullptr},
        {1000, 100, nullptr},
        {1000, 101, "101 of 1000 retrieved bins (10.1 %) came out negative or NaN"},
        {1040, 104, nullptr},
        {1040, 105, "105 of 1040 retrieved bins (10.1 %)"},
        {10, 1, nullptr},
        {10, 2, "2 of 10 retrieved bins (20.0 %)"},
        {9, 1, "1 of 9 retrieved bins (11.1 %)"},
        {1, 1, "1 of 1 retrieved bins (100.0 %)"},
    };
    kr::Retrieval r = clean_retrieval();
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.cleared) + " of " + std::to_string(c.retrieved));
        r.last_retrieved = r.k_low + c.retrieved - 1;
        r.cleared = c.cleared;
        const std::vector<std::string> w = kr::retrieval_warnings(r);
        if (!c.warning) {
            EXPECT_TRUE(w.empty()) << w.front();
            continue;
        }
        ASSERT_EQ(w.size(), 1u);
        EXPECT_NE(w[0].find(c.warning), std::string::npos) << w[0];
        EXPECT_NE(w[0].find("(more than 10 %)"), std::string::npos) << w[0];
    }
}

// --last-bin clears beyond a bin; it never extends the retrieval: the
// retrieved bins end at min(reference bin - 1, last bin), and from the
// reference bin up every bin stays above_top and NaN, a --last-bin beyond
// the reference (or at the top of the profile) included.
TEST(Retrieval, LastBinBeyondTheReferenceLeavesTheReferenceBinAboveTop)
{
    const kr::Settings base = builtin_settings(false);
    const std::vector<double> record = builtin_record(base);
    const kr::Retrieval plain = kr::retrieve(record, base);
    const int32_t k = plain.k_ref;
    const uint32_t ku = static_cast<uint32_t>(k);
    const struct {
        std::optional<uint32_t> last_bin;
        int32_t last_retrieved;
    } cases[] = {
        {std::nullopt, k - 1}, {700u, 700},      {ku - 1, k - 1},
        {ku, k - 1},           {ku + 50, k - 1}, {base.bins - 1, k - 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("--last-bin " + (c.last_bin ? std::to_string(*c.last_bin) : "none"));
        kr::Settings s = base;
        s.last_bin = c.last_bin;
        const kr::Retrieval r = kr::retrieve(record, s);
        EXPECT_EQ(r.k_ref, k);
        EXPECT_EQ(r.last_retrieved, c.last_retrieved);
        EXPECT_EQ(r.flag[k], kr::kBinAboveReference);
        EXPECT_TRUE(std::isnan(r.beta_total[k]));
        for (int32_t i = 0; i < static_cast<int32_t>(s.bins); ++i) {
            const kr::BinFlags expected = i < r.k_low             ? kr::kBinBelowLowest
                                          : i <= c.last_retrieved ? kr::kBinRetrieved
                                                                  : kr::kBinAboveReference;
            ASSERT_EQ(r.flag[i], expected) << i;
            ASSERT_EQ(std::isnan(r.beta_total[i]), expected != kr::kBinRetrieved) << i;
            if (expected == kr::kBinRetrieved) {
                ASSERT_EQ(r.beta_total[i], plain.beta_total[i]) << i;
            }
        }
        if (c.last_retrieved == k - 1) {
            EXPECT_EQ(r.aerosol_od, plain.aerosol_od);
        }
    }
}

// A reference at the last bin the profile allows, n - 1 (z_ref up to
// (n - 1.5) bin widths): its window clipped to the bins processed about its
// centre (the last bin alone at n - 1), its value the normalised mean over
// that window and nothing beyond it; one bin further is refused.
TEST(Retrieval, ReferenceAtTheLastAllowedBinClipsItsWindowInsideTheProfile)
{
    kr::Settings s = builtin_settings(false);
    const std::vector<double> record = builtin_record(s);
    const int32_t n = static_cast<int32_t>(s.bins);
    const int32_t half = 20; // the 0.3 km window of 7.5 m bins
    for (int32_t k : {n - 1, n - 2, n - 21, n - 22}) {
        SCOPED_TRACE("reference bin " + std::to_string(k));
        s.z_ref = kr::reference_height_of_bin(k, s);
        const kr::Retrieval r = kr::retrieve(record, s);
        ASSERT_EQ(r.k_ref, k);
        const int32_t h = std::min(half, n - 1 - k);
        EXPECT_EQ(r.reference.first, k - h);
        EXPECT_EQ(r.reference.last, k + h);
        double ratio = 0.0;
        for (int32_t i = k - h; i <= k + h; ++i)
            ratio += r.rcs[i] /
                     (r.beta_mol[i] * std::exp(-2.0 * (r.tau_molecular[i] - r.tau_molecular[k])));
        const double value = ratio / (2 * h + 1) * r.beta_mol[k];
        EXPECT_NEAR(r.reference.rcs, value, 1e-13 * value);
        if (h == 0) {
            EXPECT_NEAR(r.reference.rcs, r.rcs[k], 1e-15 * r.rcs[k]);
        }
        EXPECT_EQ(r.lrcs[k], std::log(r.reference.rcs));
        EXPECT_EQ(r.last_retrieved, k - 1);
        EXPECT_FALSE(std::isnan(r.beta_total[k - 1]));
    }
    s.z_ref = kr::reference_height_of_bin(n, s);
    try {
        kr::retrieve(record, s);
        ADD_FAILURE() << "a reference at bin " << n << " of " << n << " was accepted";
    } catch (const kr::InputError &e) {
        EXPECT_NE(std::string(e.what()).find("is outside the profile"), std::string::npos)
            << e.what();
    }
}

// The background window's scatter, the noise of one sample, is the sample
// standard deviation (n - 1) of its samples: here 51, 49, 51, ... about a
// mean of 50 (n = 2: sqrt(2); n = 3: sqrt(4 / 3); one sample: none).
TEST(Retrieval, BackgroundSigmaIsTheSampleStandardDeviationOfTheWindow)
{
    const kr::Settings base = builtin_settings(false);
    std::vector<double> record = builtin_record(base);
    for (size_t j = base.bg_first; j < record.size(); ++j)
        record[j] = (j - base.bg_first) % 2 ? 49.0 : 51.0;
    const struct {
        uint32_t bins;
        double mean, sigma;
    } cases[] = {
        {1, 51.0, 0.0},
        {2, 50.0, std::sqrt(2.0)},
        {3, 151.0 / 3.0, std::sqrt(4.0 / 3.0)},
        {200, 50.0, std::sqrt(200.0 / 199.0)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.bins) + " background bins");
        kr::Settings s = base;
        s.bg_bins = c.bins;
        const kr::Retrieval r = kr::retrieve(record, s);
        EXPECT_NEAR(r.background, c.mean, 1e-12);
        EXPECT_NEAR(r.background_sigma, c.sigma, 1e-12);
    }
}

// ---- The automatic reference (--z-ref auto) -----------------------------

// The search over arrays of clean air: window positions, the acceptance
// test and the score (highest signal-to-noise, the lower on a tie).
TEST(ReferenceSearch, ClearestAcceptableWindowTheLowerOnATie)
{
    const double w = 0.0075;
    const Clean c = clean_air(2000, w);
    const int32_t half = 20; // windows of 41 bins, steps of 10
    struct Case {
        const char *name;
        std::function<void(Clean &, std::vector<double> &)> change; // profile, noise
        int32_t above;
        int32_t chosen_centre; // -1: none acceptable
    } cases[] = {
        {"no noise: every window scores infinity, the lowest wins",
         [](Clean &, std::vector<double> &noise) { std::fill(noise.begin(), noise.end(), 0.0); }, 0,
         520},
        {"flat noise: the signal falls, so does the score", [](Clean &, std::vector<double> &) {},
         0, 520},
        {"the same signal everywhere: a tie, the lowest wins",
         [](Clean &p, std::vector<double> &) { std::fill(p.signal.begin(), p.signal.end(), 5.0); },
         0, 520},
        {"more signal higher up: the higher window",
         [](Clean &p, std::vector<double> &) {
             for (int i = 600; i < 2000; ++i)
                 p.signal[i] *= 10.0;
         },
         0, 620},
        // 30 % more signal at bin 540, 4 % at 560 (the window centred at
        // 580 holds it), 0.3 % at 570 (within the fit's noise).
        {"a layer in the lower windows: the first clean one above",
         [](Clean &p, std::vector<double> &) {
             for (int i = 500; i < 580; ++i)
                 p.rcs[i] *= 1.0 + 0.3 * std::exp(-0.5 * ((i - 540) / 10.0) * ((i - 540) / 10.0));
         },
         0, 590},
        {"windows not above the lowest retrieved bin are skipped",
         [](Clean &, std::vector<double> &) {}, 545, 550},
        {"too little signal everywhere: none acceptable",
         [](Clean &, std::vector<double> &noise) { std::fill(noise.begin(), noise.end(), 1e9); }, 0,
         -1},
    };
    for (const Case &t : cases) {
        SCOPED_TRACE(t.name);
        Clean p = c;
        std::vector<double> noise = flat(p, 0.01);
        t.change(p, noise);
        const kr::ReferenceSearch f = kr::search_reference(p.rcs, p.signal, p.beta, p.tau, p.range2,
                                                           noise, 500, 800, half, t.above, 1e-3);
        EXPECT_EQ(f.step, 10);
        ASSERT_FALSE(f.windows.empty());
        // Windows start at the range's lowest bin and end inside it.
        EXPECT_EQ(f.windows.back().centre + half <= 800, true);
        EXPECT_GT(f.windows.front().centre, t.above);
        EXPECT_EQ(f.found(), t.chosen_centre >= 0);
        if (t.chosen_centre >= 0) {
            EXPECT_EQ(f.best().centre, t.chosen_centre);
        }
    }
    const kr::ReferenceSearch all = kr::search_reference(c.rcs, c.signal, c.beta, c.tau, c.range2,
                                                         flat(c, 0.01), 500, 800, half, 0, 1e-3);
    EXPECT_EQ(all.windows.size(), 27u); // first bins 500, 510, ..., 760
    EXPECT_EQ(all.windows.front().centre, 520);
    EXPECT_EQ(all.windows.back().centre, 780);
}

// The built-in lidar equation with another aerosol profile, and the
// aerosol optical depth of its truth over a retrieval's bins.
kr::Synthetic synthetic_with(const kr::Settings &s, const std::function<double(double)> &aerosol)
{
    return kr::make_synthetic(s.bin_width, s.delayed, s.temperature, s.pressure,
                              kr::molecular_cross_section(s).x1e5, s.lidar_ratio, aerosol);
}

double true_aod(const kr::Synthetic &t, const kr::Retrieval &r, double w)
{
    double aod = 0.0;
    for (int32_t i = r.k_low; i < r.last_retrieved; ++i)
        aod += 0.5 * (t.ext_aerosol[i] + t.ext_aerosol[i + 1]) * w;
    return aod;
}

// A slab of aerosol with tanh edges 50 m wide, km^-1 sr^-1.
double slab(double z, double low, double high, double beta)
{
    return beta * 0.5 * (std::tanh((z - low) / 0.05) - std::tanh((z - high) / 0.05));
}

// A layer whose backscatter is the same at every height hides from the
// fit: its extinction steepens the signal about as much as the layer
// flattens it (slope 0.98 for 3e-4 km^-1 sr^-1 at 50 sr over clean air at
// 5 km).  The layers here have a shape.
TEST(ReferenceSearch, OnTheBuiltInModelAHighLayerSendsItToTheCleanAirAbove)
{
    kr::Settings s = builtin_settings();
    s.z_ref_auto = true;
    // The built-in aerosol and a layer at 5.5 km over the lower part of the
    // search range (4.4 % of its peak at 4 km, 1.8 % at 7.2 km); clean air
    // from about 7.5 km.
    const kr::Synthetic t = synthetic_with(s, [](double z) {
        const double g = (z - 5.5) / 0.6;
        return kr::synthetic_aerosol_backscatter(z) + 1e-3 * std::exp(-0.5 * g * g);
    });
    const std::vector<double> record = kr::noisy_record(t.record, 5);
    const kr::Retrieval r = kr::retrieve(record, s);
    ASSERT_TRUE(r.auto_reference);
    ASSERT_TRUE(r.search.found());
    const int32_t first = r.search.best().centre - r.search.half;
    EXPECT_GT(r.altitude[first], 7.2);
    EXPECT_EQ(r.k_ref, r.search.best().centre);
    EXPECT_TRUE(r.search.best().acceptable);
    for (const kr::ReferenceCandidate &c : r.search.windows)
        if (r.altitude[c.centre + r.search.half] < 7.2) {
            EXPECT_FALSE(c.acceptable) << r.altitude[c.centre];
        }
    // The layer's optical depth comes back (its noise, about 0.5 %, aside).
    EXPECT_NEAR(r.aerosol_od, true_aod(t, r, s.bin_width), 0.02 * true_aod(t, r, s.bin_width));

    // The choice is a reference height: the same retrieval as with it given.
    kr::Settings fixed = s;
    fixed.z_ref_auto = false;
    fixed.z_ref = kr::reference_height_of_bin(r.k_ref, s);
    const kr::Retrieval g = kr::retrieve(record, fixed);
    EXPECT_EQ(g.k_ref, r.k_ref);
    for (int32_t i = r.k_low; i <= r.last_retrieved; ++i)
        ASSERT_EQ(g.beta_total[i], r.beta_total[i]) << i;
    EXPECT_EQ(g.aerosol_od, r.aerosol_od);
}

TEST(ReferenceSearch, ASearchRangeWithoutCleanAirFailsCleanly)
{
    struct Case {
        const char *name;
        std::function<void(kr::Settings &)> change;
        const char *message;
    } cases[] = {
        {"cloud over the whole search range", [](kr::Settings &) {},
         "no reference window in 4 km to 14.9962 km follows the molecular profile"},
        {"a range narrower than the fit window",
         [](kr::Settings &s) {
             s.ref_range_low = 5.0;
             s.ref_range_high = 5.5;
         },
         "the reference search range 5 km to 5.5 km holds no fit window of 1.5 km (201 bins)"},
        {"a range above the data", [](kr::Settings &s) { s.ref_range_low = 20.0; },
         "the reference search range 20 km to 14.9962 km holds no fit window"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr::Settings s = builtin_settings();
        s.z_ref_auto = true;
        c.change(s);
        // Cloud from 3.8 km up, its backscatter varying with a period of 1 km.
        const kr::Synthetic t = synthetic_with(s, [](double z) {
            constexpr double kTwoPi = 6.283185307179586;
            return kr::synthetic_aerosol_backscatter(z) +
                   slab(z, 3.8, 16.0, 2e-3 * (1.0 + 0.5 * std::sin(kTwoPi * z)));
        });
        try {
            kr::retrieve(kr::noisy_record(t.record, 2), s);
            ADD_FAILURE() << "retrieved";
        } catch (const kr::InputError &e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

// At low noise (Gaussian, 1 signal unit a sample) the automatic reference
// gives the aerosol optical depth within 1 % of the truth.
TEST(ReferenceSearch, AtLowNoiseThePickedReferenceGivesTheOpticalDepth)
{
    kr::Settings s = builtin_settings();
    s.z_ref_auto = true;
    const kr::Synthetic t = synthetic_with(s, kr::synthetic_aerosol_backscatter);
    for (uint64_t seed : {1, 2, 3}) {
        const kr::Retrieval r = kr::retrieve(kr::noisy_record(t.record, seed), s);
        ASSERT_TRUE(r.search.found());
        const double truth = true_aod(t, r, s.bin_width);
        EXPECT_NEAR(r.aerosol_od, truth, 0.01 * truth) << seed;
        EXPECT_GT(r.altitude[r.k_ref], 4.5) << seed; // above the layer's tail
    }
}

TEST(Checks, UnitSlipsNameTheLikelyUnit)
{
    struct Case {
        void (*change)(kr::Settings &);
        const char *message;
    } cases[] = {
        {[](kr::Settings &s) { s.temperature = 15; }, "did you mean 288.15 K (15 C)?"},
        {[](kr::Settings &s) { s.pressure = 101325; }, "did you mean 1013.25 hPa (101325 Pa)?"},
        {[](kr::Settings &s) { s.wavelength = 355; }, "did you mean 3550 A (355 nm)?"},
        {[](kr::Settings &s) { s.bin_width = 7.5; }, "did you mean 0.0075 km (7.5 m)?"},
    };
    for (const Case &c : cases) {
        kr::Settings s = builtin_settings();
        c.change(s);
        try {
            kr::check_settings(s);
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const kr::UsageError &e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    EXPECT_NO_THROW(kr::check_settings(builtin_settings()));
}

} // namespace

namespace {

TEST(CrossSection, LibraryRowsWhereTheyArePhysicalTheFormulaElsewhere)
{
    struct Case {
        double wavelength;
        kr::CrossSectionMode mode;
        const char *source;
    } cases[] = {
        {5320.0, kr::CrossSectionMode::automatic, "library row 5320 A"},
        {3550.5, kr::CrossSectionMode::automatic, "library row 3550 A"},
        {3870.0, kr::CrossSectionMode::automatic, "library row 3870 A"},
        // The ultraviolet rows are on a scale of their own: the formula.
        {2890.0, kr::CrossSectionMode::automatic, "physical formula"},
        {2990.0, kr::CrossSectionMode::automatic, "physical formula"},
        {10640.0, kr::CrossSectionMode::automatic, "physical formula"},
        {5320.0, kr::CrossSectionMode::physical, "physical formula"},
    };
    for (const Case &c : cases) {
        kr::Settings s;
        s.wavelength = c.wavelength;
        s.cross_section_mode = c.mode;
        const kr::CrossSection cs = kr::molecular_cross_section(s);
        EXPECT_NE(cs.source.find(c.source), std::string::npos) << c.wavelength << ": " << cs.source;
        EXPECT_GT(cs.x1e5, 0.0);
    }
    // The formula includes the King factor: 3-4 % above the library's row.
    kr::Settings lib, phys;
    phys.cross_section_mode = kr::CrossSectionMode::physical;
    const double ratio =
        kr::molecular_cross_section(phys).x1e5 / kr::molecular_cross_section(lib).x1e5;
    EXPECT_GT(ratio, 1.025);
    EXPECT_LT(ratio, 1.05);
    kr::Settings far;
    far.wavelength = 25000.0;
    EXPECT_THROW(kr::molecular_cross_section(far), kr::InputError);
}

TEST(Report, MolecularLabelNamesWhatWasUsed)
{
    kr::Retrieval r;
    r.cross_section.x1e5 = 6.1e-23;
    r.cross_section.source = "given (--cross-section)";
    kr::Settings s; // the default wavelength, never asked for
    s.cross_section_mode = kr::CrossSectionMode::given;
    s.cross_section = 6.1e-28;
    EXPECT_EQ(kr::molecular_label(r, s, false),
              "cross-section 6.1e-28 cm^2 sr^-1 (given (--cross-section))");
    s.wavelength = 10640.0;
    EXPECT_EQ(kr::molecular_label(r, s, true).rfind("1064 nm, cross-section 6.1e-28", 0), 0u);
}

} // namespace
