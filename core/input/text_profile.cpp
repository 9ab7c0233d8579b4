#include "input/text_profile.h"

#include "beam.h"
#include "errors.h"
#include "input/reading.h"
#include "plausibility.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <new>
#include <string_view>
#include <system_error>

namespace kr {

namespace {

std::string format(const char *print_format, double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, print_format, v);
    return buf;
}

std::string number(double v)
{
    return format("%.9g", v);
}
std::string km(double v)
{
    return number(v) + " km";
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Fields separated by one of seps (outside double quotes), blanks around
// each trimmed; an empty field between two separators counts.
std::vector<std::string> split_at(std::string_view s, std::string_view seps)
{
    std::vector<std::string> fields;
    bool quoted = false;
    size_t start = 0;
    for (size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || (!quoted && seps.find(s[i]) != std::string_view::npos)) {
            fields.emplace_back(trim(s.substr(start, i - start)));
            start = i + 1;
        } else if (s[i] == '"') {
            quoted = !quoted;
        }
    }
    return fields;
}

// Fields separated by runs of spaces and tabs outside double quotes.
std::vector<std::string> split_blanks(std::string_view s)
{
    std::vector<std::string> fields;
    bool quoted = false, in_field = false;
    for (const char c : s) {
        if (!quoted && is_blank(c)) {
            in_field = false;
            continue;
        }
        if (c == '"')
            quoted = !quoted;
        if (!in_field)
            fields.emplace_back();
        fields.back() += c;
        in_field = true;
    }
    return fields;
}

// The content of a field in double or single quotes (a doubled quote inside
// stands for one), blanks around it trimmed; other fields as they are.
std::string unquote(const std::string &field)
{
    const size_t n = field.size();
    if (n < 2 || (field[0] != '"' && field[0] != '\'') || field[n - 1] != field[0])
        return field;
    std::string content;
    for (size_t i = 1; i + 1 < n; ++i) {
        content += field[i];
        if (field[i] == field[0] && i + 2 < n && field[i + 1] == field[0])
            ++i;
    }
    return std::string(trim(content));
}

// The whole text as a double of any kind (NaN and infinities included).
bool reads_as_number(std::string_view t, double &v)
{
    if (t.size() > 1 && t[0] == '+' && t[1] != '+' && t[1] != '-')
        t.remove_prefix(1);
    if (t.empty())
        return false;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    return ec == std::errc() && end == t.data() + t.size();
}

bool parse_finite(std::string_view t, double &v)
{
    double x;
    if (!reads_as_number(t, x) || !std::isfinite(x))
        return false;
    v = x;
    return true;
}

// Digits, one comma, digits, an optional exponent: "12,5", "-0,00375",
// "1,5e-3".
bool is_decimal_comma(std::string_view t)
{
    size_t i = 0;
    const auto sign = [&] {
        if (i < t.size() && (t[i] == '+' || t[i] == '-'))
            ++i;
    };
    const auto digits = [&] {
        const size_t from = i;
        while (i < t.size() && is_digit(t[i]))
            ++i;
        return i > from;
    };
    sign();
    if (!digits() || i == t.size() || t[i] != ',')
        return false;
    ++i;
    if (!digits())
        return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        sign();
        if (!digits())
            return false;
    }
    return i == t.size();
}

// A header field: text that starts with a letter (a UTF-8 multibyte one too)
// or a quote and does not read as a number: "range", "\"signal\"", but not
// "nan", "Infinity" or "\"0.00375\"".
bool is_text(const std::string &field)
{
    if (field.empty())
        return false;
    const unsigned char c = static_cast<unsigned char>(field[0]);
    if (c != '"' && c != '\'' && !std::isalpha(c) && c < 0x80)
        return false;
    const std::string content = unquote(field);
    double v;
    return !reads_as_number(content, v) && !is_decimal_comma(content);
}

// The fields of a non-blank line.  With decimal commas the separators are
// ';', or else runs of blanks; otherwise ';', or else ',', or else runs of
// blanks.  Numbers with a decimal comma where the comma cannot be a
// separator are refused rather than misread.
std::vector<std::string> split_fields(std::string_view text, bool decimal_comma,
                                      const std::string &where)
{
    const bool semicolon = outside_quotes(text, ';');
    if (decimal_comma)
        return semicolon ? split_at(text, ";") : split_blanks(text);
    const auto comma_number = [](const std::string &f) { return is_decimal_comma(unquote(f)); };
    const auto refuse = [&] {
        return InputError(where + "looks like decimal commas: use --decimal-comma");
    };
    std::vector<std::string> fields;
    if (semicolon) {
        fields = split_at(text, ";");
    } else if (outside_quotes(text, ',')) {
        // "0,00375 12,5" or "0,00375<TAB>12,5": blank-separated numbers with
        // decimal commas; "1.5, 2.5" stays comma-separated.
        const std::vector<std::string> blank_fields = split_blanks(text);
        if (blank_fields.size() >= 2) {
            size_t commas = 0, numbers = 0;
            for (const auto &f : blank_fields) {
                double v;
                if (comma_number(f))
                    ++commas;
                else if (parse_finite(unquote(f), v))
                    ++numbers;
            }
            const bool tab = outside_quotes(text, '\t');
            if (commas > 0 && (tab || commas + numbers == blank_fields.size()))
                throw refuse();
        }
        fields = split_at(text, ",");
    } else {
        fields = split_blanks(text);
    }
    if (std::any_of(fields.begin(), fields.end(), comma_number))
        throw refuse();
    return fields;
}

