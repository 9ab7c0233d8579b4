// The synthetic night of raw files: its round trip through the reader,
// noise from the seed (independent between files and datasets), the lidar
// equation behind the signals, the truth, photon counts and analog noise
// as stated, the night's boundary layer, smoke and cloud, the file times and
// names, and the options the files cannot hold.
#include "errors.h"
#include "input/licel.h"
#include "random.h"
#include "synthetic_night.h"

#include "correlation.h"

#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using kr::NightModel;
using kr::NightOptions;
using kr::RandomStream;
using kr_test::correlation;

constexpr double kPi = 3.14159265358979323846;

std::string fresh_dir(const std::string &name)
{
    const std::filesystem::path p = kr_test::fresh_scratch_dir(name);
    std::filesystem::remove_all(p);
    return p.string();
}

std::string file_bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(SyntheticNight, WrittenFilesReadBackBitForBit)
{
    const NightOptions o; // the documented night: 60 files of 4000 bins
    const std::vector<std::string> paths = kr::write_synthetic_night(fresh_dir("night"), o);
    ASSERT_EQ(paths.size(), o.count);
    for (uint32_t i = 0; i < o.count; ++i) {
        const kr::LicelFile expected = kr::synthetic_night_file(o, i);
        EXPECT_TRUE(kr::read_licel_file(paths[i]) == expected) << paths[i];
        // Named by its start, and line 1 holds the name.
        EXPECT_EQ(std::filesystem::path(paths[i]).filename().string(), expected.header.file_name);
        EXPECT_EQ(file_bytes(paths[i]).substr(0, expected.header.file_name.size() + 1),
                  expected.header.file_name + " ");
    }
    EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end()));
}

TEST(SyntheticNight, TheSeedDecidesTheNoise)
{
    NightOptions o;
    o.bins = 1000;
    const std::string a = kr::write_licel(kr::synthetic_night_file(o, 7));
    EXPECT_EQ(kr::write_licel(kr::synthetic_night_file(o, 7)), a);

    NightOptions other = o;
    other.noise_seed = 2;
    const kr::LicelFile b = kr::synthetic_night_file(other, 7);
    EXPECT_NE(kr::write_licel(b), a);
    EXPECT_TRUE(b.header == kr::synthetic_night_file(o, 7).header); // only the samples differ

    // The noise of file i and dataset d is stream (seed, i << 32 | d): the
    // counts are that stream's Poisson variates of the expected counts, the
    // analog sums the expectation plus that stream's normals times the
    // stated deviation (to the raw step).
    {
        const uint32_t index = 7;
        const kr::LicelFile f = kr::synthetic_night_file(o, index);
        const kr::NightSignal s = kr::synthetic_night_signal(o, index);
        RandomStream analog(o.noise_seed, uint64_t{index} << 32 | 0);
        RandomStream counting(o.noise_seed, uint64_t{index} << 32 | 1);
        const double bin_time = kr::bin_time_us(f.header.datasets[1]);
        for (uint32_t i = 0; i < o.bins; ++i) {
            ASSERT_EQ(f.raw[1][i], counting.poisson(120000.0 * s.photon_mhz[i] * bin_time)) << i;
            const double light = s.analog_mv[i] - 1.0;
            const double sd = std::sqrt(120000.0 * (light * 2.5 / bin_time + 0.01));
            const double raw = (120000.0 * s.analog_mv[i] + sd * analog.normal()) * 4096.0 / 500.0;
            ASSERT_NEAR(f.raw[0][i], raw, 0.5 + 1e-6 * raw) << i;
        }
    }

    // Each file and dataset has its own stream: the residuals of two files
    // of nearly the same sky (files 3 and 4) and of the two datasets of one
    // file are uncorrelated.
    const auto residuals = [&](uint32_t index, size_t d) {
        const kr::LicelFile f = kr::synthetic_night_file(o, index);
        NightOptions quiet = o;
        quiet.noise = false;
        const kr::LicelFile q = kr::synthetic_night_file(quiet, index);
        std::vector<double> v;
        for (uint32_t i = 0; i < o.bins; ++i)
            v.push_back(static_cast<double>(f.raw[d][i]) - static_cast<double>(q.raw[d][i]));
        return v;
    };
    const double limit = 4.0 / std::sqrt(1000.0);
    EXPECT_LT(std::fabs(correlation(residuals(3, 0), residuals(4, 0))), limit);
    EXPECT_LT(std::fabs(correlation(residuals(3, 1), residuals(4, 1))), limit);
    EXPECT_LT(std::fabs(correlation(residuals(3, 0), residuals(3, 1))), limit);
}

