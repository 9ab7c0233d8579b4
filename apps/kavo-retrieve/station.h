// Station files: what a station keeps from night to night (its channels by
// device ID with their roles, pairs, dead times and bin shifts, its zenith
// angle, reference, lidar ratio, ...) in TOML, read with toml++ and set
// key by key through the core's set_station_setting, which checks each
// value's kind and text with the settings table's own messages.
//
// The layout (docs/kavo-retrieve.md, "Station files"): top-level keys are
// settings by their names in the settings table; each [[channel]] entry is
// one channel, its keys those of channel_settings_table().  Keys are given
// to the core in the order of their names (a channel's device first), as
// Python's reader gives them, so that both name the same first fault.
#ifndef KAVO_RETRIEVE_STATION_H
#define KAVO_RETRIEVE_STATION_H

#include "run_settings.h"

#include <cstddef>
#include <string>

namespace kr {

struct StationFile {
    std::string path;
    std::string text;   // the file's bytes as read
    std::string sha256; // of those bytes, 64 lower-case hexadecimal digits
};

// A station file is a few kilobytes; more than this is refused unread.
constexpr size_t kMaxStationBytes = 1 << 20;

// False when the program was built without toml++ (or without nettle, the
// hash): then read_station_file throws InputError saying so.
bool station_files_available();

// Reads the station file at path and sets its settings in r, then checks
// its channels (channel_problem).  Throws InputError "PATH:LINE: message"
// (the line of the value, of the [[channel]] entry, or where the TOML
// parser stopped), or naming the path for a file that cannot be read.
StationFile read_station_file(const std::string &path, RunSettings &r);

// The mapping alone, of text as the file named `name` in the messages:
// parsed, set in r, the channels checked.  Throws InputError.
void apply_station_text(const std::string &text, const std::string &name, RunSettings &r);

// SHA-256 of bytes, lower-case hexadecimal.
std::string sha256_hex(const std::string &bytes);

} // namespace kr

#endif
