// Calc_Betray_Coef: molecular backscatter cross-section by laser wavelength
// (contract: include/kavo.h).
//
// Method.  The row key is the wavelength truncated toward zero to 32 bits,
// a switch on it picks the law and the row's constant, and the law is
// evaluated with the wavelength as passed, one rounded operation at a time
// in the written order: the square of c as c * c (exactly rounded on every
// platform, where pow(c, 2.0) may be an ulp off), lambda^4 by pow4, then the
// products and the quotient.  A wavelength that has no 32-bit integer part
// (NaN, an infinity, a magnitude of 2^31 or more) is refused before the
// conversion, which would be undefined for it.
#include "kavo.h"

#include <cmath>
#include <cstdint>

#include "atmosphere/constants.h"
#include "frame/elementary.h"
#include "frame/fp_env.h"
#include "frame/square.h"
#include "frame/units.h"

namespace {

// Rows 2890 and 2990: w = 10000 / lambda in inverse micrometres.
double Wavenumber_Law(double wavelength, double x) noexcept
{
    const double w = kv::kAngstromPerMicrometre / wavelength;
    const double p = kv::pow(w, x);
    return p * kv::kWavenumberScale;
}

// Rows 3550, 3870 and 5320: l, lambda in cm.
double Fourth_Power_Law(double wavelength, double c) noexcept
{
    const double numerator = kv::square(c) * kv::kCmPerKm;
    const double l = wavelength * kv::kCmPerAngstrom;
    const double denominator = kv::pow4(l) * kv::kDensitySquared;
    return numerator / denominator;
}

double Cross_Section(double wavelength) noexcept
{
    if (!(std::fabs(wavelength) < kv::kRowKeyLimit))
        return kv::kUnknownWavelength;
    switch (static_cast<std::int32_t>(wavelength)) { // truncates toward zero
    case 2890:
        return Wavenumber_Law(wavelength, kv::kExponent2890);
    case 2990:
        return Wavenumber_Law(wavelength, kv::kExponent2990);
    case 3550:
        return Fourth_Power_Law(wavelength, kv::kRow3550);
    case 3870:
        return Fourth_Power_Law(wavelength, kv::kRow3870);
    case 5320:
        return Fourth_Power_Law(wavelength, kv::kRow5320);
    default:
        return kv::kUnknownWavelength;
    }
}

} // namespace

extern "C" void KAVO_CALL Calc_Betray_Coef(double wavelength, double *cross_section)
{
    kv::FpEnv env;
    *cross_section = Cross_Section(kv::fp_opaque(wavelength));
}
