#include "options.h"

#include "plausibility.h"
#include "settings_table.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace kr {

std::string help_text()
{
    using namespace plausible;
    char thresholds[1400];
    std::snprintf(thresholds, sizeof thresholds,
                  R"(Checks.  These settings are taken for unit slips and refused: a ground
temperature outside %g to %g K (degrees C?), a pressure outside %g to %g
hPa (Pa?), a wavelength below %g A (nm?), a bin width above %g km or a range
column reaching beyond %g km (metres?).  A retrieval that ran is warned
about (stderr, summary and the CSV's header; with --strict the exit status
is then 3) when:
  - the aerosol optical depth over the retrieval range is below -%g;
  - more than %g %% of the retrieved bins came out negative or NaN and were
    cleared;
  - the signal over the fit window does not follow the molecular profile:
    a weighted fit of ln(range-corrected signal) against ln(beta_mol x
    two-way molecular transmission), each bin's noise from the background
    window (range corrected) with a floor of %g %% of the signal, gives a
    slope farther from 1 than %g sigma + %g, or a reduced chi-square above
    %g;
  - the reference window's signal-to-noise ratio (its mean signal over the
    standard error of that mean) is below %g.
)",
                  kMinTemperatureK, kMaxTemperatureK, kMinPressureHpa, kMaxPressureHpa,
                  kMinWavelengthA, kMaxBinWidthKm, kMaxRangeKm, kNegativeAod,
                  100.0 * kMaxClearedFraction, 100.0 * kFitNoiseFloor, kFitSlopeSigmas,
                  kFitSlopeMargin, kFitMaxChi2, kMinReferenceSnr);
    char z_ref[900];
    std::snprintf(z_ref, sizeof z_ref,
                  R"(  --z-ref KM|auto       reference altitude (default 8); auto: the Rayleigh
                        fit's window (--fit-window) slid over --ref-range in
                        steps of a quarter window; a window is acceptable
                        when its signal-to-noise ratio is at least %g, its
                        slope is 1 within %g sigma + %g and its reduced
                        chi-square at most %g; the acceptable one with the
                        highest signal-to-noise ratio wins (the lower on a
                        tie), the reference its centre.  None acceptable:
                        an error (in a series, a warning and the profile
                        left unretrieved)
)",
                  kMinReferenceSnr, kFitSlopeSigmas, kFitSlopeMargin, kFitMaxChi2);
    std::string text = std::string(R"(Usage: kavo-retrieve [OPTION]... [PROFILE]

Retrieves the aerosol backscatter and extinction profile of one elastic
lidar return with the Kavo library: background removal, range correction,
logarithm, molecular atmosphere, Fernald-Klett inversion, clearing,
extinction, optical depth and layer coefficients.

PROFILE is a text or CSV file ("-" for standard input) with one column of
raw samples, or two columns: range and sample.  Fields are separated by
commas, semicolons, tabs or spaces, and may be quoted; blank lines and lines
starting with '#' are skipped, and the first line may be a header (a line
of names only).  UTF-8 with or without a byte-order mark.  Without PROFILE,
a built-in synthetic profile made from the lidar equation with a known
aerosol layer is used, and the retrieval is compared with the truth.

Profile:
  --bin-width KM        width of one range bin (default: the spacing of the
                        range column, (last - first) / (bins - 1); 0.0075
                        without one)
  --range-unit m|km     unit of the range column (default km); options
                        stay in km
  --range-at centre|start  the range column gives bin centres (default) or
                        bin starts.  The library puts bin i at (i + 0.5) bin
                        widths: a profile that starts farther out is padded
                        with empty bins, pretrigger bins (range at or below
                        0) are dropped, and a first range that is not a
                        whole number of bins from that grid is refused
  --decimal-comma       numbers are written with a decimal comma (fields
                        separated by ';', tabs or spaces)
  --max-bins N          refuse a file of more samples (default 10000000)
  --bins N              bins to process (default: every sample; the
                        built-in record has 2000 profile bins followed by
                        200 background bins)
  --bg-first N          first bin of the background window (default: the
                        last tenth of the record)
  --bg-bins N           number of bins in the background window
  --delayed             trigger delay: sample i lies at (i + 27.5) bin
                        widths instead of (i + 0.5)
Atmosphere:
  --wavelength A        laser wavelength in angstrom (default 5320).  The
                        library's rows serve 3550, 3870 and 5320; any other
                        wavelength from 2500 to 20000 A uses the physical
                        Rayleigh cross-section
  --cross-section X     molecular backscatter cross-section, cm^2 sr^-1
                        per molecule, instead of the library's; 'physical'
                        uses the physical formula for every wavelength
                        (dry standard air with the King factor, about 3-4 %
                        above the library's rows: consistent colour ratios)
  --temperature K       ground temperature (default 288.15)
  --pressure HPA        ground pressure (default 1013)
Retrieval:
@Z_REF@  --ref-range LOW,HIGH  heights searched by --z-ref auto, km (default 4 to
                        the top of the data)
  --ref-window KM       the reference value is the mean over this window
                        centred on the reference, normalised by the
                        molecular profile (default 0.3; 0: the one bin)
  --fit-window KM       window of the Rayleigh-fit test centred on the
                        reference (default 1.5)
  --z-low KM            lowest altitude retrieved (default 0.2)
  --ratio-ref R         total-to-molecular backscatter ratio at the
                        reference altitude (default 1)
  --lidar-ratio SR      aerosol extinction-to-backscatter ratio (default 50)
  --last-bin N          clear the backscatter beyond bin N (default: the
                        last retrieved bin)
  --layer LOW,HIGH      layer for the layer figures, km (default for the
                        built-in profile 2.5,4.5; none for a file).  The S
                        and A coefficients are the library's: the sum over
                        the layer's bins (A: each times exp(-2 tau)) divided
                        by the number of bin intervals, not of bins (a
                        2-bin layer reports twice the mean).  The layer's
                        mean backscatter and extinction and its aerosol
                        optical depth are reported beside them
Uncertainty:
  --mc N                N Monte-Carlo realisations (default off): the raw
                        record's noise and the two settings below drawn,
                        each realisation retrieved; per bin the standard
                        deviation and the 16th and 84th percentiles of the
                        total and aerosol backscatter, aerosol extinction
                        and optical depth, and the aerosol optical depth
                        +- sigma.  Noise: photon counting Poisson on the
                        raw counts (rate x shots x bin time); analog and
                        text profiles Gaussian with the background
                        window's standard deviation, or the scatter of the
                        files of an averaged series (--average), or
                        --sigma-column.  The same results for any -j
  --seed S              seed of the realisations (default 1): realisation
                        k draws from stream k of seed S
  --ratio-ref-sigma X   standard deviation of --ratio-ref (normal)
  --lidar-ratio-sigma SR  standard deviation of --lidar-ratio (lognormal,
                        median the lidar ratio); the retrievals at S - sigma
                        and S + sigma are reported beside
  --sigma-column N      column N (1, 2 or 3) of PROFILE holds each sample's
                        standard deviation for --mc; the other one or two
                        columns are read as without it
Raw recorder files and series:
  PROFILE may be raw transient-recorder files (told from text by their
  content); several files, a directory or a glob make a series, ordered by
  start time.  Heights (--z-ref, --z-low, --layer) are above the station:
  range x cos(zenith).
  --list                print each file's datasets and header
  --raw                 write the channel's samples in physical units (mV
                        or MHz) as CSV (range_km,value) to standard output
                        or --csv FILE
  --channel ID          the dataset: a device ID (BT0) or
                        WAVELENGTH:TYPE[:POLARISATION] (532:analog,
                        532:photon:s); default the first analog dataset at
                        355, 532 or 1064 nm (or at --wavelength)
  --zenith DEG          the zenith angle, instead of the files'
  --bin-shift N         the trigger offset in whole bins: N > 0 puts N
                        empty bins in front, N < 0 drops the first -N
  --utc-offset HOURS    the recorder clock runs HOURS ahead of UTC (default
                        0); every output gives UTC
  --dead-time NS        correct photon-counting rates for a non-paralysable
                        dead time: N / (1 - N tau) (default off)
  --average N|TIME      combine N consecutive files, or the files of each
                        clock-aligned TIME slot (10min, 30s, 1h), before
                        retrieval: counts and shots summed, analog
                        signals averaged weighted by shots
  --netcdf FILE         the series as CF-1.8 netCDF-4
  --quicklook FILE      the time-height picture (.png, .svg, .pdf)
  -j N                  retrieve N profiles, or N realisations of --mc, at a
                        time (default: every core); the output does not
                        depend on N
  --quiet               no progress line on a terminal
  --write-synthetic-series DIR  write a synthetic night of raw files
                        (--count N files, default 60, --bins per channel,
                        default 4000, --noise-seed K) and exit
  --noise-seed K        seed of the synthetic shot noise (default 1); for
                        the built-in profile, Gaussian noise of 1 a sample
Output:
  --out PREFIX          write PREFIX.csv and PREFIX.svg, for a series
                        PREFIX.nc and PREFIX.png (default kavo-retrieve);
                        outputs named by the options below replace these
                        defaults
  --csv FILE            the retrieved profile as CSV: a '#' header of every
                        setting and warning, empty fields where nothing was
                        retrieved
  --plot FILE           the plot: .png, .svg or .pdf
  --svg FILE            the same as --plot
  --write-synthetic FILE  also write the built-in raw record (range km,
                        sample) as CSV, a valid PROFILE; with --noise-seed K
                        Gaussian noise of 1 a sample is added to it (and
                        to the built-in profile retrieved)
  --strict              any warning makes the exit status 3
  --version             show the version and the features built in
  -h, --help            show this help and exit

)") + thresholds +
                       R"(
