// exp, log and the powers against MPFR (correctly rounded binary64 with the
// subnormal range): random inputs over the whole range, the hardest-to-round
// inputs of data/, the neighbourhoods of the thresholds, the tables.  Each
// test reports how often the accurate path ran.
#include <gtest/gtest.h>
#include <mpfr.h>

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "math/core.h"
#include "math/kavo_math.h"
#include "math/pow.h"
#include "math/quick.h"
#include "math/vector.h"
#include "splitmix.h"

namespace {

using kv::math::detail::as_bits;
using kv::math::detail::as_double;

// Random inputs per function (KAVO_MATH_RANDOM_COUNT, 10^5 by default).
long random_count()
{
    const char *s = std::getenv("KAVO_MATH_RANDOM_COUNT");
    return s ? std::strtol(s, nullptr, 10) : 100000;
}

using kavo_math_test::Rng;

class Mpfr {
  public:
    Mpfr()
    {
        mpfr_set_emin(-1073);
        mpfr_set_emax(1024);
        mpfr_inits2(53, y_, nullptr);
        mpfr_inits2(53, x_, w_, nullptr);
    }
    ~Mpfr() { mpfr_clears(x_, w_, y_, nullptr); }
    Mpfr(const Mpfr &) = delete;
    Mpfr &operator=(const Mpfr &) = delete;

    double exp(double x) { return apply(x, mpfr_exp); }
    double log(double x) { return apply(x, mpfr_log); }
    double pow(double w, double x)
    {
        mpfr_set_d(w_, w, MPFR_RNDN);
        mpfr_set_d(x_, x, MPFR_RNDN);
        const int inex = mpfr_pow(y_, w_, x_, MPFR_RNDN);
        mpfr_subnormalize(y_, inex, MPFR_RNDN);
        return mpfr_get_d(y_, MPFR_RNDN);
    }
    double pow4(double x) { return pow(x, 4.0); }

  private:
    double apply(double x, int (*f)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t))
    {
        mpfr_set_d(x_, x, MPFR_RNDN);
        const int inex = f(y_, x_, MPFR_RNDN);
        mpfr_subnormalize(y_, inex, MPFR_RNDN);
        return mpfr_get_d(y_, MPFR_RNDN);
    }
    mpfr_t x_, w_, y_;
};

bool same(double a, double b)
{
    return as_bits(a) == as_bits(b) || (a != a && b != b);
}

// Counts the inputs, the misrounded results and how far each input went
// through the steps of exp and log (the quick step, then the fast path,
// then the accurate path); prints the first few misrounded inputs.
struct Tally {
    const char *what;
    bool steps = false; // exp and log: the runs of each later step are counted
    long inputs = 0;
    long fast = 0;     // left undecided by the quick step
    long accurate = 0; // and by the fast path
    long wrong = 0;
    void add(double x, double got, double expected)
    {
        ++inputs;
        if (!same(got, expected)) {
            if (++wrong <= 10)
                ADD_FAILURE() << what << std::hexfloat << "(" << x << ") = " << got
                              << ", correctly rounded " << expected;
        }
    }
    void add(double x, bool quick_decided, bool fast_decided, double got, double expected)
    {
        steps = true;
        fast += quick_decided ? 0 : 1;
        accurate += quick_decided || fast_decided ? 0 : 1;
        add(x, got, expected);
    }
    double percent(long n) const
    {
        return inputs ? 100.0 * static_cast<double>(n) / static_cast<double>(inputs) : 0.0;
    }
    ~Tally()
    {
        if (steps)
            std::printf(
                "%s: %ld inputs, %ld misrounded, fast path %ld (%.3g %%), accurate path %ld "
                "(%.3g %%)\n",
                what, inputs, wrong, fast, percent(fast), accurate, percent(accurate));
        else
            std::printf("%s: %ld inputs, %ld misrounded\n", what, inputs, wrong);
    }
};

// The quick step's and the fast path's own verdicts (detail::), the result
// of exp() or log(), MPFR's.
void check_exp(Mpfr &mp, Tally &t, double x)
{
    double out;
    const bool quick = kv::math::detail::exp_quick(x, out);
    const bool fast = kv::math::detail::exp_fast(x, out);
    t.add(x, quick, fast, kv::math::exp(x), mp.exp(x));
}

