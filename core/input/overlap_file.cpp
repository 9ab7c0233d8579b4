#include "input/overlap_file.h"

#include "errors.h"
#include "input/reading.h"
#include "plausibility.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <new>
#include <string_view>
#include <system_error>

namespace kr {

namespace {

std::string number(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.9g", v);
    return buf;
}

// The fields of a line: split at ';' if it has one outside quotes, else at
// ',', else at runs of blanks; each trimmed and unquoted.
std::vector<std::string> fields_of(std::string_view text)
{
    std::vector<std::string> out;
    const char sep = outside_quotes(text, ';') ? ';' : outside_quotes(text, ',') ? ',' : ' ';
    bool quoted = false;
    std::string field;
    bool in_field = false;
    const auto close = [&] {
        std::string_view f = trim(field);
        if (f.size() >= 2 && (f.front() == '"' || f.front() == '\'') && f.back() == f.front())
            f = trim(f.substr(1, f.size() - 2));
        out.emplace_back(f);
        field.clear();
        in_field = false;
    };
    for (const char c : text) {
        if (c == '"')
            quoted = !quoted;
        const bool splits = !quoted && (sep == ' ' ? is_blank(c) : c == sep);
        if (splits) {
            if (sep != ' ' || in_field)
                close();
            continue;
        }
        field += c;
        in_field = true;
    }
    if (sep != ' ' || in_field)
        close();
    return out;
}

// The whole text as a double of any kind (NaN and infinities included).
bool reads_as_number(const std::string &t, double &v)
{
    std::string_view s = t;
    if (s.size() > 1 && s[0] == '+' && s[1] != '+' && s[1] != '-')
        s.remove_prefix(1);
    if (s.empty())
        return false;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && end == s.data() + s.size();
}

bool finite_number(const std::string &t, double &v)
{
    double x = 0.0;
    if (!reads_as_number(t, x) || !std::isfinite(x))
        return false;
    v = x;
    return true;
}

// A header field: text starting with a letter (or a byte of UTF-8) or a
// quote that does not read as a number ("nan" is data, a bad one).
bool is_text(const std::string &f)
{
    if (f.empty())
        return false;
    const auto c = static_cast<unsigned char>(f[0]);
    double v;
    return (std::isalpha(c) || c >= 0x80 || c == '"' || c == '\'') && !reads_as_number(f, v);
}

// The whole input, at most kMaxBytes.
std::string read_all(std::istream &in, const std::string &name)
{
    std::string bytes;
    std::vector<char> block(65536);
    for (;;) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        const size_t got = static_cast<size_t>(in.gcount());
        if (in.bad())
            throw InputError(name + ": read error: " + std::strerror(errno));
        if (bytes.size() + got > OverlapTable::kMaxBytes)
            throw InputError(name + ": larger than " +
                             std::to_string(OverlapTable::kMaxBytes >> 20) +
                             " MiB; is this an overlap file?");
        bytes.append(block.data(), got);
        if (got < block.size())
            return bytes;
    }
}

OverlapTable parse(const std::string &bytes, const std::string &name)
{
    OverlapTable t;
    t.name = name;
    if (bytes.size() >= 2 &&
        ((bytes[0] == '\xFF' && bytes[1] == '\xFE') || (bytes[0] == '\xFE' && bytes[1] == '\xFF')))
        throw InputError(name + ": the file is UTF-16; save it as UTF-8");
    bool header_possible = true;
    long line_no = 0;
    for (size_t at = 0; at < bytes.size();) {
        const size_t lf = bytes.find('\n', at);
        const size_t end = lf == std::string::npos ? bytes.size() : lf;
        std::string line = bytes.substr(at, end - at);
        at = end + 1;
        ++line_no;
        const std::string where = name + ":" + std::to_string(line_no) + ": ";
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.size() > OverlapTable::kMaxLine)
            throw InputError(where + "line longer than " + std::to_string(OverlapTable::kMaxLine) +
                             " bytes; is this an overlap file?");
        if (const size_t nul = line.find('\0'); nul != std::string::npos)
            throw InputError(where + "NUL byte at byte " + std::to_string(nul + 1) +
                             " of the line; is this an overlap file?");
        for (size_t bom; (bom = line.find("\xEF\xBB\xBF")) != std::string::npos;)
            line.erase(bom, 3);
        const std::string_view text = trim(line);
        if (text.empty() || text[0] == '#')
            continue;
        const std::vector<std::string> f = fields_of(text);
        if (header_possible) {
            header_possible = false;
            if (std::all_of(f.begin(), f.end(), is_text))
                continue;
        }
        if (f.size() != 2)
            throw InputError(where + "expected 2 columns (range km, overlap), found " +
                             std::to_string(f.size()));
        if (t.range_km.size() >= OverlapTable::kMaxRows)
            throw InputError(where + "more than " + std::to_string(OverlapTable::kMaxRows) +
                             " rows; is this an overlap file?");
        double r = 0.0, o = 0.0;
        if (!finite_number(f[0], r))
            throw InputError(where + "expected a finite number in column 1 (range km), found " +
                             shown(f[0]));
        if (!finite_number(f[1], o))
            throw InputError(where + "expected a finite number in column 2 (overlap), found " +
                             shown(f[1]) +
                             (f[1].find(',') != std::string::npos ? " (a decimal comma?)" : ""));
        if (r < 0.0)
            throw InputError(where + "the range " + number(r) +
                             " km is negative; expected ranges along the beam from 0 km on");
        if (r > plausible::kMaxRangeKm)
            throw InputError(where + "the range " + number(r) + " km lies beyond " +
                             number(plausible::kMaxRangeKm) + " km; are the ranges in metres?");
        if (!t.range_km.empty() && !(r > t.range_km.back()))
            throw InputError(where + "expected ranges increasing from line to line, found " +
                             number(r) + " km after " + number(t.range_km.back()) + " km");
        if (!(o > 0.0 && o <= 1.0))
            throw InputError(
                where + "expected an overlap above 0 and at most 1, found " + number(o) +
                (o > 1.0 && o <= 100.0 ? "; is it in percent (" + number(o) + " %)?" : ""));
        t.range_km.push_back(r);
        t.overlap.push_back(o);
        t.lines.push_back(line_no);
    }
    if (t.range_km.size() < 2)
        throw InputError(name + ": expected at least 2 rows (range km, overlap), found " +
                         std::to_string(t.range_km.size()));
    if (t.overlap.back() != 1.0)
        throw InputError(name + ":" + std::to_string(t.lines.back()) + ": the last overlap, " +
                         number(t.overlap.back()) + " at " + number(t.range_km.back()) +
                         " km, is below 1: the file must reach full overlap, which the ranges "
                         "beyond its last row then have");
    return t;
}

} // namespace

OverlapTable read_overlap(std::istream &in, const std::string &name)
{
    try {
        return parse(read_all(in, name), name);
    } catch (const std::bad_alloc &) {
        throw InputError(name + ": input too large: the overlap file does not fit in memory");
    }
}

OverlapTable read_overlap_file(const std::string &path)
{
    if (path == "-")
        throw InputError("-: the overlap is read from a file, not from standard input");
    require_regular_file(path);
    errno = 0;
    std::ifstream f(path, std::ios::binary);
    if (!f)
        throw InputError(path + ": cannot open: " + std::strerror(errno));
    return read_overlap(f, path);
}

double overlap_at(const OverlapTable &t, double r)
{
    const std::vector<double> &x = t.range_km;
    if (x.empty() || !(r >= x.front()))
        return std::numeric_limits<double>::quiet_NaN();
    if (r >= x.back())
        return 1.0;
    // The row k with x[k] <= r < x[k + 1].
    const size_t k = static_cast<size_t>(std::upper_bound(x.begin(), x.end(), r) - x.begin()) - 1;
    const double f = (r - x[k]) / (x[k + 1] - x[k]);
    return t.overlap[k] + (t.overlap[k + 1] - t.overlap[k]) * f;
}

} // namespace kr
