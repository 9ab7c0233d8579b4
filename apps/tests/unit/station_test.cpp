// Station files: the TOML mapped onto the settings (a good file, and the
// faults each named with the file and line: TOML syntax, an unknown key,
// a value of the wrong kind or out of range, a device listed twice, a pair
// of a device not listed), the file read and hashed, and --station under
// the command line's options.
#include "errors.h"
#include "options.h"
#include "settings_table.h"
#include "station.h"

#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

template <class F> std::string input_error_of(F f)
{
    try {
        f();
    } catch (const kr::InputError &e) {
        return e.what();
    }
    return "";
}

kr::Options parse(std::vector<std::string> args)
{
    args.insert(args.begin(), "kavo-retrieve");
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return kr::parse_options(static_cast<int>(args.size()), argv.data());
}

// A station's file: an analog channel and its photon-counting partner, the
// reference, the lidar ratio and the pointing.
const char *const kGood = R"(# Synthet, the roof lidar
z_ref = 6
lidar_ratio = 55.5
zenith = 0
layer = [2.5, 4.5]
average = "10min"

[[channel]]
device = "BT0"
wavelength = 532
role = "elastic"
pair = "BC0"

[[channel]]
role = "elastic"
device = "BC0"
wavelength = 532.0
dead_time = 3.7
bin_shift = -2

[[channel]]
device = "BC1"
wavelength = 607
role = "raman"
)";

class StationText : public ::testing::Test {
  protected:
    void SetUp() override
    {
        if (!kr::station_files_available())
            GTEST_SKIP() << "built without toml++";
    }
    static std::string error_of(const std::string &text)
    {
        kr::RunSettings r;
        return input_error_of([&] { kr::apply_station_text(text, "st.toml", r); });
    }
};

TEST_F(StationText, AGoodFileSetsTheSettingsAndChannels)
{
    kr::RunSettings r;
    kr::apply_station_text(kGood, "st.toml", r);
    EXPECT_EQ(kr::get_setting(r, "z_ref"), "6");
    EXPECT_EQ(kr::get_setting(r, "lidar_ratio"), "55.5");
    EXPECT_EQ(kr::get_setting(r, "zenith"), "0");
    EXPECT_EQ(kr::get_setting(r, "layer"), "2.5,4.5");
    EXPECT_EQ(kr::get_setting(r, "average"), "10min");
    ASSERT_EQ(r.channels.size(), 3u);
    EXPECT_EQ(r.channels[0].device, "BT0");
    EXPECT_EQ(r.channels[0].pair, "BC0");
    EXPECT_EQ(r.channels[1].device, "BC0");
    EXPECT_EQ(r.channels[1].dead_time_ns, 3.7);
    EXPECT_EQ(r.channels[1].bin_shift, -2);
    EXPECT_EQ(r.channels[2].role, kr::ChannelRole::raman);
    EXPECT_EQ(r.channels[2].wavelength_nm, 607.0);
    // The run's own are left alone, and its channel is the first elastic.
    EXPECT_FALSE(r.given.dead_time || r.given.bin_shift);
    EXPECT_EQ(kr::series_reader_options(r).channel, "BT0");

    // Inline tables are entries too; a byte-order mark is no fault.
    kr::RunSettings inline_tables;
    kr::apply_station_text("\xEF\xBB\xBF"
                           "channel = [{device = \"BC0\", wavelength = 355, role = \"elastic\"}]\n",
                           "st.toml", inline_tables);
    ASSERT_EQ(inline_tables.channels.size(), 1u);
    EXPECT_EQ(inline_tables.channels[0].wavelength_nm, 355.0);
    // Without channels the channel may be named as the option names it.
    kr::RunSettings named;
    kr::apply_station_text("channel = \"532:photon\"\n", "st.toml", named);
    EXPECT_EQ(named.series.channel, "532:photon");
    // Text outside ASCII in comments and strings of every kind, quotes
    // and escapes within them.
    kr::RunSettings text;
    kr::apply_station_text("# N\u00fcrnberg, the roof \"lidar\"\n"
                           "z_ref = 6  # 'metres' \u00e9\n"
                           "channel = \"\"\"\u00e9 \\\"\"\" ''' \"\"\"\n",
                           "st.toml", text);
    EXPECT_EQ(text.settings.z_ref, 6.0);
    EXPECT_EQ(text.series.channel, "\u00e9 \"\"\" ''' ");
    kr::RunSettings literal;
    kr::apply_station_text("channel = '''\u00e9 \"\"\" '''\nz_low = 0.5 # \u00e9\n", "st.toml",
                           literal);
    EXPECT_EQ(literal.series.channel, "\u00e9 \"\"\" ");
    EXPECT_EQ(literal.settings.z_low, 0.5);
}

