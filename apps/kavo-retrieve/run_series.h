// Raw recorder files: listing their datasets, converting a channel to
// physical units, and retrieving a series of them to netCDF, the
// quicklook and CSV.
#ifndef KAVO_RETRIEVE_RUN_SERIES_H
#define KAVO_RETRIEVE_RUN_SERIES_H

#include "options.h"
#include "output/netcdf.h"
#include "series_retrieval.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kr {

// The netCDF record of one profile of a series of n bins, whose station
// lies at station_altitude_m: the retrieval's products, or NaN throughout
// (flag above the reference) for a profile not retrieved.
SeriesProfile series_profile(const SeriesItem &item, size_t n, double station_altitude_m,
                             bool with_uncertainty);

// --list: each file's header and one line per dataset, a dataset of more
// than max_bins (--max-bins) refusing its file as a series would.
int list_raw_files(const std::vector<std::string> &paths, uint64_t max_bins);

// --raw: the channel's samples in physical units as CSV.
int write_raw_channel(const Options &o, const std::vector<std::string> &paths);

// The files as a series, each combined profile retrieved with the same
// settings; returns the exit status.
int run_series(Options o, const std::vector<std::string> &paths);

// --write-synthetic-series DIR.
int write_synthetic_series(const Options &o);

} // namespace kr

#endif