TEST(SyntheticNight, WithoutNoiseTheValuesAreTheExpectation)
{
    // Rounded expectations: physical values within half a raw step of the
    // expected signal (a step is 500 mV / 2^12 / 120,000 shots, or one count
    // in 120,000 shots of 50 ns).
    NightOptions o;
    o.noise = false;
    for (const uint32_t index : {0u, 30u, 59u}) {
        const kr::LicelFile f = kr::synthetic_night_file(o, index);
        const kr::NightSignal s = kr::synthetic_night_signal(o, index);
        const auto &d = f.header.datasets;
        ASSERT_EQ(d.size(), 2u);
        const std::vector<double> mv = kr::physical_values(d[0], f.raw[0]);
        const std::vector<double> mhz = kr::physical_values(d[1], f.raw[1]);
        const double mv_step = 500.0 / 4096.0 / 120000.0, mhz_step = 1.0 / 120000.0 / 0.05;
        for (uint32_t i = 0; i < o.bins; ++i) {
            ASSERT_NEAR(mv[i], s.analog_mv[i], 0.5 * mv_step * (1 + 1e-9)) << index << " " << i;
            ASSERT_NEAR(mhz[i], s.photon_mhz[i], 0.5 * mhz_step * (1 + 1e-9)) << index << " " << i;
        }
    }
}

// The optical depth along the line of sight at the bin centres, from the
// truth (aerosol and 8 pi / 3 beta_mol): trapezoids between the centres
// with the Euler-Maclaurin end correction -h^2 / 12 (alpha'(r) -
// alpha'(r_0)), so that the steep cloud edges leave no bias of their own.
std::vector<double> slant_optical_depth(const kr::NightTruth &t, double bin_km)
{
    const size_t n = t.height_km.size();
    std::vector<double> alpha(n), tau(n);
    for (size_t i = 0; i < n; ++i)
        alpha[i] = t.ext_aerosol[i] + 8.0 * kPi / 3.0 * t.beta_molecular[i];
    const auto slope = [&](size_t i) {
        return i == 0       ? (alpha[1] - alpha[0]) / bin_km
               : i + 1 == n ? (alpha[n - 1] - alpha[n - 2]) / bin_km
                            : (alpha[i + 1] - alpha[i - 1]) / (2.0 * bin_km);
    };
    double trapezoids = alpha[0] * 0.5 * bin_km; // from the lidar to the first centre
    for (size_t i = 0; i < n; ++i) {
        if (i > 0)
            trapezoids += 0.5 * (alpha[i] + alpha[i - 1]) * bin_km;
        tau[i] = trapezoids - bin_km * bin_km / 12.0 * (slope(i) - slope(0));
    }
    return tau;
}

