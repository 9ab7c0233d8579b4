// Fuzz target of the reader of overlap files (core/input/overlap_file.cpp)
// and of the overlap between a table's rows.  The input is the file, read
// through a string stream.  Seeds: fuzz/corpus/overlap_file, written by
// hand (text files, a few lines each; one of 199 rows).
//
// read_overlap either returns or throws kr::InputError; any other exception
// escapes to the engine as a failure.  A message shows no byte outside
// printable ASCII but in the file's name.  A table it gives must hold 2
// rows at least and no more than its limit, each with its line number
// (increasing); ranges finite, 0 or more, at most plausible::kMaxRangeKm
// and strictly increasing; overlaps above 0 and at most 1, the last 1.
// overlap_at gives each row's own value at its range, a value between the
// two rows' around any range between them, NaN below the first row and 1
// from the last on.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "errors.h"
#include "input/overlap_file.h"
#include "plausibility.h"

namespace {

[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "\nkavo fuzz: overlap_file: %s\n", what.c_str());
    std::abort();
}

std::string number(double v)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

void check_table(const kr::OverlapTable &t)
{
    const size_t n = t.range_km.size();
    if (n < 2 || n > kr::OverlapTable::kMaxRows)
        fail(std::to_string(n) + " rows");
    if (t.overlap.size() != n || t.lines.size() != n)
        fail(std::to_string(t.overlap.size()) + " overlaps and " + std::to_string(t.lines.size()) +
             " lines for " + std::to_string(n) + " ranges");
    for (size_t i = 0; i < n; ++i) {
        const double r = t.range_km[i], o = t.overlap[i];
        if (!std::isfinite(r) || r < 0.0 || r > kr::plausible::kMaxRangeKm)
            fail("range " + std::to_string(i) + " is " + number(r));
        if (i > 0 && !(r > t.range_km[i - 1]))
            fail("range " + number(r) + " after " + number(t.range_km[i - 1]));
        if (!(o > 0.0 && o <= 1.0))
            fail("overlap " + std::to_string(i) + " is " + number(o));
        if (t.lines[i] < 1 || (i > 0 && t.lines[i] <= t.lines[i - 1]))
            fail("row " + std::to_string(i) + " on line " + std::to_string(t.lines[i]));
        if (kr::overlap_at(t, r) != (i + 1 == n ? 1.0 : o))
            fail("the overlap at row " + std::to_string(i) + "'s range is not its own");
    }
    if (t.overlap.back() != 1.0)
        fail("the last overlap is " + number(t.overlap.back()));
    // Between rows, a value between theirs; outside them NaN and 1.
    for (size_t i = 0; i + 1 < n; ++i) {
        const double mid = t.range_km[i] + 0.5 * (t.range_km[i + 1] - t.range_km[i]);
        const double o = kr::overlap_at(t, mid);
        const double lo = std::min(t.overlap[i], t.overlap[i + 1]);
        const double hi = std::max(t.overlap[i], t.overlap[i + 1]);
        if (!(o >= lo && o <= hi))
            fail("the overlap " + number(o) + " at " + number(mid) + " km lies outside its rows'");
    }
    if (!std::isnan(kr::overlap_at(t, std::nextafter(t.range_km.front(), -1.0))))
        fail("an overlap below the first row");
    if (kr::overlap_at(t, t.range_km.back() * 2.0 + 1.0) != 1.0)
        fail("no full overlap beyond the last row");
}

void check_message(const std::string &message)
{
    for (const char c : message) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x7f)
            fail("a message holds byte " + std::to_string(u) + ": " + message);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::istringstream in(std::string(reinterpret_cast<const char *>(data), size));
    try {
        check_table(kr::read_overlap(in, "fuzz.txt"));
    } catch (const kr::InputError &e) {
        check_message(e.what());
    }
    return 0;
}
