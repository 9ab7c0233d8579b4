#include "output/plot.h"

#include "beam.h"
#include "civil_time.h"
#include "errors.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#ifdef KAVO_RETRIEVE_HAVE_CAIRO
#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <cairo.h>
#endif

namespace kr {

namespace {

// The format from the extension.
enum class Format { png, svg, pdf };

Format format_of(const std::string &path)
{
    const size_t slash = path.find_last_of("/\\");
    const size_t dot = path.find_last_of('.');
    std::string ext;
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        ext = path.substr(dot + 1);
    for (char &c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "png")
        return Format::png;
    if (ext == "svg")
        return Format::svg;
    if (ext == "pdf")
        return Format::pdf;
    throw InputError(path + ": " +
                     (ext.empty() ? std::string("the file name has no extension")
                                  : "unknown plot format '." + ext + "'") +
                     "; expected .png, .svg or .pdf");
}

} // namespace

namespace {

std::string date_text(double t)
{
    int64_t y;
    int m, d;
    civil_from_days(static_cast<int64_t>(std::floor(t / 86400)), y, m, d);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", static_cast<int>(y), m, d);
    return buf;
}

std::string hhmm(double t)
{
    const long long s = static_cast<long long>(std::llround(t));
    const long long sod = ((s % 86400) + 86400) % 86400;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02lld:%02lld", sod / 3600, sod % 3600 / 60);
    return buf;
}

constexpr double kDay = 86400;

// Ticks at whole multiples of 1, 2, 5, 10, 15, 30 min, 1, 2, 3, 6, 12 h, 1,
// 2, 3, 7, 14 days (UTC, days from midnight), then of 28 days times a whole
// number: the finest step giving at most max_ticks.
std::vector<double> time_ticks(double t0, double t1, int max_ticks)
{
    const double steps[] = {60,    120,   300,   600,  900,      1800,     3600,     7200,
                            10800, 21600, 43200, kDay, 2 * kDay, 3 * kDay, 7 * kDay, 14 * kDay};
    const auto count = [&](double s) { return std::floor(t1 / s) - std::ceil(t0 / s) + 1; };
    double step = 0;
    for (double s : steps)
        if (count(s) <= max_ticks) {
            step = s;
            break;
        }
    if (step == 0) {
        step = 28 * kDay;
        step *= std::max(1.0, std::ceil((t1 - t0) / step / (max_ticks - 1)));
        while (count(step) > max_ticks)
            step += 28 * kDay;
    }
    std::vector<double> t;
    for (double k = std::ceil(t0 / step); k * step <= t1; k += 1)
        t.push_back(k * step);
    return t;
}

// A time tick's label: the date at midnight (a span of days shows its
// days, a night its date line), the time of day otherwise.
std::string time_label(double t)
{
    const long long s = static_cast<long long>(std::llround(t));
    return ((s % 86400) + 86400) % 86400 == 0 ? date_text(t) : hhmm(t);
}

} // namespace

std::vector<TimeTick> time_axis_ticks(double t0, double t1, double pixels)
{
    std::vector<TimeTick> out;
    // At most ten ticks, and room for a date's label (about 70 px) at each.
    for (double t : time_ticks(t0, t1, std::clamp(static_cast<int>(pixels / 100), 2, 10)))
        out.push_back({t, time_label(t)});
    return out;
}

void check_plot_path(const std::string &path)
{
    format_of(path);
}

void write_profile_plot(const std::string &path, const ProfilePlot &plot)
{
    check_plot_path(path);
    OutputFile out(path);
    write_profile_plot(out, plot);
    out.commit();
}

void write_quicklook(const std::string &path, const Quicklook &quicklook)
{
    check_plot_path(path);
    OutputFile out(path);
    write_quicklook(out, quicklook);
    out.commit();
}

#ifndef KAVO_RETRIEVE_HAVE_CAIRO

bool plots_available()
{
    return false;
}

void write_profile_plot(OutputFile &out, const ProfilePlot &)
{
    throw InputError(out.path() +
                     ": this kavo-retrieve was built without cairo, so it writes no plots");
}

void write_quicklook(OutputFile &out, const Quicklook &)
{
    throw InputError(out.path() +
                     ": this kavo-retrieve was built without cairo, so it writes no plots");
}

#else

bool plots_available()
{
    return true;
}

namespace {

// ---------------------------------------------------------------------------
// Output: the file written through a stream so that a failed write reports
// the system's reason.

std::string num(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// The output's stream for cairo.  Unless close() succeeds the temporary is
// removed, so a failed plot leaves nothing half written behind.
class PlotStream {
  public:
    explicit PlotStream(OutputFile &out) : out_(out), f_(out.open()) {}

    static cairo_status_t write(void *closure, const unsigned char *data, unsigned int length)
    {
        auto *o = static_cast<PlotStream *>(closure);
        if (o->error_ == 0) {
            errno = 0;
            if (std::fwrite(data, 1, length, o->f_) != length)
                o->error_ = errno ? errno : EIO;
        }
        return o->error_ ? CAIRO_STATUS_WRITE_ERROR : CAIRO_STATUS_SUCCESS;
    }

    // After the surface has written everything: cairo's status of the job.
    // The output is finished, not yet committed.
    void close(cairo_status_t status)
    {
        if (error_ == 0 && status == CAIRO_STATUS_SUCCESS) {
            out_.finish();
            return;
        }
        out_.discard();
        throw InputError(error_
                             ? out_.write_error(error_)
                             : out_.path() + ": cannot write: " + cairo_status_to_string(status));
    }

  private:
    OutputFile &out_;
    std::FILE *f_;
    int error_ = 0;
};

struct SurfaceDeleter {
    void operator()(cairo_surface_t *s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
    void operator()(cairo_t *c) const { cairo_destroy(c); }
};
struct PatternDeleter {
    void operator()(cairo_pattern_t *p) const { cairo_pattern_destroy(p); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using Context = std::unique_ptr<cairo_t, ContextDeleter>;
using Pattern = std::unique_ptr<cairo_pattern_t, PatternDeleter>;

// Draws with `draw(cr, raster)` on a surface of the path's format and writes
// it.  The page is white.
template <class Draw>
void render(OutputFile &file, Format format, double width, double height, const std::string &title,
            Draw draw)
{
    PlotStream out(file);
    Surface surface;
    if (format == Format::png) {
        surface.reset(cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(width),
                                                 static_cast<int>(height)));
    } else if (format == Format::svg) {
        surface.reset(cairo_svg_surface_create_for_stream(PlotStream::write, &out, width, height));
        cairo_svg_surface_set_document_unit(surface.get(), CAIRO_SVG_UNIT_PX);
    } else {
        surface.reset(cairo_pdf_surface_create_for_stream(PlotStream::write, &out, width, height));
        cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_TITLE, title.c_str());
        cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_CREATOR, "kavo-retrieve");
    }
    cairo_status_t status = cairo_surface_status(surface.get());
    if (status == CAIRO_STATUS_SUCCESS) {
        Context cr(cairo_create(surface.get()));
        cairo_set_source_rgb(cr.get(), 1, 1, 1);
        cairo_paint(cr.get());
        draw(cr.get(), format == Format::png);
        status = cairo_status(cr.get());
    }
    if (status == CAIRO_STATUS_SUCCESS) {
        if (format == Format::png) {
            cairo_surface_flush(surface.get());
            status = cairo_surface_write_to_png_stream(surface.get(), PlotStream::write, &out);
        } else {
            cairo_surface_finish(surface.get());
            status = cairo_surface_status(surface.get());
        }
    }
    surface.reset();
    out.close(status);
}

bool plot_size_ok(double width, double height)
{
    return width >= 100 && width <= 20000 && height >= 100 && height <= 20000;
}

// ---------------------------------------------------------------------------
// Drawing helpers: text, tick labels, axes.

constexpr double kFontSize = 12, kSmallFont = 11, kTitleFont = 17;

void set_rgb(cairo_t *cr, const Colour &c, double alpha = 1.0)
{
    cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha);
}

void set_grey(cairo_t *cr, double level, double alpha = 1.0)
{
    cairo_set_source_rgba(cr, level, level, level, alpha);
}

void set_font(cairo_t *cr, double size, bool bold = false)
{
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
}

double text_width(cairo_t *cr, const std::string &s)
{
    cairo_text_extents_t e;
    cairo_text_extents(cr, s.c_str(), &e);
    return e.x_advance;
}

// Text at (x, y): halign 0 puts its left end at x, 0.5 its middle, 1 its right
// end; y is the baseline, or the middle of the digits when `middle`.
void text(cairo_t *cr, double x, double y, const std::string &s, double halign = 0.0,
          bool middle = false)
{
    const double w = text_width(cr, s);
    cairo_matrix_t m;
    cairo_get_font_matrix(cr, &m);
    const double size = m.yy;
    cairo_move_to(cr, x - halign * w, middle ? y + 0.36 * size : y);
    cairo_show_text(cr, s.c_str());
}

// Vertical text reading upwards, centred on (x, y).
void text_up(cairo_t *cr, double x, double y, const std::string &s)
{
    cairo_save(cr);
    cairo_translate(cr, x, y);
    cairo_rotate(cr, -kPi / 2);
    text(cr, 0, 0, s, 0.5, true);
    cairo_restore(cr);
}

// A tick label: plain text, or 10 with a raised exponent (after a mantissa
// and a times sign when there is one: 2x10^-4).
struct Label {
    std::string text;
    bool power = false;
    int exponent = 0;
    std::string mantissa;

