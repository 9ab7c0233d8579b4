// The Monte-Carlo uncertainty: the noise models, the files' standard error of
// an averaged group and one record's own scatter; the same results for any number of threads; the
// histogram's percentiles against sorted ones; the perturbed settings; and
// the honesty check, the reported sigma against the scatter of independent
// noisy profiles.
#include "checks.h"
#include "errors.h"
#include "glue.h"
#include "input/licel.h"
#include "input/series.h"
#include "pipeline.h"
#include "series_retrieval.h"
#include "synthetic.h"
#include "synthetic_night.h"
#include "uncertainty.h"

#include "builtin_profile.h"
#include "same_bits.h"

#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

using kr_test::builtin_record;

kr::Settings builtin_settings()
{
    return kr_test::builtin_settings(false);
}

using kr_test::same;

// ---- Noise models --------------------------------------------------------

TEST(NoiseModel, SourcesAndTheFilesSmoothedVariance)
{
    kr::Settings s = builtin_settings();
    kr::Retrieval r;
    r.background_sigma = 0.25;
    const size_t n = 100;
    std::vector<double> step(n);
    for (size_t i = 0; i < n; ++i)
        step[i] = i < 50 ? 1.0 : 3.0;

    kr::NoiseModel m = kr::make_noise_model(kr::NoiseSource::background, s, r, n);
    EXPECT_EQ(m.source, kr::NoiseSource::background);
    EXPECT_EQ(m.sigma, std::vector<double>(n, 0.25));
    m = kr::make_noise_model(kr::NoiseSource::column, s, r, n, step);
    EXPECT_EQ(m.sigma, step);

    // The files' standard error: its variance averaged over bins i - 10 ..
    // i + 10 inside the record, NaN bins left out.
    step[30] = NAN;
    m = kr::make_noise_model(kr::NoiseSource::files, s, r, n, step);
    EXPECT_DOUBLE_EQ(m.sigma[0], 1.0);
    EXPECT_DOUBLE_EQ(m.sigma[30], 1.0);
    EXPECT_DOUBLE_EQ(m.sigma[50], std::sqrt((10 * 1.0 + 11 * 9.0) / 21.0));
    EXPECT_DOUBLE_EQ(m.sigma[45], std::sqrt((15 * 1.0 + 6 * 9.0) / 21.0));
    EXPECT_DOUBLE_EQ(m.sigma[99], 3.0);

    // Photon counting is Poisson whatever else the run has.
    s.photon_exposure_us = 1200.0;
    m = kr::make_noise_model(kr::NoiseSource::files, s, r, n, step);
    EXPECT_EQ(m.source, kr::NoiseSource::poisson);
    EXPECT_EQ(m.exposure_us, 1200.0);

    // A glued record whatever the source: Gaussian of the retrieval's own
    // noise up to the glue window's top, Poisson from the bin above it;
    // beyond the processed bins the background's mean stands in for the
    // sample.
    s.glued.on = true;
    s.glued.first = 20;
    s.glued.last = 40;
    s.glued.analog_sigma = 0.5;
    r.noise.assign(30, 0.0);
    for (size_t i = 0; i < r.noise.size(); ++i)
        r.noise[i] = 0.01 * static_cast<double>(i);
    r.background = 2.0;
    m = kr::make_noise_model(kr::NoiseSource::files, s, r, n, step);
    EXPECT_EQ(m.source, kr::NoiseSource::glued);
    EXPECT_EQ(m.poisson_from, 41u);
    EXPECT_EQ(m.exposure_us, 1200.0);
    ASSERT_EQ(m.sigma.size(), n);
    for (size_t i = 0; i < 30; ++i)
        EXPECT_EQ(m.sigma[i], r.noise[i]) << i;
    EXPECT_EQ(m.sigma[35], kr::glued_noise(s.glued, 1200.0, 35, 2.0));
    EXPECT_TRUE(std::isnan(m.sigma[41]));
    s.glued.on = false;

    s.photon_exposure_us = 0.0;
    EXPECT_THROW(kr::make_noise_model(kr::NoiseSource::column, s, r, n + 1, step), kr::InputError);
}

