// The sounding reader: the table's header and units, TEXT:LIST's fixed
// columns, title and station information, the heights' conversion from
// geopotential, and the errors that name the line and the column.
#include "errors.h"
#include "input/sounding.h"

#include "failing_allocation.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using kr::InputError;
using kr::Sounding;
using kr::SoundingForm;

Sounding read(const std::string &text, const kr::SoundingReadOptions &o = {})
{
    std::istringstream in(text);
    return kr::read_sounding(in, "s.txt", o);
}

std::string error_of(const std::string &text, const kr::SoundingReadOptions &o = {})
{
    try {
        read(text, o);
    } catch (const InputError &e) {
        return e.what();
    }
    return "";
}

#define EXPECT_ERROR(message, pattern)                                                             \
    EXPECT_TRUE(std::regex_search(message, std::regex(pattern)))                                   \
        << "message: '" << (message) << "'\npattern: " << (pattern)

// One line of TEXT:LIST: each field right-aligned in its column of 7
// characters, an empty one blank, as the archive writes them.
std::string wyoming_line(const std::vector<std::string> &fields)
{
    std::string line;
    for (const std::string &f : fields)
        line += std::string(7 - f.size(), ' ') + f;
    return line + "\n";
}

const std::string kRule(77, '-');
const std::string kNames = wyoming_line(
    {"PRES", "HGHT", "TEMP", "DWPT", "RELH", "MIXR", "DRCT", "SKNT", "THTA", "THTE", "THTV"});
// The units as the archive writes them, not all right-aligned.
const std::string kUnits =
    "    hPa     m      C      C      %    g/kg    deg   knot     K      K      K \n";

// A sounding page as the archive serves it: the HTML around a title, the
// header, levels (two without a temperature: the standard level below the
// ground and one the sonde missed) and the station information with its
// indices.
std::string wyoming_page()
{
    std::string p = "<HTML>\n<TITLE>University of Wyoming - Radiosonde Data</TITLE>\n"
                    "<BODY BGCOLOR=\"white\">\n"
                    "<H2>10393 Lindenberg Observations at 00Z 23 Dec 2026</H2>\n<PRE>\n";
    p += kRule + "\n" + kNames + kUnits + kRule + "\n";
    p += wyoming_line({"1000.0", "72"});
    p += wyoming_line(
        {"998.0", "112", "4.2", "2.9", "91", "4.68", "240", "10", "277.5", "290.6", "278.3"});
    p += wyoming_line(
        {"925.0", "731", "0.6", "-0.6", "92", "4.02", "255", "27", "280.1", "291.5", "280.8"});
    p += wyoming_line(
        {"700.0", "2898", "-11.9", "-20.9", "47", "1.26", "275", "45", "289.3", "293.3", "289.5"});
    p += wyoming_line({"300.0", "8930", "-52.3", "", "", "", "285", "85", "311.9", "", "311.9"});
    p += wyoming_line({"70.0", "18290"});
    p += wyoming_line({"50.0", "20440", "-61.1", "", "", "", "260", "12", "458.6", "", "458.6"});
    p += "</PRE><H3>Station information and sounding indices</H3><PRE>\n"
         "                         Station identifier: 10393\n"
         "                             Station number: 10393\n"
         "                           Observation time: 261223/0000\n"
         "                           Station latitude: 52.21\n"
         "                          Station elevation: 112.0\n"
         "                            Showalter index: 8.21\n"
         "</PRE>\n";
    return p;
}

TEST(ReadSounding, WyomingPageLevelsTitleAndStationInformation)
{
    const Sounding s = read(wyoming_page());
    EXPECT_EQ(s.form, SoundingForm::wyoming);
    EXPECT_TRUE(s.geopotential);
    EXPECT_TRUE(s.has_humidity);
    EXPECT_EQ(s.station, "10393 Lindenberg");
    EXPECT_EQ(s.time, "2026-12-23T00:00:00Z");
    EXPECT_EQ(s.skipped, 2u);
    ASSERT_EQ(s.height_km.size(), 5u);
    EXPECT_EQ(s.pressure_hpa, (std::vector<double>{998.0, 925.0, 700.0, 300.0, 50.0}));
    EXPECT_EQ(s.temperature_k[0], 4.2 + 273.15);
    EXPECT_EQ(s.temperature_k[4], -61.1 + 273.15);
    EXPECT_EQ(s.humidity[0], 91.0);
    EXPECT_TRUE(std::isnan(s.humidity[3]));
    EXPECT_EQ(s.height_km[0], kr::geometric_height_km(0.112));
    EXPECT_EQ(s.height_km[4], kr::geometric_height_km(20.44));
    EXPECT_EQ(s.lines, (std::vector<long>{11, 12, 13, 14, 16}));
}

