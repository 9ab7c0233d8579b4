// Calc_Betray_Coef: molecular backscatter cross-section by laser wavelength.
//
// Given the wavelength in angstrom, writes once through cross_section:
// - rows 3550, 3870 and 5320 (355, 387, 532 nm), the fourth-power law
//   c^2 * 100000 / (lambda_cm^4 * 6.48619e38): the cross-section per molecule
//   in cm^2 sr^-1 times 100000;
// - rows 2890 and 2990 (289, 299 nm), a power law in the wavenumber,
//   (10000 / lambda)^x * 4.79852164e-29, with the small exponent x itself and
//   no factor 100000;
// - -1.0 for every other wavelength.
// The row is chosen by the wavelength truncated toward zero, the formula
// takes the wavelength as passed: 3550.5 is computed in row 3550 with
// 3550.5.  NaN, infinities and magnitudes of 2^31 or more, which have no
// 32-bit integer part, receive -1.0.
#include "kavo.h"

#include <cmath>
#include <cstdint>

#include "frame/fp_env.h"
#include "frame/square.h"

namespace {

// Rows 2890 and 2990: w = 10000 / lambda in inverse micrometres.
double Wavenumber_Law(double wavelength, double x) noexcept
{
    const double w = 10000.0 / wavelength;
    const double p = std::pow(w, x);
    return p * 4.79852164e-29;
}

// Rows 3550, 3870 and 5320: lambda in cm, 6.48619e38 in cm^-6.
double Fourth_Power_Law(double wavelength, double c) noexcept
{
    const double numerator = kv::square(c) * 100000.0;
    const double l = wavelength * 1e-8;
    const double denominator = std::pow(l, 4.0) * 6.48619e38;
    return numerator / denominator;
}

double Cross_Section(double wavelength) noexcept
{
    if (!(std::fabs(wavelength) < 2147483648.0))
        return -1.0;
    switch (static_cast<std::int32_t>(wavelength)) { // truncates toward zero
    case 2890:
        return Wavenumber_Law(wavelength, 0.11578);
    case 2990:
        return Wavenumber_Law(wavelength, 0.108761);
    case 3550:
        return Fourth_Power_Law(wavelength, 0.001795357339048);
    case 3870:
        return Fourth_Power_Law(wavelength, 0.001790707782);
    case 5320:
        return Fourth_Power_Law(wavelength, 0.001748202034122);
    default:
        return -1.0;
    }
}

} // namespace

extern "C" void KAVO_CALL Calc_Betray_Coef(double wavelength, double *cross_section)
{
    kv::FpEnv env;
    *cross_section = Cross_Section(kv::fp_opaque(wavelength));
}
