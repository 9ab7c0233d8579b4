// The text-profile reader: header or data, separators, encodings, decimal
// commas, bounded lines and sample counts; and the placement of a range
// column on the library's bin grid.
#include "errors.h"
#include "input/text_profile.h"

#include "failing_allocation.h"
#include "fifo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <streambuf>

namespace {

using kr::GridOptions;
using kr::GridProfile;
using kr::InputError;
using kr::RangeAt;
using kr::TextProfile;
using kr::TextReadOptions;

constexpr size_t kMaxLine = TextReadOptions::kMaxLine;

TextProfile read(const std::string &text, const TextReadOptions &options = {})
{
    std::istringstream in(text);
    return kr::read_text_profile(in, "p.csv", options);
}

// The message of the InputError that f throws, or "" if it throws none.
template <class F> std::string error_of(F f)
{
    try {
        f();
    } catch (const InputError &e) {
        return e.what();
    }
    return "";
}

#define EXPECT_ERROR(message, pattern)                                                             \
    EXPECT_TRUE(std::regex_search(message, std::regex(pattern)))                                   \
        << "message: '" << (message) << "'\npattern: " << (pattern)

TextReadOptions decimal_comma()
{
    TextReadOptions o;
    o.decimal_comma = true;
    return o;
}

TextReadOptions max_bins(uint64_t n)
{
    TextReadOptions o;
    o.max_bins = n;
    return o;
}

TextReadOptions sigma_column(uint32_t k)
{
    TextReadOptions o;
    o.sigma_column = k;
    return o;
}

// ASCII text as UTF-16, little- or big-endian, with or without a byte-order
// mark.
std::string utf16(const std::string &text, bool big_endian, bool bom)
{
    std::string out;
    if (bom)
        out += big_endian ? "\xFE\xFF" : "\xFF\xFE";
    for (const char c : text) {
        out += big_endian ? '\0' : c;
        out += big_endian ? c : '\0';
    }
    return out;
}

std::string nul()
{
    return std::string(1, '\0');
}

struct ReadCase {
    const char *label;
    std::string input;
    TextReadOptions options;
    std::vector<double> samples; // expected, when error is empty
    std::vector<double> ranges;
    std::string error; // pattern of the expected message
};

std::ostream &operator<<(std::ostream &os, const ReadCase &c)
{
    return os << c.label;
}

const std::vector<double> kR2 = {0.00375, 0.01125};
const std::vector<double> kS2 = {1, 2};

std::vector<ReadCase> read_cases()
{
    const TextReadOptions plain;
    const std::string long_tail(kMaxLine - 1, ' '); // "1" and this: a line of kMaxLine bytes
    return {
        // Header or data: only the first line may be names, and only if all
        // of it is text.
        {"header", "range_km,sample\n0.00375,1\n0.01125,2\n", plain, kS2, kR2, ""},
        {"quoted_header", "\"range\",\"signal\"\n0.00375,1\n0.01125,2\n", plain, kS2, kR2, ""},
        {"quoted_numbers_are_data",
         "\"0.00375\",\"12.5\"\n\"0.01125\",\"13\"\n",
         plain,
         {12.5, 13},
         kR2,
         ""},
        {"nan_first_line",
         "NaN,1\n0.01,2\n",
         plain,
         {},
         {},
         "^p\\.csv:1: expected a finite number in column 1, found 'NaN'$"},
        {"infinity_first_line",
         "Infinity\n1\n",
         plain,
         {},
         {},
         "^p\\.csv:1: expected a finite number in column 1, found 'Infinity'$"},
        {"quoted_nan_first_line",
         "\"nan\"\n1\n",
         plain,
         {},
         {},
         "^p\\.csv:1: expected a finite number in column 1, found '\"nan\"'$"},
        {"junk_number_first_line",
         "161594950x\n1\n2\n",
         plain,
         {},
         {},
         "^p\\.csv:1: expected a finite number in column 1, found '161594950x'$"},
        {"half_header_is_data",
         "range,5\n1,2\n",
         plain,
         {},
         {},
         "^p\\.csv:1: expected a finite number in column 1, found 'range'$"},
        {"header_after_data",
         "1\nsignal\n2\n",
         plain,
         {},
         {},
         "^p\\.csv:2: expected a finite number in column 1, found 'signal'$"},
        {"infinite_sample",
         "0.00375,1\n0.01125,-inf\n",
         plain,
         {},
         {},
         "^p\\.csv:2: expected a finite number in column 2, found '-inf'$"},

        // Separators, comments, blank lines, CR LF, a last line without LF.
        {"semicolons", "0.00375;1\n0.01125;2", plain, kS2, kR2, ""},
        {"tabs", "0.00375\t1\n0.01125\t2\n", plain, kS2, kR2, ""},
        {"spaces", "  0.00375   1  \n0.01125 2\n", plain, kS2, kR2, ""},
        {"comma_space", "0.00375, 1\n0.01125, 2\n", plain, kS2, kR2, ""},
        {"comments_blanks_crlf",
         "# made by hand\r\n\r\nrange,sample\r\n  # a note\r\n0.00375,1\r\n\r\n0.01125,2\r\n",
         plain, kS2, kR2, ""},
        {"one_column", "signal\n5\n6e-1\n", plain, {5, 0.6}, {}, ""},

        // UTF-8 byte-order marks, at the start or where two files were joined.
        {"bom_before_header",
         "\xEF\xBB\xBF"
         "range,sample\n0.00375,1\n0.01125,2\n",
         plain, kS2, kR2, ""},
        {"bom_before_data",
         "\xEF\xBB\xBF"
         "1\n2\n",
         plain,
         kS2,
         {},
         ""},
        {"bom_in_the_middle",
         "1\n2\n\xEF\xBB\xBF"
         "3\n\xEF\xBB\xBF# second part\n4\n",
         plain,
         {1, 2, 3, 4},
         {},
         ""},

        // UTF-16 is refused; NUL bytes in a UTF-8 file are named.
        {"utf16_le_bom",
         utf16("1\n2\n", false, true),
         plain,
         {},
         {},
         "^p\\.csv: the file is UTF-16; save it as UTF-8$"},
        {"utf16_be_bom",
         utf16("1\n2\n", true, true),
         plain,
         {},
         {},
         "^p\\.csv: the file is UTF-16; save it as UTF-8$"},
        {"utf16_le",
         utf16("range,sample\r\n0.00375,1\r\n", false, false),
         plain,
         {},
         {},
         "^p\\.csv: the file is UTF-16; save it as UTF-8$"},
        {"utf16_be",
         utf16("1\n2\n", true, false),
         plain,
         {},
         {},
         "^p\\.csv: the file is UTF-16; save it as UTF-8$"},
        {"utf16_le_blank_first_line",
         utf16("\n1\n2\n", false, false),
         plain,
         {},
         {},
         "^p\\.csv: the file is UTF-16; save it as UTF-8$"},
        {"nul_in_later_line",
         "1\n2" + nul() + "3\n",
         plain,
         {},
         {},
         "^p\\.csv:2: NUL byte at byte 2 of the line; is this a text profile\\?$"},
        {"nul_run_in_first_line",
         std::string(8, '\0') + "\n1\n2\n",
         plain,
         {},
         {},
         "^p\\.csv:1: NUL byte at byte 1 of the line"},
        // Binary data with a NUL here and there is not UTF-16: that needs a
        // NUL beside every character from the first byte on.
        {"binary_with_scattered_nuls",
         std::string("\x8a\x00\x13\xff\x00\x42\x91\n1\n", 9),
         plain,
         {},
         {},
         "^p\\.csv:1: NUL byte at byte 2 of the line; is this a text profile\\?$"},
        {"utf16_le_then_binary",
         utf16("12", false, false) + std::string("\x01\x02\x00\n", 4),
         plain,
         {},
         {},
         "^p\\.csv:1: NUL byte at byte 2 of the line"},
        {"utf16_le_latin1",
         utf16("H\xf6he,x\n", false, false),
         plain,
         {},
         {},
         "^p\\.csv: the file is UTF-16; save it as UTF-8$"},

        // Decimal commas: refused where the comma cannot be a separator,
        // read with the option.
        {"decimal_comma_semicolon",
         "0,00375;12,5\n0,01125;13\n",
         plain,
         {},
         {},
         "^p\\.csv:1: looks like decimal commas: use --decimal-comma$"},
        {"decimal_comma_tab",
         "range\tsignal\n0,00375\t12,5\n",
         plain,
         {},
         {},
         "^p\\.csv:2: looks like decimal commas: use --decimal-comma$"},
        {"decimal_comma_spaces",
         "# x\n0,00375 12,5\n",
         plain,
         {},
         {},
         "^p\\.csv:2: looks like decimal commas: use --decimal-comma$"},
        {"decimal_comma_quoted",
         "\"0,00375\",\"12,5\"\n",
         plain,
         {},
         {},
         "^p\\.csv:1: looks like decimal commas: use --decimal-comma$"},
        {"option_semicolon", "0,00375;12,5\n0,01125;13\n", decimal_comma(), {12.5, 13}, kR2, ""},
        {"option_tab",
         "range\tsignal\n0,00375\t12,5\n0,01125\t13\n",
         decimal_comma(),
         {12.5, 13},
         kR2,
         ""},
        {"option_spaces", "0,00375 12,5\n0,01125  1,3e1\n", decimal_comma(), {12.5, 13}, kR2, ""},
        {"option_one_column", "12,5\n13,25\n", decimal_comma(), {12.5, 13.25}, {}, ""},
        {"comma_separated_integers", "12,5\n13,25\n", plain, {5, 25}, {12, 13}, ""},
        {"comma_separated_decimals", "1.5,2.5\n3.5,4.5\n", plain, {2.5, 4.5}, {1.5, 3.5}, ""},

        // Bounded lines and counts.
        {"line_of_max_length", "1" + long_tail + "\n2\n", plain, kS2, {}, ""},
        {"line_of_max_length_crlf", "1" + long_tail + "\r\n2\r\n", plain, kS2, {}, ""},
        {"line_too_long",
         "1\n2\n3" + long_tail + " \n",
         plain,
         {},
         {},
         "^p\\.csv:3: line longer than 65536 bytes; is this a text profile\\?$"},
        {"max_bins_reached", "1\n2\n3\n", max_bins(3), {1, 2, 3}, {}, ""},
        {"max_bins_exceeded",
         "1\n2\n3\n# c\n4\n",
         max_bins(3),
         {},
         {},
         "^p\\.csv:5: more than 3 samples \\(--max-bins 3\\)$"},

        // Malformed lines, as the command-line tests see them.
        {"malformed",
         "range_km,sample\n0.00375,1\n0.01125,2\n0.01875,x7\n",
         plain,
         {},
         {},
         "^p\\.csv:4: expected a finite number in column 2, found 'x7'$"},
        // A field in a message: control bytes and bytes beyond ASCII as '?',
        // at most 40 characters, as the raw reader shows its fields.
        {"control_bytes_escaped",
         "1\n\x1b[2J\x1b]2x\x07\x9b\n",
         plain,
         {},
         {},
         "^p\\.csv:2: expected a finite number in column 1, found '\\?\\[2J\\?\\]2x\\?\\?'$"},
        {"long_field_cut",
         "1\n" + std::string(100, 'x') + "\n",
         plain,
         {},
         {},
         "^p\\.csv:2: expected a finite number in column 1, found '" + std::string(40, 'x') +
             "\\.\\.\\.'$"},
        {"control_bytes_in_sigma",
         "1,2,\x1b[0m\n",
         sigma_column(3),
         {},
         {},
         "^p\\.csv:1: expected a finite number in column 3, found '\\?\\[0m'$"},
        {"ragged",
         "# two columns\n0.00375,1\n0.01125,2\n0.01875,3\n0.02625,4,5\n",
         plain,
         {},
         {},
         "^p\\.csv:5: expected 2 columns as on the lines before, found 3$"},
        {"three_columns",
         "# too many columns\n1,2,3\n",
         plain,
         {},
         {},
         "^p\\.csv:2: expected 1 column \\(samples\\) or 2 \\(range km, sample\\), found 3$"},
        {"one_sample",
         "# one sample\n42\n",
         plain,
         {},
         {},
         "^p\\.csv: expected at least 2 samples, found 1$"},
        {"header_only",
         "range,sample\n",
         plain,
         {},
         {},
         "^p\\.csv: expected at least 2 samples, found 0$"},
        {"range_repeated",
         "0.01,1\n0.02,2\n0.02,3\n",
         plain,
         {},
         {},
         "^p\\.csv:3: expected ranges increasing from line to line, found 0.02 after 0.02$"},
        {"range_decreasing",
         "0.02,1\n0.01,2\n",
         plain,
         {},
         {},
         "^p\\.csv:2: expected ranges increasing"},
    };
}

class ReadTextProfile : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadTextProfile, SamplesRangesOrError)
{
    const ReadCase &c = GetParam();
    if (!c.error.empty()) {
        EXPECT_ERROR(error_of([&] { read(c.input, c.options); }), c.error);
        return;
    }
    const TextProfile p = read(c.input, c.options);
    EXPECT_EQ(p.name, "p.csv");
    EXPECT_EQ(p.samples, c.samples);
    EXPECT_EQ(p.ranges, c.ranges);
    EXPECT_EQ(p.sample_lines.size(), p.samples.size());
    if (c.ranges.empty()) {
        EXPECT_EQ(p.range_digit, 0.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadTextProfile, testing::ValuesIn(read_cases()),
                         [](const testing::TestParamInfo<ReadCase> &info) {
                             return std::string(info.param.label);
                         });

TEST(ReadTextProfile, SampleLinesCountEveryPhysicalLine)
{
    const TextProfile p =
        read("# made by hand\r\n\r\nrange,sample\r\n  # a note\r\n0.00375,1\r\n\r\n0.01125,2");
    EXPECT_EQ(p.sample_lines, (std::vector<long>{5, 7}));
}

// One unit of the last printed digit of the range column.
TEST(ReadTextProfile, RangeDigit)
{
    const struct {
        const char *input;
        double digit;
        bool comma;
    } cases[] = {
        {"0.0038,1\n0.0113,2\n", 1e-4, false},
        {"7.5,1\n15,2\n", 1.0, false},
        {"7.5,1\n15,2\n22.5,3\n", 0.1, false}, // "15" is 15.0 without its zero
        {"1.5e-2,1\n2.5e-2,2\n", 1e-3, false},
        {"0,1\n0.0075,2\n0.015,3\n0.0225,4\n", 1e-4, false}, // a bare "0" does not widen it
        {"0.00375 1\n0.01125 2\n0.04 3\n", 1e-5, false},     // nor "0.04" for 0.04000
        {"0.00375,1\n1.00125,2\n14.9963,3\n", 1e-4, false},  // six significant digits (%g)
        {"-0.0075,1\n0,2\n0.0075,3\n", 1e-4, false},
        {"\"0.0038\";1\n\"0.0113\";2\n", 1e-4, false},
        {"0,0038;1\n0,0113;2\n", 1e-4, true},
    };
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(read(c.input, c.comma ? decimal_comma() : TextReadOptions{}).range_digit,
                         c.digit)
            << c.input;
}

// --sigma-column N: column N holds each sample's standard deviation, the
// others are read as without it; without the option a third column stays
// an error.
TEST(ReadTextProfile, SigmaColumn)
{
    const struct {
        const char *input;
        uint32_t column;
        std::vector<double> ranges, samples, sigma;
        const char *error; // a pattern, or null
    } cases[] = {
        {"range,sample,sigma\n0.00375,10,1\n0.01125,20,2\n",
         3,
         {0.00375, 0.01125},
         {10, 20},
         {1, 2},
         nullptr},
        {"1.5 0.00375 10\n2.5 0.01125 20\n", 1, {0.00375, 0.01125}, {10, 20}, {1.5, 2.5}, nullptr},
        {"0.00375;0.5;10\n0.01125;0;20\n", 2, {0.00375, 0.01125}, {10, 20}, {0.5, 0}, nullptr},
        {"10,1\n20,2\n", 2, {}, {10, 20}, {1, 2}, nullptr},
        {"1,10\n2,20\n", 1, {}, {10, 20}, {1, 2}, nullptr},
        {"0.00375,10,1\n0.01125,20,2\n",
         0,
         {},
         {},
         {},
         "^p\\.csv:1: expected 1 column \\(samples\\) or 2 \\(range km, sample\\), found 3$"},
        {"10\n20\n",
         2,
         {},
         {},
         {},
         "^p\\.csv:1: expected 2 columns or 3 with the sigma in column 2 \\(--sigma-column 2\\)"},
        {"10,1\n20,2\n",
         3,
         {},
         {},
         {},
         "^p\\.csv:1: expected 2 columns or 3 with the sigma in column 3"},
        {"0.00375,10,1\n0.01125,20,-2\n",
         3,
         {},
         {},
         {},
         "^p\\.csv:2: expected a standard deviation of 0 or more in column 3, found '-2'$"},
        {"0.00375,10,1\n0.01125,20,x\n",
         3,
         {},
         {},
         {},
         "^p\\.csv:2: expected a finite number in column 3, found 'x'$"},
        {"0.00375,10,1\n0.01125,20\n",
         3,
         {},
         {},
         {},
         "^p\\.csv:2: expected 3 columns as on the lines before, found 2$"},
    };
    for (const auto &c : cases) {
        TextReadOptions o;
        o.sigma_column = c.column;
        if (c.error) {
            EXPECT_ERROR(error_of([&] { read(c.input, o); }), c.error);
            continue;
        }
        const TextProfile p = read(c.input, o);
        EXPECT_EQ(p.ranges, c.ranges) << c.input;
        EXPECT_EQ(p.samples, c.samples) << c.input;
        EXPECT_EQ(p.sigma, c.sigma) << c.input;
    }
}

// The sigma column follows its samples onto the grid: 0 in the empty bins
// put in front, dropped with the pretrigger samples.
TEST(PlaceOnGrid, SigmaFollowsTheSamples)
{
    TextReadOptions o;
    o.sigma_column = 3;
    GridOptions go;
    const GridProfile padded = kr::place_on_grid(read("0.01875,10,1\n0.02625,20,2\n", o), go);
    EXPECT_EQ(padded.samples, (std::vector<double>{0, 0, 10, 20}));
    EXPECT_EQ(padded.sigma, (std::vector<double>{0, 0, 1, 2}));
    const GridProfile dropped =
        kr::place_on_grid(read("-0.00375,5,9\n0.00375,10,1\n0.01125,20,2\n", o), go);
    EXPECT_EQ(dropped.samples, (std::vector<double>{10, 20}));
    EXPECT_EQ(dropped.sigma, (std::vector<double>{1, 2}));
    EXPECT_TRUE(kr::place_on_grid(read("0.00375,10\n0.01125,20\n"), go).sigma.empty());
}

// An input that never ends, or ends only after a long run without a
// newline, one byte value over and over; counts what the reader took.
class Generated : public std::streambuf {
  public:
    Generated(char fill, size_t total) : block_(4096, fill), left_(total) {}
    size_t served = 0;

  protected:
    int_type underflow() override
    {
        if (left_ == 0)
            return traits_type::eof();
        const size_t n = std::min(left_, block_.size());
        left_ -= n;
        served += n;
        setg(block_.data(), block_.data(), block_.data() + n);
        return traits_type::to_int_type(block_[0]);
    }

  private:
    std::vector<char> block_;
    size_t left_;
};

TEST(ReadTextProfile, LongInputWithoutNewlineFailsAfterOneLine)
{
    const struct {
        char fill;
        size_t total;
    } cases[] = {
        {'7', 200 * 1024},               // a huge number, no line end
        {'\0', static_cast<size_t>(-1)}, // like a device of zeros
    };
    for (const auto &c : cases) {
        Generated source(c.fill, c.total);
        std::istream in(&source);
        const std::string message =
            error_of([&] { kr::read_text_profile(in, "p.csv", TextReadOptions{}); });
        EXPECT_ERROR(message, "^p\\.csv:1: line longer than 65536 bytes; is this a text profile");
        EXPECT_LT(source.served, 3 * kMaxLine);
    }
}

class ReadTextProfileFile : public testing::Test {
  protected:
    void SetUp() override
    {
        dir_ = std::filesystem::path(testing::TempDir()) /
               ("kr_text_profile_" +
                std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string write(const std::string &name, const std::string &bytes)
    {
        const std::string path = (dir_ / name).string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::filesystem::path dir_;
};

TEST_F(ReadTextProfileFile, ReadsAFileAndStandardInput)
{
    const std::string bytes = "\xEF\xBB\xBF"
                              "range,sample\r\n0.00375,1\r\n0.01125,2";
    const std::string path = write("good.csv", bytes);
    const TextProfile p = kr::read_text_profile_file(path, {});
    EXPECT_EQ(p.name, path);
    EXPECT_EQ(p.samples, kS2);
    EXPECT_EQ(p.ranges, kR2);

    std::istringstream in(bytes);
    std::streambuf *const saved = std::cin.rdbuf(in.rdbuf());
    const std::string message = error_of([&] {
        const TextProfile q = kr::read_text_profile_file("-", {});
        EXPECT_EQ(q.name, "<stdin>");
        EXPECT_EQ(q.samples, kS2);
    });
    std::cin.rdbuf(saved);
    EXPECT_EQ(message, "");
}

TEST_F(ReadTextProfileFile, NamesTheFileItCannotRead)
{
    const std::string dir = dir_.string();
    EXPECT_EQ(error_of([&] { kr::read_text_profile_file(dir, {}); }),
              dir + ": cannot read: it is a directory");
    const std::string missing = (dir_ / "no-such-file.csv").string();
    EXPECT_EQ(error_of([&] { kr::read_text_profile_file(missing, {}); }),
              missing + ": cannot open: No such file or directory");
    const std::string bad = write("bad.csv", "0.00375,1\n0.01125,x7\n");
    EXPECT_EQ(error_of([&] { kr::read_text_profile_file(bad, {}); }),
              bad + ":2: expected a finite number in column 2, found 'x7'");
}

// Random bytes (the first 4 KiB of /dev/urandom, say) are not UTF-16, even
// where their first line holds NULs that never come in pairs, which the
// reader once took for UTF-16.
TEST(ReadTextProfile, RandomBytesAreNotUtf16)
{
    size_t tried = 0;
    for (uint32_t seed = 1; seed <= 2000; ++seed) {
        std::string bytes(4096, '\0');
        uint64_t x = seed;
        for (char &c : bytes) { // splitmix64
            x += 0x9e3779b97f4a7c15u;
            uint64_t z = x;
            z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
            z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
            c = static_cast<char>((z ^ (z >> 31)) & 0xff);
        }
        const std::string first = bytes.substr(0, bytes.find('\n'));
        const bool nul = first.find('\0') != std::string::npos;
        const bool pair = first.find(std::string(2, '\0')) != std::string::npos;
        if (!nul || pair)
            continue; // not the pattern the old rule took for UTF-16
        ++tried;
        const std::string m = error_of([&] { read(bytes); });
        EXPECT_EQ(m.find("UTF-16"), std::string::npos) << "seed " << seed << ": " << m;
        EXPECT_ERROR(m, "^p\\.csv:1: NUL byte at byte [0-9]+ of the line; is this a text profile");
    }
    EXPECT_GT(tried, 500u);
}

// A failed allocation is an input too large, never std::bad_alloc.
TEST(ReadTextProfile, AFailedAllocationIsAnInputTooLarge)
{
    KR_TEST_SKIP_WITHOUT_ALLOCATION_HOOK();
    std::string text;
    for (int i = 0; i < 100000; ++i)
        text += std::to_string(i) + "\n";
    std::istringstream in(text);
    std::string m;
    {
        const kr_test::FailAllocationsAbove limit(256 * 1024); // 32768 samples of doubles
        try {
            kr::read_text_profile(in, "p.csv", {});
            m = "no error";
        } catch (const InputError &e) {
            m = e.what();
        } catch (const std::exception &e) {
            m = std::string("not an InputError: ") + e.what();
        }
    }
    EXPECT_EQ(m, "p.csv: input too large: its samples do not fit in memory (--max-bins 10000000)");
}

TEST_F(ReadTextProfileFile, RefusesAnythingButARegularFileUnopened)
{
    const std::string fifo = (dir_ / "fifo.csv").string();
    kr_test::make_fifo(fifo);
    std::string m;
    EXPECT_TRUE(kr_test::returns_without_waiting(
        fifo, [&] { m = error_of([&] { kr::read_text_profile_file(fifo, {}); }); }));
    EXPECT_EQ(m, fifo + ": not opened: it is a FIFO (named pipe), not a regular file");
    const std::string link = (dir_ / "dangling.csv").string();
    std::filesystem::create_symlink(dir_ / "gone.csv", link);
    EXPECT_EQ(error_of([&] { kr::read_text_profile_file(link, {}); }),
              link + ": cannot open: it is a symbolic link to '" + (dir_ / "gone.csv").string() +
                  "', which does not exist");
    const std::string loop = (dir_ / "loop.csv").string();
    std::filesystem::create_symlink(loop, loop);
    EXPECT_EQ(error_of([&] {
                  kr::read_text_profile_file(loop, {});
              }).rfind(loop + ": cannot open: a loop of symbolic links", 0),
              0u);
    EXPECT_EQ(error_of([&] { kr::read_text_profile_file("/dev/null", {}); }),
              "/dev/null: not opened: it is a character device, not a regular file");
}

// "range,sample" lines: ranges first + i step printed with print_format, samples
// i + 1; the line of sample `skip` left out (a gap).
std::string column(double first, double step, int n, const char *print_format = "%.5f",
                   int skip = -1)
{
    std::string text = "range,sample\n";
    char buf[64];
    for (int i = 0; i < n; ++i) {
        if (i == skip)
            continue;
        std::snprintf(buf, sizeof buf, print_format, first + i * step);
        text += buf;
        text += "," + std::to_string(i + 1) + "\n";
    }
    return text;
}

GridOptions grid(double km_per_unit = 1.0, RangeAt at = RangeAt::centre, bool delayed = false,
                 double bin_width = 0.0)
{
    GridOptions o;
    o.km_per_unit = km_per_unit;
    o.range_at = at;
    o.delayed = delayed;
    o.bin_width = bin_width;
    return o;
}

const double kM = 0.001; // km per metre

struct GridCase {
    const char *label;
    std::string input;
    GridOptions options;
    double bin_width; // km, expected when error is empty
    uint32_t padded, dropped;
    size_t size;
    std::vector<double> samples; // the first ones expected, when given
    std::string error;
};

std::ostream &operator<<(std::ostream &os, const GridCase &c)
{
    return os << c.label;
}

std::vector<GridCase> grid_cases()
{
    const std::string centres = column(0.00375, 0.0075, 4);
    const std::string starts = column(0.0, 0.0075, 4, "%.4f");
    const std::string grid_text =
        "^p\\.csv: the first range, (.*) is not a whole number of bins from the library's grid ";
    return {
        {"no_range_column",
         "5\n6\n7\n",
         grid(1.0, RangeAt::centre, false, 0.0075),
         0.0075,
         0,
         0,
         3,
         {5, 6, 7},
         ""},
        {"no_range_column_no_width",
         "5\n6\n",
         grid(),
         0,
         0,
         0,
         0,
         {},
         "^p\\.csv: without a range column the bin width must be given"},
        {"centres_km", centres, grid(), 0.0075, 0, 0, 4, {1, 2, 3, 4}, ""},
        {"starts_km", starts, grid(1.0, RangeAt::start), 0.0075, 0, 0, 4, {1, 2, 3, 4}, ""},
        {"centres_metres", column(3.75, 7.5, 4, "%.2f"), grid(kM), 0.0075, 0, 0, 4, {1}, ""},
        {"starts_metres",
         column(0, 7.5, 4, "%g"),
         grid(kM, RangeAt::start),
         0.0075,
         0,
         0,
         4,
         {1},
         ""},
        {"width_given_and_agreeing",
         centres,
         grid(1.0, RangeAt::centre, false, 0.0075),
         0.0075,
         0,
         0,
         4,
         {1},
         ""},

        // Whole bins dropped before bin 0 or put in front of the first sample.
        {"pretrigger_dropped", column(-0.01125, 0.0075, 5), grid(), 0.0075, 0, 2, 3, {3, 4, 5}, ""},
        {"empty_bins_in_front",
         column(0.01875, 0.0075, 3),
         grid(),
         0.0075,
         2,
         0,
         5,
         {0, 0, 1, 2, 3},
         ""},
        {"delayed_first_bin",
         column(0.20625, 0.0075, 3),
         grid(1.0, RangeAt::centre, true),
         0.0075,
         0,
         0,
         3,
         {1, 2, 3},
         ""},
        {"undelayed_same_file", column(0.20625, 0.0075, 3), grid(), 0.0075, 27, 0, 30, {0, 0}, ""},
        {"delayed_drops_near_bins",
         column(0.00375, 0.0075, 30),
         grid(1.0, RangeAt::centre, true),
         0.0075,
         0,
         27,
         3,
         {28, 29, 30},
         ""},
        {"delayed_nothing_left",
         column(0.00375, 0.0075, 3),
         grid(1.0, RangeAt::centre, true),
         0,
         0,
         0,
         0,
         {},
         "^p\\.csv: every sample lies before the library's first bin \\(bin centres at \\(i "
         "\\+ 27\\.5\\) x 0\\.0075 km\\); the last range is 0\\.01875 km$"},
        {"too_much_padding",
         "200.000005,1\n200.000015,2\n",
         grid(),
         0,
         0,
         0,
         0,
         {},
         "^p\\.csv: the first range, 200\\.000005 km, lies 20000000 bins beyond the library's "
         "first bin; more than 10000000 empty bins would be put in front$"},

        // Rounded ranges fit as the bins they round.
        {"rounded_ranges",
         "0.0038,1\n0.0113,2\n0.0188,3\n0.0263,4\n0.0338,5\n",
         grid(),
         0.0075,
         0,
         0,
         5,
         {1},
         ""},
        {"rounded_long_column",
         column(0.00375, 0.0075, 2000, "%.4f"),
         grid(),
         0.0075,
         0,
         0,
         2000,
         {1},
         ""},
        {"whole_metres", column(3.75, 7.5, 2000, "%.0f"), grid(kM), 0.0075, 0, 0, 2000, {1}, ""},

        // Ranges that do not fit.
        {"off_grid",
         "0.1,5\n0.1075,4\n0.115,3\n",
         grid(),
         0,
         0,
         0,
         0,
         {},
         grid_text + "\\(bin centres at \\(i \\+ 0\\.5\\) x 0\\.0075 km\\): it is 0\\.17 bins "
                     "off; with --range-at start the ranges are read as bin starts$"},
        {"off_grid_delayed",
         "0.1,5\n0.1075,4\n0.115,3\n",
         grid(1.0, RangeAt::centre, true),
         0,
         0,
         0,
         0,
         {},
         "\\(bin centres at \\(i \\+ 27\\.5\\) x 0\\.0075 km with --delayed\\)"},
        {"starts_read_as_centres",
         starts,
         grid(),
         0,
         0,
         0,
         0,
         {},
         "^p\\.csv: the first range, 0 km, is not a whole number of bins from the library's grid "
         "\\(bin centres at \\(i \\+ 0\\.5\\) x 0\\.0075 km\\): it is 0\\.5 bins off; with "
         "--range-at start the ranges are read as bin starts, and then they fit$"},
        {"centres_read_as_starts",
         centres,
         grid(1.0, RangeAt::start),
         0,
         0,
         0,
         0,
         {},
         "^p\\.csv: the first range, 0\\.00375 km, read as a bin start \\(centre 0\\.0075 km\\), "
         "is "
         "not a whole number of bins from .*: it is 0\\.5 bins off; without --range-at start the "
         "ranges are read as bin centres, and then they fit$"},
        {"uneven",
         "range_km sample\n0.00375 1\n0.01125 2\n0.01875 3\n0.02625 4\n0.04 5\n",
         grid(),
         0,
         0,
         0,
         0,
         {},
         "^p\\.csv:6: expected evenly spaced ranges: 0\\.04 km where the spacing gives 0\\.03375 "
         "km$"},
        {"gap_in_long_column",
         column(0.00375, 0.0075, 100, "%.5f", 60),
         grid(),
         0,
         0,
         0,
         0,
         {},
         "^p\\.csv:62: expected evenly spaced ranges: 0\\.46125 km where the spacing gives "
         "0\\.45375 km$"},
        {"off_by_more_than_rounding",
         "0.0038,1\n0.0113,2\n0.0190,3\n0.0263,4\n",
         grid(),
         0,
         0,
         0,
         0,
         {},
         "^p\\.csv:3: expected evenly spaced ranges: 0\\.019 km where the spacing gives 0\\.0188 "
         "km$"},
        {"width_disagrees",
         centres,
         grid(1.0, RangeAt::centre, false, 0.015),
         0,
         0,
         0,
         0,
         {},
         "^p\\.csv: the range column has a spacing of 0\\.0075 km, but --bin-width is 0\\.015 "
         "km$"},
        {"metres_read_as_km",
         column(3.75, 7.5, 4, "%.2f"),
         grid(),
         0,
         0,
         0,
         0,
         {},
         "^p\\.csv: the range column has a spacing of 7\\.5 km and reaches 26\\.25 km: ranges look "
         "like metres; use --range-unit m$"},
        {"fine_metres_read_as_km",
         column(0.125, 0.25, 1300, "%.3f"),
         grid(),
         0,
         0,
         0,
         0,
         {},
         "^p\\.csv: the range column has a spacing of 0\\.25 km and reaches 324\\.875 km: .*use "
         "--range-unit m$"},
    };
}

class PlaceOnGrid : public testing::TestWithParam<GridCase> {};

TEST_P(PlaceOnGrid, BinsOrError)
{
    const GridCase &c = GetParam();
    const TextProfile p = read(c.input);
    if (!c.error.empty()) {
        EXPECT_ERROR(error_of([&] { kr::place_on_grid(p, c.options); }), c.error);
        return;
    }
    const GridProfile g = kr::place_on_grid(p, c.options);
    // A spacing from rounded ranges is good to a digit over the profile's length.
    EXPECT_NEAR(g.bin_width, c.bin_width, 1e-6);
    EXPECT_EQ(g.from_range_column, !p.ranges.empty());
    EXPECT_EQ(g.padded_bins, c.padded);
    EXPECT_EQ(g.dropped_bins, c.dropped);
    ASSERT_EQ(g.samples.size(), c.size);
    for (size_t i = 0; i < c.samples.size(); ++i)
        EXPECT_EQ(g.samples[i], c.samples[i]) << "bin " << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, PlaceOnGrid, testing::ValuesIn(grid_cases()),
                         [](const testing::TestParamInfo<GridCase> &info) {
                             return std::string(info.param.label);
                         });

} // namespace
