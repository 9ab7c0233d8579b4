#include "glue.h"

#include "errors.h"
#include "format.h"
#include "saturation.h"

#include "frame/square.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kr {

using format::g;
using kv::square;

namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// y = slope x + offset by least squares over bins first .. last (means
// first, then the sums of the deviations), and the correlation of x and y.
struct Line {
    double slope = kNan, offset = kNan, r = kNan;
};

Line fit_line(const std::vector<double> &x, const std::vector<double> &y, size_t first, size_t last)
{
    const double m = static_cast<double>(last - first + 1);
    double sx = 0.0, sy = 0.0;
    for (size_t i = first; i <= last; ++i) {
        sx += x[i];
        sy += y[i];
    }
    const double mx = sx / m, my = sy / m;
    double sxx = 0.0, syy = 0.0, sxy = 0.0;
    for (size_t i = first; i <= last; ++i) {
        const double dx = x[i] - mx, dy = y[i] - my;
        sxx += square(dx);
        syy += square(dy);
        sxy += dx * dy;
    }
    Line l;
    if (!(sxx > 0.0))
        return l;
    l.slope = sxy / sxx;
    l.offset = my - l.slope * mx;
    if (syy > 0.0)
        l.r = sxy / std::sqrt(sxx * syy);
    return l;
}

// The Pearson correlation of x_i and y_(i + lag) over bins first .. last
// where both are finite and i + lag lies in the record; NaN for fewer than
// 3 pairs or no spread.
double lagged_correlation(const std::vector<double> &x, const std::vector<double> &y, size_t first,
                          size_t last, int32_t lag)
{
    const int64_t n = static_cast<int64_t>(y.size());
    double sx = 0.0, sy = 0.0, m = 0.0;
    const auto pair_at = [&](size_t i, double &xi, double &yj) {
        const int64_t j = static_cast<int64_t>(i) + lag;
        if (j < 0 || j >= n)
            return false;
        xi = x[i];
        yj = y[static_cast<size_t>(j)];
        return std::isfinite(xi) && std::isfinite(yj);
    };
    for (size_t i = first; i <= last; ++i) {
        double xi, yj;
        if (pair_at(i, xi, yj)) {
            sx += xi;
            sy += yj;
            m += 1.0;
        }
    }
    if (m < 3.0)
        return kNan;
    const double mx = sx / m, my = sy / m;
    double sxx = 0.0, syy = 0.0, sxy = 0.0;
    for (size_t i = first; i <= last; ++i) {
        double xi, yj;
        if (pair_at(i, xi, yj)) {
            sxx += square(xi - mx);
            syy += square(yj - my);
            sxy += (xi - mx) * (yj - my);
        }
    }
    if (!(sxx > 0.0) || !(syy > 0.0))
        return kNan;
    return sxy / std::sqrt(sxx * syy);
}

// The window of m consecutive usable bins whose correlation of x and y is
// the highest (the lowest on a tie): its first bin, or -1 for none.  Sums
// over the window slide by one bin at a time, taken about the means of the
// window where they were last summed afresh (every m positions), so that
// the ranking costs a few operations a bin.
int64_t best_window(const std::vector<double> &x, const std::vector<double> &y,
                    const std::vector<char> &usable, size_t m)
{
    const size_t n = usable.size();
    const double mm = static_cast<double>(m);
    int64_t best = -1;
    double best_r = -std::numeric_limits<double>::infinity();
    size_t run = 0; // first bin of the run of usable bins
    while (run < n) {
        while (run < n && !usable[run])
            ++run;
        size_t end = run;
        while (end < n && usable[end])
            ++end;
        double cx = 0.0, cy = 0.0, sx = 0.0, sy = 0.0, sxx = 0.0, syy = 0.0, sxy = 0.0;
        for (size_t s = run; s + m <= end; ++s) {
            if ((s - run) % m == 0) {
                cx = cy = 0.0;
                for (size_t i = s; i < s + m; ++i) {
                    cx += x[i];
                    cy += y[i];
                }
                cx /= mm;
                cy /= mm;
                sx = sy = sxx = syy = sxy = 0.0;
                for (size_t i = s; i < s + m; ++i) {
                    const double dx = x[i] - cx, dy = y[i] - cy;
                    sx += dx;
                    sy += dy;
                    sxx += square(dx);
                    syy += square(dy);
                    sxy += dx * dy;
                }
            } else {
                const double ox = x[s - 1] - cx, oy = y[s - 1] - cy;
                const double nx = x[s + m - 1] - cx, ny = y[s + m - 1] - cy;
                sx += nx - ox;
                sy += ny - oy;
                sxx += square(nx) - square(ox);
                syy += square(ny) - square(oy);
                sxy += nx * ny - ox * oy;
            }
            const double vx = sxx - square(sx) / mm, vy = syy - square(sy) / mm;
            const double cxy = sxy - sx * sy / mm;
            if (!(vx > 0.0) || !(vy > 0.0))
                continue;
            const double r = cxy / std::sqrt(vx * vy);
            if (r > best_r) {
                best_r = r;
                best = static_cast<int64_t>(s);
            }
        }
        run = end;
    }
    return best;
}

