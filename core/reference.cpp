#include "reference.h"

#include "frame/elementary.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kr {

ReferenceWindow reference_window(const std::vector<double> &rcs, const std::vector<double> &signal,
                                 const std::vector<double> &beta_mol,
                                 const std::vector<double> &tau_mol, int32_t k, int32_t half,
                                 const std::vector<double> &noise)
{
    const int32_t n = static_cast<int32_t>(rcs.size());
    half = std::max(0, std::min({half, k, n - 1 - k}));
    ReferenceWindow w;
    w.first = k - half;
    w.last = k + half;
    // Attenuated molecular backscatter beta_mol T^2, relative to the
    // reference bin so that the exponentials stay near 1.
    const auto attenuated = [&](int32_t i) {
        return beta_mol[i] * kv::exp(-2.0 * (tau_mol[i] - tau_mol[k]));
    };
    double ratio = 0.0, sig = 0.0, var = 0.0;
    for (int32_t i = w.first; i <= w.last; ++i) {
        ratio += rcs[i] / attenuated(i);
        sig += signal[i];
        var += noise[i] * noise[i];
    }
    const double count = static_cast<double>(w.last - w.first + 1);
    w.rcs = ratio / count * attenuated(k);
    // The mean signal over its standard error, sqrt(sum sigma^2) / count.
    const double mean_signal = sig / count;
    const double error = std::sqrt(var) / count;
    w.snr = error > 0.0 ? mean_signal / error
                        : (mean_signal > 0.0 ? std::numeric_limits<double>::infinity() : 0.0);
    return w;
}

RayleighFit rayleigh_fit(const std::vector<double> &rcs, const std::vector<double> &beta_mol,
                         const std::vector<double> &tau_mol, const std::vector<double> &range2,
                         int32_t first, int32_t last, const std::vector<double> &noise,
                         double floor)
{
    RayleighFit f;
    f.first = first;
    f.last = last;
    // Weighted least squares y = a + b x, sums centred on the first point's
    // x to keep the normal equations well conditioned.
    struct Point {
        double x, y, w;
    };
    std::vector<Point> p;
    for (int32_t i = first; i <= last; ++i) {
        if (!(rcs[i] > 0.0) || !(beta_mol[i] > 0.0))
            continue;
        const double sigma_rcs = std::max(noise[i] * range2[i], floor * rcs[i]);
        const double sigma_y = sigma_rcs / rcs[i];
        const double x = kv::log(beta_mol[i]) - 2.0 * tau_mol[i];
        p.push_back({x, kv::log(rcs[i]), 1.0 / (sigma_y * sigma_y)});
    }
    f.used = static_cast<int32_t>(p.size());
    if (f.used < 3)
        return f;
    const double x0 = p.front().x;
    double sw = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const Point &q : p) {
        const double x = q.x - x0;
        sw += q.w;
        sx += q.w * x;
        sy += q.w * q.y;
        sxx += q.w * x * x;
        sxy += q.w * x * q.y;
    }
    const double det = sw * sxx - sx * sx;
    if (!(det > 0.0))
        return f;
    f.slope = (sw * sxy - sx * sy) / det;
    const double a = (sy - f.slope * sx) / sw; // at x = x0
    f.offset = a - f.slope * x0;
    f.slope_sigma = std::sqrt(sw / det);
    double chi2 = 0.0;
    for (const Point &q : p) {
        const double r = q.y - (a + f.slope * (q.x - x0));
        chi2 += r * r * q.w;
    }
    f.chi2_reduced = chi2 / static_cast<double>(f.used - 2);
    f.valid = true;
    return f;
}

bool follows_molecular(const RayleighFit &f, const ReferenceCriteria &c)
{
    return f.valid && f.slope_sigma <= c.max_slope_sigma &&
           std::fabs(f.slope - 1.0) <= c.slope_sigmas * f.slope_sigma + c.slope_margin &&
           f.chi2_reduced <= c.max_chi2;
}

bool acceptable_reference(const RayleighFit &f, double snr, const ReferenceCriteria &c)
{
    return snr >= c.min_snr && follows_molecular(f, c);
}

ReferenceSearch search_reference(const std::vector<double> &rcs, const std::vector<double> &signal,
                                 const std::vector<double> &beta_mol,
                                 const std::vector<double> &tau_mol,
                                 const std::vector<double> &range2,
                                 const std::vector<double> &noise, int32_t low, int32_t high,
                                 int32_t half, int32_t above, double floor,
                                 const ReferenceCriteria &criteria)
{
    ReferenceSearch s;
    s.low = low;
    s.high = high;
    s.half = std::max(0, half);
    s.step = std::max(1, (2 * s.half + 1) / 4);
    const int32_t n = static_cast<int32_t>(rcs.size());
    for (int64_t first = low; first + 2 * s.half <= high; first += s.step) {
        const int32_t centre = static_cast<int32_t>(first + s.half);
        if (centre <= above || first < 0 || centre + s.half >= n)
            continue;
        ReferenceCandidate c;
        c.centre = centre;
        c.fit = rayleigh_fit(rcs, beta_mol, tau_mol, range2, centre - s.half, centre + s.half,
                             noise, floor);
        c.snr = reference_window(rcs, signal, beta_mol, tau_mol, centre, s.half, noise).snr;
        c.acceptable = acceptable_reference(c.fit, c.snr, criteria);
        s.windows.push_back(c);
        const size_t i = s.windows.size() - 1;
        if (c.acceptable && (s.chosen < 0 || c.snr > s.best().snr))
            s.chosen = static_cast<int32_t>(i);
    }
    return s;
}

} // namespace kr
