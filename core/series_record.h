// What a series' outputs record besides its profiles: the range grid all
// its profiles share, the unit of its range-corrected signal, the station,
// and the global attributes that say how it was retrieved, from the run's
// settings and the plan.  kavo-retrieve's netCDF writes them, and a host of
// the C API writes the same through kr_plan_grid and kr_plan_attribute.
#ifndef KAVO_RETRIEVE_SERIES_RECORD_H
#define KAVO_RETRIEVE_SERIES_RECORD_H

#include "input/series.h"
#include "run_settings.h"

#include <string>
#include <utility>
#include <vector>

namespace kr {

struct SeriesRecord {
    std::vector<double> range_m;    // bin centres along the beam, m, the bin shift applied
    std::vector<double> height_m;   // above the station: range x cos zenith
    std::vector<double> altitude_m; // above sea level: height + the station's altitude
    std::string signal_units;       // of the range-corrected signal: "mV km2" or "MHz km2"
    // The global text attributes in the order written: title, history
    // (without the program: "retrieved the series of input_files with
    // ..."; a host puts its name and version in front), site, channel,
    // time_basis, the retrieval's settings and, with mc, uncertainty.  A
    // host adds source (itself) after title, and its station file's text
    // and digest at the end.
    std::vector<std::pair<std::string, std::string>> attributes;
    // station_altitude (m), latitude, longitude (degrees), zenith_angle
    // (degrees), wavelength (nm).
    std::vector<std::pair<std::string, double>> number_attributes;
    bool with_uncertainty = false; // mc: the Monte-Carlo's spread is recorded
    double latitude_deg = 0.0, longitude_deg = 0.0, station_altitude_m = 0.0;
};

// The record of a planned series retrieved with `run`: the channel's
// options (channel_reader_options: its dead time and bin shift) and the
// plan's reference header.  Throws InputError as channel_reader_options.
SeriesRecord series_record(const RunSettings &run, const SeriesPlan &plan);

// How the recorder's clock became UTC: "UTC (recorder clock 3 h behind UTC,
// corrected)" for a utc_offset of -3.
std::string time_basis_text(const SeriesOptions &options);

} // namespace kr

#endif
