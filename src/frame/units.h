// Unit conversions that the routines of more than one subsystem apply.
//
// Each is used with the operator that the formulas were defined with (a
// product or a quotient, never its reciprocal), so every result keeps its
// bits.
#ifndef KAVO_FRAME_UNITS_H
#define KAVO_FRAME_UNITS_H

namespace kv {

// Centimetres per kilometre, exact in binary.  Klet integrates over
// bin_width * kCmPerKm, the bin width in cm, so that it takes the molecular
// backscatter per cm per sr; the fourth-power rows of Calc_Betray_Coef carry
// the same factor, so that a density in cm^-3 times the cross-section is a
// backscatter coefficient in km^-1 sr^-1.
constexpr double kCmPerKm = 100000.0;

// Centimetres per angstrom: the double nearest 1e-8, which is not exact in
// binary.  The cross-section law multiplies by it (wavelength * 1e-8), and
// that product, not wavelength / 1e8, is the one the rows were defined with.
constexpr double kCmPerAngstrom = 1e-8;

// Angstrom per micrometre, exact: 10000 / wavelength is the wavenumber in
// inverse micrometres of the 289 and 299 nm rows.
constexpr double kAngstromPerMicrometre = 10000.0;

} // namespace kv

#endif
