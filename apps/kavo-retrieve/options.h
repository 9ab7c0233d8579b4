// Command line of kavo-retrieve.
#ifndef KAVO_RETRIEVE_OPTIONS_H
#define KAVO_RETRIEVE_OPTIONS_H

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace kr {

// A bad command line: reported with a pointer to --help, exit status 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Bad input data or settings that do not fit the profile: exit status 1.
struct InputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Options {
    bool help = false;
    std::string input;                   // profile file; empty: the built-in profile; "-": stdin
    std::optional<double> bin_width;     // km
    std::optional<uint32_t> bins;        // bins to process (default: the whole record)
    double wavelength = 5320.0;          // angstrom
    std::optional<double> cross_section; // cm^2 sr^-1 per molecule, overrides the library's
    double temperature = 288.15;         // ground temperature, K
    double pressure = 1013.0;            // ground pressure, hPa
    double z_ref = 8.0;                  // reference altitude, km
    double z_low = 0.2;                  // lowest altitude of the retrieval, km
    double ratio_ref = 1.0;              // total / molecular backscatter at the reference
    double lidar_ratio = 50.0;           // aerosol extinction-to-backscatter ratio, sr
    std::optional<uint32_t> bg_first;    // first bin of the background window
    std::optional<uint32_t> bg_bins;     // bins in the background window
    bool delayed = false;                // trigger delay: bin i lies at (i + 27.5) bin widths
    std::optional<double> layer_low, layer_high; // km
    std::optional<uint32_t> last_bin;            // last bin kept by the clearing
    std::string out_prefix = "kavo-retrieve";
    std::string csv_path, svg_path; // default: <prefix>.csv, <prefix>.svg
    std::string write_synthetic;    // also write the built-in raw record here
};

// Parses argv; throws UsageError.
Options parse_options(int argc, char **argv);

const char *help_text();

} // namespace kr

#endif