TEST(SyntheticNight, SignalsFollowTheLidarEquationOfTheTruth)
{
    // Beyond full overlap, (signal - background) r^2 / (beta T^2) is one
    // constant: the truth and the signals hold the same atmosphere
    // (the cloud's 25 sr in the transmission, the slant path).  The analog
    // constant is 2.5 mV per MHz of the counting one, and the constants put
    // the ground-level air at 40 MHz and 100 mV in the near-range limit.
    struct Case {
        uint32_t index;
        double zenith;
    };
    for (const Case c : {Case{0, 0.0}, Case{30, 0.0}, Case{30, 30.0}, Case{59, 60.0}}) {
        NightOptions o;
        o.zenith_deg = c.zenith;
        const kr::NightTruth t = kr::synthetic_night_truth(o, c.index);
        const kr::NightSignal s = kr::synthetic_night_signal(o, c.index);
        const double w = o.bin_width_m / 1000.0;
        const std::vector<double> tau = slant_optical_depth(t, w);
        double k_min = INFINITY, k_max = 0.0;
        for (uint32_t i = 0; i < o.bins; ++i) {
            const double r = (i + 0.5) * w;
            EXPECT_NEAR(t.height_km[i], r * std::cos(c.zenith * kPi / 180.0), 1e-12);
            if (r < NightModel::kOverlapFull || r > 20.0)
                continue;
            const double bt2 = (t.beta_aerosol[i] + t.beta_molecular[i]) * std::exp(-2.0 * tau[i]);
            const double k = (s.photon_mhz[i] - NightModel::kSkyRateMhz) * r * r / bt2;
            k_min = std::min(k_min, k);
            k_max = std::max(k_max, k);
            ASSERT_NEAR((s.analog_mv[i] - 1.005) / (s.photon_mhz[i] - 0.002), 2.5, 1e-8);
        }
        EXPECT_LT(k_max / k_min - 1.0, 1e-5) << "file " << c.index << ", zenith " << c.zenith;
        const double ground = 2.0e-3 + t.beta_molecular[0]; // 3.75 m up: 4e-4 from the ground
        EXPECT_NEAR(k_max * 2.0 / (0.8 * 0.8) * ground, 40.0, 0.02);

        const double peak_mhz = *std::max_element(s.photon_mhz.begin(), s.photon_mhz.end());
        const double peak_mv = *std::max_element(s.analog_mv.begin(), s.analog_mv.end());
        EXPECT_LT(peak_mhz, 50.0);
        EXPECT_GT(peak_mhz, 35.0);
        EXPECT_LT(peak_mv, 0.25 * 500.0);
    }
}

TEST(SyntheticNight, TheTruthAsStated)
{
    // Lidar ratios, the middle third's layer (the smoke, or with the option
    // the cloud) with its optical depth and place, clean air above 6 km,
    // and the boundary layer's top from 0.8 km to 2.0 km.
    struct Layer {
        bool cloud;         // NightOptions::cloud
        double lo, hi;      // km, well inside the layer
        double lidar_ratio; // sr, there
        double tau;         // its vertical optical depth
    };
    for (const Layer l : {Layer{false, 4.9, 5.1, 50.0, 0.1}, Layer{true, 5.1, 5.4, 25.0, 0.3}}) {
        SCOPED_TRACE(l.cloud ? "cloud" : "smoke");
        NightOptions o;
        o.cloud = l.cloud;
        const double w = o.bin_width_m / 1000.0;
        // The layer's optical depth: the extinction above that of the
        // first file (4 km and up: no boundary layer reaches there).
        const kr::NightTruth first = kr::synthetic_night_truth(o, 0);
        for (const uint32_t index : {0u, 19u, 20u, 39u, 40u, 59u}) {
            const kr::NightTruth t = kr::synthetic_night_truth(o, index);
            const bool middle = index >= 20 && index < 40;
            EXPECT_EQ(t.cloud, middle && l.cloud) << index;
            EXPECT_EQ(t.smoke, middle && !l.cloud) << index;
            EXPECT_NEAR(t.boundary_layer_top_km, 0.8 + 1.2 * index / 59.0, 1e-12);
            double layer_tau = 0.0;
            for (uint32_t i = 0; i < o.bins; ++i) {
                const double z = t.height_km[i];
                if (z >= 6.0) {
                    ASSERT_EQ(t.beta_aerosol[i], 0.0) << z;
                    ASSERT_EQ(t.ext_aerosol[i], 0.0) << z;
                    continue;
                }
                ASSERT_GT(t.beta_aerosol[i], 0.0) << z;
                const double s = t.ext_aerosol[i] / t.beta_aerosol[i];
                if (z > 4.0)
                    layer_tau += (t.ext_aerosol[i] - first.ext_aerosol[i]) * w;
                if (middle && z > l.lo && z < l.hi) {
                    ASSERT_NEAR(s, l.lidar_ratio, 1e-6) << z;
                    // The smoke: 2e-3 km^-1 sr^-1, a backscatter ratio of
                    // about 3 over the molecules' 9e-4.
                    if (!l.cloud) {
                        ASSERT_NEAR(t.beta_aerosol[i], 2.0e-3, 1e-6) << z;
                    }
                } else if (!middle || !l.cloud || z < 4.0) {
                    ASSERT_NEAR(s, 50.0, 1e-9) << z;
                }
            }
            EXPECT_NEAR(layer_tau, middle ? l.tau : 0.0, 1e-4) << index;
            // The boundary layer: the full 2e-3 well inside, half at its top.
            const auto at = [&](double z) { return t.beta_aerosol[static_cast<size_t>(z / w)]; };
            EXPECT_NEAR(at(0.3), 2.0e-3, 1e-5);
            EXPECT_NEAR(at(t.boundary_layer_top_km), 1.0e-3, 5e-5);
        }
    }
}

