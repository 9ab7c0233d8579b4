// The command line of kavo-retrieve: the pipeline's settings, how to read
// the profile, and what to write.
#ifndef KAVO_RETRIEVE_OPTIONS_H
#define KAVO_RETRIEVE_OPTIONS_H

#include "errors.h"
#include "input/text_profile.h"
#include "settings.h"

#include <cstdint>
#include <string>

namespace kr {

// Which settings the command line gave; the others take their defaults or
// come from the data.
struct Given {
    bool bin_width = false, bins = false, bg_first = false, bg_bins = false;
    bool wavelength = false, layer = false;
};

struct Options {
    bool help = false, version = false;
    std::string input; // profile file; empty: the built-in profile; "-": stdin
    Settings settings; // every default of the retrieval is here
    Given given;

    // Reading the profile.
    TextReadOptions read;
    double km_per_range_unit = 1.0; // --range-unit: 1 for km, 0.001 for m
    RangeAt range_at = RangeAt::centre;

    bool strict = false; // a warning exits with status 3

    // Outputs.  Named ones replace the defaults <prefix>.csv and <prefix>.svg.
    std::string out_prefix = "kavo-retrieve";
    std::string csv_path, plot_path; // empty: not written
    bool plot_is_default = false;    // not asked for by name: skipped without cairo
    std::string write_synthetic;     // also write the built-in raw record here
};

// Parses argv; throws UsageError.
Options parse_options(int argc, char **argv);

std::string help_text();

} // namespace kr

#endif
