// The gluing of an analog and a photon-counting channel (glue.h): on the
// synthetic night's pair, with a counter of a known dead time driven into
// pile-up, the glued profile against the true rate; the window's place and
// the fit; the residual offset of a pair out of step; the warnings and the
// refusals; the fade and the noise model of the glued record.
#include "errors.h"
#include "glue.h"
#include "input/licel.h"
#include "input/series.h"
#include "saturation.h"
#include "synthetic_night.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using kr::GlueInput;
using kr::NightOptions;
using kr::WarningCode;

// The night's pair as the series reader gives it: physical values, the
// photon rates corrected for `corrected_ns` (0: not), the last tenth the
// background window.
GlueInput night_pair(const NightOptions &o, double corrected_ns)
{
    const kr::LicelFile f = kr::synthetic_night_file(o, 0);
    GlueInput in;
    in.analog = kr::physical_values(f.header.datasets[0], f.raw[0]);
    in.photon = kr::physical_values(f.header.datasets[1], f.raw[1]);
    if (corrected_ns > 0.0)
        kr::correct_dead_time(in.photon, corrected_ns);
    in.bin_width_km = o.bin_width_m / 1000.0;
    in.bg_bins = o.bins / 10;
    in.bg_first = o.bins - in.bg_bins;
    in.dead_time_ns = corrected_ns;
    in.exposure_us =
        static_cast<double>(f.header.datasets[1].shots) * kr::bin_time_us(f.header.datasets[1]);
    in.adc_bits = f.header.datasets[0].adc_bits;
    in.adc_range_mv = f.header.datasets[0].adc_range_v * 1000.0;
    return in;
}

// A million shots (500 s) without noise: 50,000 counts a bin for 1 MHz, so
// that their rounding stays below 1 % down to the sky's 0.002 MHz, and the
// analog sums stay inside the raw file's 32-bit values.
NightOptions bright_night()
{
    NightOptions o;
    o.count = 1;
    o.noise = false;
    o.seconds_per_file = 500;
    o.dead_time_ns = 4.0;
    o.return_scale = 3.0; // the counter peaks at 120 MHz, far past its pile-up limit
    return o;
}

std::vector<WarningCode> codes(const kr::Warnings &w)
{
    std::vector<WarningCode> c;
    for (size_t i = 0; i < w.size(); ++i)
        c.push_back(w.code(i));
    return c;
}

// The pair of a counter of 4 ns driven to 120 MHz: the glued profile lies
// within 1 % of the true rate (the counter's without the dead time) over
// the window and above it, and where the analog channel serves below it;
// the window holds only bins inside the pile-up limit and above 0.5 MHz,
// and the fit finds the night's 2.5 mV per MHz.
TEST(Glue, TheSyntheticPairGivesTheTrueRate)
{
    const NightOptions o = bright_night();
    const GlueInput in = night_pair(o, o.dead_time_ns);
    const kr::Glued glued = kr::glue(in);
    const kr::GlueFit &f = glued.fit;
    NightOptions ideal = o;
    ideal.dead_time_ns = 0.0;
    const std::vector<double> truth = kr::synthetic_night_signal(ideal, 0).photon_mhz;

    ASSERT_EQ(glued.record.size(), o.bins);
    EXPECT_EQ(f.last - f.first + 1, 133u); // 1 km of 7.5 m bins
    EXPECT_NEAR(f.slope, 1.0 / kr::NightModel::kAnalogMvPerMhz, 1e-4);
    EXPECT_NEAR(f.offset, 0.0, 1e-3);
    EXPECT_GT(f.r2, 0.99999);
    EXPECT_EQ(f.lag, 0);
    EXPECT_TRUE(f.warnings.empty()) << f.warnings.front();
    // The counter piles up in the near range: the window lies above it.
    size_t piled = 0;
    for (uint32_t i = 0; i < o.bins; ++i)
        piled += kr::photon_piled_up(in.photon[i], in.dead_time_ns) ? 1 : 0;
    EXPECT_GT(piled, 50u);
    for (uint32_t i = f.first; i <= f.last; ++i) {
        EXPECT_FALSE(kr::photon_piled_up(in.photon[i], in.dead_time_ns)) << i;
        EXPECT_GE(in.photon[i] - f.photon_background, kr::kGlueMinRateMhz) << i;
    }

    double worst_above = 0.0, worst_below = 0.0;
    for (uint32_t i = 20; i < o.bins; ++i) {
        const double e = std::fabs(glued.record[i] / truth[i] - 1.0);
        (i >= f.first ? worst_above : worst_below) =
            std::max(i >= f.first ? worst_above : worst_below, e);
    }
    EXPECT_LT(worst_above, 0.01);
    EXPECT_LT(worst_below, 0.01);
    // Above the window the record is the counter's.
    for (uint32_t i = f.last + 1; i < o.bins; i += 101)
        EXPECT_EQ(glued.record[i], in.photon[i]) << i;
}