TEST(SyntheticNight, PhotonCountsAndAnalogNoiseAsStated)
{
    // Against the expectation, summed over many bins of one file: the count
    // within Poisson statistics and the dispersion of a Poisson variable,
    // near range (large counts, the rejection branch) and far (a count or
    // two a bin, inversion); the analog residuals scaled by the stated
    // shot and electronic noise have mean 0 and variance 1.
    NightOptions o;
    o.bins = 16000;
    const kr::LicelFile f = kr::synthetic_night_file(o, 10);
    const kr::NightSignal s = kr::synthetic_night_signal(o, 10);
    struct Span {
        uint32_t first, last;
    };
    for (const Span sp : {Span{50, 600}, Span{4000, 15999}}) {
        // (k - m)^2 / m has mean 1 and variance 2 + 1 / m.
        double sum = 0.0, expected = 0.0, dispersion = 0.0, dispersion_var = 0.0;
        for (uint32_t i = sp.first; i <= sp.last; ++i) {
            const double mean = 120000.0 * s.photon_mhz[i] * 0.05;
            sum += f.raw[1][i];
            expected += mean;
            dispersion += (f.raw[1][i] - mean) * (f.raw[1][i] - mean) / mean;
            dispersion_var += 2.0 + 1.0 / mean;
        }
        const double n = sp.last - sp.first + 1.0;
        EXPECT_NEAR(sum, expected, 4.0 * std::sqrt(expected)) << sp.first;
        EXPECT_NEAR(dispersion / n, 1.0, 5.0 * std::sqrt(dispersion_var) / n) << sp.first;
    }

    double z1 = 0.0, z2 = 0.0;
    const double to_raw = 4096.0 / 500.0;
    for (uint32_t i = 0; i < o.bins; ++i) {
        const double light = s.analog_mv[i] - 1.0;
        const double sd = to_raw * std::sqrt(120000.0 * (light * 2.5 / 0.05 + 0.01));
        const double z = (f.raw[0][i] - 120000.0 * s.analog_mv[i] * to_raw) / sd;
        z1 += z;
        z2 += z * z;
    }
    EXPECT_NEAR(z1 / o.bins, 0.0, 5.0 / std::sqrt(16000.0));
    EXPECT_NEAR(z2 / o.bins, 1.0, 5.0 * std::sqrt(2.0 / 16000.0));
}

