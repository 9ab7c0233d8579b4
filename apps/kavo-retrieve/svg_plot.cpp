/*
 * Turns a plot description into one SVG document held in a string, and writes that string to a
 * file. Panels stand side by side and share one altitude axis, while each panel works out its own
 * x range from the values inside the altitudes shown. Both axes turn data into coordinates through
 * the same small mapping, linear or logarithmic. Within a panel the order of output is layer band,
 * grid, reference line, curves, frame and legend, because later SVG elements cover earlier ones.
 */
#include "svg_plot.h"

#include "options.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace kr {

namespace {

// SVG user units; the viewBox has the same size, so nothing is rescaled at the natural size.
constexpr double kWidth = 960, kHeight = 640;
// The margins hold the text around the panels: altitude labels on the left, title and subtitle on
// top, tick and axis labels below. They leave a plot area 640 - 76 - 62 = 502 units high.
constexpr double kLeft = 80, kRight = 30, kTop = 76, kBottom = 62, kGap = 90;

// Works byte by byte, so an ampersand it inserts is not escaped again. The unsigned comparison
// lets bytes of 0x80 and above through, which keeps UTF-8 text whole. Line breaks are dropped with
// the other control characters.
std::string esc(const std::string &s)
{
    std::string o;
    for (char c : s) {
        switch (c) {
        case '&':
            o += "&amp;";
            break;
        case '<':
            o += "&lt;";
            break;
        case '>':
            o += "&gt;";
            break;
        case '"':
            o += "&quot;";
            break;
        default:
            // Control characters are not allowed in XML 1.0 text.
            if (static_cast<unsigned char>(c) >= 0x20 || c == '\t')
                o += c;
        }
    }
    return o;
}

std::string num(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

// 10 to the power d, with superscript digits.
std::string decade_label(int d)
{
    static const char *const sup[] = {"\u2070", "\u00b9", "\u00b2", "\u00b3", "\u2074",
                                      "\u2075", "\u2076", "\u2077", "\u2078", "\u2079"};
    std::string o = "10";
    if (d < 0)
        o += "\u207b";
    // The digits come from the absolute value, since a minus sign would index outside the table:
    // -3 gives 10, a superscript minus and a superscript 3.
    const std::string digits = std::to_string(d < 0 ? -d : d);
    for (char c : digits)
        o += sup[c - '0'];
    return o;
}

// Ticks are made by repeated addition, so the one at zero can come out as a tiny remainder; it is
// printed as 0 instead of something like 1e-17.
std::string tick_label(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", std::fabs(v) < 1e-12 ? 0.0 : v);
    return buf;
}

// Ticks at 1, 2 or 5 times a power of ten, about `target` of them.
std::vector<double> nice_ticks(double lo, double hi, int target)
{
    std::vector<double> t;
    const double span = hi - lo;
    // An empty, reversed or NaN range gives no ticks, and the logarithm below never sees a span of
    // zero or less.
    if (!(span > 0.0))
        return t;
    const double raw = span / target;
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    double step = mag;
    // raw / mag lies from 1 to about 10, so one of the factors fits. From 0 to 15 with a target of
    // 8, raw is 1.875 and mag 1, so the step is 2 and the ticks are 0, 2, up to 14.
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * mag >= raw) {
            step = m * mag;
            break;
        }
    // The small tolerances keep a tick that belongs on either end of the range when rounding has
    // pushed it just outside.
    for (double v = std::ceil(lo / step - 1e-9) * step; v <= hi + step * 1e-9; v += step)
        t.push_back(v);
    return t;
}

// lo maps to px0 and hi to px1, and px0 may be the larger of the two. With log set, lo and hi are
// exponents of ten while map() still takes the plain value, which must be positive: with lo -4 and
// hi -2, 1e-3 falls halfway.
struct Axis {
    double lo, hi;
    bool log;
    double px0, px1;
    double map(double v) const
    {
        const double f = log ? (std::log10(v) - lo) / (hi - lo) : (v - lo) / (hi - lo);
        return px0 + f * (px1 - px0);
    }
};

} // namespace

