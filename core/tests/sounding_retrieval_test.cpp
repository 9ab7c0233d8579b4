// A retrieval with a radiosonde sounding in the molecular model's place: a
// sounding made from the library's own model, written in both forms, gives
// that model's molecular backscatter back; the bins below the lowest level
// are not retrieved; a sounding that does not reach the reference is
// refused.
#include "errors.h"
#include "input/sounding.h"
#include "pipeline.h"
#include "prepare.h"
#include "run_settings.h"
#include "settings_table.h"
#include "sounding_atmosphere.h"
#include "synthetic_sounding.h"
#include "uncertainty.h"

#include "builtin_profile.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace {

using kr_test::builtin_record;
using kr_test::builtin_settings;

std::shared_ptr<const kr::SoundingAtmosphere> atmosphere(const std::string &text)
{
    std::istringstream in(text);
    return std::make_shared<const kr::SoundingAtmosphere>(kr::read_sounding(in, "s.txt"));
}

enum class Form { table, wyoming };

std::string written(const kr::SyntheticSounding &s, const kr::SoundingOptions &o, Form f)
{
    return f == Form::table ? kr::sounding_table(s, o) : kr::sounding_wyoming(s, o);
}

// The largest relative difference of a's molecular backscatter from b's.
double worst(const kr::Retrieval &a, const kr::Retrieval &b, size_t *at)
{
    double w = 0.0;
    for (size_t i = 0; i < a.beta_mol.size(); ++i) {
        const double d = std::fabs(a.beta_mol[i] / b.beta_mol[i] - 1.0);
        if (d > w) {
            w = d;
            *at = i;
        }
    }
    return w;
}

struct ModelCase {
    const char *name;
    Form form;
    double station_km; // the lidar's, and the sounding's lowest level
    double top_km;     // the sounding's highest level
    double zenith_deg;
    double temperature, pressure; // kavo's sea-level values of the model
};

class SoundingOfTheModel : public ::testing::TestWithParam<ModelCase> {};

// The model's molecular backscatter within 0.2 % at every bin, through the
// reader's rounding (TEXT:LIST's 0.1 hPa and 0.1 C), the interpolation
// between levels 200 m apart, and above the top level the standard
// atmosphere scaled to it.
TEST_P(SoundingOfTheModel, GivesTheModelsMolecularBackscatterBack)
{
    const ModelCase &c = GetParam();
    kr::Settings s = builtin_settings();
    s.station_altitude = c.station_km;
    s.zenith_deg = c.zenith_deg;
    s.temperature = c.temperature;
    s.pressure = c.pressure;
    const std::vector<double> record = builtin_record(s);
    const kr::Retrieval model = kr::retrieve(record, s);

    kr::SoundingOptions o;
    o.bottom_km = c.station_km;
    o.top_km = c.top_km;
    o.ground_temperature = model.sea_level.temperature;
    o.ground_pressure = model.sea_level.pressure;
    kr::Settings with = s;
    with.sounding = atmosphere(written(kr::model_sounding(o), o, c.form));
    const kr::Retrieval r = kr::retrieve(record, with);

    size_t at = 0;
    const double w = worst(r, model, &at);
    EXPECT_LT(w, 2e-3) << "bin " << at << ", " << s.station_altitude + r.altitude[at]
                       << " km above sea level";
    // Every bin at or above the lowest level: the retrieval's own bins.
    EXPECT_EQ(r.first_measured, 0);
    EXPECT_FALSE(r.low_from_sounding);
    EXPECT_EQ(r.k_low, model.k_low);
    EXPECT_EQ(r.flag, model.flag);
    EXPECT_NEAR(r.aerosol_od / model.aerosol_od, 1.0, 1e-2);
    RecordProperty("worst_relative_difference", std::to_string(w));
}

