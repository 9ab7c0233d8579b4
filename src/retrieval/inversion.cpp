// Klet: Fernald-Klett backward inversion of one lidar return (contract:
// include/kavo.h).
//
// Method: the downward recurrence for M, X and Y of kavo.h (Klet, note 3),
// each product and sum left to right as written there.
//
// M, X and Y are needed only at the current bin, the bin above and the
// reference bin, so they run as scalars: no heap, nothing that can fail.
// The quotients beta_total[j] wait for a block of bins and are formed
// together after the block's recurrence, which is then a run of exp calls
// the processor can overlap, and they vectorise; each bin's quotient is the
// same expression of the same X and Y.  Only when beta_total overlaps an
// input does every bin finish before the next is read.  The output is
// cleared before any input is read, so a reference bin outside the array is
// answered without a read; bins are computed in 64 bits, so a saturated
// Round_To_Int plus one cannot overflow.
#include "kavo.h"

#include <cstddef>
#include <cstdint>

#include "frame/elementary.h"
#include "frame/fp_env.h"
#include "frame/round_to_int.h"
#include "frame/units.h"
#include "retrieval/constants.h"
#include "retrieval/quotients.h"

namespace {

// Bin of an altitude for the inversion: one above the rounded quotient, in
// 64-bit arithmetic so that a saturated INT32_MAX + 1 does not overflow.
std::int64_t inversion_bin(double z, double bin_width) noexcept
{
    return static_cast<std::int64_t>(kv::Round_To_Int(z / bin_width)) + 1;
}

// Bins of one block of the downward recurrence (two blocks of 4 x 512 bytes
// of stack).
constexpr std::int64_t kBlock = 64;

// Whether the bins first .. k_ref - 1 of beta_total, which the retrieval
// writes, share a byte with the bins first .. k_ref of lrcs or beta_mol,
// which it reads.  Compared as integers: relational operators on pointers
// into different arrays are not defined.
bool reads_overlap_writes(const double *lrcs, const double *beta_mol, const double *beta_total,
                          std::int64_t first, std::int64_t k_ref) noexcept
{
    const auto address = [first](const double *p) {
        return reinterpret_cast<std::uintptr_t>(p) +
               static_cast<std::uintptr_t>(first) * sizeof(double);
    };
    const std::uintptr_t written = address(beta_total);
    const std::uintptr_t written_bytes =
        static_cast<std::uintptr_t>(k_ref - first) * sizeof(double);
    const std::uintptr_t read_bytes = written_bytes + sizeof(double);
    const auto overlaps = [&](std::uintptr_t read) {
        return read < written + written_bytes && written < read + read_bytes;
    };
    return overlaps(address(lrcs)) || overlaps(address(beta_mol));
}

} // namespace