// The range-corrected analog signal of a file, background removed, averaged
// over heights z0 +- 0.15 km.
double range_corrected_analog(const kr::LicelFile &f, double z0)
{
    const kr::LicelDataset &d = f.header.datasets[0];
    const std::vector<double> mv = kr::physical_values(d, f.raw[0]);
    double bg = 0.0;
    const size_t far = mv.size() - 500;
    for (size_t i = far; i < mv.size(); ++i)
        bg += mv[i];
    bg /= 500.0;
    const double w = d.bin_width_m / 1000.0;
    double sum = 0.0;
    int n = 0;
    for (size_t i = static_cast<size_t>((z0 - 0.15) / w); i < static_cast<size_t>((z0 + 0.15) / w);
         ++i, ++n) {
        const double r = (i + 0.5) * w;
        sum += (mv[i] - bg) * r * r;
    }
    return sum / n;
}

TEST(SyntheticNight, BoundaryLayerGrowsAndTheLayerPassesInTheMiddleThird)
{
    // From the noisy files, as a retrieval sees them: at 1.5 km the early
    // night is above the boundary layer and the late night inside it; at
    // 5.25 km only files 20 to 39 of 60 see the smoke (a backscatter ratio
    // of about 3, under 0.1 of optical depth) or with the option the cloud.
    struct Case {
        bool cloud;
        double above; // the middle third's signal at 5.25 km over the clear night's, at least
    };
    for (const Case c : {Case{false, 2.0}, Case{true, 5.0}}) {
        SCOPED_TRACE(c.cloud ? "cloud" : "smoke");
        NightOptions o;
        o.cloud = c.cloud;
        std::vector<double> at_15, at_525;
        for (uint32_t i = 0; i < o.count; ++i) {
            const kr::LicelFile f = kr::synthetic_night_file(o, i);
            at_15.push_back(range_corrected_analog(f, 1.5));
            at_525.push_back(range_corrected_analog(f, 5.25));
        }
        const auto mean = [](const std::vector<double> &v, size_t a, size_t b) {
            return std::accumulate(v.begin() + a, v.begin() + b, 0.0) / (b - a);
        };
        EXPECT_GT(mean(at_15, 50, 60), 2.0 * mean(at_15, 0, 10));
        EXPECT_GT(at_15[59], 1.5 * at_15[0]);

        const double clear = mean(at_525, 0, 20);
        for (uint32_t i = 0; i < o.count; ++i)
            EXPECT_EQ(at_525[i] > c.above * clear, i >= 20 && i < 40)
                << "file " << i << ": " << at_525[i] << " against " << clear;
    }
}

TEST(SyntheticNight, OneFileAMinuteFromTheStart)
{
    const NightOptions o;
    for (const uint32_t i : {0u, 1u, 30u, 59u}) {
        const kr::LicelHeader h = kr::synthetic_night_file(o, i).header;
        EXPECT_EQ(h.start, 1798048800 + 60 * int64_t{i});
        EXPECT_EQ(h.stop, h.start + 60);
        EXPECT_EQ(h.file_name,
                  std::string("a26122318.") + (i < 10 ? "0" : "") + std::to_string(i) + "00");
        EXPECT_EQ(kr::licel_time_text(h.start).substr(0, 10), "23/12/2026");
        // The station and the recorder as stated.
        EXPECT_EQ(h.site, "Synthet");
        EXPECT_EQ(h.altitude_m, 200.0);
        EXPECT_EQ(h.latitude_deg, 45.0);
        EXPECT_EQ(h.longitude_deg, 9.0);
        EXPECT_EQ(h.temperature_c, 15.0);
        EXPECT_EQ(h.pressure_hpa, 1013.0);
        ASSERT_EQ(h.lasers.size(), 2u);
        EXPECT_EQ(h.lasers[0].shots, 120000);
        EXPECT_EQ(h.lasers[0].rate_hz, 2000.0);
        ASSERT_EQ(h.datasets.size(), 2u);
        const kr::LicelDataset &a = h.datasets[0], &p = h.datasets[1];
        EXPECT_EQ(a.device_id, "BT0");
        EXPECT_FALSE(a.photon_counting);
        EXPECT_EQ(a.adc_bits, 12);
        EXPECT_EQ(a.adc_range_v, 0.5);
        EXPECT_EQ(p.device_id, "BC0");
        EXPECT_TRUE(p.photon_counting);
        EXPECT_EQ(p.discriminator, 8.0);
        for (const kr::LicelDataset &d : h.datasets) {
            EXPECT_EQ(d.wavelength_nm, 532.0);
            EXPECT_EQ(d.polarisation, 'o');
            EXPECT_EQ(d.shots, 120000);
            EXPECT_EQ(d.bins, 4000u);
            EXPECT_EQ(d.bin_width_m, 7.5);
        }
    }

    // Names across an hour, a day and a year, and half-minute files.
    NightOptions late;
    late.start = 1798761570; // 2026-12-31 23:59:30
    late.seconds_per_file = 30;
    late.count = 3;
    late.bins = 10;
    const char *names[] = {"a26123123.5930", "a27010100.0000", "a27010100.0030"};
    for (uint32_t i = 0; i < 3; ++i) {
        const kr::LicelHeader h = kr::synthetic_night_file(late, i).header;
        EXPECT_EQ(h.file_name, names[i]);
        EXPECT_EQ(h.stop - h.start, 30);
        EXPECT_EQ(h.lasers[0].shots, 60000);
    }
}