// A photon channel recorded 4 bins late: the residual offset says so, and
// the photon shift it asks for aligns the pair (offset 0, a better fit).
TEST(Glue, TheResidualOffsetOfAPairOutOfStep)
{
    NightOptions o = bright_night();
    o.photon_shift_bins = 4;
    GlueInput in = night_pair(o, o.dead_time_ns);
    const kr::Glued late = kr::glue(in);
    EXPECT_EQ(late.fit.lag, 4);
    in.photon = kr::shifted_record(in.photon, -late.fit.lag);
    in.bg_first -= 4;
    const kr::Glued aligned = kr::glue(in);
    EXPECT_EQ(aligned.fit.lag, 0);
    EXPECT_GT(aligned.fit.r2, late.fit.r2);
    EXPECT_EQ(aligned.record.size(), o.bins - 4u);
}

// Each fault gives its warning with its code, and none other.
TEST(Glue, WarningsNameTheFault)
{
    const NightOptions o = bright_night();
    const struct {
        const char *name;
        std::function<void(GlueInput &)> change;
        std::vector<WarningCode> expected;
    } cases[] = {
        {"a counter corrected for its dead time", [](GlueInput &) {}, {}},
        // The window moves up to where the counter is linear without its
        // correction; the slope comes out 1 % low there.
        {"a counter left uncorrected",
         [&](GlueInput &in) { in = night_pair(o, 0.0); },
         {WarningCode::glue_dead_time}},
        {"a counter that scatters 10 % from bin to bin",
         [](GlueInput &in) {
             for (size_t i = 0; i < in.photon.size(); ++i)
                 in.photon[i] *= i % 2 ? 1.1 : 0.9;
         },
         {WarningCode::glue_fit}},
        // Where the counter is linear somewhere the window goes there: one
        // that bends over the only window it has (the sky's rate above it,
        // its pile-up below) shows it in the halves.
        {"a counter that bends over the one window it has",
         [](GlueInput &in) {
             const double sky = kr::NightModel::kSkyRateMhz;
             for (size_t i = 0; i < in.photon.size(); ++i) {
                 const double y = in.photon[i] - sky;
                 in.photon[i] = i > 250 ? sky : sky + y * (1.0 + 0.01 * y);
             }
         },
         {WarningCode::glue_slope}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        GlueInput in = night_pair(o, o.dead_time_ns);
        c.change(in);
        const kr::Glued g = kr::glue(in);
        EXPECT_EQ(codes(g.fit.warnings), c.expected);
        for (const std::string &w : g.fit.warnings)
            EXPECT_NE(w.find("the photon-counting channel"), std::string::npos) << w;
    }
}

// What cannot be glued is refused naming the channels and the reason.
TEST(Glue, RefusalsSayWhy)
{
    const NightOptions o = bright_night();
    const struct {
        const char *name;
        std::function<void(GlueInput &)> change;
        const char *message;
    } cases[] = {
        {"fewer bins than the window",
         [](GlueInput &in) {
             in.analog.resize(100);
             in.bg_first = 90;
             in.bg_bins = 10;
         },
         "they hold 100 bins in common, fewer than the glue window of 1 km (133 bins)"},
        {"a background window beyond the channels", [](GlueInput &in) { in.photon.resize(3000); },
         "the background window, bins 3600 to 3999, lies beyond the 3000 bins"},
        {"a background bin the dead time lost",
         [](GlueInput &in) { in.photon[3700] = std::numeric_limits<double>::quiet_NaN(); },
         "bin 3700 of the background window is not a number in the photon-counting channel"},
        {"a counter below 0.5 MHz everywhere",
         [](GlueInput &in) {
             for (double &p : in.photon)
                 p = 0.02 + 0.001 * (p - 0.02);
         },
         "no window of 1 km (133 bins) where the photon channel counts 0.5 MHz or more above "
         "its background inside the pile-up limit (a registered rate times the dead time of 4 "
         "ns of at most 0.1)"},
        {"no bin width", [](GlueInput &in) { in.bin_width_km = 0.0; }, "the bin width"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        GlueInput in = night_pair(o, o.dead_time_ns);
        c.change(in);
        try {
            kr::glue(in);
            ADD_FAILURE() << "no error";
        } catch (const kr::InputError &e) {
            const std::string m = e.what();
            EXPECT_EQ(
                m.rfind("cannot glue the analog channel and the photon-counting channel: ", 0), 0u)
                << m;
            EXPECT_NE(m.find(c.message), std::string::npos) << m;
        }
    }
}

// The fade, bin by bin, and the noise model of the glued record: the
// scaled analog noise below the window, Poisson's above it, both weighted
// by the fade across it; the analog channel's clipping level in MHz.
TEST(Glue, TheFadeAndTheNoiseOfTheGluedRecord)
{
    const NightOptions o = bright_night();
    const GlueInput in = night_pair(o, o.dead_time_ns);
    const kr::Glued glued = kr::glue(in);
    const kr::GlueFit &f = glued.fit;
    const double span = f.last - f.first;
    for (const uint32_t i : {f.first - 1, f.first, f.first + 40, f.last, f.last + 1}) {
        const double scaled =
            f.slope * (in.analog[i] - f.analog_background) + f.offset + f.photon_background;
        const double w = i < f.first ? 0.0 : i > f.last ? 1.0 : (i - f.first) / span;
        const double expected = w == 0.0   ? scaled
                                : w == 1.0 ? in.photon[i]
                                           : (1.0 - w) * scaled + w * in.photon[i];
        EXPECT_EQ(glued.record[i], expected) << i;
    }

    kr::GluedRecord model = f.record_model(in.adc_bits, in.adc_range_mv);
    EXPECT_TRUE(model.on);
    EXPECT_EQ(model.first, f.first);
    EXPECT_EQ(model.last, f.last);
    EXPECT_DOUBLE_EQ(model.analog_sigma, f.slope * f.analog_sigma);
    // The scaled analog signal at the ADC's clipping level.
    const double clip = kr::analog_clip_level_mv(in.adc_bits, in.adc_range_mv);
    EXPECT_DOUBLE_EQ(model.analog_limit,
                     f.slope * (clip - f.analog_background) + f.offset + f.photon_background);
    EXPECT_EQ(f.record_model(0, 0.0).analog_limit, std::numeric_limits<double>::infinity());

    model.analog_sigma = 0.3;
    const double e = in.exposure_us, x = 4.0;
    EXPECT_EQ(kr::glued_noise(model, e, f.first - 1, x), 0.3);
    EXPECT_EQ(kr::glued_noise(model, e, f.last + 1, x), std::sqrt(x / e));
    EXPECT_EQ(kr::glued_noise(model, e, f.last + 1, -1.0), 0.0);
    EXPECT_EQ(kr::glued_noise(model, e, f.first, x), 0.3);
    EXPECT_EQ(kr::glued_noise(model, e, f.last, x), std::sqrt(x / e));
    const uint32_t mid = f.first + 66;
    const double w = (mid - f.first) / span;
    EXPECT_DOUBLE_EQ(kr::glued_noise(model, e, mid, x),
                     std::sqrt((1 - w) * 0.3 * (1 - w) * 0.3 + w * w * x / e));
}

// Coarse bins: the window is never fewer than 4 bins, so that each half
// has a slope of its own (0.3 km bins: round(1 km / 0.3 km) is 3).
TEST(Glue, CoarseBinsKeepTwoBinsAHalf)
{
    GlueInput in;
    for (int i = 0; i < 60; ++i) {
        const double a = 1.0 + 100.0 * std::exp(-0.1 * i) * (1.0 + 0.01 * (i % 3));
        in.analog.push_back(a);
        in.photon.push_back(0.02 + 0.4 * (a - 1.0));
    }
    in.bin_width_km = 0.3;
    in.bg_first = 54;
    in.bg_bins = 6;
    in.dead_time_ns = 2.0;
    const kr::Glued g = kr::glue(in);
    EXPECT_EQ(g.fit.last - g.fit.first + 1, 4u);
    EXPECT_TRUE(std::isfinite(g.fit.slope_low));
    EXPECT_TRUE(std::isfinite(g.fit.slope_high));
    EXPECT_TRUE(g.fit.warnings.empty()) << g.fit.warnings.front();
}

// A bin shift as --bin-shift moves a record: empty bins in front, or the
// first samples dropped, all of them at most.
TEST(Glue, ShiftedRecords)
{
    const std::vector<double> r = {1.0, 2.0, 3.0};
    EXPECT_EQ(kr::shifted_record(r, 0), r);
    EXPECT_EQ(kr::shifted_record(r, 2), (std::vector<double>{0.0, 0.0, 1.0, 2.0, 3.0}));
    EXPECT_EQ(kr::shifted_record(r, -1), (std::vector<double>{2.0, 3.0}));
    EXPECT_TRUE(kr::shifted_record(r, -7).empty());
}

} // namespace
