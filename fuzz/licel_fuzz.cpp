// Fuzz target of kavo-retrieve's reader of raw recorder files
// (core/input/licel.cpp).
//
// The input is the whole file.  read_licel either returns or throws
// kr::InputError; any other exception escapes to the engine as a failure.  A
// file it accepts must hold:
// - 2 or 3 lasers, at least one dataset, each on one of those lasers, with
//   1 to 32 ADC bits for an analog dataset and positive shots (an active
//   dataset's laser fired too), and one block of `bins` samples per dataset;
// - values within plausibility.h's limits: wavelengths, the station's
//   coordinates and altitude, the years of its dates, an analog dataset's
//   ADC range above 0;
// - --max-bins: no dataset of more bins than the default limit; with a
//   limit one below the file's largest dataset the reader refuses it, with
//   the largest it gives the same file;
// - physical_values: one finite value per sample, mV or MHz;
// - detection by content, on the first bytes as the series reader passes
//   them (1024 and 4096): looks_like_licel is true when those bytes hold the
//   first two lines and the file-name line is one the detector takes (at
//   most 256 bytes, printable, not blank) and line 2 holds no quoted custom
//   field (which may sit between a date and its time, or hold a date of its
//   own); licel_times gives the header's start and stop whenever the 4096
//   bytes hold lines 1 and 2, and licel_first_lines its site and location;
// - the writer's round trip: read_licel(write_licel(file)) == file, field
//   for field and sample for sample (the reader takes no field the writer
//   cannot put back).
//
// Seeds: fuzz/corpus/licel, written by fuzz/make_licel_seeds.cpp.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "civil_time.h"
#include "errors.h"
#include "input/licel.h"
#include "plausibility.h"

namespace {

[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "\nkavo fuzz: licel: %s\n", what.c_str());
    std::abort();
}

// What the detector can judge in first_bytes: both header lines, a
// file-name line of at most 256 printable bytes that is not blank, and a
// line 2 without quotes.
bool detectable(const std::string &first_bytes)
{
    const std::string &bytes = first_bytes;
    const size_t end1 = bytes.find("\r\n");
    if (end1 == std::string::npos || end1 > 256)
        return false;
    bool text = false;
    for (size_t i = 0; i < end1; ++i) {
        const auto u = static_cast<unsigned char>(bytes[i]);
        if (u < 0x20 || u == 0x7f)
            return false;
        text = text || u != ' ';
    }
    const size_t end2 = bytes.find("\r\n", end1 + 2);
    return text && end2 != std::string::npos && bytes.find('"', end1 + 2) > end2; // npos included
}

void check_detection(const kr::LicelFile &f, const std::string &bytes)
{
    const std::string head = bytes.substr(0, 1024);
    if (detectable(head) && !kr::looks_like_licel(head))
        fail("a file the reader takes is not recognised by looks_like_licel");
    const std::string longer = bytes.substr(0, 4096);
    const size_t lf1 = longer.find('\n');
    if (lf1 != std::string::npos && longer.find('\n', lf1 + 1) != std::string::npos) {
        const std::optional<kr::LicelTimes> t = kr::licel_times(longer);
        if (!t)
            fail("licel_times gives no times for a file the reader takes");
        if (t->start != f.header.start || t->stop != f.header.stop)
            fail("licel_times gives " + std::to_string(t->start) + " to " +
                 std::to_string(t->stop) + ", the header " + std::to_string(f.header.start) +
                 " to " + std::to_string(f.header.stop));
        // The station the series planner tells the files apart by.
        const std::optional<kr::LicelHeader> h = kr::licel_first_lines(longer);
        if (!h || h->site != f.header.site || h->latitude_deg != f.header.latitude_deg ||
            h->longitude_deg != f.header.longitude_deg || h->altitude_m != f.header.altitude_m)
            fail("licel_first_lines gives another station than the header's");
    }
}

void check_plausible(const kr::LicelFile &f)
{
    using namespace kr::plausible;
    const kr::LicelHeader &h = f.header;
    if (!(h.latitude_deg >= -kMaxLatitudeDeg && h.latitude_deg <= kMaxLatitudeDeg))
        fail("latitude " + std::to_string(h.latitude_deg));
    if (!(h.longitude_deg >= kMinLongitudeDeg && h.longitude_deg <= kMaxLongitudeDeg))
        fail("longitude " + std::to_string(h.longitude_deg));
    if (!(h.altitude_m >= kMinStationAltitudeM && h.altitude_m <= kMaxStationAltitudeM))
        fail("altitude " + std::to_string(h.altitude_m));
    for (const int64_t t : {h.start, h.stop}) {
        int64_t y = 0;
        int m = 0, d = 0;
        kr::civil_from_days((t >= 0 ? t : t - 86399) / 86400, y, m, d);
        if (y < kMinYear || y > kMaxYear)
            fail("year " + std::to_string(y));
    }
    for (const kr::LicelDataset &d : h.datasets) {
        if (!(d.wavelength_nm >= kMinWavelengthNm && d.wavelength_nm <= kMaxWavelengthNm))
            fail("wavelength " + std::to_string(d.wavelength_nm));
        if (!d.photon_counting && !(d.adc_range_v > kMinAdcRangeV))
            fail("ADC range " + std::to_string(d.adc_range_v));
        if (d.bins > kr::kDefaultMaxBins)
            fail(std::to_string(d.bins) + " bins");
    }
}

