// Raw recorder files: header variants as stations write them, the physical
// units, the writer's round trip, bad input and detection by content.
#include "input/licel.h"

#include "errors.h"
#include "synthetic_night.h"

#include "failing_allocation.h"
#include "fifo.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using kr::LicelDataset;
using kr::LicelFile;
using kr::LicelHeader;

std::string padded(const std::string &line)
{
    return line + std::string(line.size() < 78 ? 78 - line.size() : 0, ' ');
}

// Samples whose bytes hold no CR or LF, so that a misplaced CRLF shows.
std::vector<uint32_t> ramp(uint32_t bins, uint32_t base)
{
    std::vector<uint32_t> v(bins);
    for (uint32_t i = 0; i < bins; ++i)
        v[i] = base + 0x01010101u * (i % 3) + 0x20u;
    return v;
}

// Header lines (file name, line 2, line 3, dataset lines) and blocks, put
// together as a recorder writes them.
std::string licel_bytes(const std::vector<std::string> &lines,
                        const std::vector<std::vector<uint32_t>> &blocks, bool pad = false)
{
    std::string out;
    for (const auto &l : lines)
        out += (pad ? padded(l) : l) + "\r\n";
    out += "\r\n";
    for (const auto &b : blocks) {
        for (const uint32_t v : b)
            for (int k = 0; k < 4; ++k)
                out += static_cast<char>((v >> (8 * k)) & 0xffu);
        out += "\r\n";
    }
    return out;
}

std::string dataset_line(int pc, int laser, const std::string &bins, const std::string &width,
                         const std::string &wavelength, const std::string &bits,
                         const std::string &shots, const std::string &range, const std::string &id,
                         const std::string &sep = " ")
{
    const std::vector<std::string> f = {"1",
                                        std::to_string(pc),
                                        std::to_string(laser),
                                        bins,
                                        "1",
                                        "0770",
                                        width,
                                        wavelength,
                                        "0",
                                        "0",
                                        "00",
                                        "000",
                                        bits,
                                        shots,
                                        range,
                                        id};
    std::string line;
    for (const auto &x : f)
        line += (line.empty() ? "" : sep) + x;
    return line;
}

// ---------------------------------------------------------------------------
// Header variants

struct Variant {
    const char *name;
    std::vector<std::string> lines;
    std::vector<uint32_t> bins; // of each dataset, for the blocks
    bool pad;
    std::string site;
    int64_t start, stop;
    double altitude, longitude, latitude, zenith;
    std::optional<double> azimuth, temperature, pressure;
    std::string info;
    std::vector<LicelHeader::Laser> lasers;
    double bin_width, wavelength;
    char polarisation;
    std::string first_id, last_id;
};

std::vector<std::string> sixteen_datasets()
{
    std::vector<std::string> lines = {"a2431823.5901",
                                      "Leipzig  21/03/2024 23:59:01 "
                                      "22/03/2024 00:00:00 0125 0012.434722 0051.353333 00.0",
                                      "0001201 0020 0000000 0020 16"};
    for (int k = 0; k < 16; ++k)
        lines.push_back(dataset_line(k % 2, 1, "16380", "7.50", "00355.o", k % 2 ? "00" : "16",
                                     "001201", k % 2 ? "3.1746" : "0.500",
                                     (k % 2 ? "BC" : "BT") + std::to_string(k / 2)));
    return lines;
}

