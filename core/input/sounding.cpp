#include "input/sounding.h"

#include "civil_time.h"
#include "errors.h"
#include "input/reading.h"
#include "plausibility.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

namespace kr {

namespace {

using namespace plausible;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The Earth's radius of the 1976 U.S. Standard Atmosphere's geopotential,
// km: the one for which its g0 = 9.80665 m s^-2 falls off with the square
// of the distance from the centre.
constexpr double kGeopotentialRadiusKm = 6356.766;

// TEXT:LIST's columns are 7 characters wide.
constexpr size_t kWyomingColumn = 7;

std::string lower(std::string_view s)
{
    std::string out(s);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string number_text(double v)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.9g", v);
    return buf;
}

// Text of the file kept for the outputs: printable ASCII, any other byte
// '?', blanks around it trimmed, at most 120 characters.
std::string printable(std::string_view s)
{
    s = trim(s);
    std::string out;
    for (const char c : s.substr(0, 120)) {
        const auto u = static_cast<unsigned char>(c);
        out += (u >= 0x20 && u < 0x7f) ? c : '?';
    }
    return out;
}

// A whole field as a finite number: what from_chars reads, with an optional
// '+' before it; "nan" and "inf" are not finite.
bool finite_number(std::string_view t, double &v)
{
    if (!t.empty() && t.front() == '+')
        t.remove_prefix(1);
    if (t.empty() || t.front() == '+')
        return false;
    double x = 0.0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), x);
    if (ec != std::errc() || end != t.data() + t.size() || !std::isfinite(x))
        return false;
    v = x;
    return true;
}

// The line without its HTML tags: "<H2>72469 DNR ...</H2>" gives the title.
std::string without_tags(std::string_view s)
{
    std::string out;
    bool tag = false;
    for (const char c : s) {
        if (c == '<')
            tag = true;
        else if (c == '>' && tag)
            tag = false;
        else if (!tag)
            out += c;
    }
    return out;
}

// A dashed rule: 20 dashes or more and nothing else.
bool is_rule(std::string_view s)
{
    s = trim(s);
    return s.size() >= 20 && s.find_first_not_of('-') == std::string_view::npos;
}

constexpr std::string_view kObservationsAt = " Observations at ";

