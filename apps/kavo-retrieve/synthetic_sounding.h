// A radiosonde sounding made from the library's own molecular model, written
// in both forms the sounding reader takes (input/sounding.h): a retrieval
// with it must give the molecular profile of the model that made it.
//
// The levels lie on whole metres of geopotential height, as TEXT:LIST
// writes them, and their geometric heights are those the reader turns them
// into, so that both forms carry the same levels.  At each level the
// density is kavo's (sea-level datum, the options' ground values), the
// temperature the 1976 U.S. Standard Atmosphere's (the ground's less 6.5
// K/km below 11 km, fixed above, as kavo's layers) and the pressure the one
// for which the ideal gas has that density at that temperature; where
// kavo's density steps up, which would make the pressure rise with the
// height, the level keeps the pressure below it and the temperature is the
// one that gives kavo's density.  kavo's
// profile steps at 1 km, at 12 km and at the half kilometres of its 1-km
// steps; the levels take both sides of every step (two metres one metre
// apart), so that the steps do not fall between levels farther apart.
#ifndef KAVO_RETRIEVE_SYNTHETIC_SOUNDING_H
#define KAVO_RETRIEVE_SYNTHETIC_SOUNDING_H

#include <cstdint>
#include <string>
#include <vector>

namespace kr {

struct SoundingOptions {
    double bottom_km = 0.0;             // lowest level, above sea level (rounded to a metre)
    double top_km = 20.0;               // highest
    double step_km = 0.2;               // between the regular levels
    double ground_temperature = 288.15; // kavo's at sea level, K
    double ground_pressure = 1013.0;    // hPa
    std::string station = "99999 SYN Synthet";
    int64_t time = 1797984000; // 2026-12-23 00:00:00 UTC, seconds since 1970
};

struct SyntheticSounding {
    // One element per level, bottom up.
    std::vector<int64_t> geopotential_m; // as TEXT:LIST's HGHT
    std::vector<double> height_km;       // geometric, above sea level
    std::vector<double> pressure_hpa, temperature_k, humidity;
    std::vector<double> density; // kavo's, cm^-3
};

SyntheticSounding model_sounding(const SoundingOptions &options = {});

// The table: "# station" and "# time" comments, then pressure_hPa height_m
// temperature_K relative_humidity_percent with every digit the levels need.
std::string sounding_table(const SyntheticSounding &s, const SoundingOptions &options = {});

// TEXT:LIST as the archive's page holds it: HTML, the title, the header,
// the levels in 7-character columns rounded as the archive rounds them (0.1
// hPa, whole metres, 0.1 C, whole per cent), a standard level below the
// lowest with only its pressure and height, and the station information.
std::string sounding_wyoming(const SyntheticSounding &s, const SoundingOptions &options = {});

} // namespace kr

#endif
