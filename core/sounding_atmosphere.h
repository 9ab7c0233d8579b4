// The molecular atmosphere of a radiosonde sounding (input/sounding.h) on a
// lidar's bins, in place of the library's model (kavo), and the molecular
// transmission of a prepared profile at a second wavelength.
//
// Heights.  The sounding's heights are above sea level, as kavo's datum is:
// a bin meets the sounding at the station's altitude plus its height above
// the station (prepare.h).
//
// Between two levels ln P and T are linear in the height, and the number
// density is the ideal gas's, n = P / (k_B T): the count of every molecule,
// dry air and water vapour alike, so that the humidity does not change it.
// The cross-section is dry air's for every molecule (prepare.h): water
// vapour scatters about a quarter less than the dry air it replaces (its
// refractivity is about 0.86 times air's at the same number density), so
// the true molecular backscatter lies below by about a quarter of the
// vapour's mole fraction, up to 1 % in a tropical boundary layer (4 %
// vapour) and below 0.1 % above 5 km.  The humidity is read and recorded,
// not used.
//
// Outside the levels the library's standard atmosphere continues: kavo at
// its sea-level datum with the standard 288.15 K and 1013 hPa, scaled by
// the ratio of the sounding's density to kavo's at the top level (above
// it) or at the lowest level (below it), so that the profile is
// continuous there.  The bins below the lowest level are not retrieved (the
// pipeline starts the inversion at the first bin at or above it); their
// density serves the molecular optical depth from the instrument alone.
#ifndef KAVO_RETRIEVE_SOUNDING_ATMOSPHERE_H
#define KAVO_RETRIEVE_SOUNDING_ATMOSPHERE_H

#include "input/sounding.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kr {

struct Prepared; // prepare.h
struct Settings; // settings.h

// Boltzmann's constant, J K^-1, exact in the SI since 2019.
constexpr double kBoltzmann = 1.380649e-23;
// Molecules cm^-3 of an ideal gas per hPa and per 1/K: 100 Pa / k_B in
// m^-3, times 1e-6.  kavo's gas law (kavo.h, Note 1: 2.547e19 cm^-3 at
// 288.15 K and 1013 hPa) is 0.027 % above it.
constexpr double kMoleculesPerHpaKelvin = 1e-4 / kBoltzmann;

// The ideal gas's number density, cm^-3: pressure_hpa x
// kMoleculesPerHpaKelvin / temperature_k.
double number_density(double pressure_hpa, double temperature_k);

// kavo's ground values for the standard atmosphere beyond the levels.
constexpr double kStandardSeaLevelTemperature = 288.15; // K
constexpr double kStandardSeaLevelPressure = 1013.0;    // hPa

class SoundingAtmosphere {
  public:
    // The sounding's levels, at least two, heights strictly increasing (as
    // read_sounding gives them); their ln P and the standard atmosphere's
    // density at the lowest and the top level.
    explicit SoundingAtmosphere(Sounding sounding);

    const Sounding &sounding() const { return s_; }
    double bottom_km() const { return s_.height_km.front(); } // above sea level
    double top_km() const { return s_.height_km.back(); }
    // The sounding's density over the standard atmosphere's, at the lowest
    // and the top level.
    double bottom_ratio() const { return bottom_ratio_; }
    double top_ratio() const { return top_ratio_; }

    // The number density, cm^-3, at station_altitude_km + height_km[i]
    // (km above sea level) for every i, into density (resized).  The
    // altitudes may be in any order.
    void density(const std::vector<double> &height_km, double station_altitude_km,
                 std::vector<double> &density) const;
    // The same at one altitude above sea level.
    double density_at(double altitude_km) const;

  private:
    size_t level_below(double altitude_km, size_t hint) const;
    double inside(double altitude_km, size_t level) const;

    Sounding s_;
    std::vector<double> log_pressure_;
    double bottom_ratio_ = 1.0, top_ratio_ = 1.0;
};

// The one-way molecular transmission at wavelength_a (angstrom) from the
// instrument to each bin of a prepared profile: exp(-tau), tau the
// molecular optical depth as the pipeline forms it at the laser's
// wavelength (the density times the cross-section of settings' mode at
// wavelength_a, turned into extinction and summed by Acof over the bin
// width), so that at the laser's own wavelength it is exp(-tau_molecular)
// to the bit.  For a Raman channel at wavelength_a the two-way molecular
// transmission is this times the laser's.  Throws InputError for a
// wavelength without a cross-section, and for a cross-section given alone
// (--cross-section X holds for the laser's wavelength only).
void molecular_transmission(const Prepared &prepared, const Settings &settings, double wavelength_a,
                            std::vector<double> &transmission);

} // namespace kr

#endif
