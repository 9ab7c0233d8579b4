// The physical Rayleigh backscatter cross-section of dry standard air, for
// any wavelength from 250 to 2000 nm.
//
// Convention: cross-sections per molecule of dry standard air (15 C,
// 1013.25 hPa, no water vapour, 300 ppm CO2 as the refractive index of Peck
// and Reeder assumes), at the vacuum wavelength, as in Bucholtz (1995),
// Applied Optics 34, 2765-2773:
//
//   sigma_total = 24 pi^3 (n_s^2 - 1)^2 / (lambda^4 N_s^2 (n_s^2 + 2)^2) F_k
//
// with n_s the refractive index of standard air, N_s = 2.546899e19 cm^-3 its
// molecular number density at 288.15 K and 1013.25 hPa, and F_k the King
// factor (6 + 3 rho_n) / (6 - 7 rho_n) of the depolarisation ratio rho_n.
// The depolarisation also enters the phase function,
//
//   P(theta) = 3 / (4 (1 + 2 gamma)) (1 + 3 gamma + (1 - gamma) cos^2 theta),
//   gamma = rho_n / (2 - rho_n),
//
// normalised to 4 pi over the sphere, so that the backscatter cross-section
// is dsigma/dOmega(180) = sigma_total P(180) / (4 pi). With rho_n = 0 this
// is the familiar 3/(8 pi) sigma; the King factor and the depolarisation
// together put the backscatter 3-4 % above the rows of the library's
// Calc_Betray_Coef, which leave them out.
//
// Every function returns NaN outside 250-2000 nm (and for a NaN wavelength).
#ifndef KAVO_RETRIEVE_RAYLEIGH_H
#define KAVO_RETRIEVE_RAYLEIGH_H

namespace kr {

constexpr double kRayleighMinNm = 250.0, kRayleighMaxNm = 2000.0;

// Molecular number density of standard air, 288.15 K and 1013.25 hPa, cm^-3.
constexpr double kStandardAirNumberDensity = 2.546899e19;

// Refractive index n_s of dry standard air (300 ppm CO2) at wavelength_nm.
double standard_air_refractive_index(double wavelength_nm);

// King factor F_k of dry standard air (300 ppm CO2) at wavelength_nm.
double standard_air_king_factor(double wavelength_nm);

// Depolarisation ratio rho_n of dry standard air at wavelength_nm, from the
// King factor: rho_n = 6 (F_k - 1) / (3 + 7 F_k).
double standard_air_depolarisation_ratio(double wavelength_nm);

// Total Rayleigh scattering cross-section per molecule, cm^2, of dry
// standard air at wavelength_nm.
double rayleigh_total_cross_section(double wavelength_nm);

// Backscatter cross-section per molecule at 180 degrees, cm^2 sr^-1, of dry
// standard air at wavelength_nm (250 to 2000 nm; NaN outside).
double rayleigh_backscatter_cross_section(double wavelength_nm);

} // namespace kr

#endif
