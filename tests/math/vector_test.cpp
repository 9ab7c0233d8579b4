// The array forms of exp and log (src/math/vector.cpp, vector_avx2.cpp):
// every path, bit for bit against the scalar functions, on special values,
// thresholds, random inputs, the hard-to-round inputs of data/ (which the
// quick step always sends on), every length up to 17 (the tails of two and
// four lanes), pointers off the vector alignment, and in place.  AVX2 is
// skipped, saying so, on a processor without it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "math/kavo_math.h"
#include "math/tables.h"
#include "math/vector.h"
#include "splitmix.h"

namespace {

using ArrayFn = void (*)(const double *, double *, std::size_t) noexcept;

std::uint64_t bits(double x)
{
    std::uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

double from_bits(std::uint64_t u)
{
    double x;
    std::memcpy(&x, &u, sizeof x);
    return x;
}

// The scalar function's bits; NaN for NaN (the payload is not specified).
bool same(double got, double expected)
{
    return bits(got) == bits(expected) || (got != got && expected != expected);
}

using kavo_math_test::Rng;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::vector<double> read_cases(const char *name)
{
    std::ifstream in(std::string(KAVO_MATH_DATA_DIR) + "/" + name);
    std::vector<double> xs;
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#')
            xs.push_back(std::strtod(line.c_str(), nullptr));
    return xs;
}

// The doubles within 3 ulp of each point, the point included.
void around(std::vector<double> &v, std::initializer_list<double> points)
{
    for (double p : points)
        for (int d = -3; d <= 3; ++d) {
            const double x =
                from_bits(bits(p) + static_cast<std::uint64_t>(static_cast<std::int64_t>(d)));
            if (x == x)
                v.push_back(x);
        }
}

// Special values and thresholds among random values, shuffled so that
// every kind of lane shares a block with every other.
void shuffle(std::vector<double> &v, Rng &rng)
{
    for (std::size_t k = v.size(); k > 1; --k)
        std::swap(v[k - 1], v[rng.next() % k]);
}

std::vector<double> exp_inputs()
{
    std::vector<double> v = {0.0, -0.0, kInf, -kInf, kNaN, -kNaN, 1.0, -1.0, 1e308, -1e308};
    // The fast range, overflow, the normal/subnormal boundary, the least
    // subnormal and the last non-zero result, the midpoints near 1.
    around(v, {-708.3, 709.7, 0x1.62e42fefa39efp+9, -0x1.6232bdd7abcd2p+9, -0x1.74385446d71c3p+9,
               -0x1.74910d52d3051p+9, 0x1p-53, -0x1p-54, 0x1p-1074, -0x1p-1074, 0x1p-1022});
    Rng rng{11};
    for (int k = 0; k < 20000; ++k) {
        v.push_back(rng.uniform(-746.0, 710.0));
        v.push_back(rng.uniform(-50.0, 0.0));
        const double x = from_bits(rng.next() & 0x7FFFFFFFFFFFFFFFull);
        v.push_back(k & 1 ? -x : x);
    }
    const std::vector<double> hard = read_cases("exp-hard-cases.txt");
    EXPECT_GT(hard.size(), 1000u);
    v.insert(v.end(), hard.begin(), hard.end());
    shuffle(v, rng);
    return v;
}

std::vector<double> log_inputs()
{
    std::vector<double> v = {0.0, -0.0, kInf, -kInf, kNaN, -kNaN, -1.0, -0x1p-1074, 2.0, 0.5};
    // Subnormals, the least normal, the largest double, 1 and the ends of
    // the interval around it.
    around(v, {0x1p-1074, 0x1p-1050, 0x1p-1022, 0x1.fffffffffffffp+1023, 1.0, 0x1.ff8p-1,
               0x1.008p+0, 0x1.6a8p-1});
    Rng rng{12};
    for (int k = 0; k < 20000; ++k) {
        v.push_back(from_bits(rng.next() % 0x7FF0000000000000ull));
        v.push_back(rng.uniform(0.99, 1.01));
        v.push_back(rng.uniform(0.70, 1.42));
        v.push_back(from_bits(rng.next())); // negative half the time, NaN now and then
    }
    const std::vector<double> hard = read_cases("log-hard-cases.txt");
    EXPECT_GT(hard.size(), 134000u);
    v.insert(v.end(), hard.begin(), hard.end());
    shuffle(v, rng);
    return v;
}

struct Path {
    const char *name;
    ArrayFn exp_n;
    ArrayFn log_n;
    bool avx2;
};

void PrintTo(const Path &p, std::ostream *os)
{
    *os << p.name;
}

class MathArrays : public ::testing::TestWithParam<Path> {
  protected:
    void SetUp() override
    {
        if (GetParam().avx2 && !kv::Cpu_Has_Avx2())
            GTEST_SKIP() << "this processor has no AVX2: the AVX2 path is not tested here";
    }
};

// n values from x through f; the first mismatches reported.
void expect_scalar_bits(const char *what, ArrayFn f, double (*scalar)(double),
                        const std::vector<double> &x)
{
    std::vector<double> y(x.size(), -1.0);
    f(x.data(), y.data(), x.size());
    int wrong = 0;
    for (std::size_t k = 0; k < x.size(); ++k)
        if (!same(y[k], scalar(x[k])) && ++wrong <= 10)
            ADD_FAILURE() << what << std::hexfloat << "(" << x[k] << ") = " << y[k] << ", scalar "
                          << scalar(x[k]) << " (element " << k << ")";
    EXPECT_EQ(wrong, 0) << what;
}

TEST_P(MathArrays, ExpHasTheScalarBits)
{
    expect_scalar_bits("exp", GetParam().exp_n, kv::math::exp, exp_inputs());
}

TEST_P(MathArrays, LogHasTheScalarBits)
{
    expect_scalar_bits("log", GetParam().log_n, kv::math::log, log_inputs());
}

// Every length up to 17 at every offset of the vector alignment, out of
// place (nothing written outside y[0, n)) and in place.
TEST_P(MathArrays, TailsOffsetsAndInPlace)
{
    const Path &path = GetParam();
    const struct {
        const char *what;
        ArrayFn f;
        double (*scalar)(double);
        double lo, hi;
        double undecided; // left to the scalar steps by the quick one
    } forms[] = {{"exp", path.exp_n, kv::math::exp, -30.0, 30.0, 0x1p-53},
                 {"log", path.log_n, kv::math::log, 1e-3, 1e3, 0x1.bbfff9457d5c3p+0}};
    Rng rng{13};
    constexpr double kGuard = -12345.0;
    for (const auto &form : forms)
        for (std::size_t n = 0; n <= 17; ++n)
            for (std::size_t offset = 0; offset < 4; ++offset) {
                alignas(32) double x[32], y[32];
                for (double &v : x)
                    v = rng.uniform(form.lo, form.hi);
                // A lane the quick step leaves undecided and one out of its
                // range, at both ends of the array.
                if (n > 0) {
                    x[offset + n - 1] = form.undecided;
                    x[offset] = kNaN;
                }
                for (double &v : y)
                    v = kGuard;
                form.f(x + offset, y + offset, n);
                for (std::size_t k = 0; k < 32; ++k) {
                    if (k >= offset && k < offset + n)
                        EXPECT_TRUE(same(y[k], form.scalar(x[k])))
                            << form.what << " n " << n << " offset " << offset << " element " << k;
                    else
                        EXPECT_EQ(bits(y[k]), bits(kGuard)) << form.what << " n " << n << " offset "
                                                            << offset << ": wrote element " << k;
                }
                double z[32];
                std::memcpy(z, x, sizeof z);
                form.f(z + offset, z + offset, n);
                for (std::size_t k = 0; k < n; ++k)
                    EXPECT_TRUE(same(z[offset + k], y[offset + k]))
                        << form.what << " in place, n " << n << " offset " << offset << " element "
                        << k;
            }
}

std::vector<Path> paths()
{
    using namespace kv::math::detail;
    std::vector<Path> p = {{"scalar", exp_n_scalar, log_n_scalar, false}};
#if KAVO_X86_FORMS
    p.push_back({"sse2", exp_n_sse2, log_n_sse2, false});
    p.push_back({"avx2", exp_n_avx2, log_n_avx2, true});
#endif
    p.push_back({"chosen", kv::math::exp_n, kv::math::log_n, false});
    return p;
}

INSTANTIATE_TEST_SUITE_P(Paths, MathArrays, ::testing::ValuesIn(paths()),
                         [](const ::testing::TestParamInfo<Path> &info) {
                             return info.param.name;
                         });

// The quick step's log rows are kLogInv and kLogTable side by side (all
// three generated by tests/math/tools/gen_tables.cpp; mpfr_test checks the
// two against MPFR).  Every path reads the rows, scalar log() included, so
// the comparisons above cannot see a row out of step: this names it.
TEST(MathArrayTables, LogQuickRowsAreTheLogTables)
{
    using namespace kv::math::detail;
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(bits(kLogQuickTable[i][0]), bits(kLogInv[i])) << "r, row " << i;
        EXPECT_EQ(bits(kLogQuickTable[i][1]), bits(kLogTable[i][0])) << "T_hi, row " << i;
        EXPECT_EQ(bits(kLogQuickTable[i][2]), bits(kLogTable[i][1])) << "T_lo, row " << i;
        EXPECT_EQ(bits(kLogQuickTable[i][3]), 0u) << "padding, row " << i;
    }
    // The lane types read a row with aligned 128-bit loads.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(&kLogQuickTable[0][0]) % 32, 0u);
}

// The path chosen at load time is the widest the processor runs.
TEST(MathArrayDispatch, ChoosesTheWidestPathThisProcessorRuns)
{
    const std::string chosen = kv::math::detail::array_path();
#if KAVO_X86_FORMS
    EXPECT_EQ(chosen, kv::Cpu_Has_Avx2() ? "avx2" : "sse2");
#else
    EXPECT_EQ(chosen, "scalar");
#endif
    std::printf("exp_n and log_n run the %s path\n", chosen.c_str());
}

} // namespace