Altitudes are above the instrument; backscatter is in km^-1 sr^-1,
extinction in km^-1.  Exit status: 0 on success, 1 for a bad profile or
settings that do not fit it, 2 for a bad command line, 3 for warnings with
--strict.
)";
    text.replace(text.find("@Z_REF@"), 7, z_ref);
    return text;
}

namespace {

using CommandLineEntry = SettingEntry<Options>;
using V = SettingValue;

// The command line's own options, in the settings table's form.
const char *const kSeriesOutputs = "--netcdf and --quicklook write a series of raw recorder "
                                   "files; a text profile has --csv and --plot";
const char *const kNightWriter = "--write-synthetic-series writes a synthetic night; give no "
                                 "PROFILE";

const CommandLineEntry kCommandLine[] = {
    {Setting::flag("list")
         .only_for(kRawFiles)
         .refused(InputKind::text, "--list reads raw recorder files; {input} is a text profile")
         .refused(InputKind::builtin, "--list reads raw recorder files; give one"),
     [](Options &o, const V &v) { o.list = v.n != 0; },
     [](const Options &o) { return V::of_flag(o.list); }},
    {Setting::flag("raw")
         .only_for(kRawFiles)
         .refused(InputKind::text, "--raw reads raw recorder files; {input} is a text profile")
         .refused(InputKind::builtin, "--raw reads raw recorder files; give one"),
     [](Options &o, const V &v) { o.raw = v.n != 0; },
     [](const Options &o) { return V::of_flag(o.raw); }},
    {Setting::text("netcdf", "FILE")
         .only_for(kRawFiles)
         .refused(InputKind::text, kSeriesOutputs)
         .refused(InputKind::builtin, kSeriesOutputs),
     [](Options &o, const V &v) { o.netcdf_path = v.word; },
     [](const Options &o) { return V::of_word(o.netcdf_path); }},
    {Setting::text("quicklook", "FILE")
         .only_for(kRawFiles)
         .refused(InputKind::text, kSeriesOutputs)
         .refused(InputKind::builtin, kSeriesOutputs),
     [](Options &o, const V &v) { o.quicklook_path = v.word; },
     [](const Options &o) { return V::of_word(o.quicklook_path); }},
    {Setting::flag("quiet"), [](Options &o, const V &v) { o.quiet = v.n != 0; },
     [](const Options &o) { return V::of_flag(o.quiet); }},
    {Setting::text("write_synthetic_series", "DIR")
         .only_for(kBuiltinOnly)
         .refused(InputKind::text, kNightWriter)
         .refused(InputKind::raw, kNightWriter),
     [](Options &o, const V &v) { o.write_synthetic_series = v.word; },
     [](const Options &o) { return V::of_word(o.write_synthetic_series); }},
    {Setting::count("count", 100000, "files").at_least(1, "expected 1 or more files"),
     [](Options &o, const V &v) { o.count = static_cast<uint32_t>(v.n); },
     [](const Options &o) { return V::of_count(o.count); }},
    // With raw files it is named in the common refusal, with the options of
    // text profiles.
    {Setting::text("write_synthetic", "FILE")
         .only_for(kBuiltinOnly)
         .refused(InputKind::text,
                  "--write-synthetic writes the built-in profile; give no PROFILE"),
     [](Options &o, const V &v) { o.write_synthetic = v.word; },
     [](const Options &o) { return V::of_word(o.write_synthetic); }},
    // Also the night writer's.
    {Setting::seed("noise_seed", "K")
         .only_for(kBuiltinOnly)
         .refused(InputKind::text, "--noise-seed seeds the noise of the built-in profile or of "
                                   "--write-synthetic-series; a PROFILE has its own")
         .refused(InputKind::raw, "--noise-seed seeds the noise of the built-in profile or of "
                                  "--write-synthetic-series; raw recorder files have their own"),
     [](Options &o, const V &v) {
         o.noise_seed = v.n;
         o.noise_seed_given = true;
     },
     [](const Options &o) { return o.noise_seed_given ? V::of_count(o.noise_seed) : V(); }},
    {Setting::text("out", "PREFIX"),
     [](Options &o, const V &v) {
         o.out_prefix = v.word;
         o.named.out = true;
     },
     [](const Options &o) { return V::of_word(o.out_prefix); }},
    {Setting::text("csv", "FILE"),
     [](Options &o, const V &v) {
         o.csv_path = v.word;
         o.named.csv = true;
     },
     [](const Options &o) { return V::of_word(o.csv_path); }},
    {Setting::text("plot", "FILE"),
     [](Options &o, const V &v) {
         o.plot_path = v.word;
         o.named.plot = true;
     },
     [](const Options &o) { return V::of_word(o.plot_path); }},
    {Setting::text("svg", "FILE"),
     [](Options &o, const V &v) {
         o.plot_path = v.word;
         o.named.plot = true;
     },
     [](const Options &o) { return V::of_word(o.plot_path); }},
    {Setting::flag("strict"), [](Options &o, const V &v) { o.strict = v.n != 0; },
     [](const Options &o) { return V::of_flag(o.strict); }},
    {Setting::flag("version"), [](Options &o, const V &v) { o.version = v.n != 0; },
     [](const Options &o) { return V::of_flag(o.version); }},
    {Setting::flag("help").spelt("--help", "-h"), [](Options &o, const V &v) { o.help = v.n != 0; },
     [](const Options &o) { return V::of_flag(o.help); }},
};

// An option of either table.
struct Option {
    const SettingEntry<RunSettings> *core = nullptr;
    const CommandLineEntry *own = nullptr;

