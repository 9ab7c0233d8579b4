// The physical Rayleigh cross-sections of standard air against figures
// printed in Bucholtz (1995), Applied Optics 34, 2765-2773: Table 1 (King
// factor F_k, depolarisation ratio rho_n, phase-function gamma), Table 2
// (total cross-section sigma of standard air, cm^2) and Table 3 (the
// coefficients of his fit sigma = A lambda^-(B + C lambda + D / lambda)).
#include "rayleigh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr double kPi = 3.14159265358979323846;

TEST(RayleighTotalCrossSection, MatchesBucholtzTable2)
{
    // Bucholtz Table 2, sigma in cm^2: the rows on either side of the lidar
    // lines 355, 532 and 1064 nm, and the ends of the range.
    const struct {
        double nm, sigma;
    } rows[] = {
        {250.0, 1.259e-25}, {350.0, 2.924e-26},  {360.0, 2.598e-26},  {530.0, 5.245e-27},
        {540.0, 4.860e-27}, {1000.0, 4.010e-28}, {1100.0, 2.734e-28}, {2000.0, 2.485e-29},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.nm);
        EXPECT_NEAR(kr::rayleigh_total_cross_section(row.nm) / row.sigma, 1.0, 0.01);
    }
}

TEST(RayleighKingFactor, MatchesBucholtzTable1)
{
    // Bucholtz Table 1, F_k printed to three decimals and rho_n derived from
    // it. His F_k come from Bates's (1984) table for air; the volume average
    // of Bodhaine et al. (1999) used here sits up to 0.0015 above them in
    // the ultraviolet.
    const struct {
        double nm, king, rho;
    } rows[] = {
        {250.0, 1.062, 0.03565}, {350.0, 1.052, 0.03010},  {400.0, 1.051, 0.02955},
        {550.0, 1.049, 0.02842}, {1000.0, 1.047, 0.02730},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.nm);
        EXPECT_NEAR(kr::standard_air_king_factor(row.nm), row.king, 0.002);
        EXPECT_NEAR(kr::standard_air_depolarisation_ratio(row.nm), row.rho, 0.001);
    }
}

// sigma from Bucholtz's Table 3 fit, lambda in um, cm^2: one set of
// coefficients below 0.5 um, one above.
double bucholtz_fit(double nm)
{
    const double um = nm * 1e-3;
    const bool uv = um < 0.5;
    const double a = uv ? 3.01577e-28 : 4.01061e-28;
    const double b = uv ? 3.55212 : 3.99668;
    const double c = uv ? 1.35579 : 1.10298e-3;
    const double d = uv ? 0.11563 : 2.71393e-2;
    return a * std::pow(um, -(b + c * um + d / um));
}

// The lidar lines: Bucholtz's gamma (Table 1) at the nearest rows, and the
// library's Calc_Betray_Coef rows (cm^2 sr^-1 x 100000, divided back here)
// where it has one.
const struct LidarLine {
    double nm, gamma, library;
} kLines[] = {
    {355.0, 0.01528, 3.128950727e-27},                           // gamma of 350 and 360 nm
    {532.0, 0.01442, 5.882298334e-28},                           // gamma of 500 and 550 nm
    {1064.0, 0.01384, std::numeric_limits<double>::quiet_NaN()}, // gamma of 800-1000 nm
};

TEST(RayleighBackscatter, MatchesBucholtzAtLidarLines)
{
    for (const auto &line : kLines) {
        SCOPED_TRACE(line.nm);
        const double sigma = bucholtz_fit(line.nm);
        EXPECT_NEAR(kr::rayleigh_total_cross_section(line.nm) / sigma, 1.0, 0.01);
        // dsigma/dOmega(180) = sigma P(180) / (4 pi), P(180) from his Eq. (12).
        const double g = line.gamma;
        const double p180 = 3.0 / (4.0 * (1.0 + 2.0 * g)) * (1.0 + 3.0 * g + (1.0 - g));
        EXPECT_NEAR(kr::rayleigh_backscatter_cross_section(line.nm) / (sigma * p180 / (4.0 * kPi)),
                    1.0, 0.01);
    }
}

TEST(RayleighBackscatter, LiesAboveTheLibraryRows)
{
    // The library's rows leave out the King factor and the depolarisation;
    // together they add 3-4 % at 355 and 532 nm.
    for (const auto &line : kLines) {
        if (std::isnan(line.library))
            continue;
        SCOPED_TRACE(line.nm);
        const double ratio = kr::rayleigh_backscatter_cross_section(line.nm) / line.library;
        EXPECT_GT(ratio, 1.025);
        EXPECT_LT(ratio, 1.05);
    }
}

TEST(RayleighBackscatter, FallsSlightlyFasterThanLambdaToMinusFour)
{
    // The dispersion of n_s and of F_k steepen lambda^-4 to about
    // lambda^-4.08 between 355 and 1064 nm (Bucholtz's fit gives 4.080).
    const double exponent = std::log(kr::rayleigh_backscatter_cross_section(355.0) /
                                     kr::rayleigh_backscatter_cross_section(1064.0)) /
                            std::log(1064.0 / 355.0);
    EXPECT_GT(exponent, 4.03);
    EXPECT_LT(exponent, 4.13);
}

TEST(RayleighRange, NaNOutsideFiniteAtTheEnds)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    double (*const functions[])(double) = {
        kr::standard_air_refractive_index, kr::standard_air_king_factor,
        kr::standard_air_depolarisation_ratio, kr::rayleigh_total_cross_section,
        kr::rayleigh_backscatter_cross_section};
    for (auto *f : functions) {
        for (const double nm : {249.99, 2000.01, 0.0, -532.0, 1e9, inf, -inf, nan}) {
            SCOPED_TRACE(nm);
            EXPECT_TRUE(std::isnan(f(nm)));
        }
        for (const double nm : {kr::kRayleighMinNm, kr::kRayleighMaxNm}) {
            SCOPED_TRACE(nm);
            EXPECT_TRUE(std::isfinite(f(nm)));
            EXPECT_GT(f(nm), 0.0);
        }
    }
}

} // namespace