void check_log(Mpfr &mp, Tally &t, double x)
{
    double out;
    const bool quick = kv::math::detail::log_quick(x, out);
    const bool fast = kv::math::detail::log_fast(x, out);
    t.add(x, quick, fast, kv::math::log(x), mp.log(x));
}

std::vector<double> read_cases(const std::string &name)
{
    std::ifstream in(std::string(KAVO_MATH_DATA_DIR) + "/" + name);
    std::vector<double> xs;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        xs.push_back(std::strtod(line.c_str(), nullptr));
    }
    return xs;
}

TEST(MathMpfr, ExpRandomOverTheWholeRange)
{
    Mpfr mp;
    Rng rng{1};
    Tally uniform{"exp, uniform on [-746, 710]"};
    Tally binades{"exp, uniform in the bits of |x| < 746"};
    Tally library{"exp, uniform on [-50, 0]"};
    const long n = random_count() / 2;
    for (long k = 0; k < n; ++k) {
        check_exp(mp, uniform, rng.uniform(-746.0, 710.0));
        if (k % 5 == 0) // the library's range: exp(-2 tau), density profiles
            check_exp(mp, library, rng.uniform(-50.0, 0.0));
        // Every binade from 2^-1074 up: random bit patterns below 746.
        const std::uint64_t b = rng.next();
        const double x = as_double(b & 0x7FFFFFFFFFFFFFFFull) * (b >> 63 ? -1.0 : 1.0);
        if (x < 746.0 && x > -746.0)
            check_exp(mp, binades, x);
        else
            check_exp(mp, binades, rng.uniform(-1.0, 1.0) * 0x1p-20);
    }
    EXPECT_EQ(uniform.wrong + binades.wrong + library.wrong, 0);
}

TEST(MathMpfr, LogRandomOverTheWholeRange)
{
    Mpfr mp;
    Rng rng{2};
    Tally bits{"log, uniform in the bits of positive doubles"};
    Tally near1{"log, uniform on [0.99, 1.01]"};
    Tally library{"log, 1e-12 to 1e12 evenly in log10"};
    const long n = random_count() / 2;
    for (long k = 0; k < n; ++k) {
        const double x = as_double(rng.next() % 0x7FF0000000000000ull);
        check_log(mp, bits, x);
        check_log(mp, near1, rng.uniform(0.99, 1.01));
        if (k % 5 == 0) // the library's range: range-corrected signals
            check_log(mp, library, std::pow(10.0, rng.uniform(-12.0, 12.0)));
    }
    EXPECT_EQ(bits.wrong + near1.wrong + library.wrong, 0);
}

TEST(MathMpfr, LogHardCases)
{
    Mpfr mp;
    Tally t{"log, hard cases"};
    const std::vector<double> xs = read_cases("log-hard-cases.txt");
    ASSERT_GT(xs.size(), 134000u);
    for (double x : xs)
        check_log(mp, t, x);
    EXPECT_EQ(t.wrong, 0);
}

TEST(MathMpfr, ExpHardCases)
{
    Mpfr mp;
    Tally t{"exp, hard cases"};
    const std::vector<double> xs = read_cases("exp-hard-cases.txt");
    ASSERT_GT(xs.size(), 1000u);
    for (double x : xs)
        check_exp(mp, t, x);
    EXPECT_EQ(t.wrong, 0);
}

// The overflow and underflow thresholds and the normal/subnormal boundary of
// exp, the extremes and the neighbourhood of 1 of log: 2000 consecutive
// doubles around each.
TEST(MathMpfr, ThresholdNeighbourhoods)
{
    Mpfr mp;
    Tally te{"exp, threshold neighbourhoods"};
    Tally tl{"log, extremes and neighbourhood of 1"};
    const double exp_points[] = {0x1.62e42fefa39efp+9,
                                 -0x1.6232bdd7abcd2p+9,
                                 -0x1.74385446d71c3p+9,
                                 -0x1.74910d52d3051p+9,
                                 709.7,
                                 -708.3,
                                 0x1p-53,
                                 -0x1p-54,
                                 0.0};
    for (double p : exp_points)
        for (int d = -1000; d <= 1000; ++d) {
            const double x =
                as_double(as_bits(p) + static_cast<std::uint64_t>(static_cast<std::int64_t>(d)));
            if (x == x)
                check_exp(mp, te, x);
        }
    const double log_points[] = {1.0,        0x1p-1022, 0x1.fffffffffffffp+1023, 0x1p-1074 * 2000.0,
                                 0x1.ff8p-1, 0x1.008p+0};
    for (double p : log_points)
        for (int d = -1000; d <= 1000; ++d) {
            const std::int64_t b = static_cast<std::int64_t>(as_bits(p)) + d;
            if (b > 0 && b < 0x7FF0000000000000ll)
                check_log(mp, tl, as_double(static_cast<std::uint64_t>(b)));
        }
    EXPECT_EQ(te.wrong + tl.wrong, 0);
}