    Label() = default;
    Label(std::string t) : text(std::move(t)) {}
    static Label power_of_ten(int n, std::string m = {})
    {
        Label l;
        l.power = true;
        l.exponent = n;
        l.mantissa = std::move(m);
        return l;
    }
    std::string base() const { return mantissa.empty() ? "10" : mantissa + "\u00d710"; }
};

std::string exponent_text(int n)
{
    return (n < 0 ? "\u2212" : "") + std::to_string(n < 0 ? -n : n);
}

double label_width(cairo_t *cr, const Label &l)
{
    if (!l.power)
        return text_width(cr, l.text);
    cairo_matrix_t m;
    cairo_get_font_matrix(cr, &m);
    const double size = m.yy;
    const double base = text_width(cr, l.base());
    cairo_set_font_size(cr, 0.72 * size);
    const double sup = text_width(cr, exponent_text(l.exponent));
    cairo_set_font_size(cr, size);
    return base + sup + 1;
}

void draw_label(cairo_t *cr, double x, double y, const Label &l, double halign, bool middle)
{
    if (!l.power) {
        text(cr, x, y, l.text, halign, middle);
        return;
    }
    cairo_matrix_t m;
    cairo_get_font_matrix(cr, &m);
    const double size = m.yy;
    const double w = label_width(cr, l);
    const double base_y = middle ? y + 0.36 * size : y;
    const double x0 = x - halign * w;
    cairo_move_to(cr, x0, base_y);
    cairo_show_text(cr, l.base().c_str());
    const double x1 = x0 + text_width(cr, l.base()) + 1;
    cairo_set_font_size(cr, 0.72 * size);
    cairo_move_to(cr, x1, base_y - 0.42 * size);
    cairo_show_text(cr, exponent_text(l.exponent).c_str());
    cairo_set_font_size(cr, size);
}

// A tick value as text, with as many decimals as the step needs.
std::string tick_text(double v, double step)
{
    if (std::fabs(v) < step * 1e-6)
        return "0";
    const int e = static_cast<int>(std::floor(std::log10(step) + 1e-9));
    const double a = std::fabs(v);
    char buf[40];
    if (a >= 1e-4 && a < 1e6) {
        std::snprintf(buf, sizeof buf, "%.*f", std::max(0, -e), v);
    } else {
        const int first = static_cast<int>(std::floor(std::log10(a) + 1e-9));
        std::snprintf(buf, sizeof buf, "%.*e", std::max(0, first - e), v);
    }
    return buf;
}

// The step of 1, 2 or 5 times a power of ten giving the number of intervals
// nearest to `target`.
double nice_step(double span, int target)
{
    const double raw = span / std::max(target, 1);
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    double best = mag, miss = INFINITY;
    for (double m : {1.0, 2.0, 5.0, 10.0}) {
        const double d = std::fabs(span / (m * mag) - target);
        if (d < miss) {
            miss = d;
            best = m * mag;
        }
    }
    return best;
}

// An axis: lo and hi in axis units (log10 of the value on a log axis), drawn
// from pixel p0 to pixel p1.
struct Axis {
    double lo = 0, hi = 1;
    bool log = false;
    double p0 = 0, p1 = 1;

