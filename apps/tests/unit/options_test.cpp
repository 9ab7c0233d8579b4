// The command line's settings where it leaves them to the data: a record
// read without --bins, --bg-first or --bg-bins is processed whole, its
// background taken from its last tenth; and its options over a series of
// raw files: --bin-shift moving the record by its sign, the header's
// ground temperature and pressure reaching the settings unless the command
// line gives them; which of its own options fit which kind of input,
// beside the refusals that the command-line error cases pin; and --help,
// which shows every option of the settings tables.
#include "errors.h"
#include "input/licel.h"
#include "input/series.h"
#include "options.h"
#include "run_series.h"

#include "night_files.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using kr::InputKind;

// parse_options over "kavo-retrieve" and `args`.
kr::Options parse(std::vector<std::string> args)
{
    args.insert(args.begin(), "kavo-retrieve");
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return kr::parse_options(static_cast<int>(args.size()), argv.data());
}

TEST(Options, DefaultBackgroundWindowIsTheLastTenthOfTheRecord)
{
    const struct {
        std::vector<std::string> args;
        size_t size;
        uint32_t bins, bg_first, bg_bins;
    } cases[] = {
        {{}, 2200, 2200, 1980, 220},
        {{}, 4000, 4000, 3600, 400},
        {{}, 105, 105, 95, 10},
        // At least one bin of background.
        {{}, 19, 19, 18, 1},
        {{}, 5, 5, 4, 1},
        // Fewer bins processed: the background is still the record's end.
        {{"--bins", "2000"}, 2200, 2000, 1980, 220},
        // What the command line gives stays; the window ends at the record's
        // end unless its first bin is given.
        {{"--bg-bins", "200"}, 2200, 2200, 2000, 200},
        {{"--bg-first", "1000"}, 2200, 2200, 1000, 220},
        {{"--bg-first", "1500", "--bg-bins", "100"}, 2200, 2200, 1500, 100},
    };
    for (const auto &c : cases) {
        std::string line;
        for (const std::string &a : c.args)
            line += " " + a;
        SCOPED_TRACE(std::to_string(c.size) + " samples," + line);
        kr::Options o = parse(c.args);
        kr::complete_bins_from_record(o.settings, o.given, c.size);
        EXPECT_EQ(o.settings.bins, c.bins);
        EXPECT_EQ(o.settings.bg_first, c.bg_first);
        EXPECT_EQ(o.settings.bg_bins, c.bg_bins);
    }
}

// ---- Series of raw files --------------------------------------------

class Series : public kr_test::NightFiles {};

// --bin-shift N as the command line gives it: N > 0 puts N empty bins in
// front, N < 0 drops the first -N samples, so sample i of the record is
// sample i - N of the file.
TEST_F(Series, BinShiftOfTheCommandLineMovesTheRecordByItsSign)
{
    const std::string a = write(0, "a");
    const kr::LicelFile f = kr::read_licel_file(a);
    const std::vector<double> mv = kr::physical_values(f.header.datasets[0], f.raw[0]);
    ASSERT_NE(mv[10], mv[13]); // the near range rises: a shift shows
    const struct {
        std::vector<std::string> args;
        int64_t shift;
    } cases[] = {
        {{"--bin-shift", "-3"}, -3},
        {{"--bin-shift=-3"}, -3},
        {{"--bin-shift", "3"}, 3},
        {{"--bin-shift", "0"}, 0},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back(a);
        const kr::Options o = parse(args);
        EXPECT_EQ(o.series.bin_shift, c.shift) << args[0];
        std::vector<std::string> warnings;
        const kr::CombinedProfile p =
            kr::read_group(kr::plan_series({a}, o.series), 0, o.series, warnings);
        ASSERT_EQ(static_cast<int64_t>(p.record.size()), static_cast<int64_t>(mv.size()) + c.shift)
            << args[0];
        for (size_t i = 0; i < p.record.size(); ++i) {
            const int64_t j = static_cast<int64_t>(i) - c.shift;
            EXPECT_DOUBLE_EQ(p.record[i], j >= 0 ? mv[static_cast<size_t>(j)] : 0.0)
                << args[0] << ", bin " << i;
        }
    }
}

