// The reference: its window, normalised for the molecular curvature and
// clipped to the data; the Rayleigh fit and its test of clean air, which
// the warning and the automatic reference share; and the automatic
// reference (--z-ref auto), its search over arrays of clean air and its
// choice on the built-in model.
#include "checks.h"
#include "errors.h"
#include "input/overlap_file.h"
#include "pipeline.h"
#include "plausibility.h"
#include "prepare.h"
#include "reference.h"
#include "synthetic.h"

#include "builtin_profile.h"
#include "clean_retrieval.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using kr_test::builtin_settings;
using kr_test::clean_retrieval;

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

    // A molecular profile without slope fits nothing, and the warning says
    // so; bins without signal are left out, fewer than three cannot be
    // fitted, and the warning counts them.
    kr::Retrieval r = clean_retrieval();
    const Clean flat_air = clean_air(2000, w);
    const std::vector<double> level(2000, 1e-3), none(2000, 0.0);
    r.fit = kr::rayleigh_fit(flat_air.rcs, level, none, flat_air.range2, 900, 1100,
                             flat(flat_air, 0.0), 1e-3);
    EXPECT_EQ(r.fit.used, 201);
    EXPECT_FALSE(r.fit.valid);
    std::vector<std::string> warnings = kr::retrieval_warnings(r);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("found no fit through its 201 bins with signal"), std::string::npos)
        << warnings[0];
    for (int i = 900; i <= 1098; ++i)
        c.rcs[i] = 0.0;
    r.fit = kr::rayleigh_fit(c.rcs, c.beta, c.tau, c.range2, 900, 1100, flat(c, 0.0), 1e-3);
    EXPECT_EQ(r.fit.used, 2);
    EXPECT_FALSE(r.fit.valid);
    warnings = kr::retrieval_warnings(r);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("found only 2 bins with signal"), std::string::npos) << warnings[0];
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
    EXPECT_LT(std::fabs(f.slope - 1.0), 2.0 * f.slope_sigma + 0.1);
}

// Clean air at a signal-to-noise ratio of 3, 10 and 100 a bin (at the
// window's centre, 7.5 km), 400 realisations of Gaussian noise each: the
// slopes average 1 (within 0.1, 3 of their standard errors at 3 a bin),
// their deviations from 1 scatter by the sigma the fit gives (the rms of
// the ratio within 15 %), the reduced chi-square averages 1.  A fit of
// ln(rcs) weighted by the noisy signal itself came out at 0.37 +- 0.29 on
// the synthetic night's 10-minute averages at 8 km, about 3 a bin: the log
// of a noisy value falls below the log of its mean by half its relative
// variance, and weights from the value favour the bins that fluctuate up,
// more so where the signal is weaker, at the window's top.
TEST(RayleighFit, AtLowSignalToNoiseTheSlopeIsUnbiasedAndItsSigmaHonest)
{
    const double w = 0.0075;
    const Clean clean = clean_air(2000, w);
    constexpr int kRealisations = 400;
    for (double snr : {3.0, 10.0, 100.0}) {
        SCOPED_TRACE("signal-to-noise " + std::to_string(snr) + " a bin");
        const double noise = clean.signal[1000] / snr;
        std::mt19937_64 rng(static_cast<uint64_t>(snr));
        std::normal_distribution<double> gauss(0.0, noise);
        double slope = 0.0, pull2 = 0.0, chi2 = 0.0;
        for (int k = 0; k < kRealisations; ++k) {
            Clean c = clean;
            for (size_t i = 0; i < c.rcs.size(); ++i)
                c.rcs[i] += gauss(rng) * c.range2[i];
            const kr::RayleighFit f =
                kr::rayleigh_fit(c.rcs, c.beta, c.tau, c.range2, 900, 1100, flat(c, noise), 1e-3);
            ASSERT_TRUE(f.valid);
            slope += f.slope / kRealisations;
            pull2 +=
                (f.slope - 1.0) * (f.slope - 1.0) / (f.slope_sigma * f.slope_sigma) / kRealisations;
            chi2 += f.chi2_reduced / kRealisations;
        }
        EXPECT_NEAR(slope, 1.0, 0.1);
        EXPECT_NEAR(std::sqrt(pull2), 1.0, 0.15);
        EXPECT_NEAR(chi2, 1.0, 0.05);
    }
}

// The reduced chi-square divides by the degrees of freedom, the bins used
// less the two parameters.  Four bins with signal (one without, left out)
// on the curve rcs = exp(2 + x), offset by the relative residuals +d, -d,
// -d, +d, which are orthogonal to the curve's derivatives in its amplitude
// and its slope over the evenly spaced x: the fit is the curve itself,
// each bin's standard deviation is the floor f of it, and chi-square is 4
// (d / f)^2 over 4 - 2 degrees of freedom.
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
        rcs[bin[j]] = std::exp(2.0 + x[j]) * (1.0 + e[j]);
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

