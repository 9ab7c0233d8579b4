// The overlap correction (overlap.h) in the retrieval: on the synthetic
// night, whose overlap is known, the corrected signal against the return of
// full overlap; the bins below the overlap not retrieved and flagged, the
// corrected ones flagged; the lowest bin the user's without an overlap; a
// full-overlap range, a tilted beam and the trigger delay; the Monte-Carlo
// with the correction; an overlap that reaches the reference.
#include "errors.h"
#include "input/licel.h"
#include "input/overlap_file.h"
#include "overlap.h"
#include "pipeline.h"
#include "settings_table.h"
#include "synthetic_night.h"
#include "uncertainty.h"

#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using kr::NightModel;
using kr::NightOptions;

// The night's overlap as a table every 5 m from 5 m to full overlap,
// between the bins' centres: what an instrument's measured one would be.
std::shared_ptr<const kr::OverlapTable> night_table()
{
    auto t = std::make_shared<kr::OverlapTable>();
    t->name = "night.txt";
    for (int k = 1; k <= 160; ++k) {
        const double r = 0.005 * k;
        t->range_km.push_back(r);
        t->overlap.push_back(kr::synthetic_night_overlap(r));
        t->lines.push_back(k);
    }
    return t;
}

// One noise-free file of the night, of a million shots so that the counts'
// rounding stays far below the half percent up to 3 km; dataset d as the
// record, its settings as a series' profile gets them (the last tenth the
// background).
struct NightProfile {
    std::vector<double> record, full; // with the overlap, and the truth without it
    kr::Settings settings;
};

NightProfile night_profile(size_t d)
{
    NightOptions o;
    o.count = 1;
    o.noise = false;
    o.seconds_per_file = 500;
    NightOptions full = o;
    full.overlap = false;
    const kr::LicelFile f = kr::synthetic_night_file(o, 0);
    NightProfile p;
    p.record = kr::physical_values(f.header.datasets[d], f.raw[d]);
    const kr::NightSignal truth = kr::synthetic_night_signal(full, 0);
    p.full = d == 0 ? truth.analog_mv : truth.photon_mhz;
    kr::Settings &s = p.settings;
    s.bins = o.bins;
    s.bin_width = o.bin_width_m / 1000.0;
    s.bg_bins = o.bins / 10;
    s.bg_first = o.bins - s.bg_bins;
    s.station_altitude = o.altitude_m / 1000.0;
    s.temperature = *o.temperature_c + 273.15;
    s.pressure = *o.pressure_hpa;
    s.temperature_at_station = s.pressure_at_station = true;
    s.z_low = 0.1;
    if (d == 1)
        s.photon_exposure_us = 1000000.0 * 0.05;
    return p;
}

