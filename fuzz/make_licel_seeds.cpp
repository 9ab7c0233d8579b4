// Writes the seed files of the licel fuzz target (fuzz/corpus/licel) into the
// directory given: files from write_licel (1 and 3 datasets, analog and
// photon counting, the older header and the newer one with and without its
// optional fields) and header variants as recorders write them (runs of
// blanks, lines padded to 80 columns or not, leading zeros, bin widths
// "7.50" and "0015", a custom field in quotes).  Each file is read back
// before it is written; each stays under 8 KB.
//
// With a second directory, the seeds of the series target there
// (fuzz/corpus/series): an options byte, then files joined by "\0SER" (see
// series_fuzz.cpp): consecutive files, a copy, a file at the time of
// another, overlapping and backward intervals, shots near 2^62, a
// truncated file, a damaged date, a text file, another layout.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "errors.h"
#include "input/licel.h"

namespace {

using kr::LicelDataset;
using kr::LicelFile;
using kr::LicelHeader;

// A lidar return summed over shots: background plus a signal falling off
// with range, as the ADC or the counter sums it; a few samples hold CR and
// LF bytes and the 32-bit extremes, so that a misplaced CRLF shows.
std::vector<uint32_t> block(uint32_t bins, double background, double peak)
{
    std::vector<uint32_t> v(bins);
    for (uint32_t i = 0; i < bins; ++i) {
        const double r = (i + 0.5) / bins;
        v[i] = static_cast<uint32_t>(background + peak * std::exp(-4.0 * r) / (0.02 + r * r));
    }
    if (bins > 8) {
        v[3] = 0x0a0d0a0du;
        v[bins / 2] = 0x0d0a0d0au;
        v[bins - 2] = 0xffffffffu;
        v[bins - 1] = 0;
    }
    return v;
}

LicelDataset analog(uint32_t bins, int laser, double wavelength, char pol, const char *id)
{
    LicelDataset d;
    d.laser = laser;
    d.bins = bins;
    d.pmt_voltage = 770;
    d.bin_width_m = 7.5;
    d.wavelength_nm = wavelength;
    d.polarisation = pol;
    d.adc_bits = 12;
    d.shots = 1201;
    d.adc_range_v = 0.5;
    d.device_id = id;
    return d;
}

LicelDataset counting(uint32_t bins, int laser, double wavelength, char pol, const char *id)
{
    LicelDataset d = analog(bins, laser, wavelength, pol, id);
    d.photon_counting = true;
    d.adc_bits = 0;
    d.adc_range_v = 0.0;
    d.discriminator = 3.1746;
    d.bin_width_m = 3.75;
    return d;
}

LicelHeader header(const char *file_name)
{
    LicelHeader h;
    h.file_name = file_name;
    h.site = "Leipzig";
    h.start = 1711065541; // 21/03/2024 23:59:01
    h.stop = 1711065600;
    h.altitude_m = 125;
    h.longitude_deg = 12.434722;
    h.latitude_deg = 51.353333;
    h.zenith_deg = 0;
    h.lasers = {{1201, 20}, {0, 20}};
    return h;
}

LicelFile with_blocks(LicelHeader h)
{
    LicelFile f;
    f.header = std::move(h);
    for (const LicelDataset &d : f.header.datasets)
        f.raw.push_back(d.photon_counting ? block(d.bins, 20, 4e4) : block(d.bins, 3e5, 2e6));
    return f;
}

std::vector<std::pair<std::string, LicelFile>> written()
{
    std::vector<std::pair<std::string, LicelFile>> out;

    LicelHeader a = header("a2431823.5901");
    a.datasets = {analog(300, 1, 532, 'o', "BT0")};
    out.push_back({"older_one_analog.dat", with_blocks(a)});

    LicelHeader b = header("b2431823.590123");
    b.zenith_deg = 30;
    b.azimuth_deg = 90.0;
    b.datasets = {counting(300, 1, 355, 'o', "BC0")};
    out.push_back({"newer_azimuth_one_counting.dat", with_blocks(b)});

    LicelHeader c = header("c2431823.590123");
    c.zenith_deg = 5;
    c.azimuth_deg = 270.5;
    c.temperature_c = -3.5;
    c.pressure_hpa = 1013.25;
    c.info = "scan 3, cloudy";
    c.lasers = {{1201, 20}, {0, 20}, {600, 10}};
    c.datasets = {analog(400, 1, 532, 'p', "BT0"), counting(400, 1, 532, 's', "BC0"),
                  analog(400, 3, 1064, 'o', "BT2")};
    c.datasets[2].shots = 600;
    c.datasets[2].adc_bits = 16;
    c.datasets[2].adc_range_v = 0.1;
    out.push_back({"newer_full_three_datasets_laser3.dat", with_blocks(c)});

    // Laser 2 fired no shots: only an inactive dataset may name it.
    LicelHeader d = header("d9981017.204567");
    d.site = "Sao Paul";
    d.start = 951825600; // 29/02/2000 12:00:00
    d.stop = 951825660;
    d.longitude_deg = -46.6333;
    d.latitude_deg = -23.55;
    d.altitude_m = 760;
    d.datasets = {analog(200, 1, 355, 'o', "BT0"), counting(300, 1, 387, 'o', "BC1"),
                  counting(100, 2, 607, 'r', "BC2")};
    d.datasets[2].active = false;
    out.push_back({"older_three_datasets_inactive.dat", with_blocks(d)});
    return out;
}

void put_samples(std::string &out, const std::vector<uint32_t> &v)
{
    for (const uint32_t x : v)
        for (int k = 0; k < 4; ++k)
            out += static_cast<char>((x >> (8 * k)) & 0xffu);
    out += "\r\n";
}

// Header lines as given (padded to 78 characters before the CRLF when pad),
// the blank line, then one block per bin count.
std::string by_hand(const std::vector<std::string> &lines, const std::vector<uint32_t> &bins,
                    bool pad)
{
    std::string out;
    for (std::string l : lines) {
        if (pad && l.size() < 78)
            l.append(78 - l.size(), ' ');
        out += l + "\r\n";
    }
    out += "\r\n";
    for (size_t k = 0; k < bins.size(); ++k)
        put_samples(out, block(bins[k], k % 2 ? 20 : 3e5, k % 2 ? 4e4 : 2e6));
    return out;
}

struct HandMade {
    const char *name;
    std::vector<std::string> lines;
    std::vector<uint32_t> bins;
    bool pad;
};

const std::vector<HandMade> &hand_made()
{
    static const std::vector<HandMade> v = {
        {"multiple_spaces_padded_to_80.dat",
         {"  a9981017.204567",
          "Berlin    10/08/1999  17:20:36   10/08/1999 17:20:41  0015  0015.0 0053.0   00",
          "0002000  0010   0000000 0010  02",
          "1  0  1  00300  1  0770  07.5  00532.s  0  0  00  000  12  002000  0.100  BT0",
          " 1 1 1 00300 1 0770 07.5 00532.s 0 0 00 000 00 002000 0.793 BC0"},
         {300, 300},
         true},
        {"leading_zeros_bin_width_0015.dat",
         {"a0000000.0000", "x  01/01/1970 00:00:00 01/01/1970 00:00:01 0000 0000.0 0000.0 00",
          "0000001 0001 0000000 0000 0001",
          "1 1 1 0000250 1 0770 0015 00000607.l 0 0 00 000 0000 0000000001 00004.0 BC15"},
         {250},
         false},
        {"bin_width_7_50_tabs_custom_field.dat",
         {"a2431823.5901",
          "Leipzig\t21/03/2024 23:59:01\t22/03/2024 00:00:00 0125 0012.434722 -051.353333 05.0 "
          "270.5 21.5 1013.2 \"scan 3, cloudy\"",
          // laser 3, then the reserved pair and a time stamp, which the
          // reader skips
          "0001201 0020 0000000 0020 03 0001200 0010 0000000 0000 1711065541",
          "1 0 1 00200 1 0770 7.50 00355.o 0 0 00 000 16 001201 0.500 BT0",
          "1\t1\t1\t00200\t1\t0770\t7.50\t00355.o\t0\t0\t00\t000\t00\t001201\t3.1746\tBC0",
          "1 0 3 00200 1 0650 3.75 01064.p 0 0 00 000 16 001200 0.020 BT1"},
         {200, 200, 200},
         true},
        // Not a recorder's own form but one that other programs write and
        // the reader takes: exponents and signs in the real fields.
        {"exponent_fields.dat",
         {"e2431823.5901",
          "Leipzig 21/03/2024 23:59:01 22/03/2024 00:00:00 1.25e2 1.2434722e1 -5.1353333e+1 "
          "5e0 2.705e2 -3.5e0 1.0132e3",
          "1201 2e1 600 2.0e1 2", "1 0 1 150 1 7.7e2 7.5e0 532.o 0 0 0 0 12 1201 5e-1 BT0",
          "1 1 2 150 1 7.7e2 3.75e-0 532.s 0 0 0 0 0 1201 3.1746E0 BC0"},
         {150, 150},
         false},
    };
    return v;
}

bool save(const std::string &dir, const std::string &name, const std::string &bytes)
{
    if (bytes.size() >= 8192) {
        std::fprintf(stderr, "%s: %zu bytes, more than 8 KB\n", name.c_str(), bytes.size());
        return false;
    }
    std::ofstream out(dir + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "%s/%s: cannot write\n", dir.c_str(), name.c_str());
        return false;
    }
    std::printf("%s: %zu bytes\n", name.c_str(), bytes.size());
    return true;
}