const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Digits only, as an int (at most 4 of them); nullopt otherwise.
std::optional<int> digits(std::string_view s)
{
    if (s.empty() || s.size() > 4)
        return std::nullopt;
    int v = 0;
    for (const char c : s) {
        if (c < '0' || c > '9')
            return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

// "2026-12-23T00:00:00Z" for a date and time that exist; nullopt for any
// other (31 Feb, hour 24).
std::optional<std::string> iso_of(int year, int month, int day, int hour, int minute)
{
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59)
        return std::nullopt;
    const int64_t days = days_from_civil(year, month, day);
    int64_t y = 0;
    int m = 0, d = 0;
    civil_from_days(days, y, m, d);
    if (y != year || m != month || d != day)
        return std::nullopt;
    return iso_time(days * 86400 + hour * 3600 + minute * 60);
}

// TEXT:LIST's title time, "00Z 23 Dec 2026" (or "1200Z").
std::optional<std::string> title_time(std::string_view t)
{
    t = trim(t);
    const size_t z = t.find('Z');
    if (z == std::string_view::npos || z + 1 >= t.size() || t[z + 1] != ' ')
        return std::nullopt;
    const std::optional<int> hhmm = digits(t.substr(0, z));
    if (!hhmm)
        return std::nullopt;
    const int hour = z <= 2 ? *hhmm : *hhmm / 100, minute = z <= 2 ? 0 : *hhmm % 100;
    std::string_view rest = trim(t.substr(z + 1));
    const size_t a = rest.find(' ');
    if (a == std::string_view::npos)
        return std::nullopt;
    const std::optional<int> day = digits(rest.substr(0, a));
    rest = trim(rest.substr(a + 1));
    const size_t b = rest.find(' ');
    if (!day || b == std::string_view::npos)
        return std::nullopt;
    const std::string_view month = rest.substr(0, b);
    const std::optional<int> year = digits(trim(rest.substr(b + 1)));
    if (!year || rest.substr(b + 1).size() < 4)
        return std::nullopt;
    for (int m = 0; m < 12; ++m)
        if (month == kMonths[m])
            return iso_of(*year, m + 1, *day, hour, minute);
    return std::nullopt;
}

// The station information's "Observation time: 261223/0000": YYMMDD/HHMM,
// a two-digit year from 1970 to 2069.
std::optional<std::string> trailer_time(std::string_view t)
{
    t = trim(t);
    if (t.size() != 11 || t[6] != '/')
        return std::nullopt;
    const std::optional<int> date = digits(t.substr(0, 4)), dd = digits(t.substr(4, 2)),
                             hhmm = digits(t.substr(7, 4));
    if (!date || !dd || !hhmm)
        return std::nullopt;
    const int yy = *date / 100;
    return iso_of(yy >= 70 ? 1900 + yy : 2000 + yy, *date % 100, *dd, *hhmm / 100, *hhmm % 100);
}

// The quantities the reader takes, and the units of each with the factor
// and offset into its own unit (hPa, km, K, %).
enum class Quantity { pressure, height, geopotential_height, temperature, humidity, count };

struct Unit {
    const char *name;  // lower case
    const char *shown; // in messages
    double factor;     // value x factor + offset
    double offset;
};

struct QuantityInfo {
    const char *name;     // as the header spells it
    const char *expected; // the units accepted, for messages
    Unit units[5];
};

const QuantityInfo kQuantities[] = {
    {"pressure",
     "hPa, mbar, mb, Pa or kPa",
     {{"hpa", "hPa", 1.0, 0.0},
      {"mbar", "mbar", 1.0, 0.0},
      {"mb", "mb", 1.0, 0.0},
      {"pa", "Pa", 0.01, 0.0},
      {"kpa", "kPa", 10.0, 0.0}}},
    {"height", "m or km", {{"m", "m", 0.001, 0.0}, {"km", "km", 1.0, 0.0}, {}, {}, {}}},
    {"geopotential_height",
     "m or km",
     {{"m", "m", 0.001, 0.0}, {"km", "km", 1.0, 0.0}, {}, {}, {}}},
    {"temperature",
     "C, degC or K",
     {{"c", "C", 1.0, 273.15}, {"degc", "degC", 1.0, 273.15}, {"k", "K", 1.0, 0.0}, {}, {}}},
    {"relative_humidity",
     "percent, pct or %",
     {{"percent", "percent", 1.0, 0.0}, {"pct", "pct", 1.0, 0.0}, {"%", "%", 1.0, 0.0}, {}, {}}},
};

// A column the reader takes: where it is, how it was named, its unit.
struct Column {
    bool present = false;
    size_t index = 0;  // field (table) or 7-character column (TEXT:LIST)
    std::string label; // as the file names it: "pressure_hPa", "PRES"
    Unit unit{};
    const QuantityInfo *quantity = nullptr; // its units
};

struct Columns {
    Column of[static_cast<size_t>(Quantity::count)];
    Column &operator[](Quantity q) { return of[static_cast<size_t>(q)]; }
    const Column &operator[](Quantity q) const { return of[static_cast<size_t>(q)]; }
};

// The levels read so far, and their checks.
class Levels {
  public:
    Levels(Sounding &s, const SoundingReadOptions &o) : s_(s), o_(o) {}

    // One level, in the file's units (humidity NaN where not measured);
    // throws InputError naming `where` (the file and line) and the column.
    void add(const std::string &where, long line, const Columns &c, double p, double h, double t,
             double rh)
    {
        if (s_.height_km.size() >= o_.max_levels)
            throw InputError(where + "more than " + std::to_string(o_.max_levels) + " levels");
        const Column &pc = c[Quantity::pressure], &tc = c[Quantity::temperature];
        const Column &hc =
            c[Quantity::height].present ? c[Quantity::height] : c[Quantity::geopotential_height];
        const double p_hpa = p * pc.unit.factor + pc.unit.offset;
        const double t_k = t * tc.unit.factor + tc.unit.offset;
        const double h_km = height_km(hc.unit, h);
        check(where, pc, p, p_hpa, "a pressure", "hPa", "", kMinSoundingPressureHpa,
              kMaxSoundingPressureHpa);
        check(where, tc, t, t_k, "a temperature", "K", "", kMinSoundingTemperatureK,
              kMaxSoundingTemperatureK);
        check(where, hc, h, h_km, "a height", "km", " above sea level", kMinSoundingHeightKm,
              kMaxSoundingHeightKm);
        if (!std::isnan(rh) && !(rh >= kMinRelativeHumidity && rh <= kMaxRelativeHumidity))
            throw InputError(where + c[Quantity::humidity].label + " " + number_text(rh) +
                             ": a relative humidity of " + number_text(rh) +
                             " % is implausible (expected " + number_text(kMinRelativeHumidity) +
                             " to " + number_text(kMaxRelativeHumidity) + " %)");
        if (!s_.height_km.empty()) {
            const size_t k = s_.height_km.size() - 1;
            const std::string before = " on line " + std::to_string(s_.lines[k]);
            if (!(h_km > s_.height_km[k]))
                throw InputError(where + hc.label + " " + number_text(h) +
                                 ": expected heights increasing from level to level, found " +
                                 number_text(h_km) + " km after " + number_text(s_.height_km[k]) +
                                 " km" + before);
            if (p_hpa > s_.pressure_hpa[k])
                throw InputError(where + pc.label + " " + number_text(p) + ": the pressure rises " +
                                 "with the height, " + number_text(p_hpa) + " hPa above " +
                                 number_text(s_.pressure_hpa[k]) + " hPa" + before +
                                 "; are the columns right?");
        }
        s_.height_km.push_back(h_km);
        s_.pressure_hpa.push_back(p_hpa);
        s_.temperature_k.push_back(t_k);
        s_.humidity.push_back(rh);
        s_.lines.push_back(line);
    }

  private:
    static bool within(double v, double lo, double hi) { return v >= lo && v <= hi; }

    // A height of the file's unit in km above sea level, geometric.
    double height_km(const Unit &u, double h) const
    {
        const double km = h * u.factor + u.offset;
        return s_.geopotential ? geometric_height_km(km) : km;
    }

    // The value v of column c, `converted` into the reader's unit, within
    // lo .. hi; else an error that names another unit of the quantity in
    // which v would be plausible.
    void check(const std::string &where, const Column &c, double v, double converted,
               const char *what, const char *unit, const char *after, double lo, double hi) const
    {
        if (within(converted, lo, hi))
            return;
        const std::string u = std::string(" ") + unit;
        std::string m = where + c.label + " " + number_text(v) + ": " + what + " of " +
                        number_text(converted) + u + after + " is implausible (expected " +
                        number_text(lo) + " to " + number_text(hi) + u + ")";
        const bool height =
            c.quantity == &kQuantities[static_cast<size_t>(Quantity::height)] ||
            c.quantity == &kQuantities[static_cast<size_t>(Quantity::geopotential_height)];
        for (const Unit &other : c.quantity->units) {
            if (!other.name || (other.factor == c.unit.factor && other.offset == c.unit.offset))
                continue;
            const double alt = height ? height_km(other, v) : v * other.factor + other.offset;
            if (within(alt, lo, hi)) {
                m += std::string("; is the column in ") + other.shown + "?";
                break;
            }
        }
        throw InputError(m);
    }

    Sounding &s_;
    const SoundingReadOptions &o_;
};

// ---- The table -------------------------------------------------------------

// The fields of a line of the table: separated by commas, else semicolons,
// else runs of blanks, as `sep` says (',', ';' or ' ').
std::vector<std::string_view> fields_of(std::string_view s, char sep)
{
    std::vector<std::string_view> out;
    if (sep == ' ') {
        size_t i = 0;
        while (i < s.size()) {
            while (i < s.size() && is_blank(s[i]))
                ++i;
            const size_t from = i;
            while (i < s.size() && !is_blank(s[i]))
                ++i;
            if (i > from)
                out.push_back(s.substr(from, i - from));
        }
        return out;
    }
    size_t from = 0;
    for (size_t i = 0; i <= s.size(); ++i)
        if (i == s.size() || s[i] == sep) {
            out.push_back(trim(s.substr(from, i - from)));
            from = i + 1;
        }
    return out;
}

char separator_of(std::string_view header)
{
    return header.find(',') != std::string_view::npos   ? ','
           : header.find(';') != std::string_view::npos ? ';'
                                                        : ' ';
}

// The quantity a header field names, and the length of its QUANTITY_
// prefix; nullopt for a column of something else.
std::optional<std::pair<Quantity, size_t>> quantity_of(const std::string &field)
{
    for (size_t q = 0; q < static_cast<size_t>(Quantity::count); ++q) {
        const std::string prefix = std::string(kQuantities[q].name) + "_";
        if (field.compare(0, prefix.size(), prefix) == 0)
            return std::make_pair(static_cast<Quantity>(q), prefix.size());
    }
    const std::string altitude = "altitude_";
    if (field.compare(0, altitude.size(), altitude) == 0)
        return std::make_pair(Quantity::height, altitude.size());
    return std::nullopt;
}

const char *const kTableExample = "pressure_hPa height_m temperature_C relative_humidity_percent";

// The header's columns; throws InputError for a unit not known, a quantity
// named twice or one missing.
Columns table_columns(const std::string &where, std::string_view header, char sep, Sounding &s)
{
    Columns c;
    const std::vector<std::string_view> fields = fields_of(header, sep);
    for (size_t i = 0; i < fields.size(); ++i) {
        const std::string name = lower(fields[i]);
        const auto named = quantity_of(name);
        if (!named) {
            s.unused_columns.push_back(printable(fields[i]));
            continue;
        }
        const Quantity *q = &named->first;
        const QuantityInfo &info = kQuantities[static_cast<size_t>(*q)];
        const std::string unit = name.substr(named->second);
        const Unit *found = nullptr;
        for (const Unit &u : info.units)
            if (u.name && unit == u.name)
                found = &u;
        if (!found)
            throw InputError(where + "column " + std::to_string(i + 1) + ", " + shown(fields[i]) +
                             ": unknown unit " + shown(unit) + " of " + info.name + " (expected " +
                             info.expected + ")");
        const bool height = *q == Quantity::height || *q == Quantity::geopotential_height;
        const Column &other =
            *q == Quantity::height ? c[Quantity::geopotential_height] : c[Quantity::height];
        if (c[*q].present || (height && other.present))
            throw InputError(where + "column " + std::to_string(i + 1) + ", " + shown(fields[i]) +
                             ": a second " + (height ? "height" : info.name) + " column (column " +
                             std::to_string((c[*q].present ? c[*q] : other).index + 1) + ")");
        c[*q].present = true;
        c[*q].index = i;
        c[*q].label = printable(fields[i]);
        c[*q].unit = *found;
        c[*q].quantity = &info;
    }
    const bool any = c[Quantity::pressure].present || c[Quantity::height].present ||
                     c[Quantity::geopotential_height].present || c[Quantity::temperature].present ||
                     c[Quantity::humidity].present;
    if (!any)
        throw InputError(where +
                         "expected a header line naming each column and its unit, such "
                         "as '" +
                         std::string(kTableExample) +
                         "', or a University of Wyoming TEXT:LIST sounding (a dashed rule, "
                         "then PRES HGHT TEMP ...); found " +
                         shown(header));
    const auto need = [&](bool present, const char *what, const char *names) {
        if (!present)
            throw InputError(where + "no " + what + " column (expected one named " + names +
                             ", such as '" + kTableExample + "')");
    };
    need(c[Quantity::pressure].present, "pressure", "pressure_UNIT");
    need(c[Quantity::height].present || c[Quantity::geopotential_height].present, "height",
         "height_UNIT, altitude_UNIT or geopotential_height_UNIT");
    need(c[Quantity::temperature].present, "temperature", "temperature_UNIT");
    s.geopotential = c[Quantity::geopotential_height].present;
    s.has_humidity = c[Quantity::humidity].present;
    return c;
}

// "# station: ..." and "# time: ...".
void table_comment(std::string_view text, Sounding &s)
{
    text.remove_prefix(1);
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos)
        return;
    const std::string key = lower(trim(text.substr(0, colon)));
    const std::string value = printable(text.substr(colon + 1));
    if (key == "station")
        s.station = value;
    else if (key == "time")
        s.time = value;
}