    explicit operator bool() const { return core || own; }
    const Setting &setting() const { return core ? core->setting : own->setting; }
    void store(Options &o, const SettingValue &v) const
    {
        if (core)
            core->store(o, v);
        else
            own->store(o, v);
    }
};

Option find_option(const std::string &name)
{
    if (const auto *e = settings_table().find(name))
        return {e, nullptr};
    return {nullptr, command_line_table().find(name)};
}

} // namespace

SettingTable<SettingEntry<Options>> command_line_table()
{
    return {kCommandLine, sizeof kCommandLine / sizeof kCommandLine[0]};
}

Options parse_options(int argc, char **argv)
{
    Options o;
    bool only_files = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (only_files || arg == "-" || arg.empty() || arg[0] != '-') {
            if (arg.empty())
                throw UsageError("empty profile file name");
            o.inputs.push_back(arg);
            continue;
        }
        if (arg == "--") {
            only_files = true;
            continue;
        }
        if (const Option f = find_option(arg); f && f.setting().type == SettingType::flag) {
            f.store(o, SettingValue::of_flag(true));
            continue;
        }
        // --name VALUE, --name=VALUE, and a short option's -jVALUE.
        std::string name = arg, value;
        bool has_value = false;
        const Option short_option = find_option(arg.substr(0, 2));
        if (arg.size() > 2 && arg[1] != '-' && short_option &&
            short_option.setting().type != SettingType::flag) {
            name = arg.substr(0, 2);
            value = arg.substr(2);
            has_value = true;
        } else if (const auto eq = arg.find('='); eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            has_value = true;
        }
        const Option it = find_option(name);
        if (!it || it.setting().type == SettingType::flag)
            throw UsageError("unknown option '" + name + "'");
        if (!has_value) {
            if (i + 1 >= argc)
                throw UsageError(name + ": missing value");
            value = argv[++i];
        }
        it.store(o, parse_setting(it.setting(), name, value));
    }
    check_setting_combinations(o);
    o.named.netcdf = !o.netcdf_path.empty();
    o.named.quicklook = !o.quicklook_path.empty();
    return o;
}

