// The plots: each kind written in each format, read back (PNG through cairo)
// and checked where its pixels must be.
#include "errors.h"
#include "output/plot.h"
#include "output/series_outputs.h"

#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#if __has_include(<cairo/cairo.h>)
#include <cairo/cairo.h>
#define KR_TEST_READS_PNG 1
#endif

namespace fs = std::filesystem;

namespace {

// A fresh directory per test, removed afterwards.
struct ScratchDir {
    fs::path path;
    ScratchDir()
    {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("kr_plot_") + info->test_suite_name() + "_" + info->name();
        for (char &c : name)
            if (c == '/')
                c = '_';
        path = kr_test::fresh_scratch_dir(name);
    }
    ~ScratchDir()
    {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string operator/(const std::string &file) const { return (path / file).string(); }
};

std::string head(const std::string &path, size_t n)
{
    std::ifstream f(path, std::ios::binary);
    std::string s(n, '\0');
    f.read(&s[0], static_cast<std::streamsize>(n));
    s.resize(static_cast<size_t>(f.gcount()));
    return s;
}

// A profile plot over 0 to 10 km with one curve per entry of `xs`.
kr::ProfilePlot profile_plot(const std::vector<double> &altitude,
                             const std::vector<std::vector<double>> &xs, bool log_x = false)
{
    static const kr::Colour colours[] = {{0.85, 0.1, 0.1}, {0.1, 0.65, 0.1}, {0.1, 0.2, 0.9}};
    kr::ProfilePlot p;
    p.title = "test profile";
    p.subtitle = "subtitle";
    p.altitude = altitude;
    p.z_min = 0;
    p.z_max = 10;
    kr::Panel panel{"x (units)", log_x, 6.0, {}};
    for (size_t i = 0; i < xs.size(); ++i)
        panel.curves.push_back({"curve " + std::to_string(i), xs[i], {}, {}, colours[i % 3]});
    p.panels = {panel};
    return p;
}

std::vector<double> altitudes(size_t n, double top = 10.0)
{
    std::vector<double> z(n);
    for (size_t i = 0; i < n; ++i)
        z[i] = top * i / (n - 1);
    return z;
}

// Ten contiguous one-minute profiles of twenty 0.5 km bins from 0.25 km.
kr::Quicklook quicklook(const std::vector<kr::QuicklookField> &fields)
{
    kr::Quicklook q;
    q.title = "test quicklook";
    for (int p = 0; p < 10; ++p) {
        q.time_start.push_back(1714550400.0 + 60 * p);
        q.time_stop.push_back(1714550400.0 + 60 * (p + 1));
    }
    for (int h = 0; h < 20; ++h)
        q.height.push_back(0.25 + 0.5 * h);
    q.fields = fields;
    return q;
}

// values[p * 20 + h] = f(p, h) for the quicklook above.
kr::QuicklookField field(bool log_scale, const std::function<double(int, int)> &f)
{
    kr::QuicklookField q{"field", "units", log_scale, std::vector<double>(200)};
    for (int p = 0; p < 10; ++p)
        for (int h = 0; h < 20; ++h)
            q.values[static_cast<size_t>(p * 20 + h)] = f(p, h);
    return q;
}

using Writer = std::function<void(const std::string &)>;

Writer profile_writer()
{
    const kr::ProfilePlot p = profile_plot(altitudes(11), {altitudes(11)});
    return [p](const std::string &path) { kr::write_profile_plot(path, p); };
}

Writer quicklook_writer()
{
    const kr::Quicklook q = quicklook({field(true, [](int p, int) { return p + 1.0; })});
    return [q](const std::string &path) { kr::write_quicklook(path, q); };
}

std::string message_of(const Writer &write, const std::string &path)
{
    try {
        write(path);
    } catch (const kr::InputError &e) {
        return e.what();
    }
    return "(no error)";
}

TEST(Plot, WithoutCairoEveryWriterSaysSo)
{
    if (kr::plots_available())
        GTEST_SKIP() << "built with cairo";
    for (const Writer &w : {profile_writer(), quicklook_writer()})
        EXPECT_EQ(message_of(w, "out.png"),
                  "out.png: this kavo-retrieve was built without cairo, so it writes no plots");
}

// --- Formats -----------------------------------------------------------------

struct FormatCase {
    const char *kind; // "profile" or "quicklook"
    const char *file;
    const char *signature;
};

class PlotFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(PlotFormat, TheExtensionChoosesTheFormat)
{
    if (!kr::plots_available())
        GTEST_SKIP() << "built without cairo";
    const FormatCase &c = GetParam();
    ScratchDir dir;
    const std::string path = dir / c.file;
    const bool profile = std::string(c.kind) == "profile";
    (profile ? profile_writer() : quicklook_writer())(path);
    const std::string sig = c.signature;
    EXPECT_EQ(head(path, sig.size()), sig);
    if (sig == "<?xml") {
        EXPECT_NE(head(path, 400).find("<svg"), std::string::npos);
    }
#ifdef KR_TEST_READS_PNG
    if (sig[0] == '\x89') {
        cairo_surface_t *s = cairo_image_surface_create_from_png(path.c_str());
        ASSERT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
        EXPECT_EQ(cairo_image_surface_get_width(s), profile ? 1200 : 1400);
        EXPECT_EQ(cairo_image_surface_get_height(s), profile ? 700 : 800);
        cairo_surface_destroy(s);
    }
#endif
}

INSTANTIATE_TEST_SUITE_P(Files, PlotFormat,
                         ::testing::Values(FormatCase{"profile", "p.png", "\x89PNG\r\n\x1a\n"},
                                           FormatCase{"profile", "p.svg", "<?xml"},
                                           FormatCase{"profile", "p.pdf", "%PDF-"},
                                           FormatCase{"profile", "P.PDF", "%PDF-"},
                                           FormatCase{"quicklook", "q.png", "\x89PNG\r\n\x1a\n"},
                                           FormatCase{"quicklook", "Q.Png", "\x89PNG\r\n\x1a\n"},
                                           FormatCase{"quicklook", "q.svg", "<?xml"},
                                           FormatCase{"quicklook", "q.pdf", "%PDF-"}),
                         [](const auto &info) {
                             std::string n = std::string(info.param.kind) + "_" + info.param.file;
                             for (char &ch : n)
                                 if (ch == '.')
                                     ch = '_';
                             return n;
                         });

// --- Errors ------------------------------------------------------------------

TEST(PlotErrors, BadPathsNameThePathAndTheReason)
{
    if (!kr::plots_available())
        GTEST_SKIP() << "built without cairo";
    ScratchDir dir;
    const struct {
        std::string path;
        std::string reason;
    } cases[] = {
        {dir / "plot.jpg", "unknown plot format '.jpg'; expected .png, .svg or .pdf"},
        {dir / "plot", "no extension; expected .png, .svg or .pdf"},
        {dir / "plot.d/ir", "no extension; expected .png, .svg or .pdf"},
        {dir / "no-such-dir/plot.png",
         "cannot write: the folder " + (dir / "no-such-dir") + " does not exist"},
        {dir / "no-such-dir/plot.svg",
         "cannot write: the folder " + (dir / "no-such-dir") + " does not exist"},
        {dir / "no-such-dir/plot.pdf",
         "cannot write: the folder " + (dir / "no-such-dir") + " does not exist"},
    };
    for (const Writer &w : {profile_writer(), quicklook_writer()})
        for (const auto &c : cases) {
            const std::string m = message_of(w, c.path);
            EXPECT_EQ(m.rfind(c.path + ": ", 0), 0u) << m;
            EXPECT_NE(m.find(c.reason), std::string::npos) << m;
        }
    // A directory in the file's place.
    fs::create_directories(dir.path / "taken.png");
    EXPECT_NE(message_of(profile_writer(), dir / "taken.png").find("cannot write"),
              std::string::npos);
}

TEST(PlotErrors, DataThatDoNotFitTogetherAreRefusedAndNothingIsWritten)
{
    if (!kr::plots_available())
        GTEST_SKIP() << "built without cairo";
    ScratchDir dir;
    const kr::ProfilePlot good_p = profile_plot(altitudes(11), {altitudes(11)});
    const kr::Quicklook good_q = quicklook({field(true, [](int, int) { return 1.0; })});
    const struct {
        std::function<void(kr::ProfilePlot &, kr::Quicklook &)> spoil;
        bool profile;
        std::string expected;
    } cases[] = {
        {[](kr::ProfilePlot &p, kr::Quicklook &) { p.panels[0].curves[0].x.pop_back(); }, true,
         "panel 1, curve 'curve 0': 10 values, expected one per altitude (11)"},
        {[](kr::ProfilePlot &p, kr::Quicklook &) { p.panels[0].curves[0].low.assign(11, 0); }, true,
         "band of 11 low and 0 high values"},
        {[](kr::ProfilePlot &p, kr::Quicklook &) { p.z_max = p.z_min; }, true,
         "expected z_min below z_max"},
        {[](kr::ProfilePlot &p, kr::Quicklook &) { p.panels.clear(); }, true, "no panels"},
        {[](kr::ProfilePlot &p, kr::Quicklook &) { p.page_width = 0; }, true, "plot size 0 x 700"},
        {[](kr::ProfilePlot &, kr::Quicklook &q) { q.fields[0].values.pop_back(); }, false,
         "field 'field': 199 values, expected 10 profiles x 20 heights = 200"},
        {[](kr::ProfilePlot &, kr::Quicklook &q) { q.time_stop.pop_back(); }, false,
         "10 profile start times and 9 stop times"},
        {[](kr::ProfilePlot &, kr::Quicklook &q) { q.time_stop[3] = q.time_start[3] - 1; }, false,
         "profile 4 runs from"},
        {[](kr::ProfilePlot &, kr::Quicklook &q) { q.height[5] = q.height[4]; }, false,
         "height 6 (2.25 km): expected finite heights, ascending"},
        {[](kr::ProfilePlot &, kr::Quicklook &q) { q.fields.clear(); }, false, "no fields"},
        {[](kr::ProfilePlot &, kr::Quicklook &q) {
             q.fields[0].fixed_scale = true;
             q.fields[0].low = 0.0;
             q.fields[0].high = 1.0;
         },
         false,
         "field 'field': colour scale 0 to 1: expected finite limits, the lower below the "
         "upper and above 0 (a log scale)"},
    };
    for (const auto &c : cases) {
        kr::ProfilePlot p = good_p;
        kr::Quicklook q = good_q;
        c.spoil(p, q);
        const std::string path = dir / "bad.png";
        const std::string m = c.profile
                                  ? message_of([&](auto &f) { kr::write_profile_plot(f, p); }, path)
                                  : message_of([&](auto &f) { kr::write_quicklook(f, q); }, path);
        EXPECT_EQ(m.rfind(path + ": ", 0), 0u) << m;
        EXPECT_NE(m.find(c.expected), std::string::npos) << m;
        EXPECT_FALSE(fs::exists(path)) << c.expected;
    }
}

// --- The quicklook's time axis ---------------------------------------------

// The ticks follow the span, days included: an hour in minutes, a night
// across midnight with its date there, days and weeks by their dates, never
// a row of equal labels; a narrow axis takes fewer.
TEST(QuicklookTimeAxis, TicksFollowTheSpanDaysIncluded)
{
    const double t = 1798056000; // 2026-12-23 20:00:00 UTC
    const double hour = 3600, day = 86400;
    const struct {
        const char *name;
        double t0, t1, pixels;
        std::vector<std::string> labels; // all of them, or the first few
        double step;                     // s between ticks
    } cases[] = {
        {"an hour",
         t - 2 * hour,
         t - hour,
         1190,
         {"18:00", "18:10", "18:20", "18:30", "18:40", "18:50", "19:00"},
         600},
        {"a night across midnight",
         t,
         t + 11 * hour,
         1190,
         {"20:00", "22:00", "2026-12-24", "02:00", "04:00", "06:00"},
         2 * hour},
        {"three days", t, t + 3 * day, 1190, {"2026-12-24", "12:00", "2026-12-25"}, 12 * hour},
        {"51 days", t, t + 51 * day, 1190, {"2026-12-24", "2026-12-31", "2027-01-07"}, 7 * day},
        {"a year", t, t + 365 * day, 1190, {}, 56 * day},
        {"a night on a narrow axis", t, t + 11 * hour, 300, {"2026-12-24"}, 6 * hour},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<kr::TimeTick> ticks = kr::time_axis_ticks(c.t0, c.t1, c.pixels);
        ASSERT_GE(ticks.size(), 2u - (c.pixels < 400 ? 1u : 0u));
        EXPECT_LE(ticks.size(), std::min<size_t>(10, static_cast<size_t>(c.pixels / 100)));
        for (size_t i = 0; i < ticks.size(); ++i) {
            EXPECT_GE(ticks[i].t, c.t0);
            EXPECT_LE(ticks[i].t, c.t1);
            if (i > 0) {
                EXPECT_EQ(ticks[i].t - ticks[i - 1].t, c.step);
                EXPECT_NE(ticks[i].label, ticks[i - 1].label);
            }
        }
        for (size_t i = 0; i < c.labels.size() && i < ticks.size(); ++i)
            EXPECT_EQ(ticks[i].label, c.labels[i]) << "tick " << i;
        EXPECT_GE(ticks.size(), c.labels.size());
    }
}

#ifdef KR_TEST_READS_PNG

// --- Pixels ------------------------------------------------------------------

struct Rgb {
    int r, g, b;
};

bool near(Rgb a, Rgb b, int tol)
{
    return std::abs(a.r - b.r) <= tol && std::abs(a.g - b.g) <= tol && std::abs(a.b - b.b) <= tol;
}

std::ostream &operator<<(std::ostream &o, Rgb c)
{
    return o << '(' << c.r << ',' << c.g << ',' << c.b << ')';
}

constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kHigh{253, 231, 37}; // the top of the colour scale
constexpr Rgb kLow{68, 1, 84};     // its bottom

// The frame of a panel: its first and last pixel column and row.
struct Frame {
    int left, right, top, bottom;
    int mid_x() const { return (left + right + 1) / 2; }
    int mid_y() const { return (top + bottom + 1) / 2; }
};

class Png {
  public:
    explicit Png(const std::string &path)
    {
        cairo_surface_t *s = cairo_image_surface_create_from_png(path.c_str());
        if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
            cairo_surface_flush(s);
            w_ = cairo_image_surface_get_width(s);
            h_ = cairo_image_surface_get_height(s);
            const int stride = cairo_image_surface_get_stride(s);
            const unsigned char *d = cairo_image_surface_get_data(s);
            for (int y = 0; y < h_; ++y)
                for (int x = 0; x < w_; ++x) {
                    const auto v = *reinterpret_cast<const uint32_t *>(d + y * stride + 4 * x);
                    px_.push_back({static_cast<int>(v >> 16 & 255), static_cast<int>(v >> 8 & 255),
                                   static_cast<int>(v & 255)});
                }
        }
        cairo_surface_destroy(s);
    }
    int width() const { return w_; }
    int height() const { return h_; }
    Rgb at(int x, int y) const { return px_[static_cast<size_t>(y * w_ + x)]; }