TEST(ReadSounding, WyomingStationAndTimeFromTheStationInformationWithoutATitle)
{
    std::string p = kRule + "\n" + kNames + kUnits + kRule + "\n";
    p += wyoming_line({"850.0", "1401", "-3.5"});
    p += wyoming_line({"700.0", "2898", "-11.9"});
    p += "Station identifier: DNR\nStation number: 72469\nObservation time: 981231/1200\n";
    const Sounding s = read(p);
    EXPECT_EQ(s.station, "72469 DNR");
    EXPECT_EQ(s.time, "1998-12-31T12:00:00Z");
    EXPECT_EQ(s.skipped, 0u);
}

// The title's time in ISO 8601 where it is a date that exists; else the
// station information's, else the title's as written.
TEST(ReadSounding, WyomingTitleTimes)
{
    const std::string levels = kRule + "\n" + kNames + kUnits + kRule + "\n" +
                               wyoming_line({"850.0", "1401", "-3.5"}) +
                               wyoming_line({"700.0", "2898", "-11.9"});
    const struct {
        const char *title, *trailer, *time;
    } cases[] = {
        {"00Z 23 Dec 2026", "", "2026-12-23T00:00:00Z"},
        {"1230Z 01 Jan 1999", "", "1999-01-01T12:30:00Z"},
        {"12Z 29 Feb 2024", "", "2024-02-29T12:00:00Z"},
        {"12Z 29 Feb 2026", "", "12Z 29 Feb 2026"},
        {"25Z 01 Jan 2026", "", "25Z 01 Jan 2026"},
        {"12Z 29 Feb 2026", "Observation time: 260301/1200\n", "2026-03-01T12:00:00Z"},
        {"12Z 01 Mar 2026", "Observation time: 691231/2300\n", "2026-03-01T12:00:00Z"},
    };
    for (const auto &c : cases) {
        const Sounding s = read(std::string("72469 DNR Denver Observations at ") + c.title + "\n" +
                                levels + c.trailer);
        EXPECT_EQ(s.station, "72469 DNR Denver") << c.title;
        EXPECT_EQ(s.time, c.time) << c.title;
    }
}

TEST(ReadSounding, WyomingWithoutHumidityAndWithOnlyTheColumnsItNeeds)
{
    const std::string p = kRule + "\n" + wyoming_line({"PRES", "HGHT", "TEMP"}) +
                          wyoming_line({"hPa", "m", "C"}) + kRule + "\n" +
                          wyoming_line({"850.0", "1401", "-3.5"}) +
                          wyoming_line({"700.0", "2898", "-11.9"});
    const Sounding s = read(p);
    EXPECT_FALSE(s.has_humidity);
    EXPECT_EQ(s.station, "");
    EXPECT_EQ(s.time, "");
    ASSERT_EQ(s.humidity.size(), 2u);
    EXPECT_TRUE(std::isnan(s.humidity[1]));
}

TEST(GeopotentialHeight, TheStandardAtmospheresRadiusBothWays)
{
    // 63.1 m at 20 km, 15.8 m at 10 km, a few cm at 1 km.
    EXPECT_NEAR(kr::geometric_height_km(20.0) - 20.0, 0.0631, 5e-5);
    EXPECT_NEAR(kr::geometric_height_km(10.0) - 10.0, 0.0158, 5e-5);
    EXPECT_NEAR(kr::geometric_height_km(1.0) - 1.0, 0.000157, 5e-6);
    for (const double z : {-0.4, 0.0, 1.611, 20.0, 47.0})
        EXPECT_NEAR(kr::geometric_height_km(kr::geopotential_height_km(z)), z, 1e-12);
}

