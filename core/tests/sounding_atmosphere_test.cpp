// The molecular atmosphere of a sounding: the ideal gas's density, ln P and
// T linear between the levels, the standard atmosphere scaled beyond them,
// and the molecular transmission at a second wavelength.
#include "errors.h"
#include "pipeline.h"
#include "prepare.h"
#include "sounding_atmosphere.h"

#include "builtin_profile.h"
#include "same_bits.h"

#include "frame/elementary.h"

#include <gtest/gtest.h>

#include <kavo.h>

#include <cmath>
#include <vector>

namespace {

using kr::SoundingAtmosphere;

kr::Sounding levels(const std::vector<double> &z, const std::vector<double> &p,
                    const std::vector<double> &t)
{
    kr::Sounding s;
    s.name = "s.txt";
    s.height_km = z;
    s.pressure_hpa = p;
    s.temperature_k = t;
    s.humidity.assign(z.size(), NAN);
    for (size_t i = 0; i < z.size(); ++i)
        s.lines.push_back(static_cast<long>(i + 2));
    return s;
}

double standard(double z)
{
    kavo(&z, 1, kr::kStandardSeaLevelTemperature, kr::kStandardSeaLevelPressure, &z);
    return z;
}

TEST(NumberDensity, IsTheIdealGassAndKavosGasLawIsClose)
{
    // Loschmidt's constant, 273.15 K and 1013.25 hPa: 2.686780111e19 cm^-3.
    EXPECT_NEAR(kr::number_density(1013.25, 273.15) / 2.686780111e19, 1.0, 1e-9);
    // kavo at sea level for the same air: 0.027 % above.
    double n0 = 0.0;
    kavo(&n0, 1, 288.15, 1013.0, &n0);
    EXPECT_NEAR(n0 / kr::number_density(1013.0, 288.15) - 1.0, 2.7e-4, 1e-5);
}

// An isothermal sounding has ln P linear in height: the interpolation is
// exact between its levels, whatever their spacing.
TEST(SoundingAtmosphere, ExactForAnIsothermalLayer)
{
    const double scale = 7.0; // km
    const std::vector<double> z = {0.3, 1.1, 4.0, 9.5};
    std::vector<double> p, t(z.size(), 250.0);
    for (const double h : z)
        p.push_back(1000.0 * std::exp(-(h - 0.3) / scale));
    const SoundingAtmosphere a(levels(z, p, t));
    for (double h = 0.3; h <= 9.5; h += 0.0371) {
        const double expected = kr::number_density(1000.0 * std::exp(-(h - 0.3) / scale), 250.0);
        EXPECT_NEAR(a.density_at(h) / expected, 1.0, 1e-13) << h << " km";
    }
}

TEST(SoundingAtmosphere, LevelsMidpointsAndTheStandardAtmosphereBeyond)
{
    const SoundingAtmosphere a(
        levels({1.2, 2.0, 5.0}, {900.0, 800.0, 540.0}, {280.0, 274.0, 255.0}));
    // At a level: its own P and T.
    EXPECT_NEAR(a.density_at(2.0) / kr::number_density(800.0, 274.0), 1.0, 1e-15);
    // Half way: the geometric mean of the pressures, the mean temperature.
    EXPECT_NEAR(a.density_at(3.5) / kr::number_density(std::sqrt(800.0 * 540.0), 264.5), 1.0,
                1e-14);
    // Beyond: the standard atmosphere, scaled to meet the levels.
    EXPECT_EQ(a.top_ratio(), kr::number_density(540.0, 255.0) / standard(5.0));
    EXPECT_EQ(a.bottom_ratio(), kr::number_density(900.0, 280.0) / standard(1.2));
    for (const double z : {5.001, 7.0, 12.0, 30.0, 80.0})
        EXPECT_EQ(a.density_at(z), standard(z) * a.top_ratio()) << z;
    for (const double z : {-0.4, 0.0, 1.1})
        EXPECT_EQ(a.density_at(z), standard(z) * a.bottom_ratio()) << z;
    // Continuous at both ends (kavo itself steps at 1 km and at every
    // half km above).
    EXPECT_NEAR(a.density_at(5.0 + 1e-9) / a.density_at(5.0), 1.0, 1e-9);
    EXPECT_NEAR(a.density_at(1.2 - 1e-9) / a.density_at(1.2), 1.0, 1e-9);
}

// On a lidar's bins: the station's altitude plus each height, the same
// values as one altitude at a time, in any order.
TEST(SoundingAtmosphere, BinsMeetTheSoundingAtTheStationsAltitudePlusTheirHeight)
{
    const SoundingAtmosphere a(
        levels({1.0, 2.0, 5.0}, {900.0, 800.0, 540.0}, {280.0, 274.0, 255.0}));
    // Out of order, on the levels (0.8 + 0.2 is 1 exactly, 0.8 + 4.2 is
    // 5), beyond them, and in order as a profile's bins meet them.
    std::vector<double> heights = {0.0, 0.5, 4.1, 1.2, 2.5, 3.9, 6.0, 0.2, 4.2, 0.2};
    for (int i = 0; i < 600; ++i)
        heights.push_back(0.01 * i);
    std::vector<double> n;
    a.density(heights, 0.8, n);
    ASSERT_EQ(n.size(), heights.size());
    for (size_t i = 0; i < heights.size(); ++i)
        EXPECT_TRUE(kr_test::same(n[i], a.density_at(0.8 + heights[i]))) << heights[i];
}

TEST(SoundingAtmosphere, RefusesFewerThanTwoLevels)
{
    EXPECT_THROW(SoundingAtmosphere(levels({1.0}, {900.0}, {280.0})), kr::InputError);
}

// The transmission at the laser's wavelength is the pipeline's own
// exp(-tau); at a Raman wavelength its optical depth scales as the
// cross-sections do.
TEST(MolecularTransmission, TheLasersIsThePipelinesAndARamanLineScalesByItsCrossSection)
{
    kr::Settings s = kr_test::builtin_settings(false);
    s.wavelength = 3550.0;
    const kr::Retrieval r = kr::retrieve(kr_test::builtin_record(s), s);
    std::vector<double> laser, raman;
    kr::molecular_transmission(r, s, 3550.0, laser);
    ASSERT_EQ(laser.size(), r.tau_molecular.size());
    for (size_t i = 0; i < laser.size(); ++i)
        ASSERT_TRUE(kr_test::same(laser[i], kv::exp(-r.tau_molecular[i]))) << i;

    kr::molecular_transmission(r, s, 3870.0, raman);
    kr::Settings at_raman = s;
    at_raman.wavelength = 3870.0;
    const double ratio =
        kr::molecular_cross_section(at_raman).x1e5 / kr::molecular_cross_section(s).x1e5;
    EXPECT_NEAR(ratio,
                std::pow(3550.0 / 3870.0, 4.0) * 0.001790707782 * 0.001790707782 /
                    (0.001795357339048 * 0.001795357339048),
                1e-12);
    for (size_t i = 0; i < raman.size(); i += 97)
        EXPECT_NEAR(std::log(raman[i]) / std::log(laser[i]), ratio, 1e-12) << i;
    // 407 nm (the water vapour line of 355 nm) has no library row: the formula.
    kr::molecular_transmission(r, s, 4074.0, raman);
    EXPECT_GT(raman.back(), laser.back());
    EXPECT_LT(raman.back(), 1.0);
}

TEST(MolecularTransmission, NeedsACrossSectionAtTheSecondWavelength)
{
    kr::Settings s = kr_test::builtin_settings(false);
    const kr::Retrieval r = kr::retrieve(kr_test::builtin_record(s), s);
    std::vector<double> t;
    EXPECT_THROW(kr::molecular_transmission(r, s, 30000.0, t), kr::InputError);
    s.cross_section_mode = kr::CrossSectionMode::given;
    s.cross_section = 6e-28;
    try {
        kr::molecular_transmission(r, s, 6070.0, t);
        ADD_FAILURE() << "no error";
    } catch (const kr::InputError &e) {
        EXPECT_NE(std::string(e.what()).find("the laser wavelength's"), std::string::npos)
            << e.what();
    }
}

} // namespace