void table_level(const std::string &where, long line, std::string_view text, char sep,
                 const Columns &c, size_t columns, Levels &levels)
{
    const std::vector<std::string_view> fields = fields_of(text, sep);
    if (fields.size() != columns)
        throw InputError(where + "expected " + std::to_string(columns) +
                         " fields as the header names, found " + std::to_string(fields.size()));
    const auto value = [&](Quantity q, bool optional) {
        const Column &col = c[q];
        const std::string_view f = fields[col.index];
        double v = 0.0;
        if (optional && (f.empty() || lower(f) == "nan"))
            return kNaN;
        if (!finite_number(f, v))
            throw InputError(where + "expected a finite number in column " +
                             std::to_string(col.index + 1) + " (" + col.label + "), found " +
                             shown(f));
        return v;
    };
    const Quantity height =
        c[Quantity::height].present ? Quantity::height : Quantity::geopotential_height;
    const double p = value(Quantity::pressure, false);
    const double h = value(height, false);
    const double t = value(Quantity::temperature, false);
    const double rh = c[Quantity::humidity].present ? value(Quantity::humidity, true) : kNaN;
    levels.add(where, line, c, p, h, t, rh);
}

// ---- TEXT:LIST ---------------------------------------------------------------

// The words of a line with the column each ends in: a word must end at a
// column's last character (values and names are right-aligned).
struct Word {
    std::string_view text;
    size_t column; // the column of its last character
    bool aligned;  // ends at its column's last character
    bool inside;   // lies within its column
};