// The printed digits of a decimal number: how many there are from the first
// non-zero one to the last (trailing zeros included), and the power of ten of
// the first.  Zero has none.
struct Digits {
    bool zero = true;
    int significant = 0;
    int leading = 0;
};

Digits count_digits(std::string_view t)
{
    size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-'))
        ++i;
    std::string digits;
    int whole = 0;
    bool point = false;
    for (; i < t.size(); ++i) {
        if (is_digit(t[i])) {
            digits += t[i];
            whole += point ? 0 : 1;
        } else if (t[i] == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    int exponent = 0;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && t[i] == '+')
            ++i;
        std::from_chars(t.data() + i, t.data() + t.size(), exponent);
    }
    Digits d;
    const size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos)
        return d;
    d.zero = false;
    d.significant = static_cast<int>(digits.size() - first);
    d.leading = whole - 1 - static_cast<int>(first) + exponent;
    return d;
}

// 10^p, correctly rounded.
double power_of_ten(int p)
{
    const std::string text = "1e" + std::to_string(p);
    double v = 0.0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    return v;
}

} // namespace

namespace {

TextProfile read_profile(std::istream &in, const std::string &name, const TextReadOptions &options)
{
    TextProfile p;
    p.name = name;
    LineReader reader(in, name, TextReadOptions::kMaxLine, "a text profile");
    std::string line;
    bool bytes_before = false; // a line before this one held something
    bool header_possible = true;
    size_t columns = 0;
    // Range digits: the most significant digits on any line, and the power
    // of ten of the leading digit of the largest range.
    int most_significant = 0, top_leading = INT_MIN;
    while (reader.next(line)) {
        const long line_no = reader.line_no();
        const std::string where = name + ":" + std::to_string(line_no) + ": ";
        check_text_line(reader, name, TextReadOptions::kMaxLine, "a text profile", bytes_before,
                        line);
        const std::string_view text = trim(line);
        if (text.empty() || text[0] == '#')
            continue;
        const std::vector<std::string> fields = split_fields(text, options.decimal_comma, where);
        if (header_possible) {
            header_possible = false;
            if (std::all_of(fields.begin(), fields.end(), is_text))
                continue; // column names
        }
        if (columns == 0) {
            const size_t sc = options.sigma_column;
            if (sc == 0 && fields.size() > 2)
                throw InputError(where +
                                 "expected 1 column (samples) or 2 (range km, sample), "
                                 "found " +
                                 std::to_string(fields.size()));
            if (sc != 0 && (fields.size() < 2 || fields.size() > 3 || sc > fields.size()))
                throw InputError(where + "expected 2 columns or 3 with the sigma in column " +
                                 std::to_string(sc) + " (--sigma-column " + std::to_string(sc) +
                                 "), the others sample or range km and sample, found " +
                                 std::to_string(fields.size()));
            columns = fields.size();
        } else if (fields.size() != columns) {
            throw InputError(where + "expected " + std::to_string(columns) + " column" +
                             (columns == 1 ? "" : "s") + " as on the lines before, found " +
                             std::to_string(fields.size()));
        }
        if (p.samples.size() >= options.max_bins)
            throw InputError(where + "more than " + std::to_string(options.max_bins) +
                             " samples (--max-bins " + std::to_string(options.max_bins) + ")");
        // Data columns (range, sample) in values, the sigma column apart.
        double values[2] = {0.0, 0.0};
        std::string texts[2];
        const size_t data_columns = columns - (options.sigma_column ? 1 : 0);
        for (size_t f = 0, d = 0; f < columns; ++f) {
            std::string text = unquote(fields[f]);
            if (options.decimal_comma)
                std::replace(text.begin(), text.end(), ',', '.');
            double v = 0.0;
            if (!parse_finite(text, v))
                throw InputError(where + "expected a finite number in column " +
                                 std::to_string(f + 1) + ", found " + shown(fields[f]));
            if (f + 1 == options.sigma_column) {
                if (!(v >= 0.0))
                    throw InputError(where +
                                     "expected a standard deviation of 0 or more in "
                                     "column " +
                                     std::to_string(f + 1) + ", found " + shown(fields[f]));
                p.sigma.push_back(v);
                continue;
            }
            texts[d] = std::move(text);
            values[d++] = v;
        }
        if (data_columns == 2) {
            if (!p.ranges.empty() && !(values[0] > p.ranges.back()))
                throw InputError(where + "expected ranges increasing from line to line, found " +
                                 number(values[0]) + " after " + number(p.ranges.back()));
            const Digits d = count_digits(texts[0]);
            if (!d.zero) {
                most_significant = std::max(most_significant, d.significant);
                top_leading = std::max(top_leading, d.leading);
            }
            p.ranges.push_back(values[0]);
        }
        p.samples.push_back(values[data_columns - 1]);
        p.sample_lines.push_back(line_no);
    }
    if (p.samples.size() < 2)
        throw InputError(name + ": expected at least 2 samples, found " +
                         std::to_string(p.samples.size()));
    // Two increasing ranges: at least one of them is not zero.
    if (!p.ranges.empty())
        p.range_digit = power_of_ten(top_leading - most_significant + 1);
    return p;
}

} // namespace

