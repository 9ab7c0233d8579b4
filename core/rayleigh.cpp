#include "rayleigh.h"

#include "beam.h"

#include <limits>

namespace kr {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// NaN comparisons are false, so a NaN wavelength falls outside too.
bool in_range(double wavelength_nm)
{
    return wavelength_nm >= kRayleighMinNm && wavelength_nm <= kRayleighMaxNm;
}

// Inverse square of the vacuum wavelength in micrometres, um^-2: the
// variable both dispersion formulas are written in.
double inverse_square_um(double wavelength_nm)
{
    const double um = wavelength_nm * 1e-3;
    return 1.0 / (um * um);
}

} // namespace

double standard_air_refractive_index(double wavelength_nm)
{
    if (!in_range(wavelength_nm))
        return kNaN;
    // Peck and Reeder (1972), J. Opt. Soc. Am. 62, 958-962, their two-term
    // fit for standard air (15 C, 1013.25 hPa, dry, 300 ppm CO2), as
    // Bucholtz (1995) uses it above 0.23 um:
    //   (n_s - 1) 1e8 = 5791817 / (238.0185 - s^2) + 167909 / (57.362 - s^2),
    // s the vacuum wavenumber in um^-1. It is fitted to measurements from
    // 0.23 to 1.69 um; from 1.69 to 2 um the resonances (near 0.065 and
    // 0.13 um) are far away and n_s - 1 flattens out, falling by only 0.06 %
    // over that stretch, so carrying the fit to 2 um is safe at the 1 % this
    // cross-section is meant for.
    const double s2 = inverse_square_um(wavelength_nm);
    return 1.0 + 1e-8 * (5791817.0 / (238.0185 - s2) + 167909.0 / (57.362 - s2));
}

double standard_air_king_factor(double wavelength_nm)
{
    if (!in_range(wavelength_nm))
        return kNaN;
    // Bates (1984), Planet. Space Sci. 32, 785-790, for 0.2 to 1 um:
    //   F(N2) = 1.034 + 3.17e-4 s^2,
    //   F(O2) = 1.096 + 1.385e-3 s^2 + 1.448e-4 s^4,
    // F(Ar) = 1.00 and F(CO2) = 1.15, s in um^-1, averaged by volume as in
    // Bodhaine et al. (1999), J. Atmos. Oceanic Technol. 16, 1854-1861,
    // Eq. (23), with the 300 ppm CO2 (0.03 %) of the refractive index above.
    // Beyond 1 um the s^2 and s^4 terms together add less than 0.06 % to F,
    // which tends to its long-wave constant, so the formulas carry to 2 um.
    const double s2 = inverse_square_um(wavelength_nm);
    const double f_n2 = 1.034 + 3.17e-4 * s2;
    const double f_o2 = 1.096 + 1.385e-3 * s2 + 1.448e-4 * s2 * s2;
    const double f_ar = 1.00, f_co2 = 1.15;
    const double n2 = 78.084, o2 = 20.946, ar = 0.934, co2 = 0.03; // volume %
    return (n2 * f_n2 + o2 * f_o2 + ar * f_ar + co2 * f_co2) / (n2 + o2 + ar + co2);
}

double standard_air_depolarisation_ratio(double wavelength_nm)
{
    const double f = standard_air_king_factor(wavelength_nm); // NaN outside
    return 6.0 * (f - 1.0) / (3.0 + 7.0 * f);
}

double rayleigh_total_cross_section(double wavelength_nm)
{
    if (!in_range(wavelength_nm))
        return kNaN;
    const double n = standard_air_refractive_index(wavelength_nm);
    const double n2 = n * n;
    // (n^2 - 1) as (n - 1)(n + 1): n - 1 is about 3e-4, and forming n^2 first
    // would lose four of its digits.
    const double lorentz = (n - 1.0) * (n + 1.0) / (n2 + 2.0);
    const double cm = wavelength_nm * 1e-7;
    const double cm4 = (cm * cm) * (cm * cm);
    const double ns = kStandardAirNumberDensity;
    return 24.0 * kPi * kPi * kPi * lorentz * lorentz / (cm4 * ns * ns) *
           standard_air_king_factor(wavelength_nm);
}

double rayleigh_backscatter_cross_section(double wavelength_nm)
{
    if (!in_range(wavelength_nm))
        return kNaN;
    // Bucholtz (1995), Eqs. (12)-(13), at theta = 180 degrees (cos^2 = 1):
    // P(180) = 3 (1 + gamma) / (2 (1 + 2 gamma)), 1.5 without depolarisation,
    // 1.473 to 1.480 for air over 250-2000 nm.
    const double rho = standard_air_depolarisation_ratio(wavelength_nm);
    const double gamma = rho / (2.0 - rho);
    const double p180 = 3.0 / (4.0 * (1.0 + 2.0 * gamma)) * (1.0 + 3.0 * gamma + (1.0 - gamma));
    return rayleigh_total_cross_section(wavelength_nm) * p180 / (4.0 * kPi);
}

} // namespace kr