std::vector<Word> words_of(std::string_view s)
{
    std::vector<Word> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && is_blank(s[i]))
            ++i;
        const size_t from = i;
        while (i < s.size() && !is_blank(s[i]))
            ++i;
        if (i > from)
            out.push_back({s.substr(from, i - from), (i - 1) / kWyomingColumn,
                           i % kWyomingColumn == 0 && i - from <= kWyomingColumn,
                           from >= (i - 1) / kWyomingColumn * kWyomingColumn});
    }
    return out;
}

// A line of levels holds digits, blanks, points and minus signs only.
bool is_level_line(std::string_view s)
{
    return !trim(s).empty() && s.find_first_not_of("0123456789.- \t") == std::string_view::npos;
}

struct WyomingColumns {
    Columns c;
    size_t count = 0;  // columns named
    std::string names; // "PRES HGHT TEMP ...", for messages
    std::vector<std::string> name_of;
};

const char *const kWyomingNames[] = {"PRES", "HGHT", "TEMP", "RELH"};
const Quantity kWyomingQuantities[] = {Quantity::pressure, Quantity::geopotential_height,
                                       Quantity::temperature, Quantity::humidity};
const char *const kWyomingUnits[] = {"hPa", "m", "C", "%"};

WyomingColumns wyoming_names(const std::string &where, std::string_view line)
{
    WyomingColumns w;
    for (const Word &word : words_of(line)) {
        if (!word.aligned)
            throw InputError(where +
                             "expected the column names of a TEXT:LIST sounding, "
                             "right-aligned in columns of 7 characters (PRES HGHT TEMP "
                             "...); " +
                             shown(word.text) + " is not");
        w.names += (w.names.empty() ? "" : " ") + printable(word.text);
        w.name_of.resize(word.column + 1);
        w.name_of[word.column] = std::string(word.text);
        w.count = std::max(w.count, word.column + 1);
        for (size_t k = 0; k < 4; ++k)
            if (word.text == kWyomingNames[k]) {
                Column &col = w.c[kWyomingQuantities[k]];
                col.present = true;
                col.index = word.column;
                col.label = kWyomingNames[k];
            }
    }
    for (size_t k = 0; k < 3; ++k)
        if (!w.c[kWyomingQuantities[k]].present)
            throw InputError(where + "the TEXT:LIST columns " + shown(w.names) + " have no " +
                             kWyomingNames[k] + " column");
    return w;
}