    // Panel frames (dark grey lines spanning a good part of the picture), in
    // reading order: pairs of columns by pairs of rows.
    std::vector<Frame> frames() const
    {
        auto dark = [](Rgb c) {
            return c.r < 80 && std::abs(c.r - c.g) < 12 && std::abs(c.g - c.b) < 12;
        };
        std::vector<int> cols, rows;
        for (int x = 0; x < w_; ++x) {
            int n = 0;
            for (int y = 0; y < h_; ++y)
                n += dark(at(x, y));
            if (n > 0.3 * h_ && (cols.empty() || cols.back() != x - 1))
                cols.push_back(x);
        }
        for (int y = 0; y < h_; ++y) {
            int n = 0;
            for (int x = 0; x < w_; ++x)
                n += dark(at(x, y));
            if (n > 0.3 * w_ && (rows.empty() || rows.back() != y - 1))
                rows.push_back(y);
        }
        std::vector<Frame> out;
        for (size_t r = 0; r + 1 < rows.size(); r += 2)
            for (size_t c = 0; c + 1 < cols.size(); c += 2)
                out.push_back({cols[c], cols[c + 1], rows[r], rows[r + 1]});
        return out;
    }

    // The column in row y of `f` nearest in colour to c, or -1 when none is
    // within `tol` (an antialiased line of 1.6 px may cover no pixel fully).
    int column_of(const Frame &f, int y, Rgb c, int tol = 60) const
    {
        int best = -1, best_d = tol + 1;
        for (int x = f.left + 1; x < f.right; ++x) {
            const Rgb p = at(x, y);
            const int d = std::max({std::abs(p.r - c.r), std::abs(p.g - c.g), std::abs(p.b - c.b)});
            if (d < best_d) {
                best_d = d;
                best = x;
            }
        }
        return best;
    }