std::string pile_up_text(double dead_time_ns)
{
    if (dead_time_ns > 0.0)
        return "a registered rate times the dead time of " + g(dead_time_ns) + " ns of at most " +
               g(plausible::kMaxDeadTimeLoss);
    return "at most " + g(plausible::kMaxUncorrectedRateMhz) + " MHz without a dead time";
}

std::string ranges(double w, size_t first, size_t last)
{
    return g((static_cast<double>(first) + 0.5) * w) + " to " +
           g((static_cast<double>(last) + 0.5) * w) + " km";
}

} // namespace

std::vector<double> shifted_record(const std::vector<double> &record, int64_t shift)
{
    const size_t n = record.size();
    if (shift >= 0) {
        std::vector<double> out(static_cast<size_t>(shift), 0.0);
        out.insert(out.end(), record.begin(), record.end());
        return out;
    }
    const size_t drop = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(-shift), n));
    return std::vector<double>(record.begin() + static_cast<std::ptrdiff_t>(drop), record.end());
}

Glued glue(const GlueInput &in)
{
    const std::string what = "cannot glue " + in.analog_name + " and " + in.photon_name + ": ";
    const double w = in.bin_width_km;
    if (!(w > 0.0) || !std::isfinite(w))
        throw InputError(what + "the bin width must be a positive number of km, found " + g(w));
    const size_t n = std::min(in.analog.size(), in.photon.size());
    const double bins_per_window = std::floor(kGlueWindowKm / w + 0.5);
    const size_t m = bins_per_window < 4.0 ? 4
                     : bins_per_window > static_cast<double>(n) + 1.0
                         ? n + 1
                         : static_cast<size_t>(bins_per_window);
    if (n < m)
        throw InputError(what + "they hold " + std::to_string(n) +
                         " bins in common, fewer than the glue window of " + g(kGlueWindowKm) +
                         " km (" + g(std::max(4.0, bins_per_window)) + " bins)");
    if (in.bg_bins == 0 || uint64_t{in.bg_first} + in.bg_bins > n)
        throw InputError(what + "the background window, bins " + std::to_string(in.bg_first) +
                         " to " + std::to_string(int64_t{in.bg_first} + in.bg_bins - 1) +
                         ", lies beyond the " + std::to_string(n) + " bins of the channels");

    // The backgrounds: the means and the analog channel's scatter.
    GlueFit fit;
    const size_t b0 = in.bg_first, b1 = size_t{in.bg_first} + in.bg_bins;
    for (size_t j = b0; j < b1; ++j)
        if (!std::isfinite(in.analog[j]) || !std::isfinite(in.photon[j]))
            throw InputError(what + "bin " + std::to_string(j) +
                             " of the background window is not a number in " +
                             (std::isfinite(in.analog[j]) ? in.photon_name : in.analog_name) +
                             " (a rate the dead-time correction could not take?)");
    const double bg_n = static_cast<double>(in.bg_bins);
    double sa = 0.0, sp = 0.0;
    for (size_t j = b0; j < b1; ++j) {
        sa += in.analog[j];
        sp += in.photon[j];
    }
    fit.analog_background = sa / bg_n;
    fit.photon_background = sp / bg_n;
    double ss = 0.0;
    for (size_t j = b0; j < b1; ++j)
        ss += square(in.analog[j] - fit.analog_background);
    fit.analog_sigma = in.bg_bins > 1 ? std::sqrt(ss / (bg_n - 1.0)) : 0.0;

    // The background-free channels and the bins both are good in.
    std::vector<double> x(n), y(n);
    std::vector<char> usable(n, 0);
    const double analog_floor = kGlueMinAnalogSnr * fit.analog_sigma;
    for (size_t i = 0; i < n; ++i) {
        x[i] = in.analog[i] - fit.analog_background;
        y[i] = in.photon[i] - fit.photon_background;
        const bool ok = std::isfinite(x[i]) && std::isfinite(y[i]) && y[i] >= kGlueMinRateMhz &&
                        !photon_piled_up(in.photon[i], in.dead_time_ns) && x[i] > analog_floor &&
                        !analog_clipped(in.analog[i], in.adc_bits, in.adc_range_mv);
        usable[i] = ok ? 1 : 0;
        fit.usable += ok ? 1 : 0;
    }
    const int64_t start = best_window(x, y, usable, m);
    if (start < 0) {
        size_t longest = 0, run = 0;
        for (size_t i = 0; i < n; ++i) {
            run = usable[i] ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        throw InputError(what + "no window of " + g(kGlueWindowKm) + " km (" + std::to_string(m) +
                         " bins) where the photon channel counts " + g(kGlueMinRateMhz) +
                         " MHz or more above its background inside the pile-up limit (" +
                         pile_up_text(in.dead_time_ns) + ") and the analog signal" +
                         (in.adc_bits > 0 ? ", unclipped," : "") + " lies above " +
                         g(kGlueMinAnalogSnr) + " times its background noise of " +
                         g(fit.analog_sigma) + " mV: " + std::to_string(fit.usable) +
                         " bins qualify, the longest run of them " + std::to_string(longest) +
                         " bins");
    }
    fit.first = static_cast<uint32_t>(start);
    fit.last = static_cast<uint32_t>(static_cast<size_t>(start) + m - 1);

    // The fit, and each half alone.
    const Line line = fit_line(x, y, fit.first, fit.last);
    fit.slope = line.slope;
    fit.offset = line.offset;
    fit.r2 = square(line.r);
    const size_t half = m / 2;
    fit.slope_low = fit_line(x, y, fit.first, fit.first + half - 1).slope;
    fit.slope_high = fit_line(x, y, fit.first + half, fit.last).slope;

    // The residual offset: of the lags 0, -1, 1, -2, 2, ... the first whose
    // correlation lies within kGlueLagTie of the highest (a return that
    // falls off exponentially correlates alike at every lag: rounding must
    // not pick one).
    double best = -std::numeric_limits<double>::infinity();
    double r_of[2 * kGlueMaxLag + 1];
    for (int32_t lag = -kGlueMaxLag; lag <= kGlueMaxLag; ++lag) {
        const double r = lagged_correlation(x, y, fit.first, fit.last, lag);
        r_of[lag + kGlueMaxLag] = r;
        if (r > best)
            best = r;
    }
    fit.lag = 0;
    fit.lag_correlation = r_of[kGlueMaxLag];
    for (int32_t k = 0; k <= kGlueMaxLag; ++k) {
        bool found = false;
        for (const int32_t lag : {-k, k}) {
            const double r = r_of[lag + kGlueMaxLag];
            if (r >= best - kGlueLagTie) {
                fit.lag = lag;
                fit.lag_correlation = r;
                found = true;
                break;
            }
        }
        if (found)
            break;
    }

    Glued out;
    out.record.resize(n);
    const double span = static_cast<double>(fit.last - fit.first);
    for (size_t i = 0; i < n; ++i) {
        const double scaled = fit.slope * x[i] + fit.offset + fit.photon_background;
        if (i < fit.first) {
            out.record[i] = scaled;
        } else if (i > fit.last) {
            out.record[i] = in.photon[i];
        } else {
            const double f = static_cast<double>(i - fit.first) / span;
            out.record[i] = (1.0 - f) * scaled + f * in.photon[i];
        }
    }

    const std::string where = "over ranges " + ranges(w, fit.first, fit.last);
    if (!(fit.r2 >= kGlueMinR2))
        fit.warnings.add(WarningCode::glue_fit,
                         "the glue fit of " + in.photon_name + " against " + in.analog_name + " " +
                             where + " has r^2 " + g(fit.r2, 4) + " (below " + g(kGlueMinR2) +
                             "): the channels are not proportional there; check their bin "
                             "shifts (residual offset " +
                             std::to_string(fit.lag) + " bins) and the dead time");
    const double change = std::fabs(fit.slope_high - fit.slope_low) / std::fabs(fit.slope);
    if (!(change <= kGlueMaxSlopeChange))
        fit.warnings.add(WarningCode::glue_slope,
                         "the glue slope of " + in.photon_name + " against " + in.analog_name +
                             " changes by " + g(100.0 * change, 3) + " % " + where + " (" +
                             g(fit.slope_low, 4) + " MHz/mV in its lower half, " +
                             g(fit.slope_high, 4) + " in its upper; more than " +
                             g(100.0 * kGlueMaxSlopeChange) +
                             " %): the counter piles up or the analog channel is not linear "
                             "there");
    if (!(in.dead_time_ns > 0.0))
        fit.warnings.add(WarningCode::glue_dead_time,
                         in.photon_name +
                             " is glued without a dead-time correction: its rates near the "
                             "pile-up limit are low (a counter of 4 ns loses 17 % at 50 MHz), "
                             "and so is the slope fitted to them; give --dead-time NS");
    out.fit = std::move(fit);
    return out;
}

GluedRecord GlueFit::record_model(int adc_bits, double adc_range_mv) const
{
    GluedRecord r;
    r.on = true;
    r.first = first;
    r.last = last;
    r.analog_sigma = std::fabs(slope) * analog_sigma;
    const double clip = analog_clip_level_mv(adc_bits, adc_range_mv);
    r.analog_limit = std::isfinite(clip) && slope > 0.0
                         ? slope * (clip - analog_background) + offset + photon_background
                         : std::numeric_limits<double>::infinity();
    return r;
}

double glued_noise(const GluedRecord &g, double exposure_us, uint32_t i, double x)
{
    const double counts = exposure_us > 0.0 ? std::max(x, 0.0) / exposure_us : 0.0;
    if (i < g.first)
        return g.analog_sigma;
    if (i > g.last)
        return std::sqrt(counts);
    const double f = static_cast<double>(i - g.first) / static_cast<double>(g.last - g.first);
    return std::sqrt(square((1.0 - f) * g.analog_sigma) + square(f) * counts);
}

std::string glue_text(const GlueFit &f, const std::vector<double> &z, const std::string &analog,
                      const std::string &photon)
{
    const auto at = [&](uint32_t i) { return i < z.size() ? g(z[i]) : std::string("?"); };
    const double change = std::fabs(f.slope_high - f.slope_low) / std::fabs(f.slope);
    return analog + " x " + g(f.slope, 6) + " MHz/mV + " + g(f.offset, 4) + " MHz below " +
           at(f.first) + " km, " + photon + " above " + at(f.last) +
           " km, a linear fade between (bins " + std::to_string(f.first) + " to " +
           std::to_string(f.last) + "); r^2 " + g(f.r2, 6) + ", slope " + g(f.slope_low, 5) +
           " in the lower half and " + g(f.slope_high, 5) + " in the upper (" +
           g(100.0 * change, 2) + " %); residual offset " + std::to_string(f.lag) +
           " bins (correlation " + g(f.lag_correlation, 6) + "); " + std::to_string(f.usable) +
           " usable bins; backgrounds " + g(f.analog_background, 6) + " mV (sigma " +
           g(f.analog_sigma, 4) + ") and " + g(f.photon_background, 6) + " MHz";
}

} // namespace kr