TEST_F(StationText, EachFaultIsNamedWithTheFileAndLine)
{
    const struct {
        const char *what, *text, *message;
    } cases[] = {
        {"TOML syntax", "z_ref = 6\nlidar_ratio = = 5\n",
         "st.toml:2: not TOML (column 15): Error while parsing value: could not determine value "
         "type"},
        {"a key twice", "z_ref = 6\nz_ref = 7\n", "st.toml:2: not TOML"},
        {"an unknown key", "z_ref = 6\n\nzref = 8\n", "st.toml:3: unknown setting 'zref'"},
        {"a key outside ASCII", "z_ref = 6 # m\u00e9t\u00e9o\n  \u00e9 = 1\n",
         "st.toml:2: not TOML (column 3): a character other than ASCII outside a string or a "
         "comment"},
        // A long string holds its lines: what follows is still in it.
        {"a long string over two lines", "channel = \"\"\"a\n\u00e9\"\"\"\n",
         "st.toml:1: channel: expected a string without control characters, found the string "
         "\"a?\u00e9\""},
        {"a long literal over two lines", "channel = '''a\n\u00e9'''\n",
         "st.toml:1: channel: expected a string without control characters, found the string "
         "\"a?\u00e9\""},
        {"an unknown table", "[retrieval]\nz_ref = 8\n",
         "st.toml:1: unknown setting 'retrieval'; a station file's settings are top-level keys, "
         "its channels [[channel]] entries"},
        {"an option's spelling", "\"--z-ref\" = 8\n", "st.toml:1: unknown setting '--z-ref'"},
        {"a number as a string", "z_ref = \"8\"\n",
         "st.toml:1: z_ref: expected a number in km or \"auto\", found the string \"8\""},
        {"a float for a count", "\n\nbins = 2000.0\n",
         "st.toml:3: bins: expected a whole number of bins (an integer), found the number 2000.0"},
        {"an integer for a flag", "delayed = 1\n",
         "st.toml:1: delayed: expected true or false (a boolean), found the integer 1"},
        {"three numbers for a pair", "layer = [1, 2, 3]\n",
         "st.toml:1: layer: expected LOW,HIGH in km: an array of two numbers or a string "
         "\"LOW,HIGH\", found an array of 3 numbers"},
        {"a date for a number", "z_ref = 2026-12-23\n",
         "st.toml:1: z_ref: expected a number in km or \"auto\", found a date or time"},
        // Out of range: the settings table's own messages.
        {"a negative lidar ratio", "lidar_ratio = -0.1\n",
         "st.toml:1: lidar_ratio: expected a positive number, found '-0.1'"},
        {"a zenith beyond 90", "zenith = 95\n",
         "st.toml:1: zenith: expected an angle from the vertical below 90 degrees, found '95'"},
        {"a channel's wavelength in angstrom",
         "[[channel]]\ndevice = \"BT0\"\nwavelength = 5320\nrole = \"elastic\"\n",
         "st.toml:3: channel 1 (BT0) wavelength: expected a wavelength from 200 to 2200 nm, found "
         "'5320' (a channel's is in nm, as the raw files write it)"},
        {"a channel's unknown key", "[[channel]]\ndevice = \"BT0\"\ndeadtime = 3\n",
         "st.toml:3: channel 1 (BT0): unknown setting 'deadtime'; a channel has device, "
         "wavelength, role, pair, dead_time and bin_shift"},
        {"a setting of text profiles", "bin_width = 0.0075\n",
         "st.toml:1: bin_width is a setting of text profiles; a station file holds those of raw "
         "recorder files"},
        // The rules between channels: the line of the entry at fault.
        {"a device twice",
         "[[channel]]\ndevice = \"BT0\"\nwavelength = 532\nrole = \"elastic\"\n\n"
         "[[channel]]\ndevice = \"BT0\"\nwavelength = 355\nrole = \"elastic\"\n",
         "st.toml:6: channel 2 (BT0): device BT0 is listed as channel 1 too; list each device "
         "once"},
        {"a pair of a device not listed",
         "[[channel]]\ndevice = \"BC0\"\nwavelength = 532\nrole = \"elastic\"\n\n"
         "[[channel]]\ndevice = \"BT0\"\nwavelength = 532\nrole = \"elastic\"\npair = \"BC1\"\n",
         "st.toml:6: channel 2 (BT0): pair BC1 is no channel listed (the channels are BC0, BT0)"},
        {"an entry without a device", "[[channel]]\nwavelength = 532\nrole = \"elastic\"\n",
         "st.toml:1: channel 1: no device; give the device ID of its dataset in the raw files, "
         "such as BT0"},
        {"an empty entry", "[[channel]]\n",
         "st.toml:1: channel 1: no device; give the device ID of its dataset in the raw files, "
         "such as BT0"},
        {"an entry that is no table",
         "channel = [{device = \"BT0\", wavelength = 532, role = \"elastic\"},\n  5]\n",
         "st.toml:2: channel 2: expected a table of the channel's settings (a [[channel]] entry), "
         "found the integer 5"},
        // The first fault in the order of the keys' names (a channel's
        // device first), whatever their order in the file: Python's reader
        // names the same one.
        {"two faults", "zenith = 95\nlidar_ratio = 0\n",
         "st.toml:2: lidar_ratio: expected a positive number, found '0'"},
        {"a channel's faults", "[[channel]]\nrole = \"total\"\ndevice = \"B T0\"\n",
         "st.toml:3: channel 1 device: expected the dataset's device ID (one word, such as BT0), "
         "found 'B T0'"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string m = error_of(c.text);
        EXPECT_EQ(m.substr(0, std::string(c.message).size()), c.message) << m;
    }
    EXPECT_EQ(error_of(kGood), "");
}

TEST(StationHash, IsSha256)
{
    if (!kr::station_files_available())
        GTEST_SKIP() << "built without nettle";
    EXPECT_EQ(kr::sha256_hex(""),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(kr::sha256_hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

class StationFiles : public ::testing::Test {
  protected:
    void SetUp() override
    {
        if (!kr::station_files_available())
            GTEST_SKIP() << "built without toml++";
        const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = kr_test::fresh_scratch_dir(std::string("kr-station-") + info->name());
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string write(const std::string &name, const std::string &text)
    {
        const std::string path = (dir_ / name).string();
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::filesystem::path dir_;
};

TEST_F(StationFiles, ReadWholeAndHashedOrRefusedNamingThePath)
{
    const std::string path = write("st.toml", kGood);
    kr::RunSettings r;
    const kr::StationFile f = kr::read_station_file(path, r);
    EXPECT_EQ(f.path, path);
    EXPECT_EQ(f.text, kGood);
    EXPECT_EQ(f.sha256, kr::sha256_hex(kGood));
    EXPECT_EQ(r.channels.size(), 3u);

    const std::string missing = (dir_ / "none.toml").string();
    EXPECT_EQ(input_error_of([&] { kr::read_station_file(missing, r); }),
              missing + ": cannot open: No such file or directory");
    EXPECT_EQ(input_error_of([&] { kr::read_station_file(dir_.string(), r); }),
              dir_.string() + ": cannot read: it is a directory");
    const std::string big = write("big.toml", std::string(kr::kMaxStationBytes + 1, '#'));
    EXPECT_EQ(input_error_of([&] { kr::read_station_file(big, r); }),
              big + ": more than 1048576 bytes; a station file of settings is a few kilobytes");
    const std::string bad = write("bad.toml", "\n\nlidar_ratio = -1\n");
    EXPECT_EQ(input_error_of([&] { kr::read_station_file(bad, r); }),
              bad + ":3: lidar_ratio: expected a positive number, found '-1'");
}

// The options override the station file, before or after --station.
TEST_F(StationFiles, TheOptionsOverrideTheFile)
{
    const std::string path = write("st.toml", kGood);
    for (const auto &args : {std::vector<std::string>{"--station", path, "--z-ref", "5"},
                             std::vector<std::string>{"--z-ref=5", "--station=" + path}}) {
        SCOPED_TRACE(args[0]);
        const kr::Options o = parse(args);
        EXPECT_EQ(o.settings.z_ref, 5.0);
        EXPECT_EQ(o.settings.lidar_ratio, 55.5); // the file's, not overridden
        ASSERT_TRUE(o.station);
        EXPECT_EQ(o.station->sha256, kr::sha256_hex(kGood));
    }
    // A channel's dead time gives way to the run's.
    const kr::Options o = parse({"--station", path, "--dead-time", "4"});
    EXPECT_TRUE(o.given.dead_time);
    EXPECT_EQ(o.channels[1].dead_time_ns, 3.7);
    // --help and --version read no station file.
    const std::string bad = write("bad.toml", "zref = 8\n");
    EXPECT_TRUE(parse({"--station", bad, "--help"}).help);
    EXPECT_EQ(input_error_of([&] {
                  parse({"--station", bad});
              }),
              bad + ":1: unknown setting 'zref'");
}

TEST_F(StationFiles, AStationFileIsForRawRecorderFiles)
{
    const std::string path = write("st.toml", kGood);
    const auto fit_error = [&](const std::vector<std::string> &args, kr::InputKind kind,
                               const std::string &first) {
        const kr::Options o = parse(args);
        try {
            kr::check_options_fit_input(o, kind, first);
        } catch (const kr::UsageError &e) {
            return std::string(e.what());
        }
        return std::string();
    };
    // The file's settings of raw files (its zenith, its average) are not
    // named as options never given.
    EXPECT_EQ(fit_error({"--station", path}, kr::InputKind::text, "a.csv"),
              "--station holds the settings of a station's raw recorder files; 'a.csv' is a text "
              "profile");
    EXPECT_EQ(fit_error({"--station", path}, kr::InputKind::builtin, ""),
              "--station holds the settings of a station's raw recorder files; give them");
    EXPECT_EQ(
        fit_error({"--station", path, "--write-synthetic-series", "d"}, kr::InputKind::builtin, ""),
        "--station holds the settings of a station's raw recorder files; "
        "--write-synthetic-series writes a night of its own");
    EXPECT_EQ(fit_error({"--station", path}, kr::InputKind::raw, "n/a"), "");
}

} // namespace
