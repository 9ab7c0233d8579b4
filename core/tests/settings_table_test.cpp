// The settings table: its entries, setting by name from text and reading
// back, the refusals of each type, the rules between settings, and which
// settings fit which kind of input.
#include "errors.h"
#include "settings_table.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using kr::InputKind;
using kr::RunSettings;
using kr::Setting;
using kr::SettingType;

// The message of the UsageError that f throws, or "" if it throws none.
template <class F> std::string usage_error_of(F f)
{
    try {
        f();
    } catch (const kr::UsageError &e) {
        return e.what();
    }
    return "";
}

// A value of each setting other than its default, which it accepts, as it
// reads back.
const std::map<std::string, std::string> kSample = {
    {"bin_width", "0.015"},
    {"range_unit", "m"},
    {"range_at", "start"},
    {"decimal_comma", "true"},
    {"max_bins", "50"},
    {"bins", "1000"},
    {"bg_first", "900"},
    {"bg_bins", "100"},
    {"delayed", "true"},
    {"wavelength", "3550"},
    {"cross_section", "physical"},
    {"temperature", "270"},
    {"pressure", "900"},
    {"station_altitude", "2.808"},
    {"sounding", "s.txt"},
    {"overlap", "settings_table_overlap.csv"}, // written by write_overlap_sample
    {"full_overlap_km", "0.6"},
    {"overlap_min", "0.5"},
    {"z_ref", "auto"},
    {"ref_range", "5,9"},
    {"ref_window", "0"},
    {"fit_window", "0.9"},
    {"z_low", "0.5"},
    {"ratio_ref", "1.05"},
    {"lidar_ratio", "70"},
    {"last_bin", "1500"},
    {"layer", "2,3.5"},
    {"mc", "100"},
    {"seed", "7"},
    {"ratio_ref_sigma", "0.02"},
    {"lidar_ratio_sigma", "10"},
    {"sigma_column", "3"},
    {"channel", "532:photon:s"},
    {"site", "Other"},
    {"zenith", "-30"},
    {"bin_shift", "-3"},
    {"utc_offset", "1.5"},
    {"dead_time", "3.7"},
    {"glue", "BT0,532:photon"},
    {"glue_analog_shift", "2"},
    {"glue_photon_shift", "-1"},
    {"average", "10min"},
    {"jobs", "4"},
};

// The sample's overlap file, in the tests' working folder: --overlap reads
// its file when set.
// ctest runs the tests of this program in processes of their own at the
// same time, each writing the sample into the one working directory: each
// writes a file of its own (named for the test) and renames it over the
// sample, so that no test reads another's half-written file.
void write_overlap_sample()
{
    const std::string path = kSample.at("overlap");
    const std::string own =
        path + "." + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::ofstream(own) << "0.1,0.3\n0.6,1\n";
    std::filesystem::rename(own, path);
}

TEST(SettingsTable, EveryEntryHasANameHelpAndADefaultThatIsTheStructs)
{
    std::set<std::string> names, options;
    const RunSettings defaults;
    for (const auto &e : kr::settings_table()) {
        const Setting &s = e.setting;
        SCOPED_TRACE(s.name);
        const std::string name = s.name;
        ASSERT_FALSE(name.empty());
        for (const char c : name)
            EXPECT_TRUE(std::islower(static_cast<unsigned char>(c)) || c == '_') << name;
        EXPECT_TRUE(names.insert(name).second) << "twice";
        EXPECT_TRUE(options.insert(kr::option_name(s)).second) << "option twice";
        EXPECT_FALSE(std::string(s.help).empty());
        EXPECT_EQ(s.metavar == nullptr, s.type == SettingType::flag);
        if (s.type == SettingType::count && s.min > 0) {
            EXPECT_NE(s.too_small, nullptr);
        }
        if (s.bound == kr::Bound::abs_below || s.bound == kr::Bound::abs_at_most) {
            EXPECT_NE(s.out_of_range, nullptr);
        }

        // The default passes its own check and is what a RunSettings holds;
        // a setting without one reads as not set until it is given.
        const std::string held = kr::setting_text(e, defaults);
        if (s.default_value) {
            EXPECT_NO_THROW(kr::parse_setting(s, name, s.default_value));
            EXPECT_EQ(held, s.default_value);
        } else {
            EXPECT_EQ(held, "");
        }
        EXPECT_FALSE(s.default_value && s.default_words) << "two defaults";
    }
    EXPECT_EQ(kr::option_name(kr::settings_table().find("z_ref")->setting), "--z-ref");
    EXPECT_EQ(kr::option_name(kr::settings_table().find("jobs")->setting), "-j");
}

