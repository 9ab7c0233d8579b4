#include "licel.h"

#include "civil_time.h"
#include "errors.h"
#include "input/reading.h"
#include "plausibility.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <limits>
#include <locale>
#include <new>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace kr {

namespace {

// The speed of light the recorders' bin widths assume: 7.5 m is 50 ns.
constexpr double kLightSpeed = 3e8; // m/s

constexpr size_t kPaddedLine = 78; // header line length before its CRLF
constexpr size_t kDatasetFields = 16;

std::string trim(const std::string &s)
{
    size_t a = 0, b = s.size();
    while (a < b && is_blank(s[a]))
        ++a;
    while (b > a && is_blank(s[b - 1]))
        --b;
    return s.substr(a, b - a);
}

struct Token {
    std::string text;
    size_t at; // column in the line
};

std::vector<Token> split(const std::string &line)
{
    std::vector<Token> out;
    size_t i = 0;
    while (i < line.size()) {
        if (is_blank(line[i])) {
            ++i;
            continue;
        }
        const size_t a = i;
        while (i < line.size() && !is_blank(line[i]))
            ++i;
        out.push_back({line.substr(a, i - a), a});
    }
    return out;
}

std::string hex_byte(unsigned char c)
{
    static const char digits[] = "0123456789abcdef";
    return std::string("0x") + digits[c >> 4] + digits[c & 15];
}

// Locale-independent: the header's decimal mark is always '.'.  (A stream
// in the classic locale rather than std::from_chars, which not every
// standard library has for double.)
bool parse_real(const std::string &t, double &v)
{
    if (t.empty())
        return false;
    std::istringstream in(t);
    in.imbue(std::locale::classic());
    in >> v;
    return !in.fail() && in.peek() == std::char_traits<char>::eof() && std::isfinite(v);
}

// Whole numbers, leading zeros allowed ("0002000").
bool parse_int(const std::string &t, int64_t &v)
{
    const char *b = t.data();
    const char *e = b + t.size();
    if (b == e)
        return false;
    const auto r = std::from_chars(b, e, v);
    return r.ec == std::errc() && r.ptr == e;
}

// A limit for a message: "-500", "2200", "0".
std::string num(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

bool all_digits(const std::string &s)
{
    if (s.empty())
        return false;
    for (const char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Three fields of digits separated by sep, each of min..max digits.
bool split3(const std::string &t, char sep, int (&v)[3], const size_t (&min)[3],
            const size_t (&max)[3])
{
    size_t start = 0;
    for (int k = 0; k < 3; ++k) {
        const size_t end = k < 2 ? t.find(sep, start) : t.size();
        if (end == std::string::npos)
            return false;
        const std::string digits = t.substr(start, end - start);
        if (!all_digits(digits) || digits.size() < min[k] || digits.size() > max[k])
            return false;
        v[k] = std::stoi(digits);
        start = end + 1;
    }
    return true;
}

bool leap(int y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int days_in_month(int y, int m)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : days[m - 1];
}

bool parse_date(const std::string &t, int64_t &days, int *year = nullptr)
{
    int v[3];
    if (!split3(t, '/', v, {1, 1, 4}, {2, 2, 4}))
        return false;
    const int d = v[0], m = v[1], y = v[2];
    if (m < 1 || m > 12 || d < 1 || d > days_in_month(y, m))
        return false;
    days = days_from_civil(y, m, d);
    if (year)
        *year = y;
    return true;
}

bool parse_time(const std::string &t, int64_t &seconds)
{
    int v[3];
    if (!split3(t, ':', v, {1, 1, 1}, {2, 2, 2}))
        return false;
    if (v[0] > 23 || v[1] > 59 || v[2] > 59)
        return false;
    seconds = v[0] * 3600 + v[1] * 60 + v[2];
    return true;
}

// A token that is meant as a date: a digit first and a '/' in it.
bool date_like(const std::string &t)
{
    return !t.empty() && t[0] >= '0' && t[0] <= '9' && t.find('/') != std::string::npos;
}

uint32_t le32(const std::string &b, size_t at)
{
    const auto u = [&](size_t k) {
        return static_cast<uint32_t>(static_cast<unsigned char>(b[at + k]));
    };
    return u(0) | (u(1) << 8) | (u(2) << 16) | (u(3) << 24);
}

// A dataset description line by its shape alone, whatever its values: 16
// fields or more, the first four whole numbers (active, photon counting,
// laser, bins) and the eighth a wavelength with its polarisation letter
// ("00532.o").  No line of a text profile has that shape.
bool dataset_line_shape(const std::string &line)
{
    const std::vector<Token> t = split(line);
    if (t.size() < kDatasetFields)
        return false;
    for (size_t i = 0; i < 4; ++i)
        if (!all_digits(t[i].text))
            return false;
    const std::string &wl = t[7].text;
    const size_t dot = wl.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 2 != wl.size() ||
        !std::isalpha(static_cast<unsigned char>(wl[dot + 1])))
        return false;
    for (size_t i = 0; i < dot; ++i)
        if (!(wl[i] >= '0' && wl[i] <= '9') && wl[i] != '.')
            return false;
    return true;
}

std::string too_large(const std::string &name, uint64_t bytes)
{
    return name + ": input too large: the file's " + std::to_string(bytes) +
           " bytes and their samples do not fit in memory";
}

class Reader {
  public:
    Reader(const std::string &bytes, const std::string &name, uint64_t max_bins)
        : b_(bytes), name_(name), max_bins_(max_bins)
    {
    }

    // Header lines 1 and 2 only, as read() reads them.
    LicelHeader read_first_lines()
    {
        LicelHeader h;
        h.file_name = trim(next_line());
        check_printable(h.file_name, "file name");
        read_line2(h, next_line());
        return h;
    }

    LicelFile read()
    {
        LicelFile f;
        LicelHeader &h = f.header;
        h.file_name = trim(next_line());
        check_printable(h.file_name, "file name");
        read_line2(h, next_line());
        const int64_t count = read_line3(h, next_line());
        for (int64_t k = 1; k <= count; ++k)
            h.datasets.push_back(read_dataset(h, k, count, next_line()));
        expect_blank_line(h);
        f.raw.reserve(h.datasets.size());
        for (size_t k = 0; k < h.datasets.size(); ++k)
            f.raw.push_back(read_block(h.datasets[k], k + 1));
        if (pos_ != b_.size()) {
            const LicelDataset &last = h.datasets.back();
            where_ = dataset_name(h.datasets.size(), last.device_id);
            fail(std::to_string(b_.size() - pos_) + " bytes left over after the last data block, " +
                 "from byte " + std::to_string(pos_) +
                 ": the bin counts do not match the file's size");
        }
        return f;
    }

  private:
    const std::string &b_;
    const std::string &name_;
    uint64_t max_bins_;
    size_t pos_ = 0;
    int line_no_ = 0;
    std::string where_;

    [[noreturn]] void fail(const std::string &what) const
    {
        throw InputError(name_ + ": " + where_ + ": " + what);
    }

    // Text fields are printable: a lone CR or another control byte is
    // damage, not a name.
    void check_printable(const std::string &s, const char *what) const
    {
        for (const char c : s) {
            const auto u = static_cast<unsigned char>(c);
            if (u < 0x20 || u == 0x7f)
                fail(std::string("the ") + what + " " + shown(s) +
                     " holds a control character (byte " + hex_byte(u) + ")");
        }
    }

    static std::string dataset_name(size_t k, const std::string &id)
    {
        return "dataset " + std::to_string(k) + (id.empty() ? "" : " (" + id + ")");
    }

    // "header line 5 (dataset 2, BC0)"
    static std::string dataset_line_name(int line, size_t k, const std::string &id)
    {
        return "header line " + std::to_string(line) + " (dataset " + std::to_string(k) +
               (id.empty() ? "" : ", " + id) + ")";
    }

    // The next header line without its CRLF.
    std::string next_line()
    {
        ++line_no_;
        where_ = "header line " + std::to_string(line_no_);
        const size_t lf = b_.find('\n', pos_);
        if (lf == std::string::npos)
            fail("the file ends at byte " + std::to_string(b_.size()) +
                 " inside the header (this line starts at byte " + std::to_string(pos_) + ")");
        if (lf == pos_ || b_[lf - 1] != '\r')
            fail("the line ends at byte " + std::to_string(lf) +
                 " in LF without CR, expected CRLF");
        std::string line = b_.substr(pos_, lf - 1 - pos_);
        pos_ = lf + 1;
        return line;
    }

    const std::string &field(const std::vector<Token> &f, size_t i, const std::string &what) const
    {
        if (i >= f.size())
            fail("field '" + what + "' is missing (the line has " + std::to_string(f.size()) +
                 " fields)");
        return f[i].text;
    }

    double real_field(const std::vector<Token> &f, size_t i, const std::string &what) const
    {
        const std::string &t = field(f, i, what);
        double v = 0.0;
        if (!parse_real(t, v))
            fail("field '" + what + "' is " + shown(t) + ", expected a number");
        return v;
    }

    int64_t int_field(const std::vector<Token> &f, size_t i, const std::string &what) const
    {
        const std::string &t = field(f, i, what);
        int64_t v = 0;
        if (!parse_int(t, v))
            fail("field '" + what + "' is " + shown(t) + ", expected a whole number");
        return v;
    }

    int64_t ranged_field(const std::vector<Token> &f, size_t i, const std::string &what, int64_t lo,
                         int64_t hi, const std::string &expected) const
    {
        const int64_t v = int_field(f, i, what);
        if (v < lo || v > hi)
            fail("field '" + what + "' is " + shown(f[i].text) + ", expected " + expected);
        return v;
    }

    // A real field within lo..hi (plausible::), or fail naming what is expected.
    double bounded_field(const std::vector<Token> &f, size_t i, const std::string &what, double lo,
                         double hi, const std::string &expected) const
    {
        const double v = real_field(f, i, what);
        if (!(v >= lo && v <= hi))
            fail("field '" + what + "' is " + shown(f[i].text) + ", expected " + expected);
        return v;
    }

    int64_t date_time(const std::vector<Token> &f, size_t i, const std::string &what) const
    {
        int64_t days = 0, seconds = 0;
        int year = 0;
        const std::string &date = field(f, i, what + " date");
        if (!parse_date(date, days, &year))
            fail("field '" + what + " date' is " + shown(date) + ", expected a date dd/mm/yyyy");
        if (year < plausible::kMinYear || year > plausible::kMaxYear)
            fail("field '" + what + " date' is " + shown(date) + ", expected a year from " +
                 std::to_string(plausible::kMinYear) + " to " +
                 std::to_string(plausible::kMaxYear));
        const std::string &time = field(f, i + 1, what + " time");
        if (!parse_time(time, seconds))
            fail("field '" + what + " time' is " + shown(time) + ", expected a time hh:mm:ss");
        return days * 86400 + seconds;
    }

    // Site, start, stop, altitude, longitude, latitude, zenith angle, then
    // in newer files azimuth, temperature and pressure, and perhaps a custom
    // field in quotes.  Further fields are not ours to read and are skipped.
    void read_line2(LicelHeader &h, std::string line)
    {
        const size_t quote = line.find('"');
        if (quote != std::string::npos) {
            const size_t close = line.find('"', quote + 1);
            if (close == std::string::npos)
                fail("the quoted field from column " + std::to_string(quote + 1) +
                     " is not closed");
            h.info = line.substr(quote + 1, close - quote - 1);
            check_printable(h.info, "custom field");
            line.erase(quote, close + 1 - quote);
        }
        const std::vector<Token> t = split(line);
        size_t k = 0;
        while (k < t.size() && !date_like(t[k].text))
            ++k;
        if (k == t.size())
            fail("no start date (dd/mm/yyyy) after the site, found " + shown(trim(line)));
        h.site = trim(line.substr(0, t[k].at));
        check_printable(h.site, "site");
        if (h.site.find('"') != std::string::npos)
            fail("the site " + shown(h.site) + " holds a quotation mark");
        h.start = date_time(t, k, "start");
        h.stop = date_time(t, k + 2, "stop");
        using namespace plausible;
        h.altitude_m =
            bounded_field(t, k + 4, "altitude", kMinStationAltitudeM, kMaxStationAltitudeM,
                          "a station altitude from " + num(kMinStationAltitudeM) + " to " +
                              num(kMaxStationAltitudeM) + " m");
        h.longitude_deg = bounded_field(t, k + 5, "longitude", kMinLongitudeDeg, kMaxLongitudeDeg,
                                        "a longitude from " + num(kMinLongitudeDeg) + " to " +
                                            num(kMaxLongitudeDeg) + " degrees");
        h.latitude_deg = bounded_field(t, k + 6, "latitude", -kMaxLatitudeDeg, kMaxLatitudeDeg,
                                       "a latitude from " + num(-kMaxLatitudeDeg) + " to " +
                                           num(kMaxLatitudeDeg) + " degrees");
        h.zenith_deg = real_field(t, k + 7, "zenith angle");
        if (t.size() > k + 8)
            h.azimuth_deg = real_field(t, k + 8, "azimuth angle");
        if (t.size() > k + 9)
            h.temperature_c = real_field(t, k + 9, "temperature");
        if (t.size() > k + 10)
            h.pressure_hpa = real_field(t, k + 10, "pressure");
    }

    // Shots and rates of lasers 1 and 2, the dataset count, then in newer
    // files laser 3; the reserved fields and the controller's time stamp
    // after it are skipped.  Returns the dataset count.
    int64_t read_line3(LicelHeader &h, const std::string &line)
    {
        const std::vector<Token> t = split(line);
        const auto laser = [&](size_t i, int n) {
            const std::string name = "laser " + std::to_string(n);
            LicelHeader::Laser l;
            l.shots = int_field(t, i, name + " shots");
            if (l.shots < 0)
                fail("field '" + name + " shots' is " + shown(t[i].text) +
                     ", expected a number of shots, not negative");
            l.rate_hz = real_field(t, i + 1, name + " repetition rate");
            h.lasers.push_back(l);
        };
        laser(0, 1);
        laser(2, 2);
        const int64_t count = int_field(t, 4, "datasets");
        if (count < 1)
            fail("field 'datasets' is " + shown(t[4].text) + ", expected at least 1 dataset");
        if (t.size() > 5)
            laser(5, 3);
        return count;
    }

    LicelDataset read_dataset(const LicelHeader &h, int64_t k, int64_t count,
                              const std::string &line)
    {
        const std::vector<Token> t = split(line);
        if (t.empty())
            fail("expected dataset " + std::to_string(k) + " of the " + std::to_string(count) +
                 " that line 3 gives, found a blank line: the header has only " +
                 std::to_string(k - 1) + " dataset lines");
        LicelDataset d;
        if (t.size() >= kDatasetFields)
            d.device_id = t[15].text;
        where_ = dataset_line_name(line_no_, static_cast<size_t>(k), d.device_id);
        check_printable(d.device_id, "device ID");
        if (t.size() < kDatasetFields)
            fail("expected " + std::to_string(kDatasetFields) +
                 " fields (active, photon counting, laser, bins, 1, PMT voltage, bin width, "
                 "wavelength.polarisation, 4 legacy fields, ADC bits, shots, range or "
                 "discriminator, device ID), found " +
                 std::to_string(t.size()));
        d.active = ranged_field(t, 0, "active", 0, 1, "0 or 1") == 1;
        d.photon_counting = ranged_field(t, 1, "photon counting", 0, 1, "0 (analog) or 1") == 1;
        const auto lasers = static_cast<int64_t>(h.lasers.size());
        d.laser = static_cast<int>(
            ranged_field(t, 2, "laser", 1, lasers,
                         "1 to " + std::to_string(lasers) + " (the lasers of line 3)"));
        d.bins = static_cast<uint32_t>(ranged_field(t, 3, "bins", 1,
                                                    std::numeric_limits<uint32_t>::max(),
                                                    "a positive 32-bit number of bins"));
        if (d.bins > max_bins_)
            fail("field 'bins' is " + shown(t[3].text) + ", more than " +
                 std::to_string(max_bins_) + " bins (--max-bins " + std::to_string(max_bins_) +
                 ")");
        d.pmt_voltage = real_field(t, 5, "PMT voltage");
        d.bin_width_m = real_field(t, 6, "bin width");
        // Recorders sample at some MHz to a few GHz: bins of centimetres to
        // kilometres.  Beyond that the physical values would overflow.
        if (!(d.bin_width_m >= 1e-3 && d.bin_width_m <= 1e4))
            fail("field 'bin width' is " + shown(t[6].text) +
                 ", expected a width from 0.001 to 10000 m");
        const std::string &wl = t[7].text;
        const size_t dot = wl.rfind('.');
        if (dot == std::string::npos || dot == 0 || dot + 2 != wl.size() ||
            !parse_real(wl.substr(0, dot), d.wavelength_nm))
            fail("field 'wavelength' is " + shown(wl) +
                 ", expected nm, a period and a polarisation letter, as in 00532.o");
        d.polarisation = wl[dot + 1];
        if (!std::isalpha(static_cast<unsigned char>(d.polarisation)))
            fail("field 'wavelength' is " + shown(wl) +
                 ", expected a polarisation letter after the period, as in 00532.o");
        if (!(d.wavelength_nm >= plausible::kMinWavelengthNm &&
              d.wavelength_nm <= plausible::kMaxWavelengthNm))
            fail("field 'wavelength' is " + shown(wl) + ", expected a wavelength from " +
                 num(plausible::kMinWavelengthNm) + " to " + num(plausible::kMaxWavelengthNm) +
                 " nm");
        d.adc_bits = static_cast<int>(ranged_field(t, 12, "ADC bits", 0, 32, "0 to 32"));
        if (!d.photon_counting && d.adc_bits < 1)
            fail("field 'ADC bits' is " + shown(t[12].text) +
                 ", expected 1 to 32 for an analog dataset");
        d.shots = ranged_field(t, 13, "shots", 1, std::numeric_limits<int64_t>::max(),
                               "a positive number of shots");
        const double range = real_field(t, 14, d.photon_counting ? "discriminator" : "ADC range");
        // An ADC input range is some mV to some V; a discriminator level a
        // small number.  Far larger values would overflow the conversion.
        if (!(std::fabs(range) <= 1e6))
            fail("field '" + std::string(d.photon_counting ? "discriminator" : "ADC range") +
                 "' is " + shown(t[14].text) + ", expected a value up to 1e6");
        if (!d.photon_counting && !(range > plausible::kMinAdcRangeV))
            fail("field 'ADC range' is " + shown(t[14].text) + ", expected an input range above " +
                 num(plausible::kMinAdcRangeV) + " V");
        (d.photon_counting ? d.discriminator : d.adc_range_v) = range;

        const LicelHeader::Laser &l = h.lasers[static_cast<size_t>(d.laser - 1)];
        if (d.active && l.shots <= 0) {
            where_ = "header line 3";
            fail("laser " + std::to_string(d.laser) + " has " + std::to_string(l.shots) +
                 " shots, but " + dataset_name(static_cast<size_t>(k), d.device_id) +
                 " uses it: expected a positive number of shots");
        }
        return d;
    }

    void expect_blank_line(const LicelHeader &h)
    {
        if (pos_ + 2 <= b_.size() && b_[pos_] == '\r' && b_[pos_ + 1] == '\n') {
            pos_ += 2;
            return;
        }
        const std::string found =
            pos_ >= b_.size()       ? "the file ends there"
            : pos_ + 1 == b_.size() ? "found " + hex_byte(static_cast<unsigned char>(b_[pos_])) +
                                          " and the end of the file"
                                    : "found " + hex_byte(static_cast<unsigned char>(b_[pos_])) +
                                          " " + hex_byte(static_cast<unsigned char>(b_[pos_ + 1]));
        where_ = dataset_line_name(line_no_, h.datasets.size(), h.datasets.back().device_id);
        fail("expected the blank line (CRLF) that ends the header after this line, at byte " +
             std::to_string(pos_) + "; " + found);
    }

    std::vector<uint32_t> read_block(const LicelDataset &d, size_t k)
    {
        where_ = dataset_name(k, d.device_id);
        const uint64_t data = 4 * static_cast<uint64_t>(d.bins);
        const uint64_t left = b_.size() - pos_;
        const std::string expected = std::to_string(d.bins) + " samples (" + std::to_string(data) +
                                     " bytes) and the CRLF after them";
        if (left < data + 2)
            fail("data block truncated at byte " + std::to_string(b_.size()) + ": expected " +
                 expected + " from byte " + std::to_string(pos_) + ", found " +
                 std::to_string(left) + " bytes");
        const size_t end = pos_ + static_cast<size_t>(data);
        if (b_[end] != '\r' || b_[end + 1] != '\n')
            fail("no CRLF after the data block at byte " + std::to_string(end) + " (found " +
                 hex_byte(static_cast<unsigned char>(b_[end])) + " " +
                 hex_byte(static_cast<unsigned char>(b_[end + 1])) + "): expected " + expected +
                 " from byte " + std::to_string(pos_) +
                 "; the separator is missing or the bin count does not match the file");
        std::vector<uint32_t> raw(d.bins);
        for (size_t i = 0; i < raw.size(); ++i)
            raw[i] = le32(b_, pos_ + 4 * i);
        pos_ = end + 2;
        return raw;
    }
};

// Writing --------------------------------------------------------------

// Zeros after the sign until the integer part, sign included, has
// `digits` characters: "0015.0", "-015.0".
void zero_pad(std::string &s, size_t digits)
{
    const size_t sign = (!s.empty() && s[0] == '-') ? 1 : 0;
    const size_t dot = s.find('.');
    const size_t have = dot == std::string::npos ? s.size() : dot;
    if (have < digits)
        s.insert(sign, digits - have, '0');
}

std::string int_text(int64_t v, size_t digits)
{
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    std::string s(buf, r.ptr);
    zero_pad(s, digits);
    return s;
}

// v with `digits` characters before the point and at least `decimals`
// after it, as the recorders write their fields ("0015.0", "7.50"); more places
// when the value needs them to read back as the same double.
std::string real_text(double v, size_t digits, int decimals)
{
    if (!std::isfinite(v))
        throw std::invalid_argument("licel: cannot write a non-finite value");
    std::ostringstream out;
    out.imbue(std::locale::classic());
    for (int p = decimals; p <= 17; ++p) {
        out.str("");
        out << std::fixed << std::setprecision(p) << v;
        std::string s = out.str();
        double back = 0.0;
        if (parse_real(s, back) && back == v) {
            zero_pad(s, digits);
            return s;
        }
    }
    out.str("");
    out << std::defaultfloat << std::setprecision(17) << v; // exact in any case: 1e-30
    return out.str();
}

void check_text(const std::string &s, const char *what)
{
    if (s.find_first_of("\r\n") != std::string::npos)
        throw std::invalid_argument(std::string("licel: the ") + what + " holds a line break");
}

void put_line(std::string &out, std::string line)
{
    if (line.size() < kPaddedLine)
        line.append(kPaddedLine - line.size(), ' ');
    out += line;
    out += "\r\n";
}

void put_le32(std::string &out, uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        out += static_cast<char>((v >> (8 * k)) & 0xffu);
}

} // namespace

bool operator==(const LicelDataset &a, const LicelDataset &b)
{
    return a.active == b.active && a.photon_counting == b.photon_counting && a.laser == b.laser &&
           a.bins == b.bins && a.pmt_voltage == b.pmt_voltage && a.bin_width_m == b.bin_width_m &&
           a.wavelength_nm == b.wavelength_nm && a.polarisation == b.polarisation &&
           a.adc_bits == b.adc_bits && a.shots == b.shots && a.adc_range_v == b.adc_range_v &&
           a.discriminator == b.discriminator && a.device_id == b.device_id;
}

bool operator==(const LicelHeader::Laser &a, const LicelHeader::Laser &b)
{
    return a.shots == b.shots && a.rate_hz == b.rate_hz;
}

bool operator==(const LicelHeader &a, const LicelHeader &b)
{
    return a.file_name == b.file_name && a.site == b.site && a.start == b.start &&
           a.stop == b.stop && a.altitude_m == b.altitude_m && a.longitude_deg == b.longitude_deg &&
           a.latitude_deg == b.latitude_deg && a.zenith_deg == b.zenith_deg &&
           a.azimuth_deg == b.azimuth_deg && a.temperature_c == b.temperature_c &&
           a.pressure_hpa == b.pressure_hpa && a.info == b.info && a.lasers == b.lasers &&
           a.datasets == b.datasets;
}

bool operator==(const LicelFile &a, const LicelFile &b)
{
    return a.header == b.header && a.raw == b.raw;
}

LicelFile read_licel(const std::string &bytes, const std::string &name, uint64_t max_bins)
{
    try {
        return Reader(bytes, name, max_bins).read();
    } catch (const std::bad_alloc &) {
        throw InputTooLarge(too_large(name, bytes.size()));
    }
}

LicelFile read_licel_file(const std::string &path, uint64_t max_bins)
{
    require_regular_file(path);
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw InputError(path + ": cannot open: " + std::strerror(errno));
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    std::string bytes;
    try {
        // The whole file in one block of its size, then whatever it grew by.
        if (!ec && size > 0) {
            if (size > bytes.max_size())
                throw std::bad_alloc();
            bytes.resize(static_cast<size_t>(size));
            in.read(&bytes[0], static_cast<std::streamsize>(size));
            bytes.resize(static_cast<size_t>(in.gcount()));
        }
        char chunk[65536];
        while (in && (in.read(chunk, sizeof chunk) || in.gcount() > 0))
            bytes.append(chunk, static_cast<size_t>(in.gcount()));
    } catch (const std::bad_alloc &) {
        throw InputTooLarge(too_large(path, ec ? bytes.size() : size));
    } catch (const std::length_error &) {
        throw InputTooLarge(too_large(path, ec ? bytes.size() : size));
    }
    if (in.bad())
        throw InputError(path + ": read error: " + std::strerror(errno));
    return read_licel(bytes, path, max_bins);
}

namespace {

// A file-name line ended by CRLF and a line holding the start and stop.
bool dated_header(const std::string &first_bytes)
{
    const size_t end1 = first_bytes.find("\r\n");
    if (end1 == std::string::npos || end1 > 256 || trim(first_bytes.substr(0, end1)).empty())
        return false;
    for (size_t i = 0; i < end1; ++i) {
        const auto u = static_cast<unsigned char>(first_bytes[i]);
        if (u < 0x20 || u == 0x7f)
            return false;
    }
    const size_t end2 = first_bytes.find("\r\n", end1 + 2);
    const std::vector<Token> t =
        split(first_bytes.substr(end1 + 2, end2 == std::string::npos ? 512 : end2 - end1 - 2));
    int times = 0; // date and time pairs: the start and the stop
    int64_t days = 0, seconds = 0;
    for (size_t i = 0; i + 1 < t.size() && times < 2; ++i)
        if (parse_date(t[i].text, days) && parse_time(t[i + 1].text, seconds)) {
            ++times;
            ++i;
        }
    return times == 2;
}

// A dataset description line among the first 40 lines, wherever damaged
// line ends (a CR or an LF alone, or lost) put it.
bool has_dataset_line(const std::string &first_bytes)
{
    size_t a = 0;
    for (int lines = 0; a < first_bytes.size() && lines < 40;) {
        size_t b = first_bytes.find_first_of("\r\n", a);
        if (b == std::string::npos)
            b = first_bytes.size();
        if (b > a) {
            if (dataset_line_shape(first_bytes.substr(a, b - a)))
                return true;
            ++lines;
        }
        a = b + 1;
    }
    return false;
}

} // namespace

bool looks_like_licel(const std::string &first_bytes)
{
    return dated_header(first_bytes) || has_dataset_line(first_bytes);
}

std::optional<LicelHeader> licel_first_lines(const std::string &first_bytes)
{
    try {
        return Reader(first_bytes, "", kDefaultMaxBins).read_first_lines();
    } catch (const InputError &) {
        return std::nullopt;
    }
}

std::optional<LicelTimes> licel_times(const std::string &first_bytes)
{
    const std::optional<LicelHeader> h = licel_first_lines(first_bytes);
    if (!h)
        return std::nullopt;
    return LicelTimes{h->start, h->stop};
}

double bin_time_us(const LicelDataset &dataset)
{
    return 2.0 * dataset.bin_width_m / kLightSpeed * 1e6;
}

const char *physical_unit(const LicelDataset &dataset)
{
    return dataset.photon_counting ? "MHz" : "mV";
}

std::vector<double> physical_values(const LicelDataset &d, const std::vector<uint32_t> &raw)
{
    if (d.shots <= 0)
        throw std::invalid_argument("licel: dataset " + d.device_id + " has no shots");
    const auto shots = static_cast<double>(d.shots);
    std::vector<double> out(raw.size());
    if (d.photon_counting) {
        if (!(d.bin_width_m > 0.0))
            throw std::invalid_argument("licel: dataset " + d.device_id + " has no bin width");
        const double t = bin_time_us(d);
        for (size_t i = 0; i < raw.size(); ++i)
            out[i] = raw[i] / shots / t;
    } else {
        if (d.adc_bits < 1 || d.adc_bits > 32)
            throw std::invalid_argument("licel: dataset " + d.device_id +
                                        " has ADC bits outside 1..32");
        const double range_mv = d.adc_range_v * 1000.0;
        const double steps = std::ldexp(1.0, d.adc_bits) * shots; // 2^bits full-scale steps
        for (size_t i = 0; i < raw.size(); ++i)
            out[i] = raw[i] * range_mv / steps;
    }
    return out;
}

std::string licel_time_text(int64_t seconds)
{
    const int64_t days = (seconds >= 0 ? seconds : seconds - 86399) / 86400;
    const int64_t s = seconds - days * 86400;
    int64_t y = 0;
    int m = 0, d = 0;
    civil_from_days(days, y, m, d);
    if (y < 0 || y > 9999)
        throw std::invalid_argument("licel: year " + std::to_string(y) + " has no dd/mm/yyyy form");
    return int_text(d, 2) + "/" + int_text(m, 2) + "/" + int_text(y, 4) + " " +
           int_text(s / 3600, 2) + ":" + int_text(s / 60 % 60, 2) + ":" + int_text(s % 60, 2);
}

std::string write_licel(const LicelFile &file)
{
    const LicelHeader &h = file.header;
    if (h.lasers.size() != 2 && h.lasers.size() != 3)
        throw std::invalid_argument("licel: a header has 2 or 3 lasers, not " +
                                    std::to_string(h.lasers.size()));
    if (h.datasets.empty() || file.raw.size() != h.datasets.size())
        throw std::invalid_argument("licel: expected one block for each of at least 1 dataset");
    if ((h.temperature_c && !h.azimuth_deg) || (h.pressure_hpa && !h.temperature_c))
        throw std::invalid_argument("licel: temperature needs the azimuth, pressure the "
                                    "temperature before it");
    check_text(h.file_name, "file name");
    check_text(h.site, "site");
    for (const Token &t : split(h.site))
        if (date_like(t.text) || t.text.find('"') != std::string::npos)
            throw std::invalid_argument("licel: the site " + shown(h.site) +
                                        " would read as a date or a quoted field");
    check_text(h.info, "custom field");
    if (h.info.find('"') != std::string::npos)
        throw std::invalid_argument("licel: the custom field holds a quotation mark");

    std::string out;
    put_line(out, h.file_name);

    // Newer form: coordinates with six places and angles with one; the
    // older one has coordinates with one place and a whole zenith angle.
    const bool newer = h.azimuth_deg.has_value();
    std::string site = h.site;
    if (site.size() < 8)
        site.append(8 - site.size(), ' ');
    std::string line2 = site + " " + licel_time_text(h.start) + " " + licel_time_text(h.stop) +
                        " " + real_text(h.altitude_m, 4, 0);
    line2 += " " + real_text(h.longitude_deg, 4, newer ? 6 : 1);
    line2 += " " + real_text(h.latitude_deg, 4, newer ? 6 : 1);
    line2 += " " + real_text(h.zenith_deg, 2, newer ? 1 : 0);
    if (h.azimuth_deg)
        line2 += " " + real_text(*h.azimuth_deg, 3, 1);
    if (h.temperature_c)
        line2 += " " + real_text(*h.temperature_c, 2, 1);
    if (h.pressure_hpa)
        line2 += " " + real_text(*h.pressure_hpa, 4, 1);
    if (!h.info.empty())
        line2 += " \"" + h.info + "\"";
    put_line(out, line2);

    const auto laser = [](const LicelHeader::Laser &l) {
        return int_text(l.shots, 7) + " " + real_text(l.rate_hz, 4, 0);
    };
    std::string line3 = laser(h.lasers[0]) + " " + laser(h.lasers[1]) + " " +
                        int_text(static_cast<int64_t>(h.datasets.size()), 2);
    if (h.lasers.size() == 3)
        line3 += " " + laser(h.lasers[2]);
    put_line(out, line3);

    for (size_t k = 0; k < h.datasets.size(); ++k) {
        const LicelDataset &d = h.datasets[k];
        if (file.raw[k].size() != d.bins)
            throw std::invalid_argument("licel: dataset " + std::to_string(k + 1) + " has " +
                                        std::to_string(file.raw[k].size()) + " samples for " +
                                        std::to_string(d.bins) + " bins");
        if (d.device_id.empty() || d.device_id.find_first_of(" \t\r\n") != std::string::npos)
            throw std::invalid_argument("licel: dataset " + std::to_string(k + 1) +
                                        " needs a device ID without blanks");
        const auto pol = static_cast<unsigned char>(d.polarisation);
        if (pol <= 0x20 || pol >= 0x7f)
            throw std::invalid_argument("licel: dataset " + std::to_string(k + 1) +
                                        " needs a printable polarisation letter");
        std::string line = std::string(d.active ? "1" : "0") + (d.photon_counting ? " 1 " : " 0 ") +
                           std::to_string(d.laser) + " " + int_text(d.bins, 5) + " 1 " +
                           real_text(d.pmt_voltage, 4, 0) + " " + real_text(d.bin_width_m, 1, 2) +
                           " " + real_text(d.wavelength_nm, 5, 0) + "." + d.polarisation +
                           " 0 0 00 000 " + int_text(d.adc_bits, 2) + " " + int_text(d.shots, 6) +
                           " " +
                           real_text(d.photon_counting ? d.discriminator : d.adc_range_v, 1, 3) +
                           " " + d.device_id;
        put_line(out, line);
    }
    out += "\r\n";
    for (const auto &block : file.raw) {
        for (const uint32_t v : block)
            put_le32(out, v);
        out += "\r\n";
    }
    return out;
}

} // namespace kr
