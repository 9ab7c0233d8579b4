// The preparation of a profile: the background window's mean and sample
// standard deviation, the molecular cross-section, the library's rows
// where they are physical and the formula elsewhere, and the molecular
// atmosphere's datum at sea level for a station above it; each sample's
// noise.
#include "errors.h"
#include "input/series.h"
#include "pipeline.h"
#include "prepare.h"
#include "run_settings.h"
#include "settings.h"
#include "synthetic_night.h"

#include "builtin_profile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <kavo.h>
#include <optional>
#include <string>
#include <vector>

namespace {

using kr_test::builtin_record;
using kr_test::builtin_settings;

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

// Each sample's noise: Poisson's of the photon-counting exposure; else the
// record's own sigma where it gives one (finite, 0 or more) and the
// background window's scatter in its other samples, or everywhere without
// it.  A sigma shorter than the bins processed is refused.
TEST(Retrieval, NoiseOfEachSampleFromItsModel)
{
    const kr::Settings base = builtin_settings(false);
    std::vector<double> record = builtin_record(base);
    for (size_t j = base.bg_first; j < record.size(); ++j)
        record[j] = (j - base.bg_first) % 2 ? 49.0 : 51.0;
    const double bg = std::sqrt(200.0 / 199.0);
    std::vector<double> given(record.size());
    for (size_t i = 0; i < given.size(); ++i)
        given[i] = 0.5 + 1e-3 * static_cast<double>(i);
    given[7] = NAN;
    given[8] = -1.0;
    given[9] = 0.0;
    const std::vector<double> none;
    const struct {
        const char *name;
        double exposure_us;
        const std::vector<double> *sigma;
        double at5, at7, at8, at9;
    } cases[] = {
        {"the background's", 0.0, &none, bg, bg, bg, bg},
        {"the record's own", 0.0, &given, given[5], bg, bg, 0.0},
        {"photon counting: Poisson's", 1200.0, &given, std::sqrt(record[5] / 1200.0),
         std::sqrt(record[7] / 1200.0), std::sqrt(record[8] / 1200.0),
         std::sqrt(record[9] / 1200.0)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        kr::Settings s = base;
        s.photon_exposure_us = c.exposure_us;
        const kr::Retrieval r = kr::retrieve(record, s, *c.sigma);
        ASSERT_EQ(r.noise.size(), s.bins);
        EXPECT_DOUBLE_EQ(r.noise[5], c.at5);
        EXPECT_DOUBLE_EQ(r.noise[7], c.at7);
        EXPECT_DOUBLE_EQ(r.noise[8], c.at8);
        EXPECT_DOUBLE_EQ(r.noise[9], c.at9);
    }
    const std::vector<double> short_sigma(base.bins - 1, 1.0);
    EXPECT_THROW(kr::retrieve(record, base, short_sigma), kr::InputError);
}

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

// The 1976 standard atmosphere's number density (cm^-3) at a geometric
// altitude z (km) from 11 to 20 km, its isothermal layer, worked out here
// on its own: geopotential height H = r0 z / (r0 + z), pressure
// 226.3206 hPa x exp(-g0 M / R (H - 11 km) / 216.65 K), n = P / (k T).
double standard_density(double z)
{
    const double r0 = 6356.766;
    const double h = r0 * z / (r0 + z);
    const double p_pa = 22632.06 * std::exp(-34.1632 * (h - 11.0) / 216.65);
    return p_pa / (1.380649e-23 * 216.65) * 1e-6;
}

// kavo's datum is sea level: at a station 2,808 m up, the molecular
// backscatter 15 km above the station is the standard atmosphere's at 17.8
// km, with or without the header's temperature and pressure (given at the
// station, the standard ones there).  Heights above the station in kavo's
// place gave 1.55 times too much.
TEST(Atmosphere, DatumIsSeaLevelAtAHighStation)
{
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / "kr-prepare-high-station";
    std::filesystem::create_directories(dir);
    const double h = 2.808;
    const double t_station = 288.15 - 6.5 * h;                                 // K
    const double p_station = 1013.25 * std::pow(t_station / 288.15, 5.255877); // hPa
    const struct {
        const char *what;
        std::optional<double> t_c, p_hpa;
    } cases[] = {
        {"no temperature or pressure in the header", std::nullopt, std::nullopt},
        {"the station's temperature and pressure", t_station - 273.15, p_station},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        kr::NightOptions night;
        night.count = 1;
        night.bins = 2400; // 18 km
        night.noise = false;
        night.altitude_m = h * 1000.0;
        night.temperature_c = c.t_c;
        night.pressure_hpa = c.p_hpa;
        const std::string path = (dir / "a").string();
        kr::write_licel_file(path, kr::synthetic_night_file(night, 0));
        kr::SeriesOptions so;
        std::vector<std::string> warnings;
        const kr::CombinedProfile profile =
            kr::read_group(kr::plan_series({path}, so), 0, so, warnings);

        kr::Settings s;
        kr::station_from_header(s, kr::Given{}, profile);
        EXPECT_EQ(s.station_altitude, h);
        EXPECT_EQ(s.temperature_at_station, c.t_c.has_value());
        s.bin_width = profile.bin_width_km;
        s.bins = static_cast<uint32_t>(profile.record.size());
        s.bg_bins = 240;
        s.bg_first = s.bins - s.bg_bins;
        kr::Prepared p;
        kr::prepare(profile.record, s, p);
        const size_t i = 1999; // 15.0 km above the station
        ASSERT_NEAR(p.altitude[i], 15.0, 0.004);
        const double expected = standard_density(h + p.altitude[i]) * p.cross_section.x1e5;
        EXPECT_NEAR(p.beta_mol[i] / expected, 1.0, 0.01);
        // And near the ground, the station's air: the header's temperature
        // and pressure, within 1 %.
        if (c.t_c) {
            const double rho0 = p_station / (1.380649e-19 * t_station);
            EXPECT_NEAR(p.density[0] / rho0, 1.0, 0.01);
        }
    }
    std::filesystem::remove_all(dir);
}

// The ground values: at the station kavo gives the density of the
// station's temperature and pressure (kavo's own gas law at its datum), to
// rounding, and the ground temperature is T + 6.5 K/km x h; what is not
// measured is the standard atmosphere's at sea level.  A station at 0 m
// takes the settings as they stand.
TEST(Atmosphere, GroundValuesGiveTheStationsDensity)
{
    const struct {
        double h, t, p;
        bool t_measured, p_measured;
    } cases[] = {
        {2.808, 275.0, 730.0, true, true},     {0.2, 288.15, 1013.0, true, true},
        {5.2, 260.0, 540.0, true, true},       {-0.4, 300.0, 1060.0, true, true},
        {2.808, 288.15, 730.0, false, true},   {2.808, 275.0, 1013.0, true, false},
        {2.808, 288.15, 1013.0, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.h) + " km, " + std::to_string(c.t) + " K, " +
                     std::to_string(c.p) + " hPa");
        kr::Settings s;
        s.station_altitude = c.h;
        s.temperature = c.t;
        s.pressure = c.p;
        s.temperature_at_station = c.t_measured;
        s.pressure_at_station = c.p_measured;
        const kr::SeaLevelAtmosphere a = kr::sea_level_atmosphere(s);
        const double t_station = c.t_measured ? c.t : 288.15 - 6.5 * c.h;
        EXPECT_NEAR(a.temperature, t_station + 6.5 * c.h, 1e-12);
        if (!c.p_measured) {
            EXPECT_EQ(a.pressure, 1013.0);
            continue;
        }
        double at_station = c.h, wanted = 0.0;
        kavo(&at_station, 1, a.temperature, a.pressure, &at_station);
        kavo(&wanted, 1, t_station, c.p, &wanted);
        EXPECT_NEAR(at_station / wanted, 1.0, 1e-12);
    }
    kr::Settings zero;
    zero.temperature = 271.3;
    zero.pressure = 987.6;
    zero.temperature_at_station = zero.pressure_at_station = true;
    const kr::SeaLevelAtmosphere a = kr::sea_level_atmosphere(zero);
    EXPECT_EQ(a.temperature, 271.3);
    EXPECT_EQ(a.pressure, 987.6);
}

// A station altitude in metres where km are meant is refused, naming it.
TEST(Atmosphere, StationAltitudeInMetresIsRefused)
{
    kr::Settings s = builtin_settings(false);
    s.station_altitude = 2808.0;
    kr::Prepared p;
    try {
        kr::prepare(builtin_record(s), s, p);
        ADD_FAILURE() << "no error";
    } catch (const kr::InputError &e) {
        EXPECT_NE(std::string(e.what()).find("did you mean 2.808 km (2808 m)?"), std::string::npos)
            << e.what();
    }
}

// A channel that recorded nothing (the synthetic writer's empty analog
// dataset) is an error that says so; the other channel of the same file
// retrieves.  Before, its message blamed the reference window.
TEST(Retrieval, AllZeroChannelIsAnErrorThatSaysSo)
{
    kr::NightOptions night;
    night.count = 3;
    night.bins = 2000;
    night.empty_analog = true;
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / "kr-prepare-empty-channel.raw";
    kr::write_licel_file(path.string(), kr::synthetic_night_file(night, 0));
    for (const char *channel : {"BT0", "BC0"}) {
        SCOPED_TRACE(channel);
        kr::SeriesOptions o;
        o.channel = channel;
        std::vector<std::string> warnings;
        const kr::CombinedProfile p =
            kr::read_group(kr::plan_series({path.string()}, o), 0, o, warnings);
        kr::Settings s;
        s.bins = 1800;
        s.bin_width = p.bin_width_km;
        s.bg_first = 1800;
        s.bg_bins = 200;
        s.z_ref = 7.0;
        if (p.photon_counting) {
            EXPECT_NO_THROW(kr::retrieve(p.record, s));
            continue;
        }
        try {
            kr::retrieve(p.record, s);
            ADD_FAILURE() << "an all-zero channel retrieved";
        } catch (const kr::InputError &e) {
            EXPECT_NE(std::string(e.what()).find("every sample of the profile is 0 (bins 0 to "
                                                 "1999): the channel recorded nothing"),
                      std::string::npos)
                << e.what();
        }
    }
    std::filesystem::remove(path);
}

} // namespace