void complete_bins_from_record(Settings &s, const Given &given, size_t size)
{
    s.bins = given.bins ? s.bins : static_cast<uint32_t>(size);
    const uint32_t tenth = std::max<uint32_t>(1, static_cast<uint32_t>(size / 10));
    s.bg_bins = given.bg_bins ? s.bg_bins : tenth;
    s.bg_first = given.bg_first ? s.bg_first
                                : static_cast<uint32_t>(size - std::min<size_t>(s.bg_bins, size));
}

void check_options_fit_input(const Options &o, InputKind kind, const std::string &first_input)
{
    std::vector<const Setting *> used;
    if (!o.write_synthetic_series.empty()) {
        // The night writer reads no input: a PROFILE is refused unread, and
        // the options it does not write with are not looked at.
        used.push_back(&command_line_table().find("write_synthetic_series")->setting);
    } else {
        const Options defaults;
        for (const auto &e : settings_table())
            if (setting_in_use(e, o, defaults))
                used.push_back(&e.setting);
        for (const auto &e : command_line_table())
            if (setting_in_use(e, o, defaults))
                used.push_back(&e.setting);
    }
    check_fits_input(used, kind, first_input);
}

void apply_default_outputs(Options &o, bool series)
{
    // Outputs named one by one replace the defaults; --out names them all.
    const Options::Named &n = o.named;
    const bool any = n.csv || n.plot || n.netcdf || n.quicklook;
    if (!n.out && any)
        return;
    if (series) {
        if (!n.netcdf) {
            o.netcdf_path = o.out_prefix + ".nc";
            o.netcdf_is_default = true;
        }
        if (!n.quicklook) {
            o.quicklook_path = o.out_prefix + ".png";
            o.quicklook_is_default = true;
        }
        return;
    }
    if (!n.csv)
        o.csv_path = o.out_prefix + ".csv";
    if (!n.plot) {
        o.plot_path = o.out_prefix + ".svg";
        o.plot_is_default = true;
    }
}

} // namespace kr
