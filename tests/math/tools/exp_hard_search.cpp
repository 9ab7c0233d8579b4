// Search for inputs of exp whose exact result lies closest to a midpoint of
// two doubles (the hard cases of round to nearest); docs/math.md says how the
// committed list data/exp-hard-cases.txt was made.
//
// For every binade of x in the domain (both signs, |x| from 2^-54 to 745),
// blocks of N consecutive doubles x0 + t u (u the spacing of the binade)
// start at evenly spread points.  Over a block, f(t) = exp(x0 + t u) / ulp
// (ulp that of the results, one binade of results per block) is a polynomial
// of degree 4 in t to far below 2^-40: its forward differences at t = 0,
// from MPFR at 320 bits, are kept modulo 1 in 128-bit fixed point and
// stepped by additions alone, about 2 ns an input.  An input whose fraction
// of f lies within 2^-thr of 1/2 is a candidate; the 16 closest candidates of
// each block are re-evaluated with MPFR, and kept with the length of the run
// of equal bits after the rounding bit.
//
// Usage: exp_hard_search THREADS BLOCKS_PER_BINADE LOG2_BLOCK THR > list
// (a test-only tool: unsigned __int128, x86-64 GCC or Clang).
#include <gmp.h>
#include <mpfr.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

__extension__ typedef unsigned __int128 u128;

double as_double(std::uint64_t u)
{
    double x;
    std::memcpy(&x, &u, sizeof x);
    return x;
}

