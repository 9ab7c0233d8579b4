// The station's channels and its file's values in the core: channels set by
// number in the order listed, the rules between them, the kinds of a
// station file's values against the settings' types, and a channel's dead
// time and bin shift reaching the reader of its dataset.
#include "errors.h"
#include "input/series.h"
#include "run_settings.h"
#include "settings_table.h"

#include "night_files.h"
#include "support/bits.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using kr::RunSettings;
using kr::ValueKind;

template <class F> std::string usage_error_of(F f)
{
    try {
        f();
    } catch (const kr::UsageError &e) {
        return e.what();
    }
    return "";
}

template <class F> std::string input_error_of(F f)
{
    try {
        f();
    } catch (const kr::InputError &e) {
        return e.what();
    }
    return "";
}

using Keys = std::vector<std::pair<const char *, const char *>>;

RunSettings with(const Keys &keys)
{
    RunSettings r;
    for (const auto &[name, text] : keys)
        kr::set_setting(r, name, text);
    return r;
}

// The analog and photon-counting channels of one 532 nm return.
const Keys kPair = {
    {"channel.1.device", "BT0"},   {"channel.1.wavelength", "532"}, {"channel.1.role", "elastic"},
    {"channel.1.pair", "BC0"},     {"channel.2.device", "BC0"},     {"channel.2.wavelength", "532"},
    {"channel.2.role", "elastic"}, {"channel.2.dead_time", "3.7"},  {"channel.2.bin_shift", "-2"},
};

TEST(Channels, SetByNumberInTheOrderListedAndReadBack)
{
    const RunSettings r = with(kPair);
    ASSERT_EQ(r.channels.size(), 2u);
    EXPECT_EQ(r.channels[0].device, "BT0");
    EXPECT_EQ(r.channels[0].pair, "BC0");
    EXPECT_EQ(r.channels[1].role, kr::ChannelRole::elastic);
    EXPECT_EQ(r.channels[1].dead_time_ns, 3.7);
    EXPECT_EQ(r.channels[1].bin_shift, -2);
    EXPECT_FALSE(r.channels[0].dead_time_ns);
    for (const auto &[name, text] : kPair)
        EXPECT_EQ(kr::get_setting(r, name), text) << name;
    EXPECT_EQ(kr::get_setting(r, "channel.1.bin_shift"), "");
    // The run's own dead time and bin shift are untouched: a channel's are
    // its dataset's.
    EXPECT_EQ(r.series.dead_time_ns, 0.0);
    EXPECT_FALSE(r.given.dead_time || r.given.bin_shift);
    EXPECT_EQ(kr::find_setting("channel.9.dead_time"), kr::find_setting("channel.1.dead_time"));
    EXPECT_EQ(kr::find_setting("channel.1.dead"), nullptr);
}

TEST(Channels, NumbersNamesAndValuesThatAreRefused)
{
    const struct {
        Keys before;
        const char *name, *text, *message;
    } cases[] = {
        {{},
         "channel.2.device",
         "BT0",
         "setting 'channel.2.device': the channels are numbered from 1 in the order listed; none "
         "listed yet, the first is channel.1"},
        {{{"channel.1.device", "BT0"}},
         "channel.3.role",
         "raman",
         "setting 'channel.3.role': the channels are numbered from 1 in the order listed; 1 "
         "listed, the next is channel.2"},
        {{},
         "channel.0.device",
         "BT0",
         "setting 'channel.0.device': the channels are numbered from 1 in the order listed; none "
         "listed yet, the first is channel.1"},
        {{{"channel.1.device", "BT0"}},
         "channel.1.deadtime",
         "3",
         "channel 1 (BT0): unknown setting 'deadtime'; a channel has device, wavelength, role, "
         "pair, dead_time and bin_shift"},
        {{},
         "channel.1.wavelength",
         "5320",
         "channel 1 wavelength: expected a wavelength from 200 to 2200 nm, found '5320' (a "
         "channel's is in nm, as the raw files write it)"},
        {{{"channel.1.device", "BC0"}},
         "channel.1.dead_time",
         "0",
         "channel 1 (BC0) dead_time: expected a positive number, found '0'"},
        {{{"channel.1.device", "BC0"}},
         "channel.1.bin_shift",
         "1.5",
         "channel 1 (BC0) bin_shift: expected a whole number of bins, found '1.5'"},
        {{{"channel.1.device", "BC0"}},
         "channel.1.role",
         "total",
         "channel 1 (BC0) role: expected elastic, raman, parallel or perpendicular, found "
         "'total'"},
        {{},
         "channel.1.device",
         "B T0",
         "channel 1 device: expected the dataset's device ID (one word, such as BT0), found 'B "
         "T0'"},
        {{},
         "channel.1.device",
         "",
         "channel 1 device: expected the dataset's device ID (one word, such as BT0), found ''"},
        {{{"channel.1.device", "BT0"}},
         "channel.1.pair",
         "",
         "channel 1 (BT0) pair: expected the photon-counting partner's device ID (one word, such "
         "as BT0), found ''"},
        {{}, "channel.", "x", "unknown setting 'channel.'"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.text);
        RunSettings r = with(c.before);
        EXPECT_EQ(usage_error_of([&] { kr::set_setting(r, c.name, c.text); }), c.message);
        // A refused setting of a channel not yet listed adds none.
        EXPECT_EQ(r.channels.size(), c.before.empty() ? 0u : 1u);
    }
    RunSettings r;
    for (size_t k = 1; k <= kr::kMaxChannels; ++k)
        kr::set_setting(r, "channel." + std::to_string(k) + ".device", "D" + std::to_string(k));
    EXPECT_EQ(usage_error_of([&] { kr::set_setting(r, "channel.65.device", "X"); }),
              "channel 65: a station lists 64 channels at most");
    EXPECT_EQ(usage_error_of([&] { kr::get_setting(RunSettings(), "channel.1.device"); }),
              "setting 'channel.1.device': no channel 1 (0 listed)");
}

