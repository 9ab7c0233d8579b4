// A series of raw recorder files: the channel chosen, the files ordered and
// grouped, combined by shots, corrected for dead time, and the files that
// cannot take part skipped; a retrieval that does not fit in memory.
#include "errors.h"
#include "input/licel.h"
#include "input/series.h"
#include "run_settings.h"
#include "series_retrieval.h"
#include "synthetic_night.h"

#include "failing_allocation.h"
#include "fifo.h"
#include "night_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

class Series : public kr_test::NightFiles {};

bool ends_with(const std::string &s, const std::string &end)
{
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

bool has(const std::string &s, const std::string &part)
{
    return s.find(part) != std::string::npos;
}

// The one warning that names `path` (a failure if there is none or more).
std::string warning_of(const std::vector<std::string> &warnings, const std::string &path)
{
    std::string found;
    size_t n = 0;
    for (const std::string &w : warnings)
        if (w.rfind(path + ":", 0) == 0) {
            found = w;
            ++n;
        }
    EXPECT_EQ(n, 1u) << path;
    return found;
}

std::string format_g(double v)
{
    char b[32];
    std::snprintf(b, sizeof b, "%g", v);
    return b;
}

std::string bytes_of(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string error_of(const std::function<void()> &f)
{
    try {
        f();
    } catch (const kr::InputError &e) {
        return e.what();
    }
    return "no error";
}

// The night's datasets are BT0 532 nm analog, then BC0 532 nm photon
// counting; these put others in front of the analog one.
void photon_counting_first(kr::LicelFile &f)
{
    std::swap(f.header.datasets[0], f.header.datasets[1]);
    std::swap(f.raw[0], f.raw[1]);
}

// A Raman channel (607 nm analog) first, then photon counting, then BT0.
void raman_and_photon_counting_first(kr::LicelFile &f)
{
    photon_counting_first(f);
    kr::LicelDataset raman = f.header.datasets[1];
    raman.device_id = "BT1";
    raman.wavelength_nm = 607.0;
    const std::vector<uint32_t> block = f.raw[1];
    f.header.datasets.insert(f.header.datasets.begin(), raman);
    f.raw.insert(f.raw.begin(), block);
}

TEST_F(Series, ChannelsByIdOrWavelengthAndType)
{
    const kr::LicelHeader h = kr::synthetic_night_file(night_, 0).header;
    struct Case {
        const char *wanted;
        size_t dataset;
    } cases[] = {{"", 0},           {"BT0", 0},        {"BC0", 1},
                 {"532:analog", 0}, {"532:photon", 1}, {"532:photon:o", 1}};
    for (const Case &c : cases)
        EXPECT_EQ(kr::select_channel(h, c.wanted, std::nullopt), c.dataset) << c.wanted;
    for (const char *bad : {"BT9", "532:photon:s", "607:analog", "532:raman", "x"}) {
        try {
            kr::select_channel(h, bad, std::nullopt);
            ADD_FAILURE() << bad << " accepted";
        } catch (const kr::InputError &e) {
            // Every refusal names the datasets there are, or the form expected.
            const std::string m = e.what();
            EXPECT_TRUE(m.find("BT0 532 nm o analog, BC0 532 nm o photon") != std::string::npos ||
                        m.find("WAVELENGTH:TYPE") != std::string::npos)
                << m;
        }
    }
    // The default never takes a line the user did not ask for.
    EXPECT_THROW(kr::select_channel(h, "", 1064.0), kr::InputError);
}

// Titles write the polarisation out; --list gives a discriminator as the
// recorder's level (the file names no unit for it), an ADC with its units.
TEST_F(Series, ChannelsInWordsAndTheirRecorderSettingsWithUnits)
{
    const struct {
        char letter;
        const char *words;
    } letters[] = {
        {'o', "no polarisation"},
        {'p', "parallel polarisation"},
        {'s', "perpendicular polarisation"},
        {'l', "circular polarisation (l)"},
        {'r', "circular polarisation (r)"},
        {'x', "polarisation 'x'"},
    };
    kr::LicelFile f = kr::synthetic_night_file(night_, 0);
    for (const auto &c : letters) {
        SCOPED_TRACE(c.letter);
        EXPECT_EQ(kr::polarisation_text(c.letter), c.words);
        kr::LicelDataset d = f.header.datasets[1];
        d.polarisation = c.letter;
        EXPECT_EQ(kr::channel_title(d),
                  std::string("BC0, 532 nm, ") + c.words + ", photon counting");
    }
    EXPECT_EQ(kr::channel_title(f.header.datasets[0]), "BT0, 532 nm, no polarisation, analog");
    f.header.datasets[1].discriminator = 3.1746;
    const std::string list = kr::list_datasets(f, "a.dat");
    EXPECT_TRUE(has(list, "  12 bits, 500 mV\n")) << list;
    EXPECT_TRUE(has(list, "  discriminator level 3.1746\n")) << list;
}

// The default channel is the first analog dataset at an elastic line,
// wherever photon counting or a Raman line stands in the file.
TEST_F(Series, DefaultChannelIsTheFirstAnalogDatasetAtAnElasticLine)
{
    const struct {
        const char *name;
        void (*edit)(kr::LicelFile &);
        size_t dataset;
    } cases[] = {
        {"photon counting first", photon_counting_first, 1},
        {"Raman and photon counting first", raman_and_photon_counting_first, 2},
    };
    for (const auto &c : cases) {
        const std::string path = write(0, c.name, c.edit);
        const kr::LicelFile f = kr::read_licel_file(path);
        EXPECT_EQ(kr::select_channel(f.header, "", std::nullopt), c.dataset) << c.name;
        const kr::SeriesOptions o;
        const kr::SeriesPlan plan = kr::plan_series({path}, o);
        EXPECT_EQ(plan.dataset, c.dataset) << c.name;
        std::vector<std::string> warnings;
        const kr::CombinedProfile p = kr::read_group(plan, 0, o, warnings);
        EXPECT_EQ(p.unit, "mV") << c.name;
        EXPECT_FALSE(p.photon_counting) << c.name;
        EXPECT_EQ(p.wavelength_nm, 532.0) << c.name;
        const std::vector<double> mv =
            kr::physical_values(f.header.datasets[c.dataset], f.raw[c.dataset]);
        ASSERT_EQ(p.record.size(), mv.size()) << c.name;
        for (size_t i = 0; i < mv.size(); i += 29)
            EXPECT_DOUBLE_EQ(p.record[i], mv[i]) << c.name << ", bin " << i;
    }
}

TEST_F(Series, OrderedByStartTimeAndGroupedByCountOrClock)
{
    // Names in the reverse of time order.
    std::vector<std::string> paths;
    for (uint32_t i = 0; i < 6; ++i)
        paths.push_back(write(i, "f" + std::to_string(5 - i)));
    std::sort(paths.begin(), paths.end());
    kr::SeriesOptions o;
    kr::SeriesPlan plan = kr::plan_series(paths, o);
    ASSERT_EQ(plan.paths.size(), 6u);
    for (size_t i = 1; i < plan.starts.size(); ++i)
        EXPECT_EQ(plan.starts[i] - plan.starts[i - 1], 60);
    EXPECT_EQ(plan.groups.size(), 6u);

    o.average_count = 4;
    EXPECT_EQ(kr::plan_series(paths, o).groups.size(), 2u); // 4 + 2

    // Clock slots of 2 minutes from 18:00 UTC; with the recorder a minute
    // ahead of UTC the files start at 17:59 .. 18:04 and the slots split
    // them 1, 2, 2, 1.
    o.average_count = 1;
    o.average_seconds = 120;
    plan = kr::plan_series(paths, o);
    ASSERT_EQ(plan.groups.size(), 3u);
    EXPECT_EQ(plan.groups[0], (std::vector<size_t>{0, 1}));
    o.utc_offset_hours = 1.0 / 60.0;
    plan = kr::plan_series(paths, o);
    ASSERT_EQ(plan.groups.size(), 4u);
    EXPECT_EQ(plan.groups[0], (std::vector<size_t>{0}));
    EXPECT_EQ(plan.groups[1], (std::vector<size_t>{1, 2}));
    EXPECT_EQ(plan.groups[3], (std::vector<size_t>{5}));
}

// A split ends every group at the start of a UTC period, whatever forms
// the groups: the files of a minute each from 2026-12-31T23:30 to 01:09
// UTC, averaged by count or by clock-aligned slots (7 minutes do not
// divide a day: the slot of 23:55 reaches over midnight, and is cut), and
// by the recorder's clock an hour ahead of UTC, whose midnight is that of
// UTC.
TEST_F(Series, GroupsEndAtTheStartOfEachPeriodOfASplit)
{
    using P = kr::TimePeriod;
    night_.count = 100;
    night_.start = 1798759800; // 2026-12-31T23:30:00Z
    std::vector<std::string> paths;
    for (uint32_t i = 0; i < night_.count; ++i)
        paths.push_back(write(i, kr::synthetic_night_file_name(night_.start + 60 * i)));
    const std::vector<size_t> sevens(14, 7);
    const struct {
        const char *what;
        uint32_t count;
        int64_t seconds;
        P split;
        double offset_hours;
        std::vector<size_t> sizes;
    } cases[] = {
        {"7 files, not split", 7, 0, P::none, 0.0, {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 2}},
        // 30 files before midnight, 70 after.
        {"7 files by day", 7, 0, P::day, 0.0, {7, 7, 7, 7, 2, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7}},
        {"7 files by month", 7, 0, P::month, 0.0, {7, 7, 7, 7, 2, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7}},
        // And 60 files in the hour from 00:00, 10 in the next.
        {"7 files by hour", 7, 0, P::hour, 0.0, {7, 7, 7, 7, 2, 7, 7, 7, 7, 7, 7, 7, 7, 4, 7, 3}},
        // 22:30 to 00:09 UTC: 90 files before midnight, 10 after.
        {"7 files by day, clock 1 h ahead",
         7,
         0,
         P::day,
         1.0,
         {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 6, 7, 3}},
        // Slots from 23:27, 23:34, ... 23:55, 00:02: midnight lies 5 minutes
        // into one.
        {"7 min, not split", 1, 420, P::none, 0.0, {4, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 5}},
        {"7 min by day", 1, 420, P::day, 0.0, {4, 7, 7, 7, 5, 2, 7, 7, 7, 7, 7, 7, 7, 7, 7, 5}},
        {"7 min by hour",
         1,
         420,
         P::hour,
         0.0,
         {4, 7, 7, 7, 5, 2, 7, 7, 7, 7, 7, 7, 7, 7, 2, 5, 5}},
        // Slots that divide the day are cut by nothing.
        {"20 min by day", 1, 1200, P::day, 0.0, {10, 20, 20, 20, 20, 10}},
        {"20 min by hour", 1, 1200, P::hour, 0.0, {10, 20, 20, 20, 20, 10}},
        {"20 min, not split", 1, 1200, P::none, 0.0, {10, 20, 20, 20, 20, 10}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        kr::SeriesOptions o;
        o.average_count = c.count;
        o.average_seconds = c.seconds;
        o.split = c.split;
        o.utc_offset_hours = c.offset_hours;
        const kr::SeriesPlan plan = kr::plan_series(paths, o);
        ASSERT_EQ(plan.paths.size(), 100u);
        std::vector<size_t> sizes;
        size_t next = 0;
        for (const std::vector<size_t> &g : plan.groups) {
            sizes.push_back(g.size());
            for (const size_t k : g)
                EXPECT_EQ(k, next++); // every file once, in time order
        }
        EXPECT_EQ(sizes, c.sizes);
        EXPECT_EQ(plan.stops.size(), plan.starts.size());
        for (size_t k = 0; k < plan.stops.size(); ++k)
            EXPECT_EQ(plan.stops[k], plan.starts[k] + 60) << k;
    }
}

TEST_F(Series, CombinedByShotsWithDeadTimeAndBinShift)
{
    // Two files of the same signal, the second with three times the shots
    // and three times the raw counts: the combination is the same rates.
    // (b a minute later: two files at one time are one too many.)
    const std::string a = write(0, "a");
    const std::string b = write(0, "b", [](kr::LicelFile &f) {
        f.header.start += 60;
        f.header.stop += 60;
        for (size_t d = 0; d < f.raw.size(); ++d) {
            f.header.datasets[d].shots *= 3;
            for (uint32_t &v : f.raw[d])
                v *= 3;
        }
    });
    kr::SeriesOptions o;
    o.channel = "BC0";
    o.average_count = 2;
    const kr::SeriesPlan plan = kr::plan_series({a, b}, o);
    std::vector<std::string> warnings;
    const kr::CombinedProfile p = kr::read_group(plan, 0, o, warnings);
    EXPECT_TRUE(warnings.empty());
    ASSERT_EQ(p.files.size(), 2u);
    const kr::LicelFile fa = kr::read_licel_file(a);
    const std::vector<double> rate = kr::physical_values(fa.header.datasets[1], fa.raw[1]);
    ASSERT_EQ(p.record.size(), rate.size());
    for (size_t i = 0; i < rate.size(); i += 37)
        EXPECT_NEAR(p.record[i], rate[i], 1e-12 * rate[i]) << i;
    EXPECT_EQ(p.shots, 4 * fa.header.datasets[1].shots);
    EXPECT_EQ(p.unit, "MHz");
    EXPECT_TRUE(p.photon_counting);

    // Non-paralysable dead time: N / (1 - N tau).
    o.dead_time_ns = 4.0;
    const kr::CombinedProfile d = kr::read_group(plan, 0, o, warnings);
    for (size_t i = 0; i < rate.size(); i += 37)
        EXPECT_NEAR(d.record[i], rate[i] / (1.0 - rate[i] * 4e-3), 1e-9 * d.record[i]) << i;

    // Bin shift: empty bins in front, or the first samples dropped.
    o.dead_time_ns = 0.0;
    o.bin_shift = 3;
    kr::CombinedProfile s = kr::read_group(kr::plan_series({a, b}, o), 0, o, warnings);
    ASSERT_EQ(s.record.size(), rate.size() + 3);
    EXPECT_EQ(s.record[2], 0.0);
    EXPECT_NEAR(s.record[3], rate[0], 1e-12 * rate[0]);
    o.bin_shift = -5;
    s = kr::read_group(kr::plan_series({a, b}, o), 0, o, warnings);
    ASSERT_EQ(s.record.size(), rate.size() - 5);
    EXPECT_NEAR(s.record[0], rate[5], 1e-12 * rate[5]);
}

// --glue: both datasets of each file combined as each alone would be,
// each moved by the bin shift and its own shift, glued with the run's
// background window (else the last tenth), the profile the counter's (its
// shots, dead time, MHz) with the analog ADC for the clipping; the
// settings of the profile carry the glued record's model.  A pair that
// cannot be glued says why and is not retrieved; datasets that are no
// analog and photon-counting pair are refused.
TEST_F(Series, GluedPairsAreCombinedThenGlued)
{
    night_.bins = 1000;
    const std::string a = write(0, "a");
    const std::string b = write(1, "b");
    kr::SeriesOptions o;
    o.average_count = 2;
    o.dead_time_ns = 2.0;
    o.bin_shift = 1;
    o.glue = "BT0,532:photon";
    o.glue_analog_shift = 2;
    o.glue_photon_shift = -1;
    const kr::SeriesPlan plan = kr::plan_series({a, b}, o);
    ASSERT_TRUE(plan.glue_photon);
    EXPECT_EQ(plan.dataset, 0u);
    EXPECT_EQ(*plan.glue_photon, 1u);
    EXPECT_EQ(kr::series_channel_name(plan), "BT0 532 nm o analog glued with BC0 532 nm o photon");
    EXPECT_EQ(kr::series_bins(plan, o), 1000u); // the photon channel's 1000 + 1 - 1
    std::vector<std::string> warnings;
    const kr::CombinedProfile p = kr::read_group(plan, 0, o, warnings);
    ASSERT_TRUE(p.glue) << p.glue_error;
    EXPECT_TRUE(p.glue_error.empty());

    // The same from each dataset alone.
    kr::SeriesOptions one = o;
    one.glue.clear();
    one.glue_analog_shift = one.glue_photon_shift = 0;
    one.channel = "BT0";
    one.bin_shift = 3;
    const kr::CombinedProfile analog =
        kr::read_group(kr::plan_series({a, b}, one), 0, one, warnings);
    one.channel = "BC0";
    one.bin_shift = 0;
    const kr::CombinedProfile photon =
        kr::read_group(kr::plan_series({a, b}, one), 0, one, warnings);
    EXPECT_TRUE(warnings.empty());
    kr::GlueInput in;
    in.analog = analog.record;
    in.photon = photon.record;
    in.analog.resize(1000);
    in.bin_width_km = 0.0075;
    in.bg_first = 900;
    in.bg_bins = 100;
    in.dead_time_ns = 2.0;
    in.exposure_us = static_cast<double>(photon.shots) * photon.bin_time_us;
    in.adc_bits = analog.adc_bits;
    in.adc_range_mv = analog.adc_range_v * 1000.0;
    const kr::Glued g = kr::glue(in);
    EXPECT_EQ(p.record, g.record);
    EXPECT_EQ(p.glue->first, g.fit.first);
    EXPECT_EQ(p.glue->slope, g.fit.slope);
    EXPECT_TRUE(p.sigma.empty());
    EXPECT_EQ(p.unit, "MHz");
    EXPECT_TRUE(p.photon_counting);
    EXPECT_EQ(p.shots, photon.shots);
    EXPECT_EQ(p.dead_time_ns, 2.0);
    EXPECT_EQ(p.adc_bits, 12);

    kr::RunSettings r;
    r.series = o;
    const kr::Settings s = kr::profile_settings(r, p);
    EXPECT_TRUE(s.glued.on);
    EXPECT_EQ(s.glued.last, g.fit.last);
    EXPECT_EQ(s.photon_exposure_us, in.exposure_us);
    EXPECT_EQ(s.recorder, kr::Recorder::photon_counting);

    // The run's background window.
    o.bg_first = 500;
    o.bg_bins = 50;
    const kr::CombinedProfile w = kr::read_group(plan, 0, o, warnings);
    in.bg_first = 500;
    in.bg_bins = 50;
    EXPECT_EQ(w.record, kr::glue(in).record);

    // Too few bins left to glue.
    o.bg_first.reset();
    o.bg_bins.reset();
    o.glue_photon_shift = -950;
    const kr::CombinedProfile short_pair = kr::read_group(plan, 0, o, warnings);
    EXPECT_FALSE(short_pair.glue);
    EXPECT_TRUE(short_pair.record.empty());
    EXPECT_TRUE(has(short_pair.glue_error, "cannot glue BT0 532 nm o analog and BC0 532 nm o "
                                           "photon: they hold 51 bins in common"))
        << short_pair.glue_error;
    EXPECT_TRUE(has(error_of([&] { kr::profile_settings(r, short_pair); }), "cannot glue"));

    // Datasets that are no pair.
    const struct {
        const char *glue, *message;
    } refused[] = {
        {"BC0,BT0", "--glue BC0,BT0: BC0 532 nm o photon and BT0 532 nm o analog: expected an "
                    "analog dataset first and a photon-counting one second"},
        {"BT0,BT0", "expected an analog dataset first and a photon-counting one second"},
        {"BT0,BX1", "--glue BT0,BX1: BX1: no such dataset; the files have BT0"},
        {"BT0,607:photon", "--glue BT0,607:photon: 607:photon: no such dataset"},
    };
    for (const auto &c : refused) {
        kr::SeriesOptions bad;
        bad.glue = c.glue;
        EXPECT_TRUE(has(error_of([&] { kr::plan_series({a}, bad); }), c.message)) << c.glue;
    }
    const std::string other_width =
        write(2, "c", [](kr::LicelFile &f) { f.header.datasets[1].bin_width_m = 3.75; });
    kr::SeriesOptions widths;
    widths.glue = "BT0,BC0";
    EXPECT_TRUE(has(error_of([&] { kr::plan_series({other_width}, widths); }),
                    "their bins differ, 7.5 and 3.75 m; gluing takes one grid of bins"));
    for (const char *form : {"BT0", "BT0,", ",BC0", "BT0,BC0,BC1"})
        EXPECT_THROW(kr::glue_channels(form), kr::UsageError) << form;
    EXPECT_EQ(kr::glue_channels("BT0,BC0"), std::make_pair(std::string("BT0"), std::string("BC0")));
}

TEST_F(Series, FilesThatCannotJoinAreSkippedOrStopTheRun)
{
    const std::string a = write(0, "a");
    const std::string wider =
        write(1, "b", [](kr::LicelFile &f) { f.header.datasets[0].bin_width_m = 15.0; });
    const std::string c = write(2, "c");
    kr::SeriesOptions o;
    o.average_count = 3;
    const kr::SeriesPlan plan = kr::plan_series({a, wider, c}, o);
    std::vector<std::string> warnings;
    const kr::CombinedProfile p = kr::read_group(plan, 0, o, warnings);
    EXPECT_EQ(p.files.size(), 2u);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], wider +
                               ": skipped: its dataset 1 (BT0 532 nm o analog) differs from "
                               "the series' first file's: " +
                               wider + ": 300 bins of 15 m; " + a +
                               " (the series' first file): 300 bins of 7.5 m");
    o.strict = true;
    EXPECT_THROW(kr::read_group(plan, 0, o, warnings), kr::InputError);
}

// Every file skipped, while planning or when its profile is read, is kept
// with its reason, the warning's without the name in front; a warning of a
// file that stays (bins left out) is not a skip.
TEST_F(Series, EachFileSkippedIsKeptWithItsReason)
{
    const std::string a = write(0, "f0");
    const std::string copy = (dir_ / "f0-copy").string();
    std::filesystem::copy_file(a, copy);
    const std::string notes = (dir_ / "notes.txt").string();
    std::ofstream(notes) << "1\n2\n3\n";
    const std::string truncated = (dir_ / "f1-truncated").string();
    {
        const std::string bytes = bytes_of(write(1, "f1"));
        std::ofstream(truncated, std::ios::binary) << bytes.substr(0, bytes.size() - 100);
    }
    const std::string wider =
        write(2, "f2-wider", [](kr::LicelFile &f) { f.header.datasets[0].bin_width_m = 15.0; });
    const std::string b = write(3, "f3");
    kr::SeriesOptions o;
    o.average_count = 10;
    o.channel = "BC0";
    o.dead_time_ns = 1000.0; // the counts of the near range cannot be corrected
    const kr::SeriesPlan plan = kr::plan_series({notes, a, copy, truncated, wider, b}, o);
    ASSERT_EQ(plan.groups.size(), 1u);
    ASSERT_EQ(plan.skipped.size(), 2u);
    EXPECT_EQ(plan.skipped[0].path, notes);
    EXPECT_EQ(plan.skipped[0].reason, "not a raw recorder file");
    EXPECT_EQ(plan.skipped[1].path, copy);
    EXPECT_EQ(plan.skipped[1].reason,
              "it holds the same bytes as " + a + "; a file is not counted twice");
    // Each with its start where the header gave it, in UTC: the copy's is
    // that of the file it copies, a file that is no raw file has none.
    EXPECT_FALSE(plan.skipped[0].start);
    o.utc_offset_hours = 2.0;
    EXPECT_EQ(kr::plan_series({notes, a, copy}, o).skipped[1].start, night_.start - 2 * 3600);
    o.utc_offset_hours = 0.0;
    ASSERT_EQ(plan.warnings.size(), 2u);
    for (size_t i = 0; i < 2; ++i)
        EXPECT_EQ(plan.warnings[i], plan.skipped[i].path + ": skipped: " + plan.skipped[i].reason);

    std::vector<std::string> warnings;
    std::vector<kr::SkippedFile> skipped;
    const kr::CombinedProfile p = kr::read_group(plan, 0, o, warnings, &skipped);
    EXPECT_EQ(p.files, (std::vector<std::string>{a, b}));
    ASSERT_EQ(skipped.size(), 2u);
    EXPECT_EQ(skipped[0].path, truncated);
    EXPECT_TRUE(has(skipped[0].reason, "data block truncated at byte")) << skipped[0].reason;
    EXPECT_EQ(skipped[0].reason.find(truncated), std::string::npos) << skipped[0].reason;
    EXPECT_EQ(skipped[0].start, night_.start + 60);
    EXPECT_EQ(skipped[1].path, wider);
    EXPECT_EQ(skipped[1].start, night_.start + 120);
    EXPECT_EQ(skipped[1].reason.rfind("its dataset 1 (BT0 532 nm o analog) differs from the "
                                      "series' first file's: ",
                                      0),
              0u)
        << skipped[1].reason;
    // The warnings: the two skips, and the dead time's bins of each file
    // kept.
    ASSERT_EQ(warnings.size(), 4u);
    EXPECT_EQ(warning_of(warnings, truncated), truncated + ": " + skipped[0].reason + "; skipped");
    EXPECT_EQ(warning_of(warnings, wider), wider + ": skipped: " + skipped[1].reason);
    EXPECT_TRUE(has(warning_of(warnings, b), "count faster than the dead time allows"));
}

// A file whose channel another ADC recorded (another range or resolution,
// invisible in the datasets' descriptions) or another layout is left out
// of the average, and the warning names both files and, for each, every
// field that differs.
TEST_F(Series, FilesWithAnotherLayoutAreSkippedNamingBothFilesAndValues)
{
    const struct {
        const char *name;
        void (*edit)(kr::LicelFile &);
        const char *mine, *first; // the fields of b, then of a
    } cases[] = {
        {"ADC range", [](kr::LicelFile &f) { f.header.datasets[0].adc_range_v = 0.1; },
         "ADC range 100 mV", "ADC range 500 mV"},
        {"ADC resolution", [](kr::LicelFile &f) { f.header.datasets[0].adc_bits = 16; },
         "ADC resolution 16 bits", "ADC resolution 12 bits"},
        {"both",
         [](kr::LicelFile &f) {
             f.header.datasets[0].adc_range_v = 0.1;
             f.header.datasets[0].adc_bits = 16;
         },
         "ADC resolution 16 bits, ADC range 100 mV", "ADC resolution 12 bits, ADC range 500 mV"},
        {"polarisation", [](kr::LicelFile &f) { f.header.datasets[0].polarisation = 's'; },
         "polarisation s", "polarisation o"},
        {"bin width", [](kr::LicelFile &f) { f.header.datasets[0].bin_width_m = 15.0; },
         "300 bins of 15 m", "300 bins of 7.5 m"},
        {"bins and bin width",
         [](kr::LicelFile &f) {
             f.header.datasets[0].bins = 150;
             f.header.datasets[0].bin_width_m = 15.0;
             f.raw[0].resize(150);
         },
         "150 bins of 15 m", "300 bins of 7.5 m"},
        {"type and width",
         [](kr::LicelFile &f) {
             f.header.datasets[0].photon_counting = true;
             f.header.datasets[0].adc_bits = 0;
             f.header.datasets[0].adc_range_v = 0.0;
             f.header.datasets[0].bin_width_m = 3.75;
         },
         "photon counting, 300 bins of 3.75 m", "analog, 300 bins of 7.5 m"},
    };
    const std::string a = write(0, "a");
    const std::string c = write(2, "c");
    kr::SeriesOptions o;
    o.average_count = 3;
    for (const auto &k : cases) {
        const std::string b = write(1, "b", k.edit);
        const kr::SeriesPlan plan = kr::plan_series({a, b, c}, o);
        std::vector<std::string> warnings;
        const kr::CombinedProfile p = kr::read_group(plan, 0, o, warnings);
        EXPECT_EQ(p.files, (std::vector<std::string>{a, c})) << k.name;
        ASSERT_EQ(warnings.size(), 1u) << k.name;
        EXPECT_TRUE(has(warnings[0], b + ": skipped: its dataset 1 (")) << warnings[0];
        const std::string end = ") differs from the series' first file's: " + b + ": " + k.mine +
                                "; " + a + " (the series' first file): " + k.first;
        EXPECT_TRUE(ends_with(warnings[0], end)) << warnings[0];
    }
    // Another count of datasets, another zenith angle: both files named.
    const struct {
        const char *name;
        void (*edit)(kr::LicelFile &);
        const char *what;
    } others[] = {
        {"datasets",
         [](kr::LicelFile &f) {
             f.header.datasets.pop_back();
             f.raw.pop_back();
         },
         "its datasets differ from the series' first file's: {b}: 1 datasets; {a} (the series' "
         "first file): 2"},
        {"zenith", [](kr::LicelFile &f) { f.header.zenith_deg = 5.0; },
         "its zenith angle differs from the series' first file's: {b}: 5 degrees; {a} (the "
         "series' first file): 0 degrees"},
    };
    for (const auto &k : others) {
        const std::string b = write(1, "b", k.edit);
        std::string what = k.what;
        what.replace(what.find("{b}"), 3, b);
        what.replace(what.find("{a}"), 3, a);
        std::vector<std::string> warnings;
        kr::read_group(kr::plan_series({a, b, c}, o), 0, o, warnings);
        ASSERT_EQ(warnings.size(), 1u) << k.name;
        EXPECT_EQ(warnings[0], b + ": skipped: " + what);
    }
}

// One station a series.  Files of another site name, or of the same name
// farther than the limits from its first file, are another station: an
// error listing the stations and their files, or with --site their files
// skipped naming them.  Within the limits (and across the longitude's
// 360 degrees) they are one.
TEST_F(Series, FilesOfAnotherStationAreAnErrorOrSkippedWithSite)
{
    const struct {
        const char *name;
        const char *site;
        double longitude, latitude_offset, longitude_offset, altitude_offset;
        const char *difference; // "" for one station
    } cases[] = {
        {"another name", "Other", 9.0, 0.0, 0.0, 0.0, "another site name"},
        {"latitude", "Synthet", 9.0, 0.02, 0.0, 0.0, "0.02 degrees of latitude away"},
        {"longitude", "Synthet", 9.0, 0.0, -0.011, 0.0, "0.011 degrees of longitude away"},
        {"altitude", "Synthet", 9.0, 0.0, 0.0, 10.5, "10.5 m of altitude away"},
        {"all three", "Synthet", 9.0, -0.5, 0.5, -100.0,
         "0.5 degrees of latitude, 0.5 degrees of longitude, 100 m of altitude away"},
        {"at the limits", "Synthet", 9.0, 0.01, -0.01, 10.0, ""},
        {"east only", "Synthet", -10.0, 0.0, 360.005, 0.0, ""},
        {"east only, beyond", "Synthet", -10.0, 0.0, 359.98, 0.0, "0.02 degrees of longitude away"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        // Three files of the first station, then two of the other, a
        // half minute later: the stations' intervals overlap.
        night_ = kr::NightOptions();
        night_.count = 6;
        night_.bins = 300;
        night_.noise = false;
        night_.longitude_deg = c.longitude;
        std::vector<std::string> first, other;
        for (uint32_t i = 0; i < 3; ++i)
            first.push_back(write(i, "a" + std::to_string(i)));
        night_.site = c.site;
        night_.latitude_deg += c.latitude_offset;
        night_.longitude_deg += c.longitude_offset;
        night_.altitude_m += c.altitude_offset;
        night_.start += 30;
        for (uint32_t i = 0; i < 2; ++i)
            other.push_back(write(i, "b" + std::to_string(i)));
        const std::vector<std::string> all = {first[0], first[1], first[2], other[0], other[1]};

        kr::SeriesOptions o;
        const std::string difference = c.difference;
        if (difference.empty()) {
            EXPECT_EQ(kr::plan_series(all, o).paths.size(), 3u); // the others overlap
            continue;
        }
        const std::string m = error_of([&] { kr::plan_series(all, o); });
        EXPECT_TRUE(has(m, "the files are of 2 stations, and a series is of one: give --site NAME "
                           "to keep one"))
            << m;
        EXPECT_TRUE(has(m, "\n  Synthet (latitude 45, longitude " + format_g(c.longitude) +
                               " degrees, 200 m above sea level): 3 files, the first " + first[0]))
            << m;
        EXPECT_TRUE(has(m, "\n  " + std::string(c.site) + " (latitude " +
                               format_g(night_.latitude_deg) + ", longitude " +
                               format_g(night_.longitude_deg) + " degrees, " +
                               format_g(night_.altitude_m) +
                               " m above sea level): 2 files, the first " + other[0]))
            << m;

        // --site keeps the first station of the name; the others' files
        // are skipped, each named with what differs.
        o.site = "Synthet";
        const kr::SeriesPlan plan = kr::plan_series(all, o);
        EXPECT_EQ(plan.paths, first);
        ASSERT_EQ(plan.warnings.size(), 2u);
        for (const std::string &b : other) {
            const std::string w = warning_of(plan.warnings, b);
            EXPECT_TRUE(has(w, b + ": skipped: its station, " + c.site + " (latitude ")) << w;
            EXPECT_TRUE(has(w, "is not the one --site Synthet keeps, Synthet (latitude 45")) << w;
            EXPECT_TRUE(has(w, "of " + first[0] + ": " + difference)) << w;
        }
        if (std::string(c.site) == "Other") {
            o.site = "Other";
            EXPECT_EQ(kr::plan_series(all, o).paths, other);
        }
    }
}

// The stations are told from the headers' first lines, before any data is
// read: files whose data blocks are damaged still get the stations' error,
// not the reader's.  A --site that no file has is an error listing them.
TEST_F(Series, StationsAreToldBeforeAnyDataIsRead)
{
    const auto cut = [](const std::string &path) {
        const std::string bytes = bytes_of(path);
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            << bytes.substr(0, bytes.size() - 100);
    };
    const std::string a = write(0, "a");
    night_.site = "Other";
    const std::string b = write(1, "b");
    cut(a);
    cut(b);
    kr::SeriesOptions o;
    std::string m = error_of([&] { kr::plan_series({a, b}, o); });
    EXPECT_TRUE(has(m, "the files are of 2 stations")) << m;
    o.site = "Nowhere";
    m = error_of([&] { kr::plan_series({a, b}, o); });
    EXPECT_TRUE(has(m, "--site Nowhere: no file is of that site; the files are of 2 stations:\n  "
                       "Synthet (latitude 45, longitude 9 degrees, 200 m above sea level): 1 "
                       "file, " +
                           a + "\n  Other"))
        << m;
    // One station and a --site of another name.
    m = error_of([&] { kr::plan_series({a}, o); });
    EXPECT_TRUE(has(m, "--site Nowhere: no file is of that site; the files are of one station:"))
        << m;
    // With the name the damaged file is read, and the reader says why.
    o.site = "Other";
    m = error_of([&] { kr::plan_series({a, b}, o); });
    EXPECT_TRUE(has(m, "data block truncated")) << m;
}

TEST_F(Series, ZenithAngleOfNoUpwardLidarIsRefused)
{
    const std::string a = write(0, "a", [](kr::LicelFile &f) { f.header.zenith_deg = 95.0; });
    kr::SeriesOptions o;
    try {
        kr::plan_series({a}, o);
        ADD_FAILURE() << "a zenith angle of 95 degrees was accepted";
    } catch (const kr::InputError &e) {
        EXPECT_NE(std::string(e.what()).find("header line 2: the zenith angle 95 degrees"),
                  std::string::npos)
            << e.what();
    }
    o.zenith_deg = 30.0;
    std::vector<std::string> warnings;
    const kr::SeriesPlan plan = kr::plan_series({a}, o);
    EXPECT_EQ(kr::read_group(plan, 0, o, warnings).zenith_deg, 30.0);
}

// A copy of a file, or another file that starts at the same time, is
// skipped naming both, averaged or not; no file counts twice.
TEST_F(Series, CopiesAndFilesOfTheSameStartAreSkippedNamingBoth)
{
    std::vector<std::string> paths;
    for (uint32_t i = 0; i < 4; ++i)
        paths.push_back(write(i, "f" + std::to_string(i)));
    const std::string copy = (dir_ / "f1-copy").string();
    std::filesystem::copy_file(paths[1], copy);
    const std::string again = write(2, "f2-again", [](kr::LicelFile &f) { f.raw[0][7] += 1; });
    std::vector<std::string> all = paths;
    all.push_back(copy);
    all.push_back(again);
    std::sort(all.begin(), all.end());
    for (const bool clock : {false, true})
        for (const uint32_t average : {1u, 2u, 4u}) {
            SCOPED_TRACE((clock ? "slots of " : "by ") + std::to_string(average) +
                         (clock ? " minutes" : " files"));
            kr::SeriesOptions o;
            if (clock)
                o.average_seconds = 60 * average;
            else
                o.average_count = average;
            const kr::SeriesPlan plan = kr::plan_series(all, o);
            EXPECT_EQ(plan.paths, paths);
            ASSERT_EQ(plan.warnings.size(), 2u);
            EXPECT_EQ(warning_of(plan.warnings, copy),
                      copy + ": skipped: it holds the same bytes as " + paths[1] +
                          "; a file is not counted twice");
            EXPECT_EQ(warning_of(plan.warnings, again),
                      again + ": skipped: it starts at the same time as " + paths[2] +
                          ", 23/12/2026 18:02:00; a file is not counted twice");
            int64_t shots = 0;
            size_t files = 0;
            for (size_t g = 0; g < plan.groups.size(); ++g) {
                std::vector<std::string> warnings;
                const kr::CombinedProfile p = kr::read_group(plan, g, o, warnings);
                EXPECT_TRUE(warnings.empty());
                shots += p.shots;
                files += p.files.size();
            }
            EXPECT_EQ(files, 4u);
            EXPECT_EQ(shots, 4 * 120000);
            EXPECT_EQ(plan.groups.size(), (4 + average - 1) / average);
        }
    // The copy first by name: it is the one kept, the other one named.
    const std::string early = (dir_ / "a-copy").string();
    std::filesystem::copy_file(paths[0], early);
    const kr::SeriesPlan plan = kr::plan_series({early, paths[0], paths[1]}, {});
    EXPECT_EQ(plan.paths, (std::vector<std::string>{early, paths[1]}));
    EXPECT_TRUE(has(warning_of(plan.warnings, paths[0]), "the same bytes as " + early));
}

// Of two files of one start, one truncated (a partial copy named before the
// file, as a transfer leaves it), the one that reads is kept.
TEST_F(Series, APartialCopyGivesWayToTheFileThatReads)
{
    std::vector<std::string> paths;
    for (uint32_t i = 0; i < 3; ++i)
        paths.push_back(write(i, "f" + std::to_string(i)));
    const std::string partial = (dir_ / ".f1.partial").string();
    {
        const std::string bytes = bytes_of(paths[1]);
        std::ofstream(partial, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    }
    const kr::SeriesPlan plan = kr::plan_series({partial, paths[0], paths[1], paths[2]}, {});
    EXPECT_EQ(plan.paths, paths);
    ASSERT_EQ(plan.warnings.size(), 1u);
    EXPECT_TRUE(has(warning_of(plan.warnings, partial), "data block truncated"))
        << plan.warnings[0];
}

// A file whose interval overlaps the one kept before it, or ends before it
// starts, is skipped naming it; files that touch are kept.
TEST_F(Series, OverlappingFilesAndFilesEndingBeforeTheyStartAreSkipped)
{
    std::vector<std::string> paths;
    for (uint32_t i = 0; i < 3; ++i)
        paths.push_back(write(i, "f" + std::to_string(i)));
    const std::string overlapping = write(0, "g0-overlapping", [](kr::LicelFile &f) {
        f.header.start += 30; // 18:00:30 to 18:01:30, over f0's 18:00:00 to 18:01:00
        f.header.stop += 30;
    });
    const std::string backwards =
        write(5, "h5-backwards", [](kr::LicelFile &f) { f.header.stop = f.header.start - 1; });
    kr::SeriesOptions o;
    for (const uint32_t average : {1u, 3u}) {
        o.average_count = average;
        const kr::SeriesPlan plan =
            kr::plan_series({paths[0], paths[1], paths[2], overlapping, backwards}, o);
        EXPECT_EQ(plan.paths, paths);
        ASSERT_EQ(plan.warnings.size(), 2u);
        EXPECT_EQ(warning_of(plan.warnings, overlapping),
                  overlapping +
                      ": skipped: its interval, 23/12/2026 18:00:30 to 23/12/2026 18:01:30, "
                      "overlaps that of " +
                      paths[0] + ", 23/12/2026 18:00:00 to 23/12/2026 18:01:00");
        EXPECT_EQ(warning_of(plan.warnings, backwards),
                  backwards + ": skipped: its stop time 23/12/2026 18:04:59 precedes its start "
                              "time 23/12/2026 18:05:00");
        // The profiles' times increase.
        int64_t last_stop = 0;
        for (size_t g = 0; g < plan.groups.size(); ++g) {
            std::vector<std::string> warnings;
            const kr::CombinedProfile p = kr::read_group(plan, g, o, warnings);
            EXPECT_GE(p.start, last_stop);
            EXPECT_GT(p.stop, p.start);
            last_stop = p.stop;
        }
    }
    o.strict = true;
    EXPECT_TRUE(has(error_of([&] {
                        kr::plan_series({paths[0], overlapping}, o);
                    }),
                    "overlaps that of"));
}

// Every input but "-" is a regular file: a folder, a FIFO, a dangling link
// or a loop of links among the files, or named alone, is named and never
// opened (a FIFO would block the run).
TEST_F(Series, EntriesThatAreNotRegularFilesAreNamedUnopened)
{
    namespace fs = std::filesystem;
    const std::string a = write(0, "a0"), b = write(1, "a1");
    const std::string empty = (dir_ / "a2-empty").string();
    std::ofstream(empty).close();
    const std::string fifo = (dir_ / "a3-fifo").string();
    kr_test::make_fifo(fifo);
    const std::string folder = (dir_ / "a4-folder").string();
    fs::create_directory(folder);
    const std::string dangling = (dir_ / "a5-dangling").string();
    fs::create_symlink(dir_ / "no-such-file", dangling);
    const std::string loop = (dir_ / "a6-loop").string();
    fs::create_symlink(dir_ / "a6-loop", loop);
    const std::string link = (dir_ / "a7-link").string();
    fs::create_symlink(dir_ / "a1", link); // a link to a file is that file

    for (const std::string &arg : {dir_.string(), (dir_ / "a*").string()}) {
        SCOPED_TRACE(arg);
        const std::vector<std::string> inputs = kr::expand_inputs({arg});
        EXPECT_EQ(inputs.size(), 8u);
        kr::SeriesPlan plan;
        EXPECT_TRUE(kr_test::returns_without_waiting(
            fifo, [&] { plan = kr::plan_series(inputs, kr::SeriesOptions()); }));
        EXPECT_EQ(plan.paths, (std::vector<std::string>{a, b}));
        EXPECT_EQ(warning_of(plan.warnings, fifo),
                  fifo + ": not opened: it is a FIFO (named pipe), not a regular file; skipped");
        EXPECT_EQ(warning_of(plan.warnings, folder),
                  folder + ": cannot read: it is a directory; skipped");
        EXPECT_EQ(warning_of(plan.warnings, dangling),
                  dangling + ": cannot open: it is a symbolic link to '" +
                      (dir_ / "no-such-file").string() + "', which does not exist; skipped");
        EXPECT_TRUE(
            has(warning_of(plan.warnings, loop), loop + ": cannot open: a loop of symbolic links"));
        EXPECT_EQ(warning_of(plan.warnings, empty), empty + ": skipped: not a raw recorder file");
        EXPECT_TRUE(has(warning_of(plan.warnings, link), "the same bytes as " + b));
    }
    // Named alone: refused with the reason, still unopened.
    std::string m;
    EXPECT_TRUE(kr_test::returns_without_waiting(
        fifo, [&] { m = error_of([&] { kr::is_raw_file(fifo); }); }));
    EXPECT_EQ(m, fifo + ": not opened: it is a FIFO (named pipe), not a regular file");
    EXPECT_TRUE(kr_test::returns_without_waiting(
        fifo, [&] { m = error_of([&] { kr::plan_series({fifo}, kr::SeriesOptions()); }); }));
    EXPECT_EQ(m, fifo + ": not opened: it is a FIFO (named pipe), not a regular file");
    EXPECT_FALSE(kr::is_raw_file("-"));
}

// A series of one bad file says what the reader found, not only that no
// file could be read; a series of several lists each file's reason.
TEST_F(Series, ABadFileAloneGivesTheReadersMessage)
{
    const std::string a = write(0, "a");
    const std::string truncated = (dir_ / "truncated").string();
    {
        const std::string bytes = bytes_of(a);
        std::ofstream(truncated, std::ios::binary) << bytes.substr(0, bytes.size() - 100);
    }
    const std::string bad_date = (dir_ / "bad_date").string();
    {
        std::string bytes = bytes_of(a);
        bytes.replace(bytes.find("23/12/2026 18:00:00"), 10, "31/02/2026");
        std::ofstream(bad_date, std::ios::binary) << bytes;
    }
    const std::string lf = (dir_ / "lf").string();
    {
        std::string bytes = bytes_of(a);
        bytes.erase(bytes.find("\r\n"), 1);
        std::ofstream(lf, std::ios::binary) << bytes;
    }
    const kr::SeriesOptions o;
    EXPECT_TRUE(kr::is_raw_file(truncated));
    EXPECT_TRUE(kr::is_raw_file(bad_date));
    EXPECT_TRUE(kr::is_raw_file(lf));
    EXPECT_TRUE(has(error_of([&] { kr::plan_series({truncated}, o); }),
                    truncated + ": dataset 2 (BC0): data block truncated at byte"));
    EXPECT_EQ(error_of([&] { kr::plan_series({bad_date}, o); }),
              bad_date + ": header line 2: field 'start date' is '31/02/2026', expected a date "
                         "dd/mm/yyyy");
    EXPECT_TRUE(has(error_of([&] { kr::plan_series({lf}, o); }),
                    lf + ": header line 1: the line ends at byte 78 in LF without CR"));
    const std::string all = error_of([&] { kr::plan_series({truncated, bad_date, lf}, o); });
    EXPECT_TRUE(has(all, "no raw recorder file could be read (3 files skipped):\n  "));
    for (const std::string &p : {truncated, bad_date, lf})
        EXPECT_TRUE(has(all, "\n  " + p + ": ")) << all;
    // Among good files they are skipped with the same messages.
    const kr::SeriesPlan plan = kr::plan_series({truncated, bad_date, lf, write(1, "b")}, o);
    EXPECT_EQ(plan.warnings.size(), 3u);
    EXPECT_TRUE(has(warning_of(plan.warnings, bad_date), "field 'start date' is '31/02/2026'"));
}

// Shots summed over the files of a profile cannot overflow: the file that
// would take the sum past 2^63 - 1 is skipped naming the field.
TEST_F(Series, ShotsThatWouldOverflowTheSumAreRefused)
{
    const auto huge = [](kr::LicelFile &f) {
        f.header.lasers[0].shots = int64_t{1} << 62;
        for (kr::LicelDataset &d : f.header.datasets)
            d.shots = int64_t{1} << 62;
    };
    const std::string a = write(0, "a", huge), b = write(1, "b", huge);
    kr::SeriesOptions o;
    o.average_count = 2;
    const kr::SeriesPlan plan = kr::plan_series({a, b}, o);
    std::vector<std::string> warnings;
    const kr::CombinedProfile p = kr::read_group(plan, 0, o, warnings);
    EXPECT_EQ(p.files, (std::vector<std::string>{a}));
    EXPECT_EQ(p.shots, int64_t{1} << 62);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], b + ": skipped: dataset 1 (BT0): field 'shots' is 4611686018427387904, "
                               "which with the 4611686018427387904 shots of the profile's files "
                               "before it would pass 9223372036854775807 (2^63 - 1); the shots of "
                               "a profile are summed");
    o.strict = true;
    EXPECT_THROW(kr::read_group(plan, 0, o, warnings), kr::InputError);
}

// --max-bins bounds each dataset of a raw file, as it bounds a text
// profile's samples.
TEST_F(Series, MaxBinsBoundsTheDatasets)
{
    const std::string a = write(0, "a"), b = write(1, "b");
    kr::SeriesOptions o;
    o.max_bins = 299;
    EXPECT_EQ(error_of([&] { kr::plan_series({a}, o); }),
              a + ": header line 4 (dataset 1, BT0): field 'bins' is '00300', more than 299 bins "
                  "(--max-bins 299)");
    o.max_bins = 300;
    const kr::SeriesPlan plan = kr::plan_series({a, b}, o);
    o.max_bins = 299; // a file read later is bounded too
    std::vector<std::string> warnings;
    EXPECT_TRUE(kr::read_group(plan, 1, o, warnings).empty());
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(has(warnings[0], "field 'bins' is '00300', more than 299 bins")) << warnings[0];
}

// A failed allocation is an input too large, never std::bad_alloc.
TEST_F(Series, AFailedAllocationIsAnInputTooLarge)
{
    KR_TEST_SKIP_WITHOUT_ALLOCATION_HOOK();
    const std::string a = write(0, "a");
    const kr::SeriesOptions o;
    const kr::SeriesPlan plan = kr::plan_series({a}, o);
    std::vector<std::string> warnings;
    std::string m;
    {
        const kr_test::FailAllocationsAbove limit(2000); // 300 bins of doubles are 2400 bytes
        try {
            kr::read_group(plan, 0, o, warnings);
            m = "no error";
        } catch (const kr::InputError &e) {
            m = e.what();
        } catch (const std::exception &e) {
            m = std::string("not an InputError: ") + e.what();
        }
    }
    EXPECT_EQ(m, a + ": input too large: a profile of 300 bins does not fit in memory "
                     "(--max-bins 10000000)");
}

// A failed allocation inside a retrieval (the profile's arrays, the
// Monte-Carlo's batches on two threads) is an input too large naming the
// profile's files, never std::bad_alloc; in a series the profile is left
// unretrieved with that reason, and the series goes on (the Monte-Carlo's
// case: its files are read within the limit).  One record, a text
// profile's or a host's, is named as its caller names it.
TEST_F(Series, ARetrievalThatDoesNotFitInMemoryIsAnInputTooLarge)
{
    KR_TEST_SKIP_WITHOUT_ALLOCATION_HOOK();
    const std::vector<std::string> paths = {write(0, "a"), write(1, "b"), write(2, "c")};
    const struct {
        const char *name;
        uint32_t files, mc;
        size_t limit; // bytes; the retrieval's arrays are 300 doubles, 2400 bytes
        std::string expected;
    } cases[] = {
        {"one file", 1, 0, 2000,
         paths[0] + ": input too large: the retrieval of a profile of 300 bins does not fit in "
                    "memory"},
        {"three files", 3, 0, 2000,
         paths[0] + " and the files after it: input too large: the retrieval of a profile of 300 "
                    "bins does not fit in memory"},
        {"the Monte-Carlo", 3, 40, 20000,
         paths[0] + " and the files after it: input too large: the retrieval of a profile of 300 "
                    "bins and its 40 Monte-Carlo realisations does not fit in memory"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        kr::SeriesOptions o;
        o.average_count = c.files;
        const kr::SeriesPlan plan = kr::plan_series(paths, o);
        std::vector<std::string> warnings;
        const kr::CombinedProfile p = kr::read_group(plan, 0, o, warnings);
        kr::RunSettings run;
        run.settings.z_ref = 1.5;
        kr::Settings s = kr::profile_settings(run, p);
        s.mc = c.mc;
        kr::Retrieval r;
        kr::retrieve_combined(p, s, 2, r); // it fits without the limit
        std::string m = "no error";
        {
            const kr_test::FailAllocationsAbove limit(c.limit);
            try {
                kr::retrieve_combined(p, s, 2, r);
            } catch (const kr::InputTooLarge &e) {
                m = e.what();
            } catch (const std::exception &e) {
                m = std::string("not an InputTooLarge: ") + e.what();
            }
        }
        EXPECT_EQ(m, c.expected);
        if (c.mc == 0)
            continue; // the files themselves would not be read

        kr::SeriesItem item;
        {
            const kr_test::FailAllocationsAbove limit(c.limit);
            try {
                kr::retrieve_group(
                    plan, 0, o, [&](const kr::CombinedProfile &) { return s; }, 2, item);
            } catch (const std::exception &e) {
                item.error = std::string("escaped: ") + e.what();
            }
        }
        EXPECT_FALSE(item.retrieved);
        EXPECT_EQ(item.error, c.expected);
    }

    const kr::SeriesOptions o;
    std::vector<std::string> warnings;
    const kr::CombinedProfile p = kr::read_group(kr::plan_series(paths, o), 0, o, warnings);
    kr::RunSettings run;
    run.settings.z_ref = 1.5;
    const kr::Settings s = kr::profile_settings(run, p);
    kr::Retrieval r;
    std::string m = "no error";
    {
        const kr_test::FailAllocationsAbove limit(2000);
        try {
            kr::retrieve_record(p.record, s, {}, {}, "profile.csv", r);
        } catch (const kr::InputTooLarge &e) {
            m = e.what();
        }
    }
    EXPECT_EQ(m, "profile.csv: input too large: the retrieval of its record of 300 bins does not "
                 "fit in memory");
}

} // namespace
