// Raw files of the transient recorders: header, datasets, samples in
// physical units; a writer for tests and synthetic series.
//
// A file is three ASCII header lines (file name; site, times and pointing;
// laser shots and rates with the number of datasets), one description line
// per dataset, a blank line, then each dataset's samples as little-endian
// 32-bit integers followed by CRLF.  Every line ends in CRLF; header lines
// may be padded with spaces (to 80 characters with the CRLF, or not at all)
// and fields are separated by one or more blanks.
//
// Samples are sums over the dataset's shots, so they are read as unsigned
// 32-bit integers: ADC readings and photon counts are never negative.
//
// Physical units, as the recorder maker's own conversion gives them:
//
//   analog (mV)           = raw x range (mV) / (2^bits x shots)
//   photon counting (MHz) = raw / shots / bin time (us)
//   bin time (us)         = 2 x bin width (m) / 3e8 m/s, in us
//
// with 2^bits (not 2^bits - 1) full-scale steps, and the bin time the
// recorder's sampling period: 7.5 m bins are 50 ns = 0.05 us (20 MHz).
#ifndef KAVO_RETRIEVE_LICEL_H
#define KAVO_RETRIEVE_LICEL_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kr {

// One dataset (channel) as its description line gives it.
struct LicelDataset {
    bool active = true;
    bool photon_counting = false; // false: analog
    int laser = 1;                // 1, 2 or 3: LicelHeader::lasers[laser - 1]
    uint32_t bins = 0;
    double pmt_voltage = 0.0;   // V
    double bin_width_m = 7.5;   // range bin, m
    double wavelength_nm = 0.0; // as written before the polarisation letter
    char polarisation = 'o';    // o none, p parallel, s perpendicular, l/r circular...
    int adc_bits = 0;           // analog: ADC resolution; 0 for photon counting
    int64_t shots = 0;          // shots summed in this dataset
    double adc_range_v = 0.0;   // analog: ADC input range, V (0 for photon counting)
    // Photon counting: the discriminator level, the recorder's own setting
    // as the file gives it (the file names no unit); 0 for analog.
    double discriminator = 0.0;
    std::string device_id; // BT0 analog, BC0 photon counting, ...; kept as written
};

struct LicelHeader {
    std::string file_name; // line 1, without its padding
    std::string site;      // without its padding
    // Seconds since 1970-01-01 00:00:00 as written: the recorder's clock,
    // no time zone applied.
    int64_t start = 0;
    int64_t stop = 0;
    double altitude_m = 0.0; // above sea level
    double longitude_deg = 0.0;
    double latitude_deg = 0.0;
    double zenith_deg = 0.0;
    // Newer files: azimuth, then ground temperature and pressure, in this
    // order after the zenith angle; each needs the ones before it.
    std::optional<double> azimuth_deg;
    std::optional<double> temperature_c;
    std::optional<double> pressure_hpa;
    std::string info; // the quoted custom field of line 2, without quotes; empty: none
    struct Laser {
        int64_t shots = 0;
        double rate_hz = 0.0;
    };
    std::vector<Laser> lasers; // 2, or 3 in newer files
    std::vector<LicelDataset> datasets;
};

struct LicelFile {
    LicelHeader header;
    std::vector<std::vector<uint32_t>> raw; // one block per dataset, header.datasets[i].bins long
};

// Exact comparison of every field and sample (the writer's round trip).
bool operator==(const LicelDataset &a, const LicelDataset &b);
bool operator==(const LicelHeader::Laser &a, const LicelHeader::Laser &b);
bool operator==(const LicelHeader &a, const LicelHeader &b);
bool operator==(const LicelFile &a, const LicelFile &b);
inline bool operator!=(const LicelDataset &a, const LicelDataset &b)
{
    return !(a == b);
}
inline bool operator!=(const LicelHeader &a, const LicelHeader &b)
{
    return !(a == b);
}
inline bool operator!=(const LicelFile &a, const LicelFile &b)
{
    return !(a == b);
}

// The bins a dataset may have by default (--max-bins), as a text profile's
// samples.
constexpr uint64_t kDefaultMaxBins = 10000000;