// Both channels of the night: where O >= 0.3 the corrected signal lies
// within 0.5 % of the full-overlap return less the same background; the
// bins below are not retrieved, flagged below overlap and never drawn;
// those between corrected and flagged so.
TEST(Overlap, TheSyntheticNightsSignalComesBackWithinHalfAPercent)
{
    for (size_t d : {size_t{0}, size_t{1}}) {
        SCOPED_TRACE(d ? "photon counting" : "analog");
        NightProfile p = night_profile(d);
        kr::Settings &s = p.settings;
        s.overlap = night_table();
        const kr::Retrieval r = kr::retrieve(p.record, s);
        ASSERT_EQ(r.overlap.size(), s.bins);
        // The lowest bin: the first whose centre has O >= 0.3, above the
        // 0.1 km given; O = 0.3 at x^2 = 1 - sqrt(0.7), 0.3233 km.
        const int32_t expected_low =
            static_cast<int32_t>(std::ceil(0.8 * std::sqrt(1.0 - std::sqrt(0.7)) / 0.0075 - 0.5));
        EXPECT_EQ(r.k_low, expected_low);
        EXPECT_EQ(r.overlap_low, expected_low);
        EXPECT_LT(r.overlap[expected_low - 1], 0.3);
        EXPECT_GE(r.overlap[expected_low], 0.3);
        double background = 0.0;
        for (uint32_t j = s.bg_first; j < s.bg_first + s.bg_bins; ++j)
            background += p.record[j];
        background /= s.bg_bins;
        double worst = 0.0;
        int32_t corrected = 0;
        for (int32_t i = 0; i < 400; ++i) {
            const kr::BinFlags f = r.flag[i];
            if (i < expected_low) {
                EXPECT_EQ(kr::bin_status(f), kr::kBinBelowLowest) << i;
                EXPECT_TRUE(f & kr::kBinBelowOverlap) << i;
                EXPECT_FALSE(kr::bin_drawn(f)) << i;
                continue;
            }
            EXPECT_FALSE(f & kr::kBinBelowOverlap) << i;
            const bool partial = r.overlap[i] < 1.0;
            EXPECT_EQ((f & kr::kBinOverlapCorrected) != 0, partial) << i;
            corrected += partial ? 1 : 0;
            worst = std::max(worst, std::fabs(r.signal[i] / (p.full[i] - background) - 1.0));
        }
        std::printf("overlap, %s: the corrected signal within %.2e of the truth, bins %d to 399\n",
                    d ? "photon counting" : "analog", worst, expected_low);
        EXPECT_LT(worst, 0.005);
        EXPECT_EQ(corrected, 107 - expected_low); // bin 107's centre, 0.806 km: full overlap
        // Without the correction the same bins are a third to a tenth low.
        kr::Settings plain = s;
        plain.overlap.reset();
        const kr::Retrieval u = kr::retrieve(p.record, plain);
        EXPECT_LT(u.signal[expected_low] / (p.full[expected_low] - background), 0.31);
    }
}

// Without an overlap function the lowest bin is the user's, no bin carries
// an overlap note, and the retrieval is the one it always was.
TEST(Overlap, WithoutAnOverlapTheLowestHeightStaysTheUsers)
{
    NightProfile p = night_profile(0);
    const kr::Retrieval r = kr::retrieve(p.record, p.settings);
    EXPECT_TRUE(r.overlap.empty());
    EXPECT_EQ(r.overlap_low, 0);
    EXPECT_EQ(r.k_low, 14); // round(0.1 km / 7.5 m) + 1
    for (const kr::BinFlags f : r.flag)
        EXPECT_EQ(f & (kr::kBinBelowOverlap | kr::kBinOverlapCorrected), 0);
    EXPECT_FALSE(kr::has_overlap(p.settings));
    EXPECT_EQ(kr::overlap_text(p.settings), "none");
    // A z_low above the overlap's lowest bin stays where it is.
    p.settings.overlap = night_table();
    p.settings.z_low = 1.0;
    const kr::Retrieval high = kr::retrieve(p.record, p.settings);
    EXPECT_EQ(high.k_low, 134);
    EXPECT_EQ(high.overlap_low, 43);
}

// A full-overlap range: O = 1 from it on, not known below; the bin grid in
// ranges along the beam (a tilted beam, the trigger delay).
TEST(Overlap, FullOverlapRangeTiltedAndDelayed)
{
    const struct {
        const char *name;
        double zenith;
        bool delayed;
        int32_t low; // the first bin whose centre range reaches 0.5 km
    } cases[] = {
        {"vertical", 0.0, false, 67}, // 67.5 x 7.5 m = 506 m
        {"tilted 60 degrees", 60.0, false, 67},
        {"trigger delay", 0.0, true, 40}, // (40 + 27.5) x 7.5 m = 506 m
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        NightProfile p = night_profile(0);
        kr::Settings &s = p.settings;
        s.zenith_deg = c.zenith;
        s.delayed = c.delayed;
        s.z_ref = 4.0;
        s.z_low = c.delayed ? 0.21 : 0.1;
        const kr::Retrieval plain = kr::retrieve(p.record, s);
        s.full_overlap_km = 0.5;
        EXPECT_EQ(kr::overlap_text(s), "full overlap from 0.5 km along the beam, none below");
        const kr::Retrieval r = kr::retrieve(p.record, s);
        EXPECT_EQ(r.k_low, c.low);
        EXPECT_TRUE(std::isnan(r.overlap[c.low - 1]));
        EXPECT_EQ(r.overlap[c.low], 1.0);
        for (int32_t i = 0; i < c.low; ++i)
            EXPECT_TRUE(r.flag[i] & kr::kBinBelowOverlap) << i;
        // Above it nothing is corrected: the signal is the plain one.
        for (int32_t i = c.low; i < c.low + 200; ++i) {
            EXPECT_EQ(r.signal[i], plain.signal[i]) << i;
            EXPECT_FALSE(r.flag[i] & kr::kBinOverlapCorrected) << i;
        }
    }
}

