// Constants of the molecular atmosphere: the ground density and the air
// below 1 km, the step laws of the layered density model, and the
// cross-section rows.
//
// Every value is the one the model was defined with, to the digits it was
// defined with, and is used with the operator it was defined with.  Most are
// decimals that binary cannot hold exactly; the nearest double is the value,
// and the rounding of each is part of every result.  None is recomputed from
// its physics: doing so would move results by an ulp or more.
#ifndef KAVO_ATMOSPHERE_CONSTANTS_H
#define KAVO_ATMOSPHERE_CONSTANTS_H

namespace kv {

// ---- Ground density and the air below 1 km ---------------------------------

// 1/1013 hPa^-1: the double nearest 1/1013, by which the ground pressure is
// multiplied.  P0 * (1/1013) rounds differently from P0 / 1013 for about
// four pressures in ten; the product is the defined form.
constexpr double kInverseReferencePressure = 0.0009871668311944718;

// Reference temperature of the ground density, K (15 degrees C), exact to
// the digits given; the density scales by 288.15 / T0.
constexpr double kReferenceTemperature = 288.15;

// Molecular number density at 288.15 K and 1013 hPa, cm^-3, to the four
// digits the model keeps.
constexpr double kReferenceDensity = 2.547e19;

// -1/10.2 km^-1, the exponent per km of the fixed 10.2-km exponential below
// 1 km: the value of -1.0 / 10.2 in double (10.2 rounded first), which lies
// one ulp from the double nearest -1/10.2 (...451).  The altitude is
// multiplied by it; z / -10.2 would round differently for about four
// altitudes in ten.
constexpr double kBelow1KmRate = -0.09803921568627452;

// Altitude from which the layered model applies, km; below it, and for NaN,
// the 10.2-km exponential.
constexpr double kLayeredModelFloor = 1.0;

// ---- Step laws of the layered model ------------------------------------------
//
// The density is carried up in whole steps of kStep km, each multiplying it
// by exp(-kStep / H), with 1 / H = g * M / (R * T) + (gradient) / T: g in
// m s^-2, M in g mol^-1 and R in J mol^-1 K^-1 give g * M / (R * T) per km.

constexpr double kStep = 1.0;     // km, one whole step
constexpr double kHalfStep = 0.5; // km: from a step's top down to its midpoint

// Standard gravity at the Earth's radius, m s^-2; gravity falls off as
// (kEarthRadius / r)^2 with the distance r from the centre.
constexpr double kStandardGravity = 9.80665;
constexpr double kEarthRadius = 6356.77; // km

constexpr double kMolarMass = 28.9644;   // of dry air, g mol^-1
constexpr double kGasConstant = 8.31432; // J mol^-1 K^-1, as the model has it

// Layer 1 (ground to 11 km): temperature T0 - 6.5 K per km, and the same
// 6.5 K/km as the gradient term.  Its steps take the temperature and the
// gravity of the step's top, at radius kEarthRadius + i.
constexpr double kLapseRate1 = 6.5; // K km^-1

// Layer 2 (11-20 km), isothermal at 216.65 K: it holds the product
// R * 216.65 K as one stored constant, 1801.297428 J mol^-1, which is what
// the product gives to its last digit; the scale height is that over g * M.
constexpr double kGasConstantTimesT2 = 1801.297428;
constexpr double kGravityRadius2 = 6367.77; // km: r0 + the base at 11 km

// Layer 3 (20-32 km): from 216.65 K, +1.0 K per km, temperature and gravity
// at the step's midpoint.
constexpr double kBaseTemperature3 = 216.65; // K at 20 km
constexpr double kGradient3 = 1.0;           // K km^-1
constexpr double kGravityRadius3 = 6376.77;  // km: r0 + 20

// Layer 4 (32-47 km): from 228.65 K, +2.8 K per km, at the step's midpoint.
constexpr double kBaseTemperature4 = 228.65; // K at 32 km
constexpr double kGradient4 = 2.8;           // K km^-1
constexpr double kGravityRadius4 = 6388.77;  // km: r0 + 32

// Layer 5 (47-51 km), isothermal at 270.65 K: it holds M / (R * 270.65 K)
// as one stored constant, the double that quotient gives, in s^2 m^-1 km^-1
// (g times it is per km).  Its radius is r0 + 48, not r0 + 47, so the gravity
// of a step is taken half a km above the step's top rather than at its
// midpoint: the model was defined so, and its densities from 47 km up rest
// on it.
constexpr double kMolarMassOverRT5 = 0.012871518034264881;
constexpr double kGravityRadius5 = 6404.77; // km

// Layer 6 (51-71 km): from 270.65 K, -2.8 K per km, at the step's midpoint.
constexpr double kBaseTemperature6 = 270.65; // K at 51 km
constexpr double kLapseRate6 = 2.8;          // K km^-1, subtracted
constexpr double kGravityRadius6 = 6407.77;  // km: r0 + 51

// Whole steps of an altitude z in layers 2 to 6: Round_To_Int(z - origin),
// capped at the layer's step count (layer 1 rounds z itself).  Each origin is
// the base less 0.0001 km, stored as written (10.9999 is not 11.0 - 0.0001 in
// binary): the step counts were defined with these decimals, and which
// altitudes round up depends on their last bit.
constexpr double kStepOrigin2 = 10.9999;
constexpr double kStepOrigin3 = 19.9999;
constexpr double kStepOrigin4 = 31.9999;
constexpr double kStepOrigin5 = 46.9999;
constexpr double kStepOrigin6 = 50.9999;

// The last scale height blends toward the layer's end value over 2 km from
// its blend start: (z - a) is multiplied by 1/2 km^-1, exact.
constexpr double kBlendRate = 0.5; // km^-1

// ---- Molecular backscatter cross-section ---------------------------------------

// Rows 3550, 3870 and 5320: c^2 * kCmPerKm / ((lambda in cm)^4 * 6.48619e38).
// 6.48619e38 cm^-6 is the square of a number density, (2.5468e19 cm^-3)^2 to
// six digits, and each c (about pi (n^2 - 1) of air at the row's wavelength)
// is the row's coefficient to the digits the row was defined with.
constexpr double kDensitySquared = 6.48619e38; // cm^-6
constexpr double kRow3550 = 0.001795357339048; // 355 nm
constexpr double kRow3870 = 0.001790707782;    // 387 nm
constexpr double kRow5320 = 0.001748202034122; // 532 nm

// Rows 2890 and 2990: (10000 / lambda)^x * 4.79852164e-29, a power law of
// their own in the wavenumber (um^-1) with the small exponent x itself and no
// factor kCmPerKm, so these rows are not on the scale of the others; kept as
// the rows were defined.
constexpr double kWavenumberScale = 4.79852164e-29;
constexpr double kExponent2890 = 0.11578;
constexpr double kExponent2990 = 0.108761;

// Written for any wavelength without a row.
constexpr double kUnknownWavelength = -1.0;

// 2^31, exact: a wavelength of this magnitude or more (or NaN, or an
// infinity) has no 32-bit integer part and so no row.
constexpr double kRowKeyLimit = 2147483648.0;

} // namespace kv

#endif