// Clean air is a Rayleigh fit with |slope - 1| at most 2 sigma + 0.1, a
// sigma of at most 0.5 and a reduced chi-square at most 3: the test the
// warning and the reference search share.  The margin lets a low-noise fit
// whose slope is off by less than 0.1 pass, though it lies many sigma from
// 1.  Two windows of real data that 3 sigma + 0.1 accepted are refused:
// 0.61 +- 0.12 and -0.62 +- 0.84.
TEST(RayleighFit, CleanAirIsSlopeOneWithinTwoSigmaPlusAMarginAndChiSquareAtMostThree)
{
    struct Case {
        double slope, sigma, chi2;
        bool clean;
    } cases[] = {
        {1.0, 0.01, 1.0, true},
        {1.08, 0.01, 1.0, true}, // 8 sigma off: within 2 sigma + 0.1 only
        {0.92, 0.01, 1.0, true},
        {1.115, 0.01, 1.0, true},
        {1.125, 0.01, 1.0, false}, // beyond 2 sigma + 0.1
        {0.875, 0.01, 1.0, false},
        {1.09, 0.0, 1.0, true}, // no noise: the margin alone
        {1.11, 0.0, 1.0, false},
        {1.29, 0.1, 1.0, true}, // 2 sigma + 0.1 = 0.3
        {0.65, 0.1, 1.0, false},
        {0.61, 0.12, 1.0, false},  // within 3 sigma + 0.1, not 2
        {-0.62, 0.84, 1.0, false}, // a sigma too large to test anything
        {1.0, 0.5, 1.0, true},     // the sigma's limit
        {1.0, 0.501, 1.0, false},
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

// ---- The signal-to-noise ratio of noise alone --------------------------

// The built-in profile with its return gone from from_km up: every sample
// there is the background alone, and with the noise of seed pure noise
// (Gaussian, 1 a sample, the background window's scatter).
std::vector<double> noise_above(const kr::Settings &s, double from_km, uint64_t seed)
{
    const kr::Synthetic t = synthetic_with(s, kr::synthetic_aerosol_backscatter);
    std::vector<double> record = t.record;
    for (uint32_t i = 0; i < s.bins; ++i)
        if ((i + 0.5) * s.bin_width >= from_km)
            record[i] = t.background;
    return kr::noisy_record(record, seed);
}

// The scatter of noise alone's ratio over a window of `bins` of the noise
// of 1 a sample, the background taken over bg_bins: the window's standard
// error holds the samples' noise, and the background mean's error, which
// every bin of a profile shares, adds bins / bg_bins to its variance.
double noise_ratio_scatter(int32_t bins, uint32_t bg_bins)
{
    return std::sqrt(1.0 + static_cast<double>(bins) / static_cast<double>(bg_bins));
}

// A reference window of noise alone reads a ratio about 0, within 3 times
// its scatter (3.3 over 41 bins, 4.2 over 201, 6.1 over 621, where the
// background mean's error outweighs the window's own): the samples less the
// background, negative ones kept, average 0.  The cleared signal averages
// 0.4 of a sample's noise, a ratio of 0.4 sqrt(bins) (2.5 over 41 bins, 5.7
// over 201, 10 over 621, the acceptance threshold of --z-ref auto), which
// the fixture shows alongside.  A fixed reference at 10 km, the return gone
// from 5 km up; five draws of the noise.
TEST(ReferenceNoise, AWindowOfNoiseAloneReadsARatioAboutZero)
{
    struct Case {
        double ref_window; // km
        int32_t bins;
    } cases[] = {{0.3, 41}, {1.5, 201}, {4.65, 621}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.bins) + " bins");
        double sum = 0.0, sum_cleared = 0.0;
        int count = 0;
        for (const uint64_t seed : {1, 2, 3, 4, 5}) {
            SCOPED_TRACE("noise seed " + std::to_string(seed));
            kr::Settings s = builtin_settings(false);
            s.z_ref = 10.0;
            s.ref_window = c.ref_window;
            const kr::Retrieval r = kr::retrieve(noise_above(s, 5.0, seed), s);
            ASSERT_EQ(r.reference.last - r.reference.first + 1, c.bins);
            ASSERT_GT(r.altitude[r.reference.first], 5.0);
            const double scatter = noise_ratio_scatter(c.bins, s.bg_bins);
            EXPECT_LT(std::fabs(r.reference.snr), 3.0 * scatter) << r.reference.snr;
            sum += r.reference.snr / scatter;
            sum_cleared += kr::reference_window(r.rcs, r.signal, r.beta_mol, r.tau_molecular,
                                                r.k_ref, r.inversion.half, r.noise)
                               .snr;
            ++count;
            bool noisy = false;
            for (size_t k = 0; k < r.warnings.size(); ++k)
                noisy |= r.warnings.code(k) == kr::WarningCode::noisy_reference;
            EXPECT_TRUE(noisy);
        }
        // Five draws hold the mean within 1.5 / sqrt(5) scatters of 0 but
        // once in a thousand.
        EXPECT_LT(std::fabs(sum / count), 1.5) << sum / count;
        EXPECT_GT(sum_cleared / count, 0.3 * std::sqrt(static_cast<double>(c.bins)));
    }
}

