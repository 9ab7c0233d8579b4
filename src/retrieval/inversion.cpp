// Klet: Fernald-Klett backward inversion of one lidar return.
//
// Given lrcs (natural logarithm of the range-corrected signal), beta_mol
// (molecular backscatter coefficient, per cm per sr) on the same bins,
// num_bins, the reference altitude z_ref, the bin width and the lowest
// altitude z_low (all km), the total-to-molecular backscatter ratio ratio_ref
// at the reference bin and the aerosol backscatter-to-extinction ratio
// bsc_to_ext (sr^-1, 1 / lidar ratio), writes beta_total: every one of the
// num_bins bins is first set to +0.0, then the total (aerosol plus molecular)
// backscatter, in the unit of beta_mol, is written on bins k_low .. k_ref - 1,
// with k = Round_To_Int(z / bin_width) + 1.  The reference bin itself is not
// retrieved.  Working down from the reference bin with h = bin_width *
// 100000.0 (cm) and q = 1.0 - 0.11936 / bsc_to_ext, by the trapezoid rule:
//   M[j] = (beta_mol[j+1] + beta_mol[j]) * h * 0.5 + M[j+1]
//   X[j] = exp(M[j] * q * (-16.755)) * exp(lrcs[j])
//   Y[j] = (X[j] + X[j+1]) * h * 0.5 + Y[j+1]
//   beta_total[j] = X[j] / (X[k_ref] / b_ref + 2 * Y[j] / bsc_to_ext)
// from X[k_ref] = exp(lrcs[k_ref]), M[k_ref] = Y[k_ref] = 0 and b_ref =
// ratio_ref * beta_mol[k_ref].  16.755 and 0.11936 are twice and the inverse
// of the molecular ratio 8 pi / 3 sr, rounded as stored.  The bin at j depends
// only on bins j .. k_ref of the inputs.
//
// M, X and Y are needed only at the current bin, the bin above and the
// reference bin, so they run as scalars: no heap, nothing that can fail.
// The quotients of step 4 wait for a block of bins and are formed together
// after the block's recurrence, which is then a run of exp calls the
// processor can overlap, and they vectorise; each bin's quotient is the same
// expression of the same X and Y.  Only when beta_total overlaps an input
// (outside the contract) does every bin finish before the next is read.
// Out of range: when k_ref is outside [0, num_bins) the num_bins bins are
// cleared and nothing is read; a k_low below 0 retrieves down to bin 0 (each
// of those bins as an in-range call would give it).  Special values travel
// through the arithmetic.  The output is cleared before any input is read.
#include "kavo.h"

#include <cmath>
#include <cstdint>

#include "frame/fp_env.h"
#include "frame/round_to_int.h"

namespace {

// Bin of an altitude for the inversion: one above the rounded quotient, in
// 64-bit arithmetic so that a saturated INT32_MAX + 1 does not overflow.
std::int64_t inversion_bin(double z, double bin_width) noexcept
{
    return static_cast<std::int64_t>(kv::Round_To_Int(z / bin_width)) + 1;
}

// Bins of one block of the downward recurrence (2 x 512 bytes of stack).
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
    const double x_ref = std::exp(lrcs[k_ref]);
    const double b_ref = ratio_ref * beta_mol[k_ref];
    const double h = bin_width * 100000.0;

    const std::int64_t first = (k_low < 0) ? 0 : k_low;
    if (k_ref - 1 < first)
        return;

    const double q = 1.0 - 0.11936 / bsc_to_ext;
    const double ref_term = x_ref / b_ref; // X[k_ref] / b_ref, the same in every bin
    double m = 0.0;                        // M[j + 1], then M[j]
    double x_above = x_ref;                // X[j + 1]
    double y = 0.0;                        // Y[j + 1], then Y[j]

    if (reads_overlap_writes(lrcs, beta_mol, beta_total, first, k_ref)) {
        for (std::int64_t j = k_ref - 1; j >= first; --j) {
            m = (beta_mol[j + 1] + beta_mol[j]) * h * 0.5 + m;
            const double x = std::exp(m * q * (-16.755)) * std::exp(lrcs[j]);
            y = (x + x_above) * h * 0.5 + y;
            beta_total[j] = x / (ref_term + 2 * y / bsc_to_ext);
            x_above = x;
        }
        return;
    }

    // X and Y of the bins low .. top of one block, at [j - low].
    double xs[kBlock], ys[kBlock];
    for (std::int64_t top = k_ref - 1; top >= first;) {
        const std::int64_t low = (top - first >= kBlock) ? top - kBlock + 1 : first;
        for (std::int64_t j = top; j >= low; --j) {
            m = (beta_mol[j + 1] + beta_mol[j]) * h * 0.5 + m;
            const double x = std::exp(m * q * (-16.755)) * std::exp(lrcs[j]);
            y = (x + x_above) * h * 0.5 + y;
            xs[j - low] = x;
            ys[j - low] = y;
            x_above = x;
        }
        double *out = beta_total + low;
        const std::int64_t count = top - low + 1;
        for (std::int64_t k = 0; k < count; ++k)
            out[k] = xs[k] / (ref_term + 2 * ys[k] / bsc_to_ext);
        top = low - 1;
    }
}