// The Monte-Carlo draws the raw record's noise and corrects every
// realisation as the retrieval was corrected: the noise of a corrected bin
// is the sample's over O, and the realisations' spread is finite there.
TEST(Overlap, TheNoiseAndTheMonteCarloFollowTheCorrection)
{
    NightProfile p = night_profile(1);
    kr::Settings &s = p.settings;
    const kr::Retrieval plain = kr::retrieve(p.record, s);
    s.overlap = night_table();
    kr::Retrieval r = kr::retrieve(p.record, s);
    for (int32_t i = r.k_low; i < 106; i += 7)
        EXPECT_DOUBLE_EQ(r.noise[i], plain.noise[i] / r.overlap[i]) << i;
    s.mc = 64;
    const kr::NoiseModel noise =
        kr::make_noise_model(kr::NoiseSource::background, s, r, p.record.size());
    kr::attach_uncertainty(r, kr::monte_carlo(p.record, s, r, noise));
    ASSERT_TRUE(r.uncertainty);
    for (int32_t i = r.k_low; i < 106; i += 7)
        EXPECT_TRUE(std::isfinite(r.uncertainty->beta_total.sigma[i])) << i;
    EXPECT_TRUE(std::isnan(r.uncertainty->beta_total.sigma[r.k_low - 1]));
}

// An overlap too low up to the reference leaves nothing to retrieve, and
// says so; --overlap reads its file when set, and the settings that do not
// go together are refused.
TEST(Overlap, RefusalsAndTheSettings)
{
    NightProfile p = night_profile(0);
    p.settings.full_overlap_km = 9.0;
    try {
        kr::retrieve(p.record, p.settings);
        ADD_FAILURE() << "no error";
    } catch (const kr::InputError &e) {
        EXPECT_NE(std::string(e.what()).find(
                      "the overlap is below 0.3 or not known up to 8.99625 km (full overlap from 9 "
                      "km along the beam, none below), at or above the reference altitude 8 km"),
                  std::string::npos)
            << e.what();
    }

    const std::filesystem::path dir = kr_test::fresh_scratch_dir("kr-overlap");
    const std::string file = (dir / "o.csv").string();
    std::ofstream(file) << "range_km,overlap\n0.1,0.2\n0.5,0.8\n0.8,1\n";
    kr::RunSettings run;
    kr::set_setting(run, "overlap", file);
    ASSERT_TRUE(run.settings.overlap);
    EXPECT_EQ(run.settings.overlap->range_km, (std::vector<double>{0.1, 0.5, 0.8}));
    EXPECT_EQ(kr::get_setting(run, "overlap"), file);
    EXPECT_EQ(kr::overlap_text(run.settings), file + " (3 rows, 0.1 to 0.8 km along the beam)");
    EXPECT_THROW(kr::set_setting(run, "overlap", (dir / "none.csv").string()), kr::InputError);
    kr::set_setting(run, "overlap", "");
    EXPECT_FALSE(run.settings.overlap);
    std::filesystem::remove_all(dir);
}

} // namespace