// Each setting, set to its sample, changes itself and no other setting.
TEST(SettingsTable, EachSettingStoresWhereItReadsAndNowhereElse)
{
    write_overlap_sample();
    const RunSettings defaults;
    for (const auto &e : kr::settings_table()) {
        SCOPED_TRACE(e.setting.name);
        const auto sample = kSample.find(e.setting.name);
        ASSERT_NE(sample, kSample.end()) << "no sample value";
        RunSettings r;
        kr::set_setting(r, e.setting.name, sample->second);
        EXPECT_EQ(kr::setting_text(e, r), sample->second);
        EXPECT_NE(kr::setting_text(e, r), kr::setting_text(e, defaults));
        for (const auto &other : kr::settings_table())
            if (&other != &e) {
                EXPECT_EQ(kr::setting_text(other, r), kr::setting_text(other, defaults))
                    << other.setting.name << " changed too";
            }
    }
}

TEST(SettingsTable, SetByNameReadsBackTheSameValue)
{
    const struct {
        const char *name, *text, *back;
    } cases[] = {
        // real, with its unit's numbers written any way strtod reads them
        {"z_low", "0.25", "0.25"},
        {"z_low", "0.1234567890123", "0.1234567890123"},
        {"z_ref", "8.000000000000002", "8.000000000000002"},
        {"bin_width", "7.5e-3", "0.0075"},
        {"temperature", "288.15", "288.15"},
        {"utc_offset", "-14", "-14"},
        {"utc_offset", "-0", "0"},
        {"cross_section", "4.51e-28", "4.51e-28"},
        {"lidar_ratio", "0.1", "0.1"},
        {"lidar_ratio", "1e300", "1e+300"},
        // real or its keyword
        {"z_ref", "auto", "auto"},
        {"z_ref", "9", "9"},
        {"cross_section", "physical", "physical"},
        // counts and the seed
        {"bins", "0", "0"},
        {"max_bins", "2147483647", "2147483647"},
        {"jobs", "1024", "1024"},
        {"seed", "18446744073709551615", "18446744073709551615"},
        {"seed", "0", "0"},
        // flag
        {"delayed", "true", "true"},
        {"decimal_comma", "false", "false"},
        // text
        {"channel", "BT0", "BT0"},
        {"channel", "", ""},
        // choice, and a word's alias
        {"range_unit", "m", "m"},
        {"range_unit", "km", "km"},
        {"range_at", "center", "centre"},
        // pair
        {"layer", "2.5,4.5", "2.5,4.5"},
        {"ref_range", "-1,0.3", "-1,0.3"},
        // signed count
        {"bin_shift", "-20", "-20"},
        {"bin_shift", "-0", "0"},
        {"bin_shift", "10000000", "10000000"},
        // count or time
        {"average", "3", "3"},
        {"average", "30s", "30s"},
        {"average", "120s", "2min"},
        {"average", "90min", "90min"},
        {"average", "2h", "2h"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.text);
        RunSettings r;
        kr::set_setting(r, c.name, c.text);
        const std::string back = kr::get_setting(r, c.name);
        EXPECT_EQ(back, c.back);
        RunSettings again;
        kr::set_setting(again, c.name, back);
        EXPECT_EQ(kr::get_setting(again, c.name), back);
        // The command line's spelling names the same setting.
        RunSettings by_option;
        kr::set_setting(by_option, kr::option_name(kr::settings_table().find(c.name)->setting),
                        c.text);
        EXPECT_EQ(kr::get_setting(by_option, c.name), c.back);
    }
}

