#include "sounding_atmosphere.h"

#include "beam.h"
#include "errors.h"
#include "format.h"
#include "prepare.h"
#include "settings.h"

#include "frame/elementary.h"

#include <kavo.h>

#include <algorithm>
#include <utility>

namespace kr {

namespace {

// kavo's standard atmosphere at one altitude above sea level.
double standard_density(double altitude_km)
{
    double n = altitude_km;
    kavo(&n, 1, kStandardSeaLevelTemperature, kStandardSeaLevelPressure, &n);
    return n;
}

} // namespace

double number_density(double pressure_hpa, double temperature_k)
{
    return pressure_hpa * kMoleculesPerHpaKelvin / temperature_k;
}

SoundingAtmosphere::SoundingAtmosphere(Sounding sounding) : s_(std::move(sounding))
{
    const size_t n = s_.height_km.size();
    if (n < 2 || s_.pressure_hpa.size() != n || s_.temperature_k.size() != n)
        throw InputError(s_.name + ": a sounding needs 2 levels or more, each with a pressure "
                                   "and a temperature");
    log_pressure_.resize(n);
    for (size_t i = 0; i < n; ++i)
        log_pressure_[i] = kv::log(s_.pressure_hpa[i]);
    bottom_ratio_ = number_density(s_.pressure_hpa.front(), s_.temperature_k.front()) /
                    standard_density(s_.height_km.front());
    top_ratio_ = number_density(s_.pressure_hpa.back(), s_.temperature_k.back()) /
                 standard_density(s_.height_km.back());
}

// The level k below z, h[k] <= z < h[k + 1] (z <= h[k + 1] for the top
// interval), z within the levels; hint, a guess, is taken or its next when
// it fits (the bins of a profile meet the levels in order), else the
// levels are searched.
size_t SoundingAtmosphere::level_below(double z, size_t hint) const
{
    const std::vector<double> &h = s_.height_km;
    const size_t last = h.size() - 1;
    for (size_t k = hint; k < last && k <= hint + 1; ++k)
        if (h[k] <= z && (z < h[k + 1] || k + 1 == last))
            return k;
    const size_t k = static_cast<size_t>(std::upper_bound(h.begin(), h.end(), z) - h.begin());
    return std::min(std::max<size_t>(k, 1), last) - 1;
}

// Between the levels k and k + 1 that hold z: ln P and T linear in z.
double SoundingAtmosphere::inside(double z, size_t k) const
{
    const std::vector<double> &h = s_.height_km;
    const double t = (z - h[k]) / (h[k + 1] - h[k]);
    const double log_p = log_pressure_[k] + t * (log_pressure_[k + 1] - log_pressure_[k]);
    const double temperature =
        s_.temperature_k[k] + t * (s_.temperature_k[k + 1] - s_.temperature_k[k]);
    return number_density(kv::exp(log_p), temperature);
}

double SoundingAtmosphere::density_at(double z) const
{
    if (z < bottom_km())
        return standard_density(z) * bottom_ratio_;
    if (z > top_km())
        return standard_density(z) * top_ratio_;
    return inside(z, level_below(z, 0));
}

void SoundingAtmosphere::density(const std::vector<double> &height_km, double station_altitude_km,
                                 std::vector<double> &density) const
{
    const size_t n = height_km.size();
    density.resize(n);
    // The standard atmosphere in one call where an altitude lies beyond the
    // levels (each altitude is read before its result is written), then
    // the levels where they reach.
    bool beyond = false;
    for (size_t i = 0; i < n; ++i) {
        density[i] = station_altitude_km + height_km[i];
        beyond = beyond || density[i] < bottom_km() || density[i] > top_km();
    }
    if (beyond)
        kavo(density.data(), static_cast<int32_t>(n), kStandardSeaLevelTemperature,
             kStandardSeaLevelPressure, density.data());
    size_t k = 0;
    for (size_t i = 0; i < n; ++i) {
        const double z = station_altitude_km + height_km[i];
        if (z < bottom_km()) {
            density[i] = density[i] * bottom_ratio_;
        } else if (z > top_km()) {
            density[i] = density[i] * top_ratio_;
        } else {
            k = level_below(z, k);
            density[i] = inside(z, k);
        }
    }
}

void molecular_transmission(const Prepared &p, const Settings &s, double wavelength_a,
                            std::vector<double> &transmission)
{
    if (s.cross_section_mode == CrossSectionMode::given)
        throw InputError("the cross-section given (--cross-section) is the laser wavelength's; "
                         "the molecular transmission at " +
                         format::g(wavelength_a) +
                         " A needs the library's rows or the physical formula");
    Settings at = s;
    at.wavelength = wavelength_a;
    const CrossSection cs = molecular_cross_section(at);
    const size_t n = p.density.size();
    std::vector<double> ext(n), tau(n);
    for (size_t i = 0; i < n; ++i)
        ext[i] = p.density[i] * cs.x1e5;
    Acof(ext.data(), static_cast<int32_t>(n), s.bin_width, tau.data());
    transmission.resize(n);
    for (size_t i = 0; i < n; ++i)
        transmission[i] = kv::exp(-tau[i]);
}

} // namespace kr