// --z-ref auto over noise alone refuses every window for its
// signal-to-noise ratio, even a fit window of 621 bins, over which the
// cleared signal's ratio, 10 on average, passed about half the time.  The
// search range 5 km to the top holds 5 positions of it (bins 667 to 1999,
// steps of 155); each reads a ratio within 3 of its scatters of 0.
TEST(ReferenceNoise, TheSearchRefusesNoiseAloneWithAWideWindow)
{
    for (const uint64_t seed : {1, 2, 3, 4, 5}) {
        SCOPED_TRACE("noise seed " + std::to_string(seed));
        kr::Settings s = builtin_settings(false);
        s.z_ref_auto = true;
        s.ref_range_low = 5.0;
        s.fit_window = 4.65;
        const std::vector<double> record = noise_above(s, 5.0, seed);
        try {
            kr::retrieve(record, s);
            ADD_FAILURE() << "retrieved";
        } catch (const kr::InputError &e) {
            EXPECT_NE(std::string(e.what()).find("of 5 positions of the fit window of 4.65 km "
                                                 "(621 bins), 5 have a signal-to-noise ratio "
                                                 "below 10"),
                      std::string::npos)
                << e.what();
        }
        kr::Prepared p;
        kr::prepare(record, s, p);
        const kr::ReferenceSearch f =
            kr::search_reference(p.rcs, p.unclipped, p.beta_mol, p.tau_molecular, p.range2, p.noise,
                                 667, 1999, 310, 0, kr::plausible::kFitNoiseFloor);
        ASSERT_EQ(f.windows.size(), 5u);
        for (const kr::ReferenceCandidate &c : f.windows)
            EXPECT_LT(std::fabs(c.snr), 3.0 * noise_ratio_scatter(621, s.bg_bins))
                << c.centre << ": " << c.snr;
    }
}

// Where the signal stands far above its noise no bin of the window is
// cleared, and the ratio is the cleared signal's: the built-in profile's
// reference at 8 km, about 60 a sample over a noise of 1, for three window
// lengths and three draws.
TEST(ReferenceNoise, ACleanWindowKeepsItsRatio)
{
    for (const double ref_window : {0.3, 1.5, 4.65}) {
        for (const uint64_t seed : {1, 2, 3}) {
            SCOPED_TRACE(std::to_string(ref_window) + " km, noise seed " + std::to_string(seed));
            kr::Settings s = builtin_settings(false);
            s.ref_window = ref_window;
            const kr::Retrieval r =
                kr::retrieve(kr::noisy_record(kr_test::builtin_record(s), seed), s);
            const double cleared =
                kr::reference_window(r.rcs, r.signal, r.beta_mol, r.tau_molecular, r.k_ref,
                                     r.inversion.half, r.noise)
                    .snr;
            EXPECT_GT(r.reference.snr, 100.0);
            EXPECT_NEAR(r.reference.snr / cleared, 1.0, 0.02);
        }
    }
}

// An overlap correction divides the samples and their noise alike, so it
// leaves the ratios as they are: the reference window's to the bit for an
// overlap of 0.5 over the whole profile (a division by 0.5 is exact), the
// per-bin notes' within the share of the background mean's noise, which is
// not divided (7 % here); without dividing the samples they read half.
TEST(ReferenceNoise, AnOverlapCorrectionLeavesTheRatios)
{
    auto table = std::make_shared<kr::OverlapTable>();
    table->name = "half.txt";
    table->range_km = {0.0, 15.5, 16.0};
    table->overlap = {0.5, 0.5, 1.0};
    table->lines = {1, 2, 3};
    kr::Settings s = builtin_settings(false);
    const std::vector<double> record = kr::noisy_record(kr_test::builtin_record(s), 4);
    const kr::Retrieval plain = kr::retrieve(record, s);
    s.overlap = table;
    const kr::Retrieval corrected = kr::retrieve(record, s);
    ASSERT_EQ(corrected.overlap_low, 0);
    ASSERT_EQ(corrected.signal[1000], 2.0 * plain.signal[1000]);
    EXPECT_EQ(corrected.reference.snr, plain.reference.snr);
    for (int32_t i = 0; i < static_cast<int32_t>(s.bins); ++i)
        if (plain.snr[i] > 10.0) {
            ASSERT_NEAR(corrected.snr[i] / plain.snr[i], 1.0, 0.1) << i;
        }
}

} // namespace
