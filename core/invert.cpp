#include "invert.h"

#include "beam.h"
#include "plausibility.h"

#include "frame/elementary.h"

#include <kavo.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kr {

void bridge_empty_bins(const std::vector<double> &rcs, std::vector<double> &lrcs, int32_t low,
                       int32_t high, int32_t max_run, Inverted &result)
{
    int32_t i = high;
    while (i >= low) {
        if (rcs[i] > 0.0) {
            --i;
            continue;
        }
        const int32_t top = i;
        while (i >= 0 && !(rcs[i] > 0.0))
            --i;
        // Bins i + 1 .. top have no signal; i (if any) and top + 1 have.
        const int32_t run = top - i;
        if (i < 0 || run > max_run) {
            result.stop = top;
            result.stop_run = run;
            return;
        }
        const double a = lrcs[i], b = lrcs[top + 1];
        const double span = static_cast<double>(run + 1);
        for (int32_t j = i + 1; j <= top; ++j)
            lrcs[j] = a + (b - a) * (static_cast<double>(j - i) / span);
        result.bridged += top - std::max(i + 1, low) + 1;
    }
}

Inverted invert(const Prepared &p, const InversionBins &b, const std::vector<double> &samples,
                const std::vector<double> &rcs, std::vector<double> &lrcs,
                const std::vector<double> &noise, double ratio_ref, double lidar_ratio,
                InversionScratch &scratch, const InversionOutputs &out)
{
    constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
    const int32_t n = b.top + 1;
    const int32_t lo = b.k_low, hi = b.last_retrieved;
    const double w = b.bin_width;
    double *const products[4] = {out.beta_total, out.beta_aerosol, out.ext_aerosol,
                                 out.optical_depth};
    Inverted result;
    result.aerosol_od = kNan;
    result.reference =
        reference_window(rcs, samples, p.beta_mol, p.tau_molecular, b.k_ref, b.half, noise);
    result.ok = result.reference.rcs > 0.0;
    if (!result.ok) {
        for (double *q : products)
            std::fill(q, q + b.count(), kNan);
        return result;
    }
    lrcs[b.k_ref] = kv::log(result.reference.rcs);
    bridge_empty_bins(rcs, lrcs, lo, b.k_ref - 1, plausible::kMaxBridgedBins, result);
    const int32_t first = std::max(lo, result.stop + 1); // the lowest bin retrieved

    // Klet integrates over the bin width in cm, so it takes the molecular
    // backscatter per cm per sr and gives the total backscatter per cm per
    // sr; back to km^-1 sr^-1.
    std::vector<double> &beta = scratch.beta;
    beta.resize(static_cast<size_t>(n));
    Klet(lrcs.data(), p.beta_mol_cm.data(), beta.data(), n, b.zr, w, ratio_ref, 1.0 / lidar_ratio,
         b.zl);
    for (int32_t i = 0; i < n; ++i)
        beta[i] = beta[i] * kCmPerKm;
    // Which bins are retrieved is decided before the clearing: a cleared bin
    // is NaN in beta_total from here on.
    for (int32_t i = lo; i <= hi; ++i)
        out.beta_total[i - lo] = i >= first && beta[i] >= 0.0 ? 0.0 : kNan;
    B_Correction(beta.data(), static_cast<uint32_t>(n), b.last_bin, beta.data());

    // The aerosol extinction, 0 where nothing is retrieved.
    std::vector<double> &ext = scratch.ext;
    ext.resize(static_cast<size_t>(n));
    std::fill(ext.begin(), ext.begin() + std::min(lo, n), 0.0);
    std::fill(ext.begin() + std::max(0, std::min(hi + 1, n)), ext.end(), 0.0);
    double tau_aer = 0.0;
    for (int32_t i = lo; i <= hi; ++i) {
        const size_t j = static_cast<size_t>(i - lo);
        if (std::isnan(out.beta_total[j])) {
            ext[i] = 0.0;
            out.beta_aerosol[j] = out.ext_aerosol[j] = out.optical_depth[j] = kNan;
            continue;
        }
        const double beta_aer = beta[i] - p.beta_mol[i];
        const double ext_aer = beta_aer * lidar_ratio;
        ext[i] = ext_aer;
        tau_aer += ext_aer;
        out.beta_total[j] = beta[i];
        out.beta_aerosol[j] = beta_aer;
        out.ext_aerosol[j] = ext_aer;
        out.optical_depth[j] = p.tau_molecular[i] + tau_aer * w;
    }
    const int32_t count = hi - first + 1;
    result.aerosol_od = count >= 1 ? Array_Integral(ext.data() + first, count, w) : 0.0;
    return result;
}

} // namespace kr