    double at(double u) const { return p0 + (u - lo) / (hi - lo) * (p1 - p0); }
    double map(double v) const { return at(log ? std::log10(v) : v); }
    double length() const { return std::fabs(p1 - p0); }
};

struct Tick {
    double u;   // axis units
    bool major; // labelled
    Label label;
    bool minor = false; // 2..9 times a decade on a log axis
};

// True when the labels of `ticks` on axis `a` keep clear of each other:
// `along` gives a label's extent along the axis.
template <class Extent> bool labels_fit(const std::vector<Tick> &ticks, const Axis &a, Extent along)
{
    double prev = NAN, prev_half = 0;
    for (const Tick &t : ticks) {
        if (!t.major)
            continue;
        const double pos = a.at(t.u), half = along(t.label) / 2;
        if (!std::isnan(prev) && std::fabs(pos - prev) < prev_half + half + 8)
            return false;
        prev = pos;
        prev_half = half;
    }
    return true;
}

// Ticks at multiples of a nice step, about `target` of them, fewer where
// their labels would touch.
template <class Extent> std::vector<Tick> linear_ticks(const Axis &a, int target, Extent along)
{
    std::vector<Tick> ticks;
    for (int n = std::max(target, 2); n >= 1; --n) {
        const double step = nice_step(a.hi - a.lo, n);
        ticks.clear();
        for (double k = std::ceil(a.lo / step - 1e-9); k <= std::floor(a.hi / step + 1e-9); k += 1)
            ticks.push_back({k * step, true, {tick_text(k * step, step)}});
        if (labels_fit(ticks, a, along))
            break;
    }
    return ticks;
}

// Ticks of a log axis spanning less than two decades: values of 1, 2, 3, 5
// (or more, or fewer, mantissas as they fit) times a power of ten, written
// plainly when the axis lies within 0.001 to 9999, else all as m x 10^n.
template <class Extent> std::vector<Tick> narrow_log_ticks(const Axis &a, int target, Extent along)
{
    static const std::vector<std::vector<int>> sets = {{1, 2, 3, 4, 5, 6, 7, 8, 9},
                                                       {1, 2, 3, 4, 5, 6, 8},
                                                       {1, 2, 3, 4, 5, 7},
                                                       {1, 2, 3, 5, 7},
                                                       {1, 2, 3, 5},
                                                       {1, 2, 5},
                                                       {1, 3},
                                                       {1}};
    const bool plain = std::floor(a.lo) >= -3 && std::ceil(a.hi) <= 4;
    std::vector<Tick> ticks;
    for (const std::vector<int> &set : sets) {
        ticks.clear();
        for (int d = static_cast<int>(std::floor(a.lo)) - 1; d <= std::ceil(a.hi); ++d)
            for (int m : set) {
                const double u = d + std::log10(static_cast<double>(m));
                if (u < a.lo - 1e-9 || u > a.hi + 1e-9)
                    continue;
                const double v = m * std::pow(10.0, d);
                if (plain)
                    ticks.push_back({u, true, {tick_text(v, std::pow(10.0, d))}});
                else
                    ticks.push_back(
                        {u, true, Label::power_of_ten(d, m == 1 ? "" : std::to_string(m))});
            }
        if (static_cast<int>(ticks.size()) <= target + 1 && labels_fit(ticks, a, along))
            break;
    }
    return ticks;
}

// The ticks of an axis.  A log axis spanning two decades or more gets 10^n
// labels (every decade, or every second, third... where they would crowd)
// and minor ticks at 2..9; a narrower one gets plain values.
template <class Extent> std::vector<Tick> axis_ticks(const Axis &a, int target, Extent along)
{
    if (!a.log)
        return linear_ticks(a, target, along);
    const int d0 = static_cast<int>(std::ceil(a.lo - 1e-9));
    const int d1 = static_cast<int>(std::floor(a.hi + 1e-9));
    if (d1 - d0 < 1)
        return narrow_log_ticks(a, target, along);
    const double per_decade = a.length() / (a.hi - a.lo);
    double extent = 0;
    for (int d = d0; d <= d1; ++d)
        extent = std::max(extent, along(Label::power_of_ten(d)));
    int stride = 1;
    for (int s : {1, 2, 3, 5, 10, 20})
        if (s * per_decade >= extent + 8 || s == 20) {
            stride = s;
            break;
        }
    std::vector<Tick> ticks;
    for (int d = static_cast<int>(std::floor(a.lo)); d <= d1; ++d) {
        if (d >= d0)
            ticks.push_back({static_cast<double>(d), d % stride == 0, Label::power_of_ten(d)});
        if (per_decade >= 25)
            for (int m = 2; m <= 9; ++m) {
                const double u = d + std::log10(static_cast<double>(m));
                if (u >= a.lo && u <= a.hi)
                    ticks.push_back({u, false, {}, true});
            }
    }
    return ticks;
}

// A line of pixel width 1 on the pixel grid: coordinates of its centre.
double crisp(double p)
{
    return std::floor(p) + 0.5;
}

void frame(cairo_t *cr, double x0, double y0, double x1, double y1)
{
    set_grey(cr, 0.2);
    cairo_set_line_width(cr, 1);
    cairo_set_dash(cr, nullptr, 0, 0);
    cairo_rectangle(cr, x0 + 0.5, y0 + 0.5, x1 - x0 - 1, y1 - y0 - 1);
    cairo_stroke(cr);
}

void set_line_style(cairo_t *cr, LineStyle style, double width)
{
    cairo_set_line_width(cr, width);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    if (style == LineStyle::dashed) {
        const double dash[] = {6, 4};
        cairo_set_dash(cr, dash, 2, 0);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    } else if (style == LineStyle::dotted) {
        const double dash[] = {0.5, 3.2};
        cairo_set_dash(cr, dash, 2, 0);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    } else {
        cairo_set_dash(cr, nullptr, 0, 0);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    }
}

struct Point {
    double x, y;
};

struct Box {
    double x0, y0, x1, y1;
    bool contains(const Point &p) const { return p.x >= x0 && p.x <= x1 && p.y >= y0 && p.y <= y1; }
    bool overlaps(const Box &b) const { return x0 < b.x1 && b.x0 < x1 && y0 < b.y1 && b.y0 < y1; }
};

// ---------------------------------------------------------------------------
// The profile plot.

constexpr double kProfileLeft = 78, kProfileRight = 24, kProfileBottom = 58, kProfileGap = 44;

void check_profile_plot(const std::string &path, const ProfilePlot &plot)
{
    if (!plot_size_ok(plot.page_width, plot.page_height))
        throw InputError(path + ": plot size " + num(plot.page_width) + " x " +
                         num(plot.page_height) + ": expected 100 to 20000 on each side");
    if (plot.panels.empty())
        throw InputError(path + ": the profile plot has no panels");
    if (!(plot.z_max > plot.z_min) || !std::isfinite(plot.z_min) || !std::isfinite(plot.z_max))
        throw InputError(path + ": altitude range " + num(plot.z_min) + " km to " +
                         num(plot.z_max) + " km: expected z_min below z_max");
    const size_t n = plot.altitude.size();
    for (size_t p = 0; p < plot.panels.size(); ++p)
        for (const Curve &c : plot.panels[p].curves) {
            const std::string where =
                path + ": panel " + std::to_string(p + 1) + ", curve '" + c.label + "': ";
            if (c.x.size() != n)
                throw InputError(where + std::to_string(c.x.size()) +
                                 " values, expected one per altitude (" + std::to_string(n) + ")");
            if (c.low.size() != c.high.size() || (!c.low.empty() && c.low.size() != n))
                throw InputError(where + "band of " + std::to_string(c.low.size()) + " low and " +
                                 std::to_string(c.high.size()) +
                                 " high values, expected none or one per altitude (" +
                                 std::to_string(n) + ")");
        }
}

// The x axis of a panel: the range of its finite values (positive on a log
// axis) at altitudes z_min to z_max, bands included, with a margin.  A log
// axis shows at most max_decades below the largest value (noise near zero
// would squeeze the profile into a corner otherwise) and at least 0.6.
Axis panel_axis(const ProfilePlot &plot, const Panel &panel, double x0, double x1)
{
    double lo = INFINITY, hi = -INFINITY;
    const std::vector<double> &alt = plot.altitude;
    auto take = [&](const std::vector<double> &v) {
        for (size_t i = 0; i < v.size() && i < alt.size(); ++i) {
            if (!(alt[i] >= plot.z_min && alt[i] <= plot.z_max) || !std::isfinite(v[i]))
                continue;
            if (panel.log_x && !(v[i] > 0))
                continue;
            lo = std::min(lo, v[i]);
            hi = std::max(hi, v[i]);
        }
    };
    for (const Curve &c : panel.curves) {
        take(c.x);
        take(c.low);
        take(c.high);
    }
    Axis a;
    a.log = panel.log_x;
    a.p0 = x0;
    a.p1 = x1;
    if (panel.log_x) {
        if (!std::isfinite(lo)) {
            a.lo = -4;
            a.hi = -2;
            return a;
        }
        double l = std::log10(lo), h = std::log10(hi);
        const double margin = std::max(0.04 * (h - l), 0.02);
        h += margin;
        l = std::max(l - margin, h - panel.max_decades);
        if (h - l < 0.6) {
            const double mid = (h + l) / 2;
            l = mid - 0.3;
            h = mid + 0.3;
        }
        a.lo = l;
        a.hi = h;
        return a;
    }
    if (!std::isfinite(lo)) {
        lo = 0;
        hi = 1;
    } else if (!(hi > lo)) {
        const double d = lo != 0 ? 0.1 * std::fabs(lo) : 1.0;
        lo -= d;
        hi += d;
    }
    const double margin = 0.05 * (hi - lo);
    a.lo = lo - margin;
    a.hi = hi + margin;
    return a;
}

// Runs of drawable points of one series, broken at NaN (and <= 0 on a log
// axis).  Only the altitudes shown and one beyond each end are taken, so the
// lines run out to the frame and are clipped there.
std::vector<std::vector<Point>> runs(const std::vector<double> &v, const std::vector<double> &alt,
                                     size_t first, size_t last, const Axis &x, const Axis &y)
{
    std::vector<std::vector<Point>> out;
    std::vector<Point> run;
    const double far = 1e4;
    for (size_t i = first; i < last; ++i) {
        const bool ok = std::isfinite(v[i]) && (!x.log || v[i] > 0);
        if (!ok) {
            if (!run.empty())
                out.push_back(std::move(run));
            run.clear();
            continue;
        }
        const double px =
            std::clamp(x.map(v[i]), std::min(x.p0, x.p1) - far, std::max(x.p0, x.p1) + far);
        run.push_back({px, y.map(alt[i])});
    }
    if (!run.empty())
        out.push_back(std::move(run));
    return out;
}

// Runs of a curve's band: altitudes where both its low and high values are
// drawable, as the lower and the upper edge.
std::vector<std::pair<std::vector<Point>, std::vector<Point>>>
band_runs(const Curve &c, const std::vector<double> &alt, size_t first, size_t last, const Axis &x,
          const Axis &y)
{
    std::vector<double> low(c.low.size(), NAN), high(c.high.size(), NAN);
    auto ok = [&](double v) { return std::isfinite(v) && (!x.log || v > 0); };
    for (size_t i = first; i < last; ++i)
        if (ok(c.low[i]) && ok(c.high[i])) {
            low[i] = c.low[i];
            high[i] = c.high[i];
        }
    auto lows = runs(low, alt, first, last, x, y);
    auto highs = runs(high, alt, first, last, x, y);
    std::vector<std::pair<std::vector<Point>, std::vector<Point>>> out;
    for (size_t k = 0; k < lows.size(); ++k)
        if (lows[k].size() >= 2)
            out.emplace_back(std::move(lows[k]), std::move(highs[k]));
    return out;
}

// Points every few pixels along a run, for the legend to count.
void sample_run(const std::vector<Point> &run, const Box &inside, std::vector<Point> &out)
{
    for (size_t i = 0; i < run.size(); ++i) {
        if (inside.contains(run[i]))
            out.push_back(run[i]);
        if (i + 1 == run.size())
            break;
        const Point a = run[i], b = run[i + 1];
        const double len = std::hypot(b.x - a.x, b.y - a.y);
        const int n = static_cast<int>(std::min(std::ceil(len / 3.0), 4000.0));
        for (int k = 1; k < n; ++k) {
            const double f = static_cast<double>(k) / n;
            const Point p{a.x + f * (b.x - a.x), a.y + f * (b.y - a.y)};
            if (inside.contains(p))
                out.push_back(p);
        }
    }
}

void path_of(cairo_t *cr, const std::vector<Point> &run)
{
    cairo_move_to(cr, run[0].x, run[0].y);
    for (size_t i = 1; i < run.size(); ++i)
        cairo_line_to(cr, run[i].x, run[i].y);
}

constexpr double kLegendRow = 17, kLegendPad = 6, kLegendSample = 26, kLegendInset = 8;

// Text in lines no wider than `width` in the font set: broken after a
// space or a path's '/', and a word wider than a line wherever it must.
std::vector<std::string> wrapped_lines(cairo_t *cr, const std::string &s, double width)
{
    std::vector<std::string> lines;
    std::string line;
    size_t at = 0;
    while (at < s.size()) {
        const size_t after = s.find_first_of(" /", at);
        std::string word =
            s.substr(at, after == std::string::npos ? std::string::npos : after - at + 1);
        at = after == std::string::npos ? s.size() : after + 1;
        while (!word.empty()) {
            const std::string with = line + word;
            // The trailing space of a line takes no room.
            if (text_width(cr, with.substr(0, with.find_last_not_of(' ') + 1)) <= width) {
                line = with;
                break;
            }
            if (!line.empty()) {
                lines.push_back(line);
                line.clear();
                continue;
            }
            // A word wider than a line: as much of it as fits (one
            // character at least; UTF-8 sequences kept whole).
            size_t n = 1;
            for (size_t k = 1; k <= word.size(); ++k)
                if (k == word.size() || (static_cast<unsigned char>(word[k]) & 0xc0) != 0x80) {
                    if (text_width(cr, word.substr(0, k)) > width)
                        break;
                    n = k;
                }
            while (n < word.size() && (static_cast<unsigned char>(word[n]) & 0xc0) == 0x80)
                ++n;
            lines.push_back(word.substr(0, n));
            word.erase(0, n);
        }
    }
    if (!line.empty())
        lines.push_back(line);
    for (std::string &l : lines)
        l.erase(l.find_last_not_of(' ') + 1);
    return lines;
}

// A heading that is never cut: on one line at `size` if it fits, else on
// two at the largest size down to min_size that fits them, else on as
// many lines as it takes at min_size.  Leaves that font set.
struct Heading {
    std::vector<std::string> lines;
    double size;
};

Heading fit_heading(cairo_t *cr, const std::string &s, double width, double size, double min_size,
                    bool bold)
{
    set_font(cr, size, bold);
    if (text_width(cr, s) <= width)
        return {{s}, size};
    for (double z = size; z >= min_size; z -= 1) {
        set_font(cr, z, bold);
        std::vector<std::string> lines = wrapped_lines(cr, s, width);
        if (lines.size() <= 2)
            return {lines, z};
    }
    set_font(cr, min_size, bold);
    return {wrapped_lines(cr, s, width), min_size};
}

void draw_profile_plot(cairo_t *cr, const ProfilePlot &plot)
{
    const double W = plot.page_width, H = plot.page_height;
    const double bottom = std::floor(H - kProfileBottom);
    const size_t np = plot.panels.size();
    const double panel_w = (W - kProfileLeft - kProfileRight - kProfileGap * (np - 1)) / np;

    // The title and the subtitle, wrapped (or smaller) rather than cut at
    // the page's edge; the panels start below them.
    const double text_w = W - kProfileLeft - kProfileRight;
    set_grey(cr, 0.1);
    const Heading title = fit_heading(cr, plot.title, text_w, kTitleFont, 11, true);
    double y_text = 30;
    for (size_t i = 0; i < title.lines.size(); ++i) {
        if (i > 0)
            y_text += std::ceil(1.25 * title.size);
        text(cr, kProfileLeft, y_text, title.lines[i]);
    }
    double top = y_text + 26;
    if (!plot.subtitle.empty()) {
        set_grey(cr, 0.27);
        const Heading sub = fit_heading(cr, plot.subtitle, text_w, kFontSize, 9, false);
        y_text += 22;
        for (size_t i = 0; i < sub.lines.size(); ++i) {
            if (i > 0)
                y_text += std::ceil(1.3 * sub.size);
            text(cr, kProfileLeft, y_text, sub.lines[i]);
        }
        top = y_text + 22;
    }
    top = std::min(top, bottom - 100);

    const Axis y{plot.z_min, plot.z_max, false, bottom, top};
    set_font(cr, kFontSize);
    const std::vector<Tick> y_ticks = axis_ticks(y, static_cast<int>((bottom - top) / 45),
                                                 [&](const Label &) { return kFontSize + 4; });

    // The altitudes shown, and one beyond each end.
    const std::vector<double> &alt = plot.altitude;
    size_t first = 0, last = alt.size();
    while (first < alt.size() && alt[first] < plot.z_min)
        ++first;
    while (last > first && alt[last - 1] > plot.z_max)
        --last;
    first = first > 0 ? first - 1 : 0;
    last = std::min(alt.size(), last + 1);

    for (size_t p = 0; p < np; ++p) {
        const Panel &panel = plot.panels[p];
        const double x0 = std::floor(kProfileLeft + p * (panel_w + kProfileGap));
        const double x1 = std::floor(x0 + panel_w);
        const Box area{x0, top, x1, bottom};
        const Axis x = panel_axis(plot, panel, x0, x1);
        // Labels of the altitude lines and bands, drawn over the curves on a
        // pale backing; the legend avoids them.
        struct PendingLabel {
            Box box;
            double x, y;
            std::string text;
            Colour colour;
        };
        std::vector<PendingLabel> labels;

        cairo_save(cr);
        cairo_rectangle(cr, x0, top, x1 - x0, bottom - top);
        cairo_clip(cr);

        // Bands across the panel, behind everything.
        for (const AltitudeBand &b : plot.bands) {
            const double lo = std::max(std::min(b.low, b.high), plot.z_min);
            const double hi = std::min(std::max(b.low, b.high), plot.z_max);
            if (!(hi > lo))
                continue;
            const double ya = y.map(hi), yb = y.map(lo);
            set_rgb(cr, b.colour, 0.3);
            cairo_rectangle(cr, x0, ya, x1 - x0, yb - ya);
            cairo_fill(cr);
            if (p == 0 && !b.label.empty()) {
                set_font(cr, kSmallFont);
                const double ty = yb - ya >= 17 ? ya + 13 : ya - 4;
                const double w = text_width(cr, b.label);
                labels.push_back({{x0 + 3, ty - 11, x0 + 9 + w, ty + 3},
                                  x0 + 6,
                                  ty,
                                  b.label,
                                  {b.colour.r * 0.5, b.colour.g * 0.5, b.colour.b * 0.5}});
            }
        }

        // Grid.
        cairo_set_line_width(cr, 1);
        cairo_set_dash(cr, nullptr, 0, 0);
        for (const Tick &t : y_ticks) {
            set_grey(cr, 0.87);
            cairo_move_to(cr, x0, crisp(y.at(t.u)));
            cairo_line_to(cr, x1, crisp(y.at(t.u)));
            cairo_stroke(cr);
        }
        set_font(cr, kFontSize);
        const std::vector<Tick> x_ticks =
            axis_ticks(x, static_cast<int>((x1 - x0) / 70),
                       [&](const Label &l) { return label_width(cr, l); });
        for (const Tick &t : x_ticks) {
            set_grey(cr, t.minor ? 0.94 : 0.87);
            cairo_move_to(cr, crisp(x.at(t.u)), top);
            cairo_line_to(cr, crisp(x.at(t.u)), bottom);
            cairo_stroke(cr);
        }

        // Altitude lines, labelled once at the right of the last panel.
        for (const AltitudeLine &l : plot.lines) {
            if (!(l.altitude >= plot.z_min && l.altitude <= plot.z_max))
                continue;
            const double py = y.map(l.altitude);
            set_grey(cr, 0.45);
            const double dash[] = {4, 3};
            cairo_set_dash(cr, dash, 2, 0);
            cairo_set_line_width(cr, 1.2);
            cairo_move_to(cr, x0, py);
            cairo_line_to(cr, x1, py);
            cairo_stroke(cr);
            cairo_set_dash(cr, nullptr, 0, 0);
            if (p + 1 == np && !l.label.empty()) {
                set_font(cr, kSmallFont);
                const double w = text_width(cr, l.label);
                const double ty = py - 14 > top ? py - 5 : py + 14;
                labels.push_back({{x1 - 10 - w, ty - 11, x1 - 4, ty + 3},
                                  x1 - 7 - w,
                                  ty,
                                  l.label,
                                  {0.3, 0.3, 0.3}});
            }
        }

        // Error bands, then the curves over them.
        std::vector<Point> occupied;
        for (const Curve &c : panel.curves) {
            if (c.low.empty())
                continue;
            set_rgb(cr, c.colour, 0.2);
            for (const auto &[lower, upper] : band_runs(c, alt, first, last, x, y)) {
                path_of(cr, lower);
                for (size_t i = upper.size(); i-- > 0;)
                    cairo_line_to(cr, upper[i].x, upper[i].y);
                cairo_close_path(cr);
                cairo_fill(cr);
                sample_run(lower, area, occupied);
                sample_run(upper, area, occupied);
            }
        }
        for (const Curve &c : panel.curves) {
            set_rgb(cr, c.colour);
            set_line_style(cr, c.style, 1.6);
            for (const auto &run : runs(c.x, alt, first, last, x, y)) {
                if (run.size() == 1) {
                    cairo_new_sub_path(cr);
                    cairo_arc(cr, run[0].x, run[0].y, 1.4, 0, 2 * kPi);
                    cairo_fill(cr);
                } else {
                    path_of(cr, run);
                    cairo_stroke(cr);
                }
                sample_run(run, area, occupied);
            }
        }
        set_font(cr, kSmallFont);
        for (const PendingLabel &l : labels) {
            set_grey(cr, 1.0, 0.7);
            cairo_rectangle(cr, l.box.x0, l.box.y0, l.box.x1 - l.box.x0, l.box.y1 - l.box.y0);
            cairo_fill(cr);
            set_rgb(cr, l.colour);
            text(cr, l.x, l.y, l.text);
        }
        cairo_restore(cr);

        // Frame, ticks and their labels, the axis label.
        frame(cr, x0, top, x1, bottom);
        set_grey(cr, 0.2);
        cairo_set_line_width(cr, 1);
        set_font(cr, kFontSize);
        for (const Tick &t : x_ticks) {
            const double px = crisp(x.at(t.u));
            cairo_move_to(cr, px, bottom);
            cairo_line_to(cr, px, bottom + (t.minor ? 3 : 5));
            cairo_stroke(cr);
            if (t.major)
                draw_label(cr, px, bottom + 20, t.label, 0.5, false);
        }
        if (p == 0)
            for (const Tick &t : y_ticks) {
                const double py = crisp(y.at(t.u));
                cairo_move_to(cr, x0 - 5, py);
                cairo_line_to(cr, x0, py);
                cairo_stroke(cr);
                draw_label(cr, x0 - 8, py, t.label, 1.0, true);
            }
        text(cr, (x0 + x1) / 2, H - 14, panel.x_label, 0.5);

        // The legend, in the inner corner whose box covers the fewest curve
        // points (then the fewest labels); ties go upper right, upper left,
        // lower right, lower left.
        std::vector<const Curve *> entries;
        for (const Curve &c : panel.curves)
            if (!c.label.empty())
                entries.push_back(&c);
        if (entries.empty())
            continue;
        double tw = 0;
        for (const Curve *c : entries)
            tw = std::max(tw, text_width(cr, c->label));
        const double bw = 3 * kLegendPad + kLegendSample + tw;
        const double bh = kLegendRow * entries.size() + kLegendPad;
        const Point corners[] = {{x1 - kLegendInset - bw, top + kLegendInset},
                                 {x0 + kLegendInset, top + kLegendInset},
                                 {x1 - kLegendInset - bw, bottom - kLegendInset - bh},
                                 {x0 + kLegendInset, bottom - kLegendInset - bh}};
        Box best{};
        size_t best_points = SIZE_MAX, best_labels = SIZE_MAX;
        for (const Point &c : corners) {
            const Box b{c.x, c.y, c.x + bw, c.y + bh};
            const Box near{b.x0 - 2, b.y0 - 2, b.x1 + 2, b.y1 + 2};
            const size_t n = static_cast<size_t>(
                std::count_if(occupied.begin(), occupied.end(),
                              [&](const Point &q) { return near.contains(q); }));
            const size_t m = static_cast<size_t>(
                std::count_if(labels.begin(), labels.end(),
                              [&](const PendingLabel &l) { return l.box.overlaps(b); }));
            if (n < best_points || (n == best_points && m < best_labels)) {
                best = b;
                best_points = n;
                best_labels = m;
            }
        }
        cairo_save(cr);
        set_grey(cr, 1.0, 0.85);
        cairo_rectangle(cr, best.x0, best.y0, bw, bh);
        cairo_fill_preserve(cr);
        set_grey(cr, 0.73);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
        double ly = best.y0 + kLegendPad + kLegendRow / 2 - 2;
        for (const Curve *c : entries) {
            const double lx = best.x0 + kLegendPad;
            if (!c->low.empty()) {
                set_rgb(cr, c->colour, 0.2);
                cairo_rectangle(cr, lx, ly - 5, kLegendSample, 10);
                cairo_fill(cr);
            }
            set_rgb(cr, c->colour);
            set_line_style(cr, c->style, 2);
            cairo_move_to(cr, lx, ly);
            cairo_line_to(cr, lx + kLegendSample, ly);
            cairo_stroke(cr);
            set_grey(cr, 0.1);
            text(cr, lx + kLegendSample + kLegendPad, ly, c->label, 0.0, true);
            ly += kLegendRow;
        }
        cairo_restore(cr);
    }

    set_grey(cr, 0.1);
    set_font(cr, kFontSize);
    text_up(cr, 22, (top + bottom) / 2, plot.height_label);
}

// ---------------------------------------------------------------------------
// The quicklook.

// A perceptually ordered map from dark blue-violet through teal and green to
// yellow (viridis), at eleven even steps; colours between are interpolated.
constexpr unsigned char kMap[11][3] = {
    {68, 1, 84},    {72, 36, 117},  {65, 68, 135},  {53, 95, 141},  {42, 120, 142}, {33, 145, 140},
    {34, 168, 132}, {68, 191, 112}, {122, 209, 81}, {189, 223, 38}, {253, 231, 37}};

// 256 opaque ARGB32 pixels along the map.
std::vector<std::uint32_t> colour_table()
{
    std::vector<std::uint32_t> t(256);
    for (int i = 0; i < 256; ++i) {
        const double f = i / 255.0 * 10.0;
        const int k = std::min(static_cast<int>(f), 9);
        const double w = f - k;
        std::uint32_t px = 0xff000000u;
        for (int c = 0; c < 3; ++c) {
            const double v = kMap[k][c] * (1 - w) + kMap[k + 1][c] * w;
            px |= static_cast<std::uint32_t>(std::lround(v)) << (16 - 8 * c);
        }
        t[static_cast<size_t>(i)] = px;
    }
    return t;
}

void check_quicklook(const std::string &path, const Quicklook &q)
{
    if (!plot_size_ok(q.page_width, q.page_height))
        throw InputError(path + ": plot size " + num(q.page_width) + " x " + num(q.page_height) +
                         ": expected 100 to 20000 on each side");
    const size_t np = q.time_start.size(), nh = q.height.size();
    if (np == 0 || q.time_stop.size() != np)
        throw InputError(path + ": " + std::to_string(np) + " profile start times and " +
                         std::to_string(q.time_stop.size()) +
                         " stop times: expected one of each per profile, at least one profile");
    if (nh == 0)
        throw InputError(path + ": the quicklook has no heights");
    if (q.fields.empty())
        throw InputError(path + ": the quicklook has no fields");
    for (size_t p = 0; p < np; ++p)
        if (!std::isfinite(q.time_start[p]) || !std::isfinite(q.time_stop[p]) ||
            q.time_stop[p] < q.time_start[p])
            throw InputError(path + ": profile " + std::to_string(p + 1) + " runs from " +
                             num(q.time_start[p]) + " s to " + num(q.time_stop[p]) +
                             " s: expected finite times, the stop not before the start");
    for (size_t h = 0; h < nh; ++h)
        if (!std::isfinite(q.height[h]) || (h > 0 && !(q.height[h] > q.height[h - 1])))
            throw InputError(path + ": height " + std::to_string(h + 1) + " (" + num(q.height[h]) +
                             " km): expected finite heights, ascending");
    for (const QuicklookField &f : q.fields) {
        if (f.values.size() != np * nh)
            throw InputError(path + ": field '" + f.label +
                             "': " + std::to_string(f.values.size()) + " values, expected " +
                             std::to_string(np) + " profiles x " + std::to_string(nh) +
                             " heights = " + std::to_string(np * nh));
        if (f.fixed_scale && !(std::isfinite(f.low) && std::isfinite(f.high) && f.low < f.high &&
                               (!f.log_scale || f.low > 0)))
            throw InputError(path + ": field '" + f.label + "': colour scale " + num(f.low) +
                             " to " + num(f.high) + ": expected finite limits, the lower below " +
                             "the upper" + (f.log_scale ? " and above 0 (a log scale)" : ""));
    }
}

// The colour limits of a field, in axis units (log10 on a log scale): its
// fixed scale, or its 1st and 99th percentiles.  False when it has nothing
// to draw.
bool colour_limits(const QuicklookField &f, double &lo, double &hi)
{
    std::vector<double> v;
    v.reserve(f.values.size());
    for (double x : f.values)
        if (std::isfinite(x) && (!f.log_scale || x > 0))
            v.push_back(x);
    if (f.fixed_scale) {
        lo = f.log_scale ? std::log10(f.low) : f.low;
        hi = f.log_scale ? std::log10(f.high) : f.high;
        return !v.empty();
    }
    if (v.empty()) {
        lo = 0;
        hi = 1;
        return false;
    }
    const size_t n = v.size();
    const size_t k_lo = static_cast<size_t>(std::lround(0.01 * (n - 1)));
    const size_t k_hi = static_cast<size_t>(std::lround(0.99 * (n - 1)));
    std::nth_element(v.begin(), v.begin() + k_lo, v.end());
    lo = v[k_lo];
    std::nth_element(v.begin(), v.begin() + k_hi, v.end());
    hi = v[k_hi];
    if (f.log_scale) {
        lo = std::log10(lo);
        hi = std::log10(hi);
    }
    if (!(hi > lo)) {
        const double d = f.log_scale ? 0.5 : (lo != 0 ? 0.1 * std::fabs(lo) : 1.0);
        lo -= d;
        hi += d;
    }
    return true;
}

// A field's cells resampled on a grid of `columns` x `rows` image pixels
// over the panel: column c shows profile column_profile[c] (none when
// SIZE_MAX), row r height row_height[r].  Missing values are transparent, so
// the panel's background shows through.
Surface cell_image(const QuicklookField &f, size_t heights,
                   const std::vector<size_t> &column_profile, const std::vector<size_t> &row_height,
                   double lo, double hi, const std::vector<std::uint32_t> &table)
{
    const size_t columns = column_profile.size(), rows = row_height.size();
    Surface img(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(columns),
                                           static_cast<int>(rows)));
    if (cairo_surface_status(img.get()) != CAIRO_STATUS_SUCCESS)
        return img;
    cairo_surface_flush(img.get());
    unsigned char *data = cairo_image_surface_get_data(img.get());
    const size_t stride = static_cast<size_t>(cairo_image_surface_get_stride(img.get())) / 4;
    auto *px = reinterpret_cast<std::uint32_t *>(data);
    const double scale = 255.0 / (hi - lo);
    for (size_t c = 0; c < columns; ++c) {
        const size_t p = column_profile[c];
        for (size_t r = 0; r < rows; ++r) {
            std::uint32_t colour = 0;
            if (p != SIZE_MAX) {
                const double v = f.values[p * heights + row_height[r]];
                if (std::isfinite(v) && (!f.log_scale || v > 0)) {
                    const double u = f.log_scale ? std::log10(v) : v;
                    colour =
                        table[static_cast<size_t>(std::clamp((u - lo) * scale, 0.0, 255.0) + 0.5)];
                }
            }
            px[r * stride + c] = colour;
        }
    }
    cairo_surface_mark_dirty(img.get());
    return img;
}

constexpr double kQuickLeft = 78, kQuickRight = 132, kQuickTop = 46, kQuickBottom = 54;
constexpr double kCaption = 20, kQuickGap = 12, kBarGap = 12, kBarWidth = 16;
constexpr double kMaxImageSide = 32000;

void draw_quicklook(cairo_t *cr, const Quicklook &q, bool raster)
{
    const double W = q.page_width, H = q.page_height;
    const size_t np = q.time_start.size(), nh = q.height.size(), nf = q.fields.size();
    const std::vector<std::uint32_t> table = colour_table();

    // The title (a long site name), smaller or on two lines rather than cut.
    set_grey(cr, 0.1);
    const Heading title = fit_heading(cr, q.title, W - kQuickLeft - 24, kTitleFont, 11, true);
    for (size_t i = 0; i < title.lines.size(); ++i)
        text(cr, kQuickLeft,
             title.lines.size() == 1 ? 30
                                     : 22 + static_cast<double>(i) * std::ceil(1.25 * title.size),
             title.lines[i]);

    double t0 = INFINITY, t1 = -INFINITY;
    for (size_t p = 0; p < np; ++p) {
        t0 = std::min(t0, q.time_start[p]);
        t1 = std::max(t1, q.time_stop[p]);
    }
    if (!(t1 > t0))
        t1 = t0 + 60;
    const double dz = nh > 1 ? (q.height.back() - q.height.front()) / (nh - 1) : 0.1;
    const double z0 = q.height.front() - dz / 2, z1 = q.height.back() + dz / 2;

    const double x0 = kQuickLeft, x1 = std::floor(W - kQuickRight);
    // The first or the last profiles narrower than a few pixels together
    // (those less than a pixel apart) would hide under the frame: the axis
    // then reaches two pixels beyond them.
    const double data_t0 = t0, data_t1 = t1;
    {
        const double per_pixel = (t1 - t0) / (x1 - x0);
        std::vector<size_t> by_start(np);
        for (size_t p = 0; p < np; ++p)
            by_start[p] = p;
        std::stable_sort(by_start.begin(), by_start.end(),
                         [&](size_t a, size_t b) { return q.time_start[a] < q.time_start[b]; });
        double first_end = q.time_stop[by_start.front()];
        for (size_t k = 1; k < np && q.time_start[by_start[k]] - first_end < per_pixel; ++k)
            first_end = std::max(first_end, q.time_stop[by_start[k]]);
        double last_begin = q.time_start[by_start.back()];
        for (size_t k = np - 1; k-- > 0 && last_begin - q.time_stop[by_start[k]] < per_pixel;)
            last_begin = std::min(last_begin, q.time_start[by_start[k]]);
        t0 -= first_end - data_t0 < 3 * per_pixel ? 2 * per_pixel : 0.0;
        t1 += data_t1 - last_begin < 3 * per_pixel ? 2 * per_pixel : 0.0;
    }
    const double panel_h =
        (H - kQuickTop - kQuickBottom - nf * kCaption - (nf - 1) * kQuickGap) / nf;
    const Axis t{t0, t1, false, x0, x1};
    const std::vector<TimeTick> tt = time_axis_ticks(t0, t1, x1 - x0);

    // The span of each profile on the page.  A gap to the next profile of
    // less than a pixel is closed: it cannot be drawn faithfully, and drawn
    // as a whole pixel it would stripe the picture.
    std::vector<double> xa(np), xb(np);
    std::vector<size_t> order(np);
    for (size_t p = 0; p < np; ++p) {
        xa[p] = t.map(q.time_start[p]);
        xb[p] = t.map(q.time_stop[p]);
        order[p] = p;
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return q.time_start[a] < q.time_start[b]; });
    for (size_t k = 0; k + 1 < np; ++k) {
        const size_t p = order[k], n = order[k + 1];
        const double gap = xa[n] - xb[p];
        if (gap >= 0 && gap < 1 && xb[p] > xa[p])
            xb[p] = xa[n];
    }