// The table: each header's columns in their units, read into hPa, km
// above sea level and K.
struct TableCase {
    const char *name;
    std::string text;
    double pressure_hpa, height_km, temperature_k, humidity; // of the second level
};

class TableForms : public ::testing::TestWithParam<TableCase> {};

TEST_P(TableForms, ReadsEachUnit)
{
    const TableCase &c = GetParam();
    const Sounding s = read(c.text);
    EXPECT_EQ(s.form, SoundingForm::table);
    ASSERT_EQ(s.height_km.size(), 2u);
    EXPECT_DOUBLE_EQ(s.pressure_hpa[1], c.pressure_hpa);
    EXPECT_DOUBLE_EQ(s.height_km[1], c.height_km);
    EXPECT_DOUBLE_EQ(s.temperature_k[1], c.temperature_k);
    if (std::isnan(c.humidity))
        EXPECT_TRUE(std::isnan(s.humidity[1]));
    else
        EXPECT_EQ(s.humidity[1], c.humidity);
}

INSTANTIATE_TEST_SUITE_P(
    Sounding, TableForms,
    ::testing::Values(TableCase{"blanks",
                                "pressure_hPa height_m temperature_C relative_humidity_percent\n"
                                "1000 100 15 70\n900 1000 9 60\n",
                                900.0, 1.0, 282.15, 60.0},
                      TableCase{"commas_pa_km_kelvin",
                                "Pressure_Pa,Height_km,Temperature_K\n"
                                "100000,0.1,288\n90000,1.0,282\n",
                                900.0, 1.0, 282.0, NAN},
                      TableCase{"semicolons_kpa_degc",
                                "pressure_kPa;altitude_m;temperature_degC;relative_humidity_%\n"
                                "100;100;15;70\n90;1000;9;\n",
                                900.0, 1.0, 282.15, NAN},
                      TableCase{"mbar_nan_humidity",
                                "# a sonde\npressure_mbar height_m temperature_C "
                                "relative_humidity_pct\n1000 100 15 70\n# mid\n900 "
                                "1000 9 nan\n",
                                900.0, 1.0, 282.15, NAN},
                      TableCase{"geopotential",
                                "pressure_hPa geopotential_height_m temperature_K\n"
                                "1000 100 288\n900 1000 282\n",
                                900.0, kr::geometric_height_km(1.0), 282.0, NAN},
                      TableCase{"crlf_and_bom",
                                "\xEF\xBB\xBFpressure_hPa height_m temperature_C\r\n"
                                "1000 100 15\r\n900 1000 9\r\n",
                                900.0, 1.0, 282.15, NAN}),
    [](const ::testing::TestParamInfo<TableCase> &i) { return std::string(i.param.name); });

TEST(ReadSounding, TableCommentsNameTheSoundingAndOtherColumnsAreListed)
{
    const Sounding s = read("# Station: 10393 Lindenberg\n# TIME: 2026-12-23T00:00Z\n"
                            "# launched by hand\n"
                            "pressure_hPa dewpoint_C height_m wind_m/s temperature_C\n"
                            "1000 10 100 3 15\n900 5 1000 7 9\n");
    EXPECT_EQ(s.station, "10393 Lindenberg");
    EXPECT_EQ(s.time, "2026-12-23T00:00Z");
    EXPECT_EQ(s.unused_columns, (std::vector<std::string>{"dewpoint_C", "wind_m/s"}));
    EXPECT_FALSE(s.geopotential);
    EXPECT_FALSE(s.has_humidity);
    EXPECT_EQ(s.lines, (std::vector<long>{5, 6}));
}

// Bad files: each error names the line and the column (or what the
// header lacks) and what was expected.
struct ErrorCase {
    const char *name;
    std::string text;
    const char *pattern;
};

class SoundingErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(SoundingErrors, NameTheLineAndTheColumn)
{
    EXPECT_ERROR(error_of(GetParam().text), GetParam().pattern);
}

const std::string kHeader = "pressure_hPa height_m temperature_C\n";
const std::string kWyomingHead = kRule + "\n" + kNames + kUnits + kRule + "\n";