  private:
    int w_ = 0, h_ = 0;
    std::vector<Rgb> px_;
};

Rgb rgb(const kr::Colour &c)
{
    return {static_cast<int>(std::lround(c.r * 255)), static_cast<int>(std::lround(c.g * 255)),
            static_cast<int>(std::lround(c.b * 255))};
}

struct PixelTest : ::testing::Test {
    void SetUp() override
    {
        if (!kr::plots_available())
            GTEST_SKIP() << "built without cairo";
    }
    ScratchDir dir;
};

// Curves at constant values: the middle one at the middle of the panel, the
// others symmetric about it, on a linear and on a log axis.
TEST_F(PixelTest, ConstantCurvesStandAtTheirValuesColumns)
{
    const struct {
        bool log_x;
        std::vector<double> values;
    } cases[] = {{false, {2.0}},
                 {true, {1e-3}},
                 {false, {1, 2, 3}},
                 {true, {1, 10, 100}},
                 {true, {2e-5, 2e-4, 2e-3}},
                 {true, {1, 2, 4}}};
    for (const auto &c : cases) {
        std::vector<std::vector<double>> xs;
        for (double v : c.values)
            xs.push_back(std::vector<double>(11, v));
        const kr::ProfilePlot p = profile_plot(altitudes(11), xs, c.log_x);
        const std::string path = dir / "constant.png";
        kr::write_profile_plot(path, p);
        const Png img(path);
        const std::vector<Frame> frames = img.frames();
        ASSERT_EQ(frames.size(), 1u);
        const Frame &f = frames[0];
        const int y = f.mid_y() + 40;
        const size_t mid = c.values.size() / 2;
        const int xm = img.column_of(f, y, rgb(p.panels[0].curves[mid].colour));
        EXPECT_NEAR(xm, f.mid_x(), 1.5) << "log " << c.log_x << ", " << c.values[mid];
        if (c.values.size() == 3) {
            const int xl = img.column_of(f, y, rgb(p.panels[0].curves[0].colour));
            const int xr = img.column_of(f, y, rgb(p.panels[0].curves[2].colour));
            EXPECT_GT(xl, f.left + 5);
            EXPECT_LT(xr, f.right - 5);
            EXPECT_NEAR(xm - xl, xr - xm, 2.0);
        }
    }
}

// The legend goes to the inner corner that the curves leave free, upper
// right when all are.
TEST_F(PixelTest, TheLegendAvoidsTheCornersTheCurvePassesThrough)
{
    enum Corner { upper_right, upper_left, lower_right, lower_left };
    std::vector<double> sweep_z = altitudes(96, 9.5), sweep_x(96, 0.5);
    sweep_z.push_back(9.55);
    sweep_x.push_back(0.0);
    sweep_z.push_back(9.6);
    sweep_x.push_back(1.0);
    const std::vector<double> z = altitudes(101);
    std::vector<double> rising, falling, vee;
    for (double a : z) {
        rising.push_back(a);
        falling.push_back(-a);
        vee.push_back(std::fabs(a - 5));
    }
    const struct {
        const char *name;
        std::vector<double> z, x;
        Corner expected;
    } cases[] = {
        {"vertical", z, std::vector<double>(101, 1.0), upper_right},
        {"rising", z, rising, upper_left},
        {"falling", z, falling, upper_right},
        {"vee", z, vee, upper_left},
        {"sweep across the top", sweep_z, sweep_x, lower_right},
    };
    for (const auto &c : cases) {
        const kr::ProfilePlot p = profile_plot(c.z, {c.x});
        const std::string path = dir / "legend.png";
        kr::write_profile_plot(path, p);
        const Png img(path);
        const std::vector<Frame> frames = img.frames();
        ASSERT_EQ(frames.size(), 1u) << c.name;
        const Frame &f = frames[0];
        // The legend's sample line: a horizontal run of the curve's colour
        // as long as the sample (a curve makes shorter or much longer ones).
        const Rgb colour = rgb(p.panels[0].curves[0].colour);
        int found_x = -1, found_y = -1;
        for (int y = f.top + 1; y < f.bottom && found_x < 0; ++y)
            for (int x = f.left + 1, run = 0; x <= f.right; ++x) {
                if (x < f.right && near(img.at(x, y), colour, 30)) {
                    ++run;
                    continue;
                }
                if (run >= 22 && run <= 30) {
                    found_x = x - run / 2;
                    found_y = y;
                }
                run = 0;
            }
        ASSERT_GE(found_x, 0) << c.name << ": no legend found";
        const bool right = found_x > f.mid_x(), lower = found_y > f.mid_y();
        const Corner got =
            lower ? (right ? lower_right : lower_left) : (right ? upper_right : upper_left);
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

// A curve breaks where its value is missing (NaN, or not positive on a log
// axis), and so does its band; elsewhere the band tints the panel.
TEST_F(PixelTest, CurvesAndBandsBreakWhereValuesAreMissing)
{
    for (bool log_x : {false, true}) {
        const std::vector<double> z = altitudes(101);
        std::vector<double> x(101, 2.0), low(101, 1.0), high(101, 3.0);
        for (size_t i = 40; i <= 60; ++i) {
            x[i] = log_x ? (i % 2 ? 0.0 : -1.0) : NAN;
            low[i] = high[i] = NAN;
        }
        kr::ProfilePlot p = profile_plot(z, {x}, log_x);
        p.panels[0].curves[0].low = low;
        p.panels[0].curves[0].high = high;
        const std::string path = dir / "gap.png";
        kr::write_profile_plot(path, p);
        const Png img(path);
        const Frame f = img.frames().at(0);
        const Rgb colour = rgb(p.panels[0].curves[0].colour);
        auto row = [&](double alt) {
            return static_cast<int>(f.bottom + 1 - alt / 10.0 * (f.bottom + 1 - f.top));
        };
        auto tinted = [&](int y) {
            const Rgb q = img.at(f.left + (f.right - f.left) / 4, y);
            return q.r - q.g > 20;
        };
        for (double alt : {2.0, 8.0}) {
            EXPECT_NE(img.column_of(f, row(alt), colour), -1) << "log " << log_x << " at " << alt;
            EXPECT_TRUE(tinted(row(alt))) << "log " << log_x << " at " << alt;
        }
        EXPECT_EQ(img.column_of(f, row(5.0), colour), -1) << "log " << log_x;
        EXPECT_FALSE(tinted(row(5.0))) << "log " << log_x;
    }
}

// A value that is not positive breaks the curve on a log axis: no stroke
// runs from its neighbours out to the frame, where log10 of it would lie.
TEST_F(PixelTest, ANonPositiveValueOnALogAxisIsAGapNotAStrokeToTheFrame)
{
    for (double bad : {0.0, -1.0}) {
        std::vector<double> x(101, 2.0);
        x[50] = bad; // at 5 km, between positive neighbours
        const kr::ProfilePlot p = profile_plot(altitudes(101), {x}, true);
        const std::string path = dir / "zero.png";
        kr::write_profile_plot(path, p);
        const Png img(path);
        const Frame f = img.frames().at(0);
        const Rgb colour = rgb(p.panels[0].curves[0].colour);
        auto row = [&](double alt) {
            return static_cast<int>(f.bottom + 1 - alt / 10.0 * (f.bottom + 1 - f.top));
        };
        for (double alt : {3.0, 7.0})
            EXPECT_NEAR(img.column_of(f, row(alt), colour), f.mid_x(), 1.5) << bad << " at " << alt;
        // Left of the curve, about 5 km: nothing of the curve's colour.
        int stroke = 0;
        for (int y = row(5.0) - 12; y <= row(5.0) + 12; ++y)
            for (int c = f.left + 1; c < f.mid_x() - 12; ++c) {
                const Rgb q = img.at(c, y);
                stroke += q.r - q.g > 30 && q.r - q.b > 30;
            }
        EXPECT_EQ(stroke, 0) << "value " << bad;
    }
}

// A log axis spans at most the panel's max_decades below its top, however
// far down the data reach: two curves d / 2 decades apart stand half the
// panel apart.
TEST_F(PixelTest, ALogAxisSpansAtMostItsDecadesBelowItsTop)
{
    for (double d : {6.0, 3.0}) {
        // Curve 0 at 1, reaching 1e-12 at the bottom of the plot.
        std::vector<double> reach(11, 1.0);
        reach[0] = 1e-12;
        kr::ProfilePlot p = profile_plot(altitudes(11),
                                         {reach, std::vector<double>(11, std::pow(10.0, -d / 4)),
                                          std::vector<double>(11, std::pow(10.0, -3 * d / 4))},
                                         true);
        p.panels[0].max_decades = d;
        const std::string path = dir / "decades.png";
        kr::write_profile_plot(path, p);
        const Png img(path);
        const std::vector<Frame> frames = img.frames();
        ASSERT_EQ(frames.size(), 1u);
        const Frame &f = frames[0];
        const int y = f.mid_y() + 40;
        const int upper = img.column_of(f, y, rgb(p.panels[0].curves[1].colour));
        const int lower = img.column_of(f, y, rgb(p.panels[0].curves[2].colour));
        ASSERT_NE(upper, -1) << d;
        ASSERT_NE(lower, -1) << d;
        EXPECT_NEAR(upper - lower, (f.right - f.left) / 2.0, 2.0) << d << " decades";
    }
}

// Altitude lines and bands run across every panel.
TEST_F(PixelTest, AltitudeLinesAndBandsCrossEveryPanel)
{
    kr::ProfilePlot p = profile_plot(altitudes(11), {std::vector<double>(11, 1.0)});
    p.panels.push_back(p.panels[0]);
    p.panels[1].log_x = true;
    p.lines.push_back({7.0, "reference"});
    p.bands.push_back({2.0, 3.0, "layer", {0.2, 0.3, 1.0}});
    const std::string path = dir / "lines.png";
    kr::write_profile_plot(path, p);
    const Png img(path);
    const std::vector<Frame> frames = img.frames();
    ASSERT_EQ(frames.size(), 2u);
    for (const Frame &f : frames) {
        auto row = [&](double alt) {
            return static_cast<int>(f.bottom + 1 - alt / 10.0 * (f.bottom + 1 - f.top));
        };
        // The dashed line: grey pixels along its row over a good part of the width.
        int grey = 0;
        for (int x = f.left + 1; x < f.right; ++x) {
            bool any = false;
            for (int y = row(7.0) - 1; y <= row(7.0) + 1; ++y) {
                const Rgb q = img.at(x, y);
                any |= q.r < 190 && std::abs(q.r - q.b) < 8;
            }
            grey += any;
        }
        EXPECT_GT(grey, 0.3 * (f.right - f.left));
        // The band: tinted blue inside, not outside.
        const int x = f.left + 10;
        const Rgb in = img.at(x, row(2.5)), out = img.at(x, row(4.5));
        EXPECT_GT(in.b - in.r, 30) << in;
        EXPECT_LT(std::abs(out.b - out.r), 5) << out;
    }
}

// The title and the subtitle are never cut at the page's edge: a long site
// name and many settings wrap the subtitle onto a second line (a long path
// the title too, smaller), the panels start below them, and the page's
// right margin stays blank.  Short ones keep one line each.
TEST_F(PixelTest, TheHeadingsWrapRatherThanRunOffThePage)
{
    const std::string settings =
        "Observatoire de Haute Provence, Saint-Michel-l'Observatoire, lidar station north, BT0 "
        "532 nm o analog, 2026-12-23T18:00:00Z; 532 nm, cross-section 6.0812e-28 cm^2 sr^-1 "
        "(physical formula (dry standard air, King factor, Bucholtz 1995 convention)); lidar "
        "ratio 50 sr, reference 5.87625 km (auto); AOD 0.1232 +- 0.034, bands 16-84 %";
    std::string path = "kavo-retrieve: ";
    for (int i = 0; i < 12; ++i)
        path += "/aratherlongfoldername"; // no dashes: a row of them looks like a frame
    const struct {
        const char *name;
        std::string title, subtitle;
        size_t lines; // of text above the panels
    } cases[] = {
        {"short", "kavo-retrieve: a.dat", "subtitle", 2},
        {"a long subtitle", "kavo-retrieve: a.dat", settings, 3},
        {"and a long title", path, settings, 4},
        {"no subtitle", path, "", 2},
        {"a word wider than the page", "kavo-retrieve: a.dat", std::string(250, 'x'), 3},
    };
    int short_top = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        kr::ProfilePlot p = profile_plot(altitudes(11), {altitudes(11)});
        p.title = c.title;
        p.subtitle = c.subtitle;
        const std::string file = dir / "heading.png";
        kr::write_profile_plot(file, p);
        const Png img(file);
        // The panel's top: where its left frame line starts (rows of bold
        // text may pass for a frame's, so frames() is not asked).
        const auto dark = [&](int x, int y) { return img.at(x, y).r < 80; };
        int left = 0, most = 0;
        for (int x = 0; x < img.width() / 2; ++x) {
            int n = 0;
            for (int y = 0; y < img.height(); ++y)
                n += dark(x, y);
            if (n > most) {
                most = n;
                left = x;
            }
        }
        int top = 0; // the first of 50 dark rows (a letter there is shorter)
        for (int run = 0; top + run < img.height() && run < 50;)
            run = dark(left, top + run) ? run + 1 : (++top, 0);
        ASSERT_GT(most, img.height() / 2);
        // Bands of rows with ink above the panel; none in the right margin.
        size_t bands = 0;
        bool inked_before = false;
        int margin_ink = 0;
        for (int y = 0; y < top - 2; ++y) {
            bool inked = false;
            for (int x = left; x < img.width(); ++x) // right of the axis' labels
                if (!near(img.at(x, y), kWhite, 60)) {
                    inked = true;
                    margin_ink += x >= img.width() - 20;
                }
            bands += inked && !inked_before;
            inked_before = inked;
        }
        EXPECT_EQ(bands, c.lines);
        EXPECT_EQ(margin_ink, 0);
        if (std::string(c.name) == "short") {
            short_top = top;
            EXPECT_EQ(top, 74); // the layout of one line each
        } else if (!c.subtitle.empty()) {
            EXPECT_GT(top, short_top + 10); // room made for the second line
        }
    }
}

// The quicklook's title (the site, the channel, the dates) is not cut
// either: a long one leaves the page's right margin blank.
TEST_F(PixelTest, TheQuicklooksTitleIsNotCut)
{
    kr::Quicklook q = quicklook({field(true, [](int p, int) { return p + 1.0; })});
    q.title = "Observatoire de Haute Provence, Saint-Michel-l'Observatoire, lidar station north "
              "of the plateau, the second container on the left, BT0 532 nm o analog, "
              "2026-12-23 to 2027-02-12";
    const std::string path = dir / "title.png";
    kr::write_quicklook(path, q);
    const Png img(path);
    int ink = 0, margin_ink = 0;
    for (int y = 0; y < 48; ++y) // the title's rows, above the first panel's caption
        for (int x = 0; x < img.width(); ++x)
            if (!near(img.at(x, y), kWhite, 60)) {
                ++ink;
                margin_ink += x >= img.width() - 20;
            }
    EXPECT_GT(ink, 1000);
    EXPECT_EQ(margin_ink, 0);
}

// Probes of a quicklook: the colour at a time (s after the first profile's
// start) and height (km) in the panel of field `k`.
Rgb probe(const Png &img, const std::vector<Frame> &frames, const kr::Quicklook &q, size_t k,
          double t, double z)
{
    const Frame &f = frames.at(2 * k); // each panel is followed by its colour bar
    const double t0 = q.time_start.front(), t1 = q.time_stop.back();
    const double z0 = q.height.front() - 0.25, z1 = q.height.back() + 0.25;
    const int x = static_cast<int>(f.left + t / (t1 - t0) * (f.right + 1 - f.left));
    const int y = static_cast<int>(f.bottom + 1 - (z - z0) / (z1 - z0) * (f.bottom + 1 - f.top));
    return img.at(x, y);
}

// A field high on the left and low on the right is drawn with the top of the
// colour scale on the left and the bottom on the right, each field scaled on
// its own, and a lone outlier does not stretch the scale.
TEST_F(PixelTest, QuicklookColoursFollowEachFieldsPercentiles)
{
    const struct {
        const char *name;
        kr::QuicklookField field;
    } cases[] = {
        {"log", field(true, [](int p, int) { return p < 5 ? 100.0 : 1.0; })},
        {"linear", field(false, [](int p, int) { return p < 5 ? 5.0 : -3.0; })},
        {"log with an outlier",
         field(true, [](int p, int h) { return p == 7 && h == 3 ? 1e9
                                               : p < 5          ? 2e-3
                                                                : 1e-5; })},
    };
    // All of them stacked in one quicklook, and each alone.
    std::vector<kr::QuicklookField> all;
    for (const auto &c : cases)
        all.push_back(c.field);
    for (const kr::Quicklook &q : {quicklook(all), quicklook({cases[2].field})}) {
        const std::string path = dir / "halves.png";
        kr::write_quicklook(path, q);
        const Png img(path);
        const std::vector<Frame> frames = img.frames();
        ASSERT_EQ(frames.size(), 2 * q.fields.size());
        for (size_t k = 0; k < q.fields.size(); ++k) {
            const std::string name = q.fields.size() == 1 ? cases[2].name : cases[k].name;
            for (double z : {1.0, 5.0, 9.0}) {
                EXPECT_TRUE(near(probe(img, frames, q, k, 150, z), kHigh, 3))
                    << name << " at " << z << " km: " << probe(img, frames, q, k, 150, z);
                EXPECT_TRUE(near(probe(img, frames, q, k, 450, z), kLow, 3))
                    << name << " at " << z << " km: " << probe(img, frames, q, k, 450, z);
            }
        }
    }
}

// Missing values leave the background: a missing profile, a gap between
// profiles, a missing cell and (on a log scale) a value that is not positive.
TEST_F(PixelTest, QuicklookLeavesMissingCellsAndGapsBlank)
{
    kr::Quicklook q = quicklook({field(true, [](int p, int h) -> double {
        if (p == 3)
            return NAN; // the whole profile
        if (p == 6 && h == 10)
            return 0.0;
        if (p == 1 && h == 4)
            return NAN;
        return 1.0 + p;
    })});
    // A gap of half a profile between profiles 8 and 9: 510 s to 540 s.
    q.time_stop[8] -= 30;
    const std::string path = dir / "gaps.png";
    kr::write_quicklook(path, q);
    const Png img(path);
    const std::vector<Frame> frames = img.frames();
    ASSERT_EQ(frames.size(), 2u);
    const struct {
        double t, z;
        bool blank;
    } probes[] = {
        {210, 5.0, true},  {150, 5.0, false},  {270, 5.0, false}, // profile 3, its neighbours
        {390, 5.25, true}, {390, 4.25, false},                    // profile 6, height 10
        {90, 2.25, true},  {90, 3.25, false},                     // profile 1, height 4
        {495, 5.0, false}, {525, 5.0, true},   {570, 5.0, false}, // the gap after profile 8
    };
    for (const auto &pr : probes) {
        const Rgb c = probe(img, frames, q, 0, pr.t, pr.z);
        EXPECT_EQ(near(c, kWhite, 0), pr.blank) << pr.t << " s, " << pr.z << " km: " << c;
    }
}

// Profiles far apart in time are drawn where they are, the time between
// them left blank: three one-minute profiles, then one 25 days later and
// three 51 days later, each narrower than a pixel.  None is lost (the first
// and the last not under the frame), none is stretched over the gaps.
TEST_F(PixelTest, ProfilesNarrowerThanAPixelStayAndGapsStayBlank)
{
    kr::Quicklook q;
    q.title = "far apart";
    const double t0 = 1798048800, day = 86400;
    for (const double start : {t0, t0 + 60, t0 + 120, t0 + 25 * day, t0 + 51 * day,
                               t0 + 51 * day + 60, t0 + 51 * day + 120}) {
        q.time_start.push_back(start);
        q.time_stop.push_back(start + 60);
    }
    for (int h = 0; h < 20; ++h)
        q.height.push_back(0.25 + 0.5 * h);
    kr::QuicklookField f{"field", "units", true, std::vector<double>(7 * 20, 1.0)};
    q.fields = {f};
    const std::string path = dir / "far.png";
    kr::write_quicklook(path, q);
    const Png img(path);
    const std::vector<Frame> frames = img.frames();
    ASSERT_EQ(frames.size(), 2u);
    const Frame &panel = frames[0];
    std::vector<int> coloured; // columns inside the frame
    for (int x = panel.left + 1; x < panel.right; ++x)
        if (!near(img.at(x, panel.mid_y()), kWhite, 0))
            coloured.push_back(x);
    ASSERT_EQ(coloured.size(), 3u) << "the three times: the first, the middle, the last";
    const double width = panel.right + 1 - panel.left;
    EXPECT_LE(coloured[0] - panel.left, 3);
    EXPECT_LE(panel.right - coloured[2], 3);
    EXPECT_NEAR(coloured[1] - panel.left, 25.0 / 51 * width, 3.0);
}

// A full day's series at fine resolution: profiles closer than a pixel
// leave no blank columns between them.
TEST_F(PixelTest, AThousandProfilesOfFourThousandBinsLeaveNoSubPixelGaps)
{
    kr::Quicklook q;
    q.title = "large";
    const size_t np = 1000, nh = 4000;
    for (size_t p = 0; p < np; ++p) {
        q.time_start.push_back(1714521600.0 + 86.4 * p);
        q.time_stop.push_back(1714521600.0 + 86.4 * p + 80);
    }
    for (size_t h = 0; h < nh; ++h)
        q.height.push_back(0.0075 * (h + 0.5));
    kr::QuicklookField f{"range-corrected signal", "a.u.", true, std::vector<double>(np * nh)};
    for (size_t p = 0; p < np; ++p)
        for (size_t h = 0; h < nh; ++h)
            f.values[p * nh + h] = std::exp(-q.height[h] / 8) * (1 + 0.001 * (p % 17));
    q.fields = {f};
    const std::string path = dir / "large.png";
    kr::write_quicklook(path, q);
    const Png img(path);
    ASSERT_EQ(img.frames().size(), 2u);
    // Profiles 80 s long every 86.4 s: the sub-pixel gaps are closed, so
    // no blank column shows in the panel.
    const Frame f0 = img.frames()[0];
    for (int x = f0.left + 1; x < f0.right; ++x)
        ASSERT_FALSE(near(img.at(x, f0.mid_y()), kWhite, 0)) << "column " << x;
}

// --- The series' quicklook ------------------------------------------------

// A series' quicklook, as kavo-retrieve writes it, of a station 900 m above
// sea level with 1000 bins of 15 m: `profiles` one-minute profiles whose
// range-corrected signal and backscatter are value(p, height in m) (NaN:
// not drawn).
class SeriesQuicklook : public PixelTest {
  protected:
    void SetUp() override
    {
        PixelTest::SetUp();
        for (int i = 0; i < 1000; ++i) {
            layout.range_m.push_back(15.0 * (i + 0.5));
            layout.height_m.push_back(15.0 * (i + 0.5));
            layout.altitude_m.push_back(900.0 + 15.0 * (i + 0.5));
        }
        layout.signal_units = "mV km2";
    }
    Png write(const std::string &name, const kr::QuicklookOptions &options, int profiles,
              const std::function<double(int, double)> &value)
    {
        const std::string path = dir / name;
        std::unique_ptr<kr::SeriesOutput> out =
            kr::quicklook_series_output(path, layout, "test station", options);
        const kr::SeriesItem item;
        for (int p = 0; p < profiles; ++p) {
            kr::SeriesProfile sp;
            sp.time_start = 1798048800.0 + 60 * p;
            sp.time_stop = sp.time_start + 60;
            for (const double h : layout.height_m)
                sp.backscatter.push_back(value(p, h));
            sp.range_corrected_signal = sp.backscatter;
            sp.retrieval_flag.assign(layout.height_m.size(), 0);
            out->add(item, sp);
        }
        out->finish({});
        out->commit();
        return Png(path);
    }
    kr::SeriesLayout layout;
};

// --plot-top is a height above the station: a layer 2.5 to 3 km above it
// (3.4 to 3.9 km above sea level) fills the top sixth of a quicklook to 3
// km, the sixth under the middle of one to 6 km, and lies 2.5 / 15 of the
// way up the default one.  A top below the first bin is refused.
TEST_F(SeriesQuicklook, ItsTopIsAHeightAboveTheStation)
{
    const struct {
        double top_km;
        double band_low, band_high; // the layer's rows, as fractions of the panel from its foot
    } cases[] = {{3.0, 5.0 / 6, 1.0}, {6.0, 2.5 / 6, 3.0 / 6}, {0.0, 2.5 / 15, 3.0 / 15}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.top_km);
        kr::QuicklookOptions o;
        if (c.top_km > 0)
            o.top_km = c.top_km;
        const Png img = write("top.png", o, 10, [](int, double h) {
            return h >= 2500 && h <= 3000 ? 1.0 + h / 1000 : NAN;
        });
        const std::vector<Frame> frames = img.frames();
        ASSERT_EQ(frames.size(), 4u);
        for (const size_t k : {0u, 2u}) { // the two panels
            const Frame &f = frames[k];
            int lowest = -1, highest = -1; // coloured rows, from the panel's foot
            for (int y = f.top + 1; y < f.bottom; ++y)
                if (!near(img.at(f.mid_x(), y), kWhite, 0)) {
                    const int up = f.bottom - y;
                    lowest = lowest < 0 ? up : std::min(lowest, up);
                    highest = std::max(highest, up);
                }
            const double rows = f.bottom - f.top;
            ASSERT_GE(lowest, 0) << "panel " << k << ": nothing drawn";
            EXPECT_NEAR(lowest / rows, c.band_low, 0.02) << "panel " << k;
            EXPECT_NEAR(highest / rows, c.band_high, 0.02) << "panel " << k;
        }
    }
    kr::QuicklookOptions low;
    low.top_km = 0.005;
    try {
        kr::quicklook_series_output(dir / "low.png", layout, "test station", low);
        ADD_FAILURE() << "a top below the first bin was accepted";
    } catch (const kr::InputError &e) {
        EXPECT_EQ(std::string(e.what()), "--plot-top 0.005: the quicklook's top lies below the "
                                         "first bin, whose centre is 0.0075 km above the station");
    }
}

// --color-range fixes a panel's colour scale: the same value has the same
// colour on two days whatever else they hold (a day of clear air, and one
// with a cloud of 100 times the backscatter), values beyond the scale take
// its end colours, and a panel without a range keeps its percentiles.
TEST_F(SeriesQuicklook, AColourRangeGivesTwoDaysTheSameColours)
{
    const auto clear = [](int, double h) { return h < 5000 ? 1e-3 : NAN; };
    const auto cloudy = [](int p, double h) { return h < 5000 ? (p < 5 ? 1e-3 : 1e-1) : NAN; };
    const auto colour = [](const Png &img, size_t panel, double x_fraction) {
        const Frame f = img.frames().at(2 * panel);
        return img.at(static_cast<int>(f.left + x_fraction * (f.right - f.left)),
                      f.bottom - (f.bottom - f.top) / 10);
    };
    kr::QuicklookOptions fixed;
    fixed.colour_ranges = {{"backscatter", 1e-4, 1e-2}};
    const Png a = write("clear.png", fixed, 10, clear), b = write("cloudy.png", fixed, 10, cloudy);
    // Backscatter: 1e-3, the scale's middle, alike on both days; 1e-1 at its top.
    EXPECT_TRUE(near(colour(a, 1, 0.25), colour(b, 1, 0.25), 0))
        << colour(a, 1, 0.25) << " " << colour(b, 1, 0.25);
    EXPECT_FALSE(near(colour(a, 1, 0.25), kHigh, 20)) << colour(a, 1, 0.25);
    EXPECT_FALSE(near(colour(a, 1, 0.25), kLow, 20)) << colour(a, 1, 0.25);
    EXPECT_TRUE(near(colour(b, 1, 0.75), kHigh, 3)) << colour(b, 1, 0.75);
    // The signal's panel, without a range, by its percentiles: 1e-3 is the
    // bottom of the cloudy day's scale.
    EXPECT_TRUE(near(colour(b, 0, 0.25), kLow, 3)) << colour(b, 0, 0.25);
    // Without the range the clear day's 1e-3 is not the cloudy day's.
    const Png c = write("cloudy-percentiles.png", {}, 10, cloudy);
    EXPECT_FALSE(near(colour(c, 1, 0.25), colour(a, 1, 0.25), 20));
}

#endif // KR_TEST_READS_PNG

} // namespace
