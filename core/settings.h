// The settings of one retrieval, with their units and defaults: what the
// pipeline takes, what the command line sets and what every output records.
#ifndef KAVO_RETRIEVE_SETTINGS_H
#define KAVO_RETRIEVE_SETTINGS_H

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>

namespace kr {

class SoundingAtmosphere; // sounding_atmosphere.h
struct OverlapTable;      // input/overlap_file.h

// Where the molecular backscatter cross-section comes from.
enum class CrossSectionMode {
    automatic, // the library's row where it has a physical one, else the physical formula
    physical,  // the physical formula for every wavelength
    given,     // the value of --cross-section
};

// The recorder of a raw file's channel, for the saturation limits
// (plausibility.h); none for a text profile or a host's own record.
enum class Recorder {
    none,
    analog,
    photon_counting,
};

// A record glued from an analog and a photon-counting channel (glue.h):
// bins below `first` hold the analog signal scaled to MHz, whose noise is
// analog_sigma a sample and which is clipped from analog_limit on; bins
// above `last` hold the counter's rate (its noise Poisson's of
// Settings::photon_exposure_us, its pile-up limit that of
// Settings::dead_time_ns); the bins between fade from one to the other.
struct GluedRecord {
    bool on = false;
    uint32_t first = 0, last = 0;
    double analog_sigma = 0.0;                                     // MHz
    double analog_limit = std::numeric_limits<double>::infinity(); // MHz
};

struct Settings {
    // The bins (filled from the data where not given).
    uint32_t bins = 0;       // bins processed, from bin 0 of the record
    double bin_width = 0.0;  // km
    bool delayed = false;    // trigger delay: bin i at (i + 27.5) bin widths
    double zenith_deg = 0.0; // pointing from the vertical: height = range x cos(zenith)
    uint32_t bg_first = 0;   // first bin of the background window
    uint32_t bg_bins = 0;    // bins in the background window
    // Photon counting: shots x bin time (us) of a count rate in MHz, so that
    // each bin's noise is Poisson's; 0 (analog, text): each sample's noise
    // the record's own sigma where the caller gives one (prepare.h), else
    // the background window's scatter.
    double photon_exposure_us = 0.0;
    // The recorder, from a raw file's header: the ADC of an analog channel
    // (bits, input range in mV) and the dead time the reader corrected a
    // photon-counting channel for (ns, non-paralysable; 0: none).
    Recorder recorder = Recorder::none;
    int adc_bits = 0;
    double adc_range_mv = 0.0;
    double dead_time_ns = 0.0;
    // A glued record: the recorder is then the counter's (photon counting,
    // its dead time and exposure) above the glue window.
    GluedRecord glued;
    // The wavelength the raw file's channel records, nm, whatever the
    // molecular model's below; 0 for a text profile or a host's own record,
    // whose wavelength is the molecular model's.
    double channel_wavelength_nm = 0.0;

    // The molecular atmosphere.
    double wavelength = 5320.0; // angstrom
    CrossSectionMode cross_section_mode = CrossSectionMode::automatic;
    double cross_section = 0.0; // cm^2 sr^-1 per molecule, with CrossSectionMode::given
    // The temperature and pressure: measured at the station (given, or from
    // a raw file's header) where the flag says so, else the standard
    // atmosphere's at sea level.  The molecular profile is the library's
    // (kavo) with its datum at sea level; sea_level_atmosphere (prepare.h)
    // gives its ground values.
    double temperature = 288.15; // K
    double pressure = 1013.0;    // hPa
    bool temperature_at_station = false, pressure_at_station = false;
    double station_altitude = 0.0; // km above sea level: heights above the station add it
    // A radiosonde sounding in the model's place (sounding_atmosphere.h):
    // its levels on the bins, the standard atmosphere scaled beyond them,
    // no bin below its lowest level retrieved; the temperature and pressure
    // above are then not used.  Null: the library's model.
    std::shared_ptr<const SoundingAtmosphere> sounding;

    // The geometric overlap (overlap.h): a table of O against the range
    // along the beam, read from a file, or full overlap from
    // full_overlap_km (km along the beam) on and none known below; bins
    // whose O is at least overlap_min are divided by it, the others are
    // not retrieved.  Neither (the default): no correction.
    std::shared_ptr<const OverlapTable> overlap;
    double full_overlap_km = 0.0;
    double overlap_min = 0.3;

    // The inversion.
    // Altitudes are heights above the instrument; the pipeline turns them
    // into ranges for the library's range-based exports.
    double z_ref = 8.0;        // reference altitude, km above the instrument
    double z_low = 0.2;        // lowest altitude retrieved, km
    double ratio_ref = 1.0;    // total / molecular backscatter at the reference
    double lidar_ratio = 50.0; // aerosol extinction-to-backscatter ratio, sr
    double ref_window = 0.3;   // km: the reference value is a mean over this window; 0: one bin
    double fit_window = 1.5;   // km: window of the Rayleigh-fit test around the reference
    std::optional<uint32_t> last_bin;            // clear beyond it (default: last retrieved)
    std::optional<double> layer_low, layer_high; // km

    // The automatic reference (--z-ref auto): the Rayleigh fit's window
    // slid over heights ref_range_low .. ref_range_high (default: the top
    // of the data), z_ref then ignored.
    bool z_ref_auto = false;
    double ref_range_low = 4.0; // km above the instrument
    std::optional<double> ref_range_high;

    // The Monte-Carlo uncertainty (--mc): realisations of the raw record's
    // noise and of the two settings below, each retrieved; 0: off.
    uint32_t mc = 0;
    uint64_t seed = 1;              // realisation k draws from RandomStream(seed, k)
    double ratio_ref_sigma = 0.0;   // standard deviation of ratio_ref (normal)
    double lidar_ratio_sigma = 0.0; // sr, standard deviation of the lidar ratio (lognormal)
};

} // namespace kr

#endif