TextProfile read_text_profile(std::istream &in, const std::string &name,
                              const TextReadOptions &options)
{
    try {
        return read_profile(in, name, options);
    } catch (const std::bad_alloc &) {
        throw InputTooLarge(name +
                            ": input too large: its samples do not fit in memory (--max-bins " +
                            std::to_string(options.max_bins) + ")");
    }
}

TextProfile read_text_profile_file(const std::string &path, const TextReadOptions &options)
{
    if (path == "-")
        return read_text_profile(std::cin, "<stdin>", options);
    require_regular_file(path);
    errno = 0;
    std::ifstream f(path, std::ios::binary);
    if (!f)
        throw InputError(path + ": cannot open: " + std::strerror(errno));
    return read_text_profile(f, path, options);
}

GridProfile place_on_grid(const TextProfile &profile, const GridOptions &options)
{
    const std::string &name = profile.name;
    GridProfile g;
    if (profile.ranges.empty()) {
        if (!(options.bin_width > 0.0) || !std::isfinite(options.bin_width))
            throw InputError(name + ": without a range column the bin width must be given "
                                    "(--bin-width KM)");
        g.samples = profile.samples;
        g.sigma = profile.sigma;
        g.bin_width = options.bin_width;
        return g;
    }
    const size_t n = profile.samples.size();
    if (profile.ranges.size() != n || n < 2)
        throw InputError(name + ": expected a range for each of at least 2 samples, found " +
                         std::to_string(profile.ranges.size()) + " ranges for " +
                         std::to_string(n) + " samples");
    if (!(options.km_per_unit > 0.0) || !std::isfinite(options.km_per_unit))
        throw InputError(name + ": the range unit must be a positive number of km");
    g.from_range_column = true;
    const auto at_line = [&](size_t i) {
        return i < profile.sample_lines.size()
                   ? name + ":" + std::to_string(profile.sample_lines[i]) + ": "
                   : name + ": ";
    };

    std::vector<double> r(n);
    for (size_t i = 0; i < n; ++i)
        r[i] = profile.ranges[i] * options.km_per_unit;
    const double last = r[n - 1];
    const double width = (last - r[0]) / static_cast<double>(n - 1);
    // Ranges that increase in the file's unit can still coincide in km (a
    // few subnormal metres): no bin width to put them on.
    if (!(width > 0.0) || !std::isfinite(width))
        throw InputError(name + ": the range column spans no distance in km (" + km(r[0]) + " to " +
                         km(last) + "); check --range-unit");

    // A lidar bin is metres wide and a profile some tens of km long: larger
    // numbers are ranges in metres read as km.
    if (width > plausible::kMaxBinWidthKm || last > plausible::kMaxRangeKm) {
        const std::string what = name + ": the range column has a spacing of " + km(width) +
                                 " and reaches " + km(last) + ": ";
        if (options.km_per_unit == 1.0)
            throw InputError(what + "ranges look like metres; use --range-unit m");
        throw InputError(what + "too far for a lidar profile; check --range-unit");
    }

    // Two ranges rounded to the last printed digit are each off by up to half
    // a digit, so their spacing is off by up to one; the mean spacing, from
    // the first and last, is off by one digit over n - 1 spacings more.  The
    // slack covers the conversion of decimal ranges to binary.
    const double digit = profile.range_digit * options.km_per_unit;
    const double tol = std::max(digit * (1.0 + 1.0 / static_cast<double>(n - 1)), 1e-3 * width);
    const double limit = tol * (1.0 + 1e-9) + 8.0 * std::numeric_limits<double>::epsilon() *
                                                  std::max(std::fabs(r[0]), std::fabs(last));

    size_t uneven = 0;
    for (size_t i = 1; i < n && uneven == 0; ++i)
        if (std::fabs((r[i] - r[i - 1]) - width) > limit)
            uneven = i;
    if (uneven != 0) {
        // Name the line where the spacing departs from the usual one (a gap,
        // a line too many), not the first line that the mean spacing misses.
        std::vector<double> steps(n - 1);
        for (size_t i = 1; i < n; ++i)
            steps[i - 1] = r[i] - r[i - 1];
        const auto mid = steps.begin() + static_cast<std::ptrdiff_t>((n - 2) / 2);
        std::nth_element(steps.begin(), mid, steps.end());
        double step = *mid;
        size_t at = 0;
        for (size_t i = 1; i < n && at == 0; ++i)
            if (std::fabs((r[i] - r[i - 1]) - step) > limit)
                at = i;
        if (at == 0) {
            at = uneven;
            step = width;
        }
        throw InputError(at_line(at) + "expected evenly spaced ranges: " + km(r[at]) +
                         " where the spacing gives " + km(r[at - 1] + step));
    }

    double w = width;
    if (options.bin_width > 0.0) {
        if (!(std::fabs(width - options.bin_width) <= limit))
            throw InputError(name + ": the range column has a spacing of " + km(width) +
                             ", but --bin-width is " + km(options.bin_width));
        w = options.bin_width;
    }
    g.bin_width = w;

    // The library's bin i is centred at (i + offset) w.  A spacing taken from
    // rounded ranges is uncertain by a digit over the profile's length, which
    // a first range far from zero multiplies.
    const double offset = options.delayed ? kDelayCentre : 0.5;
    const bool start = options.range_at == RangeAt::start;
    const double centre = r[0] + (start ? 0.5 * w : 0.0);
    const double grid_limit =
        limit + (options.bin_width > 0.0
                     ? 0.0
                     : std::fabs(centre) * digit / (static_cast<double>(n - 1) * w));
    const auto bins_off = [&](double c) {
        const double k = c / w - offset;
        return std::fabs(k - std::round(k));
    };
    const double k = centre / w - offset;
    const double whole = std::round(k);
    if (bins_off(centre) * w > grid_limit) {
        const std::string grid = std::string("(bin centres at (i + ") +
                                 (options.delayed ? "27.5" : "0.5") + ") x " + km(w) +
                                 (options.delayed ? " with --delayed" : "") + ")";
        std::string message = name + ": the first range, " + km(r[0]) +
                              (start ? ", read as a bin start (centre " + km(centre) + ")," : ",") +
                              " is not a whole number of bins from the library's grid " + grid +
                              ": it is " + format("%.2g", bins_off(centre)) + " bins off; ";
        const double other = start ? r[0] : r[0] + 0.5 * w;
        message += start ? "without --range-at start the ranges are read as bin centres"
                         : "with --range-at start the ranges are read as bin starts";
        if (bins_off(other) * w <= grid_limit)
            message += ", and then they fit";
        throw InputError(message);
    }
    if (whole > static_cast<double>(GridOptions::kMaxPadding))
        throw InputError(
            name + ": the first range, " + km(r[0]) + ", lies " + format("%.0f", whole) +
            " bins beyond the library's first bin; more than " +
            std::to_string(GridOptions::kMaxPadding) + " empty bins would be put in front");
    if (whole >= 0.0) {
        g.padded_bins = static_cast<uint32_t>(whole);
        g.samples.reserve(g.padded_bins + n);
        g.samples.assign(g.padded_bins, 0.0);
        g.samples.insert(g.samples.end(), profile.samples.begin(), profile.samples.end());
        if (!profile.sigma.empty()) {
            g.sigma.assign(g.padded_bins, 0.0);
            g.sigma.insert(g.sigma.end(), profile.sigma.begin(), profile.sigma.end());
        }
        return g;
    }
    if (-whole >= static_cast<double>(n))
        throw InputError(name +
                         ": every sample lies before the library's first bin (bin centres "
                         "at (i + " +
                         (options.delayed ? "27.5" : "0.5") + ") x " + km(w) +
                         "); the last range is " + km(last));
    g.dropped_bins = static_cast<uint32_t>(-whole);
    g.samples.assign(profile.samples.begin() + g.dropped_bins, profile.samples.end());
    if (!profile.sigma.empty())
        g.sigma.assign(profile.sigma.begin() + g.dropped_bins, profile.sigma.end());
    return g;
}

} // namespace kr