// What the rest of the core reads, where the table's own text does not show it.
TEST(SettingsTable, SettingsReachTheFieldsTheCoreReads)
{
    RunSettings r;
    kr::set_setting(r, "range_unit", "m");
    EXPECT_EQ(r.km_per_range_unit, 0.001);
    kr::set_setting(r, "z_ref", "5");
    kr::set_setting(r, "z_ref", "auto");
    EXPECT_TRUE(r.settings.z_ref_auto);
    EXPECT_EQ(r.settings.z_ref, 5.0); // kept for a later fixed reference
    kr::set_setting(r, "cross_section", "4e-28");
    kr::set_setting(r, "cross_section", "physical");
    EXPECT_EQ(r.settings.cross_section_mode, kr::CrossSectionMode::physical);
    kr::set_setting(r, "average", "4");
    kr::set_setting(r, "average", "1h");
    EXPECT_EQ(r.series.average_count, 4u);
    EXPECT_EQ(r.series.average_seconds, 3600);
    kr::set_setting(r, "jobs", "3");
    EXPECT_EQ(r.jobs, 3u);

    // Given marks what the data would otherwise fill in, even at its default.
    const char *given[] = {"bin_width",  "bins",  "bg_first",         "bg_bins",
                           "wavelength", "layer", "pressure",         "temperature",
                           "ref_range",  "seed",  "station_altitude", "dead_time",
                           "bin_shift"};
    RunSettings g;
    for (const char *name : given)
        kr::set_setting(g, name, kSample.at(name));
    const kr::Given &k = g.given;
    EXPECT_TRUE(k.bin_width && k.bins && k.bg_first && k.bg_bins && k.wavelength && k.layer &&
                k.pressure && k.temperature && k.ref_range && k.seed && k.station_altitude);
    // Over every channel's own.
    EXPECT_TRUE(k.dead_time && k.bin_shift);
    // A temperature or pressure given is the station's.
    EXPECT_TRUE(g.settings.temperature_at_station && g.settings.pressure_at_station);
    EXPECT_FALSE(RunSettings().settings.temperature_at_station);
    RunSettings at_default;
    kr::set_setting(at_default, "temperature", "288.15");
    kr::set_setting(at_default, "bin_shift", "0");
    EXPECT_TRUE(at_default.given.temperature && at_default.given.bin_shift);
}