// Parses a whole file held in bytes; name is for messages.  Throws
// InputError naming the file, the header line or the dataset (index from 1
// and device ID) and the byte offset: a malformed or non-numeric field, a
// date that is not one, zero or negative shots (of a dataset, or of a laser
// an active dataset uses), fewer dataset lines than line 3 gives, a missing
// CRLF (the header's blank line, after a data block), a truncated data
// block, or bin counts that leave bytes over at the end.  Values no
// instrument writes are refused naming the field, by the limits of
// plausibility.h: a wavelength outside 200 to 2,200 nm, a latitude beyond
// +-90 degrees, a longitude outside -180 to 360, a station altitude outside
// -500 to 9,000 m, a year before 1970 or after 2100, an analog dataset's
// ADC range of 0 or less.  A dataset of more than max_bins bins is refused
// before anything is allocated for it.
//
// Memory: sample blocks are allocated only once they are known to lie
// inside bytes, so the samples take no more than the bytes do; with the
// bytes, at most twice the file's size (and the header's few strings).
// read_licel_file holds the file in one block of its size.  A failed
// allocation is an InputError ("input too large"), never std::bad_alloc.
LicelFile read_licel(const std::string &bytes, const std::string &name,
                     uint64_t max_bins = kDefaultMaxBins);
// Reads the file at path and parses it.  Anything but a regular file (a
// directory, a FIFO, a device, a dangling symbolic link) is refused by its
// status before it is opened; that and a missing file are InputErrors.
LicelFile read_licel_file(const std::string &path, uint64_t max_bins = kDefaultMaxBins);

// By content: true when first_bytes (the file's first 1024 bytes or so)
// have a raw file's structure: a file-name line ended by CRLF and a line
// holding the start and stop times, or, whatever damage the dates, times or
// line ends took, a dataset description line (16 fields or more, the first
// four whole numbers, the eighth a wavelength and polarisation letter such
// as 00532.o) among the first lines.  Text profiles give false.
bool looks_like_licel(const std::string &first_bytes);

// The start and stop times of header line 2 (as LicelHeader::start and
// stop), read by the reader's own code from the first bytes, for ordering a
// series without reading whole files; nullopt when lines 1 and 2 are not in
// first_bytes or the reader would refuse them (read_licel then says why).
struct LicelTimes {
    int64_t start = 0, stop = 0;
};
std::optional<LicelTimes> licel_times(const std::string &first_bytes);
// Header lines 1 and 2 read the same way: the file name, the site, the
// times, the station's location and the pointing (with the newer header's
// fields), lasers and datasets left empty; nullopt as for licel_times.
std::optional<LicelHeader> licel_first_lines(const std::string &first_bytes);

// The samples in mV (analog) or MHz (photon counting), by the formulas
// above.  Throws std::invalid_argument for a dataset the reader would not
// give (shots <= 0, analog ADC bits outside 1..32, bin width <= 0).
std::vector<double> physical_values(const LicelDataset &dataset, const std::vector<uint32_t> &raw);
const char *physical_unit(const LicelDataset &dataset); // "mV" or "MHz"
double bin_time_us(const LicelDataset &dataset);        // 2 x bin width / c, c = 3e8 m/s

// "dd/mm/yyyy hh:mm:ss" of seconds since 1970-01-01, as the header writes it.
std::string licel_time_text(int64_t seconds);

// The file's bytes: the header in the newer form when it has the optional
// line-2 fields (the older form otherwise), each header line padded with
// spaces to 80 characters with its CRLF, fields zero-padded as recorders
// write them (with more decimals where a value needs them to read back the
// same), then the blocks.  read_licel of the result gives file back field
// for field and sample for sample.  Throws std::invalid_argument for what
// the format cannot hold: not 2 or 3 lasers, no datasets, a block whose
// length is not its bins, an optional field without the ones before it, an
// empty device ID or one with blanks, a line break in a text field, a site
// that would read as a date or a quoted field, a year outside 0..9999.
std::string write_licel(const LicelFile &file);

} // namespace kr

#endif