// One record's own noise: the background window's scatter carried to
// every sample by the ratio of the mean square second differences.  White
// noise whose variance follows a return (shot noise: variance 1 + the
// signal) is found as it is, bin by bin within the scatter of a 21-bin
// estimate; noise correlated between neighbours (a 3-sample running mean,
// as a recorder's bandwidth makes it), whose second differences are
// smaller than white noise's of the same variance, as well, since the
// background window's noise is correlated alike; a return whose curvature
// is smooth on the scale of a bin adds nothing.
TEST(NoiseModel, LocalSigmaFollowsTheNoiseOfTheRecord)
{
    constexpr size_t n = 6000, bg_first = 5000, bg_bins = 1000;
    const auto signal = [](size_t i) { return 400.0 * std::exp(-static_cast<double>(i) / 800.0); };
    const struct {
        const char *name;
        bool correlated;
    } cases[] = {{"white", false}, {"correlated", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937_64 rng(11);
        std::normal_distribution<double> gauss(0.0, 1.0);
        std::vector<double> z(n + 2), x(n), sd(n);
        for (double &v : z)
            v = gauss(rng);
        for (size_t i = 0; i < n; ++i) {
            // A running mean of 3 has the variance 1 / 3 of its samples'.
            const double e = c.correlated ? (z[i] + z[i + 1] + z[i + 2]) / std::sqrt(3.0) : z[i];
            sd[i] = std::sqrt(1.0 + signal(i));
            x[i] = 50.0 + signal(i) + sd[i] * e;
        }
        const std::vector<double> sigma = kr::local_sigma(x, bg_first, bg_bins);
        ASSERT_EQ(sigma.size(), n);
        // Blocks of 1000 bins: the mean square ratio of found to true sigma
        // (which scatters by about 3 %; white noise's second differences
        // alone would give 0.47 of the correlated noise's sigma).
        for (size_t b0 = 0; b0 < n; b0 += 1000) {
            double ratio = 0.0;
            for (size_t i = b0; i < b0 + 1000; ++i)
                ratio += sigma[i] * sigma[i] / (sd[i] * sd[i]);
            EXPECT_NEAR(std::sqrt(ratio / 1000.0), 1.0, 0.1) << "bins " << b0;
        }
    }
    // Without scatter in the background window, or without three samples,
    // there is nothing to carry.
    std::vector<double> flat(300, 7.0);
    for (size_t i = 0; i < 100; ++i)
        flat[i] += static_cast<double>(i % 3);
    EXPECT_TRUE(kr::local_sigma(flat, 200, 100).empty());
    EXPECT_TRUE(kr::local_sigma({1.0, 2.0}, 0, 2).empty());
    EXPECT_FALSE(kr::local_sigma(flat, 0, 100).empty());
}

// The lognormal lidar ratio: the shape s that gives the median S the
// standard deviation sigma, S sqrt(u (u - 1)) with u = exp(s^2).
TEST(NoiseModel, LognormalShapeGivesTheStandardDeviation)
{
    const struct {
        double median, sigma;
    } cases[] = {{50.0, 10.0}, {50.0, 0.5}, {20.0, 19.0}, {60.0, 45.0}};
    for (const auto &c : cases) {
        const double s = kr::lognormal_shape(c.median, c.sigma);
        const double u = std::exp(s * s);
        EXPECT_NEAR(c.median * std::sqrt(u * (u - 1.0)), c.sigma, 1e-12 * c.sigma) << c.sigma;
    }
    EXPECT_EQ(kr::lognormal_shape(50.0, 0.0), 0.0);
}

TEST(NoiseModel, PercentilesInterpolateAtRank)
{
    const std::vector<double> v = {1, 2, 3, 4, 5};
    EXPECT_DOUBLE_EQ(kr::percentile_of_sorted(v, 0.16), 1.64);
    EXPECT_DOUBLE_EQ(kr::percentile_of_sorted(v, 0.84), 4.36);
    EXPECT_DOUBLE_EQ(kr::percentile_of_sorted(v, 1.0), 5.0);
    EXPECT_DOUBLE_EQ(kr::percentile_of_sorted({7.0}, 0.16), 7.0);
    EXPECT_TRUE(std::isnan(kr::percentile_of_sorted({}, 0.5)));
}

// An averaged group's standard error: each file's mean over its n_j shots,
// sigma^2 = sum n_j (x_j - x)^2 / ((files - 1) sum n_j).
class FilesSigma : public ::testing::Test {
  protected:
    void SetUp() override
    {
        dir_ = kr_test::fresh_scratch_dir("kr-uncertainty-files-sigma");
        night_.count = 1000000; // the same air in the first files
        night_.bins = 300;
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string write(uint32_t i, int64_t shot_factor = 1)
    {
        kr::LicelFile f = kr::synthetic_night_file(night_, i);
        for (kr::LicelDataset &d : f.header.datasets)
            d.shots *= shot_factor;
        const std::string path = (dir_ / ("f" + std::to_string(i))).string();
        kr::write_licel_file(path, f);
        return path;
    }
    std::vector<double> values(const std::string &path) const
    {
        const kr::LicelFile f = kr::read_licel_file(path);
        return kr::physical_values(f.header.datasets[0], f.raw[0]);
    }
    fs::path dir_;
    kr::NightOptions night_;
};

TEST_F(FilesSigma, StandardErrorOfTheShotWeightedMean)
{
    // Three files, the last with twice the shots (its mean half the
    // value a shot: the weights matter).
    const std::vector<std::string> paths = {write(0), write(1), write(2, 2)};
    kr::SeriesOptions o;
    o.channel = "BT0";
    o.average_count = 3;
    std::vector<std::string> warnings;
    const kr::CombinedProfile p = kr::read_group(kr::plan_series(paths, o), 0, o, warnings);
    ASSERT_EQ(p.sigma.size(), p.record.size());
    const std::vector<double> x[3] = {values(paths[0]), values(paths[1]), values(paths[2])};
    const double w[3] = {1.0, 1.0, 2.0};
    for (size_t i = 0; i < p.record.size(); i += 29) {
        double mean = 0.0;
        for (int j = 0; j < 3; ++j)
            mean += w[j] * x[j][i] / 4.0;
        double ss = 0.0;
        for (int j = 0; j < 3; ++j)
            ss += w[j] * (x[j][i] - mean) * (x[j][i] - mean);
        EXPECT_NEAR(p.sigma[i], std::sqrt(ss / (2.0 * 4.0)), 1e-9 * p.sigma[i]) << i;
    }

    // One file has no scatter to take; empty bins put in front have none.
    o.average_count = 1;
    EXPECT_TRUE(kr::read_group(kr::plan_series(paths, o), 0, o, warnings).sigma.empty());
    o.average_count = 3;
    o.bin_shift = 2;
    const kr::CombinedProfile shifted = kr::read_group(kr::plan_series(paths, o), 0, o, warnings);
    ASSERT_EQ(shifted.sigma.size(), p.sigma.size() + 2);
    EXPECT_EQ(shifted.sigma[1], 0.0);
    EXPECT_EQ(shifted.sigma[2], p.sigma[0]);
}

// ---- The Monte-Carlo run -------------------------------------------------

class MonteCarlo : public ::testing::Test {
  protected:
    void SetUp() override
    {
        s_ = builtin_settings();
        record_ = kr::noisy_record(builtin_record(s_), 7);
        central_ = kr::retrieve(record_, s_);
        noise_ = kr::make_noise_model(kr::NoiseSource::background, s_, central_, record_.size());
    }
    kr::Uncertainty run(uint32_t n, unsigned jobs, size_t budget = kr::kMcStatisticsBudget,
                        uint64_t seed = 1)
    {
        kr::Settings s = s_;
        s.mc = n;
        s.seed = seed;
        kr::McOptions o;
        o.jobs = jobs;
        o.budget = budget;
        return kr::monte_carlo(record_, s, central_, noise_, o);
    }
    size_t bins() const
    {
        return static_cast<size_t>(central_.last_retrieved - central_.k_low + 1);
    }
    // Realisation k of a run at `seed`, drawn here from RandomStream(seed,
    // k) in the documented order (the reference ratio, again while not
    // positive; the lidar ratio; the noise of bins 0 .. top, then of the
    // background window above top) and retrieved by the pipeline itself.
    kr::Retrieval realisation(uint64_t seed, uint64_t k) const
    {
        kr::RandomStream rs(seed, k);
        kr::Settings t = s_;
        do {
            t.ratio_ref = s_.ratio_ref + s_.ratio_ref_sigma * rs.normal();
        } while (!(t.ratio_ref > 0.0));
        t.lidar_ratio =
            s_.lidar_ratio *
            std::exp(kr::lognormal_shape(s_.lidar_ratio, s_.lidar_ratio_sigma) * rs.normal());
        const int32_t top = kr::realisation_bins(central_).top;
        std::vector<double> noisy = record_;
        for (int32_t i = 0; i <= top; ++i)
            noisy[i] += noise_.sigma[i] * rs.normal();
        for (uint32_t i = std::max(s_.bg_first, static_cast<uint32_t>(top) + 1);
             i < s_.bg_first + s_.bg_bins; ++i)
            noisy[i] += noise_.sigma[i] * rs.normal();
        return kr::retrieve(noisy, t);
    }
    kr::Settings s_;
    std::vector<double> record_;
    kr::Retrieval central_;
    kr::NoiseModel noise_;
};

void expect_same(const kr::Uncertainty &a, const kr::Uncertainty &b)
{
    for (const auto q : {&kr::Uncertainty::beta_total, &kr::Uncertainty::beta_aerosol,
                         &kr::Uncertainty::ext_aerosol, &kr::Uncertainty::optical_depth}) {
        EXPECT_TRUE(same((a.*q).sigma, (b.*q).sigma));
        EXPECT_TRUE(same((a.*q).p16, (b.*q).p16));
        EXPECT_TRUE(same((a.*q).p84, (b.*q).p84));
    }
    EXPECT_EQ(a.retrieved, b.retrieved);
    EXPECT_TRUE(same(a.aod_sigma, b.aod_sigma));
    EXPECT_TRUE(same(a.aod_p16, b.aod_p16));
    EXPECT_TRUE(same(a.aod_p84, b.aod_p84));
}

TEST_F(MonteCarlo, SameResultsForAnyNumberOfThreads)
{
    // Sorted realisations, and the histogram (a budget that does not hold
    // them), over batches of 32 and a part batch.
    const kr::Uncertainty one = run(100, 1);
    EXPECT_TRUE(one.exact_percentiles);
    expect_same(one, run(100, 3));
    expect_same(one, run(100, 8));
    const size_t budget = bins() * 2400;
    const kr::Uncertainty h1 = run(80, 1, budget);
    EXPECT_FALSE(h1.exact_percentiles);
    expect_same(h1, run(80, 5, budget));
    // Another seed, other realisations.
    EXPECT_FALSE(same(one.aod_sigma, run(100, 2, kr::kMcStatisticsBudget, 2).aod_sigma));
}

// Realisation k draws from stream k of the seed: a run of 3 realisations
// against the same realisations drawn here from RandomStream(seed, k), in
// what does not depend on how the spread is computed: the mean optical
// depth, its percentiles, the exact percentiles of every bin and how many
// realisations retrieved it.  Seeds 1 and 5: a run that swaps seed and
// stream, or seeds stream k as seed + k, draws other realisations.
TEST_F(MonteCarlo, RealisationKDrawsFromStreamKOfTheSeed)
{
    s_.ratio_ref_sigma = 0.03;
    s_.lidar_ratio_sigma = 5.0;
    const uint32_t n = 3;
    for (uint64_t seed : {1, 5}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const kr::Uncertainty u = run(n, 2, kr::kMcStatisticsBudget, seed);
        ASSERT_TRUE(u.exact_percentiles);
        ASSERT_EQ(u.failed, 0u);
        std::vector<kr::Retrieval> r;
        std::vector<double> aod;
        for (uint32_t k = 0; k < n; ++k) {
            r.push_back(realisation(seed, k));
            aod.push_back(r.back().aerosol_od);
        }
        // No two realisations alike: the streams differ.
        EXPECT_NE(aod[0], aod[1]);
        EXPECT_NE(aod[1], aod[2]);
        EXPECT_NEAR(u.aod_mean, (aod[0] + aod[1] + aod[2]) / 3.0, 1e-12);
        std::sort(aod.begin(), aod.end());
        EXPECT_NEAR(u.aod_p16, kr::percentile_of_sorted(aod, 0.16), 1e-12);
        EXPECT_NEAR(u.aod_p84, kr::percentile_of_sorted(aod, 0.84), 1e-12);
        // Bin by bin (the realisations are kept as float for the percentiles).
        size_t compared = 0;
        for (const auto &[spread, product] :
             {std::pair{&kr::Uncertainty::beta_total, &kr::Retrieval::beta_total},
              {&kr::Uncertainty::beta_aerosol, &kr::Retrieval::beta_aerosol},
              {&kr::Uncertainty::ext_aerosol, &kr::Retrieval::ext_aerosol},
              {&kr::Uncertainty::optical_depth, &kr::Retrieval::optical_depth}}) {
            const kr::Spread &sp = u.*spread;
            for (int32_t i = central_.k_low; i <= central_.last_retrieved; ++i) {
                std::vector<double> v;
                for (const kr::Retrieval &x : r)
                    if (!std::isnan((x.*product)[i]))
                        v.push_back(static_cast<float>((x.*product)[i]));
                if (product == &kr::Retrieval::beta_total) {
                    ASSERT_EQ(u.retrieved[i], v.size()) << i;
                }
                if (v.size() < 2 || std::isnan((central_.*product)[i])) {
                    EXPECT_TRUE(std::isnan(sp.p16[i])) << i;
                    continue;
                }
                std::sort(v.begin(), v.end());
                const double scale = std::fabs(v.back()) + std::fabs(v.front());
                ASSERT_NEAR(sp.p16[i], kr::percentile_of_sorted(v, 0.16), 1e-6 * scale) << i;
                ASSERT_NEAR(sp.p84[i], kr::percentile_of_sorted(v, 0.84), 1e-6 * scale) << i;
                ++compared;
            }
        }
        EXPECT_GT(compared, 4 * bins() * 9 / 10);
    }
}

// The spread is the sample standard deviation (n - 1) of the realisations,
// per bin and of the aerosol optical depth: with 2 realisations |x1 - x2| /
// sqrt(2), with 3 the two-pass sum of squares over 2, from the realisations
// drawn here.
TEST_F(MonteCarlo, SigmaIsTheSampleStandardDeviationOfTheRealisations)
{
    s_.ratio_ref_sigma = 0.03;
    s_.lidar_ratio_sigma = 5.0;
    const uint64_t seed = 9;
    std::vector<kr::Retrieval> all;
    for (uint32_t k = 0; k < 3; ++k)
        all.push_back(realisation(seed, k));
    const auto sample_sd = [](const std::vector<double> &v) {
        double mean = 0.0;
        for (double x : v)
            mean += x;
        mean /= static_cast<double>(v.size());
        double ss = 0.0;
        for (double x : v)
            ss += (x - mean) * (x - mean);
        return std::sqrt(ss / static_cast<double>(v.size() - 1));
    };
    for (uint32_t n : {2u, 3u}) {
        SCOPED_TRACE(std::to_string(n) + " realisations");
        const kr::Uncertainty u = run(n, 1, kr::kMcStatisticsBudget, seed);
        ASSERT_EQ(u.failed, 0u);
        const std::vector<kr::Retrieval> r(all.begin(), all.begin() + n);
        std::vector<double> aod;
        for (const kr::Retrieval &x : r)
            aod.push_back(x.aerosol_od);
        EXPECT_NEAR(u.aod_sigma, sample_sd(aod), 1e-9 * sample_sd(aod));
        if (n == 2) {
            EXPECT_NEAR(u.aod_sigma, std::fabs(aod[0] - aod[1]) / std::sqrt(2.0),
                        1e-9 * u.aod_sigma);
        }
        size_t compared = 0;
        for (const auto &[spread, product] :
             {std::pair{&kr::Uncertainty::beta_total, &kr::Retrieval::beta_total},
              {&kr::Uncertainty::beta_aerosol, &kr::Retrieval::beta_aerosol},
              {&kr::Uncertainty::ext_aerosol, &kr::Retrieval::ext_aerosol},
              {&kr::Uncertainty::optical_depth, &kr::Retrieval::optical_depth}}) {
            const kr::Spread &sp = u.*spread;
            for (int32_t i = central_.k_low; i <= central_.last_retrieved; ++i) {
                std::vector<double> v;
                for (const kr::Retrieval &x : r)
                    if (!std::isnan((x.*product)[i]))
                        v.push_back((x.*product)[i]);
                if (v.size() < 2 || std::isnan((central_.*product)[i])) {
                    EXPECT_TRUE(std::isnan(sp.sigma[i])) << i;
                    continue;
                }
                const double expected = sample_sd(v);
                ASSERT_GT(expected, 0.0) << i;
                ASSERT_NEAR(sp.sigma[i], expected, 1e-9 * expected) << i;
                ++compared;
            }
        }
        EXPECT_GT(compared, 4 * bins() * 9 / 10);
    }
}

TEST_F(MonteCarlo, HistogramPercentilesLieWithinOneCellOfTheSortedOnes)
{
    const uint32_t n = 400;
    const kr::Uncertainty exact = run(n, 4);
    const kr::Uncertainty hist = run(n, 4, bins() * 4000);
    ASSERT_TRUE(exact.exact_percentiles);
    ASSERT_FALSE(hist.exact_percentiles);
    EXPECT_EQ(hist.cells, kr::kMaxHistogramCells);
    std::vector<double> errors; // in sigmas
    for (const auto q : {&kr::Uncertainty::beta_total, &kr::Uncertainty::beta_aerosol,
                         &kr::Uncertainty::ext_aerosol, &kr::Uncertainty::optical_depth}) {
        const kr::Spread &e = exact.*q, &h = hist.*q;
        EXPECT_TRUE(same(e.sigma, h.sigma)); // the same sums either way
        for (int32_t i = central_.k_low; i <= central_.last_retrieved; ++i) {
            const double sigma = e.sigma[i];
            // The pilot's sigma sets the cells; allow it 1.5 times the
            // whole run's.
            const double cell = 2.0 * kr::kHistogramSigmas * 1.5 * sigma / hist.cells;
            for (const auto p : {&kr::Spread::p16, &kr::Spread::p84}) {
                const double d = std::fabs((h.*p)[i] - (e.*p)[i]);
                EXPECT_LE(d, cell) << i;
                errors.push_back(d / sigma);
            }
        }
    }
    std::nth_element(errors.begin(), errors.begin() + errors.size() / 2, errors.end());
    EXPECT_LT(errors[errors.size() / 2], 0.02);

    // Too many bins for the budget: refused, naming the way out.
    try {
        run(n, 1, bins() * 1200);
        ADD_FAILURE() << "accepted";
    } catch (const kr::InputError &e) {
        EXPECT_NE(std::string(e.what()).find("retrieve fewer bins"), std::string::npos);
    }
}

// Without noise, the spread of the optical depth is that of the settings
// drawn: about |dAOD / dx| sigma for a small sigma of x.
TEST_F(MonteCarlo, PerturbedSettingsSpreadTheOpticalDepthByItsDerivative)
{
    record_ = builtin_record(s_);
    central_ = kr::retrieve(record_, s_);
    noise_ = kr::make_noise_model(kr::NoiseSource::background, s_, central_, record_.size());
    ASSERT_EQ(central_.background_sigma, 0.0);
    const auto aod_at = [&](double ratio, double lidar_ratio) {
        kr::Settings t = s_;
        t.ratio_ref = ratio;
        t.lidar_ratio = lidar_ratio;
        return kr::retrieve(record_, t).aerosol_od;
    };
    const struct {
        double ratio_sigma, lidar_sigma, expected;
    } cases[] = {
        {0.02, 0.0, std::fabs(aod_at(1.01, 50) - aod_at(0.99, 50)) / 0.02 * 0.02},
        {0.0, 4.0, std::fabs(aod_at(1, 51) - aod_at(1, 49)) / 2.0 * 4.0},
    };
    for (const auto &c : cases) {
        s_.ratio_ref_sigma = c.ratio_sigma;
        s_.lidar_ratio_sigma = c.lidar_sigma;
        const kr::Uncertainty u = run(1000, 4);
        EXPECT_NEAR(u.aod_sigma, c.expected, 0.06 * c.expected)
            << c.ratio_sigma << " " << c.lidar_sigma;
        EXPECT_GT(u.aod_p84 - u.aod_p16, 1.6 * c.expected);
        EXPECT_LT(u.aod_p84 - u.aod_p16, 2.4 * c.expected);
    }
    // The lidar ratio alone: the record itself at S - sigma and S + sigma.
    kr::Uncertainty u = run(50, 2);
    EXPECT_TRUE(u.lidar_ratio_pair);
    EXPECT_EQ(u.lidar_ratio_low, 46.0);
    EXPECT_TRUE(same(u.aod_lidar_ratio_low, aod_at(1, 46)));
    EXPECT_TRUE(same(u.aod_lidar_ratio_high, aod_at(1, 54)));
    kr::Settings high = s_;
    high.lidar_ratio = 54.0;
    EXPECT_TRUE(same(u.ext_aerosol_lidar_ratio_high, kr::retrieve(record_, high).ext_aerosol));

    // Nothing drawn: no spread at all.
    s_.ratio_ref_sigma = s_.lidar_ratio_sigma = 0.0;
    u = run(40, 2);
    EXPECT_FALSE(u.lidar_ratio_pair);
    EXPECT_EQ(u.aod_sigma, 0.0);
    EXPECT_EQ(u.beta_total.sigma[500], 0.0);
    EXPECT_FLOAT_EQ(u.beta_total.p16[500], central_.beta_total[500]); // kept as float
}

// A reference window whose signal the noise can take away: those
// realisations are left out, and the run says so.
TEST_F(MonteCarlo, RealisationsWithoutSignalAtTheReferenceAreLeftOut)
{
    record_ = builtin_record(s_);
    s_.z_ref = 14.0;
    s_.ref_window = 0.0;
    central_ = kr::retrieve(record_, s_);
    const double signal = central_.signal[central_.k_ref];
    ASSERT_GT(signal, 0.0);
    // As much noise as signal at the reference: about one realisation in six fails.
    std::vector<double> sigma(record_.size(), 0.05 * signal);
    sigma[central_.k_ref] = signal;
    noise_ = kr::make_noise_model(kr::NoiseSource::column, s_, central_, record_.size(), sigma);
    kr::Uncertainty u = run(300, 3);
    EXPECT_GT(u.failed, 20u);
    EXPECT_LT(u.failed, 90u);
    EXPECT_LE(u.retrieved[central_.k_ref - 1], 300u - u.failed);
    kr::Retrieval r = central_;
    const size_t warnings = r.warnings.size();
    kr::attach_uncertainty(r, std::move(u));
    ASSERT_EQ(r.warnings.size(), warnings + 1);
    EXPECT_NE(r.warnings.back().find("realisations had no signal left in the reference window"),
              std::string::npos);
    ASSERT_TRUE(r.uncertainty);
}

// ---- The honesty check ---------------------------------------------------
//
// Independent noisy realisations of one profile, each retrieved once, and
// the sigma that --mc reports for one of them: their ratio at 1, 2, 4 and
// 6 km (the scatter of each bin within 75 m, 11 bins, as an rms) and of the
// aerosol optical depth must lie in [0.8, 1.25].  The first-order sigma of
// the checks (first_order_sigma, its rms over the realisations) against
// the same scatter: within [0.8, 1.25] at 4 and 6 km, where the bin's own
// noise makes most of it; at 1 and 2 km, where it takes the reference
// value's noise in full and is an upper bound, at most 1.25.

constexpr int kRealisations = 200;
constexpr uint32_t kMcRealisations = 1000;
const double kHeights[] = {1.0, 2.0, 4.0, 6.0};
constexpr int kAround = 5; // bins on each side

struct Honesty {
    std::vector<std::vector<double>> beta; // realisation, bin
    std::vector<double> aod;
    std::vector<double> first_order_var; // sum over the realisations, a bin
    kr::Retrieval first;
    kr::Uncertainty mc;
};

double sd_of(size_t n, const std::function<double(size_t)> &x)
{
    double m = 0.0, ss = 0.0;
    for (size_t k = 0; k < n; ++k)
        m += x(k) / n;
    for (size_t k = 0; k < n; ++k)
        ss += (x(k) - m) * (x(k) - m);
    return std::sqrt(ss / (n - 1));
}

// The bin of the first realisation at height z.
int32_t bin_at(const Honesty &h, double z)
{
    int32_t b = 0;
    while (h.first.altitude[b] < z)
        ++b;
    return b;
}

// Empirical over MC sigma at each height, then for the optical depth.
std::vector<double> honesty_ratios(const Honesty &h, const std::string &what)
{
    std::vector<double> ratios;
    const size_t n = h.beta.size();
    for (double z : kHeights) {
        const int32_t b = bin_at(h, z);
        double emp = 0.0, mc = 0.0;
        for (int32_t i = b - kAround; i <= b + kAround; ++i) {
            const double e = sd_of(n, [&](size_t k) { return h.beta[k][i]; });
            emp += e * e;
            mc += h.mc.beta_total.sigma[i] * h.mc.beta_total.sigma[i];
        }
        ratios.push_back(std::sqrt(emp / mc));
    }
    ratios.push_back(sd_of(n, [&](size_t k) { return h.aod[k]; }) / h.mc.aod_sigma);
    std::printf("honesty, %s: empirical / reported sigma at 1, 2, 4, 6 km and of the aerosol "
                "optical depth: %.3f %.3f %.3f %.3f %.3f\n",
                what.c_str(), ratios[0], ratios[1], ratios[2], ratios[3], ratios[4]);
    return ratios;
}

void expect_honest(const std::vector<double> &ratios)
{
    const char *names[] = {"1 km", "2 km", "4 km", "6 km", "aerosol optical depth"};
    for (size_t i = 0; i < ratios.size(); ++i) {
        EXPECT_GE(ratios[i], 0.8) << names[i];
        EXPECT_LE(ratios[i], 1.25) << names[i];
    }
}

// Empirical over first-order sigma at each height.
void expect_first_order_honest(const Honesty &h, const std::string &what)
{
    const size_t n = h.beta.size();
    double ratios[4];
    for (size_t j = 0; j < 4; ++j) {
        const int32_t b = bin_at(h, kHeights[j]);
        double emp = 0.0, first = 0.0;
        for (int32_t i = b - kAround; i <= b + kAround; ++i) {
            const double e = sd_of(n, [&](size_t k) { return h.beta[k][i]; });
            emp += e * e;
            first += h.first_order_var[i] / static_cast<double>(n);
        }
        ratios[j] = std::sqrt(emp / first);
        SCOPED_TRACE(std::to_string(kHeights[j]) + " km");
        EXPECT_LE(ratios[j], 1.25);
        if (kHeights[j] > 3.0) {
            EXPECT_GE(ratios[j], 0.8);
        }
    }
    std::printf("honesty, %s: empirical / first-order sigma at 1, 2, 4, 6 km: %.3f %.3f %.3f "
                "%.3f\n",
                what.c_str(), ratios[0], ratios[1], ratios[2], ratios[3]);
}

// A realisation into h: its backscatter, optical depth and first-order
// sigma; the first one's retrieval and Monte-Carlo kept.
void add(Honesty &h, const kr::Retrieval &r)
{
    h.beta.push_back(r.beta_total);
    h.aod.push_back(r.aerosol_od);
    h.first_order_var.resize(r.beta_total.size(), 0.0);
    for (int32_t i = r.first_retrieved(); i <= r.last_retrieved; ++i) {
        const double s = kr::first_order_sigma(r, i);
        if (std::isfinite(s))
            h.first_order_var[i] += s * s;
    }
    if (h.beta.size() > 1)
        return;
    h.first = r;
    h.mc = *r.uncertainty;
}

// One profile of the synthetic night in the noise models of a series
// (retrieve_combined): the average of 8 one-minute files (--average 8) for
// its photon-counting channel (Poisson) and its analog one (the files'
// scatter), and the first file alone for its analog channel (its own
// scatter); 30 km of 15 m bins, retrieved from 0.8 km, where the overlap
// is full, to a reference at 7 km in the clean air.  (Files of 10 minutes,
// 1.2 million shots, leave the one file's noise at 1 km to the curvature of
// the boundary layer's top in the second differences: its sigma comes out
// 1.7 times the realisations' scatter there.)
TEST(HonestyCheck, PhotonCountingAndAnalogProfilesOfTheSyntheticNight)
{
    const fs::path dir = kr_test::fresh_scratch_dir("kr-uncertainty-honesty");
    kr::NightOptions night;
    night.count = 1000000; // the first files see the same air
    night.bins = 2000;
    night.bin_width_m = 15.0;
    night.seconds_per_file = 60;
    const struct {
        const char *name, *channel;
        uint32_t files;
        const char *noise; // the Monte-Carlo's noise, in words
    } cases[] = {
        {"photon counting, Poisson", "BC0", 8, "Poisson on the raw counts"},
        {"analog, the scatter of 8 files", "BT0", 8, "the standard error of the files"},
        {"analog, one file, its own scatter", "BT0", 1, "the record's own scatter"},
    };
    constexpr size_t kCases = sizeof cases / sizeof cases[0];
    Honesty h[kCases];
    for (int k = 1; k <= kRealisations; ++k) {
        night.noise_seed = static_cast<uint64_t>(k);
        std::vector<std::string> paths;
        for (uint32_t i = 0; i < 8; ++i) {
            paths.push_back((dir / ("k" + std::to_string(k) + "_" + std::to_string(i))).string());
            kr::write_licel_file(paths.back(), kr::synthetic_night_file(night, i));
        }
        for (size_t c = 0; c < kCases; ++c) {
            kr::SeriesOptions o;
            o.channel = cases[c].channel;
            o.average_count = cases[c].files;
            std::vector<std::string> warnings;
            const std::vector<std::string> used(paths.begin(), paths.begin() + cases[c].files);
            const kr::CombinedProfile p = kr::read_group(kr::plan_series(used, o), 0, o, warnings);
            kr::Settings s;
            s.bins = static_cast<uint32_t>(p.record.size());
            s.bin_width = p.bin_width_km;
            s.bg_first = 1800;
            s.bg_bins = 200;
            s.temperature = *p.temperature_k;
            s.pressure = *p.pressure_hpa;
            s.z_low = 0.8;
            s.z_ref = 7.0;
            if (p.photon_counting)
                s.photon_exposure_us = static_cast<double>(p.shots) * p.bin_time_us;
            s.mc = k == 1 ? kMcRealisations : 0;
            kr::Retrieval r;
            kr::retrieve_combined(p, s, 2, r);
            if (k == 1) {
                ASSERT_TRUE(r.uncertainty);
                EXPECT_NE(r.uncertainty->noise.find(cases[c].noise), std::string::npos)
                    << r.uncertainty->noise;
            }
            add(h[c], r);
        }
        for (const std::string &path : paths)
            fs::remove(path);
    }
    fs::remove_all(dir);
    for (size_t c = 0; c < kCases; ++c) {
        SCOPED_TRACE(cases[c].name);
        expect_honest(honesty_ratios(h[c], cases[c].name));
        expect_first_order_honest(h[c], cases[c].name);
    }
}

// The analog and the photon-counting channel of the same 8 one-minute files
// glued (the scaled analog's noise below the glue window, which lies below
// 0.8 km, Poisson's above): the Monte-Carlo of the glued record as honest
// as a channel's alone.
TEST(HonestyCheck, GluedProfileOfTheSyntheticNight)
{
    const fs::path dir = kr_test::fresh_scratch_dir("kr-uncertainty-glued");
    kr::NightOptions night;
    night.count = 1000000; // the first files see the same air
    night.bins = 2000;
    night.bin_width_m = 15.0;
    night.seconds_per_file = 60;
    Honesty h;
    for (int k = 1; k <= kRealisations; ++k) {
        night.noise_seed = static_cast<uint64_t>(k);
        std::vector<std::string> paths;
        for (uint32_t i = 0; i < 8; ++i) {
            paths.push_back((dir / ("g" + std::to_string(k) + "_" + std::to_string(i))).string());
            kr::write_licel_file(paths.back(), kr::synthetic_night_file(night, i));
        }
        kr::CombinedProfile pair[2];
        for (int c = 0; c < 2; ++c) {
            kr::SeriesOptions o;
            o.channel = c == 0 ? "BT0" : "BC0";
            o.average_count = 8;
            std::vector<std::string> warnings;
            pair[c] = kr::read_group(kr::plan_series(paths, o), 0, o, warnings);
        }
        const kr::CombinedProfile &p = pair[1];
        kr::Settings s;
        s.bins = static_cast<uint32_t>(p.record.size());
        s.bin_width = p.bin_width_km;
        s.bg_first = 1800;
        s.bg_bins = 200;
        s.temperature = *p.temperature_k;
        s.pressure = *p.pressure_hpa;
        s.z_low = 0.8;
        s.z_ref = 7.0;
        s.photon_exposure_us = static_cast<double>(p.shots) * p.bin_time_us;
        kr::GlueInput in;
        in.analog = pair[0].record;
        in.photon = pair[1].record;
        in.bin_width_km = p.bin_width_km;
        in.bg_first = s.bg_first;
        in.bg_bins = s.bg_bins;
        in.exposure_us = s.photon_exposure_us;
        const kr::Glued glued = kr::glue(in);
        s.glued = glued.fit.record_model(0, 0.0);
        kr::Retrieval r = kr::retrieve(glued.record, s);
        if (k == 1) {
            EXPECT_LT(glued.fit.first * 0.015, 0.8);
            kr::Settings t = s;
            t.mc = kMcRealisations;
            const kr::NoiseModel noise =
                kr::make_noise_model(kr::NoiseSource::background, s, r, glued.record.size());
            EXPECT_EQ(noise.source, kr::NoiseSource::glued);
            kr::McOptions o;
            o.jobs = 2;
            kr::attach_uncertainty(r, kr::monte_carlo(glued.record, t, r, noise, o));
        }
        add(h, r);
        for (const std::string &path : paths)
            fs::remove(path);
    }
    fs::remove_all(dir);
    expect_honest(honesty_ratios(h, "glued, scaled analog below the window, Poisson above"));
}

// The built-in profile as --write-synthetic FILE --noise-seed K writes it,
// read back as a text profile: Gaussian noise of the same sigma in every
// bin, which the background window measures.
TEST(HonestyCheck, TextProfileWithGaussianNoise)
{
    const kr::Settings s = builtin_settings();
    const std::vector<double> exact = builtin_record(s);
    Honesty h;
    for (int k = 1; k <= kRealisations; ++k) {
        const std::vector<double> record = kr::noisy_record(exact, static_cast<uint64_t>(k));
        kr::Retrieval r = kr::retrieve(record, s);
        if (k == 1) {
            kr::Settings t = s;
            t.mc = kMcRealisations;
            const kr::NoiseModel noise =
                kr::make_noise_model(kr::NoiseSource::background, s, r, record.size());
            kr::McOptions o;
            o.jobs = 2;
            kr::attach_uncertainty(r, kr::monte_carlo(record, t, r, noise, o));
        }
        add(h, r);
    }
    expect_honest(honesty_ratios(h, "text profile, Gaussian"));
    expect_first_order_honest(h, "text profile, Gaussian");
}

} // namespace
