// The overlap correction: near the instrument the laser beam lies only in
// part inside the telescope's field of view, and the signal is the full
// one times the geometric overlap O(r) <= 1 at range r:
//
//   P(r) = O(r) x P_full(r),  so  P_full(r) = P(r) / O(r)
//
// (the lidar equation with its overlap factor, as Wandinger and Ansmann,
// "Experimental determination of the lidar overlap profile with Raman
// lidar", Applied Optics 41, 511-514, 2002, write it and measure O; the
// correction here divides by an O measured beforehand).
//
// The overlap function is a table of O against the range along the beam
// (input/overlap_file.h), or a range of full overlap alone (O = 1 from it
// on, not known below it: no O is made up).  At each bin centre (range
// (i + 0.5) w, (i + 27.5) w with the trigger delay):
//
//   O >= overlap_min (0.3 by default)   the background-free signal and its
//                                       noise divided by O, the bin flagged
//                                       overlap corrected where O < 1;
//   O < overlap_min, or not known       not retrieved: the retrieval starts
//                                       above the highest such bin, and the
//                                       bin is flagged below overlap (plots
//                                       leave it empty).
//
// Units: ranges in km along the beam, O dimensionless, the signal and
// noise in the record's unit.
#ifndef KAVO_RETRIEVE_OVERLAP_H
#define KAVO_RETRIEVE_OVERLAP_H

#include "bin_flags.h"
#include "settings.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kr {

// Whether the settings hold an overlap function (a table or a full-overlap
// range).
bool has_overlap(const Settings &settings);

// O at the centres of bins 0 .. n - 1 of the settings' grid (bin_width,
// delayed): the table's (overlap_at), or 1 from full_overlap_km on; NaN
// where it is not known.  Empty without an overlap function.
std::vector<double> overlap_at_bins(const Settings &settings, uint32_t n);

// The lowest bin a retrieval may start from: the one above the highest bin
// whose overlap is below `min` or not known (0 when there is none).
int32_t lowest_overlap_bin(const std::vector<double> &overlap, double min);

// The bin's overlap notes: overlap corrected for min <= O < 1, below
// overlap for O < min or not known, none for full overlap.
BinFlags overlap_flags(double overlap, double min);

// The correction of n bins in place: signal[i] and, where noise is not
// null, noise[i] divided by overlap[i] where overlap[i] >= min; the other
// bins left as they are.
void apply_overlap(const double *overlap, double min, double *signal, double *noise, size_t n);

// The overlap function in words for summaries and metadata: "o.txt (12
// rows, 0.05 to 0.8 km)", "full overlap from 0.8 km, none below", "none".
std::string overlap_text(const Settings &settings);

} // namespace kr

#endif
