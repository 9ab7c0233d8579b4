// An overlap function from a text file: the geometric overlap O of the
// laser beam and the telescope's field of view along the beam, as measured
// for the instrument (overlap.h corrects a profile with it).
//
// Two columns a line: range along the beam in km and O, a number above 0
// and at most 1; fields separated by a semicolon, or else a comma, or else
// runs of spaces and tabs, and may be quoted; '#' comments and blank lines
// skipped; the first line may be a header (every field text: "range_km,
// overlap"); UTF-8 with or without a byte-order mark, CR LF or LF.  The
// ranges increase from line to line, from 0 km on, up to
// plausible::kMaxRangeKm; the last row's O is 1, full overlap, which every
// range beyond it then has.
#ifndef KAVO_RETRIEVE_OVERLAP_FILE_H
#define KAVO_RETRIEVE_OVERLAP_FILE_H

#include <cstddef>
#include <istream>
#include <string>
#include <vector>

namespace kr {

struct OverlapTable {
    std::string name;                              // the path, for messages
    std::vector<double> range_km;                  // along the beam, strictly increasing, 0 or more
    std::vector<double> overlap;                   // O of each range, in (0, 1], the last 1
    std::vector<long> lines;                       // the line of each row
    static constexpr size_t kMaxLine = 4096;       // bytes; a longer line is an error
    static constexpr size_t kMaxRows = 1000000;    // more rows is an error
    static constexpr size_t kMaxBytes = 64u << 20; // a larger file is an error
};

// Reads a table.  Throws InputError naming the source, the line and what
// was expected: a line of other than 2 fields, a field that is not a finite
// number, a negative range or one beyond plausible::kMaxRangeKm (ranges in
// metres?), ranges that do not increase, an overlap of 0 or less or above 1
// (with the hint of percent where it would be one), fewer than 2 rows, a
// last overlap below 1, a line longer than kMaxLine, more than kMaxRows
// rows, more than kMaxBytes, a NUL byte, UTF-16.  A field quoted in a
// message shows its control bytes (and any byte beyond ASCII) as '?'.
OverlapTable read_overlap(std::istream &in, const std::string &name);
// A path; anything but a regular file (standard input, a directory, a FIFO,
// a device) is refused by its status before it is opened.
OverlapTable read_overlap_file(const std::string &path);

// O at `range_km` by linear interpolation between the rows around it: NaN
// below the first row's range (not known), 1 at and beyond the last row's.
double overlap_at(const OverlapTable &table, double range_km);

} // namespace kr

#endif