void wyoming_units(const std::string &where, std::string_view line, WyomingColumns &w)
{
    // The units are not all right-aligned ("     m " under "   HGHT"): each
    // belongs to the column of its last character.
    std::vector<std::string_view> unit_of(w.count);
    for (const Word &word : words_of(line))
        if (word.inside && word.column < w.count)
            unit_of[word.column] = word.text;
    for (size_t k = 0; k < 4; ++k) {
        Column &col = w.c[kWyomingQuantities[k]];
        if (!col.present)
            continue;
        if (unit_of[col.index] != kWyomingUnits[k])
            throw InputError(where + "expected the unit " + kWyomingUnits[k] + " of " +
                             kWyomingNames[k] + " in its 7-character column, found " +
                             shown(unit_of[col.index]));
        const QuantityInfo &info = kQuantities[static_cast<size_t>(kWyomingQuantities[k])];
        const std::string unit = lower(kWyomingUnits[k]);
        for (const Unit &u : info.units)
            if (u.name && unit == u.name)
                col.unit = u;
        col.quantity = &info;
    }
}

void wyoming_level(const std::string &where, long line, std::string_view text,
                   const WyomingColumns &w, Levels &levels, Sounding &s)
{
    // Every value in its column: a file whose columns were re-spaced or
    // joined would otherwise be read into the wrong quantities.
    std::vector<std::string_view> value_of(w.count);
    for (const Word &word : words_of(text)) {
        if (!word.aligned || word.column >= w.count)
            throw InputError(where + shown(word.text) +
                             " is not right-aligned in one of the 7-character columns of the "
                             "header (" +
                             w.names + "); was the file re-spaced?");
        value_of[word.column] = word.text;
    }
    double v[4] = {kNaN, kNaN, kNaN, kNaN};
    for (size_t k = 0; k < 4; ++k) {
        const Column &col = w.c[kWyomingQuantities[k]];
        if (!col.present || value_of[col.index].empty())
            continue;
        if (!finite_number(value_of[col.index], v[k]))
            throw InputError(where + "expected a number in the " + col.label + " column, found " +
                             shown(value_of[col.index]));
    }
    if (std::isnan(v[0]) || std::isnan(v[1]) || std::isnan(v[2])) {
        ++s.skipped;
        return;
    }
    levels.add(where, line, w.c, v[0], v[1], v[2], v[3]);
}

