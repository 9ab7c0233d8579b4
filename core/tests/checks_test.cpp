// The checks: a setting given in another unit refused with the likely
// The checks: a setting given in another unit refused with the likely
// unit named, a value from a file's header refused naming the file, the
// warning of a retrieval whose cleared bins are more than a tenth of the
// retrieved ones, and that of one whose bins lie below the molecular
// beyond their noise, the saturation limits of the recorder, and the
// channels at a Raman line.
#include "checks.h"
#include "errors.h"
#include "input/series.h"
#include "pipeline.h"
#include "run_settings.h"
#include "saturation.h"
#include "series_retrieval.h"
#include "synthetic.h"
#include "synthetic_night.h"
#include "uncertainty.h"

#include "builtin_profile.h"
#include "clean_retrieval.h"
#include "night_files.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using kr_test::builtin_settings;
using kr_test::clean_retrieval;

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

bool warns_below_molecular(const kr::Retrieval &r, const char *sigma = "first-order")
{
    for (const std::string &w : r.warnings)
        if (w.find("below the molecular by more than 2 sigma") != std::string::npos)
            return w.find(sigma) != std::string::npos;
    return false;
}

// A reference ratio set too low pulls every bin below the reference under
// the molecular: the built-in profile, without noise (the sigma its floor,
// 1e-3 of the backscatter) and with Gaussian noise of 1 a sample, warns
// from a ratio 1 % too low on; at the right ratio it does not.
TEST(Checks, BinsBelowTheMolecularWarnWhenTheReferenceRatioIsTooLow)
{
    const kr::Settings base = builtin_settings(false);
    const std::vector<double> exact = kr_test::builtin_record(base);
    const std::vector<double> noisy = kr::noisy_record(exact, 3);
    const struct {
        const char *name;
        const std::vector<double> *record;
        double ratio_ref;
        bool warns;
    } cases[] = {
        {"exact", &exact, 1.0, false},
        {"exact, 1 % low", &exact, 0.99, true},
        {"exact, 10 % low", &exact, 0.9, true},
        {"noisy", &noisy, 1.0, false},
        {"noisy, 5 % low", &noisy, 0.95, true},
        {"noisy, 10 % low", &noisy, 0.9, true},
        {"noisy, 5 % high", &noisy, 1.05, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        kr::Settings s = base;
        s.ratio_ref = c.ratio_ref;
        const kr::Retrieval r = kr::retrieve(*c.record, s);
        EXPECT_EQ(warns_below_molecular(r), c.warns);
        const kr::BelowMolecular b = kr::below_molecular(r);
        EXPECT_EQ(b.retrieved, 1040);
        EXPECT_EQ(b.monte_carlo, 0);
    }
}

// The synthetic night's clear air with its shot noise, retrieved as a
// series retrieves it (retrieve_combined, whose noise model gives the
// first-order sigma): two averages of six files and six files alone, of
// the photon-counting channel (Poisson) and of the analog one (the files'
// scatter, one file's own).  At the right reference ratio nothing warns;
// at a ratio 40 % too low, the skew of a real window whose Rayleigh-fit
// slope was 0.61, the check fires.  (The reference window's signal-to-noise
// ratio of a 6-file average is about 15: a ratio 20 % too low lies within
// its 2 sigma; a file alone, of about 8, may lie 40 % off within 3
// sigma.)  The background window's scatter alone, the analog noise model
// that left out the signal's shot noise, made 4 of the 6 analog files
// alone warn.
TEST(Checks, ClearNightProfilesDoNotWarnBelowTheMolecular)
{
    const std::filesystem::path dir = kr_test::fresh_scratch_dir("kr-checks-below-molecular");
    kr::NightOptions night;
    night.count = 20;
    night.bins = 4000;
    std::vector<std::string> paths;
    for (uint32_t i : {0u, 1u, 2u, 3u, 4u, 5u, 14u, 15u, 16u, 17u, 18u, 19u}) {
        paths.push_back((dir / ("f" + std::to_string(i))).string());
        kr::write_licel_file(paths.back(), kr::synthetic_night_file(night, i));
    }
    const struct {
        const char *channel;
        uint32_t average;
        const std::vector<std::string> files;
    } cases[] = {
        {"BC0", 6, paths},
        {"BT0", 6, paths},
        {"BC0", 1, {paths.begin(), paths.begin() + 6}},
        {"BT0", 1, {paths.begin(), paths.begin() + 6}},
    };
    for (const auto &c : cases) {
        kr::SeriesOptions o;
        o.channel = c.channel;
        o.average_count = c.average;
        const kr::SeriesPlan plan = kr::plan_series(c.files, o);
        for (size_t g = 0; g < plan.groups.size(); ++g) {
            SCOPED_TRACE(std::string(c.channel) + ", " + std::to_string(c.average) +
                         " files, profile " + std::to_string(g));
            std::vector<std::string> warnings;
            const kr::CombinedProfile p = kr::read_group(plan, g, o, warnings);
            kr::RunSettings run;
            run.settings.z_ref = 7.0;
            kr::Settings s = kr::profile_settings(run, p);
            kr::Retrieval r;
            kr::retrieve_combined(p, s, 1, r);
            EXPECT_FALSE(warns_below_molecular(r));
            if (c.average == 1)
                continue;
            s.ratio_ref = 0.6;
            kr::retrieve_combined(p, s, 1, r);
            EXPECT_TRUE(warns_below_molecular(r));
        }
    }
    std::filesystem::remove_all(dir);
}

// With --mc the check runs again on the Monte-Carlo sigma where the
// uncertainty is attached: the first-order warning replaced in its place,
// dropped when the wider sigma clears the bins, or added when the narrower
// one does not; a bin without a Monte-Carlo sigma keeps its first-order one.
TEST(Checks, BinsBelowTheMolecularAreCheckedAgainWithTheMonteCarloSigma)
{
    const kr::Settings base = builtin_settings(false);
    const std::vector<double> record = kr::noisy_record(kr_test::builtin_record(base), 3);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char *name;
        double ratio_ref;
        double relative_sigma; // of the Monte-Carlo, times beta_total; NaN: none
        bool first_order, after;
        const char *wording;
    } cases[] = {
        {"wider: dropped", 0.95, 0.2, true, false, ""},
        {"narrower: added", 1.0, 1e-3, false, true, "the Monte-Carlo sigma;"},
        {"none: first-order kept", 0.95, nan, true, true, "the first-order noise"},
        {"both warn: replaced", 0.9, 1e-3, true, true, "the Monte-Carlo sigma;"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        kr::Settings s = base;
        s.ratio_ref = c.ratio_ref;
        kr::Retrieval r = kr::retrieve(record, s);
        ASSERT_EQ(warns_below_molecular(r), c.first_order);
        const std::vector<std::string> before = r.warnings;
        kr::Uncertainty u;
        u.beta_total.sigma.assign(r.beta_total.size(), nan);
        for (size_t i = 0; i < r.beta_total.size(); ++i)
            u.beta_total.sigma[i] = c.relative_sigma * r.beta_total[i];
        kr::attach_uncertainty(r, std::move(u));
        EXPECT_EQ(warns_below_molecular(r, c.wording), c.after);
        // One warning at most, where the first-order one stood.
        EXPECT_EQ(r.warnings.size(), before.size() - (c.first_order ? 1 : 0) + (c.after ? 1 : 0));
        if (c.first_order && c.after) {
            for (size_t i = 0; i < before.size(); ++i) {
                if (before[i].find("below the molecular") != std::string::npos) {
                    EXPECT_NE(r.warnings[i].find(c.wording), std::string::npos) << r.warnings[i];
                }
            }
        }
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

// A value the settings took from a file's header is reported as the
// header's, naming the file, never as an option the user did not give.
TEST(Checks, ValuesFromAHeaderNameTheFile)
{
    struct Case {
        void (*change)(kr::Settings &, kr::SettingSources &);
        const char *message;
    } cases[] = {
        {[](kr::Settings &s, kr::SettingSources &f) {
             s.temperature = -300.0 + 273.15;
             f.temperature = "a.dat";
         },
         "a.dat: the file's header gives a ground temperature of -300 C (-26.85 K), which is "
         "implausible (expected -123.15 to 76.85 C); give --temperature K if the header is "
         "wrong"},
        {[](kr::Settings &s, kr::SettingSources &f) {
             s.temperature = 288.15 + 273.15;
             f.temperature = "a.dat";
         },
         "a.dat: the file's header gives a ground temperature of 288.15 C (561.3 K), which is "
         "implausible (expected -123.15 to 76.85 C, or is it in K?); give --temperature K if "
         "the header is wrong"},
        {[](kr::Settings &s, kr::SettingSources &f) {
             s.pressure = 101325;
             f.pressure = "a.dat";
         },
         "a.dat: the file's header gives a ground pressure of 101325 hPa, which is implausible "
         "(expected 300 to 1100 hPa, or is it in Pa (1013.25 hPa)?); give --pressure HPA if the "
         "header is wrong"},
        {[](kr::Settings &s, kr::SettingSources &f) {
             s.wavelength = 355;
             f.wavelength = "a.dat";
         },
         "a.dat: the file's header gives a wavelength of 35.5 nm, which is implausible (expected "
         "200 nm or more); give --wavelength A if the header is wrong"},
        {[](kr::Settings &s, kr::SettingSources &f) {
             s.bin_width = 0.5;
             f.bin_width = "a.dat";
         },
         "a.dat: the file's header gives bins of 500 m, which is implausible (at most 300 m)"},
    };
    for (const Case &c : cases) {
        kr::Settings s = builtin_settings();
        kr::SettingSources from;
        c.change(s, from);
        try {
            kr::check_settings(s, from);
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const kr::InputError &e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    // The same values given on the command line are the options'.
    kr::Settings s = builtin_settings();
    s.temperature = -300.0 + 273.15;
    EXPECT_THROW(kr::check_settings(s, {}), kr::UsageError);
}

class ChecksOfAFile : public kr_test::NightFiles {};

// From the file to the message: a header whose ground temperature is
// -300 C (a damaged field) is named as the file's.
TEST_F(ChecksOfAFile, AHeaderTemperatureIsTheFiles)
{
    const std::string path =
        write(0, "a", [](kr::LicelFile &f) { f.header.temperature_c = -300.0; });
    const kr::SeriesOptions o;
    std::vector<std::string> warnings;
    const kr::CombinedProfile p = kr::read_group(kr::plan_series({path}, o), 0, o, warnings);
    ASSERT_TRUE(p.temperature_k.has_value());
    kr::Settings s = builtin_settings();
    s.temperature = *p.temperature_k;
    kr::SettingSources from;
    from.temperature = p.files.front();
    try {
        kr::check_settings(s, from);
        ADD_FAILURE() << "accepted";
    } catch (const kr::InputError &e) {
        EXPECT_EQ(std::string(e.what()).rfind(path + ": the file's header gives a ground "
                                                     "temperature of -300 C (-26.85 K)",
                                              0),
                  0u)
            << e.what();
    }
}

// The saturation limits at their edges: an analog mean code per shot
// within one code of full scale (4094 of a 12-bit ADC is, 4093.9 is not),
// a photon rate above 50 MHz without a dead time, and with one the
// registered rate (not the corrected one) times the dead time above 0.1.
TEST(Saturation, LimitsLieWhereTheTableSays)
{
    kr::Settings analog;
    analog.recorder = kr::Recorder::analog;
    analog.adc_bits = 12;
    analog.adc_range_mv = 500.0;
    const double mv_per_code = 500.0 / 4096.0;
    kr::Settings photon;
    photon.recorder = kr::Recorder::photon_counting;
    kr::Settings dead = photon;
    dead.dead_time_ns = 4.0;
    // The corrected rate whose registered rate times 4 ns is 0.1: 25 MHz
    // registered, 25 / (1 - 0.1) corrected.
    const double edge = 25.0 / 0.9;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char *name;
        const kr::Settings *settings;
        double value;
        bool saturated;
    } cases[] = {
        {"analog, full scale", &analog, 4095.0 * mv_per_code, true},
        {"analog, one code below", &analog, 4094.0 * mv_per_code, true},
        {"analog, just over one code below", &analog, 4093.9 * mv_per_code, false},
        {"analog, a fifth of the range", &analog, 100.0, false},
        {"photon, 50 MHz", &photon, 50.0, false},
        {"photon, above 50 MHz", &photon, 50.001, true},
        {"photon, 40 MHz", &photon, 40.0, false},
        {"photon, NaN", &photon, nan, true},
        {"dead time, at the edge", &dead, edge * (1.0 - 1e-9), false},
        {"dead time, past the edge", &dead, edge * (1.0 + 1e-9), true},
        // 27 MHz corrected is 24.4 registered: below the edge, though 27 x 4
        // ns is above 0.1.
        {"dead time, corrected rate above, registered below", &dead, 27.0, false},
        {"dead time, left out by the reader (NaN)", &dead, nan, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kr::saturated_sample(c.value, *c.settings), c.saturated);
    }
    const kr::Settings text; // no recorder: never saturated
    EXPECT_FALSE(kr::saturated_sample(1e9, text));
    EXPECT_FALSE(kr::saturated_sample(nan, text));

    // A glued record: the scaled analog signal's clipping level below the
    // glue window, the counter's pile-up limit above it, either across it.
    kr::Settings glued = dead;
    glued.glued.on = true;
    glued.glued.first = 100;
    glued.glued.last = 200;
    glued.glued.analog_limit = 150.0;
    const struct {
        uint32_t bin;
        double value;
        bool saturated;
    } bins[] = {
        {99, 149.9, false}, {99, 150.0, true},  {99, 40.0, false},
        {150, 40.0, true},  {150, 20.0, false}, {150, 160.0, true},
        {201, 160.0, true}, {201, 20.0, false}, {201, edge * (1.0 + 1e-9), true},
        {201, 27.0, false}, {0, nan, true},     {300, nan, true},
    };
    for (const auto &b : bins)
        EXPECT_EQ(kr::saturated_bin(b.bin, b.value, glued), b.saturated)
            << "bin " << b.bin << ", " << b.value;
    EXPECT_EQ(kr::saturated_bin(5, 50.001, photon), true); // not glued: saturated_sample

    // The level a glued profile's scaled analog signal is held to is the
    // analog test's edge; an ADC not known clips nowhere.
    const double level = kr::analog_clip_level_mv(12, 500.0);
    EXPECT_DOUBLE_EQ(level, 4094.0 * mv_per_code);
    EXPECT_TRUE(kr::analog_clipped(level * (1.0 + 1e-12), 12, 500.0));
    EXPECT_FALSE(kr::analog_clipped(level * (1.0 - 1e-12), 12, 500.0));
    EXPECT_EQ(kr::analog_clip_level_mv(0, 500.0), std::numeric_limits<double>::infinity());
    EXPECT_EQ(kr::analog_clip_level_mv(12, 0.0), std::numeric_limits<double>::infinity());
}

// From the recorder's files to the flags and the warning, through the
// run's settings of a combined profile: a night clipped at the ADC's full
// scale, a photon channel counting past 50 MHz without a dead time, one
// whose dead time of 4 ns is corrected at rates where the correction is
// far above 11 %; and the default night (analog at a fifth of its range,
// photon counts near 40 MHz), and a 2 ns dead time corrected there, not
// flagged at all.
TEST(Saturation, ClippedAndSaturatedNightsAreFlaggedAndWarned)
{
    const std::filesystem::path dir = kr_test::fresh_scratch_dir("kr-checks-saturation");
    const struct {
        const char *name;
        const char *channel;
        double return_scale; // the writer's: > 1 saturates
        double dead_time_ns; // the writer's counter, corrected by the reader
        bool saturated;
    } cases[] = {
        {"default analog", "BT0", 1.0, 0.0, false},
        {"default photon counting", "BC0", 1.0, 0.0, false},
        {"photon counting, 2 ns corrected", "BC0", 1.0, 2.0, false},
        {"analog clipped", "BT0", 8.0, 0.0, true},
        {"photon counting past 50 MHz", "BC0", 4.0, 0.0, true},
        {"photon counting, 4 ns corrected past 11 %", "BC0", 4.0, 4.0, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        kr::NightOptions night;
        night.count = 1;
        night.bins = 2000;
        night.return_scale = c.return_scale;
        night.dead_time_ns = c.dead_time_ns;
        const std::string path = (dir / c.name).string();
        kr::write_licel_file(path, kr::synthetic_night_file(night, 0));
        kr::RunSettings run;
        run.series.channel = c.channel;
        run.series.dead_time_ns = c.dead_time_ns;
        run.settings.z_ref = 7.0;
        std::vector<std::string> warnings;
        const kr::CombinedProfile p =
            kr::read_group(kr::plan_series({path}, run.series), 0, run.series, warnings);
        EXPECT_TRUE(warnings.empty());
        const kr::Settings s = kr::profile_settings(run, p);
        const kr::Retrieval r = kr::retrieve(p.record, s);
        int32_t flagged = 0, in_range = 0;
        for (int32_t i = 0; i < static_cast<int32_t>(r.flag.size()); ++i) {
            const bool f = (r.flag[i] & kr::kBinSaturated) != 0;
            flagged += f ? 1 : 0;
            in_range += f && i >= r.first_retrieved() && i <= r.last_retrieved ? 1 : 0;
            // The flag is the limit's, bin for bin.
            EXPECT_EQ(f, kr::saturated_sample(p.record[i], s)) << i;
        }
        size_t warned = 0;
        for (size_t i = 0; i < r.warnings.size(); ++i)
            warned += r.warnings.code(i) == kr::WarningCode::saturated ? 1 : 0;
        if (c.saturated) {
            EXPECT_GT(in_range, 10);
            EXPECT_EQ(warned, 1u);
        } else {
            EXPECT_EQ(flagged, 0);
            EXPECT_EQ(warned, 0u);
        }
    }
    std::filesystem::remove_all(dir);
}

// The Raman lines: within 1 nm either side (inclusive) of 387 and 408 nm
// (of 355) and 607 and 660 nm (of 532) a warning naming the gas and the
// laser line; the elastic lines and wavelengths just beyond the tolerance
// none.  A raw file's channel decides, whatever the molecular model's
// wavelength; without one (a text profile) the settings' wavelength does.
TEST(RamanLine, ChannelsWithinOneNanometreOfARamanLineWarn)
{
    const struct {
        double channel_nm; // 0: a text profile
        double wavelength_a;
        const char *warning; // its start; nullptr: none
    } cases[] = {
        {355.0, 3550.0, nullptr},
        {532.0, 5320.0, nullptr},
        {1064.0, 10640.0, nullptr},
        {387.0, 3870.0,
         "the channel's wavelength, 387 nm, is the nitrogen Raman line of the 355 nm"},
        {386.0, 3860.0, "the channel's wavelength, 386 nm, is the nitrogen Raman line"},
        {388.0, 3880.0, "the channel's wavelength, 388 nm, is the nitrogen Raman line"},
        {385.9, 3859.0, nullptr},
        {388.1, 3881.0, nullptr},
        {386.7, 3867.0, "the channel's wavelength, 386.7 nm, is the nitrogen Raman line"},
        {407.5, 4075.0,
         "the channel's wavelength, 407.5 nm, is the water vapour Raman line of the "
         "355 nm"},
        {607.0, 6070.0,
         "the channel's wavelength, 607 nm, is the nitrogen Raman line of the 532 nm"},
        {660.4, 6604.0,
         "the channel's wavelength, 660.4 nm, is the water vapour Raman line of "
         "the 532 nm"},
        {661.0, 6610.0, "the channel's wavelength, 661 nm, is the water vapour Raman line"},
        {661.1, 6611.0, nullptr},
        // The channel, not the molecular model's wavelength, decides.
        {607.0, 5320.0, "the channel's wavelength, 607 nm, is the nitrogen Raman line"},
        {532.0, 6070.0, nullptr},
        // A text profile: its wavelength is the only one.
        {0.0, 3870.0, "the wavelength, 387 nm, is the nitrogen Raman line of the 355 nm"},
        {0.0, 5320.0, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.channel_nm) + " nm, " + std::to_string(c.wavelength_a) +
                     " A");
        kr::Settings s;
        s.channel_wavelength_nm = c.channel_nm;
        s.wavelength = c.wavelength_a;
        const std::string w = kr::raman_line_warning(s);
        if (!c.warning) {
            EXPECT_EQ(w, "");
            continue;
        }
        EXPECT_EQ(w.rfind(c.warning, 0), 0u) << w;
        EXPECT_NE(w.find("its elastic retrieval is not meaningful"), std::string::npos) << w;
    }
}

// From the recorder's file to the warning: a night recorded at the
// nitrogen Raman line of 532 nm, its analog channel taken by name (the
// default channel is never a Raman line), warns once with its code, and
// the same night at 532 nm does not.
TEST(RamanLine, ARamanChannelOfARawFileWarnsWithItsCode)
{
    const std::filesystem::path dir = kr_test::fresh_scratch_dir("kr-checks-raman");
    for (const double nm : {532.0, 607.0}) {
        SCOPED_TRACE(nm);
        kr::NightOptions night;
        night.count = 1;
        night.bins = 2000;
        night.wavelength_nm = nm;
        const std::string path = (dir / ("night-" + std::to_string(nm))).string();
        kr::write_licel_file(path, kr::synthetic_night_file(night, 0));
        kr::RunSettings run;
        run.series.channel = "BT0";
        run.settings.z_ref = 7.0;
        std::vector<std::string> warnings;
        const kr::CombinedProfile p =
            kr::read_group(kr::plan_series({path}, run.series), 0, run.series, warnings);
        const kr::Settings s = kr::profile_settings(run, p);
        EXPECT_EQ(s.channel_wavelength_nm, nm);
        const kr::Retrieval r = kr::retrieve(p.record, s);
        size_t raman = 0;
        for (size_t i = 0; i < r.warnings.size(); ++i)
            raman += r.warnings.code(i) == kr::WarningCode::raman_line ? 1 : 0;
        EXPECT_EQ(raman, nm == 607.0 ? 1u : 0u);
    }
    std::filesystem::remove_all(dir);
}

} // namespace
