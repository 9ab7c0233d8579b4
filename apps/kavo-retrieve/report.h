// What a run did, in words: the summary on standard output and the
// metadata that every output file carries.
#ifndef KAVO_RETRIEVE_REPORT_H
#define KAVO_RETRIEVE_REPORT_H

#include "pipeline.h"
#include "settings.h"

#include <string>
#include <utility>
#include <vector>

namespace kr {

// The program's version and the features built in, for --version and the
// metadata.
std::string version_text();

// How the input was read, for the record.
struct InputRecord {
    std::string source;     // path, "-" or a description of the built-in profile
    std::string read_notes; // range unit, range-at, padding, decimal comma ...
};

// Key and value: the program, the input, every setting in force (defaults
// included), the reference bin and window, the cross-section's source, the
// Rayleigh fit and every warning.
using Metadata = std::vector<std::pair<std::string, std::string>>;
Metadata run_metadata(const Retrieval &r, const Settings &s, const InputRecord &input);
// A sounding in the molecular model's place (Settings::sounding): its file,
// form and levels, station, time, humidity and the atmosphere beyond its
// levels; empty without one.
Metadata sounding_metadata(const Settings &s);
// The settings in force alone (the background and cross-section as r found them).
Metadata settings_metadata(const Settings &s, const Retrieval &r);

void print_summary(const Retrieval &r, const Settings &s, const InputRecord &input);

// "355 nm, cross-section 3.1e-27 cm^2 sr^-1 (library row 3550 A ...)", or
// without the wavelength when the cross-section was given alone.
std::string molecular_label(const Retrieval &r, const Settings &s, bool wavelength_given);

} // namespace kr

#endif
