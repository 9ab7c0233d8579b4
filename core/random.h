// Counter-based random streams for Monte-Carlo runs and synthetic data.
//
// No generator is shared and nothing is global: a stream is keyed by a seed
// and a stream index, and its position is a block counter.  Every block is
// one evaluation of Philox4x32-10 (Salmon, Moraes, Dror and Shaw, "Parallel
// random numbers: as easy as 1, 2, 3", SC11, 2011) on the 128-bit counter
// (block, stream) with the 64-bit key seed:
//
//   counter words = {block low, block high, stream low, stream high}
//   key words     = {seed low, seed high}
//
// so realisation k of a Monte-Carlo run (stream k), or file i and channel c
// of a synthetic night, draws the same numbers whatever the thread order
// and whatever was drawn before in other streams.  A block gives 128 bits,
// two 64-bit draws (a uniform takes one draw, a normal one or, rarely, a
// few), so RandomStream(seed, stream, b) continues a stream from 0 that has
// used b blocks.
//
// Poisson variates are exact (not a normal approximation) for any mean from
// 0 to kPoissonMaxMean: inversion of the distribution function below a mean
// of 64, searched from the mode (about 0.8 sqrt(mean) steps), and above it
// the transformed rejection with squeeze PTRS of
// W. Hormann, "The transformed rejection method for generating Poisson
// random variables", Insurance: Mathematics and Economics 12 (1993) 39-45,
// whose acceptance test uses log p(k) in the form of C. Loader, "Fast and
// accurate computation of binomial probabilities" (2000), accurate to
// rounding where -mu + k ln mu - ln k! cancels (k near mu, mu up to 1e9
// and beyond).
#ifndef KAVO_RETRIEVE_RANDOM_H
#define KAVO_RETRIEVE_RANDOM_H

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kr {

// Philox4x32-10: ten rounds of the multiply-and-xor Feistel network on the
// four 32-bit counter words, with the key bumped by the Weyl constants
// between rounds.  The Random123 known answers hold for it: counter and key
// zero give {0x6627e8d5, 0xe169c58d, 0xbc57ac4c, 0x9b00dbd8}.
inline std::array<uint32_t, 4> philox4x32_10(std::array<uint32_t, 4> c, std::array<uint32_t, 2> k)
{
    constexpr uint64_t m0 = 0xD2511F53u, m1 = 0xCD9E8D57u;
    constexpr uint32_t w0 = 0x9E3779B9u, w1 = 0xBB67AE85u;
    for (int round = 0; round < 10; ++round) {
        if (round > 0) {
            k[0] += w0;
            k[1] += w1;
        }
        const uint64_t p0 = m0 * c[0];
        const uint64_t p1 = m1 * c[2];
        c = {static_cast<uint32_t>(p1 >> 32) ^ c[1] ^ k[0], static_cast<uint32_t>(p1),
             static_cast<uint32_t>(p0 >> 32) ^ c[3] ^ k[1], static_cast<uint32_t>(p0)};
    }
    return c;
}

// 64 random bits to a uniform double in the open interval (0, 1): the top
// 52 bits k give (k + 0.5) 2^-52, exact in double precision, from 2^-53 to
// 1 - 2^-53 and symmetric under u -> 1 - u.  Never 0 (safe for logs) and
// never 1.
inline double uniform_from_bits(uint64_t bits)
{
    return (static_cast<double>(bits >> 12) + 0.5) * 0x1p-52;
}

// Largest mean RandomStream::poisson takes: the variates stay far inside the
// integers that double precision holds exactly.
constexpr double kPoissonMaxMean = 1e15;

class RandomStream {
  public:
    // Stream `stream` of seed `seed`, from block `block` on.
    explicit RandomStream(uint64_t seed, uint64_t stream = 0, uint64_t block = 0)
        : key_{static_cast<uint32_t>(seed), static_cast<uint32_t>(seed >> 32)}, stream_(stream),
          block_(block)
    {
    }

    // The next 64 random bits (half a block).
    uint64_t bits()
    {
        if (used_ == 4)
            refill();
        const uint64_t v = (static_cast<uint64_t>(out_[used_]) << 32) | out_[used_ + 1];
        used_ += 2;
        return v;
    }

    // Uniform in (0, 1), never 0 or 1.
    double uniform() { return uniform_from_bits(bits()); }

    // Standard normal, by the ziggurat of Marsaglia and Tsang ("The ziggurat
    // method for generating random variables", J. Stat. Softw. 5(8), 2000)
    // with 256 layers of equal area and Marsaglia's exact tail beyond
    // r = 3.6542: one 64-bit draw for most variates, the layer from its low
    // 8 bits, the sign from bit 8 and the magnitude from its top 52 bits
    // (disjoint bits, so layer and value are independent).
    double normal();

    // Poisson variate of mean `mean` (0 <= mean <= kPoissonMaxMean; throws
    // std::invalid_argument otherwise, NaN included).  Mean 0 gives 0.
    uint64_t poisson(double mean);

    // The counter of the next block this stream computes.
    uint64_t next_block() const { return block_; }

  private:
    void refill()
    {
        out_ = philox4x32_10({static_cast<uint32_t>(block_), static_cast<uint32_t>(block_ >> 32),
                              static_cast<uint32_t>(stream_), static_cast<uint32_t>(stream_ >> 32)},
                             key_);
        ++block_;
        used_ = 0;
    }

    std::array<uint32_t, 2> key_;
    uint64_t stream_;
    uint64_t block_;
    std::array<uint32_t, 4> out_{};
    int used_ = 4; // 32-bit words of out_ already handed out
};

// The integral from r to infinity of exp(-x^2 / 2), sqrt(pi / 2) erfc(r /
// sqrt 2), for r from 3 to 4.5 (the ziggurat's search for its base strip):
// Laplace's continued fraction exp(-r^2 / 2) / (r + 1/(r + 2/(r + 3/(r +
// ...)))) evaluated from 100 terms deep, which has converged to rounding
// there long before (50 terms do).  Built of the four operations and the
// library's exp, it is the same bits on every platform, as the C library's
// erfc is not, and so are the ziggurat's tables.
double normal_tail_area(double r);

// ln p(k) of the Poisson distribution of mean mu > 0, accurate near the
// mode for large means (Loader's deviance form); for the rejection test and
// for tests of the generator.
double poisson_log_pmf(uint64_t k, double mu);

// Poisson variates of one mean, the set-up done once for many draws (a
// Monte-Carlo run draws each bin's counts in every realisation): exactly the
// draws of RandomStream::poisson(mean), from the same uniforms.
//
// Below a mean of 64 the inversion's distribution function is tabulated
// once, each value F(k) computed as the walk from the mode computes it (down
// by F(k - 1) = F(k) - p(k), up by F(k + 1) = F(k) + p(k + 1)), so the
// smallest k with u <= F(k) is the walk's k without the walk.  The table
// holds k from the first F(k) >= 2^-53 (u's least value) to the first
// F(k) >= 1 - 2^-53 (its greatest) or the walk's end m + 400, and a guide
// of 32 cells gives, for u in [g/32, (g+1)/32), the smallest k whose F(k)
// reaches g/32: a draw starts there and mostly stops within a step.
class PoissonSampler {
  public:
    explicit PoissonSampler(double mean); // 0 .. kPoissonMaxMean, as poisson()
    uint64_t operator()(RandomStream &r) const
    {
        if (table_.empty())
            return ptrs(r);
        const double u = r.uniform();
        const double *f = table_.data();
        size_t k = guide_[static_cast<size_t>(u * kGuideCells)];
        // Two steps without a branch cover most draws; the last entry is
        // 1, never below u, so the loop ends inside the table.
        k += f[k] < u;
        k += f[k] < u;
        while (f[k] < u)
            ++k;
        return first_ + k;
    }

  private:
    static constexpr size_t kGuideCells = 32;
    uint64_t ptrs(RandomStream &r) const; // mean 0, or 64 and above

    double mu_ = 0.0;
    uint64_t first_ = 0;        // the table's first k
    std::vector<double> table_; // F(first_ + j); empty for mean 0 and from 64 on
    std::array<uint16_t, kGuideCells> guide_{};
    double b_ = 0, a_ = 0, alpha_ = 0, v_r_ = 0; // PTRS's hat
};

} // namespace kr

#endif
