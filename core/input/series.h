// A measurement series: raw recorder files ordered by start time, one
// channel picked from them, files combined into profiles (by count or by
// clock time), and files that cannot take part skipped with a warning.
#ifndef KAVO_RETRIEVE_SERIES_H
#define KAVO_RETRIEVE_SERIES_H

#include "civil_time.h"
#include "glue.h"
#include "input/licel.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kr {

// Files named by the arguments: files as they are, a directory's entries
// (sorted by name), a glob's matches ('*', '?' in the last component,
// sorted).  Entries that are not regular files (folders, FIFOs, devices,
// dangling symbolic links, loops of them) are kept, never opened: the
// series planner names each as it skips it, as it names an empty file.
// Throws InputError for a name that is none of these or a glob matching
// nothing.
std::vector<std::string> expand_inputs(const std::vector<std::string> &args);

// True when the file's first bytes look like a raw recorder file, by its
// structure (looks_like_licel; false for a text profile and for "-");
// throws InputError when it is not a regular file (checked before it is
// opened: a FIFO is never opened) or cannot be read.
bool is_raw_file(const std::string &path);

struct SeriesOptions {
    std::string channel;                 // --channel: device ID or WAVELENGTH:TYPE[:POL]
    std::string site;                    // --site: the station kept; empty: the files' only one
    std::optional<double> wavelength_nm; // --wavelength, for the default channel
    double dead_time_ns = 0.0;           // photon counting, non-paralysable; 0: off
    int64_t bin_shift = 0;               // > 0: empty bins in front; < 0: samples dropped
    double utc_offset_hours = 0.0;       // recorder clock - UTC
    std::optional<double> zenith_deg;    // overrides the files'
    uint32_t average_count = 1;          // files a profile (--average N)
    int64_t average_seconds = 0;         // clock-aligned groups (--average 10min); 0: by count
    TimePeriod split = TimePeriod::none; // no group reaches over the start of a UTC period
    bool strict = false;                 // a bad or mismatched file stops the run
    uint64_t max_bins = kDefaultMaxBins; // --max-bins: more bins in a dataset refuses the file

    // --glue ANALOG,PHOTON: an analog and a photon-counting dataset of each
    // file, each named as --channel names one, glued into one profile in
    // MHz (glue.h) instead of one channel; empty: none.  Each is moved by
    // bin_shift, then by its own shift, and the background window both take
    // is the run's where given (bg_first, bg_bins), else the last tenth of
    // the profile.
    std::string glue;
    int64_t glue_analog_shift = 0, glue_photon_shift = 0;
    std::optional<uint32_t> bg_first, bg_bins;
};

// The two channel names of a --glue value "A,P"; UsageError naming the
// option for anything but two non-empty names separated by one comma.
std::pair<std::string, std::string> glue_channels(const std::string &value);

// A file that takes no part in the series, and why: the reason as its
// warning gives it, without the file's name in front.
struct SkippedFile {
    std::string path;
    std::string reason;
    // UTC, s since 1970: the file's start where its header gave it (a file
    // skipped while planning whose first lines could not be read has none).
    std::optional<int64_t> start;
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
    double bin_time_us = 0.0;  // the recorder's sampling period
    int adc_bits = 0;          // analog: the ADC's resolution; 0 for photon counting
    double adc_range_v = 0.0;  // analog: the ADC's input range
    double dead_time_ns = 0.0; // photon counting: the dead time record is corrected for; 0: none
    double bin_width_km = 0.0;
    double zenith_deg = 0.0;
    double wavelength_nm = 0.0;
    int64_t start = 0, stop = 0; // UTC, s since 1970
    int64_t shots = 0;
    std::optional<double> temperature_k, pressure_hpa; // from the first file's header
    double altitude_m = 0.0; // the station's above sea level, from the first file's header
    std::vector<std::string> files;
    bool empty() const { return files.empty(); }

    // A glued profile (SeriesOptions::glue): record is the glued profile in
    // MHz of the photon-counting channel's bin time, shots and dead time,
    // adc_bits and adc_range_v are the analog channel's, sigma is empty.
    // glue_error says why the channels could not be glued (record then
    // empty, the profile not retrieved).
    std::optional<GlueFit> glue;
    std::string glue_error;
};

// What a series is made of, known before its samples are read.
struct SeriesPlan {
    std::vector<std::string> paths; // in time order, the files skipped while planning left out
    std::vector<int64_t> starts;    // recorder clock
    std::vector<int64_t> stops;     // recorder clock, of the same files
    std::vector<std::vector<size_t>> groups; // indices into paths, one group a profile
    LicelHeader reference;                   // the first readable file's header
    std::string reference_path;              // that file
    size_t dataset = 0;                      // the channel, an index into reference.datasets
    std::optional<size_t> glue_photon; // --glue: the photon-counting dataset; dataset the analog
    std::vector<std::string> warnings; // files skipped while planning
    std::vector<SkippedFile> skipped;  // the same files, with their reasons
};