// The ground temperature of the header (C) reaches the molecular model in
// K, 15 C as 15 + 273.15 = 288.15 K to the last bit, and the pressure as it
// is; the command line's values win, and without header values the
// defaults stand.
TEST_F(Series, HeaderTemperatureReachesTheSettingsInKelvin)
{
    const struct {
        const char *name;
        void (*edit)(kr::LicelFile &);
        std::vector<std::string> args;
        std::optional<double> header_k;
        double temperature_k, pressure_hpa;
    } cases[] = {
        {"15 C", nullptr, {}, 15.0 + 273.15, 288.15, 1013.0},
        {"-12.5 C",
         [](kr::LicelFile &f) {
             f.header.temperature_c = -12.5;
             f.header.pressure_hpa = 990.5;
         },
         {},
         -12.5 + 273.15,
         -12.5 + 273.15,
         990.5},
        {"given on the command line",
         nullptr,
         {"--temperature", "250", "--pressure", "900"},
         15.0 + 273.15,
         250.0,
         900.0},
        {"none in the header",
         [](kr::LicelFile &f) {
             f.header.temperature_c.reset();
             f.header.pressure_hpa.reset();
         },
         {},
         std::nullopt,
         kr::Settings().temperature,
         kr::Settings().pressure},
    };
    for (const auto &c : cases) {
        const std::string path = write(0, "a", c.edit);
        std::vector<std::string> args = c.args;
        args.push_back(path);
        const kr::Options o = parse(args);
        std::vector<std::string> warnings;
        const kr::CombinedProfile p =
            kr::read_group(kr::plan_series({path}, o.series), 0, o.series, warnings);
        EXPECT_EQ(p.temperature_k, c.header_k) << c.name;
        const kr::Settings s = kr::profile_settings(o, p);
        EXPECT_EQ(s.temperature, c.temperature_k) << c.name;
        EXPECT_EQ(s.pressure, c.pressure_hpa) << c.name;
    }
}

// ---- Options that do not fit the input ------------------------------

// The refusal of the options for this input, or "" when they fit.
std::string fit_error(const std::vector<std::string> &args, InputKind kind,
                      const std::string &first = "")
{
    const kr::Options o = parse(args);
    try {
        kr::check_options_fit_input(o, kind, first);
    } catch (const kr::UsageError &e) {
        return e.what();
    }
    return "";
}