TEST(SyntheticNight, OptionsTheFilesCannotHold)
{
    const std::vector<std::pair<const char *, std::function<void(NightOptions &)>>> bad = {
        {"no bins", [](NightOptions &o) { o.bins = 0; }},
        {"zero bin width", [](NightOptions &o) { o.bin_width_m = 0.0; }},
        {"NaN bin width", [](NightOptions &o) { o.bin_width_m = std::nan(""); }},
        {"horizontal", [](NightOptions &o) { o.zenith_deg = 90.0; }},
        {"negative zenith", [](NightOptions &o) { o.zenith_deg = -1.0; }},
        {"no time per file", [](NightOptions &o) { o.seconds_per_file = 0; }},
        {"index beyond the night", [](NightOptions &o) { o.count = 5; }},
        {"no dataset",
         [](NightOptions &o) {
             o.analog = false;
             o.photon_counting = false;
         }},
        {"pressure without temperature", [](NightOptions &o) { o.temperature_c.reset(); }},
        {"no ADC range", [](NightOptions &o) { o.adc_range_v = 0.0; }},
        {"no ADC bits", [](NightOptions &o) { o.adc_bits = 0; }},
        {"negative dead time", [](NightOptions &o) { o.dead_time_ns = -1.0; }},
        {"negative return", [](NightOptions &o) { o.return_scale = -1.0; }},
        {"photon shift too late", [](NightOptions &o) { o.photon_shift_bins = 1001; }},
        {"photon shift too early", [](NightOptions &o) { o.photon_shift_bins = -1001; }},
    };
    for (const auto &[what, change] : bad) {
        NightOptions o;
        change(o);
        EXPECT_THROW(kr::synthetic_night_file(o, 5), std::invalid_argument) << what;
        EXPECT_THROW(kr::synthetic_night_truth(o, 5), std::invalid_argument) << what;
    }
    NightOptions far_ir;
    far_ir.wavelength_nm = 3000.0;
    EXPECT_THROW(kr::synthetic_night_file(far_ir, 0), kr::InputError);

    // A file where the directory should be.
    const std::string dir = fresh_dir("night_blocked");
    std::ofstream(dir) << "x";
    NightOptions o;
    o.count = 1;
    o.bins = 10;
    try {
        kr::write_synthetic_night(dir, o);
        ADD_FAILURE() << "no error";
    } catch (const kr::InputError &e) {
        EXPECT_NE(std::string(e.what()).find(dir + ": cannot create the directory"),
                  std::string::npos)
            << e.what();
    }
}