TEST(Channels, RulesBetweenChannels)
{
    const auto channel = [](int k, const char *device, const char *nm, const char *role) {
        const std::string p = "channel." + std::to_string(k) + ".";
        return std::vector<std::pair<std::string, std::string>>{
            {p + "device", device}, {p + "wavelength", nm}, {p + "role", role}};
    };
    using List = std::vector<std::pair<std::string, std::string>>;
    const auto cat = [](std::initializer_list<List> parts) {
        List all;
        for (const List &p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    const List bt0 = channel(1, "BT0", "532", "elastic");
    const List bc0 = channel(2, "BC0", "532", "elastic");
    const struct {
        const char *what;
        List keys;
        size_t index;
        const char *message; // "" when the list keeps the rules
    } cases[] = {
        {"none", {}, 0, ""},
        {"a pair", cat({bt0, {{"channel.1.pair", "BC0"}}, bc0, {{"channel.2.dead_time", "4"}}}), 0,
         ""},
        {"no device",
         {{"channel.1.wavelength", "532"}},
         0,
         "channel 1: no device; give the device ID of its dataset in the raw files, such as BT0"},
        {"no wavelength",
         {{"channel.1.device", "BT0"}, {"channel.1.role", "elastic"}},
         0,
         "channel 1 (BT0): no wavelength; give the wavelength it records, in nm"},
        {"no role",
         {{"channel.1.device", "BT0"}, {"channel.1.wavelength", "532"}},
         0,
         "channel 1 (BT0): no role; give one of elastic, raman, parallel, perpendicular"},
        {"a device twice", cat({bt0, bc0, channel(3, "BT0", "355", "elastic")}), 2,
         "channel 3 (BT0): device BT0 is listed as channel 1 too; list each device once"},
        {"a pair of a device not listed", cat({bt0, {{"channel.1.pair", "BC9"}}, bc0}), 0,
         "channel 1 (BT0): pair BC9 is no channel listed (the channels are BT0, BC0)"},
        {"a pair that is the channel", cat({bt0, {{"channel.1.pair", "BT0"}}}), 0,
         "channel 1 (BT0): pair BT0 is the channel itself; the pair is its photon-counting "
         "partner"},
        {"a pair of another wavelength",
         cat({bt0, {{"channel.1.pair", "BC0"}}, channel(2, "BC0", "355", "elastic")}), 0,
         "channel 1 (BT0): its pair BC0 is at 355 nm, the channel at 532 nm; a pair records one "
         "return twice"},
        {"a pair of another role",
         cat({bt0, {{"channel.1.pair", "BC0"}}, channel(2, "BC0", "532", "parallel")}), 0,
         "channel 1 (BT0): its pair BC0 is parallel, the channel elastic; a pair records one "
         "return twice"},
        {"a pair's partner paired itself",
         cat({bt0, {{"channel.1.pair", "BC0"}}, bc0, {{"channel.2.pair", "BT0"}}}), 0,
         "channel 1 (BT0): its pair BC0 has a pair of its own, BT0; the photon-counting partner "
         "names none"},
        {"one partner for two channels",
         cat({bt0,
              {{"channel.1.pair", "BC0"}},
              bc0,
              channel(3, "BT1", "532", "elastic"),
              {{"channel.3.pair", "BC0"}}}),
         2,
         "channel 3 (BT1): pair BC0 is the pair of channel 1 (BT0) too; a photon counter records "
         "one channel's return"},
        {"a dead time on the analog channel of a pair",
         cat({bt0, {{"channel.1.pair", "BC0"}, {"channel.1.dead_time", "4"}}, bc0}), 0,
         "channel 1 (BT0): dead_time is a photon counter's, and BT0 is the analog channel of its "
         "pair; give it to BC0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        RunSettings r;
        for (const auto &[name, text] : c.keys)
            kr::set_setting(r, name, text);
        const std::optional<kr::ChannelProblem> p = kr::channel_problem(r.channels);
        EXPECT_EQ(p ? p->message : "", c.message);
        if (p) {
            EXPECT_EQ(p->index, c.index);
        }
        EXPECT_EQ(usage_error_of([&] { kr::check_setting_combinations(r); }), c.message);
    }
}

// A station file's value against each type of setting: accepted (and read
// back), or refused with what the setting takes and what was found.
TEST(StationValues, TheKindMustFitTheSetting)
{
    const struct {
        const char *name;
        ValueKind kind;
        const char *text;
        const char *back_or_message; // the value read back, or the message
        bool refused;
    } cases[] = {
        // real: integer or real, or its keyword as a string
        {"z_ref", ValueKind::integer, "6", "6", false},
        {"z_ref", ValueKind::real, "6.5", "6.5", false},
        {"z_ref", ValueKind::string, "auto", "auto", false},
        {"z_ref", ValueKind::string, "8",
         "z_ref: expected a number in km or \"auto\", found the string \"8\"", true},
        {"lidar_ratio", ValueKind::boolean, "true",
         "lidar_ratio: expected a number in sr, found the boolean true", true},
        {"ratio_ref", ValueKind::array, "1,2",
         "ratio_ref: expected a number, found an array of 2 numbers", true},
        {"lidar_ratio", ValueKind::real, "-5",
         "lidar_ratio: expected a positive number, found '-5'", true},
        {"zenith", ValueKind::real, "inf", "zenith: expected a finite number, found 'inf'", true},
        {"zenith", ValueKind::real, "-nan", "zenith: expected a finite number, found 'nan'", true},
        // counts: integers alone
        {"bins", ValueKind::integer, "2000", "2000", false},
        {"bins", ValueKind::real, "2000",
         "bins: expected a whole number of bins (an integer), found the number 2000.0", true},
        {"bins", ValueKind::integer, "-1", "bins: expected a whole number of bins, found '-1'",
         true},
        {"seed", ValueKind::string, "7",
         "seed: expected a whole number of seed (an integer), found the string \"7\"", true},
        {"bin_shift", ValueKind::integer, "-3", "-3", false},
        {"bin_shift", ValueKind::real, "-3.5",
         "bin_shift: expected a whole number of bins, with its sign (an integer), found the "
         "number -3.5",
         true},
        // count or time: an integer or a string
        {"average", ValueKind::integer, "4", "4", false},
        {"average", ValueKind::string, "10min", "10min", false},
        {"average", ValueKind::real, "1.5",
         "average: expected N files (an integer) or a time such as \"10min\", found the number "
         "1.5",
         true},
        // flag: a boolean
        {"delayed", ValueKind::boolean, "true", "true", false},
        {"delayed", ValueKind::integer, "1",
         "delayed: expected true or false (a boolean), found the integer 1", true},
        // text and choice: strings
        {"channel", ValueKind::string, "532:photon", "532:photon", false},
        {"channel", ValueKind::integer, "3", "channel: expected a string, found the integer 3",
         true},
        {"channel", ValueKind::string, "BT\t0",
         "channel: expected a string without control characters, found the string \"BT?0\"", true},
        {"channel", ValueKind::date_time, "", "channel: expected a string, found a date or time",
         true},
        // pair: two numbers, or a string
        {"layer", ValueKind::array, "2.5,4.5", "2.5,4.5", false},
        {"layer", ValueKind::array, "2,4", "2,4", false},
        {"layer", ValueKind::string, "2.5,4.5", "2.5,4.5", false},
        {"layer", ValueKind::array, "1,2,3",
         "layer: expected LOW,HIGH in km: an array of two numbers or a string \"LOW,HIGH\", found "
         "an array of 3 numbers",
         true},
        {"layer", ValueKind::array, "",
         "layer: expected LOW,HIGH in km: an array of two numbers or a string \"LOW,HIGH\", found "
         "an empty array",
         true},
        {"layer", ValueKind::other, "",
         "layer: expected LOW,HIGH in km: an array of two numbers or a string \"LOW,HIGH\", found "
         "an array of other values than numbers",
         true},
        {"layer", ValueKind::array, "4,3.5",
         "layer: the layer's top must lie above its base, found '4,3.5'", true},
        // a channel's, named by its number and device
        {"channel.1.dead_time", ValueKind::integer, "4", "4", false},
        {"channel.1.dead_time", ValueKind::string, "4",
         "channel 1 (BC0) dead_time: expected a number in ns, found the string \"4\"", true},
        {"channel.1.role", ValueKind::table, "",
         "channel 1 (BC0) role: expected a string, one of elastic|raman|parallel|perpendicular, "
         "found a table",
         true},
        {"channel.2", ValueKind::integer, "5",
         "channel 2: expected a table of the channel's settings (a [[channel]] entry), found the "
         "integer 5",
         true},
        // names alone, of the settings of raw recorder files
        {"--z-ref", ValueKind::integer, "6", "unknown setting '--z-ref'", true},
        {"retrieval", ValueKind::table, "",
         "unknown setting 'retrieval'; a station file's settings are top-level keys, its "
         "channels [[channel]] entries",
         true},
        {"bin_width", ValueKind::real, "0.0075",
         "bin_width is a setting of text profiles; a station file holds those of raw recorder "
         "files",
         true},
        {"sigma_column", ValueKind::integer, "2",
         "sigma_column is a setting of text profiles; a station file holds those of raw "
         "recorder files",
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " = " + c.text);
        RunSettings r;
        kr::set_setting(r, "channel.1.device", "BC0");
        const std::string m =
            usage_error_of([&] { kr::set_station_setting(r, c.name, c.kind, c.text); });
        if (c.refused) {
            EXPECT_EQ(m, c.back_or_message);
        } else {
            EXPECT_EQ(m, "");
            EXPECT_EQ(kr::get_setting(r, c.name), c.back_or_message);
        }
    }
}

// Readers write a double as they like; the messages quote it one way.
TEST(StationValues, NumbersAreQuotedAsTheTableWritesThem)
{
    const struct {
        const char *a, *b, *message;
    } cases[] = {
        {"-0.10000000000000001", "-0.1", "lidar_ratio: expected a positive number, found '-0.1'"},
        {"-1e-05", "-1.0000000000000001e-05",
         "lidar_ratio: expected a positive number, found '-1e-05'"},
        {"-2000", "-2000.0", "lidar_ratio: expected a positive number, found '-2000'"},
        {"-inf", "-INF", "lidar_ratio: expected a finite number, found '-inf'"},
        {"nan", "-nan", "lidar_ratio: expected a finite number, found 'nan'"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.a);
        for (const char *text : {c.a, c.b}) {
            RunSettings r;
            EXPECT_EQ(usage_error_of([&] {
                          kr::set_station_setting(r, "lidar_ratio", ValueKind::real, text);
                      }),
                      c.message);
        }
    }
    // A value that reads back keeps every bit.
    RunSettings r;
    kr::set_station_setting(r, "z_low", ValueKind::real, "0.10000000000000001");
    EXPECT_EQ(kavo_test::bits(r.settings.z_low), kavo_test::bits(0.1));
    kr::set_station_setting(r, "layer", ValueKind::array, "0.30000000000000004,1");
    EXPECT_EQ(kavo_test::bits(*r.settings.layer_low), kavo_test::bits(0.1 + 0.2));
}

// A plan of one file whose datasets are the night's: BT0 analog and BC0
// photon counting at 532 nm.
kr::SeriesPlan plan_of(size_t dataset)
{
    kr::SeriesPlan plan;
    plan.paths = {"night/a26122318.0000"};
    kr::LicelDataset bt0, bc0;
    bt0.device_id = "BT0";
    bt0.wavelength_nm = 532.0;
    bc0 = bt0;
    bc0.device_id = "BC0";
    bc0.photon_counting = true;
    plan.reference.datasets = {bt0, bc0};
    plan.dataset = dataset;
    return plan;
}

TEST(ChannelOptions, TheChannelsDeadTimeAndBinShiftReachItsDataset)
{
    RunSettings r = with(kPair);
    // The analog channel has neither.
    kr::SeriesOptions so = kr::channel_reader_options(r, plan_of(0));
    EXPECT_EQ(so.dead_time_ns, 0.0);
    EXPECT_EQ(so.bin_shift, 0);
    so = kr::channel_reader_options(r, plan_of(1));
    EXPECT_EQ(so.dead_time_ns, 3.7);
    EXPECT_EQ(so.bin_shift, -2);
    // The run's own override the channel's, at their defaults too.
    kr::set_setting(r, "dead_time", "4.5");
    kr::set_setting(r, "bin_shift", "0");
    so = kr::channel_reader_options(r, plan_of(1));
    EXPECT_EQ(so.dead_time_ns, 4.5);
    EXPECT_EQ(so.bin_shift, 0);
    // A dataset no channel names reads with the run's settings.
    RunSettings plain;
    so = kr::channel_reader_options(plain, plan_of(1));
    EXPECT_EQ(so.dead_time_ns, 0.0);
}

TEST(ChannelOptions, TheFirstElasticChannelIsRetrievedUnlessOneIsNamed)
{
    RunSettings r = with({{"channel.1.device", "BC1"},
                          {"channel.1.role", "raman"},
                          {"channel.2.device", "BC0"},
                          {"channel.2.role", "elastic"},
                          {"channel.3.device", "BT0"},
                          {"channel.3.role", "elastic"}});
    EXPECT_EQ(kr::series_reader_options(r).channel, "BC0");
    kr::set_setting(r, "channel", "532:analog");
    EXPECT_EQ(kr::series_reader_options(r).channel, "532:analog");
    // Without an elastic channel the default dataset is the reader's.
    EXPECT_EQ(
        kr::series_reader_options(with({{"channel.1.device", "BC1"}, {"channel.1.role", "raman"}}))
            .channel,
        "");
}

TEST(ChannelOptions, ADatasetThatContradictsItsChannelIsRefused)
{
    EXPECT_EQ(input_error_of([] {
                  kr::channel_reader_options(
                      with({{"channel.1.device", "BT0"}, {"channel.1.wavelength", "355"}}),
                      plan_of(0));
              }),
              "night/a26122318.0000: the station's channel 1 (BT0) is at 355 nm, the files' "
              "dataset 1 (BT0 532 nm o analog): the station file is not this lidar's, or the "
              "channel moved");
    EXPECT_EQ(input_error_of([] {
                  kr::channel_reader_options(
                      with({{"channel.1.device", "BC0"}, {"channel.1.pair", "BT0"}}), plan_of(1));
              }),
              "night/a26122318.0000: the station's channel 1 (BC0) is the analog channel of its "
              "pair with BT0, the files' dataset 2 (BC0 532 nm o photon) photon counting");
    // Within 1 nm the dataset is the channel's.
    EXPECT_EQ(input_error_of([] {
                  kr::channel_reader_options(
                      with({{"channel.1.device", "BT0"}, {"channel.1.wavelength", "532.9"}}),
                      plan_of(0));
              }),
              "");
}

// Read from files: the photon-counting dataset of a channel with a dead
// time and a bin shift is the dataset read with the same given directly.
class ChannelFiles : public kr_test::NightFiles {};

TEST_F(ChannelFiles, ADatasetReadsWithItsChannelsCorrections)
{
    night_.dead_time_ns = 4.0;
    const std::vector<std::string> paths = {write(0, "a0"), write(1, "a1")};
    RunSettings station = with(kPair);
    kr::set_setting(station, "channel", "BC0");
    const kr::SeriesPlan plan = kr::plan_series(paths, kr::series_reader_options(station));
    ASSERT_EQ(plan.reference.datasets[plan.dataset].device_id, "BC0");

    RunSettings direct = with({{"channel", "BC0"}, {"dead_time", "3.7"}, {"bin_shift", "-2"}});
    std::vector<std::string> w1, w2;
    const kr::CombinedProfile a =
        kr::read_group(plan, 0, kr::channel_reader_options(station, plan), w1);
    const kr::CombinedProfile b = kr::read_group(plan, 0, kr::series_reader_options(direct), w2);
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a.dead_time_ns, 3.7);
    EXPECT_EQ(a.record.size(), static_cast<size_t>(night_.bins - 2));
    ASSERT_EQ(a.record.size(), b.record.size());
    for (size_t i = 0; i < a.record.size(); ++i)
        ASSERT_EQ(kavo_test::bits(a.record[i]), kavo_test::bits(b.record[i])) << i;
}

} // namespace