INSTANTIATE_TEST_SUITE_P(
    Sounding, SoundingErrors,
    ::testing::Values(
        ErrorCase{"empty", "", "^s.txt: no sounding: expected a header line"},
        ErrorCase{"not_a_header", "1000 100 15\n900 1000 9\n",
                  "^s.txt:1: expected a header line naming each column and its unit, such as "
                  "'pressure_hPa height_m.*found '1000 100 15'"},
        ErrorCase{"unknown_unit", "pressure_psi height_m temperature_C\n",
                  "^s.txt:1: column 1, 'pressure_psi': unknown unit 'psi' of pressure "
                  "\\(expected hPa, mbar, mb, Pa or kPa\\)"},
        ErrorCase{"height_in_feet", "pressure_hPa height_ft temperature_C\n",
                  "^s.txt:1: column 2, 'height_ft': unknown unit 'ft' of height"},
        ErrorCase{"two_heights", "pressure_hPa height_m temperature_C geopotential_height_m\n",
                  "^s.txt:1: column 4, 'geopotential_height_m': a second height column "
                  "\\(column 2\\)"},
        ErrorCase{"no_temperature", "pressure_hPa height_m dewpoint_C\n1 2 3\n",
                  "^s.txt:1: no temperature column \\(expected one named temperature_UNIT"},
        ErrorCase{"no_height", "pressure_hPa temperature_C\n",
                  "^s.txt:1: no height column \\(expected one named height_UNIT, "
                  "altitude_UNIT or geopotential_height_UNIT"},
        ErrorCase{"bad_number", kHeader + "1000 100 15\n900 x1000 9\n",
                  "^s.txt:3: expected a finite number in column 2 \\(height_m\\), found "
                  "'x1000'"},
        ErrorCase{"nan_temperature", kHeader + "1000 100 nan\n",
                  "^s.txt:2: expected a finite number in column 3 \\(temperature_C\\), found "
                  "'nan'"},
        ErrorCase{"ragged", kHeader + "1000 100 15\n900 1000\n",
                  "^s.txt:3: expected 3 fields as the header names, found 2"},
        ErrorCase{"heights_fall", kHeader + "1000 100 15\n900 1000 9\n850 900 5\n",
                  "^s.txt:4: height_m 900: expected heights increasing from level to level, "
                  "found 0.9 km after 1 km on line 3"},
        ErrorCase{"heights_repeat", kHeader + "1000 100 15\n900 100 9\n",
                  "^s.txt:3: height_m 100: expected heights increasing"},
        ErrorCase{"pressure_rises", kHeader + "900 100 15\n1000 1000 9\n",
                  "^s.txt:3: pressure_hPa 1000: the pressure rises with the height, 1000 hPa "
                  "above 900 hPa on line 2; are the columns right\\?"},
        ErrorCase{"pressure_in_pa", kHeader + "101325 100 15\n",
                  "^s.txt:2: pressure_hPa 101325: a pressure of 101325 hPa is implausible "
                  "\\(expected 1 to 1100 hPa\\); is the column in Pa\\?"},
        ErrorCase{"hpa_as_kpa", "pressure_kPa height_m temperature_C\n1013 100 15\n",
                  "^s.txt:2: pressure_kPa 1013: a pressure of 10130 hPa is implausible "
                  "\\(expected 1 to 1100 hPa\\); is the column in hPa\\?"},
        ErrorCase{"geopotential_metres_as_km",
                  "pressure_hPa geopotential_height_km temperature_C\n540 5000 -17\n",
                  "^s.txt:2: geopotential_height_km 5000: a height of 23426.[0-9]+ km above sea "
                  "level is implausible \\(expected -0.5 to 60 km\\); is the column in m\\?"},
        ErrorCase{"pressure_below_1", kHeader + "0.5 40000 -20\n",
                  "^s.txt:2: pressure_hPa 0.5: a pressure of 0.5 hPa is implausible"},
        ErrorCase{"kelvin_as_celsius", kHeader + "1000 100 288.15\n",
                  "^s.txt:2: temperature_C 288.15: a temperature of 561.3 K is implausible "
                  "\\(expected 150 to 350 K\\); is the column in K\\?"},
        ErrorCase{"celsius_as_kelvin", "pressure_hPa height_m temperature_K\n1000 100 15\n",
                  "^s.txt:2: temperature_K 15: a temperature of 15 K is implausible.*is the "
                  "column in C\\?"},
        ErrorCase{"metres_as_km", "pressure_hPa height_km temperature_C\n1000 100 15\n",
                  "^s.txt:2: height_km 100: a height of 100 km above sea level is implausible "
                  "\\(expected -0.5 to 60 km\\); is the column in m\\?"},
        ErrorCase{"humidity",
                  kHeader.substr(0, kHeader.size() - 1) +
                      " relative_humidity_percent\n1000 100 15 0.7\n900 1000 9 "
                      "170\n",
                  "^s.txt:3: relative_humidity_percent 170: a relative humidity of 170 % is "
                  "implausible \\(expected 0 to 110 %\\)"},
        ErrorCase{"one_level", kHeader + "1000 100 15\n",
                  "^s.txt: expected at least 2 levels with a pressure, height and temperature, "
                  "found 1$"},
        ErrorCase{"wyoming_all_skipped",
                  kWyomingHead + wyoming_line({"1000.0", "72"}) + wyoming_line({"925.0", "731"}),
                  "^s.txt: expected at least 2 levels .*found 0 \\(2 without one of them "
                  "skipped\\)"},
        ErrorCase{"wyoming_names_misaligned", kRule + "\nPRES HGHT TEMP\n",
                  "^s.txt:2: expected the column names of a TEXT:LIST sounding, right-aligned "
                  "in columns of 7 characters \\(PRES HGHT TEMP ...\\); 'PRES' is not"},
        ErrorCase{"wyoming_no_temp",
                  kRule + "\n" + wyoming_line({"PRES", "HGHT", "DWPT"}) +
                      wyoming_line({"hPa", "m", "C"}),
                  "^s.txt:2: the TEXT:LIST columns 'PRES HGHT DWPT' have no TEMP column"},
        ErrorCase{"wyoming_feet",
                  kRule + "\n" + wyoming_line({"PRES", "HGHT", "TEMP"}) +
                      wyoming_line({"hPa", "ft", "C"}),
                  "^s.txt:3: expected the unit m of HGHT in its 7-character column, found "
                  "'ft'"},
        ErrorCase{"wyoming_units_shifted", kRule + "\n" + kNames + "hPa m C C % g/kg\n",
                  "^s.txt:3: expected the unit hPa of PRES in its 7-character column, found "
                  "'C'"},
        ErrorCase{"wyoming_no_second_rule",
                  kRule + "\n" + kNames + kUnits + wyoming_line({"1000.0", "72"}),
                  "^s.txt:4: expected the dashed rule below the units of a TEXT:LIST "
                  "sounding, found '1000.0     72'"},
        ErrorCase{"wyoming_header_cut", kRule + "\n" + kNames,
                  "^s.txt: the file ends inside the header of its TEXT:LIST sounding"},
        ErrorCase{"wyoming_respaced",
                  kWyomingHead + wyoming_line({"998.0", "112", "4.2"}) + " 925.0 731 0.6\n",
                  "^s.txt:6: '925.0' is not right-aligned in one of the 7-character columns "
                  "of the header \\(PRES HGHT TEMP .*\\); was the file re-spaced\\?"},
        ErrorCase{"wyoming_control_bytes_in_the_names",
                  kRule + "\n" +
                      wyoming_line({"PRES", "HGHT", "TEMP",
                                    "\x7f"
                                    "DWPT"}) +
                      wyoming_line({"hPa", "m", "C", "C"}) + kRule + "\n" + "   998.0\n",
                  "^s.txt:5: '998.0' is not right-aligned in one of the 7-character columns of "
                  "the header \\(PRES HGHT TEMP \\?DWPT\\)"},
        ErrorCase{"wyoming_bad_value",
                  kWyomingHead + wyoming_line({"998.0", "112", "4.2"}) +
                      wyoming_line({"925.0", "7-31", "0.6"}),
                  "^s.txt:6: expected a number in the HGHT column, found '7-31'"},
        ErrorCase{"wyoming_heights_fall",
                  kWyomingHead + wyoming_line({"998.0", "1120", "4.2"}) +
                      wyoming_line({"925.0", "731", "0.6"}),
                  "^s.txt:6: HGHT 731: expected heights increasing from level to level"},
        ErrorCase{"wyoming_temperature", kWyomingHead + wyoming_line({"998.0", "112", "400.2"}),
                  "^s.txt:5: TEMP 400.2: a temperature of 673.35 K is implausible"},
        ErrorCase{"wyoming_second_sounding",
                  kWyomingHead + wyoming_line({"998.0", "112", "4.2"}) +
                      wyoming_line({"925.0", "731", "0.6"}) +
                      "</PRE>\n<H2>10393 Lindenberg Observations at 12Z 23 Dec 2026</H2>\n",
                  "^s.txt:8: a second sounding begins here; give one sounding a file"},
        ErrorCase{
            "wyoming_levels_after_the_trailer",
            kWyomingHead + wyoming_line({"998.0", "112", "4.2"}) + "Station number: 10393\n" +
                wyoming_line({"925.0", "731", "0.6"}),
            "^s.txt:7: a line of levels after the levels ended on line 6; is other text in the "
            "middle of the sounding\\?"},
        ErrorCase{"nul_byte", kHeader + std::string("1000 1\0 15\n", 11),
                  "^s.txt:2: NUL byte at byte 7 of the line; is this a sounding\\?"},
        ErrorCase{"utf16", std::string("\xFF\xFEp\0r\0", 6),
                  "^s.txt: the file is UTF-16; save it as UTF-8$"},
        ErrorCase{"control_bytes_shown",
                  kHeader + "1000 100 1\x01"
                            "5\n",
                  "found '1\\?5'$"}),
    [](const ::testing::TestParamInfo<ErrorCase> &i) { return std::string(i.param.name); });