// The header's fields as given, read back: site, location, altitude,
// start, datasets, ADC; without a temperature and pressure the header has
// neither (the older form keeps the azimuth).
TEST(SyntheticNight, HeaderFieldsAsGiven)
{
    NightOptions o;
    o.count = 2;
    o.bins = 50;
    o.site = "Summit";
    o.altitude_m = 2808.0;
    o.latitude_deg = -33.5;
    o.longitude_deg = 289.25;
    o.start = 1740796200; // 2025-03-01 02:30:00
    o.temperature_c.reset();
    o.pressure_hpa.reset();
    o.adc_range_v = 0.25; // the near range's 100 mV of 120,000 shots fit 32 bits
    o.adc_bits = 16;
    const std::string dir = fresh_dir("night_header");
    const std::vector<std::string> paths = kr::write_synthetic_night(dir, o);
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(std::filesystem::path(paths[1]).filename().string(), "a25030102.3100");
    const kr::LicelFile f = kr::read_licel_file(paths[0]);
    EXPECT_EQ(f.header.site, "Summit");
    EXPECT_EQ(f.header.altitude_m, 2808.0);
    EXPECT_EQ(f.header.latitude_deg, -33.5);
    EXPECT_EQ(f.header.longitude_deg, 289.25);
    EXPECT_EQ(f.header.start, 1740796200);
    EXPECT_FALSE(f.header.temperature_c);
    EXPECT_FALSE(f.header.pressure_hpa);
    ASSERT_EQ(f.header.datasets.size(), 2u);
    EXPECT_EQ(f.header.datasets[0].adc_bits, 16);
    EXPECT_EQ(f.header.datasets[0].adc_range_v, 0.25);

    // One dataset of either kind, with the noise it has in the pair.
    NightOptions pair;
    pair.count = 1;
    pair.bins = 50;
    const kr::LicelFile both = kr::synthetic_night_file(pair, 0);
    for (const bool analog : {true, false}) {
        NightOptions one = pair;
        one.analog = analog;
        one.photon_counting = !analog;
        const kr::LicelFile f1 = kr::synthetic_night_file(one, 0);
        ASSERT_EQ(f1.header.datasets.size(), 1u);
        EXPECT_EQ(f1.header.datasets[0].photon_counting, !analog);
        EXPECT_EQ(f1.raw[0], both.raw[analog ? 0 : 1]);
    }
}

// The faults the checks must catch: a counter's non-paralysable dead time,
// an ADC driven to full scale, a channel that recorded nothing.
TEST(SyntheticNight, SaturatedClippedAndEmptyChannels)
{
    NightOptions o;
    o.count = 1;
    o.bins = 2000;
    o.noise = false;
    const kr::NightSignal clean = kr::synthetic_night_signal(o, 0);

    // Dead time: the registered rate R / (1 + R tau).
    NightOptions dead = o;
    dead.dead_time_ns = 4.0;
    const kr::NightSignal d = kr::synthetic_night_signal(dead, 0);
    for (uint32_t i = 0; i < o.bins; i += 97) {
        const double r = clean.photon_mhz[i];
        EXPECT_NEAR(d.photon_mhz[i], r / (1.0 + r * 4e-3), 1e-12 * r) << i;
        EXPECT_EQ(d.analog_mv[i], clean.analog_mv[i]) << i;
    }

    // Ten times the return: the analog channel clips at (2^12 - 1) codes a
    // shot, over many bins, and never beyond.
    NightOptions bright = o;
    bright.return_scale = 10.0;
    const kr::LicelFile f = kr::synthetic_night_file(bright, 0);
    const double full = 120000.0 * 4095.0;
    size_t clipped = 0;
    for (uint32_t v : f.raw[0]) {
        EXPECT_LE(v, full);
        clipped += v == full ? 1 : 0;
    }
    EXPECT_GT(clipped, 20u);
    const std::vector<uint32_t> plain = kr::synthetic_night_file(o, 0).raw[0];
    EXPECT_LT(*std::max_element(plain.begin(), plain.end()), full / 2.0);

    // Empty channels: all zeros, the other one untouched.
    NightOptions empty = o;
    empty.empty_photon_counting = true;
    const kr::LicelFile e = kr::synthetic_night_file(empty, 0);
    EXPECT_TRUE(std::all_of(e.raw[1].begin(), e.raw[1].end(), [](uint32_t v) { return v == 0; }));
    EXPECT_EQ(e.raw[0], plain);
    empty.empty_analog = true;
    const kr::LicelFile e2 = kr::synthetic_night_file(empty, 0);
    EXPECT_TRUE(std::all_of(e2.raw[0].begin(), e2.raw[0].end(), [](uint32_t v) { return v == 0; }));
}