TEST(OptionsFitInput, TheCommandLinesOwnOptions)
{
    const struct {
        std::vector<std::string> args;
        InputKind kind;
        const char *first, *message;
    } cases[] = {
        {{"--list"},
         InputKind::text,
         "a.csv",
         "--list reads raw recorder files; 'a.csv' is a text profile"},
        {{"--raw"}, InputKind::builtin, "", "--raw reads raw recorder files; give one"},
        {{"--list", "--raw"}, InputKind::raw, "n/f", ""},
        {{"--quicklook", "q.png"},
         InputKind::builtin,
         "",
         "--netcdf and --quicklook write a series of raw recorder files; a text profile has --csv "
         "and --plot"},
        {{"--netcdf", "n.nc", "--quicklook", "q.png"}, InputKind::raw, "n/f", ""},
        // With raw files --write-synthetic is named among the options of text
        // profiles, before a refusal of its own.
        {{"--noise-seed", "2", "--decimal-comma", "--write-synthetic", "x.csv"},
         InputKind::raw,
         "n/f",
         "--decimal-comma, --write-synthetic apply to text profiles; 'n/f' is a raw recorder "
         "file"},
        {{"--noise-seed", "2"},
         InputKind::raw,
         "n/f",
         "--noise-seed seeds the noise of the built-in profile or of --write-synthetic-series; raw "
         "recorder files have their own"},
        // Given at its default value, the noise seed still adds noise.
        {{"--noise-seed", "1", "--write-synthetic", "x.csv"}, InputKind::builtin, "", ""},
        {{"--noise-seed", "1"},
         InputKind::text,
         "a.csv",
         "--noise-seed seeds the noise of the built-in profile or of --write-synthetic-series; a "
         "PROFILE has its own"},
        // Outputs and modes fit any input.
        {{"--out", "x", "--csv", "c.csv", "--plot", "p.svg", "--strict", "--quiet", "-j2"},
         InputKind::text,
         "a.csv",
         ""},
        // The quicklook's colours belong to a series, the plots' top to any
        // input; --site picks a series' station or names the night's.
        {{"--color-range", "backscatter=1e-4:1e-2"},
         InputKind::text,
         "a.csv",
         "--color-range applies to raw recorder files; 'a.csv' is a text profile"},
        {{"--color-range", "backscatter=1e-4:1e-2", "--plot-top", "3", "--site", "X"},
         InputKind::raw,
         "n/f",
         ""},
        {{"--plot-top", "3"}, InputKind::text, "a.csv", ""},
        {{"--site", "X"},
         InputKind::builtin,
         "",
         "--site keeps one station of a series of raw recorder files, or names the station of "
         "--write-synthetic-series; give either"},
        {{"--write-synthetic-series", "d", "--site", "X"}, InputKind::builtin, "", ""},
        // The night writer refuses a PROFILE, and only that.
        {{"--write-synthetic-series", "d", "--zenith", "5", "--count", "3"},
         InputKind::builtin,
         "",
         ""},
        {{"--write-synthetic-series", "d", "--channel", "BT0"},
         InputKind::text,
         "a.csv",
         "--write-synthetic-series writes a synthetic night; give no PROFILE"},
    };
    for (const auto &c : cases) {
        std::string trace;
        for (const std::string &a : c.args)
            trace += a + " ";
        SCOPED_TRACE(trace);
        EXPECT_EQ(fit_error(c.args, c.kind, c.first), c.message);
    }
}

// The glue's shifts move a dataset of --glue: without it the command line
// refuses them, naming the first.
TEST(Options, GlueShiftsNeedGlue)
{
    const struct {
        std::vector<std::string> args;
        const char *message; // "" when accepted
    } cases[] = {
        {{"--glue", "BT0,BC0", "--glue-analog-shift", "-2", "--glue-photon-shift", "3"}, ""},
        {{"--glue-photon-shift", "3"},
         "--glue-photon-shift moves a dataset of --glue; give --glue ANALOG,PHOTON as well"},
        {{"--glue-analog-shift", "-1", "--glue-photon-shift", "3"},
         "--glue-analog-shift moves a dataset of --glue; give --glue ANALOG,PHOTON as well"},
        {{"--glue-photon-shift", "0"}, ""},
    };
    for (const auto &c : cases) {
        std::string message;
        try {
            parse(c.args);
        } catch (const kr::UsageError &e) {
            message = e.what();
        }
        EXPECT_EQ(message, c.message) << c.args[0];
    }
}

