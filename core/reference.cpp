#include "reference.h"

#include "frame/elementary.h"
#include "frame/square.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kr {

ReferenceWindow reference_window(const std::vector<double> &rcs, const std::vector<double> &samples,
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
        sig += samples[i];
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
    // The bins with signal: x = ln(beta_mol T^2), y the range-corrected
    // signal itself and s the noise of one sample range-corrected.
    struct Point {
        double x, y, s;
    };
    std::vector<Point> p;
    for (int32_t i = first; i <= last; ++i) {
        if (!(rcs[i] > 0.0) || !(beta_mol[i] > 0.0))
            continue;
        p.push_back({kv::log(beta_mol[i]) - 2.0 * tau_mol[i], rcs[i], noise[i] * range2[i]});
    }
    f.used = static_cast<int32_t>(p.size());
    if (f.used < 3)
        return f;
    // x about its mean, so that the amplitude and the slope hardly
    // correlate; the start: slope 1 and the mean ratio of signal to model.
    double xc = 0.0;
    for (const Point &q : p)
        xc += q.x;
    xc /= static_cast<double>(f.used);
    double ratio = 0.0;
    for (const Point &q : p)
        ratio += q.y / kv::exp(q.x - xc);
    double ln_a = kv::log(ratio / static_cast<double>(f.used)), b = 1.0;

    // The model m = A exp(b (x - xc)) of each point at (ln_a, slope), its
    // sigma max(s, floor m), and the fit's sums: of w m^2, w m^2 u, w m^2 u^2
    // (the normal matrix in ln A and b, u = x - xc, w = 1 / sigma^2), of
    // w m r and w m u r (the gradient, r = y - m) and of w r^2.
    struct Sums {
        double s00 = 0.0, s01 = 0.0, s11 = 0.0, g0 = 0.0, g1 = 0.0, chi2 = 0.0;
    };
    const auto sums = [&](double ln_amp, double slope) {
        Sums t;
        for (const Point &q : p) {
            const double u = q.x - xc;
            const double m = kv::exp(ln_amp + slope * u);
            const double sigma = std::max(q.s, floor * m);
            const double w = 1.0 / kv::square(sigma);
            const double r = q.y - m;
            const double wm = w * m;
            t.s00 += wm * m;
            t.s01 += wm * m * u;
            t.s11 += wm * m * u * u;
            t.g0 += wm * r;
            t.g1 += wm * u * r;
            t.chi2 += w * kv::square(r);
        }
        return t;
    };
    // Gauss-Newton in ln A and b, each step halved while it raises the
    // chi-square.
    constexpr int kMaxSteps = 100, kMaxHalvings = 60;
    constexpr double kConverged = 1e-10; // change of ln A and of b
    Sums t = sums(ln_a, b);
    bool converged = false;
    for (int step = 0; step < kMaxSteps && !converged; ++step) {
        const double det = t.s00 * t.s11 - kv::square(t.s01);
        if (!(det > 0.0))
            return f;
        const double d0 = (t.s11 * t.g0 - t.s01 * t.g1) / det;
        const double d1 = (t.s00 * t.g1 - t.s01 * t.g0) / det;
        double scale = 1.0;
        Sums next = sums(ln_a + d0, b + d1);
        for (int h = 0; h < kMaxHalvings && !(next.chi2 <= t.chi2); ++h) {
            scale *= 0.5;
            next = sums(ln_a + scale * d0, b + scale * d1);
        }
        if (!(next.chi2 <= t.chi2)) {
            converged = true; // no step lowers it: the minimum, to rounding
            break;
        }
        ln_a += scale * d0;
        b += scale * d1;
        t = next;
        converged = std::fabs(scale * d0) <= kConverged && std::fabs(scale * d1) <= kConverged;
    }
    const double det = t.s00 * t.s11 - kv::square(t.s01);
    if (!converged || !(det > 0.0) || !std::isfinite(ln_a) || !std::isfinite(b))
        return f;
    f.slope = b;
    f.offset = ln_a - b * xc;
    f.slope_sigma = std::sqrt(t.s00 / det);
    f.chi2_reduced = t.chi2 / static_cast<double>(f.used - 2);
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

ReferenceSearch search_reference(const std::vector<double> &rcs, const std::vector<double> &samples,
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
        c.snr = reference_window(rcs, samples, beta_mol, tau_mol, centre, s.half, noise).snr;
        c.acceptable = acceptable_reference(c.fit, c.snr, criteria);
        s.windows.push_back(c);
        const size_t i = s.windows.size() - 1;
        if (c.acceptable && (s.chosen < 0 || c.snr > s.best().snr))
            s.chosen = static_cast<int32_t>(i);
    }
    return s;
}

} // namespace kr
