// The flags of a bin of a retrieval, as every output records them.
#ifndef KAVO_RETRIEVE_BIN_FLAGS_H
#define KAVO_RETRIEVE_BIN_FLAGS_H

#include <cstdint>

namespace kr {

// What became of a bin: one byte, 0 for "retrieved, nothing to note".  Its
// low two bits hold the bin's status, one of the four values below; the
// bits above them are notes on the bin, a bit each, so that a reader tests
// a note with its mask and the status with kBinStatus.
using BinFlags = uint8_t;

constexpr BinFlags kBinRetrieved = 0;   // total backscatter retrieved
constexpr BinFlags kBinCleared = 1;     // retrieved negative or NaN, cleared
constexpr BinFlags kBinBelowLowest = 2; // below the lowest retrieved altitude
constexpr BinFlags kBinAboveReference =
    3;                                // the reference bin and above, or beyond the last kept bin
constexpr BinFlags kBinStatus = 0x03; // the status bits

// The notes, a bit each above the status (all eight bits: the byte is
// unsigned in a netCDF file).
constexpr BinFlags kBinLowSnr = 0x04;       // the signal is near its noise
constexpr BinFlags kBinSignalLost = 0x08;   // no usable signal: in or below a run without signal
constexpr BinFlags kBinSaturated = 0x10;    // the recorder saturated or clipped
constexpr BinFlags kBinBridged = 0x20;      // no signal: its logarithm interpolated
constexpr BinFlags kBinBelowOverlap = 0x40; // overlap below the lowest corrected, or not known
constexpr BinFlags kBinOverlapCorrected = 0x80; // the signal divided by an overlap below 1
constexpr BinFlags kBinNotes = 0xfc;            // every note bit

inline constexpr BinFlags bin_status(BinFlags flags)
{
    return static_cast<BinFlags>(flags & kBinStatus);
}

// The notes a picture leaves empty: noise, a saturated recorder or a bin
// below the overlap, not the atmosphere.  A bridged bin is drawn (its
// neighbours hold signal), and so is one whose overlap was corrected.
constexpr BinFlags kBinNotDrawn = kBinLowSnr | kBinSignalLost | kBinSaturated | kBinBelowOverlap;

// True when a picture draws the bin's retrieved values: retrieved, none of
// kBinNotDrawn (a cleared bin has no value to draw).
inline constexpr bool bin_drawn(BinFlags flags)
{
    return bin_status(flags) == kBinRetrieved && (flags & kBinNotDrawn) == 0;
}

} // namespace kr

#endif