// Orders the files by start time (from their first bytes), reads the first
// readable one whole (the series' layout and channel) and forms the groups.
// Skipped with a warning naming them (InputError with --strict), so that
// the series goes on without them:
// - "-", and anything but a regular file, by its status, before it is
//   opened (a folder, a FIFO, a device, a dangling symbolic link, a loop);
// - a file that is not a raw recorder file, or whose header the reader
//   refuses (its message: a damaged date, time or line end) or, before the
//   first readable one, whose data it refuses;
// - a file whose stop time precedes its start time;
// - a file that starts at the same time as the file kept before it (a
//   copy, byte for byte or not: both named), so that no file is counted
//   twice, averaged or not; of two that differ the first that reads is
//   kept (a partial copy, named first, gives way);
// - with options.site, a file of another station (station_difference);
// - a file whose interval overlaps that of the file kept before it
//   (start before the other's stop; one that starts as the other stops is
//   kept).
// The profiles' times then increase.  Groups are options.average_count
// consecutive files, or the files of each clock-aligned slot of
// options.average_seconds by their UTC start; with options.split none
// reaches over the start of a UTC period: a group ends there and the next
// begins with the first file starting in the new period (a 7-minute slot
// of 23:55 is cut into 23:55 to 00:00 and 00:00 to 00:02; --average 7 of
// files a minute from 23:58 gives 23:58 and 23:59, then 00:00 onwards).
// Throws InputError for no usable file
// (the reader's own message when the series is one file; else each file's
// reason, the first 10 of them), files of more than one station without
// options.site (each station and its number of files listed, from the
// headers' first lines, before any file's data is read), an options.site
// that no file has, a channel the files do not have (naming those they
// have), or a zenith angle no upward-looking lidar has; with --glue, for
// channels that are not an analog and a photon-counting one (in that
// order) of one wavelength and bin width.
SeriesPlan plan_series(const std::vector<std::string> &paths, const SeriesOptions &options);

// A plan of one group: `paths` in the order given, combined as one profile
// with the layout and channel of `reference` (read whole here), as a group
// of a series planned before (plan_series) whose first readable file was
// `reference`; so a group is read again elsewhere (another thread, process
// or machine) without planning the whole series again.  Each file's times
// are taken from its first lines where they read (0 otherwise: read_group
// then skips it).  Throws InputError when the reference cannot be read, for
// a channel it does not have, or a zenith angle no upward-looking lidar
// has; UsageError for no path.
SeriesPlan plan_group(const std::string &reference, const std::vector<std::string> &paths,
                      const SeriesOptions &options);

// A raw file's first lines alone (read_licel's header without its
// datasets): its site, location, zenith angle and times, from the first
// bytes of the file.  Throws InputError naming the file when it is not a
// regular file, is not a raw recorder file, or its first lines do not read.
LicelHeader read_first_lines(const std::string &path);

// Reads the files of group g and combines them: photon counts and shots
// summed (the dead time corrected per file first), analog signals averaged
// weighted by shots; with --glue both channels so, then glued (a failure
// to glue leaves its reason in glue_error).  A file that cannot be read, whose layout differs from
// the reference, or whose shots would take the group's sum past 2^63 - 1
// is skipped with a warning (InputError with --strict).  The profile is
// empty when no file of the group could be used.  Memory: one file read at
// a time (read_licel_file: twice its size at most), and a few arrays of
// doubles of the channel's bins (at most options.max_bins).  A failed
// allocation is an InputError ("input too large").  The files skipped are
// added to `skipped` too, with their reasons, where it is given.
CombinedProfile read_group(const SeriesPlan &plan, size_t g, const SeriesOptions &options,
                           std::vector<std::string> &warnings,
                           std::vector<SkippedFile> *skipped = nullptr);

// The two channels of `in` (each combined and moved by the bin shift, the
// photon rates corrected for the dead time; its bin width, dead time,
// exposure, ADC and names) glued into p as read_group glues a pair: each
// moved by its glue shift, both cut to the shorter, the options'
// background window where given, else the last tenth.  p.record and
// p.glue, or p.glue_error and no record.
void glue_profile(CombinedProfile &p, GlueInput in, const SeriesOptions &options);

// A photon-counting channel's rates (MHz) corrected in place for a
// non-paralysable dead time tau (ns): N / (1 - N tau); a rate the
// correction cannot take (N tau >= 1, or NaN) becomes NaN.  Returns how
// many did.
size_t correct_dead_time(std::vector<double> &rates, double dead_time_ns);

// How the station a file's header gives (its first lines will do) differs
// from that of `first`, the first file of its site name: "another site
// name", or "0.5 degrees of latitude away (...)" for a location more than
// plausible::kSameStationDeg (latitude or longitude, east or west alike)
// or kSameStationAltitudeM away; empty for the same station.
std::string station_difference(const LicelHeader &station, const LicelHeader &first);

// "BT0 532 nm o analog" for messages and metadata (the letter as --channel
// takes it).
std::string channel_name(const LicelDataset &d);

// The polarisation letter of a dataset in words: "no polarisation" (o),
// "parallel polarisation" (p), "perpendicular polarisation" (s), "circular
// polarisation (l)" and (r); any other letter "polarisation 'x'".
std::string polarisation_text(char letter);

// "BT0, 532 nm, no polarisation, analog" for titles: the channel with its
// polarisation in words.
std::string channel_title(const LicelDataset &d);

// The series' channel in words: channel_name of its dataset, or for --glue
// "BT0 532 nm o analog glued with BC0 532 nm o photon".
std::string series_channel_name(const SeriesPlan &plan);

// The bins of the series' profiles: the channel's with the bin shift, or
// for --glue the fewer of the two channels' with theirs.
size_t series_bins(const SeriesPlan &plan, const SeriesOptions &options);

// The dataset a --channel value names in header (or the default one);
// throws InputError listing the datasets there are, the value named as
// `option` ("--channel") gives it.
size_t select_channel(const LicelHeader &header, const std::string &wanted,
                      const std::optional<double> &wavelength_nm,
                      const std::string &option = "--channel");

// One line per dataset, and the file's site, times, altitude and zenith.
// A photon-counting dataset's discriminator is given as "discriminator
// level N": the recorder's own setting, whose unit the file does not say.
std::string list_datasets(const LicelFile &file, const std::string &path);

} // namespace kr

#endif