const std::vector<Variant> &variants()
{
    static const std::vector<Variant> v = {
        {"older_form_single_spaces",
         {"a9981017.204567", "Berlin 10/08/1999 17:20:36 10/08/1999 17:20:41 0015 0015.0 0053.0 00",
          "0002000 0010 0000000 0010 02",
          dataset_line(0, 1, "00040", "07.5", "00532.o", "12", "002000", "0.100", "BT0"),
          dataset_line(1, 1, "00040", "07.5", "00532.o", "00", "002000", "0.793", "BC0")},
         {40, 40},
         false,
         "Berlin",
         934305636,
         934305641,
         15,
         15,
         53,
         0,
         {},
         {},
         {},
         "",
         {{2000, 10}, {0, 10}},
         7.5,
         532,
         'o',
         "BT0",
         "BC0"},
        {"multiple_spaces_padded_to_80",
         {"  a9981017.204567",
          "Berlin    10/08/1999  17:20:36   10/08/1999 17:20:41  0015  0015.0 0053.0   00",
          "0002000  0010   0000000 0010  02",
          dataset_line(0, 1, "00040", "07.5", "00532.s", "12", "002000", "0.100", "BT0", "  "),
          " " + dataset_line(1, 1, "00040", "07.5", "00532.s", "00", "002000", "0.793", "BC0")},
         {40, 40},
         true,
         "Berlin",
         934305636,
         934305641,
         15,
         15,
         53,
         0,
         {},
         {},
         {},
         "",
         {{2000, 10}, {0, 10}},
         7.5,
         532,
         's',
         "BT0",
         "BC0"},
        {"newer_form_laser3_temperature_pressure",
         {"a2431823.5901",
          "Leipzig  21/03/2024 23:59:01 22/03/2024 00:00:00 0125 0012.434722 -051.353333 05.0 "
          "270.5 21.5 1013.2",
          // laser 3, then the reserved pair and a time stamp, which are skipped
          "0001201 0020 0000000 0020 01 0001200 0010 0000000 0000 1711065541",
          dataset_line(0, 3, "00032", "3.75", "01064.p", "16", "001200", "0.020", "BT1")},
         {32},
         true,
         "Leipzig",
         1711065541,
         1711065600,
         125,
         12.434722,
         -51.353333,
         5,
         270.5,
         21.5,
         1013.2,
         "",
         {{1201, 20}, {0, 20}, {1200, 10}},
         3.75,
         1064,
         'p',
         "BT1",
         "BT1"},
        {"azimuth_only_and_custom_field",
         {"b2431823.590123",
          "Sao Paul 29/02/2000 12:00:00 29/02/2000 12:00:00 0760 -046.633300 -023.550000 30.0 "
          "090.0 \"scan 3, cloudy\"",
          "0000300 0010 0000300 0010 01",
          dataset_line(1, 2, "8", "15.00", "387.r", "0", "300", "4", "S2A")},
         {8},
         false,
         "Sao Paul",
         951825600,
         951825600,
         760,
         -46.6333,
         -23.55,
         30,
         90.0,
         {},
         {},
         "scan 3, cloudy",
         {{300, 10}, {300, 10}},
         15,
         387,
         'r',
         "S2A",
         "S2A"},
        {"leading_zeros_and_0015_bin_width",
         {"a0000000.0000", "x  01/01/1970 00:00:00 01/01/1970 00:00:01 0000 0000.0 0000.0 00",
          "0000001 0001 0000000 0000 0001",
          dataset_line(1, 1, "0000007", "0015", "00000607.l", "0000", "0000000001", "00004.0",
                       "BC15")},
         {7},
         false,
         "x",
         0,
         1,
         0,
         0,
         0,
         0,
         {},
         {},
         {},
         "",
         {{1, 1}, {0, 0}},
         15,
         607,
         'l',
         "BC15",
         "BC15"},
        {"sixteen_datasets_of_16380_bins",
         sixteen_datasets(),
         std::vector<uint32_t>(16, 16380),
         false,
         "Leipzig",
         1711065541,
         1711065600,
         125,
         12.434722,
         51.353333,
         0,
         {},
         {},
         {},
         "",
         {{1201, 20}, {0, 20}},
         7.5,
         355,
         'o',
         "BT0",
         "BC7"},
    };
    return v;
}

void PrintTo(const Variant &c, std::ostream *os)
{
    *os << c.name;
}

class LicelVariants : public testing::TestWithParam<Variant> {};

TEST_P(LicelVariants, ReadsHeaderAndSamples)
{
    const Variant &c = GetParam();
    std::vector<std::vector<uint32_t>> blocks;
    for (size_t k = 0; k < c.bins.size(); ++k)
        blocks.push_back(ramp(c.bins[k], 1000u * static_cast<uint32_t>(k)));
    const LicelFile f = kr::read_licel(licel_bytes(c.lines, blocks, c.pad), "v.dat");
    const LicelHeader &h = f.header;
    EXPECT_EQ(h.file_name, c.lines[0].substr(c.lines[0].find_first_not_of(' ')));
    EXPECT_EQ(h.site, c.site);
    EXPECT_EQ(h.start, c.start);
    EXPECT_EQ(h.stop, c.stop);
    EXPECT_EQ(h.altitude_m, c.altitude);
    EXPECT_EQ(h.longitude_deg, c.longitude);
    EXPECT_EQ(h.latitude_deg, c.latitude);
    EXPECT_EQ(h.zenith_deg, c.zenith);
    EXPECT_EQ(h.azimuth_deg, c.azimuth);
    EXPECT_EQ(h.temperature_c, c.temperature);
    EXPECT_EQ(h.pressure_hpa, c.pressure);
    EXPECT_EQ(h.info, c.info);
    EXPECT_EQ(h.lasers, c.lasers);
    ASSERT_EQ(h.datasets.size(), c.bins.size());
    const LicelDataset &d = h.datasets.front();
    EXPECT_EQ(d.bin_width_m, c.bin_width);
    EXPECT_EQ(d.wavelength_nm, c.wavelength);
    EXPECT_EQ(d.polarisation, c.polarisation);
    EXPECT_EQ(d.pmt_voltage, 770);
    EXPECT_EQ(d.device_id, c.first_id);
    EXPECT_EQ(h.datasets.back().device_id, c.last_id);
    for (size_t k = 0; k < c.bins.size(); ++k)
        EXPECT_EQ(h.datasets[k].bins, c.bins[k]);
    EXPECT_EQ(f.raw, blocks);
}

INSTANTIATE_TEST_SUITE_P(Headers, LicelVariants, testing::ValuesIn(variants()),
                         [](const testing::TestParamInfo<Variant> &i) { return i.param.name; });

