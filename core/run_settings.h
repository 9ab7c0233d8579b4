// Every setting of a run that the settings table names, in the structs the
// core reads: the retrieval's, the text reader's, the series reader's and
// the core's threads, which of the data-dependent ones were given, and the
// station's channels (a station file's [[channel]] entries).
#ifndef KAVO_RETRIEVE_RUN_SETTINGS_H
#define KAVO_RETRIEVE_RUN_SETTINGS_H

#include "input/series.h"
#include "input/text_profile.h"
#include "settings.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kr {

// Which settings were given; the others take their defaults or come from the
// data (the bins and the background window from the record, the bin width
// from a range column, the atmosphere from a raw file's header, the layer of
// the built-in profile).  ref_range and seed only belong to their mode.
struct Given {
    bool bin_width = false, bins = false, bg_first = false, bg_bins = false;
    bool wavelength = false, layer = false, temperature = false, pressure = false;
    bool station_altitude = false;
    bool ref_range = false, seed = false;
    bool dead_time = false, bin_shift = false; // the run's own, over every channel's
};

// What a channel records of the return.
enum class ChannelRole {
    elastic,       // the elastic return, the one the inversion retrieves
    raman,         // a Raman-shifted line (nitrogen at 387, 607 nm; water vapour)
    parallel,      // the elastic return polarised parallel to the laser's
    perpendicular, // the elastic return polarised across the laser's
};

// One channel of the station: a dataset of its raw files, by the dataset's
// device ID (BT0 analog, BC0 photon counting), and what the station keeps
// of it from night to night.  A channel with a pair is an analog one whose
// return a photon counter (the pair's device) records too.
struct ChannelRecord {
    std::string device;
    std::optional<double> wavelength_nm; // required; the files' dataset must agree
    std::optional<ChannelRole> role;     // required
    std::string pair;                    // the photon-counting partner's device; "": none
    std::optional<double> dead_time_ns;  // a photon counter's, non-paralysable
    std::optional<int64_t> bin_shift;    // the trigger offset of this dataset, whole bins
};

struct RunSettings {
    Settings settings; // the retrieval; every default of it is there
    Given given;

    // Reading a text profile.
    TextReadOptions read;
    double km_per_range_unit = 1.0; // range_unit: 1 for km, 0.001 for m
    RangeAt range_at = RangeAt::centre;

    SeriesOptions series; // raw recorder files: channel, dead time, bin shift, clock, averaging
    std::string sounding; // the sounding's file (load_sounding); empty: the library's model
    unsigned jobs = 0;    // threads of the core's pool (0: the affinity mask's CPUs, default_jobs)
    // The overlap file as given; its table, read when the setting is set,
    // is settings.overlap.
    std::string overlap_file;

    // The station's channels, in the order listed (at most kMaxChannels).
    // The run retrieves one dataset: the one series.channel names, else the
    // first elastic channel listed; its channel's dead time and bin shift
    // apply unless the run gives its own (given.dead_time, given.bin_shift).
    // A run over every channel would plan each record's device in turn
    // (series.channel) and read it with channel_reader_options.
    std::vector<ChannelRecord> channels;
};

// The sounding of the setting `sounding` (its file read and checked) for
// Settings::sounding; null without one.  Throws InputError naming the file,
// its line and column.
std::shared_ptr<const SoundingAtmosphere> load_sounding(const RunSettings &r);

// Channels a station lists, at most: a recorder holds 16 datasets or so.
constexpr size_t kMaxChannels = 64;

// The bins and the background window of a record of `size` samples where
// the run gave none: every sample, and the last tenth of the record.
void complete_bins_from_record(Settings &s, const Given &given, size_t size);

// The series reader's options of a run for planning a series: its own, the
// wavelength where one was given, which picks the default channel, the
// background window where given, which a glued pair takes, and, where no
// channel was named, the device of the first elastic channel the station
// lists.
SeriesOptions series_reader_options(const RunSettings &r);

// The options for reading the plan's channel: series_reader_options, with
// the dead time and bin shift of the station's record of that dataset's
// device ID where the run gave none of its own.  Throws InputError naming
// the series' first file when the files' dataset contradicts the record: a
// wavelength 1 nm or more away from the record's, or a photon-counting
// dataset where the record is the analog channel of a pair.
SeriesOptions channel_reader_options(const RunSettings &r, const SeriesPlan &plan);

// The record of the station's channel of that device ID, or nullptr.
const ChannelRecord *channel_record(const RunSettings &r, const std::string &device);

// The settings of one combined profile: the run's, completed from the files
// (bin width, zenith angle, wavelength, the station's altitude, ground
// temperature and pressure, photon-counting exposure) and from the record
// (bins, background), a glued profile's noise and clipping model, and
// checked (check_settings): a value the header gave that fails is an
// InputError naming the profile's first file; a pair that could not be
// glued is an InputError saying why.
Settings profile_settings(const RunSettings &r, const CombinedProfile &p);

} // namespace kr

#endif