TEST(SettingsTable, RefusesWhatItsTypeAndLimitsDoNotAllow)
{
    const struct {
        const char *name, *text, *message;
    } cases[] = {
        {"z_low", "", "--z-low: expected a number, found nothing"},
        {"z_low", "1e999", "--z-low: expected a finite number, found '1e999'"},
        {"z_low", "nan", "--z-low: expected a finite number, found 'nan'"},
        {"z_low", "2 km", "--z-low: expected a finite number, found '2 km'"},
        {"z_ref", "AUTO", "--z-ref: expected a finite number, found 'AUTO'"},
        {"cross_section", "physics", "--cross-section: expected a finite number, found 'physics'"},
        {"dead_time", "0", "--dead-time: expected a positive number, found '0'"},
        {"ref_window", "-0.1", "--ref-window: expected a number of 0 or more, found '-0.1'"},
        {"zenith", "90",
         "--zenith: expected an angle from the vertical below 90 degrees, found "
         "'90'"},
        {"zenith", "-90.5",
         "--zenith: expected an angle from the vertical below 90 degrees, "
         "found '-90.5'"},
        {"utc_offset", "14.01", "--utc-offset: expected hours from -14 to 14, found '14.01'"},
        {"bins", "-1", "--bins: expected a whole number of bins, found '-1'"},
        {"bins", "+1", "--bins: expected a whole number of bins, found '+1'"},
        {"bins", "2147483648", "--bins: 2147483648 bins is too many"},
        {"jobs", "0", "-j: expected 1 or more threads"},
        {"jobs", "1025", "-j: 1025 threads is too many"},
        {"sigma_column", "4", "--sigma-column: 4 columns is too many"},
        {"mc", "10000001", "--mc: 10000001 realisations is too many"},
        {"seed", "18446744073709551616", "--seed: 18446744073709551616 seed is too many"},
        {"seed", "-1", "--seed: expected a whole number of seed, found '-1'"},
        {"delayed", "yes", "--delayed: expected true or false, found 'yes'"},
        {"range_at", "Centre", "--range-at: expected centre or start, found 'Centre'"},
        {"layer", "2;3", "--layer: expected LOW,HIGH in km, found '2;3'"},
        {"layer", "a,3", "--layer: expected a finite number, found 'a'"},
        {"layer", "2,", "--layer: expected a number, found nothing"},
        {"ref_range", "5,5", "--ref-range: the range's top must lie above its base, found '5,5'"},
        {"bin_shift", "-", "--bin-shift: expected a whole number of bins, found ''"},
        {"bin_shift", "+3", "--bin-shift: expected a whole number of bins, found '+3'"},
        {"bin_shift", "-10000001", "--bin-shift: 10000001 bins is too many"},
        {"average", "", "--average: expected N files or a time such as 10min, found ''"},
        {"average", "min", "--average: expected N files or a time such as 10min, found 'min'"},
        {"average", "0",
         "--average: expected N files or a time such as 10min, 30s, 1h, found "
         "'0'"},
        {"average", "0s",
         "--average: expected N files or a time such as 10min, 30s, 1h, found "
         "'0s'"},
        {"average", "10m",
         "--average: expected N files or a time such as 10min, 30s, 1h, found "
         "'10m'"},
        {"average", "1000001", "--average: 1000001 files is too many"},
        {"overlap_min", "0", "--overlap-min: expected a number above 0 and at most 1, found '0'"},
        {"overlap_min", "1.01",
         "--overlap-min: expected a number above 0 and at most 1, found '1.01'"},
        {"full_overlap_km", "-1", "--full-overlap-km: expected a positive number, found '-1'"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " '" + c.text + "'");
        RunSettings r;
        const std::string option = kr::option_name(kr::settings_table().find(c.name)->setting);
        EXPECT_EQ(usage_error_of([&] { kr::set_setting(r, option, c.text); }), c.message);
        // By its name, the messages name it so.
        const std::string by_name = usage_error_of([&] { kr::set_setting(r, c.name, c.text); });
        EXPECT_EQ(by_name, c.name + std::string(c.message).substr(option.size()));
    }
    RunSettings r;
    EXPECT_EQ(usage_error_of([&] { kr::set_setting(r, "z-ref", "8"); }), "unknown setting 'z-ref'");
    EXPECT_EQ(usage_error_of([&] { kr::get_setting(r, "out"); }), "unknown setting 'out'");
}

