// The library's bin rounding, for the host's checks and reports.  The host
// keeps this one copy; it is tested against the exports' own choice of bins.
#ifndef KAVO_RETRIEVE_BINS_H
#define KAVO_RETRIEVE_BINS_H

#include <cstdint>

namespace kr {

// A fraction above one half rounds up, exactly one half rounds down,
// negative values truncate toward zero; NaN gives 0, and values beyond the
// 32-bit range saturate at its bounds.
int32_t round_to_int(double x);

// The bin Klet takes for an altitude z (km, from the start of bin 0) on bins
// of width w (km): round_to_int(z / w) + 1, for the reference and the lowest
// retrieved bin alike.  In 64 bits: the + 1 cannot overflow.
int64_t klet_bin(double z, double w);

// The bin the layer routines take: round_to_int(z / w), no + 1.
int32_t layer_bin(double z, double w);

} // namespace kr

#endif
