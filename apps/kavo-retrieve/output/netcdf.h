// The CF time series of a measurement series in netCDF-4, written profile by
// profile along the unlimited time dimension.
//
// One file holds a night of retrieved profiles on a fixed range grid: the
// coordinates time(time) with time_bnds(time, nv), range(range) and the
// auxiliary height(range) and altitude(range), and the station's position
// as scalars; the profiles as (time, range)
// doubles with NaN as _FillValue, deflated (level 2, shuffle) in chunks of one
// profile so that appending is cheap; retrieval_flag(time, range) as bytes;
// reference_altitude(time), aerosol_optical_depth(time) and the bitmask of
// the profile's warnings retrieval_status(time); with the
// Monte-Carlo, the spread of each (time, range) product that has one and of
// the aerosol optical depth.  The file holds no
// creation time, host or user name: the same inputs give the same bytes.
#ifndef KAVO_RETRIEVE_NETCDF_H
#define KAVO_RETRIEVE_NETCDF_H

#include "bin_flags.h"
#include "warnings.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kr {

// False when the program was built without netCDF: then opening a
// SeriesWriter throws InputError saying so.
bool netcdf_available();

// True when a write of netCDF failed (a full disk) and the library was
// left holding that file open, or failed to create one: its cleanup of
// such a file crashes (HDF5's handler at exit, netCDF's nc_close and
// nc_abort) or leaks, so the program must then end by std::_Exit, its own
// streams flushed, rather than by exit.
bool netcdf_files_abandoned();

// Where the lidar stands: the scalar variables latitude (degrees_north),
// longitude (degrees_east) and station_altitude (m above sea level, CF's
// altitude), each with its CF standard name; latitude and longitude are
// auxiliary coordinates of every data variable.
struct StationPosition {
    double latitude_deg = 0.0;  // -90 to 90
    double longitude_deg = 0.0; // -180 to 360, east
    double altitude_m = 0.0;    // above sea level
};

// What stays fixed for the whole file.
struct SeriesLayout {
    std::vector<double> range_m;    // bin centres from the lidar, m, finite, increasing
    std::vector<double> height_m;   // above the station (range x cos zenith), m, one per bin
    std::vector<double> altitude_m; // above sea level, m, one per bin
    std::string signal_units = "1"; // of range_corrected_signal, e.g. "mV km2" or "MHz km2"
    // Global text attributes, written in this order after Conventions =
    // "CF-1.8" (which the writer owns).  title and source get a default
    // when not given; institution and history only appear when given, and
    // should name no time or host, or the bytes stop being reproducible.
    std::vector<std::pair<std::string, std::string>> attributes;
    // Global numeric attributes (double), e.g. station_altitude (m),
    // latitude, longitude (degrees), wavelength (nm).
    std::vector<std::pair<std::string, double>> number_attributes;
    bool with_uncertainty = false;          // adds the *_uncertainty, *_p16 and *_p84 variables
    std::optional<StationPosition> station; // none: no position variables
};

// One time step.  Every profile vector holds one value per range bin, NaN
// where there is none.  Where retrieval_flag says the bin was not retrieved
// (below the lowest altitude, above the reference) the retrieved quantities
// (backscatter, aerosol_backscatter, aerosol_extinction, optical_depth and
// their uncertainties) are written as NaN whatever the vector holds, so the
// library's +0.0 outside the retrieval range never reaches the file as data.
struct SeriesProfile {
    double time_start = 0.0,
           time_stop = 0.0; // s since 1970-01-01 00:00:00 UTC; time is the midpoint
    std::vector<double> range_corrected_signal; // layout's signal_units
    std::vector<double> backscatter;            // total, km-1 sr-1
    std::vector<double> aerosol_backscatter;    // km-1 sr-1
    std::vector<double> aerosol_extinction;     // km-1
    std::vector<double> optical_depth;          // total, from the lidar, 1
    std::vector<double> molecular_backscatter;  // km-1 sr-1
    // With the layout's with_uncertainty, one value per bin each (the
    // Monte-Carlo's standard uncertainties and 16th and 84th percentiles,
    // same units); otherwise they must be empty.
    std::vector<double> backscatter_uncertainty, aerosol_backscatter_uncertainty,
        aerosol_extinction_uncertainty, optical_depth_uncertainty;
    std::vector<double> backscatter_p16, aerosol_backscatter_p16, aerosol_extinction_p16,
        optical_depth_p16;
    std::vector<double> backscatter_p84, aerosol_backscatter_p84, aerosol_extinction_p84,
        optical_depth_p84;
    std::vector<BinFlags> retrieval_flag; // one per bin (bin_flags.h); an unretrieved
                                          // profile is above the reference throughout
    double reference_altitude = 0.0;      // m above sea level; NaN for an unretrieved profile
    double aerosol_optical_depth =
        0.0; // over the retrieved altitudes; NaN for an unretrieved profile
    // The profile's warnings, a bit each (warnings.h: kWarningMeanings);
    // 0 for none.
    WarningMask retrieval_status = 0;
    // Its spread, with the layout's with_uncertainty (otherwise NaN).
    double aerosol_optical_depth_uncertainty = std::numeric_limits<double>::quiet_NaN();
    double aerosol_optical_depth_p16 = std::numeric_limits<double>::quiet_NaN();
    double aerosol_optical_depth_p84 = std::numeric_limits<double>::quiet_NaN();
};

// Writes one series file, under a temporary name beside the final one
// (output_file.h) until committed.  Every failure throws InputError naming
// the path and what was wrong (with netCDF's reason where netCDF failed, a
// full disk as such).  A profile that fails its checks is not written at
// all and the file stays usable.  A writer dropped before commit() removes
// its temporary: the final name keeps what it held before.
class SeriesWriter {
  public:
    // Creates the temporary and writes its definitions and range
    // coordinates.  A layout that fails its checks creates no file.
    SeriesWriter(const std::string &path, const SeriesLayout &layout);
    ~SeriesWriter();
    SeriesWriter(const SeriesWriter &) = delete;
    SeriesWriter &operator=(const SeriesWriter &) = delete;
    SeriesWriter(SeriesWriter &&) noexcept;
    SeriesWriter &operator=(SeriesWriter &&) = delete;

    // The next time step; its midpoint must lie after the previous one's.
    // The file is flushed after each profile.
    void append(const SeriesProfile &profile);

    // A global text attribute written at close (e.g. the warnings of the
    // run); the same name again replaces the value.  Names the layout or the
    // writer already use are refused.
    void add_attribute(const std::string &name, const std::string &value);

    // Writes the pending attributes and closes the temporary, complete;
    // a second call does nothing.
    void finish();
    // finish(), then renames the temporary over the final name.
    void commit();
    // The same as commit(); a second call does nothing.
    void close();

    const std::string &path() const { return path_; }
    std::size_t profiles() const { return profiles_; } // appended so far

  private:
    struct File;
    std::string path_;
    std::size_t profiles_ = 0;
    std::unique_ptr<File> file_;
};

} // namespace kr

#endif