TEST(LicelRead, DatasetFieldsOfBothKinds)
{
    const LicelFile f =
        kr::read_licel(licel_bytes(variants()[0].lines, {ramp(40, 0), ramp(40, 7)}), "v.dat");
    const LicelDataset &a = f.header.datasets[0];
    const LicelDataset &p = f.header.datasets[1];
    EXPECT_TRUE(a.active);
    EXPECT_FALSE(a.photon_counting);
    EXPECT_EQ(a.laser, 1);
    EXPECT_EQ(a.adc_bits, 12);
    EXPECT_EQ(a.shots, 2000);
    EXPECT_EQ(a.adc_range_v, 0.1);
    EXPECT_EQ(a.discriminator, 0.0);
    EXPECT_TRUE(p.photon_counting);
    EXPECT_EQ(p.adc_bits, 0);
    EXPECT_EQ(p.discriminator, 0.793);
    EXPECT_EQ(p.adc_range_v, 0.0);
}

// ---------------------------------------------------------------------------
// Physical units

TEST(LicelUnits, AnalogUsesTwoToTheBitsSteps)
{
    LicelDataset d;
    d.adc_bits = 12;
    d.adc_range_v = 0.5;
    d.shots = 1000;
    // mV = raw x 500 / (4096 x 1000); full scale 4096 x 1000 is 500 mV, not 500.12
    const std::vector<double> v = kr::physical_values(d, {0, 1000, 4095000, 4096000});
    ASSERT_EQ(v.size(), 4u);
    EXPECT_EQ(v[0], 0.0);
    EXPECT_DOUBLE_EQ(v[1], 0.1220703125);
    EXPECT_DOUBLE_EQ(v[2], 499.8779296875);
    EXPECT_DOUBLE_EQ(v[3], 500.0);
    EXPECT_STREQ(kr::physical_unit(d), "mV");
}

TEST(LicelUnits, PhotonCountingIsACountRateOverTheBinTime)
{
    LicelDataset d;
    d.photon_counting = true;
    d.bin_width_m = 7.5;
    d.shots = 1000;
    EXPECT_DOUBLE_EQ(kr::bin_time_us(d), 0.05); // 20 MHz sampling
    // MHz = raw / 1000 shots / 0.05 us
    const std::vector<double> v = kr::physical_values(d, {0, 1, 500, 4294967295u});
    EXPECT_EQ(v[0], 0.0);
    EXPECT_DOUBLE_EQ(v[1], 0.02);
    EXPECT_DOUBLE_EQ(v[2], 10.0);
    EXPECT_DOUBLE_EQ(v[3], 4294967295.0 / 50.0);
    EXPECT_STREQ(kr::physical_unit(d), "MHz");
    d.bin_width_m = 3.75;
    EXPECT_DOUBLE_EQ(kr::bin_time_us(d), 0.025);
}

TEST(LicelUnits, RejectsDatasetsWithoutAScale)
{
    LicelDataset analog;
    analog.adc_bits = 12;
    analog.shots = 0;
    EXPECT_THROW(kr::physical_values(analog, {1}), std::invalid_argument);
    analog.shots = 10;
    analog.adc_bits = 0;
    EXPECT_THROW(kr::physical_values(analog, {1}), std::invalid_argument);
    LicelDataset pc;
    pc.photon_counting = true;
    pc.shots = 10;
    pc.bin_width_m = 0.0;
    EXPECT_THROW(kr::physical_values(pc, {1}), std::invalid_argument);
}

// ---------------------------------------------------------------------------
// Writer

LicelFile newer_file()
{
    LicelFile f;
    LicelHeader &h = f.header;
    h.file_name = "a2431823.590123";
    h.site = "Leipzig";
    h.start = 1711065541;
    h.stop = 1711065600;
    h.altitude_m = 125;
    h.longitude_deg = 12.434722;
    h.latitude_deg = -51.353333;
    h.zenith_deg = 5;
    h.azimuth_deg = 270.5;
    h.temperature_c = -3.5;
    h.pressure_hpa = 1013.25;
    h.info = "scan 3, cloudy";
    h.lasers = {{1201, 20}, {0, 20}, {600, 10}};
    LicelDataset a;
    a.bins = 5;
    a.pmt_voltage = 770;
    a.wavelength_nm = 532;
    a.polarisation = 'p';
    a.adc_bits = 12;
    a.shots = 1201;
    a.adc_range_v = 0.5;
    a.device_id = "BT0";
    LicelDataset p = a;
    p.photon_counting = true;
    p.laser = 3;
    p.bin_width_m = 3.75;
    p.polarisation = 's';
    p.adc_bits = 0;
    p.shots = 600;
    p.adc_range_v = 0.0;
    p.discriminator = 3.1746;
    p.device_id = "BC0";
    h.datasets = {a, p};
    // samples with CR and LF bytes, and the extremes of 32 bits
    f.raw = {{0, 0x0a0d0a0du, 0x0d0a0d0au, 4294967295u, 1}, {7, 0, 0x0d0a, 13, 10}};
    return f;
}