// Every array path (vector.h) on random inputs against MPFR, each value
// once: exp uniform on [-746, 710] and on [-50, 0], log on random bit
// patterns and on [0.99, 1.01].  A tenth of KAVO_MATH_RANDOM_COUNT values per
// function and path.
TEST(MathMpfr, ArrayPathsRandom)
{
    using namespace kv::math::detail;
    using ArrayFn = void (*)(const double *, double *, std::size_t) noexcept;
    struct Path {
        const char *exp_name;
        const char *log_name;
        ArrayFn exp_n;
        ArrayFn log_n;
    };
    std::vector<Path> paths = {{"exp_n, one lane", "log_n, one lane", exp_n_scalar, log_n_scalar}};
#if KAVO_X86_FORMS
    paths.push_back({"exp_n, SSE2", "log_n, SSE2", exp_n_sse2, log_n_sse2});
    if (kv::Cpu_Has_Avx2())
        paths.push_back({"exp_n, AVX2", "log_n, AVX2", exp_n_avx2, log_n_avx2});
    else
        std::printf("this processor has no AVX2: the AVX2 path is not compared with MPFR here\n");
#endif
    Mpfr mp;
    Rng rng{4};
    const std::size_t n = static_cast<std::size_t>(random_count() / 10);
    std::vector<double> ex(n), lx(n), ey(n), ly(n), y(n);
    for (std::size_t k = 0; k < n; ++k) {
        ex[k] = (k & 1) ? rng.uniform(-50.0, 0.0) : rng.uniform(-746.0, 710.0);
        lx[k] = (k & 1) ? rng.uniform(0.99, 1.01) : as_double(rng.next() % 0x7FF0000000000000ull);
        ey[k] = mp.exp(ex[k]);
        ly[k] = mp.log(lx[k]);
    }
    for (const Path &p : paths) {
        Tally te{p.exp_name}, tl{p.log_name};
        p.exp_n(ex.data(), y.data(), n);
        for (std::size_t k = 0; k < n; ++k)
            te.add(ex[k], y[k], ey[k]);
        p.log_n(lx.data(), y.data(), n);
        for (std::size_t k = 0; k < n; ++k)
            tl.add(lx[k], y[k], ly[k]);
        EXPECT_EQ(te.wrong + tl.wrong, 0) << p.exp_name;
    }
}

