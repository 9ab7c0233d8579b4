// The CSV writer's numbers: std::to_chars must write every double as
// printf's "%.*g" did, byte for byte, so that a CSV written today reads the
// same as one of before (the digits of the profile's CSV, 10, the series'
// heights, 6, and 17, which keeps a double exactly); and write_csv's file,
// comment lines, empty NaN fields and all, against the printf form.
#include "output/csv.h"
#include "output/output_file.h"

#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The form the writers had: printf in the C locale.
std::string printf_g(double v, int digits)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*g", digits, v);
    return buf;
}

std::string to_chars_g(double v, int digits)
{
    std::string s;
    kr::append_number(s, v, digits);
    return s;
}

double from_bits(uint64_t bits)
{
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

constexpr int kDigits[] = {1, 2, 6, 10, 15, 16, 17};

TEST(CsvNumbers, AwkwardValuesAsPrintfWroteThem)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double values[] = {
        0.0, -0.0, 1.0, -1.0, 0.1, 0.2, 0.3, 0.1 + 0.2, 1.0 / 3.0, 2.0 / 3.0,
        // Where %g turns to the exponent form: below 1e-4, and from 10^digits.
        1e-4, 9.99999e-5, 1e-5, 0.000123456789, 123456.0, 999999.0, 1e6, 1e10, 9999999999.0, 1e15,
        1e16, 1e17, 1e21, 1e22, 1e23, -1e21, 123456789012345678.0,
        // Rounding that carries through every digit (999999.5 is 1e+06 at 6).
        999999.5, 9.9999995, 0.99999999995, 9.5, 0.95, 99.5, 0.0000995,
        // Halves exactly between two outputs: printf rounds to even.
        0.125, 0.375, 2.5, 3.5, 1.5, 1e-1 * 5.0, 1234.5, 1234.25,
        // The 17th digit: neighbours of 1, and doubles between integers.
        1.0000000000000002, 0.99999999999999989, 9007199254740993.0, 4503599627370497.5,
        0.30000000000000004, 5.0000000000000009, 1.7976931348623157e308,
        // Subnormals and the ends of the normal range.
        from_bits(1), -from_bits(1), from_bits(0x000fffffffffffffULL), DBL_MIN, -DBL_MIN, DBL_MAX,
        -DBL_MAX, DBL_EPSILON, 2.2250738585072009e-308, 4.9406564584124654e-324 * 3.0,
        // Values of the products: a backscatter, a signal, a height.
        1.2345678901e-3, 0.00149767067, 103.4821574, 8.01375, 7499.99625,
        // What write_csv leaves to its caller, and what it writes as they come.
        inf, -inf, nan, -nan};
    for (const int digits : kDigits)
        for (const double v : values)
            EXPECT_EQ(to_chars_g(v, digits), printf_g(v, digits))
                << "digits " << digits << ", value bits " << std::hexfloat << v;
}

// Doubles of every exponent and sign, from their bit patterns: any form the
// table above missed.
TEST(CsvNumbers, RandomBitPatternsAsPrintfWroteThem)
{
    std::mt19937_64 draw(20261223);
    int mismatches = 0;
    for (int i = 0; i < 60000 && mismatches < 10; ++i) {
        const double v = from_bits(draw());
        // And values of a profile's magnitudes, whose digits are all used.
        const double w = std::ldexp(static_cast<double>(draw() >> 11), -53 - (i % 40));
        for (const int digits : {6, 10, 17})
            for (const double x : {v, w}) {
                const std::string got = to_chars_g(x, digits), want = printf_g(x, digits);
                if (got != want) {
                    ++mismatches;
                    ADD_FAILURE() << "digits " << digits << ": " << got << " against printf's "
                                  << want;
                }
            }
    }
}

TEST(CsvNumbers, DigitsOutsideWhatADoubleHoldsAreRefused)
{
    std::string s;
    for (const int digits : {0, -1, 18, 40})
        EXPECT_THROW(kr::append_number(s, 1.0, digits), std::logic_error) << digits;
    EXPECT_TRUE(s.empty());
}

// The whole file: the comments (a value's line breaks turned into spaces),
// the header, the rows with an empty field for NaN, as the printf writer
// made them.
TEST(CsvFile, RowsAsThePrintfWriterWroteThem)
{
    const std::filesystem::path dir = kr_test::fresh_scratch_dir("kr-csv-file");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<double> height = {0.00375, 0.01125, 7499.99625, 1e-7, 0.0};
    const std::vector<double> beta = {nan, 1.2345678901234e-3, -0.0, inf, 5e-324};
    const std::vector<double> last = {1e21, nan, nan, -1.0 / 3.0, 999999.5};
    const std::vector<kr::Column> columns = {
        {"height_km", &height}, {"beta", &beta}, {"last", &last}};
    const std::vector<std::pair<std::string, std::string>> meta = {{"program", "kavo-retrieve"},
                                                                   {"note", "two\nlines\r"}};
    for (const int digits : {6, 10, 17}) {
        const std::string path = (dir / ("d" + std::to_string(digits) + ".csv")).string();
        kr::write_csv(path, meta, columns, digits);
        std::string want = "# program: kavo-retrieve\n# note: two lines \nheight_km,beta,last\n";
        for (size_t i = 0; i < height.size(); ++i) {
            for (size_t c = 0; c < columns.size(); ++c) {
                const double v = (*columns[c].values)[i];
                want += (c ? "," : "") + (std::isnan(v) ? std::string() : printf_g(v, digits));
            }
            want += "\n";
        }
        std::ifstream in(path, std::ios::binary);
        const std::string got((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
        EXPECT_EQ(got, want) << digits << " digits";
    }
    std::filesystem::remove_all(dir);
}

} // namespace