// A night of small files for the series seeds: a minute each from
// 23/12/2026 18:00:00, an analog and a photon-counting dataset at 532 nm.
LicelFile minute(int k)
{
    LicelHeader h = header("a2612231.80000");
    h.site = "Synthet";
    h.start = 1798048800 + 60 * k;
    h.stop = h.start + 60;
    h.azimuth_deg = 0.0;
    h.temperature_c = 15.0;
    h.pressure_hpa = 1013.0;
    h.lasers = {{1200, 20}, {0, 20}};
    h.datasets = {analog(40, 1, 532, 'o', "BT0"), counting(40, 1, 532, 'o', "BC0")};
    for (LicelDataset &d : h.datasets) {
        d.shots = 1200;
        d.bin_width_m = 7.5;
    }
    return with_blocks(h);
}

std::string series_seed(unsigned char options, const std::vector<std::string> &files)
{
    std::string out(1, static_cast<char>(options));
    for (size_t k = 0; k < files.size(); ++k)
        out += (k ? std::string("\0SER", 4) : std::string()) + files[k];
    return out;
}

std::vector<std::pair<std::string, std::string>> series_seeds()
{
    const auto w = [](const LicelFile &f) { return kr::write_licel(f); };
    const auto edited = [&](int k, void (*edit)(LicelFile &)) {
        LicelFile f = minute(k);
        edit(f);
        return w(f);
    };
    const std::string a = w(minute(0)), b = w(minute(1)), c = w(minute(2));
    std::string damaged_date = a;
    damaged_date.replace(damaged_date.find("23/12/2026"), 10, "31/02/2026");
    return {
        {"consecutive_three.bin", series_seed(0x00, {a, b, c})},
        {"copy_averaged_by_two.bin", series_seed(0x01, {a, b, a})},
        {"same_start_other_bytes_by_clock.bin",
         series_seed(0x03, {a, edited(0, [](LicelFile &f) { f.raw[0][5] += 1; }), b})},
        {"overlapping_and_backwards.bin",
         series_seed(0x00,
                     {a,
                      edited(0,
                             [](LicelFile &f) {
                                 f.header.start += 30;
                                 f.header.stop += 30;
                             }),
                      edited(3, [](LicelFile &f) { f.header.stop = f.header.start - 1; }), c})},
        {"shots_near_2_to_the_62.bin",
         series_seed(0x01, {edited(0,
                                   [](LicelFile &f) {
                                       f.header.lasers[0].shots = int64_t{1} << 62;
                                       for (LicelDataset &d : f.header.datasets)
                                           d.shots = int64_t{1} << 62;
                                   }),
                            edited(1,
                                   [](LicelFile &f) {
                                       f.header.lasers[0].shots = int64_t{1} << 62;
                                       for (LicelDataset &d : f.header.datasets)
                                           d.shots = int64_t{1} << 62;
                                   })})},
        {"truncated_first_by_three.bin", series_seed(0x02, {a.substr(0, a.size() - 50), b, c})},
        {"photon_dead_time_shift_offset.bin", series_seed(0x08 | 0x10 | 0x20 | 0x80, {a, b})},
        {"strict_other_layout.bin",
         series_seed(0x04 | 0x01,
                     {a, edited(1, [](LicelFile &f) { f.header.datasets[0].bin_width_m = 15; })})},
        {"text_and_damaged_date.bin", series_seed(0x40, {"1\n2\n3\n", damaged_date, b})},
    };
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s DIRECTORY [SERIES_DIRECTORY]\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    try {
        for (const auto &[name, file] : written()) {
            const std::string bytes = kr::write_licel(file);
            if (kr::read_licel(bytes, name) != file) {
                std::fprintf(stderr, "%s: does not read back\n", name.c_str());
                return 1;
            }
            if (!save(dir, name, bytes))
                return 1;
        }
        for (const HandMade &h : hand_made()) {
            const std::string bytes = by_hand(h.lines, h.bins, h.pad);
            kr::read_licel(bytes, h.name); // throws if the variant is not one
            if (!save(dir, h.name, bytes))
                return 1;
        }
        if (argc == 3)
            for (const auto &[name, bytes] : series_seeds())
                if (!save(argv[2], name, bytes))
                    return 1;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