TEST(LicelWrite, LinesArePaddedAndFieldsZeroPadded)
{
    const std::string bytes = kr::write_licel(newer_file());
    const std::vector<std::string> expected = {
        "a2431823.590123",
        "Leipzig  21/03/2024 23:59:01 22/03/2024 00:00:00 0125 0012.434722 -051.353333 05.0 "
        "270.5 -3.5 1013.25 \"scan 3, cloudy\"",
        "0001201 0020 0000000 0020 02 0000600 0010",
        "1 0 1 00005 1 0770 7.50 00532.p 0 0 00 000 12 001201 0.500 BT0",
        "1 1 3 00005 1 0770 3.75 00532.s 0 0 00 000 00 000600 3.1746 BC0"};
    size_t at = 0;
    for (const auto &line : expected) {
        const std::string want = padded(line) + "\r\n";
        EXPECT_EQ(bytes.substr(at, want.size()), want);
        at += want.size();
    }
    EXPECT_EQ(bytes.substr(at, 2), "\r\n");
    EXPECT_EQ(bytes.size(), at + 2 + 2 * (5 * 4 + 2));

    LicelFile older = newer_file();
    older.header.azimuth_deg.reset();
    older.header.temperature_c.reset();
    older.header.pressure_hpa.reset();
    older.header.info.clear();
    const std::string bytes2 = kr::write_licel(older);
    EXPECT_EQ(bytes2.substr(80, bytes2.find("\r\n", 80) - 80),
              "Leipzig  21/03/2024 23:59:01 22/03/2024 00:00:00 0125 0012.434722 -051.353333 05");
}

struct RoundTrip {
    const char *name;
    std::function<void(LicelFile &)> change;
};

void PrintTo(const RoundTrip &c, std::ostream *os)
{
    *os << c.name;
}

class LicelRoundTrip : public testing::TestWithParam<RoundTrip> {};

TEST_P(LicelRoundTrip, ReadOfWriteGivesTheFileAndBytesBack)
{
    LicelFile f = newer_file();
    GetParam().change(f);
    const std::string bytes = kr::write_licel(f);
    const LicelFile back = kr::read_licel(bytes, "w.dat");
    EXPECT_EQ(back.header, f.header);
    EXPECT_EQ(back.raw, f.raw);
    EXPECT_EQ(kr::write_licel(back), bytes);
}

const RoundTrip round_trips[] = {
    {"newer_form", [](LicelFile &) {}},
    {"older_form_two_lasers",
     [](LicelFile &f) {
         f.header.azimuth_deg.reset();
         f.header.temperature_c.reset();
         f.header.pressure_hpa.reset();
         f.header.info.clear();
         f.header.lasers.pop_back();
         f.header.datasets[1].laser = 2;
         f.header.lasers[1].shots = 600;
     }},
    {"azimuth_without_temperature",
     [](LicelFile &f) {
         f.header.temperature_c.reset();
         f.header.pressure_hpa.reset();
     }},
    {"values_needing_all_their_digits",
     [](LicelFile &f) {
         LicelHeader &h = f.header;
         h.longitude_deg = 0.1 + 0.2;
         h.latitude_deg = -1e-9;
         h.altitude_m = 1234.5678;
         h.zenith_deg = 1.0 / 3.0;
         h.lasers[0].rate_hz = 20.000000001;
         h.datasets[0].bin_width_m = 7.4948114502;
         h.datasets[0].wavelength_nm = 532.07;
         h.datasets[0].adc_range_v = 0.02;
         h.datasets[1].discriminator = 1e-30;
         h.datasets[1].pmt_voltage = 12345.5;
     }},
    {"inactive_dataset_and_empty_site",
     [](LicelFile &f) {
         f.header.site.clear();
         f.header.datasets[0].active = false;
         f.header.lasers[0].shots = 0;
     }},
    {"long_dates_and_times",
     [](LicelFile &f) {
         f.header.start = 0;         // 01/01/1970 00:00:00, the first year taken
         f.header.stop = 4107542400; // 01/03/2100, past a non-leap century
         f.header.file_name = "a very long name " + std::string(80, 'x');
     }},
    {"sixteen_datasets_of_16380_bins",
     [](LicelFile &f) {
         LicelHeader &h = f.header;
         const LicelDataset a = h.datasets[0];
         h.datasets.clear();
         f.raw.clear();
         for (int k = 0; k < 16; ++k) {
             h.datasets.push_back(a);
             h.datasets.back().bins = 16380;
             h.datasets.back().device_id = "BT" + std::to_string(k);
             f.raw.push_back(ramp(16380, 0xfff00000u + static_cast<uint32_t>(k)));
         }
     }},
};

INSTANTIATE_TEST_SUITE_P(Files, LicelRoundTrip, testing::ValuesIn(round_trips),
                         [](const testing::TestParamInfo<RoundTrip> &i) { return i.param.name; });

TEST(LicelWrite, RecorderBytesReadBackTheSameAfterRewriting)
{
    for (const Variant &c : variants()) {
        std::vector<std::vector<uint32_t>> blocks;
        for (const uint32_t b : c.bins)
            blocks.push_back(ramp(b, 5));
        const LicelFile f = kr::read_licel(licel_bytes(c.lines, blocks, c.pad), "v.dat");
        EXPECT_TRUE(kr::read_licel(kr::write_licel(f), "w.dat") == f) << c.name;
    }
}

TEST(LicelWrite, RejectsWhatTheFormatCannotHold)
{
    const std::function<void(LicelFile &)> cases[] = {
        [](LicelFile &f) { f.header.azimuth_deg.reset(); }, // temperature without azimuth
        [](LicelFile &f) { f.header.lasers.resize(1); },
        [](LicelFile &f) { f.raw[1].pop_back(); },
        [](LicelFile &f) { f.raw.pop_back(); },
        [](LicelFile &f) { f.header.datasets[0].device_id = "BT 0"; },
        [](LicelFile &f) { f.header.site = "Lab 10/08/1999"; },
        [](LicelFile &f) { f.header.info = "a \"quote\""; },
        [](LicelFile &f) { f.header.file_name = "two\r\nlines"; },
        [](LicelFile &f) { f.header.start = 253402300800; }, // year 10000
    };
    for (size_t k = 0; k < std::size(cases); ++k) {
        LicelFile f = newer_file();
        cases[k](f);
        EXPECT_THROW(kr::write_licel(f), std::invalid_argument) << "case " << k;
    }
}