// --color-range PANEL=LOW:HIGH: a quicklook panel by its product's name,
// once, with finite limits, LOW below HIGH and above 0 (log scales); its
// errors are usage errors naming the option as given.
TEST(Options, ColourRangesOneAPanel)
{
    const std::string panels = "range_corrected_signal, backscatter";
    const struct {
        std::vector<std::string> args;
        const char *message; // "" for none
    } cases[] = {
        {{"--color-range", "backscatter=1e-4:1e-2"}, ""},
        {{"--color-range=backscatter=1e-4:1e-2", "--colour-range",
          "range_corrected_signal=0.5:2e3"},
         ""},
        {{"--color-range", "beta_total=1:2"},
         "--color-range beta_total=1:2: no panel 'beta_total'; the quicklook's panels are "},
        {{"--color-range", "=1:2"}, "--color-range =1:2: no panel ''"},
        {{"--color-range", "backscatter"}, "--color-range backscatter: expected PANEL=LOW:HIGH"},
        {{"--color-range", "backscatter=1e-4"},
         "--color-range backscatter=1e-4: expected PANEL=LOW:HIGH"},
        {{"--color-range", "backscatter=x:1"},
         "--color-range backscatter=x:1: expected PANEL=LOW:HIGH with finite numbers, found 'x'"},
        {{"--color-range", "backscatter=1:inf"},
         "--color-range backscatter=1:inf: expected PANEL=LOW:HIGH with finite numbers"},
        {{"--color-range", "backscatter=1:"},
         "--color-range backscatter=1:: expected PANEL=LOW:HIGH with finite numbers, found ''"},
        {{"--color-range", "backscatter=2:2"},
         "--color-range backscatter=2:2: LOW must lie below HIGH"},
        {{"--color-range", "backscatter=3:2"},
         "--color-range backscatter=3:2: LOW must lie below HIGH"},
        {{"--color-range", "backscatter=-1:2"},
         "--color-range backscatter=-1:2: the panel's colours are on a log scale; expected LOW "
         "above 0"},
        {{"--color-range", "backscatter=1:2", "--color-range", "backscatter=3:4"},
         "--color-range backscatter=3:4: the panel backscatter has a colour range already"},
    };
    for (const auto &c : cases) {
        std::string trace;
        for (const std::string &a : c.args)
            trace += a + " ";
        SCOPED_TRACE(trace);
        std::string m;
        kr::Options o;
        try {
            o = parse(c.args);
        } catch (const kr::UsageError &e) {
            m = e.what();
        }
        if (!*c.message) {
            EXPECT_EQ(m, "");
            continue;
        }
        EXPECT_EQ(m.rfind(c.message, 0), 0u) << m;
        if (m.find("no panel") != std::string::npos ||
            m.find("PANEL=LOW:HIGH, PANEL") != std::string::npos) {
            EXPECT_NE(m.find(panels), std::string::npos) << m;
        }
    }
    const kr::Options o = parse({"--color-range", "backscatter=1e-4:1e-2", "--color-range",
                                 "range_corrected_signal=0.5:2e3"});
    ASSERT_EQ(o.colour_ranges.size(), 2u);
    EXPECT_EQ(o.colour_ranges[0].panel, "backscatter");
    EXPECT_EQ(o.colour_ranges[0].low, 1e-4);
    EXPECT_EQ(o.colour_ranges[0].high, 1e-2);
    EXPECT_EQ(o.colour_ranges[1].panel, "range_corrected_signal");
    EXPECT_EQ(o.colour_ranges[1].low, 0.5);
    EXPECT_EQ(o.colour_ranges[1].high, 2e3);
}

// ---- --help ----------------------------------------------------------

// Each option of the two tables has its line in --help, once, and no line
// is wider than a terminal.
TEST(Help, EveryOptionOnceWithinEightyColumns)
{
    const std::string help = kr::help_text();
    std::vector<std::string> options;
    for (const auto &e : kr::settings_table())
        options.push_back(kr::option_name(e.setting));
    for (const auto &e : kr::command_line_table())
        options.push_back(e.setting.alias
                              ? std::string(e.setting.alias) + ", " + kr::option_name(e.setting)
                              : kr::option_name(e.setting));
    for (const std::string &o : options) {
        size_t lines = 0;
        std::istringstream in(help);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("  " + o + " ", 0) == 0 || line == "  " + o)
                ++lines;
        EXPECT_EQ(lines, 1u) << o;
    }
    std::istringstream in(help);
    for (std::string line; std::getline(in, line);)
        EXPECT_LT(line.size(), 80u) << line;
}

} // namespace