extern "C" void KAVO_CALL Klet(const double *lrcs, const double *beta_mol, double *beta_total,
                               int32_t num_bins, double z_ref, double bin_width, double ratio_ref,
                               double bsc_to_ext, double z_low)
{
    kv::FpEnv env;
    z_ref = kv::fp_opaque(z_ref);
    bin_width = kv::fp_opaque(bin_width);
    ratio_ref = kv::fp_opaque(ratio_ref);
    bsc_to_ext = kv::fp_opaque(bsc_to_ext);
    z_low = kv::fp_opaque(z_low);

    const std::int64_t k_low = inversion_bin(z_low, bin_width);
    const std::int64_t k_ref = inversion_bin(z_ref, bin_width);

    for (int32_t i = 0; i < num_bins; ++i)
        beta_total[i] = 0.0;
    if (k_ref < 0 || k_ref >= num_bins)
        return;

    // Boundary values at the reference bin.
    const double x_ref = kv::exp(lrcs[k_ref]);
    const double b_ref = ratio_ref * beta_mol[k_ref];
    const double h = bin_width * kv::kCmPerKm; // cm

    const std::int64_t first = (k_low < 0) ? 0 : k_low;
    if (k_ref - 1 < first)
        return;

    const double q = 1.0 - kv::kInverseMolecularRatio / bsc_to_ext;
    const double ref_term = x_ref / b_ref; // X[k_ref] / b_ref, the same in every bin
    double m = 0.0;                        // M[j + 1], then M[j]
    double x_above = x_ref;                // X[j + 1]
    double y = 0.0;                        // Y[j + 1], then Y[j]

    if (reads_overlap_writes(lrcs, beta_mol, beta_total, first, k_ref)) {
        for (std::int64_t j = k_ref - 1; j >= first; --j) {
            m = (beta_mol[j + 1] + beta_mol[j]) * h * 0.5 + m;
            const double x = kv::exp(m * q * (-kv::kTwiceMolecularRatio)) * kv::exp(lrcs[j]);
            y = (x + x_above) * h * 0.5 + y;
            beta_total[j] = x / (ref_term + 2 * y / bsc_to_ext);
            x_above = x;
        }
        return;
    }

    // The bins run in blocks from the top down.  For a block, M first and
    // the two exponents of each bin, then their exps together, then X and Y,
    // then the quotients.  M and Y are each a chain of dependent additions;
    // the Y of one block runs in the same loop as the M of the block below
    // it, so that the two chains overlap.  Each chain keeps its order.
    // A block's two exponents of each bin lie in one array, the bins'
    // transmission exponents and then their signals, for one exp_n call.
    struct Block {
        std::int64_t low, top; // bins low .. top, at [j - low]
        double xs[2 * kBlock], ys[kBlock];
        double *es; // xs + (top - low + 1)
    };
    const auto m_step = [&](Block &b, std::int64_t j) {
        m = (beta_mol[j + 1] + beta_mol[j]) * h * 0.5 + m;
        b.xs[j - b.low] = m * q * (-kv::kTwiceMolecularRatio);
        b.es[j - b.low] = lrcs[j];
    };
    const auto y_step = [&](Block &b, std::int64_t j) {
        const double x = b.xs[j - b.low] * b.es[j - b.low];
        y = (x + x_above) * h * 0.5 + y;
        b.xs[j - b.low] = x;
        b.ys[j - b.low] = y;
        x_above = x;
    };
    const auto place = [first](Block &b, std::int64_t top) {
        b.top = top;
        b.low = (top - first >= kBlock) ? top - kBlock + 1 : first;
        b.es = b.xs + (top - b.low + 1);
    };
    const auto exps = [](Block &b) {
        const std::size_t bins = static_cast<std::size_t>(b.top - b.low + 1);
        kv::exp_n(b.xs, b.xs, 2 * bins);
    };

    Block blocks[2];
    Block *cur = &blocks[0], *next = &blocks[1];
    place(*cur, k_ref - 1);
    for (std::int64_t j = cur->top; j >= cur->low; --j)
        m_step(*cur, j);
    exps(*cur);
    for (;;) {
        const bool more = cur->low - 1 >= first;
        const std::int64_t cur_bins = cur->top - cur->low + 1;
        std::int64_t next_bins = 0;
        if (more) {
            place(*next, cur->low - 1);
            next_bins = next->top - next->low + 1;
        }
        const std::int64_t both = cur_bins < next_bins ? cur_bins : next_bins;
        std::int64_t i = 0;
        for (; i < both; ++i) {
            y_step(*cur, cur->top - i);
            m_step(*next, next->top - i);
        }
        for (std::int64_t k = i; k < cur_bins; ++k)
            y_step(*cur, cur->top - k);
        for (std::int64_t k = i; k < next_bins; ++k)
            m_step(*next, next->top - k);

        kv::Klet_Quotients(cur->xs, cur->ys, beta_total + cur->low, cur_bins, ref_term, bsc_to_ext);
        if (!more)
            return;
        exps(*next);
        Block *const done = cur;
        cur = next;
        next = done;
    }
}
