// One lidar profile from a text or CSV file: encodings, header line, range
// column, and the placement of the samples on the library's bin grid.
#ifndef KAVO_RETRIEVE_TEXT_PROFILE_H
#define KAVO_RETRIEVE_TEXT_PROFILE_H

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace kr {

struct TextReadOptions {
    bool decimal_comma = false;   // ',' is the decimal mark; never a separator
    uint64_t max_bins = 10000000; // more samples than this is an error
    // --sigma-column N: column N (1-based) holds each sample's standard
    // deviation, in the sample's unit, and the other one or two columns are
    // read as without it (sample, or range and sample); 0: no such column,
    // and a third column is an error.
    uint32_t sigma_column = 0;
    static constexpr size_t kMaxLine = 65536; // bytes; a longer line is an error
};

// A profile as the file holds it.
struct TextProfile {
    std::string name;            // for messages: the path, or "<stdin>"
    std::vector<double> samples; // the sample column
    std::vector<double> ranges;  // the range column as written (file's unit); empty without one
    std::vector<double> sigma;   // the sigma column, one per sample; empty without one
    // One unit of the last digit printed in the range column, in the file's
    // unit: 0.0001 for "0.0038", 0.1 for "7.5", 1 for "15", 0.001 for
    // "1.5e-2"; 0 without a range column.  Over many lines it is the unit of
    // the last digit at the largest range when that range is written with as
    // many significant digits as the most precise line: a writer that drops
    // trailing zeros ("0.04" for 0.04000, "0" for 0.0000) does not widen it,
    // and one that keeps a fixed number of significant digits (%g) gets the
    // coarse rounding of its far ranges.
    double range_digit = 0.0;
    std::vector<long> sample_lines; // line number of each sample, for messages
};

// Reads one column (samples) or two (range, sample), and with
// options.sigma_column the sigma column besides them (finite, 0 or more).
// Throws InputError naming the source, the line and what was expected; a
// field quoted in a message shows its control bytes (and any byte beyond
// ASCII) as '?', as the raw reader does.  UTF-16 is refused: a byte-order
// mark, or without one a NUL beside every character from the first byte
// on.  A failed allocation is an InputError ("input too large"), never
// std::bad_alloc.
TextProfile read_text_profile(std::istream &in, const std::string &name,
                              const TextReadOptions &options);
// A path, or "-" for standard input.  Anything but a regular file (a
// directory, a FIFO, a device, a dangling symbolic link) is refused by its
// status before it is opened.
TextProfile read_text_profile_file(const std::string &path, const TextReadOptions &options);

enum class RangeAt { centre, start };

struct GridOptions {
    double km_per_unit = 1.0; // 1 for --range-unit km, 0.001 for m
    RangeAt range_at = RangeAt::centre;
    bool delayed = false;   // the library puts bin i at (i + 27.5) bin widths
    double bin_width = 0.0; // km, from --bin-width; 0: from the range column
    static constexpr uint32_t kMaxPadding = 10000000; // empty bins put in front, at most
};

// The samples on the library's grid: bin i at (i + 0.5) bin widths (or
// (i + 27.5) with the trigger delay).  Samples whose bin lies before bin 0
// (pretrigger bins, ranges at or below zero) are dropped; when the first
// sample lies beyond bin 0, whole empty bins are put in front (value 0.0).
struct GridProfile {
    std::vector<double> samples;
    std::vector<double> sigma; // the profile's sigma column placed as the samples (0 in empty bins)
    double bin_width = 0.0;    // km
    bool from_range_column = false;
    uint32_t padded_bins = 0;  // empty bins put before the first sample
    uint32_t dropped_bins = 0; // samples dropped before bin 0
};

// Throws InputError for a range column that does not fit the grid (uneven
// spacing, a first range that is not a whole number of bins from it), that
// disagrees with options.bin_width, or that is implausible in km (a spacing
// above plausible::kMaxBinWidthKm or a profile longer than
// plausible::kMaxRangeKm: suggests --range-unit m).
GridProfile place_on_grid(const TextProfile &profile, const GridOptions &options);

} // namespace kr

#endif
