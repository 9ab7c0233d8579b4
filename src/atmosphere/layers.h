// The six layers of the molecular density model and their 1-km step laws.
//
// From the base b of the layer that holds an altitude, the density is
// carried up in whole steps of 1 km, step i multiplying it by exp(-1 / H_i),
// H_i (km) the density scale height of the hydrostatic law
//     1 / H = g * M / (R * T) + (temperature gradient) / T,
// gravity (m/s^2) falling off with the square of the distance from the
// Earth's centre.  Altitudes in km above the ground, temperatures in K.  The
// constants, and why each is kept as stored, are in atmosphere/constants.h.
//
// Each law is written as the model states it, operation by operation (the
// products of the isothermal layers as single constants, layer 5's radius as
// stored): regrouping a law, or recomputing a constant from its physics,
// would change the last bits of the densities.
#ifndef KAVO_ATMOSPHERE_LAYERS_H
#define KAVO_ATMOSPHERE_LAYERS_H

#include <cstdint>
#include <limits>

#include "atmosphere/constants.h"
#include "frame/round_to_int.h"
#include "frame/square.h"

namespace kv {

constexpr int kLayerCount = 6;

struct Layer {
    double top;              // the band is [previous top, top), km
    double base;             // b: altitude of the layer's base, km
    double base_density;     // cm^-3 at the base (layer 1: the ground density)
    std::int32_t max_steps;  // most whole steps an altitude of the band takes
    std::int32_t first_step; // index of the layer's step 1 in a step table
    double blend_start;      // a: from here the last scale height blends ...
    double end_scale_height; // ... toward E (km), reached at a + 2 km
};

// The model's layers as stored: tops, bases, base densities (cm^-3, to the
// five digits the model keeps), blend starts and end scale heights (km).
// Layer 2 needs no bound on its step count: within its band z - 10.9999 stays
// below 10.0001, and for z above 20.4999 km its ten whole steps run to 21 km,
// one past the layer's top, after which the partial step runs downward.
constexpr Layer kLayers[kLayerCount] = {
    {12.0, 0.0, 0.0 /* N_g of the call */, 11, 0, 10.0, 6.354},
    {21.0, 11.0, 7.5848e18, 10, 11, 19.0, 6.23},
    {33.0, 20.0, 1.8486e18, 12, 21, 31.0, 6.3218},
    {48.0, 32.0, 2.8183e17, 15, 33, 46.0, 8.0424},
    {52.0, 47.0, 3.1115e16, 4, 48, 50.0, 8.6933},
    {72.0, 51.0, 1.8856e16, 20, 52, 70.0, 6.7718},
};
constexpr std::int32_t kStepCount = 72; // sum of max_steps

// Gravity (m/s^2) at distance r (km) from the Earth's centre.
inline double Gravity(double r) noexcept
{
    return kStandardGravity * square(kEarthRadius / r);
}

// min(x, c): x when x is less than c, c otherwise.
inline double Min_Of(double x, double c) noexcept
{
    return (x < c) ? x : c;
}

// The step position of z in its layer is z minus the layer's origin, km
// (constants.h): layer 1 rounds z itself, z - 0.0 being z.
constexpr double kStepOrigins[kLayerCount] = {0.0,          kStepOrigin2, kStepOrigin3,
                                              kStepOrigin4, kStepOrigin5, kStepOrigin6};

// The cap of a layer's whole steps, its max_steps as a double (exact);
// layer 2 has none (+inf, which leaves every finite step position as it is).
constexpr double Step_Cap(int layer) noexcept
{
    return (layer == 1) ? std::numeric_limits<double>::infinity()
                        : static_cast<double>(kLayers[layer].max_steps);
}

// Number of whole steps for altitude z in the band of layer (0-based).
// Within the band the count is between 1 and the layer's max_steps.
inline std::int32_t Whole_Steps(int layer, double z) noexcept
{
    return Round_To_Int(Min_Of(z - kStepOrigins[layer], Step_Cap(layer)));
}

// The layer (0-based) of an altitude z in [1, 72) km: every top is a whole
// kilometre, so z lies below a top exactly when its whole kilometres do, and
// the layer is that of the kilometre [k, k + 1) holding z.
constexpr int kFirstLayeredKm = 1, kLastLayeredKm = 71;
struct Layer_Of_Km {
    int layer[kLastLayeredKm + 1];
};
constexpr Layer_Of_Km Make_Layer_Of_Km() noexcept
{
    Layer_Of_Km t{};
    for (int k = 0; k <= kLastLayeredKm; ++k) {
        int layer = 0;
        while (layer < kLayerCount - 1 && !(static_cast<double>(k) < kLayers[layer].top))
            ++layer;
        t.layer[k] = layer;
    }
    return t;
}
constexpr Layer_Of_Km kLayerOfKm = Make_Layer_Of_Km();

// Scale height H_i (km) of whole step i (1-based) of layer (0-based); the
// ground temperature T0 (K) enters layer 1 only, whose temperature and
// gravity are those of the step's top.
inline double Step_Scale_Height(int layer, std::int32_t i, double T0) noexcept
{
    const double s = static_cast<double>(i);
    switch (layer) {
    case 0: {
        const double T = T0 - kLapseRate1 * s;
        const double g = Gravity(s + kEarthRadius);
        return 1.0 / (g * kMolarMass / (T * kGasConstant) - kLapseRate1 / T);
    }
    case 1: {
        const double g = Gravity((s + kGravityRadius2) - kHalfStep);
        return kGasConstantTimesT2 / (g * kMolarMass);
    }
    case 2: {
        const double T = (s + kBaseTemperature3) - kHalfStep;
        const double g = Gravity((s + kGravityRadius3) - kHalfStep);
        return 1.0 / (g * kMolarMass / (T * kGasConstant) + kGradient3 / T);
    }
    case 3: {
        const double T = (s - kHalfStep) * kGradient4 + kBaseTemperature4;
        const double g = Gravity((s + kGravityRadius4) - kHalfStep);
        return 1.0 / (g * kMolarMass / (T * kGasConstant) + kGradient4 / T);
    }
    case 4: {
        const double g = Gravity((s + kGravityRadius5) - kHalfStep);
        return 1.0 / (g * kMolarMassOverRT5);
    }
    default: {
        const double T = kBaseTemperature6 - (s - kHalfStep) * kLapseRate6;
        const double g = Gravity((s + kGravityRadius6) - kHalfStep);
        return 1.0 / (g * kMolarMass / (T * kGasConstant) - kLapseRate6 / T);
    }
    }
}

} // namespace kv

#endif