TEST(ReadSounding, LongLinesAndTooManyLevelsAreRefused)
{
    const std::string long_line(kr::SoundingReadOptions::kMaxLine + 10, ' ');
    EXPECT_ERROR(error_of(kHeader + long_line + "\n"),
                 "^s.txt:2: line longer than 65536 bytes; is this a sounding\\?");
    kr::SoundingReadOptions o;
    o.max_levels = 2;
    EXPECT_ERROR(error_of(kHeader + "1000 100 15\n900 1000 9\n800 2000 3\n", o),
                 "^s.txt:4: more than 2 levels");
    EXPECT_EQ(error_of(kHeader + "1000 100 15\n900 1000 9\n", o), "");
}

TEST(ReadSounding, AFailedAllocationIsAnInputTooLarge)
{
    KR_TEST_SKIP_WITHOUT_ALLOCATION_HOOK();
    std::string text = kHeader;
    for (int i = 0; i < 100000; ++i)
        text += std::to_string(1000.0 - i * 0.009) + " " + std::to_string(i) + " 10\n";
    std::istringstream in(text);
    std::string m;
    {
        const kr_test::FailAllocationsAbove limit(256 * 1024); // 32768 levels of doubles
        try {
            kr::read_sounding(in, "s.txt");
            m = "no error";
        } catch (const InputError &e) {
            m = e.what();
        }
    }
    EXPECT_EQ(m, "s.txt: input too large: its levels do not fit in memory");
}

TEST(ReadSoundingFile, NamesThePathAndRefusesAFolder)
{
    const std::filesystem::path dir = kr_test::fresh_scratch_dir("kr_sounding_test");
    const std::string path = (dir / "s.csv").string();
    std::ofstream(path) << "pressure_hPa,height_m,temperature_C\n1000,100,15\n900,1000,x\n";
    try {
        kr::read_sounding_file(path);
        ADD_FAILURE() << "no error";
    } catch (const InputError &e) {
        EXPECT_EQ(std::string(e.what()),
                  path + ":3: expected a finite number in column 3 (temperature_C), found 'x'");
    }
    EXPECT_THROW(kr::read_sounding_file(dir.string()), InputError);
    EXPECT_THROW(kr::read_sounding_file((dir / "none").string()), InputError);
    std::filesystem::remove_all(dir);
}

} // namespace