// The pair's alignment and the overlap, for the gluing and the overlap
// correction: a photon channel N bins late or early holds the rate of bin
// i - N (the sky's alone beyond the record), the analog channel as it
// was; without the overlap the return is the one with overlap divided by
// O at the bin centre, O = x^2 (2 - x^2) below 0.8 km and 1 beyond.
TEST(SyntheticNight, PhotonShiftAndOverlap)
{
    NightOptions o;
    o.count = 1;
    o.bins = 400;
    o.noise = false;
    const kr::NightSignal clean = kr::synthetic_night_signal(o, 0);
    for (const int32_t shift : {3, -5}) {
        NightOptions shifted = o;
        shifted.photon_shift_bins = shift;
        const kr::NightSignal s = kr::synthetic_night_signal(shifted, 0);
        EXPECT_EQ(s.analog_mv, clean.analog_mv) << shift;
        for (int32_t i = 0; i < static_cast<int32_t>(o.bins); ++i) {
            const int32_t from = i - shift;
            const double expected = from >= 0 && from < static_cast<int32_t>(o.bins)
                                        ? clean.photon_mhz[from]
                                        : NightModel::kSkyRateMhz;
            EXPECT_EQ(s.photon_mhz[i], expected) << shift << " " << i;
        }
    }

    const struct {
        double range_km, overlap;
    } points[] = {{0.0, 0.0}, {0.4, 0.25 * 1.75}, {0.8, 1.0}, {0.79, 0.0}, {5.0, 1.0}};
    for (const auto &p : points) {
        const double x2 = (p.range_km / 0.8) * (p.range_km / 0.8);
        const double expected = p.range_km == 0.79 ? x2 * (2.0 - x2) : p.overlap;
        EXPECT_NEAR(kr::synthetic_night_overlap(p.range_km), expected, 1e-15) << p.range_km;
    }
    NightOptions full = o;
    full.overlap = false;
    const kr::NightSignal f = kr::synthetic_night_signal(full, 0);
    const double sky_mv = NightModel::kSkyRateMhz * NightModel::kAnalogMvPerMhz;
    const double full_scale_mv = 4095.0 * 500.0 / 4096.0;
    EXPECT_EQ(f.analog_mv[20], full_scale_mv); // the near range clips without the overlap
    for (uint32_t i = 20; i < o.bins; i += 7) {
        const double r = (i + 0.5) * 0.0075;
        const double ov = kr::synthetic_night_overlap(r);
        const double with = clean.photon_mhz[i] - NightModel::kSkyRateMhz;
        const double without = f.photon_mhz[i] - NightModel::kSkyRateMhz;
        EXPECT_NEAR(with / without, ov, 1e-12) << i;
        if (f.analog_mv[i] == full_scale_mv)
            continue;
        const double a_with = clean.analog_mv[i] - sky_mv - NightModel::kBaselineMv;
        const double a_without = f.analog_mv[i] - sky_mv - NightModel::kBaselineMv;
        EXPECT_NEAR(a_with / a_without, ov, 1e-12) << i;
    }
}

} // namespace
