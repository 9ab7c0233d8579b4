// Fuzz target of kavo-retrieve's reader of text and CSV profiles
// (core/input/text_profile.cpp) and of the placement of a
// profile on the library's bin grid.
//
// The first byte of the input sets the read options: bit 0 decimal commas,
// bits 1 to 3 the sample limit (0: the default, else a small one, so that
// the limit is met); the rest is the file, read through a string stream.
// The seeds (fuzz/corpus/text_profile) start with '0' (default limit, point
// decimals) or '1' (decimal commas); two of them are longer than the reader's
// 64 KiB block, with a line at the length limit.
//
// read_text_profile either returns or throws kr::InputError; any other
// exception escapes to the engine as a failure.  It calls a file UTF-16 only
// when it opens with a byte-order mark or has a NUL beside every character
// from its first byte on (over 512 bytes, or all of a shorter file), never
// for a NUL here and there; and a message shows no byte outside printable
// ASCII but in the file's name.  A profile it gives must
// hold finite samples, 2 at least and no more than the limit, each with its
// line number (increasing); ranges, if any, one per sample, finite and
// strictly increasing, with a range digit from 0 to the largest range (0
// without ranges).  place_on_grid, with ranges in km or m, as bin centres or
// starts, with and without the trigger delay, and with a given bin width,
// either throws kr::InputError or gives the profile's samples after
// `dropped` bins, behind `padded` empty (+0.0) bins, on a positive, finite
// bin width; never both padded and dropped bins.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "errors.h"
#include "input/text_profile.h"

namespace {

[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "\nkavo fuzz: text_profile: %s\n", what.c_str());
    std::abort();
}

std::string number(double v)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

kr::TextReadOptions read_options(std::uint8_t b)
{
    static constexpr std::uint64_t limits[] = {0, 0, 1, 2, 3, 5, 16, 1000};
    kr::TextReadOptions o;
    o.decimal_comma = (b & 1u) != 0;
    const unsigned k = (b >> 1) & 7u;
    if (k != 0)
        o.max_bins = limits[k];
    return o;
}

void check_profile(const kr::TextProfile &p, const kr::TextReadOptions &o)
{
    const size_t n = p.samples.size();
    if (n < 2 || n > o.max_bins)
        fail(std::to_string(n) + " samples with a limit of " + std::to_string(o.max_bins));
    for (size_t i = 0; i < n; ++i)
        if (!std::isfinite(p.samples[i]))
            fail("sample " + std::to_string(i) + " is " + number(p.samples[i]));
    if (p.sample_lines.size() != n)
        fail(std::to_string(p.sample_lines.size()) + " line numbers for " + std::to_string(n) +
             " samples");
    for (size_t i = 0; i < n; ++i)
        if (p.sample_lines[i] < 1 || (i > 0 && p.sample_lines[i] <= p.sample_lines[i - 1]))
            fail("sample " + std::to_string(i) + " on line " + std::to_string(p.sample_lines[i]));
    if (p.ranges.empty()) {
        if (p.range_digit != 0.0)
            fail("a range digit of " + number(p.range_digit) + " without ranges");
        return;
    }
    if (p.ranges.size() != n)
        fail(std::to_string(p.ranges.size()) + " ranges for " + std::to_string(n) + " samples");
    for (size_t i = 0; i < n; ++i) {
        if (!std::isfinite(p.ranges[i]))
            fail("range " + std::to_string(i) + " is " + number(p.ranges[i]));
        if (i > 0 && !(p.ranges[i] > p.ranges[i - 1]))
            fail("range " + std::to_string(i) + ", " + number(p.ranges[i]) + ", after " +
                 number(p.ranges[i - 1]));
    }
    // A unit of a printed digit: not above the largest range; 0 only where
    // it lies below the smallest double (324 digits after the point).
    double largest = 0.0;
    for (const double r : p.ranges)
        largest = std::max(largest, std::fabs(r));
    if (!(p.range_digit >= 0.0) || !(p.range_digit <= largest))
        fail("range digit " + number(p.range_digit) + " for ranges up to " + number(largest));
}