INSTANTIATE_TEST_SUITE_P(
    Sounding, SoundingOfTheModel,
    ::testing::Values(ModelCase{"table", Form::table, 0.0, 20.0, 0.0, 288.15, 1013.0},
                      ModelCase{"wyoming", Form::wyoming, 0.0, 20.0, 0.0, 288.15, 1013.0},
                      ModelCase{"table_station", Form::table, 0.2, 20.0, 0.0, 288.15, 1013.0},
                      ModelCase{"wyoming_station", Form::wyoming, 0.2, 20.0, 0.0, 288.15, 1013.0},
                      ModelCase{"wyoming_mountain", Form::wyoming, 1.611, 25.0, 0.0, 288.15,
                                1013.0},
                      ModelCase{"table_tilted", Form::table, 0.2, 20.0, 30.0, 288.15, 1013.0},
                      // Above 6 km the standard atmosphere, scaled to the top level.
                      ModelCase{"table_top_6km", Form::table, 0.0, 6.0, 0.0, 288.15, 1013.0},
                      ModelCase{"wyoming_top_6km", Form::wyoming, 0.2, 6.2, 0.0, 288.15, 1013.0},
                      // A warm, high-pressure ground: the sounding's own model.
                      ModelCase{"table_warm_ground", Form::table, 0.2, 20.0, 0.0, 300.0, 1025.0}),
    [](const ::testing::TestParamInfo<ModelCase> &i) { return std::string(i.param.name); });

// The two forms carry the same levels: the table to every digit, TEXT:LIST
// rounded as the archive rounds.
TEST(SyntheticSounding, BothFormsReadBackAsTheLevelsThatMadeThem)
{
    kr::SoundingOptions o;
    o.bottom_km = 0.2;
    const kr::SyntheticSounding m = kr::model_sounding(o);
    std::istringstream t(kr::sounding_table(m, o)), w(kr::sounding_wyoming(m, o));
    const kr::Sounding table = kr::read_sounding(t, "t.txt");
    const kr::Sounding wyo = kr::read_sounding(w, "w.txt");
    ASSERT_EQ(table.height_km.size(), m.height_km.size());
    ASSERT_EQ(wyo.height_km.size(), m.height_km.size());
    EXPECT_EQ(wyo.height_km, m.height_km); // whole geopotential metres, converted alike
    EXPECT_EQ(wyo.skipped, 1u);            // the standard level below the lowest
    EXPECT_EQ(wyo.station, o.station);
    EXPECT_EQ(table.station, o.station);
    EXPECT_EQ(wyo.time, "2026-12-23T00:00:00Z");
    EXPECT_EQ(table.time, "2026-12-23T00:00:00Z");
    for (size_t i = 0; i < m.height_km.size(); ++i) {
        EXPECT_NEAR(table.height_km[i], m.height_km[i], 1e-13) << i;
        EXPECT_EQ(table.pressure_hpa[i], m.pressure_hpa[i]) << i;
        EXPECT_NEAR(wyo.pressure_hpa[i], m.pressure_hpa[i], 0.05 + 1e-9) << i;
        EXPECT_NEAR(wyo.temperature_k[i], m.temperature_k[i], 0.05 + 1e-9) << i;
        EXPECT_NEAR(kr::number_density(table.pressure_hpa[i], table.temperature_k[i]) /
                        m.density[i],
                    1.0, 1e-14)
            << i;
    }
    // Both sides of kavo's steps at 1 km and 12 km are levels.
    for (const double step : {1.0, 12.0}) {
        const auto above = std::upper_bound(m.height_km.begin(), m.height_km.end(), step);
        ASSERT_NE(above, m.height_km.begin());
        EXPECT_LT(*above - *(above - 1), 0.0011) << step;
    }
}