// The largest dataset bounds what --max-bins lets through.
void check_max_bins(const kr::LicelFile &f, const std::string &bytes)
{
    uint32_t largest = 0;
    for (const kr::LicelDataset &d : f.header.datasets)
        largest = std::max(largest, d.bins);
    try {
        kr::read_licel(bytes, "fuzz.dat", largest - 1);
        fail("a dataset of " + std::to_string(largest) + " bins read with --max-bins " +
             std::to_string(largest - 1));
    } catch (const kr::InputError &) {
    }
    if (kr::read_licel(bytes, "fuzz.dat", largest) != f)
        fail("the file reads otherwise with --max-bins " + std::to_string(largest));
}

void check_structure(const kr::LicelFile &f)
{
    const kr::LicelHeader &h = f.header;
    if (h.lasers.size() != 2 && h.lasers.size() != 3)
        fail(std::to_string(h.lasers.size()) + " lasers");
    if (h.datasets.empty())
        fail("no datasets");
    if (f.raw.size() != h.datasets.size())
        fail(std::to_string(f.raw.size()) + " blocks for " + std::to_string(h.datasets.size()) +
             " datasets");
    for (size_t k = 0; k < h.datasets.size(); ++k) {
        const kr::LicelDataset &d = h.datasets[k];
        const std::string which = "dataset " + std::to_string(k + 1) + ": ";
        if (f.raw[k].size() != d.bins)
            fail(which + std::to_string(f.raw[k].size()) + " samples for " +
                 std::to_string(d.bins) + " bins");
        if (d.laser < 1 || static_cast<size_t>(d.laser) > h.lasers.size())
            fail(which + "laser " + std::to_string(d.laser));
        if (d.active && h.lasers[static_cast<size_t>(d.laser - 1)].shots <= 0)
            fail(which + "active on a laser without shots");
        if (d.shots <= 0)
            fail(which + "no shots");
        if (!d.photon_counting && (d.adc_bits < 1 || d.adc_bits > 32))
            fail(which + "analog with " + std::to_string(d.adc_bits) + " ADC bits");
        if (!(d.bin_width_m > 0.0) || !std::isfinite(d.bin_width_m))
            fail(which + "bin width not positive");
    }
}

void check_physical(const kr::LicelFile &f)
{
    for (size_t k = 0; k < f.raw.size(); ++k) {
        const kr::LicelDataset &d = f.header.datasets[k];
        const std::vector<double> v = kr::physical_values(d, f.raw[k]);
        if (v.size() != f.raw[k].size())
            fail("dataset " + std::to_string(k + 1) + ": physical_values gives " +
                 std::to_string(v.size()) + " values for " + std::to_string(f.raw[k].size()) +
                 " samples");
        for (size_t i = 0; i < v.size(); ++i)
            if (!std::isfinite(v[i])) {
                char buf[200];
                std::snprintf(buf, sizeof buf,
                              "dataset %zu (%s): sample %zu, raw %u, is %g %s "
                              "(bin width %g m, ADC range %g V, %d bits, %lld shots)",
                              k + 1, d.device_id.c_str(), i, f.raw[k][i], v[i],
                              kr::physical_unit(d), d.bin_width_m, d.adc_range_v, d.adc_bits,
                              static_cast<long long>(d.shots));
                fail(buf);
            }
    }
}

void check_round_trip(const kr::LicelFile &f)
{
    std::string bytes;
    try {
        bytes = kr::write_licel(f);
    } catch (const std::invalid_argument &e) {
        fail(std::string("the reader takes a field the writer cannot put back: ") + e.what());
    }
    kr::LicelFile back;
    try {
        back = kr::read_licel(bytes, "written.dat");
    } catch (const kr::InputError &e) {
        fail(std::string("the written file does not read back: ") + e.what());
    }
    if (back != f)
        fail(back.header != f.header ? "the written header reads back different"
                                     : "the written samples read back different");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    kr::LicelFile f;
    try {
        f = kr::read_licel(bytes, "fuzz.dat");
    } catch (const kr::InputError &) {
        return 0;
    }
    check_structure(f);
    check_plausible(f);
    check_max_bins(f, bytes);
    check_physical(f);
    check_detection(f, bytes);
    check_round_trip(f);
    return 0;
}