// pow4 on random doubles of every binade, and on those of the range of its
// double-double step, [2^-255, 2^255), with the count of inputs that went on
// to the exact step; pow on the inputs of the wavenumber law of
// Calc_Betray_Coef (w = 10000/lambda, lambda in [2890, 3000), x = 0.11578
// and 0.108761), on random w and x, and on integer x.
TEST(MathMpfr, Powers)
{
    Mpfr mp;
    Rng rng{3};
    Tally t4{"pow4, random bits"};
    Tally t4r{"pow4, random in [2^-255, 2^255)"};
    Rng rng4{5}; // apart, so that the other inputs stay those of rng
    long exact4 = 0;
    long exact4r = 0;
    double out;
    Tally tw{"pow, Calc_Betray_Coef's wavenumber law"};
    Tally tr{"pow, random w in [2^-8, 2^8], x in [-64, 64]"};
    Tally ti{"pow, integer x in [-70, 70]"};
    const long n = random_count() / 10;
    for (long k = 0; k < n; ++k) {
        const double x = as_double(rng.next() & 0x7FFFFFFFFFFFFFFFull);
        if (x == x) {
            exact4 += kv::math::detail::pow4_fast(x, out) ? 0 : 1;
            t4.add(x, kv::math::pow4(x), mp.pow4(x));
        }
        const std::uint64_t biased = 768 + rng4.next() % 510;
        const double xr = as_double((rng4.next() & 0x800FFFFFFFFFFFFFull) | (biased << 52));
        exact4r += kv::math::detail::pow4_fast(xr, out) ? 0 : 1;
        t4r.add(xr, kv::math::pow4(xr), mp.pow4(xr));
        const double lambda = rng.uniform(2890.0, 3000.0);
        const double w = 10000.0 / lambda;
        const double e = (k & 1) ? 0.11578 : 0.108761;
        tw.add(w, kv::math::pow(w, e), mp.pow(w, e));
        const double rw = as_double(as_bits(rng.uniform(0x1p-8, 0x1p8)));
        const double rx = rng.uniform(-64.0, 64.0);
        tr.add(rw, kv::math::pow(rw, rx), mp.pow(rw, rx));
        const double iw = rng.uniform(0.25, 4.0);
        const double ix = static_cast<double>(static_cast<int>(rng.next() % 141) - 70);
        ti.add(iw, kv::math::pow(iw, ix), mp.pow(iw, ix));
    }
    std::printf("pow4: exact step for %ld of %ld random bits, %ld of %ld in [2^-255, 2^255)\n",
                exact4, t4.inputs, exact4r, t4r.inputs);
    EXPECT_EQ(t4.wrong + t4r.wrong + tw.wrong + tr.wrong + ti.wrong, 0);
}

// pow4 of x = o 2^k, o odd below 2^14, so that x^4 = o^4 2^(4k) has at most
// 56 significant bits: exact results, exact midpoints of two doubles (54
// bits) and values a quarter ulp from one, from the normal range down
// through the subnormal one (where the precision, and so which of them are
// ties, changes with k) to results that round to 0 or to the least
// subnormal, and up to overflow.  Ties to even everywhere.
TEST(MathMpfr, Pow4ExactResultsAndTies)
{
    Mpfr mp;
    Tally t{"pow4, o 2^k, o odd < 2^14"};
    for (int k = -272; k <= 248; ++k) {
        if (k > -250 && k < 236 && k % 16 != 0)
            continue;
        for (int o = 1; o < 16384; o += 2) {
            const double x = std::ldexp(static_cast<double>(o), k);
            t.add(x, kv::math::pow4(x), mp.pow4(x));
        }
    }
    EXPECT_EQ(t.wrong, 0);
}