// A sounding that starts above the lower altitude: the bins below its
// lowest level are not retrieved, flagged below the lowest altitude; the
// molecular optical depth still runs from the instrument.
TEST(SoundingRetrieval, BinsBelowTheLowestLevelAreNotRetrieved)
{
    kr::Settings s = builtin_settings();
    const std::vector<double> record = builtin_record(s);
    const kr::Retrieval model = kr::retrieve(record, s);
    kr::SoundingOptions o;
    o.bottom_km = 1.0;
    kr::Settings with = s;
    with.sounding = atmosphere(kr::sounding_table(kr::model_sounding(o), o));
    const kr::Retrieval r = kr::retrieve(record, with);

    const int32_t first = r.first_measured;
    ASSERT_GT(first, model.k_low);
    EXPECT_GE(r.altitude[first], 1.0);
    EXPECT_LT(r.altitude[first - 1], 1.0);
    EXPECT_TRUE(r.low_from_sounding);
    EXPECT_EQ(r.k_low, first);
    EXPECT_EQ(r.first_retrieved(), first);
    for (int32_t i = 0; i < static_cast<int32_t>(s.bins); ++i) {
        if (i < first) {
            EXPECT_EQ(r.flag[i], kr::kBinBelowLowest) << i;
            EXPECT_TRUE(std::isnan(r.beta_total[i])) << i;
        } else if (i <= r.last_retrieved) {
            EXPECT_EQ(kr::bin_status(r.flag[i]), kr::kBinRetrieved) << i;
            // The model's inversion from the same reference: the same air.
            EXPECT_NEAR(r.beta_total[i] / model.beta_total[i], 1.0, 3e-3) << i;
        }
    }
    // Below the lowest level: the standard atmosphere scaled to it.
    EXPECT_NEAR(r.tau_molecular[first] / model.tau_molecular[first], 1.0, 2e-3);
    EXPECT_NEAR(r.tau_molecular.back() / model.tau_molecular.back(), 1.0, 2e-3);

    // The Monte-Carlo retrieves the same bins.
    kr::Settings mc = with;
    mc.mc = 8;
    const kr::NoiseModel noise =
        kr::make_noise_model(kr::NoiseSource::background, mc, r, record.size(), {});
    const kr::Uncertainty u = kr::monte_carlo(record, mc, r, noise);
    for (int32_t i = 0; i < first; ++i)
        EXPECT_EQ(u.retrieved[i], 0u) << i;
    EXPECT_EQ(u.retrieved[first], 8u);

    // The automatic reference searches above the lowest level only.
    kr::Settings search = with;
    search.z_ref_auto = true;
    search.ref_range_low = 0.5;
    search.ref_range_high = 9.0;
    const kr::Retrieval a = kr::retrieve(record, search);
    ASSERT_FALSE(a.search.windows.empty());
    EXPECT_GT(a.search.windows.front().centre, first);
    EXPECT_EQ(a.k_low, first);
}

TEST(SoundingRetrieval, ASoundingThatStartsAboveTheReferenceIsRefused)
{
    kr::Settings s = builtin_settings(false);
    s.z_ref = 6.0;
    kr::SoundingOptions o;
    o.bottom_km = 6.5;
    s.sounding = atmosphere(kr::sounding_table(kr::model_sounding(o), o));
    try {
        kr::retrieve(builtin_record(s), s);
        ADD_FAILURE() << "no error";
    } catch (const kr::InputError &e) {
        EXPECT_EQ(
            std::string(e.what()),
            "the sounding's lowest level, 6.49964 km above sea level (s.txt:5), lies "
            "6.49964 km above the station, not below the reference altitude 6 km: no bin between "
            "them to retrieve; give a sounding that reaches lower or a higher --z-ref");
    }
}

// The setting names the file; load_sounding reads it, naming the line of a
// bad level.
TEST(SoundingRetrieval, TheSettingNamesTheFileThatLoadSoundingReads)
{
    const std::filesystem::path dir = kr_test::fresh_scratch_dir("kr_sounding_retrieval");
    const std::string good = (dir / "good.txt").string(), bad = (dir / "bad.txt").string();
    kr::SoundingOptions o;
    std::ofstream(good) << kr::sounding_wyoming(kr::model_sounding(o), o);
    std::ofstream(bad) << "pressure_hPa height_m temperature_C\n1000 100 15\n900 1000 -400\n";
    kr::RunSettings r;
    EXPECT_EQ(kr::load_sounding(r), nullptr);
    kr::set_setting(r, "sounding", good);
    EXPECT_EQ(kr::get_setting(r, "sounding"), good);
    const std::shared_ptr<const kr::SoundingAtmosphere> a = kr::load_sounding(r);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->sounding().form, kr::SoundingForm::wyoming);
    kr::set_setting(r, "--sounding", bad);
    try {
        kr::load_sounding(r);
        ADD_FAILURE() << "no error";
    } catch (const kr::InputError &e) {
        EXPECT_EQ(std::string(e.what()),
                  bad + ":3: temperature_C -400: a temperature of -126.85 K is implausible "
                        "(expected 150 to 350 K)");
    }
    std::filesystem::remove_all(dir);
}

} // namespace
