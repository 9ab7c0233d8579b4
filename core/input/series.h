// A measurement series: raw recorder files ordered by start time, one
// channel picked from them, files combined into profiles (by count or by
// clock time), and files that cannot take part skipped with a warning.
#ifndef KAVO_RETRIEVE_SERIES_H
#define KAVO_RETRIEVE_SERIES_H

#include "input/licel.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kr {

// Files named by the arguments: files as they are, a directory's regular
// files (sorted by name), a glob ('*', '?' in the last component, sorted).
// Throws InputError for a name that is none of these or a glob matching
// nothing.
std::vector<std::string> expand_inputs(const std::vector<std::string> &args);

// True when the file's first bytes look like a raw recorder file (false for
// a text profile); throws InputError when it cannot be read.
bool is_raw_file(const std::string &path);

struct SeriesOptions {
    std::string channel;                 // --channel: device ID or WAVELENGTH:TYPE[:POL]
    std::optional<double> wavelength_nm; // --wavelength, for the default channel
    double dead_time_ns = 0.0;           // photon counting, non-paralysable; 0: off
    int64_t bin_shift = 0;               // > 0: empty bins in front; < 0: samples dropped
    double utc_offset_hours = 0.0;       // recorder clock - UTC
    std::optional<double> zenith_deg;    // overrides the files'
    uint32_t average_count = 1;          // files a profile (--average N)
    int64_t average_seconds = 0;         // clock-aligned groups (--average 10min); 0: by count
    bool strict = false;                 // a bad or mismatched file stops the run
};

// One profile for the pipeline: a channel of one or more files combined.
struct CombinedProfile {
    std::vector<double> record; // mV (analog) or MHz (photon counting), bin shift applied
    // With 2 files or more: the standard error of record's mean across the
    // files, per sample (same unit, same bins); empty for one file.  Each
    // file's mean over its n_j shots scatters by v / n_j for a variance v a
    // shot, so sigma^2 = sum n_j (x_j - x)^2 / ((files - 1) sum n_j).
    std::vector<double> sigma;
    std::string unit; // "mV" or "MHz"
    bool photon_counting = false;
    double bin_time_us = 0.0; // the recorder's sampling period
    double bin_width_km = 0.0;
    double zenith_deg = 0.0;
    double wavelength_nm = 0.0;
    int64_t start = 0, stop = 0; // UTC, s since 1970
    int64_t shots = 0;
    std::optional<double> temperature_k, pressure_hpa; // from the first file's header
    double altitude_m = 0.0; // the station's above sea level, from the first file's header
    std::vector<std::string> files;
    bool empty() const { return files.empty(); }
};

// What a series is made of, known before its samples are read.
struct SeriesPlan {
    std::vector<std::string> paths; // in time order (files that could not be dated dropped)
    std::vector<int64_t> starts;    // recorder clock
    std::vector<std::vector<size_t>> groups; // indices into paths, one group a profile
    LicelHeader reference;                   // the first readable file's header
    size_t dataset = 0;                      // the channel, an index into reference.datasets
    std::vector<std::string> warnings;       // files skipped while planning
};

// Orders the files, reads the first readable one whole (the series' layout
// and channel) and forms the groups.  Throws InputError for no usable file,
// a channel the files do not have (naming those they have), or a zenith
// angle no upward-looking lidar has.
SeriesPlan plan_series(const std::vector<std::string> &paths, const SeriesOptions &options);

// Reads the files of group g and combines them: photon counts and shots
// summed (the dead time corrected per file first), analog signals averaged
// weighted by shots.  A file that cannot be read or whose layout differs
// from the reference is skipped with a warning (InputError with --strict).
// The profile is empty when no file of the group could be used.
CombinedProfile read_group(const SeriesPlan &plan, size_t g, const SeriesOptions &options,
                           std::vector<std::string> &warnings);

// "BT0 532 nm o analog" for messages and metadata.
std::string channel_name(const LicelDataset &d);

// The dataset a --channel value names in header (or the default one);
// throws InputError listing the datasets there are.
size_t select_channel(const LicelHeader &header, const std::string &wanted,
                      const std::optional<double> &wavelength_nm);

// One line per dataset, and the file's site, times, altitude and zenith.
std::string list_datasets(const LicelFile &file, const std::string &path);

} // namespace kr

#endif