TEST(SettingsTable, CombinationRules)
{
    write_overlap_sample();
    const struct {
        std::vector<std::pair<const char *, const char *>> set;
        const char *message; // "" when accepted
    } cases[] = {
        {{}, ""},
        {{{"mc", "10"}, {"seed", "3"}, {"ratio_ref_sigma", "0.1"}, {"lidar_ratio_sigma", "5"}}, ""},
        // The seed at its default value is still given without --mc.
        {{{"seed", "1"}}, "--seed sets the Monte-Carlo uncertainty; give --mc N as well"},
        {{{"lidar_ratio_sigma", "5"}},
         "--lidar-ratio-sigma sets the Monte-Carlo uncertainty; give --mc N as well"},
        {{{"mc", "10"}, {"ratio_ref", "0.9"}, {"ratio_ref_sigma", "0.9"}},
         "--ratio-ref-sigma 0.9: expected less than the reference ratio, 0.9"},
        {{{"mc", "10"}, {"lidar_ratio", "20"}, {"lidar_ratio_sigma", "25"}},
         "--lidar-ratio-sigma 25: expected less than the lidar ratio, 20 sr (the retrieval at S "
         "- sigma is reported)"},
        {{{"z_ref", "auto"}, {"ref_range", "3,9"}}, ""},
        {{{"ref_range", "3,9"}, {"z_ref", "auto"}, {"z_ref", "7"}},
         "--ref-range is the search range of --z-ref auto"},
        {{{"sounding", "s.txt"}, {"station_altitude", "0.2"}}, ""},
        {{{"sounding", "s.txt"}, {"temperature", "280"}},
         "--temperature sets the ground of the library's model atmosphere, which --sounding "
         "replaces; give one or the other"},
        {{{"pressure", "950"}, {"sounding", "s.txt"}},
         "--pressure sets the ground of the library's model atmosphere, which --sounding "
         "replaces; give one or the other"},
        // An empty file name leaves the model.
        {{{"sounding", "s.txt"}, {"sounding", ""}, {"temperature", "280"}}, ""},
        {{{"overlap", "settings_table_overlap.csv"}, {"overlap_min", "0.5"}}, ""},
        {{{"full_overlap_km", "0.6"}}, ""},
        {{{"overlap", "settings_table_overlap.csv"}, {"full_overlap_km", "0.6"}},
         "--overlap and --full-overlap-km both give the overlap; give one of them"},
        {{{"full_overlap_km", "0.6"}, {"overlap_min", "0.5"}},
         "--overlap-min 0.5 is the lowest overlap of an --overlap FILE that is corrected; give "
         "--overlap FILE as well"},
        {{{"glue", "BT0,BC0"}, {"glue_analog_shift", "-2"}, {"glue_photon_shift", "3"}}, ""},
        {{{"glue", "BT0"}},
         "--glue BT0: expected ANALOG,PHOTON, two datasets as --channel names them (BT0,BC0 or "
         "532:analog,532:photon)"},
        {{{"glue", "BT0,BC0"}, {"channel", "BT0"}},
         "--glue names both datasets of the profile; give no --channel with it"},
        // The shifts alone serve a host that glues arrays (kr_glue).
        {{{"glue_photon_shift", "3"}}, ""},
    };
    for (const auto &c : cases) {
        RunSettings r;
        std::string trace;
        for (const auto &[name, text] : c.set) {
            kr::set_setting(r, name, text);
            trace += std::string(name) + "=" + text + " ";
        }
        SCOPED_TRACE(trace);
        EXPECT_EQ(usage_error_of([&] { kr::check_setting_combinations(r); }), c.message);
    }
}

// The table's settings in use in r.
std::vector<const Setting *> in_use(const RunSettings &r)
{
    const RunSettings defaults;
    std::vector<const Setting *> used;
    for (const auto &e : kr::settings_table())
        if (kr::setting_in_use(e, r, defaults))
            used.push_back(&e.setting);
    return used;
}

std::string fit_error(const std::vector<std::pair<const char *, const char *>> &set, InputKind kind,
                      const std::string &first = "")
{
    RunSettings r;
    for (const auto &[name, text] : set)
        kr::set_setting(r, name, text);
    return usage_error_of([&] { kr::check_fits_input(in_use(r), kind, first); });
}

TEST(SettingsTable, WhichInputEachSettingAppliesTo)
{
    write_overlap_sample();
    const std::set<std::string> raw_only = {
        "channel",   "site",    "zenith", "bin_shift",         "utc_offset",
        "dead_time", "average", "glue",   "glue_analog_shift", "glue_photon_shift"};
    const std::set<std::string> profiles_only = {"bin_width", "range_unit", "range_at",
                                                 "decimal_comma"};
    const std::set<std::string> text_only = {"sigma_column"};
    for (const auto &e : kr::settings_table()) {
        const std::string name = e.setting.name;
        SCOPED_TRACE(name);
        const unsigned expected = raw_only.count(name)        ? kr::kRawFiles
                                  : profiles_only.count(name) ? kr::kProfiles
                                  : text_only.count(name)     ? kr::kTextFile
                                                              : kr::kAnyInput;
        EXPECT_EQ(e.setting.applies, expected);
        for (const InputKind kind : {InputKind::builtin, InputKind::text, InputKind::raw}) {
            const std::string m = fit_error({{e.setting.name, kSample.at(name).c_str()}}, kind,
                                            kind == InputKind::builtin ? "" : "f");
            EXPECT_EQ(m.empty(), (e.setting.applies & static_cast<unsigned>(kind)) != 0) << m;
            // Named in the common refusal, its wording must fit: for raw
            // files "applies to text profiles", for the others "to raw
            // recorder files".
            if (!m.empty() && !e.setting.refusals[Setting::kind_index(kind)]) {
                EXPECT_NE(e.setting.applies &
                              (kind == InputKind::raw ? kr::kProfiles : kr::kRawFiles),
                          0u);
            }
        }
    }
}

