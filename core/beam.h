// Where a lidar bin lies: along the beam (range) and above the instrument
// (height), the trigger delay's offset, and the unit factors the library's
// exports carry.  One home for each convention; every step of the core
// takes it from here.
#ifndef KAVO_RETRIEVE_BEAM_H
#define KAVO_RETRIEVE_BEAM_H

#include <cmath>
#include <cstdint>

namespace kr {

constexpr double kPi = 3.14159265358979323846;

// Centimetres per kilometre, exact in binary.  Klet integrates over the bin
// width in cm, so it takes the molecular backscatter per cm per sr and
// gives the total backscatter back in the same unit; Calc_Betray_Coef's
// cross-section carries the same factor (cm^2 sr^-1 x 100000), so that a
// density in cm^-3 times it is a backscatter in km^-1 sr^-1.
constexpr double kCmPerKm = 100000.0;

// The trigger delay: with the flag set the library puts bin i at (i + 27.5)
// bin widths, so bin 0 begins 27 bin widths out.
constexpr double kDelayBins = 27.0;
constexpr double kDelayCentre = 27.5;

// cos(zenith) of a beam pointing zenith_deg from the vertical: heights are
// range x cos(zenith).  Exactly 1 for a vertical beam, so that the vertical
// case multiplies and divides by 1 and keeps every bit.
inline double cos_zenith(double zenith_deg)
{
    return zenith_deg == 0.0 ? 1.0 : std::cos(zenith_deg * (kPi / 180.0));
}

// The range where bin 0 begins, km: 0, or 27 bin widths with the delay.
inline double first_bin_start(double bin_width, bool delayed)
{
    return delayed ? kDelayBins * bin_width : 0.0;
}

// The range of bin i's centre, (i + 0.5) bin widths, or (i + 27.5) with the
// trigger delay: the range L_Si_to_RCS squares.
inline double bin_centre_range(int64_t i, double bin_width, bool delayed)
{
    return ((delayed ? kDelayCentre : 0.5) + static_cast<double>(i)) * bin_width;
}

} // namespace kr

#endif
