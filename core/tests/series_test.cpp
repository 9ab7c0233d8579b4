// A series of raw recorder files: the channel chosen, the files ordered and
// grouped, combined by shots, corrected for dead time, and the files that
// cannot take part skipped.
#include "errors.h"
#include "input/licel.h"
#include "input/series.h"
#include "synthetic_night.h"

#include "night_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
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

TEST_F(Series, CombinedByShotsWithDeadTimeAndBinShift)
{
    // Two files of the same signal, the second with three times the shots
    // and three times the raw counts: the combination is the same rates.
    const std::string a = write(0, "a");
    const std::string b = write(0, "b", [](kr::LicelFile &f) {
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
    EXPECT_NE(warnings[0].find("b: skipped: its dataset 1 (BT0 532 nm o analog, 300 bins of 15 m) "
                               "differs from the series' first"),
              std::string::npos)
        << warnings[0];
    o.strict = true;
    EXPECT_THROW(kr::read_group(plan, 0, o, warnings), kr::InputError);
}

// A file whose channel another ADC recorded (another range or resolution,
// invisible in the datasets' descriptions) or another layout is left out
// of the average, and the warning names what differs with both values.
TEST_F(Series, FilesWithAnotherAdcAreSkippedNamingWhatDiffers)
{
    const struct {
        const char *name;
        void (*edit)(kr::LicelFile &);
        const char *what;
    } cases[] = {
        {"ADC range", [](kr::LicelFile &f) { f.header.datasets[0].adc_range_v = 0.1; },
         "ADC range 100 mV, the series' 500 mV"},
        {"ADC resolution", [](kr::LicelFile &f) { f.header.datasets[0].adc_bits = 16; },
         "ADC resolution 16 bits, the series' 12 bits"},
        {"both",
         [](kr::LicelFile &f) {
             f.header.datasets[0].adc_range_v = 0.1;
             f.header.datasets[0].adc_bits = 16;
         },
         "ADC resolution 16 bits, the series' 12 bits; ADC range 100 mV, the series' 500 mV"},
        {"polarisation", [](kr::LicelFile &f) { f.header.datasets[0].polarisation = 's'; },
         "polarisation s, the series' o"},
        {"bin width", [](kr::LicelFile &f) { f.header.datasets[0].bin_width_m = 15.0; },
         "bin width 15 m, the series' 7.5 m"},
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
        EXPECT_NE(warnings[0].find(b + ": skipped: its dataset 1 ("), std::string::npos)
            << warnings[0];
        const std::string end = std::string(") differs from the series' first (BT0 532 nm o "
                                            "analog, 300 bins of 7.5 m): ") +
                                k.what;
        EXPECT_TRUE(ends_with(warnings[0], end)) << warnings[0];
    }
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

} // namespace
