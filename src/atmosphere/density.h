// Molecular number density at one altitude, for one ground temperature and
// pressure, with the whole-step states of the layers kept for the next
// altitude of the same profile.
#ifndef KAVO_ATMOSPHERE_DENSITY_H
#define KAVO_ATMOSPHERE_DENSITY_H

#include <cstdint>

#include "atmosphere/layers.h"

namespace kv {

// The states after the whole steps of each layer for one ground temperature
// T0 (K) and pressure P0 (hPa).  The density after i whole steps of a layer
// depends only on the layer, T0 and P0, so a layer's steps are computed once,
// together, when the first altitude of the layer arrives, and only for the
// layers the altitudes reach.  Lives on the caller's stack for one profile;
// nothing of it outlives the call.
struct Layer_Steps {
    Layer_Steps(double ground_temperature, double ground_pressure) noexcept;

    double ground_temperature; // T0, K
    double ground_density;     // N_g, cm^-3
    std::int32_t done[kLayerCount];
    double density[kStepCount];      // after step i of a layer, cm^-3
    double scale_height[kStepCount]; // H_i of that step, km
};

// Density (cm^-3) at altitude z (km above the ground) for the ground values
// held by steps; fills in the steps of steps that z needs and were missing.
// Below 1 km and for NaN a 10.2-km exponential from the ground density
// (NaN gives NaN); 72 km and above the density at 71 km.  The result is the
// same bits whatever altitudes steps served before.
double Density_At_Altitude(double z, Layer_Steps &steps) noexcept;

} // namespace kv

#endif