// Every table entry and constant of src/math/tables.h against MPFR.
TEST(MathMpfr, TablesAreCorrectlyRounded)
{
    using namespace kv::math::detail;
    mpfr_t v, t;
    mpfr_inits2(600, v, t, nullptr);
    auto fixed_of = [&](const Fixed &f) {
        // f as an exact MPFR number.
        mpfr_set_si(t, static_cast<std::int32_t>(f.w[0]), MPFR_RNDN);
        for (int k = 1; k < kFixedLimbs; ++k) {
            mpfr_mul_2si(t, t, 32, MPFR_RNDN);
            mpfr_add_ui(t, t, f.w[k], MPFR_RNDN);
        }
        mpfr_div_2si(t, t, 192, MPFR_RNDN);
    };
    auto check_fixed = [&](const Fixed &f, const char *what, int i) {
        fixed_of(f);
        mpfr_sub(t, t, v, MPFR_RNDN);
        mpfr_mul_2si(t, t, 193, MPFR_RNDN);
        EXPECT_LE(mpfr_cmpabs_ui(t, 1), 0) << what << " " << i;
    };
    auto check_pair = [&](const double *p, double bound, const char *what, int i) {
        mpfr_sub_d(t, v, p[0], MPFR_RNDN);
        mpfr_sub_d(t, t, p[1], MPFR_RNDN);
        EXPECT_LE(mpfr_get_d(t, MPFR_RNDU) < 0 ? -mpfr_get_d(t, MPFR_RNDU)
                                               : mpfr_get_d(t, MPFR_RNDU),
                  bound)
            << what << " " << i;
    };
    for (int j = 0; j < 256; ++j) {
        mpfr_set_si(v, j, MPFR_RNDN);
        mpfr_div_ui(v, v, 256, MPFR_RNDN);
        mpfr_exp2(v, v, MPFR_RNDN);
        check_fixed(kExpTableFixed[j], "exp table (fixed)", j);
        EXPECT_EQ(kExpTable[j][0], mpfr_get_d(v, MPFR_RNDN)) << j;
        check_pair(kExpTable[j], 0x1p-105, "exp table", j);
    }
    for (int i = 0; i < 256; ++i) {
        mpfr_set_d(v, kLogInv[i], MPFR_RNDN);
        mpfr_log(v, v, MPFR_RNDN);
        mpfr_neg(v, v, MPFR_RNDN);
        check_fixed(kLogTableFixed[i], "log table (fixed)", i);
        check_pair(kLogTable[i], 0x1p-96, "log table", i);
        // r_i has 24 bits and lies within 2^-9 of 1/m over its interval.
        EXPECT_EQ(as_bits(kLogInv[i]) & 0x1FFFFFFFull, 0u) << i;
    }
    for (int j = 0; j < 1024; ++j) {
        mpfr_set_si(v, j, MPFR_RNDN);
        mpfr_div_ui(v, v, 1024, MPFR_RNDN);
        mpfr_exp2(v, v, MPFR_RNDN);
        EXPECT_EQ(kExpQuickTable[j][0], mpfr_get_d(v, MPFR_RNDN)) << j;
        check_pair(kExpQuickTable[j], 0x1p-105, "quick exp table", j);
    }
    // The quick logarithm's Fast2Sum of t1 = e LN2_HI + T_HI and zh: T_HI = 0
    // only around 1, |T_HI| >= 2^-9 > |zh| elsewhere.
    for (int i = 0; i < 256; ++i) {
        if (i == kLogCentre)
            EXPECT_TRUE(kLogTable[i][0] == 0.0 && kLogTable[i][1] == 0.0);
        else
            EXPECT_GE(std::abs(kLogTable[i][0]), 0x1p-9) << i;
    }
    mpfr_const_log2(v, MPFR_RNDN);
    mpfr_div_ui(t, v, 1024, MPFR_RNDN);
    mpfr_sub_d(t, t, kExpQuickCHi, MPFR_RNDN);
    // C_HI: 33 bits (a multiple of 2^-43), C_LO its remainder to nearest.
    EXPECT_EQ(std::fmod(kExpQuickCHi, 0x1p-43), 0.0);
    EXPECT_EQ(kExpQuickCLo, mpfr_get_d(t, MPFR_RNDN));
    mpfr_sub_d(t, t, kExpQuickCLo, MPFR_RNDN);
    EXPECT_LE(std::abs(mpfr_get_d(t, MPFR_RNDN)), 0x1p-97);
    mpfr_ui_div(t, 1024, v, MPFR_RNDN);
    EXPECT_EQ(kExpQuickInvC, mpfr_get_d(t, MPFR_RNDN));
    check_fixed(kLn2Fixed, "ln2", 0);
    const double ln2[2] = {kLn2Hi, kLn2Lo};
    check_pair(ln2, 0x1p-96, "ln2", 0);
    mpfr_div_ui(v, v, 256, MPFR_RNDN);
    check_fixed(kExpCFixed, "ln2/256", 0);
    mpfr_sub_d(t, v, kExpCHi, MPFR_RNDN);
    mpfr_sub_d(t, t, kExpCMid, MPFR_RNDN);
    mpfr_sub_d(t, t, kExpCLo, MPFR_RNDN);
    EXPECT_LE(std::abs(mpfr_get_d(t, MPFR_RNDN)), 0x1p-131);
    mpfr_set_ui(v, 1, MPFR_RNDN);
    for (int n = 0; n < 16; ++n) {
        if (n > 0)
            mpfr_div_ui(v, v, static_cast<unsigned long>(n), MPFR_RNDN);
        check_fixed(kInvFactorial[n], "1/n!", n);
    }
    for (int n = 0; n < 22; ++n) {
        mpfr_set_ui(v, 1, MPFR_RNDN);
        mpfr_div_ui(v, v, static_cast<unsigned long>(n + 1), MPFR_RNDN);
        check_fixed(kInvInteger[n], "1/(n+1)", n);
    }
    mpfr_clears(v, t, nullptr);
}

} // namespace