std::uint64_t as_bits(double x)
{
    std::uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

constexpr double kMaxX = 0x1.62e42fefa39efp+9;  // largest x with a finite exp
constexpr double kMinX = -0x1.74910d52d3051p+9; // smallest x with exp(x) >= 2^-1075

// Run of equal bits after the rounding bit of exp(x) (round to nearest: the
// run of 0s after a 1, or of 1s after a 0, starting at the bit after the
// rounding bit); 0 when the result is out of range.
int run_length(double x, mpfr_t y)
{
    mpfr_set_d(y, x, MPFR_RNDN); // y has 400 bits: exact
    mpfr_exp(y, y, MPFR_RNDN);
    long e = mpfr_get_exp(y); // y = m 2^e, m in [0.5, 1)
    // bits kept: 53, or fewer for a subnormal result (2^-1074 = 2^(e - bits)).
    long keep = 53;
    if (e - 53 < -1074)
        keep = e + 1074;
    if (keep < 1)
        return 0;
    // frac = y 2^(keep - e) mod 1: the part after the last kept bit.
    mpfr_mul_2si(y, y, keep - e, MPFR_RNDN);
    mpfr_frac(y, y, MPFR_RNDN);
    mpfr_mul_2ui(y, y, 1, MPFR_RNDN); // rounding bit to the units
    const int round_bit = mpfr_cmp_ui(y, 1) >= 0;
    if (round_bit)
        mpfr_sub_ui(y, y, 1, MPFR_RNDN);
    int run = 0;
    for (; run < 300; ++run) {
        mpfr_mul_2ui(y, y, 1, MPFR_RNDN);
        const int b = mpfr_cmp_ui(y, 1) >= 0;
        if (b)
            mpfr_sub_ui(y, y, 1, MPFR_RNDN);
        if (b == round_bit) // the run (opposite of the rounding bit) ended
            break;
    }
    return run;
}

struct Hit {
    double x;
    int run;
};

std::mutex g_mutex;
std::vector<Hit> g_hits;
std::atomic<long> g_points{0};

// u128 representation of the fraction of v (mod 1) at 2^-128.
u128 frac128(const mpfr_t v, mpfr_t tmp)
{
    mpfr_frac(tmp, v, MPFR_RNDN);
    if (mpfr_sgn(tmp) < 0)
        mpfr_add_ui(tmp, tmp, 1, MPFR_RNDN);
    mpfr_mul_2ui(tmp, tmp, 64, MPFR_RNDN);
    const std::uint64_t hi = mpfr_get_ui(tmp, MPFR_RNDZ);
    mpfr_sub_ui(tmp, tmp, hi, MPFR_RNDN);
    mpfr_mul_2ui(tmp, tmp, 64, MPFR_RNDN);
    const std::uint64_t lo = mpfr_get_ui(tmp, MPFR_RNDN);
    return (static_cast<u128>(hi) << 64) + lo;
}

void search_block(double x0, long n, int thr)
{
    const std::uint64_t b0 = as_bits(x0);
    const bool negative = x0 < 0;
    // The block x0 + t u, t = 0 .. n-1, in the direction of growing |x|.
    auto at = [&](long t) { return as_double(b0 + static_cast<std::uint64_t>(t)); };
    const double x_last = at(n - 1);
    if (std::fabs(x_last) > std::fabs(negative ? kMinX : kMaxX) ||
        ((as_bits(x_last) ^ b0) >> 52) != 0)
        return; // leaves the domain or the binade
    const double u = std::fabs(at(1) - x0);
    mpfr_t v[5], y, tmp;
    for (auto &vi : v)
        mpfr_init2(vi, 320);
    mpfr_inits2(320, y, tmp, nullptr);
    mpfr_t yy;
    mpfr_init2(yy, 400);
    // Binade of the results: the same at both ends, or the block is skipped.
    mpfr_set_d(y, x0, MPFR_RNDN);
    mpfr_exp(y, y, MPFR_RNDN);
    const long e0 = mpfr_get_exp(y);
    mpfr_set_d(tmp, x_last, MPFR_RNDN);
    mpfr_exp(tmp, tmp, MPFR_RNDN);
    if (mpfr_get_exp(tmp) == e0) {
        long ulp_exp = e0 - 53;
        if (ulp_exp < -1074)
            ulp_exp = -1074;
        // f(t) for t = 0..4 (x0 + t u exact in 320 bits), differences.
        for (int t = 0; t < 5; ++t) {
            mpfr_set_d(v[t], u, MPFR_RNDN);
            mpfr_mul_si(v[t], v[t], negative ? -t : t, MPFR_RNDN);
            mpfr_add_d(v[t], v[t], x0, MPFR_RNDN);
            mpfr_exp(v[t], v[t], MPFR_RNDN);
            mpfr_mul_2si(v[t], v[t], -ulp_exp, MPFR_RNDN);
        }
        for (int k = 1; k < 5; ++k)
            for (int t = 4; t >= k; --t)
                mpfr_sub(v[t], v[t], v[t - 1], MPFR_RNDN);
        u128 d[5];
        for (int k = 0; k < 5; ++k)
            d[k] = frac128(v[k], tmp);
        const u128 half = static_cast<u128>(1) << 127;
        const u128 window = static_cast<u128>(1) << (128 - thr);
        // The kBest inputs of the block closest to a midpoint (a block of
        // tiny x holds long stretches of them).
        constexpr int kBest = 16;
        u128 best_dist[kBest];
        long best_t[kBest];
        int count = 0;
        for (long t = 0; t < n; ++t) {
            if (d[0] - (half - window) < 2 * window) {
                const u128 dist = d[0] >= half ? d[0] - half : half - d[0];
                if (count < kBest || dist < best_dist[kBest - 1]) {
                    int pos = count < kBest ? count++ : kBest - 1;
                    while (pos > 0 && best_dist[pos - 1] > dist) {
                        best_dist[pos] = best_dist[pos - 1];
                        best_t[pos] = best_t[pos - 1];
                        --pos;
                    }
                    best_dist[pos] = dist;
                    best_t[pos] = t;
                }
            }
            d[0] += d[1];
            d[1] += d[2];
            d[2] += d[3];
            d[3] += d[4];
        }
        std::vector<Hit> hits;
        for (int c = 0; c < count; ++c) {
            const double x = at(best_t[c]);
            const int run = run_length(x, yy);
            if (run >= thr - 4)
                hits.push_back({x, run});
        }
        g_points += n;
        std::lock_guard<std::mutex> lock(g_mutex);
        g_hits.insert(g_hits.end(), hits.begin(), hits.end());
    }
    for (auto &vi : v)
        mpfr_clear(vi);
    mpfr_clears(y, tmp, yy, nullptr);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s THREADS BLOCKS_PER_BINADE LOG2_BLOCK THR\n", argv[0]);
        return 2;
    }
    const int threads = std::atoi(argv[1]);
    const int blocks = std::atoi(argv[2]);
    const long n = 1L << std::atoi(argv[3]);
    const int thr = std::atoi(argv[4]);
    // Block starts: binades 2^-54 .. 2^9 of either sign, blocks evenly spread
    // in the bit patterns of each binade (a fixed odd stride avoids aligning
    // with the table of the exp).
    std::vector<double> starts;
    for (int sign = 0; sign < 2; ++sign)
        for (int b = -54; b <= 9; ++b)
            for (int k = 0; k < blocks; ++k) {
                const std::uint64_t base = as_bits(std::ldexp(1.0, b));
                const std::uint64_t span = 0x0010000000000000ull - static_cast<std::uint64_t>(n);
                const std::uint64_t off =
                    (span / static_cast<std::uint64_t>(blocks)) * static_cast<std::uint64_t>(k) +
                    0x9E3779B9ull * static_cast<std::uint64_t>(k + 1) % 4096;
                double x = as_double(base + off);
                starts.push_back(sign ? -x : x);
            }
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i)
        pool.emplace_back([&] {
            for (std::size_t k; (k = next++) < starts.size();)
                search_block(starts[k], n, thr);
        });
    for (auto &t : pool)
        t.join();
    std::sort(g_hits.begin(), g_hits.end(), [](const Hit &a, const Hit &b) {
        return a.run != b.run ? a.run > b.run : a.x < b.x;
    });
    std::printf("# %ld inputs searched, %zu kept\n", g_points.load(), g_hits.size());
    for (const Hit &h : g_hits)
        std::printf("%a # %d\n", h.x, h.run);
    return 0;
}
