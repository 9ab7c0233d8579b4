/*
 * Turns text into a vector of samples, with an optional range grid, and writes result columns back
 * out as text. read_profile_file picks stdin or a file and hands the stream to read_profile, which
 * cuts each line with split_fields and converts the pieces with parse_number. The first data line
 * fixes the column count, and the first two ranges fix the spacing that later lines must follow.
 * Failures surface as InputError, so a caller gets a complete profile or none.
 */
#include "profile_io.h"

#include "options.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

namespace kr {

namespace {

std::string trim(const std::string &s)
{
    const auto a = s.find_first_not_of(" \t");
    if (a == std::string::npos)
        return "";
    const auto b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}

// A line with a comma or semicolon is split at each of them (blanks around a
// field do not count); any other line at runs of spaces and tabs.
std::vector<std::string> split_fields(const std::string &line)
{
    // An empty field keeps its place here: "1,,2" gives three fields and "5," gives two, so a
    // missing value shows up as a bad column instead of shifting the others.
    std::vector<std::string> fields;
    if (line.find_first_of(",;") != std::string::npos) {
        size_t start = 0;
        for (;;) {
            const auto sep = line.find_first_of(",;", start);
            // For the last field sep is npos, and substr clamps the huge count to the rest of the
            // line.
            fields.push_back(trim(line.substr(start, sep - start)));
            if (sep == std::string::npos)
                break;
            start = sep + 1;
        }
        return fields;
    }
    size_t pos = 0;
    while ((pos = line.find_first_not_of(" \t", pos)) != std::string::npos) {
        const auto end = line.find_first_of(" \t", pos);
        fields.push_back(line.substr(pos, end - pos));
        pos = end;
    }
    return fields;
}

std::string km(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.9g km", v);
    return buf;
}

bool parse_number(const std::string &text, double &v)
{
    // strtod consumes nothing from an empty string and stops at its terminator, which the test
    // below would take for a valid 0.
    if (text.empty())
        return false;
    errno = 0;
    char *end = nullptr;
    v = std::strtod(text.c_str(), &end);
    // All the text must be consumed, so "1.5x" fails; isfinite turns away the "inf" and "nan" that
    // strtod accepts.
    return *end == '\0' && errno != ERANGE && std::isfinite(v);
}

} // namespace

RawProfile read_profile(std::istream &in, const std::string &name)
{
    RawProfile p;
    p.name = name;
    std::vector<double> ranges;
    std::string line;
    long line_no = 0;
    size_t columns = 0;
    bool seen_data_or_header = false;
    while (std::getline(in, line)) {
        ++line_no;
        // getline strips only the newline, so a CRLF line still ends in a carriage return that
        // would spoil its last field.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const auto first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#')
            continue;
        const std::vector<std::string> fields = split_fields(line.substr(first));
        const std::string where = name + ":" + std::to_string(line_no) + ": ";

        std::vector<double> values(fields.size());
        size_t numeric = 0;
        for (size_t f = 0; f < fields.size(); ++f)
            numeric += parse_number(fields[f], values[f]) ? 1 : 0;
        // Only a first line without a single number counts as a header. "range,0.5" has one, so it
        // goes on as data and is reported for column 1.
        if (!seen_data_or_header && numeric == 0) {
            seen_data_or_header = true; // a header of column names
            continue;
        }
        seen_data_or_header = true;
        if (columns == 0) {
            if (fields.size() > 2)
                throw InputError(where +
                                 "expected 1 column (samples) or 2 (range km, sample), "
                                 "found " +
                                 std::to_string(fields.size()));
            columns = fields.size();
        } else if (fields.size() != columns) {
            throw InputError(where + "expected " + std::to_string(columns) + " column" +
                             (columns == 1 ? "" : "s") + " as on the lines before, found " +
                             std::to_string(fields.size()));
        }
        // Parses again to name the first bad column; past this loop every element of values is
        // valid.
        for (size_t f = 0; f < fields.size(); ++f) {
            double v;
            if (!parse_number(fields[f], v))
                throw InputError(where + "expected a finite number in column " +
                                 std::to_string(f + 1) + ", found '" + fields[f] + "'");
        }
        if (columns == 2) {
            const double r = values[0];
            // The second range sets the step, which must be positive. Ranges 0.0075 and 0.0225
            // give 0.015, so the fourth line is expected at 0.0075 + 3 * 0.015 = 0.0525. Measuring
            // from the first range keeps rounding errors from adding up along the profile.
            if (ranges.size() == 1) {
                if (!(r > ranges[0]))
                    throw InputError(where +
                                     "expected ranges increasing from line to line, "
                                     "found " +
                                     km(r) + " after " + km(ranges[0]));
                p.range_step = r - ranges[0];
            } else if (ranges.size() > 1) {
                // Ranges written with a few decimals: allow for their rounding.
                const double expect =
                    ranges[0] + static_cast<double>(ranges.size()) * *p.range_step;
                if (std::fabs(r - expect) > 1e-6 * *p.range_step + 1e-9 * std::fabs(expect))
                    throw InputError(where + "expected evenly spaced ranges: " + km(r) +
                                     " where the spacing of the first lines gives " + km(expect));
            }
            ranges.push_back(r);
            p.samples.push_back(values[1]);
        } else {
            p.samples.push_back(values[0]);
        }
    }
    // The loop ends alike at end of file and on a failed read; bad() tells them apart, so a
    // truncated read is not returned as a short profile.
    if (in.bad())
        throw InputError(name + ": read error: " + std::strerror(errno));
    // Two samples also guarantee that range_step is set whenever first_range is.
    if (p.samples.size() < 2)
        throw InputError(name + ": expected at least 2 samples, found " +
                         std::to_string(p.samples.size()));
    if (!ranges.empty())
        p.first_range = ranges[0];
    return p;
}

RawProfile read_profile_file(const std::string &path)
{
    if (path == "-")
        return read_profile(std::cin, "<stdin>");
    // Opening a directory can succeed on some platforms and fail only on reading, hence the early
    // test. With the error_code overload a missing path throws nothing here and is reported by the
    // open below.
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        throw InputError(path + ": cannot read: it is a directory");
    std::ifstream f(path);
    if (!f)
        throw InputError(path + ": cannot open: " + std::strerror(errno));
    return read_profile(f, path);
}

// The first column sets the row count, so every other column needs at least as many values; the
// indexing is unchecked.
void write_csv(const std::string &path, const std::vector<Column> &columns, int digits)
{
    std::FILE *f = std::fopen(path.c_str(), "w");
    if (!f)
        throw InputError(path + ": cannot write: " + std::strerror(errno));
    for (size_t c = 0; c < columns.size(); ++c)
        std::fprintf(f, "%s%s", c ? "," : "", columns[c].name.c_str());
    std::fprintf(f, "\n");
    const size_t rows = columns.empty() ? 0 : columns[0].values->size();
    for (size_t i = 0; i < rows; ++i) {
        for (size_t c = 0; c < columns.size(); ++c)
            std::fprintf(f, "%s%.*g", c ? "," : "", digits, (*columns[c].values)[i]);
        std::fprintf(f, "\n");
    }
    // ferror must be asked before fclose ends the stream's life. Buffered data may be written only
    // at the close, so a full disk can first show there; fclose stands first in the condition so
    // that it runs in either case.
    const bool ok = !std::ferror(f);
    if (std::fclose(f) != 0 || !ok)
        throw InputError(path + ": cannot write: " + std::strerror(errno));
}

} // namespace kr