// plot.altitude and the x of each curve must point to live vectors, and z_max must differ from
// z_min because the height mapping divides by their difference. Sample i of a curve belongs to
// altitude i; the shorter vector ends the curve.
std::string render_svg(const Plot &plot)
{
    std::ostringstream o;
    const double plot_h = kHeight - kTop - kBottom;
    // At least one even without panels: the width is divided by np, and np - 1 is unsigned and
    // would wrap round. Two panels get (960 - 80 - 30 - 90) / 2 = 380 units each.
    const size_t np = std::max<size_t>(plot.panels.size(), 1);
    const double panel_w = (kWidth - kLeft - kRight - kGap * (np - 1)) / np;
    // SVG's y grows downward, so z_min goes to the bottom edge at 578 and z_max to the top edge at
    // 76.
    const Axis y{plot.z_min, plot.z_max, false, kTop + plot_h, kTop};

    o << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kWidth << "\" height=\"" << kHeight
      << "\" viewBox=\"0 0 " << kWidth << ' ' << kHeight
      << "\" font-family=\"DejaVu Sans, Arial, sans-serif\" font-size=\"12\">\n"
      << "<title>" << esc(plot.title) << "</title>\n"
      << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
      << "<text x=\"" << kLeft << "\" y=\"28\" font-size=\"17\" font-weight=\"bold\">"
      << esc(plot.title) << "</text>\n"
      << "<text x=\"" << kLeft << "\" y=\"50\" fill=\"#444\">" << esc(plot.subtitle) << "</text>\n";

    const std::vector<double> &alt = *plot.altitude;
    for (size_t p = 0; p < plot.panels.size(); ++p) {
        const Panel &panel = plot.panels[p];
        const double x0 = kLeft + p * (panel_w + kGap), x1 = x0 + panel_w;

        // The x range over the altitudes shown.
        double lo = INFINITY, hi = -INFINITY;
        for (const Curve &c : panel.curves)
            for (size_t i = 0; i < alt.size() && i < c.x->size(); ++i) {
                const double v = (*c.x)[i];
                if (alt[i] < plot.z_min || alt[i] > plot.z_max || !std::isfinite(v))
                    continue;
                if (panel.log_x && !(v > 0.0))
                    continue;
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
        // lo is still infinite when no value qualified; a stand-by range lets the frame and grid
        // be drawn all the same.
        if (!std::isfinite(lo)) {
            lo = panel.log_x ? 1e-4 : 0.0;
            hi = panel.log_x ? 1e-2 : 1.0;
        }
        Axis x{0, 1, panel.log_x, x0, x1};
        if (panel.log_x) {
            // The added 1e-9 gives a maximum that sits on a power of ten one more decade: 3e-3
            // ends the axis at 1e-2, but 1e-2 ends it at 1e-1.
            x.hi = std::ceil(std::log10(hi) + 1e-9);
            x.lo = std::max(std::floor(std::log10(lo)), x.hi - 5.0); // at most five decades
            if (x.hi - x.lo < 1.0)
                x.lo = x.hi - 1.0;
        } else {
            // Positive data start at exactly zero with no padding on the left; negative data get 4
            // % of the span on both sides. If all values are zero the range becomes 0 to 1 before
            // padding.
            lo = std::min(lo, 0.0);
            if (!(hi > lo))
                hi = lo + 1.0;
            const double pad = 0.04 * (hi - lo);
            x.lo = lo < 0.0 ? lo - pad : lo;
            x.hi = hi + pad;
        }

        // The panel number makes the id unique, since url(#...) looks it up in the whole document.
        const std::string clip = "clip" + std::to_string(p);
        o << "<defs><clipPath id=\"" << clip << "\"><rect x=\"" << num(x0) << "\" y=\"" << kTop
          << "\" width=\"" << num(panel_w) << "\" height=\"" << plot_h
          << "\"/></clipPath></defs>\n";
        o << "<g>\n";
        // Layer band and reference line.
        if (plot.layer_low && plot.layer_high) {
            // The band is cut to the altitudes shown. Its upper edge has the smaller y, so yb > ya
            // fails for a layer wholly outside the range and nothing is drawn.
            const double ya = y.map(std::min(*plot.layer_high, plot.z_max));
            const double yb = y.map(std::max(*plot.layer_low, plot.z_min));
            if (yb > ya)
                o << "<rect x=\"" << num(x0) << "\" y=\"" << num(ya) << "\" width=\""
                  << num(panel_w) << "\" height=\"" << num(yb - ya) << "\" fill=\"#f3e7c9\"/>\n"
                  << "<text x=\"" << num(x0 + 6) << "\" y=\"" << num(ya + 14)
                  << "\" fill=\"#8a6d1f\" font-size=\"11\">layer</text>\n";
        }
        // Grid and ticks.
        for (double t : nice_ticks(plot.z_min, plot.z_max, 8)) {
            const double py = y.map(t);
            o << "<line x1=\"" << num(x0) << "\" y1=\"" << num(py) << "\" x2=\"" << num(x1)
              << "\" y2=\"" << num(py) << "\" stroke=\"#ddd\"/>\n";
            if (p == 0)
                o << "<text x=\"" << num(x0 - 8) << "\" y=\"" << num(py + 4)
                  << "\" text-anchor=\"end\">" << tick_label(t) << "</text>\n";
        }
        if (panel.log_x) {
            // Both limits are whole exponents, so the casts lose nothing.
            for (int d = static_cast<int>(x.lo); d <= static_cast<int>(x.hi); ++d) {
                const double px = x.map(std::pow(10.0, d));
                o << "<line x1=\"" << num(px) << "\" y1=\"" << kTop << "\" x2=\"" << num(px)
                  << "\" y2=\"" << num(kTop + plot_h) << "\" stroke=\"#ccc\"/>\n"
                  << "<text x=\"" << num(px) << "\" y=\"" << num(kTop + plot_h + 18)
                  << "\" text-anchor=\"middle\">" << decade_label(d) << "</text>\n";
                for (int m = 2; m <= 9 && d < static_cast<int>(x.hi); ++m) {
                    const double pm = x.map(m * std::pow(10.0, d));
                    o << "<line x1=\"" << num(pm) << "\" y1=\"" << kTop << "\" x2=\"" << num(pm)
                      << "\" y2=\"" << num(kTop + plot_h) << "\" stroke=\"#eee\"/>\n";
                }
            }
        } else {
            for (double t : nice_ticks(x.lo, x.hi, 6)) {
                const double px = x.map(t);
                o << "<line x1=\"" << num(px) << "\" y1=\"" << kTop << "\" x2=\"" << num(px)
                  << "\" y2=\"" << num(kTop + plot_h) << "\" stroke=\"#ddd\"/>\n"
                  << "<text x=\"" << num(px) << "\" y=\"" << num(kTop + plot_h + 18)
                  << "\" text-anchor=\"middle\">" << tick_label(t) << "</text>\n";
            }
        }
        if (plot.z_ref && *plot.z_ref >= plot.z_min && *plot.z_ref <= plot.z_max) {
            const double py = y.map(*plot.z_ref);
            o << "<line x1=\"" << num(x0) << "\" y1=\"" << num(py) << "\" x2=\"" << num(x1)
              << "\" y2=\"" << num(py) << "\" stroke=\"#888\" stroke-dasharray=\"2 3\"/>\n"
              << "<text x=\"" << num(x0 + 6) << "\" y=\"" << num(py - 5)
              << "\" fill=\"#666\" font-size=\"11\">reference</text>\n";
        }
        // Curves, broken where a value cannot be drawn.
        o << "<g clip-path=\"url(#" << clip << ")\" fill=\"none\" stroke-width=\"1.6\">\n";
        for (const Curve &c : panel.curves) {
            std::string points;
            int in_run = 0;
            // Ends the current run of points. A line needs two of them, so a lone value between
            // gaps leaves no mark.
            auto flush = [&] {
                if (in_run >= 2)
                    o << "<polyline stroke=\"" << c.colour << "\""
                      << (c.dash.empty() ? "" : " stroke-dasharray=\"" + c.dash + "\"")
                      << " points=\"" << points << "\"/>\n";
                points.clear();
                in_run = 0;
            };
            for (size_t i = 0; i < alt.size() && i < c.x->size(); ++i) {
                const double v = (*c.x)[i];
                const bool drawable = std::isfinite(v) && (!panel.log_x || v > 0.0) &&
                                      alt[i] >= plot.z_min && alt[i] <= plot.z_max;
                if (!drawable) {
                    flush();
                    continue;
                }
                if (in_run)
                    points += ' ';
                // A positive value below the five decades still gets a point outside the frame;
                // the clip path cuts the line at the edge, so its slope stays right.
                points += num(x.map(v)) + "," + num(y.map(alt[i]));
                ++in_run;
            }
            flush();
        }
        o << "</g>\n";
        // Frame, axis label, legend.
        o << "<rect x=\"" << num(x0) << "\" y=\"" << kTop << "\" width=\"" << num(panel_w)
          << "\" height=\"" << plot_h << "\" fill=\"none\" stroke=\"#333\"/>\n"
          << "<text x=\"" << num((x0 + x1) / 2) << "\" y=\"" << num(kHeight - 18)
          << "\" text-anchor=\"middle\">" << esc(panel.x_label) << "</text>\n";
        double ly = kTop + 18;
        // The box grows by 17 units a curve, the same step as ly below: two curves make it 40
        // high.
        o << "<rect x=\"" << num(x1 - 158) << "\" y=\"" << num(kTop + 4)
          << "\" width=\"152\" height=\"" << num(17.0 * panel.curves.size() + 6)
          << "\" fill=\"white\" fill-opacity=\"0.85\" "
          << "stroke=\"#bbb\"/>\n";
        for (const Curve &c : panel.curves) {
            o << "<line x1=\"" << num(x1 - 150) << "\" y1=\"" << num(ly - 4) << "\" x2=\""
              << num(x1 - 124) << "\" y2=\"" << num(ly - 4) << "\" stroke=\"" << c.colour
              << "\" stroke-width=\"2\""
              << (c.dash.empty() ? "" : " stroke-dasharray=\"" + c.dash + "\"") << "/>\n"
              << "<text x=\"" << num(x1 - 118) << "\" y=\"" << num(ly) << "\">" << esc(c.label)
              << "</text>\n";
            ly += 17;
        }
        o << "</g>\n";
    }
    o << "<text transform=\"translate(24," << num(kTop + plot_h / 2)
      << ") rotate(-90)\" text-anchor=\"middle\">altitude (km)</text>\n"
      << "</svg>\n";
    return o.str();
}

void write_svg(const std::string &path, const Plot &plot)
{
    std::ofstream f(path, std::ios::binary);
    if (!f)
        throw InputError(path + ": cannot write: " + std::strerror(errno));
    f << render_svg(plot);
    // Closing here flushes the buffer, so a late write error shows in the stream state before the
    // check; the destructor would not report it.
    f.close();
    if (!f)
        throw InputError(path + ": cannot write: " + std::strerror(errno));
}

} // namespace kr
