// Every setting of a run that the settings table names, in the structs the
// core reads: the retrieval's, the text reader's, the series reader's and
// the core's threads, and which of the data-dependent ones were given.
#ifndef KAVO_RETRIEVE_RUN_SETTINGS_H
#define KAVO_RETRIEVE_RUN_SETTINGS_H

#include "input/series.h"
#include "input/text_profile.h"
#include "settings.h"

#include <cstddef>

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
};

struct RunSettings {
    Settings settings; // the retrieval; every default of it is there
    Given given;

    // Reading a text profile.
    TextReadOptions read;
    double km_per_range_unit = 1.0; // range_unit: 1 for km, 0.001 for m
    RangeAt range_at = RangeAt::centre;

    SeriesOptions series; // raw recorder files: channel, dead time, bin shift, clock, averaging
    unsigned jobs = 0;    // threads of the core's pool (0: every core)
    // The overlap file as given; its table, read when the setting is set,
    // is settings.overlap.
    std::string overlap_file;
};

// The bins and the background window of a record of `size` samples where
// the run gave none: every sample, and the last tenth of the record.
void complete_bins_from_record(Settings &s, const Given &given, size_t size);

// The series reader's options of a run: its own, the wavelength where one
// was given, which picks the default channel, and the background window
// where given, which a glued pair takes.
SeriesOptions series_reader_options(const RunSettings &r);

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
