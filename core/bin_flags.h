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

inline constexpr BinFlags bin_status(BinFlags flags)
{
    return static_cast<BinFlags>(flags & kBinStatus);
}

} // namespace kr

#endif
