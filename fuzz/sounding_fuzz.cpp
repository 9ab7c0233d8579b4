// Fuzz target of kavo-retrieve's reader of radiosonde soundings
// (core/input/sounding.cpp): the table of named units and the University
// of Wyoming's TEXT:LIST page.
//
// The first byte of the input sets the level limit (its low three bits: 0
// the default, else a small one, so that the limit is met); the rest is
// the file, read through a string stream.  The seeds (fuzz/corpus/sounding)
// start with '0' (the default limit) or a byte of a small one.
//
// read_sounding either returns or throws kr::InputError; any other
// exception escapes to the engine as a failure.  A message shows no byte
// outside printable ASCII.  A sounding it gives must hold 2 levels at
// least and no more than the limit, each with a height, pressure,
// temperature, humidity and line; every value finite and within the limits
// of plausibility.h (the humidity NaN, or within them in a file with a
// humidity column); the heights strictly increasing, the pressures
// never rising, the lines increasing; its station and time printable ASCII.
// A form's own facts hold: TEXT:LIST's heights are geopotential, a table
// skips no level.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "errors.h"
#include "input/sounding.h"
#include "plausibility.h"

namespace {

[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "\nkavo fuzz: sounding: %s\n", what.c_str());
    std::abort();
}

std::string number(double v)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

kr::SoundingReadOptions read_options(std::uint8_t b)
{
    static constexpr std::uint64_t limits[] = {0, 1, 2, 3, 5, 16, 100, 1000};
    kr::SoundingReadOptions o;
    const unsigned k = b & 7u;
    if (k != 0)
        o.max_levels = limits[k];
    return o;
}

void check_text(const std::string &t, const char *what)
{
    for (const char c : t) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x7f)
            fail(std::string(what) + " holds byte " + std::to_string(u) + ": " + t);
    }
}

void within(double v, double lo, double hi, const std::string &what)
{
    if (!(v >= lo && v <= hi))
        fail(what + " " + number(v) + " outside " + number(lo) + " to " + number(hi));
}

void check_sounding(const kr::Sounding &s, const kr::SoundingReadOptions &o)
{
    using namespace kr::plausible;
    const size_t n = s.height_km.size();
    if (n < 2 || n > o.max_levels)
        fail(std::to_string(n) + " levels with a limit of " + std::to_string(o.max_levels));
    if (s.pressure_hpa.size() != n || s.temperature_k.size() != n || s.humidity.size() != n ||
        s.lines.size() != n)
        fail("the levels' arrays differ in size");
    for (size_t i = 0; i < n; ++i) {
        const std::string at = "level " + std::to_string(i) + ": ";
        within(s.height_km[i], kMinSoundingHeightKm, kMaxSoundingHeightKm, at + "height");
        within(s.pressure_hpa[i], kMinSoundingPressureHpa, kMaxSoundingPressureHpa,
               at + "pressure");
        within(s.temperature_k[i], kMinSoundingTemperatureK, kMaxSoundingTemperatureK,
               at + "temperature");
        if (!std::isnan(s.humidity[i])) {
            if (!s.has_humidity)
                fail(at + "a humidity of " + number(s.humidity[i]) + " without a column");
            within(s.humidity[i], kMinRelativeHumidity, kMaxRelativeHumidity, at + "humidity");
        }
        if (s.lines[i] < 1 || (i > 0 && s.lines[i] <= s.lines[i - 1]))
            fail(at + "on line " + std::to_string(s.lines[i]));
        if (i > 0 && !(s.height_km[i] > s.height_km[i - 1]))
            fail(at + "height " + number(s.height_km[i]) + " after " + number(s.height_km[i - 1]));
        if (i > 0 && s.pressure_hpa[i] > s.pressure_hpa[i - 1])
            fail(at + "pressure " + number(s.pressure_hpa[i]) + " above " +
                 number(s.pressure_hpa[i - 1]));
    }
    if (s.form == kr::SoundingForm::wyoming && !s.geopotential)
        fail("TEXT:LIST heights taken as geometric");
    if (s.form == kr::SoundingForm::table && s.skipped != 0)
        fail("a table skipped " + std::to_string(s.skipped) + " levels");
    check_text(s.station, "the station");
    check_text(s.time, "the time");
    for (const std::string &c : s.unused_columns)
        check_text(c, "an unused column's name");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const kr::SoundingReadOptions options = read_options(data[0]);
    std::istringstream in(std::string(reinterpret_cast<const char *>(data) + 1, size - 1));
    kr::Sounding s;
    try {
        s = kr::read_sounding(in, "fuzz.txt", options);
    } catch (const kr::InputError &e) {
        check_text(e.what(), "a message");
        return 0;
    }
    check_sounding(s, options);
    return 0;
}