TEST(LicelFiles, WritesReadsAndReportsMissingOnes)
{
    const std::filesystem::path dir = testing::TempDir();
    const std::string path = (dir / "licel_test_a2431823.590123").string();
    const LicelFile f = newer_file();
    kr::write_licel_file(path, f);
    EXPECT_TRUE(kr::read_licel_file(path) == f);
    std::remove(path.c_str());

    const auto message = [](const std::string &p) {
        try {
            kr::read_licel_file(p);
        } catch (const kr::InputError &e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    EXPECT_NE(message(path).find(path + ": cannot open"), std::string::npos);
    EXPECT_NE(message(dir.string()).find("cannot read: it is a directory"), std::string::npos);
    EXPECT_THROW(kr::write_licel_file((dir / "no-such-dir" / "x.dat").string(), f), kr::InputError);

    // Anything but a regular file is refused unopened: a FIFO would block.
    const std::string fifo = (dir / "licel_test_fifo").string();
    std::remove(fifo.c_str());
    kr_test::make_fifo(fifo);
    std::string m;
    EXPECT_TRUE(kr_test::returns_without_waiting(fifo, [&] { m = message(fifo); }));
    EXPECT_EQ(m, fifo + ": not opened: it is a FIFO (named pipe), not a regular file");
    std::remove(fifo.c_str());
    const std::string link = (dir / "licel_test_dangling").string();
    std::remove(link.c_str());
    std::filesystem::create_symlink(dir / "licel_test_no_such_target", link);
    EXPECT_EQ(message(link), link + ": cannot open: it is a symbolic link to '" +
                                 (dir / "licel_test_no_such_target").string() +
                                 "', which does not exist");
    std::remove(link.c_str());
}

// ---------------------------------------------------------------------------
// Bad input

const std::vector<std::string> bad_base_lines = {
    "a9981017.204567", "Berlin 10/08/1999 17:20:36 10/08/1999 17:20:41 0015 0015.0 0053.0 00",
    "0002000 0010 0000000 0010 02",
    dataset_line(0, 1, "00008", "7.50", "00532.o", "12", "002000", "0.500", "BT0"),
    dataset_line(1, 1, "00008", "7.50", "00532.o", "00", "002000", "0.793", "BC0")};

std::string bad_base()
{
    return licel_bytes(bad_base_lines, {ramp(8, 0x100), ramp(8, 0x200)});
}

// Offsets in the base: the header, the blocks (32 bytes and CRLF each).
const size_t H = bad_base().size() - 2 * 34;

std::string replaced(const std::string &from, const std::string &to)
{
    std::string b = bad_base();
    const size_t at = b.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return b.replace(at, from.size(), to);
}

struct Bad {
    const char *name;
    std::function<std::string()> bytes;
    std::vector<std::string> pieces;
    uint64_t max_bins = kr::kDefaultMaxBins;
};

std::string n(size_t v)
{
    return std::to_string(v);
}

const std::vector<Bad> &bad_inputs()
{
    static const std::vector<Bad> v = {
        {"truncated_block",
         [] { return bad_base().substr(0, H + 58); },
         {"dataset 2 (BC0): data block truncated at byte " + n(H + 58),
          "expected 8 samples (32 bytes) and the CRLF after them from byte " + n(H + 34),
          "found 24 bytes"}},
        {"last_crlf_missing",
         [] { return bad_base().substr(0, H + 66); },
         {"dataset 2 (BC0): data block truncated at byte " + n(H + 66)}},
        {"crlf_after_block_missing",
         [] { return bad_base().replace(H + 32, 2, "\r\r"); },
         {"dataset 1 (BT0): no CRLF after the data block at byte " + n(H + 32), "0x0d 0x0d"}},
        {"too_many_bins",
         [] { return replaced("1 0 1 00008", "1 0 1 00009"); },
         {"dataset 1 (BT0): no CRLF after the data block at byte " + n(H + 36),
          "bin count does not match"}},
        {"too_few_bins",
         [] { return replaced("1 1 1 00008", "1 1 1 00007"); },
         {"dataset 2 (BC0): no CRLF after the data block at byte " + n(H + 34 + 28)}},
        {"bytes_left_over",
         [] { return bad_base() + std::string(4, '\0'); },
         {"dataset 2 (BC0): 4 bytes left over after the last data block, from byte " + n(H + 68)}},
        {"bins_of_2_to_the_31",
         [] { return replaced("1 1 1 00008", "1 1 1 2147483648"); },
         {"dataset 2 (BC0): data block truncated at byte " + n(H + 5 + 68),
          "expected 2147483648 samples (8589934592 bytes)"},
         std::numeric_limits<uint32_t>::max()},
        // --max-bins bounds each dataset, before anything is allocated.
        {"bins_beyond_the_default_max_bins",
         [] { return replaced("1 1 1 00008", "1 1 1 10000001"); },
         {"header line 5 (dataset 2, BC0): field 'bins' is '10000001', more than 10000000 bins "
          "(--max-bins 10000000)"}},
        {"bins_beyond_max_bins",
         [] { return bad_base(); },
         {"header line 4 (dataset 1, BT0): field 'bins' is '00008', more than 7 bins "
          "(--max-bins 7)"},
         7},
        // Values no instrument writes (plausibility.h).
        {"wavelength_in_angstrom",
         [] { return replaced("00532.o 0 0 00 000 12", "05320.o 0 0 00 000 12"); },
         {"header line 4 (dataset 1, BT0): field 'wavelength' is '05320.o', expected a "
          "wavelength from 200 to 2200 nm"}},
        {"wavelength_below_200_nm",
         [] { return replaced("00532.o 0 0 00 000 00", "00053.o 0 0 00 000 00"); },
         {"header line 5 (dataset 2, BC0): field 'wavelength' is '00053.o', expected a "
          "wavelength from 200 to 2200 nm"}},
        {"latitude_beyond_the_pole",
         [] { return replaced("0015.0 0053.0", "0015.0 0093.0"); },
         {"header line 2: field 'latitude' is '0093.0', expected a latitude from -90 to 90 "
          "degrees"}},
        {"longitude_below_minus_180",
         [] { return replaced("0015 0015.0 0053.0", "0015 -0181.0 0053.0"); },
         {"header line 2: field 'longitude' is '-0181.0', expected a longitude from -180 to "
          "360 degrees"}},
        {"longitude_beyond_360",
         [] { return replaced("0015 0015.0 0053.0", "0015 0361.0 0053.0"); },
         {"header line 2: field 'longitude' is '0361.0'"}},
        {"altitude_in_feet",
         [] { return replaced("17:20:41 0015 0015.0", "17:20:41 29029 0015.0"); },
         {"header line 2: field 'altitude' is '29029', expected a station altitude from -500 "
          "to 9000 m"}},
        {"altitude_below_the_dead_sea",
         [] { return replaced("17:20:41 0015 0015.0", "17:20:41 -0600 0015.0"); },
         {"header line 2: field 'altitude' is '-0600'"}},
        {"year_before_1970",
         [] { return replaced("10/08/1999 17:20:36", "10/08/1969 17:20:36"); },
         {"header line 2: field 'start date' is '10/08/1969', expected a year from 1970 to "
          "2100"}},
        {"year_after_2100",
         [] { return replaced("10/08/1999 17:20:41", "10/08/2101 17:20:41"); },
         {"header line 2: field 'stop date' is '10/08/2101', expected a year from 1970 to "
          "2100"}},
        {"adc_range_zero",
         [] { return replaced("12 002000 0.500", "12 002000 0.000"); },
         {"header line 4 (dataset 1, BT0): field 'ADC range' is '0.000', expected an input "
          "range above 0 V"}},
        {"adc_range_negative",
         [] { return replaced("12 002000 0.500", "12 002000 -0.50"); },
         {"header line 4 (dataset 1, BT0): field 'ADC range' is '-0.50'"}},
        {"bins_beyond_32_bits",
         [] { return replaced("1 1 1 00008", "1 1 1 4294967296"); },
         {"header line 5 (dataset 2, BC0): field 'bins' is '4294967296'"}},
        {"blank_line_missing",
         [] { return bad_base().erase(H - 2, 2); },
         {"header line 5 (dataset 2, BC0): expected the blank line (CRLF) that ends the header",
          "at byte " + n(H - 2)}},
        {"zero_shots_of_a_used_laser",
         [] { return replaced("0002000 0010 0000000", "0000000 0010 0000000"); },
         {"header line 3: laser 1 has 0 shots, but dataset 1 (BT0) uses it"}},
        {"negative_shots_of_a_dataset",
         [] { return replaced("00 002000 0.793", "00 -02000 0.793"); },
         {"header line 5 (dataset 2, BC0): field 'shots' is '-02000', expected a positive number"}},
        {"zero_shots_of_a_dataset",
         [] { return replaced("12 002000", "12 000000"); },
         {"header line 4 (dataset 1, BT0): field 'shots' is '000000'"}},
        {"non_numeric_bin_width",
         [] {
             return replaced("0770 7.50 00532.o 0 0 00 000 12", "0770 x.50 00532.o 0 0 00 000 12");
         },
         {"header line 4 (dataset 1, BT0): field 'bin width' is 'x.50', expected a number"}},
        {"non_numeric_shots_in_line_3",
         [] { return replaced("0002000 0010", "00x2000 0010"); },
         {"header line 3: field 'laser 1 shots' is '00x2000', expected a whole number"}},
        {"not_a_date",
         [] { return replaced("10/08/1999 17:20:36", "31/02/1999 17:20:36"); },
         {"header line 2: field 'start date' is '31/02/1999', expected a date dd/mm/yyyy"}},
        {"not_a_time",
         [] { return replaced("17:20:41", "24:00:00"); },
         {"header line 2: field 'stop time' is '24:00:00', expected a time hh:mm:ss"}},
        {"no_date",
         [] { return replaced("10/08/1999 17:20:36 10/08/1999", "August"); },
         {"header line 2: no start date (dd/mm/yyyy)"}},
        {"fewer_dataset_lines",
         [] { return replaced("0010 02", "0010 03"); },
         {"header line 6: expected dataset 3 of the 3 that line 3 gives, found a blank line",
          "only 2 dataset lines"}},
        {"laser_3_not_in_line_3",
         [] { return replaced("1 0 1 00008", "1 0 3 00008"); },
         {"header line 4 (dataset 1, BT0): field 'laser' is '3', expected 1 to 2"}},
        {"wavelength_without_polarisation",
         [] { return replaced("00532.o 0 0 00 000 00", "00532 0 0 00 000 00"); },
         {"header line 5 (dataset 2, BC0): field 'wavelength' is '00532'"}},
        {"analog_without_adc_bits",
         [] { return replaced("0 0 00 000 12", "0 0 00 000 00"); },
         {"header line 4 (dataset 1, BT0): field 'ADC bits' is '00', expected 1 to 32"}},
        {"device_id_missing",
         [] { return replaced(" 0.793 BC0", " 0.793"); },
         {"header line 5 (dataset 2): expected 16 fields", "found 15"}},
        {"header_cut_short",
         [] { return bad_base().substr(0, 30); },
         {"header line 2: the file ends at byte 30"}},
        {"lf_without_cr",
         [] { return replaced("567\r\n", "567\n"); },
         {"header line 1: the line ends at byte 15 in LF without CR"}},
        {"empty_file", [] { return std::string(); }, {"header line 1: the file ends at byte 0"}},
    };
    return v;
}

void PrintTo(const Bad &c, std::ostream *os)
{
    *os << c.name;
}

class LicelBadInput : public testing::TestWithParam<Bad> {};

TEST_P(LicelBadInput, NamesFilePlaceAndExpectation)
{
    try {
        kr::read_licel(GetParam().bytes(), "f.dat", GetParam().max_bins);
        FAIL() << "no error";
    } catch (const kr::InputError &e) {
        const std::string m = e.what();
        EXPECT_EQ(m.rfind("f.dat: ", 0), 0u) << m;
        for (const auto &p : GetParam().pieces)
            EXPECT_NE(m.find(p), std::string::npos) << "missing: " << p << "\nin: " << m;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, LicelBadInput, testing::ValuesIn(bad_inputs()),
                         [](const testing::TestParamInfo<Bad> &i) { return i.param.name; });

TEST(LicelRead, UnusedLaserMayHaveNoShots)
{
    // The base has laser 2 at 0 shots; no dataset uses it.
    EXPECT_EQ(kr::read_licel(bad_base(), "f.dat").header.lasers[1].shots, 0);
}

// ---------------------------------------------------------------------------
// Detection by content

TEST(LicelDetect, TellsRecorderFilesFromTextProfiles)
{
    const std::string licel = bad_base();
    const struct {
        const char *name;
        std::string bytes;
        bool licel;
    } cases[] = {
        {"recorder file", licel, true},
        {"its first 200 bytes", licel.substr(0, 200), true},
        {"csv profile", "range_km,signal\r\n0.0075,1520.5\r\n0.0150,1490.25\r\n", false},
        {"one-column profile", "# station 10/08/1999 17:20:36\n1520.5\n1490.25\n1460\n", false},
        {"one-column CRLF profile", "1520.5\r\n1490.25\r\n1460\r\n", false},
        {"dated text lines", "# start\r\n10/08/1999 17:20:36 1520.5\r\n", false},
        {"file name line only", licel.substr(0, 17), false},
        {"empty", "", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(kr::looks_like_licel(c.bytes), c.licel) << c.name;
}

// The limits of plausibility.h are values instruments can write: each
// extreme reads.
TEST(LicelRead, PlausibleExtremesAreTaken)
{
    const struct {
        const char *from, *to;
    } cases[] = {
        {"0015 0015.0 0053.0", "-0500 -180.0 -090.0"},
        {"0015 0015.0 0053.0", "9000 0360.0 0090.0"},
        {"10/08/1999 17:20:36", "01/01/1970 00:00:00"},
        {"10/08/1999 17:20:41", "31/12/2100 23:59:59"},
        {"00532.o 0 0 00 000 12", "00200.o 0 0 00 000 12"},
        {"00532.o 0 0 00 000 00", "02200.o 0 0 00 000 00"},
        {"12 002000 0.500", "12 002000 0.001"},
        {"00 002000 0.793", "00 002000 0.000"}, // a discriminator level may be 0
    };
    for (const auto &c : cases)
        EXPECT_NO_THROW(kr::read_licel(replaced(c.from, c.to), "f.dat")) << c.to;
    // The synthetic night's header too, at both ends of its wavelengths.
    for (const double nm : {250.0, 2000.0}) {
        kr::NightOptions o;
        o.count = 1;
        o.bins = 50;
        o.wavelength_nm = nm;
        const LicelFile f = kr::synthetic_night_file(o, 0);
        EXPECT_TRUE(kr::read_licel(kr::write_licel(f), "night.dat") == f) << nm;
    }
}

// A raw file whose dates, times or line ends are damaged is still one, by
// its structure: the reader says what is wrong, not the text reader.
TEST(LicelDetect, DamagedHeadersAreStillRecorderFiles)
{
    std::string lf_only = bad_base();
    for (size_t at; (at = lf_only.find("\r\n")) < H;)
        lf_only.erase(at, 1);
    std::string cr_lost = bad_base();
    cr_lost.erase(cr_lost.find("\r\n"), 1); // line 1 ends in LF alone
    std::string lines_merged = bad_base();
    lines_merged.replace(lines_merged.find("\r\n"), 2, "  "); // lines 1 and 2 are one
    const struct {
        const char *name;
        std::string bytes;
        const char *message;
    } cases[] = {
        {"impossible date", replaced("10/08/1999 17:20:36", "31/02/1999 17:20:36"),
         "header line 2: field 'start date' is '31/02/1999', expected a date dd/mm/yyyy"},
        {"damaged date",
         replaced("10/08/1999 17:20:36", "1\x13"
                                         "0/8/999 17:20:36"),
         "header line 2: field 'start date' is '1?0/8/999', expected a date dd/mm/yyyy"},
        {"damaged times", replaced("17:20:36 10/08/1999 17:20:41", "17:2x:36 10/08/1999 99:20:41"),
         "header line 2: field 'start time' is '17:2x:36', expected a time hh:mm:ss"},
        {"no dates", replaced("10/08/1999 17:20:36 10/08/1999 17:20:41", "August"),
         "header line 2: no start date (dd/mm/yyyy)"},
        {"LF line ends", lf_only, "header line 1: the line ends at byte 15 in LF without CR"},
        {"a CR lost", cr_lost, "header line 1: the line ends at byte 15 in LF without CR"},
        {"lines merged", lines_merged, "header line 2: no start date (dd/mm/yyyy) after the site"},
    };
    for (const auto &c : cases) {
        EXPECT_TRUE(kr::looks_like_licel(c.bytes.substr(0, 1024))) << c.name;
        try {
            kr::read_licel(c.bytes, "f.dat");
            ADD_FAILURE() << c.name << ": read";
        } catch (const kr::InputError &e) {
            EXPECT_NE(std::string(e.what()).find(std::string("f.dat: ") + c.message),
                      std::string::npos)
                << c.name << ": " << e.what();
        }
    }
}

// The times and the station of line 2, by the reader's own code, from the
// first bytes.
TEST(LicelDetect, TimesAndStationFromTheFirstBytes)
{
    const std::optional<kr::LicelTimes> t = kr::licel_times(bad_base().substr(0, 200));
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->start, 934305636);
    EXPECT_EQ(t->stop, 934305641);
    const kr::LicelHeader whole = kr::read_licel(bad_base(), "f.dat").header;
    const std::optional<kr::LicelHeader> h = kr::licel_first_lines(bad_base().substr(0, 200));
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(h->site, whole.site);
    EXPECT_EQ(h->latitude_deg, whole.latitude_deg);
    EXPECT_EQ(h->longitude_deg, whole.longitude_deg);
    EXPECT_EQ(h->altitude_m, whole.altitude_m);
    EXPECT_EQ(h->start, whole.start);
    EXPECT_TRUE(h->datasets.empty());
    // With a quoted field, as the reader reads it.
    const std::string quoted = replaced("0053.0 00", "0053.0 00 \"10/08/2000 00:00:00\"");
    EXPECT_EQ(kr::licel_times(quoted)->start, 934305636);
    for (const std::string &bad :
         {replaced("10/08/1999 17:20:36", "31/02/1999 17:20:36"),
          replaced("0015.0 0053.0", "0015.0 0093.0"), bad_base().substr(0, 60), std::string()})
        EXPECT_FALSE(kr::licel_times(bad).has_value()) << bad.substr(0, 100);
}

// A failed allocation is an input too large, never std::bad_alloc: a file
// of a 2 MB dataset where no more than 1 MB can be had.
TEST(LicelRead, AFailedAllocationIsAnInputTooLarge)
{
    KR_TEST_SKIP_WITHOUT_ALLOCATION_HOOK();
    LicelFile f = newer_file();
    f.header.datasets.resize(1);
    f.raw.resize(1);
    f.header.datasets[0].bins = 500000;
    f.raw[0] = ramp(500000, 7);
    const std::string bytes = kr::write_licel(f);
    const std::string path =
        (std::filesystem::path(testing::TempDir()) / "licel_test_big.dat").string();
    kr::write_licel_file(path, f);
    const auto message = [&](const std::function<void()> &read) {
        const kr_test::FailAllocationsAbove limit(1 << 20);
        try {
            read();
        } catch (const kr::InputError &e) {
            return std::string(e.what());
        } catch (const std::exception &e) {
            return std::string("not an InputError: ") + e.what();
        }
        return std::string("no error");
    };
    EXPECT_EQ(message([&] { kr::read_licel(bytes, "big.dat"); }),
              "big.dat: input too large: the file's " + std::to_string(bytes.size()) +
                  " bytes and their samples do not fit in memory");
    EXPECT_EQ(message([&] { kr::read_licel_file(path); }),
              path + ": input too large: the file's " + std::to_string(bytes.size()) +
                  " bytes and their samples do not fit in memory");
    EXPECT_TRUE(kr::read_licel_file(path) == f);
    std::remove(path.c_str());
}

} // namespace
