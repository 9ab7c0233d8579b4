// What a run did, in words: the summary on standard output and the
// metadata that every output file carries.
#ifndef KAVO_RETRIEVE_REPORT_H
#define KAVO_RETRIEVE_REPORT_H

#include "pipeline.h"
#include "settings.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace kr {

// The program's version and the features built in, for the metadata.
std::string version_text();
// "kavo-retrieve 1.2.0 (Kavo library 1.2.0)": the start of version_text().
std::string program_version();

// The same with the station files' feature, for --version.  The outputs
// keep version_text: one that read a station file records the file.
std::string version_line();

// How the input was read, for the record.
struct InputRecord {
    std::string source;     // path, "-" or a description of the built-in profile
    std::string read_notes; // range unit, range-at, padding, decimal comma ...
    // A raw file's profile: its station, channel and time, for the plot
    // ("Synthet, BT0 532 nm o analog, 2026-12-23T18:00:00Z"); empty for a
    // text profile.
    std::string station;
    // The station file the settings came from, its text and SHA-256; empty
    // without one.
    std::string station_path, station_text, station_sha256;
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

// The summary on standard output.  It does not repeat the warnings: each is
// printed once, on standard error, when it is found, and print_warning_count
// closes the summary with how many there were.
void print_summary(const Retrieval &r, const Settings &s, const InputRecord &input);
// "warnings: 2 (on standard error)"; nothing when there were none.
void print_warning_count(size_t count);

// The station file in the metadata: its SHA-256, then its text, one entry
// a line ("station_file_sha256", "station_file"); none without one.
Metadata station_metadata(const InputRecord &input);
// "station file: PATH, sha256 HEX", the summary's line.
std::string station_summary(const InputRecord &input);

// "355 nm, cross-section 3.1e-27 cm^2 sr^-1 (library row 3550 A ...)", or
// without the wavelength when the cross-section was given alone.
std::string molecular_label(const Retrieval &r, const Settings &s, bool wavelength_given);

} // namespace kr

#endif
