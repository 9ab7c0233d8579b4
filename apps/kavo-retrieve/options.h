// The command line of kavo-retrieve: the pipeline's settings, how to read
// the profile, and what to write.
#ifndef KAVO_RETRIEVE_OPTIONS_H
#define KAVO_RETRIEVE_OPTIONS_H

#include "civil_time.h"
#include "errors.h"
#include "output/series_outputs.h"
#include "run_settings.h"
#include "settings_table.h"
#include "station.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kr {

// The settings of the core (settings, given, read, km_per_range_unit,
// range_at, series, jobs: the settings table's) and the command line's own.
struct Options : RunSettings {
    bool help = false, version = false;
    // Profile files; none: the built-in profile; "-": stdin.  Several raw
    // recorder files (or a directory, or a glob) make a series.
    std::vector<std::string> inputs;

    bool strict = false; // a warning exits with status 3 (a series with files skipped: 4)

    // --station FILE: read before the other options, which override it.
    std::string station_path;
    std::optional<StationFile> station;

    // Raw recorder files and series.
    bool list = false;  // --list: the datasets of each file
    bool raw = false;   // --raw: the channel's samples in physical units
    bool quiet = false; // no progress line
    std::string netcdf_path, quicklook_path;
    bool netcdf_is_default = false, quicklook_is_default = false;
    // How the netCDF file's (time, range) variables are stored, where given
    // (SeriesLayout: the deflate level, 0 for no filters, and the chunks).
    std::optional<int> compression;
    std::optional<size_t> chunk_profiles, chunk_bins;
    // --split: a series' outputs a UTC period each, their names patterns
    // (output/name_pattern.h).
    TimePeriod split = TimePeriod::none;

    struct Named {
        bool out = false, csv = false, plot = false, netcdf = false, quicklook = false;
    } named;

    // The synthetic night of raw files.
    std::string write_synthetic_series; // directory
    uint32_t count = 60;                // files
    // Its header where given (--altitude m, --start s since 1970; the
    // station's name is series.site, --site).
    std::optional<double> night_altitude_m;
    std::optional<int64_t> night_start;
    bool night_cloud = false; // --cloud: the cloud in place of the smoke layer
    uint64_t noise_seed = 1;
    bool noise_seed_given = false;

    // Outputs.  Named ones replace the defaults <prefix>.csv and <prefix>.svg.
    std::string out_prefix = "kavo-retrieve";
    std::string csv_path, plot_path;        // empty: not written
    bool plot_is_default = false;           // not asked for by name: skipped without cairo
    std::string write_synthetic;            // also write the built-in raw record here
    std::optional<double> plot_top_km;      // --plot-top: the plots' top, above the station
    std::vector<ColourRange> colour_ranges; // --color-range, one a quicklook panel at most
};

// Parses argv: the settings of the core by the settings table, the command
// line's own options by command_line_table(); throws UsageError.  The
// station file of --station, if any, is read first (unless --help or
// --version is given), then every other option in order over it; a
// station file that cannot be read or breaks its rules is an InputError.
Options parse_options(int argc, char **argv);

// The options of the command line alone (outputs, modes, the synthetic
// writers), in the settings table's form.
SettingTable<SettingEntry<Options>> command_line_table();

// Options that do not apply to this kind of input (by the tables: raw
// recorder files, a text profile, or none and the built-in profile) are
// refused rather than ignored: throws UsageError.  first_input is the first
// input's name, "" for the built-in profile.  With --write-synthetic-series
// only a PROFILE is refused, of either kind.
void check_options_fit_input(const Options &o, InputKind kind, const std::string &first_input);

// The outputs written when none is named (or --out is): PREFIX.csv and
// PREFIX.svg for one profile, PREFIX.nc and PREFIX.png for a series.
void apply_default_outputs(Options &o, bool series);

// The outputs of the run as far as they are known (the named ones, and
// the defaults once apply_default_outputs has set them), checked before any
// input is read and before any output is made.
//
// check_output_identities: throws UsageError for an output that is an
// input, or two outputs that are one file, compared by identity
// (file_identity), not by name.
void check_output_identities(const Options &o, const std::vector<std::string> &inputs);
// check_output_paths: throws InputError for an output that cannot be
// written (check_output_path), a plot's or quicklook's extension that is
// not .png, .svg or .pdf, or a named output of a writer not built in; once
// the defaults are applied, UsageError for a plot's setting (--plot-top)
// without a plot.
// Before the defaults are applied (defaults_applied false) the folder of
// --out's PREFIX is checked when they may apply.
// With --split the names are patterns: UsageError for a pattern that
// check_name_pattern refuses (--out's PREFIX too, where the defaults may
// apply), and only the folders without a field are checked here; the
// names themselves are checked once the periods are known
// (check_split_outputs).
void check_output_paths(const Options &o, bool defaults_applied);
// Both.
void check_outputs(const Options &o, const std::vector<std::string> &inputs, bool defaults_applied);

// With --split, once the defaults are applied: the checks of check_outputs
// over the names of every period in `periods` (their starts, UTC), each
// pattern filled in: an output of one period that is an input, or the
// output of another kind or period, is a UsageError naming both patterns,
// their periods and the file; a name that cannot be written an InputError.
void check_split_outputs(const Options &o, const std::vector<std::string> &inputs,
                         const std::vector<int64_t> &periods);

std::string help_text();

} // namespace kr

#endif