    // The cell image's grid: a pixel of the page per pixel of a PNG, two per
    // point on SVG and PDF (there no finer than the heights).  Each column
    // shows the profile whose span holds its centre (the later one where
    // spans overlap), each row the height bin holding its centre.
    const double panel_rows = std::floor(panel_h);
    const double over = raster ? 1.0 : 2.0;
    const size_t columns = static_cast<size_t>(std::min((x1 - x0) * over, kMaxImageSide));
    const size_t rows = static_cast<size_t>(
        raster ? panel_rows
               : std::min({panel_rows * over, static_cast<double>(nh), kMaxImageSide}));
    std::vector<size_t> column_profile(columns, SIZE_MAX), row_height(rows);
    std::vector<bool> spanned(columns, false);
    const double per_column = (x1 - x0) / columns;
    for (size_t p = 0; p < np; ++p) {
        const double ca = std::ceil((xa[p] - x0) / per_column - 0.5);
        const double cb = std::ceil((xb[p] - x0) / per_column - 0.5);
        for (double c = std::max(ca, 0.0); c < std::min(cb, static_cast<double>(columns)); c += 1) {
            column_profile[static_cast<size_t>(c)] = p;
            spanned[static_cast<size_t>(c)] = true;
        }
    }
    // A profile whose span holds no column's centre (a minute of a month)
    // takes the column that holds its middle where no profile has it: it
    // is seen, and a gap stays a gap.
    for (size_t p = 0; p < np; ++p) {
        const double ca = std::ceil((xa[p] - x0) / per_column - 0.5);
        const double cb = std::ceil((xb[p] - x0) / per_column - 0.5);
        if (cb > ca)
            continue;
        const double c = std::floor(((xa[p] + xb[p]) / 2 - x0) / per_column);
        const size_t k = static_cast<size_t>(std::clamp(c, 0.0, columns - 1.0));
        if (!spanned[k])
            column_profile[k] = p;
    }
    for (size_t r = 0; r < rows; ++r) {
        const double z = z1 - (r + 0.5) / rows * (z1 - z0);
        const double h = std::floor((z - z0) / dz);
        row_height[r] = static_cast<size_t>(std::clamp(h, 0.0, nh - 1.0));
    }

