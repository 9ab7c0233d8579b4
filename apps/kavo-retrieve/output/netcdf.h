// The CF time series of a measurement series in netCDF-4, written profile by
// profile along the unlimited time dimension.
//
// One file holds a night of retrieved profiles on a fixed range grid: the
// coordinates time(time) with time_bnds(time, nv), range(range) and the
// auxiliary height(range) and altitude(range), and the station's position
// as scalars; the profiles as (time, range)
// doubles with NaN as _FillValue, in chunks of chunk_profiles x chunk_bins,
// each deflated (level 2 by default) after HDF5's shuffle filter;
// retrieval_flag(time, range) as bytes, deflated without the shuffle;
// reference_altitude(time), aerosol_optical_depth(time) and the bitmask of
// the profile's warnings retrieval_status(time); with the
// Monte-Carlo, the spread of each (time, range) product that has one and of
// the aerosol optical depth.  The file holds no
// creation time, host or user name: the same inputs give the same bytes.
//
// netCDF defines the file (dimensions, variables, attributes, chunks and
// filters) and writes the range coordinates; the profiles' chunks are then
// made here, byte for byte as HDF5's shuffle and deflate filters make them
// (encode_chunk), off the writer's thread where a TaskQueue serves it, and
// written in order with HDF5's direct chunk write; netCDF adds the
// attributes of the run at the end.  Any netCDF-4 reader reads the file
// with its own filters, no plugin.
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

class TaskQueue;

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
    // How the (time, range) variables are stored: deflated at this level,
    // 1 to 9, after the shuffle (0: no filters at all), in chunks of
    // chunk_profiles time steps by chunk_bins range bins (at most the
    // layout's bins).  The file's values do not depend on them.
    int compression = kDefaultCompression;
    size_t chunk_profiles = kDefaultChunkProfiles;
    size_t chunk_bins = kDefaultChunkBins;

    static constexpr int kDefaultCompression = 2; // most of zlib's gain on smooth profiles
    // A chunk of an hour of minute profiles by 7.5 km of 7.5 m bins: a
    // time-height picture of the lowest 15 km, one height over a day and
    // one profile each read a few chunks (bench/README.md).
    static constexpr size_t kDefaultChunkProfiles = 60;
    static constexpr size_t kDefaultChunkBins = 1000;
};

// The values a chunk holds at most (chunk_profiles x chunk_bins, the bins
// as the layout has them): 128 MiB of doubles.
constexpr size_t kMaxChunkValues = size_t{1} << 24;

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

// A profile made ready for a writer of its layout: checked, its values as
// the file holds them.  Made by prepare_profile, on any thread.
struct PreparedProfile {
    std::string error; // why it cannot be written ("" when it can)
    size_t bins = 0;
    bool with_uncertainty = false;
    double time_start = 0.0, time_stop = 0.0;
    std::vector<double> values;       // the (time, range) doubles written, bins each, in order
    std::vector<unsigned char> flags; // retrieval_flag
    std::vector<double> time_values;  // reference_altitude ... written, in order
    int status = 0;                   // retrieval_status
};

// The profile checked against the layout and its retrieved quantities set
// to NaN where its flags say the bin was not retrieved.  A pure function of
// its arguments: the pool's threads call it while the writer writes.
PreparedProfile prepare_profile(const SeriesLayout &layout, const SeriesProfile &profile);

// One chunk as HDF5 stores it through the filters this writer gives a
// variable: `size` bytes of elements of element_size bytes, in the file's
// byte order, shuffled (HDF5's shuffle filter: byte k of every element,
// for k = 0 .. element_size - 1, in turn) when `shuffle` is true and an
// element has more than one byte, then deflated at `level` (HDF5's deflate
// filter: zlib's compress2, a zlib stream); level 0 applies no filter.  A
// pure function, safe on any thread.
std::vector<unsigned char> encode_chunk(const unsigned char *bytes, size_t size,
                                        size_t element_size, int level, bool shuffle);

// What a writer spent, for the benchmarks: seconds on its own thread.
struct SeriesWriterStats {
    double write_s = 0.0;  // HDF5's chunk writes and extents, while profiles came in
    double wait_s = 0.0;   // waiting for chunks still being compressed
    double finish_s = 0.0; // finish(): the last chunks, the time variables, closing
    size_t chunks = 0;     // chunks written
    uint64_t chunk_bytes = 0;
};

// Writes one series file, under a temporary name beside the final one
// (output_file.h) until committed.  Every failure throws InputError naming
// the path and what was wrong (with netCDF's or HDF5's reason where they
// failed, a full disk as such).  A profile that fails its checks is not
// written at all and the file stays usable.  A writer dropped before
// commit() removes its temporary: the final name keeps what it held before.
//
// The profiles of chunk_profiles time steps are gathered, then their chunks
// compressed as tasks of `tasks` (the series pool's threads run them
// between profiles) and written in order as each row of chunks is done;
// without a queue, or while no thread serves it, the writer's own thread
// compresses them.  The file's bytes do not depend on which thread did.
// One thread calls the writer's members.  Several writers may be open at
// once, or opened in turn, on one queue, which outlives them.
class SeriesWriter {
  public:
    // Creates the temporary and writes its definitions and range
    // coordinates.  A layout that fails its checks creates no file.
    SeriesWriter(const std::string &path, const SeriesLayout &layout, TaskQueue *tasks = nullptr);
    ~SeriesWriter();
    SeriesWriter(const SeriesWriter &) = delete;
    SeriesWriter &operator=(const SeriesWriter &) = delete;
    SeriesWriter(SeriesWriter &&) noexcept;
    SeriesWriter &operator=(SeriesWriter &&) = delete;

    // The next time step; its midpoint must lie after the previous one's.
    // The profile goes to the file once its row of chunks is complete and
    // compressed; nothing of it is on the disk before.
    void append(const SeriesProfile &profile);
    // The same, prepared by prepare_profile with this writer's layout.
    void append(PreparedProfile &&profile);

    // A global text attribute written at close (e.g. the warnings of the
    // run); the same name again replaces the value.  Names the layout or the
    // writer already use are refused.
    void add_attribute(const std::string &name, const std::string &value);

    // Writes the profiles still held, the time variables and the pending
    // attributes and closes the temporary, complete; a second call does
    // nothing.
    void finish();
    // finish(), then renames the temporary over the final name.
    void commit();
    // The same as commit(); a second call does nothing.
    void close();

    const std::string &path() const { return path_; }
    std::size_t profiles() const { return profiles_; } // appended so far
    const SeriesWriterStats &stats() const;

  private:
    struct File;
    std::string path_;
    std::size_t profiles_ = 0;
    std::unique_ptr<File> file_;
};

} // namespace kr

#endif