// The station information: "Station identifier: DNR", "Station number:
// 72469", "Observation time: 261223/0000".
struct Trailer {
    std::string identifier, number, time;
};

void trailer_line(std::string_view text, Trailer &t)
{
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos)
        return;
    const std::string key = lower(trim(text.substr(0, colon)));
    const std::string_view value = trim(text.substr(colon + 1));
    if (key == "station identifier")
        t.identifier = printable(value);
    else if (key == "station number")
        t.number = printable(value);
    else if (key == "observation time")
        t.time = printable(value);
}

// ---- The file ----------------------------------------------------------------

enum class State {
    start,       // before the form is known
    table,       // the table's levels
    names,       // TEXT:LIST: after the first rule
    units,       // after the names
    second_rule, // after the units
    levels,      // the levels
    after,       // the station information and whatever follows
};

Sounding read(std::istream &in, const std::string &name, const SoundingReadOptions &options)
{
    Sounding s;
    s.name = name;
    LineReader reader(in, name, SoundingReadOptions::kMaxLine, "a sounding");
    Levels levels(s, options);
    State state = State::start;
    Columns table;
    size_t table_fields = 0;
    char sep = ' ';
    WyomingColumns wyoming;
    Trailer trailer;
    std::string title_station, title_time_text;
    long levels_end = 0; // the line that ended TEXT:LIST's levels
    bool bytes_before = false;
    std::string line;
    while (reader.next(line)) {
        const long line_no = reader.line_no();
        const std::string where = name + ":" + std::to_string(line_no) + ": ";
        check_text_line(reader, name, SoundingReadOptions::kMaxLine, "a sounding", bytes_before,
                        line);
        const std::string_view text = trim(line);

        switch (state) {
        case State::start: {
            if (text.empty())
                break;
            if (text[0] == '#') {
                table_comment(text, s);
                break;
            }
            const std::string plain = without_tags(text);
            if (is_rule(plain)) {
                s.form = SoundingForm::wyoming;
                s.geopotential = true;
                state = State::names;
                break;
            }
            if (const size_t at = plain.find(kObservationsAt); at != std::string::npos) {
                title_station = printable(std::string_view(plain).substr(0, at));
                title_time_text = plain.substr(at + kObservationsAt.size());
                break;
            }
            if (plain.size() != text.size())
                break; // a line of the page's HTML
            sep = separator_of(text);
            table = table_columns(where, text, sep, s);
            table_fields = fields_of(text, sep).size();
            state = State::table;
            break;
        }
        case State::table:
            if (text.empty())
                break;
            if (text[0] == '#') {
                table_comment(text, s);
                break;
            }
            table_level(where, line_no, text, sep, table, table_fields, levels);
            break;
        case State::names:
            if (text.empty())
                break;
            wyoming = wyoming_names(where, line);
            state = State::units;
            break;
        case State::units:
            if (text.empty())
                break;
            wyoming_units(where, line, wyoming);
            state = State::second_rule;
            break;
        case State::second_rule:
            if (text.empty())
                break;
            if (!is_rule(text))
                throw InputError(where +
                                 "expected the dashed rule below the units of a "
                                 "TEXT:LIST sounding, found " +
                                 shown(text));
            state = State::levels;
            break;
        case State::levels:
            if (text.empty())
                break;
            if (is_level_line(line)) {
                wyoming_level(where, line_no, line, wyoming, levels, s);
                break;
            }
            state = State::after;
            levels_end = line_no;
            [[fallthrough]];
        case State::after: {
            if (is_level_line(line))
                throw InputError(where + "a line of levels after the levels ended on line " +
                                 std::to_string(levels_end) +
                                 "; is other text in the middle of the sounding?");
            const std::string plain = without_tags(text);
            if (is_rule(plain) || plain.find(kObservationsAt) != std::string::npos)
                throw InputError(where + "a second sounding begins here; give one sounding a "
                                         "file");
            trailer_line(plain, trailer);
            break;
        }
        }
    }
    if (state == State::start)
        throw InputError(name + ": no sounding: expected a header line such as '" +
                         std::string(kTableExample) +
                         "' or a University of Wyoming TEXT:LIST sounding");
    if (state == State::names || state == State::units || state == State::second_rule)
        throw InputError(name + ": the file ends inside the header of its TEXT:LIST sounding");
    if (s.height_km.size() < 2)
        throw InputError(name +
                         ": expected at least 2 levels with a pressure, height and "
                         "temperature, found " +
                         std::to_string(s.height_km.size()) +
                         (s.skipped
                              ? " (" + std::to_string(s.skipped) + " without one of them skipped)"
                              : std::string()));
    if (s.form == SoundingForm::wyoming) {
        s.has_humidity = wyoming.c[Quantity::humidity].present;
        s.station = !title_station.empty() ? title_station
                                           : printable(trailer.number + " " + trailer.identifier);
        if (const std::optional<std::string> t = title_time(title_time_text))
            s.time = *t;
        else if (const std::optional<std::string> t2 = trailer_time(trailer.time))
            s.time = *t2;
        else
            s.time = printable(!title_time_text.empty() ? title_time_text : trailer.time);
    }
    return s;
}

} // namespace

const char *sounding_form_name(SoundingForm form)
{
    return form == SoundingForm::wyoming ? "University of Wyoming TEXT:LIST" : "table";
}

double geometric_height_km(double geopotential_km)
{
    return kGeopotentialRadiusKm * geopotential_km / (kGeopotentialRadiusKm - geopotential_km);
}

double geopotential_height_km(double geometric_km)
{
    return kGeopotentialRadiusKm * geometric_km / (kGeopotentialRadiusKm + geometric_km);
}

Sounding read_sounding(std::istream &in, const std::string &name,
                       const SoundingReadOptions &options)
{
    try {
        return read(in, name, options);
    } catch (const std::bad_alloc &) {
        throw InputError(name + ": input too large: its levels do not fit in memory");
    }
}

Sounding read_sounding_file(const std::string &path, const SoundingReadOptions &options)
{
    require_regular_file(path);
    errno = 0;
    std::ifstream f(path, std::ios::binary);
    if (!f)
        throw InputError(path + ": cannot open: " + std::strerror(errno));
    return read_sounding(f, path, options);
}

} // namespace kr