    for (size_t k = 0; k < nf; ++k) {
        const QuicklookField &f = q.fields[k];
        const double top = std::floor(kQuickTop + kCaption + k * (panel_h + kCaption + kQuickGap));
        const double bottom = top + panel_rows;
        const Axis y{z0, z1, false, bottom, top};
        double lo, hi;
        const bool any = colour_limits(f, lo, hi);

        set_grey(cr, 0.1);
        set_font(cr, kFontSize, true);
        text(cr, x0, top - 6, f.label);

        // The cells, nearest-neighbour: each image pixel a sharp block.
        if (any) {
            Surface img = cell_image(f, nh, column_profile, row_height, lo, hi, table);
            cairo_save(cr);
            cairo_rectangle(cr, x0, top, x1 - x0, bottom - top);
            cairo_clip(cr);
            cairo_translate(cr, x0, top);
            cairo_scale(cr, (x1 - x0) / columns, (bottom - top) / rows);
            cairo_set_source_surface(cr, img.get(), 0, 0);
            cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
            cairo_paint(cr);
            cairo_restore(cr);
        } else {
            set_grey(cr, 0.5);
            set_font(cr, kFontSize);
            text(cr, (x0 + x1) / 2, (top + bottom) / 2, "no data", 0.5, true);
        }

        // Frame, time and height ticks.
        frame(cr, x0, top, x1, bottom);
        set_grey(cr, 0.2);
        cairo_set_line_width(cr, 1);
        set_font(cr, kFontSize);
        for (const TimeTick &v : tt) {
            const double px = crisp(t.map(v.t));
            cairo_move_to(cr, px, bottom);
            cairo_line_to(cr, px, bottom + 5);
            cairo_stroke(cr);
            if (k + 1 == nf)
                text(cr, px, bottom + 19, v.label, 0.5);
        }
        for (const Tick &tk : axis_ticks(y, static_cast<int>((bottom - top) / 40),
                                         [&](const Label &) { return kFontSize + 2; })) {
            const double py = crisp(y.at(tk.u));
            cairo_move_to(cr, x0 - 5, py);
            cairo_line_to(cr, x0, py);
            cairo_stroke(cr);
            draw_label(cr, x0 - 8, py, tk.label, 1.0, true);
        }
        text_up(cr, 22, (top + bottom) / 2, q.height_label);

        // The colour bar.
        const double bx0 = x1 + kBarGap, bx1 = bx0 + kBarWidth;
        Pattern grad(cairo_pattern_create_linear(0, bottom, 0, top));
        for (int i = 0; i < 11; ++i)
            cairo_pattern_add_color_stop_rgb(grad.get(), i / 10.0, kMap[i][0] / 255.0,
                                             kMap[i][1] / 255.0, kMap[i][2] / 255.0);
        cairo_set_source(cr, grad.get());
        cairo_rectangle(cr, bx0, top, kBarWidth, bottom - top);
        cairo_fill(cr);
        frame(cr, bx0, top, bx1, bottom);
        const Axis cb{lo, hi, f.log_scale, bottom, top};
        set_font(cr, kSmallFont);
        double label_w = 0;
        set_grey(cr, 0.2);
        for (const Tick &tk : axis_ticks(cb, static_cast<int>((bottom - top) / 36),
                                         [&](const Label &) { return kSmallFont + 3; })) {
            const double py = crisp(cb.at(tk.u));
            cairo_move_to(cr, bx1, py);
            cairo_line_to(cr, bx1 + (tk.minor ? 2 : 4), py);
            cairo_stroke(cr);
            if (tk.major) {
                draw_label(cr, bx1 + 7, py, tk.label, 0.0, true);
                label_w = std::max(label_w, label_width(cr, tk.label));
            }
        }
        const std::string bar_label = f.units.empty() ? f.label : f.label + " (" + f.units + ")";
        set_grey(cr, 0.1);
        double size = kFontSize;
        set_font(cr, size);
        while (size > 7 && text_width(cr, bar_label) > bottom - top) {
            size -= 1;
            set_font(cr, size);
        }
        text_up(cr, bx1 + 7 + label_w + 12, (top + bottom) / 2, bar_label);
    }

    // The time axis title, with the date (or dates) of the series.
    const std::string d0 = date_text(data_t0), d1 = date_text(std::max(data_t0, data_t1 - 1e-6));
    set_grey(cr, 0.1);
    set_font(cr, kFontSize);
    text(cr, (x0 + x1) / 2, H - 10, "time (UTC), " + (d0 == d1 ? d0 : d0 + " to " + d1), 0.5);
}

} // namespace

void write_profile_plot(OutputFile &out, const ProfilePlot &plot)
{
    const std::string &path = out.path();
    const Format format = format_of(path);
    check_profile_plot(path, plot);
    render(out, format, plot.page_width, plot.page_height, plot.title,
           [&](cairo_t *cr, bool) { draw_profile_plot(cr, plot); });
}

void write_quicklook(OutputFile &out, const Quicklook &quicklook)
{
    const std::string &path = out.path();
    const Format format = format_of(path);
    check_quicklook(path, quicklook);
    render(out, format, quicklook.page_width, quicklook.page_height, quicklook.title,
           [&](cairo_t *cr, bool raster) { draw_quicklook(cr, quicklook, raster); });
}

#endif // KAVO_RETRIEVE_HAVE_CAIRO

} // namespace kr