TEST(SettingsTable, SettingsThatDoNotFitTheInputAreRefused)
{
    EXPECT_EQ(
        fit_error({{"channel", "BT0"}, {"z_ref", "5"}, {"average", "3"}}, InputKind::text, "a.csv"),
        "--channel, --average apply to raw recorder files; 'a.csv' is a text profile");
    EXPECT_EQ(fit_error({{"zenith", "0"}}, InputKind::builtin),
              "--zenith applies to raw recorder files; the built-in profile is not one");
    EXPECT_EQ(fit_error({{"decimal_comma", "true"}}, InputKind::raw, "n/a1"),
              "--decimal-comma applies to text profiles; 'n/a1' is a raw recorder file");
    // A setting with a refusal of its own comes after the common one.
    EXPECT_EQ(fit_error({{"sigma_column", "2"}, {"bin_width", "0.0075"}}, InputKind::raw, "n"),
              "--bin-width applies to text profiles; 'n' is a raw recorder file");
    EXPECT_EQ(fit_error({{"sigma_column", "2"}}, InputKind::builtin),
              "--sigma-column reads a column of a PROFILE file; the built-in profile has none");
    // At their default values the settings are not in use: nothing to refuse.
    EXPECT_EQ(
        fit_error({{"bin_shift", "0"}, {"utc_offset", "0"}, {"average", "1"}, {"channel", ""}},
                  InputKind::text, "a.csv"),
        "");
    EXPECT_EQ(fit_error({{"range_unit", "m"}, {"range_unit", "km"}, {"range_at", "centre"}},
                        InputKind::raw, "n"),
              "");
}

// The mechanism apart from the core's table: the command line's own
// options use it too.
TEST(SettingsTable, OwnRefusalsNameTheInputAndTheFirstWins)
{
    constexpr Setting list = Setting::flag("list")
                                 .only_for(kr::kRawFiles)
                                 .refused(InputKind::text, "--list reads raw files; {input} is "
                                                           "text")
                                 .refused(InputKind::builtin, "--list reads raw files; give one");
    constexpr Setting seed = Setting::seed("noise_seed", "K")
                                 .only_for(kr::kBuiltinOnly)
                                 .refused(InputKind::text, "--noise-seed: a PROFILE has its own");
    constexpr Setting out = Setting::text("write_synthetic", "FILE").only_for(kr::kBuiltinOnly);
    const auto error = [](std::vector<const Setting *> used, InputKind kind,
                          const std::string &first) {
        return usage_error_of([&] { kr::check_fits_input(used, kind, first); });
    };
    EXPECT_EQ(error({&list, &seed}, InputKind::text, "p.csv"),
              "--list reads raw files; 'p.csv' is text");
    EXPECT_EQ(error({&seed, &list}, InputKind::text, "p.csv"),
              "--noise-seed: a PROFILE has its own");
    EXPECT_EQ(error({&list}, InputKind::builtin, ""), "--list reads raw files; give one");
    EXPECT_EQ(error({&seed, &out}, InputKind::raw, "r"),
              "--noise-seed, --write-synthetic apply to text profiles; 'r' is a raw recorder file");
    EXPECT_EQ(error({&seed, &out}, InputKind::builtin, ""), "");
    EXPECT_EQ(error({&list}, InputKind::raw, "r"), "");
}

} // namespace
