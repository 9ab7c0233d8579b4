// A radiosonde sounding from a text file: levels of pressure, height and
// temperature, with the relative humidity where the file has it, in one of
// two forms.
//
// The table.  '#' comment lines anywhere (two of them may name the
// sounding: "# station: 10393 Lindenberg" and "# time: 2026-12-23T00:00Z",
// the keys in any case), then one header line naming every column as
// QUANTITY_UNIT, then one line a level, the fields separated by commas,
// semicolons or blanks as the header's are:
//
//   pressure_hPa height_m temperature_C relative_humidity_percent
//   1013.2 2 14.8 71
//
// QUANTITY is pressure, height (or altitude: geometric, above sea level),
// geopotential_height, temperature or relative_humidity; the units (in any
// case) hPa, mbar, mb, Pa, kPa; m, km; C, degC, K; percent, pct, %.
// Pressure, a height and temperature are required, the humidity is not;
// other columns are named in Sounding::unused_columns and not read.  Every
// field read holds a finite number, but the humidity may be empty or
// "nan" where it was not measured.
//
// The University of Wyoming's TEXT:LIST, told by its header: a dashed rule,
// the line of column names (PRES HGHT TEMP DWPT RELH ...), the line of their
// units (hPa m C C % ...) and a second rule, then one line a level in fixed
// columns of 7 characters, each value right-aligned in its column.  HTML
// tags around it (the page as saved from a browser) and its title line
// ("72469 DNR Denver Observations at 00Z 23 Dec 2026") are read past; a
// level with a blank pressure, height or temperature (the standard levels
// below the ground, for one) is skipped and counted; the station
// information after the levels gives the station and time where the title
// does not, and the indices there are ignored.  HGHT is geopotential
// height.
//
// Geopotential heights are turned into geometric ones, z = r0 H / (r0 - H)
// with the 1976 U.S. Standard Atmosphere's r0 = 6356.766 km (its g0 =
// 9.80665 m s^-2 at every latitude): 15.8 m at 10 km, 63.1 m at 20 km.  The
// latitude's gravity is not taken into account; it moves the geometric
// height by up to 0.3 % of itself (about 50 m at 20 km) from pole to
// equator.
//
// Checked level by level, naming the file, the line and the column: every
// value a finite number, within the limits of plausibility.h (with the unit
// it was probably written in, where another one makes it plausible);
// heights strictly increasing; pressures never rising with the height (two
// levels may share a pressure rounded to its last digit).  At least two
// levels are required.
#ifndef KAVO_RETRIEVE_SOUNDING_H
#define KAVO_RETRIEVE_SOUNDING_H

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace kr {

enum class SoundingForm {
    table,   // the header of QUANTITY_UNIT columns
    wyoming, // the University of Wyoming's TEXT:LIST
};

// "table" or "University of Wyoming TEXT:LIST".
const char *sounding_form_name(SoundingForm form);

struct SoundingReadOptions {
    uint64_t max_levels = 1000000;            // more levels than this is an error
    static constexpr size_t kMaxLine = 65536; // bytes; a longer line is an error
};

struct Sounding {
    std::string name; // for messages: the path
    SoundingForm form = SoundingForm::table;
    // One element per level, the heights strictly increasing.
    std::vector<double> height_km;     // geometric, above sea level
    std::vector<double> pressure_hpa;  //
    std::vector<double> temperature_k; //
    std::vector<double> humidity;      // relative humidity over water, %; NaN where not measured
    std::vector<long> lines;           // the line of each level, for messages
    bool has_humidity = false;         // the file has a humidity column
    bool geopotential = false;         // the heights were geopotential, converted
    size_t skipped = 0;                // TEXT:LIST levels without a pressure, height or temperature
    std::string station;               // as the file names it, printable ASCII; "" for none
    std::string time;                  // ISO 8601 UTC where it reads as a date, else as written
    std::vector<std::string> unused_columns; // the table's columns not read, as named
};

// Reads a sounding in either form.  Throws InputError naming the source, the
// line, the column and what was expected; a field quoted in a message shows
// its control bytes (and any byte beyond ASCII) as '?'.  A UTF-16 file, a
// NUL byte, a line longer than options.kMaxLine and more than
// options.max_levels levels are refused; a failed allocation is an
// InputError ("input too large"), never std::bad_alloc.
Sounding read_sounding(std::istream &in, const std::string &name,
                       const SoundingReadOptions &options = {});
// A path; anything but a regular file is refused by its status before it
// is opened.
Sounding read_sounding_file(const std::string &path, const SoundingReadOptions &options = {});

// The geometric height (km) of a geopotential height H (km): r0 H / (r0 - H).
double geometric_height_km(double geopotential_km);
// Its inverse, r0 z / (r0 + z), for writers of geopotential heights.
double geopotential_height_km(double geometric_km);

} // namespace kr

#endif
