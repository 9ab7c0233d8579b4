// The outputs of a series, all of one shape: each is handed the profiles in
// time order, retrieved or not, with their netCDF record (series_profile),
// finished once with what the run found (its temporary complete), and
// committed (renamed over its final name, output_file.h) once every output
// is finished.
//
//   netCDF     the CF time series (SeriesWriter), each profile's warnings
//              as the bits of its retrieval_status; input_files the files
//              of its profiles, skipped_input_files the others with their
//              reasons ("name: reason", a line each);
//   CSV        a row a bin of each retrieved profile: its time (the middle
//              of its interval, the netCDF file's time), height and
//              the series' CSV products (products.h), with --mc their
//              standard deviations;
//   quicklook  the time-height picture of the range-corrected signal and
//              the total backscatter up to 15 km above the station (or
//              --plot-top), rows of means over k bins so that at most 1000
//              rows are kept a profile.
#ifndef KAVO_RETRIEVE_SERIES_OUTPUTS_H
#define KAVO_RETRIEVE_SERIES_OUTPUTS_H

#include "output/netcdf.h"
#include "products.h"
#include "series_retrieval.h"

#include <memory>
#include <string>
#include <vector>

namespace kr {

// What a run found, once every profile is in.
struct SeriesRun {
    std::vector<std::string> warnings; // every warning, in the order told
    std::vector<SkippedFile> skipped; // the files that took no part: planning's, then the profiles'
};

class SeriesOutput {
  public:
    virtual ~SeriesOutput() = default;
    virtual void add(const SeriesItem &item, const SeriesProfile &profile) = 0;
    virtual void finish(const SeriesRun &run) = 0;
    virtual void commit() = 0;
};

// Each throws InputError naming the path when it cannot be written; the
// path is checked (check_output_path) when the output is made.
std::unique_ptr<SeriesOutput> netcdf_series_output(const std::string &path,
                                                   const SeriesLayout &layout);
// header: the '#' lines above the column names, without their '#'.
std::unique_ptr<SeriesOutput>
csv_series_output(const std::string &path, const std::vector<std::string> &header, bool with_sigma);
// The quicklook's top by default, km above the station: the troposphere.
constexpr double kQuicklookTopKm = 15.0;

// The quicklook's panels, top to bottom: the products it draws, named by
// their netCDF names (as --color-range names them), on log colour scales.
constexpr Product kQuicklookProducts[] = {Product::range_corrected, Product::beta_total};

// One panel's colour scale, LOW to HIGH in the panel's units (the signal's
// "mV km2" or "MHz km2", the backscatter's km-1 sr-1): the same colours for
// the same values on every quicklook, so that two days compare by eye.
struct ColourRange {
    std::string panel; // a netCDF name of kQuicklookProducts
    double low = 0.0, high = 0.0;
};

struct QuicklookOptions {
    double top_km = kQuicklookTopKm;        // above the station
    std::vector<ColourRange> colour_ranges; // at most one a panel; the others by percentiles
};

// title: the site and the channel; the date of the first profile is added.
// Throws InputError naming --plot-top when the top lies below the first
// bin's centre.
std::unique_ptr<SeriesOutput> quicklook_series_output(const std::string &path,
                                                      const SeriesLayout &layout,
                                                      const std::string &title,
                                                      const QuicklookOptions &options);

} // namespace kr

#endif