void check_grid(const kr::TextProfile &p, const kr::GridOptions &o, const char *setting)
{
    kr::GridProfile g;
    try {
        g = kr::place_on_grid(p, o);
    } catch (const kr::InputError &) {
        return;
    }
    const std::string where = std::string("place_on_grid (") + setting + "): ";
    const size_t n = p.samples.size();
    if (g.padded_bins > kr::GridOptions::kMaxPadding)
        fail(where + std::to_string(g.padded_bins) + " padded bins");
    if (g.padded_bins > 0 && g.dropped_bins > 0)
        fail(where + "both padded and dropped bins");
    if (g.dropped_bins >= n)
        fail(where + std::to_string(g.dropped_bins) + " of " + std::to_string(n) +
             " samples dropped");
    if (g.samples.size() != n - g.dropped_bins + g.padded_bins)
        fail(where + std::to_string(g.samples.size()) + " bins from " + std::to_string(n) +
             " samples, " + std::to_string(g.dropped_bins) + " dropped, " +
             std::to_string(g.padded_bins) + " padded");
    if (g.from_range_column != !p.ranges.empty())
        fail(where + "from_range_column is wrong");
    if (!(g.bin_width > 0.0) || !std::isfinite(g.bin_width))
        fail(where + "bin width " + number(g.bin_width));
    if ((o.bin_width > 0.0 || p.ranges.empty()) && g.bin_width != o.bin_width)
        fail(where + "bin width " + number(g.bin_width) + " for a given " + number(o.bin_width));
    for (size_t i = 0; i < g.padded_bins; ++i)
        if (g.samples[i] != 0.0 || std::signbit(g.samples[i]))
            fail(where + "padded bin " + std::to_string(i) + " is " + number(g.samples[i]));
    for (size_t i = g.padded_bins; i < g.samples.size(); ++i)
        if (g.samples[i] != p.samples[i - g.padded_bins + g.dropped_bins])
            fail(where + "bin " + std::to_string(i) + " is not its sample");
}

// What the UTF-16 refusal needs: a byte-order mark, or alternate NULs
// (little- or big-endian) beside text bytes over the first 512 bytes.
bool utf16_pattern(const std::string &bytes)
{
    if (bytes.size() >= 2 &&
        ((bytes[0] == '\xFF' && bytes[1] == '\xFE') || (bytes[0] == '\xFE' && bytes[1] == '\xFF')))
        return true;
    const std::string head = bytes.substr(0, 512);
    const size_t pairs = head.size() / 2;
    if (pairs < 2)
        return false;
    for (const size_t nul : {size_t{1}, size_t{0}}) {
        bool all = true;
        for (size_t k = 0; k < pairs && all; ++k) {
            const auto c = static_cast<unsigned char>(head[2 * k + 1 - nul]);
            all = head[2 * k + nul] == '\0' &&
                  (c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c != 0x7f));
        }
        if (all)
            return true;
    }
    return false;
}

void check_message(const std::string &message, const std::string &bytes)
{
    if (message == "fuzz.csv: the file is UTF-16; save it as UTF-8" && !utf16_pattern(bytes))
        fail("called UTF-16: " + message);
    for (const char c : message) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x7f)
            fail("a message holds byte " + std::to_string(u) + ": " + message);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const kr::TextReadOptions options = read_options(data[0]);
    std::istringstream in(std::string(reinterpret_cast<const char *>(data) + 1, size - 1));
    kr::TextProfile p;
    try {
        p = kr::read_text_profile(in, "fuzz.csv", options);
    } catch (const kr::InputError &e) {
        check_message(e.what(), std::string(reinterpret_cast<const char *>(data) + 1, size - 1));
        return 0;
    }
    check_profile(p, options);

    struct Setting {
        const char *name;
        double km_per_unit;
        kr::RangeAt at;
        bool delayed;
        double bin_width;
    };
    static const Setting settings[] = {
        {"km, centres", 1.0, kr::RangeAt::centre, false, 0.0},
        {"m, starts", 0.001, kr::RangeAt::start, false, 0.0},
        {"km, centres, delayed", 1.0, kr::RangeAt::centre, true, 0.0},
        {"m, starts, delayed, 7.5 m bins", 0.001, kr::RangeAt::start, true, 0.0075},
        {"km, centres, 3.75 m bins", 1.0, kr::RangeAt::centre, false, 0.00375},
    };
    for (const Setting &s : settings) {
        kr::GridOptions o;
        o.km_per_unit = s.km_per_unit;
        o.range_at = s.at;
        o.delayed = s.delayed;
        o.bin_width = s.bin_width;
        check_grid(p, o, s.name);
    }
    return 0;
}
