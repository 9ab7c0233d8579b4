#include "output/netcdf.h"

#include "errors.h"
#include "output/output_file.h"
#include "parallel.h"
#include "products.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#ifdef KAVO_RETRIEVE_HAVE_NETCDF
#include <hdf5.h>
#include <netcdf.h>
#include <zlib.h>
#ifndef _WIN32
#include <sys/statvfs.h>
#endif
#endif

namespace kr {

#ifndef KAVO_RETRIEVE_HAVE_NETCDF

bool netcdf_available()
{
    return false;
}

bool netcdf_files_abandoned()
{
    return false;
}

struct SeriesWriter::File {
    SeriesWriterStats stats;
};

PreparedProfile prepare_profile(const SeriesLayout &, const SeriesProfile &)
{
    PreparedProfile p;
    p.error = "this kavo-retrieve was built without netCDF";
    return p;
}

std::vector<unsigned char> encode_chunk(const unsigned char *, size_t, size_t, int, bool)
{
    throw InputError("this kavo-retrieve was built without netCDF, so it compresses no chunks");
}

SeriesWriter::SeriesWriter(const std::string &path, const SeriesLayout &, TaskQueue *) : path_(path)
{
    throw InputError(path +
                     ": this kavo-retrieve was built without netCDF, so it writes no netCDF files");
}

SeriesWriter::~SeriesWriter() = default;
SeriesWriter::SeriesWriter(SeriesWriter &&) noexcept = default;

void SeriesWriter::finish() {}
void SeriesWriter::commit() {}

void SeriesWriter::append(const SeriesProfile &)
{
    throw InputError(path_ + ": cannot append a profile: the file is not open");
}

void SeriesWriter::append(PreparedProfile &&)
{
    throw InputError(path_ + ": cannot append a profile: the file is not open");
}

void SeriesWriter::add_attribute(const std::string &name, const std::string &)
{
    throw InputError(path_ + ": cannot add the attribute '" + name + "': the file is not open");
}

void SeriesWriter::close() {}

const SeriesWriterStats &SeriesWriter::stats() const
{
    static const SeriesWriterStats none;
    return none;
}

#else

namespace {
// Files left open after a failed call (State::failed).
std::atomic<int> files_abandoned{0};
} // namespace

bool netcdf_available()
{
    return true;
}

bool netcdf_files_abandoned()
{
    return files_abandoned.load() != 0;
}

namespace {

// The (time, range) doubles: each product of the retrieval (products.h:
// its name, long name, unit and CF standard name) and, with the layout's
// with_uncertainty, the Monte-Carlo's standard uncertainty and 16th and
// 84th percentiles of those that have a spread.  A retrieved quantity is
// NaN wherever the bin was not retrieved.  A product lists its spread's
// variables in ancillary_variables; its standard uncertainty takes CF's
// "standard_error" modifier of the product's standard name, where there is
// one.  The percentiles have no CF standard name.
enum class Part { value, sigma, p16, p84 };

struct Field {
    std::string name;
    std::string long_name;
    const char *units;         // nullptr: the layout's signal units
    std::string standard_name; // CF's; empty: none
    std::vector<double> SeriesProfile::*values;
    bool retrieved;
    bool uncertainty;        // written only with the layout's with_uncertainty
    std::string ancillaries; // with_uncertainty: the spread's variables, each followed by a blank
};

// The name of part of a product: "backscatter_uncertainty", "backscatter_p16".
std::string part_name(const ProductInfo &q, Part part)
{
    const char *const suffix[] = {"", "_uncertainty", "_p16", "_p84"};
    return std::string(q.name) + suffix[static_cast<int>(part)];
}

Field product_field(Product p, std::vector<double> SeriesProfile::*values)
{
    const ProductInfo &q = product_info(p);
    const std::string spread = q.sigma_long_name
                                   ? part_name(q, Part::sigma) + " " + part_name(q, Part::p16) +
                                         " " + part_name(q, Part::p84) + " "
                                   : std::string();
    return {q.name, q.long_name,      q.unit, q.standard_name ? q.standard_name : "",
            values, q.retrieved_only, false,  spread};
}

Field spread_field(Product p, Part part, std::vector<double> SeriesProfile::*values)
{
    const ProductInfo &q = product_info(p);
    if (part == Part::sigma)
        return {part_name(q, part),
                q.sigma_long_name,
                q.unit,
                q.standard_name ? std::string(q.standard_name) + " standard_error" : "",
                values,
                true,
                true,
                ""};
    return {part_name(q, part),
            std::string(part == Part::p16 ? "16th" : "84th") +
                " percentile of the Monte-Carlo realisations of the " + q.long_name,
            q.unit,
            "",
            values,
            true,
            true,
            ""};
}

const Field fields[] = {
    product_field(Product::range_corrected, &SeriesProfile::range_corrected_signal),
    product_field(Product::beta_total, &SeriesProfile::backscatter),
    product_field(Product::beta_aerosol, &SeriesProfile::aerosol_backscatter),
    product_field(Product::ext_aerosol, &SeriesProfile::aerosol_extinction),
    product_field(Product::optical_depth, &SeriesProfile::optical_depth),
    product_field(Product::beta_molecular, &SeriesProfile::molecular_backscatter),
    spread_field(Product::beta_total, Part::sigma, &SeriesProfile::backscatter_uncertainty),
    spread_field(Product::beta_aerosol, Part::sigma,
                 &SeriesProfile::aerosol_backscatter_uncertainty),
    spread_field(Product::ext_aerosol, Part::sigma, &SeriesProfile::aerosol_extinction_uncertainty),
    spread_field(Product::optical_depth, Part::sigma, &SeriesProfile::optical_depth_uncertainty),
    spread_field(Product::beta_total, Part::p16, &SeriesProfile::backscatter_p16),
    spread_field(Product::beta_aerosol, Part::p16, &SeriesProfile::aerosol_backscatter_p16),
    spread_field(Product::ext_aerosol, Part::p16, &SeriesProfile::aerosol_extinction_p16),
    spread_field(Product::optical_depth, Part::p16, &SeriesProfile::optical_depth_p16),
    spread_field(Product::beta_total, Part::p84, &SeriesProfile::backscatter_p84),
    spread_field(Product::beta_aerosol, Part::p84, &SeriesProfile::aerosol_backscatter_p84),
    spread_field(Product::ext_aerosol, Part::p84, &SeriesProfile::aerosol_extinction_p84),
    spread_field(Product::optical_depth, Part::p84, &SeriesProfile::optical_depth_p84),
};
constexpr int field_count = sizeof fields / sizeof fields[0];

// The aerosol optical depth over the retrieved altitudes, a part of the
// column CF's name means.
const char *const aod_standard_name =
    "atmosphere_optical_thickness_due_to_ambient_aerosol_particles";

// The (time) doubles of a profile: its reference and aerosol optical depth
// and, with the layout's with_uncertainty, the optical depth's spread.
struct TimeField {
    const char *name;
    const char *long_name;
    const char *units;
    std::string standard_name; // empty: none
    double SeriesProfile::*value;
    bool uncertainty;        // written only with the layout's with_uncertainty
    const char *ancillaries; // with_uncertainty, each followed by a blank; nullptr: none
};

const TimeField time_fields[] = {
    {"reference_altitude", "reference altitude above sea level", "m", "",
     &SeriesProfile::reference_altitude, false, nullptr},
    {"aerosol_optical_depth", "aerosol optical depth over the retrieved altitudes", "1",
     aod_standard_name, &SeriesProfile::aerosol_optical_depth, false,
     "aerosol_optical_depth_uncertainty aerosol_optical_depth_p16 aerosol_optical_depth_p84 "},
    {"aerosol_optical_depth_uncertainty",
     "aerosol optical depth over the retrieved altitudes standard uncertainty", "1",
     std::string(aod_standard_name) + " standard_error",
     &SeriesProfile::aerosol_optical_depth_uncertainty, true, nullptr},
    {"aerosol_optical_depth_p16",
     "16th percentile of the Monte-Carlo realisations of the aerosol optical depth", "1", "",
     &SeriesProfile::aerosol_optical_depth_p16, true, nullptr},
    {"aerosol_optical_depth_p84",
     "84th percentile of the Monte-Carlo realisations of the aerosol optical depth", "1", "",
     &SeriesProfile::aerosol_optical_depth_p84, true, nullptr},
};
constexpr int time_field_count = sizeof time_fields / sizeof time_fields[0];

// At one profile a minute, 512 entries cover about eight and a half hours; as doubles they make a
// chunk of 4096 bytes.
constexpr size_t time_chunk = 512; // the one-dimensional time variables: a night of minutes

// Serves both as the fill value and as the mark of a masked bin, so a reader sees either as
// missing. It is an object because nc_def_var_fill takes its address.
const double nan = std::numeric_limits<double>::quiet_NaN();

// The auxiliary coordinates of the data variables: of the profiles' bins,
// and the station's position where the layout gives it.
const char *const bin_coordinates = "altitude height";
const char *const position_coordinates = "latitude longitude";

// The flags of the bins and of the profiles.
const char *const bin_flag_name = "retrieval_flag";
const char *const profile_flag_name = "retrieval_status";

std::string coordinates_of(const SeriesLayout &layout, bool bins)
{
    std::string c = bins ? bin_coordinates : "";
    if (layout.station)
        c += std::string(c.empty() ? "" : " ") + position_coordinates;
    return c;
}

// Global text attributes the writer fills in when the layout does not.
const std::pair<const char *, const char *> default_attributes[] = {
    {"title", "lidar measurement series retrieved by kavo-retrieve"},
    {"source", "ground-based lidar"}};

// Seventeen significant digits keep neighbouring doubles distinct in an error message, even two
// bin centres one rounding step apart. The longest result, such as -1.7976931348623157e+308, has
// 24 characters, so it fits the buffer.
std::string num(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

std::string count_error(const std::string &what, size_t found, size_t expected)
{
    return what + " has " + std::to_string(found) + " values, expected " +
           std::to_string(expected) + " (one per range bin)";
}

// The global attributes in the order written: Conventions, the defaults
// the layout leaves open, the layout's text, then its numbers (returned
// apart).  Throws for a name given twice or for Conventions.
std::vector<std::pair<std::string, std::string>>
global_text(const std::string &path, const SeriesLayout &layout, std::vector<std::string> &names)
{
    std::vector<std::pair<std::string, std::string>> text;
    text.emplace_back("Conventions", "CF-1.8");
    for (const auto &d : default_attributes) {
        // Only the layout's text attributes displace a default. A layout that gives a title but no
        // source yields Conventions, source, title, in that order.
        bool given = false;
        for (const auto &a : layout.attributes)
            given = given || a.first == d.first;
        if (!given)
            text.emplace_back(d.first, d.second);
    }
    for (const auto &a : layout.attributes) {
        if (a.first == "Conventions")
            throw InputError(path + ": the global attribute 'Conventions' is the writer's own "
                                    "(CF-1.8); leave it out of the series layout");
        text.push_back(a);
    }
    names.clear();
    // Text and number attributes share one set of names in the file, so both pass through here. A
    // number called title or Conventions therefore clashes with the text entry collected above.
    auto take = [&](const std::string &name) {
        for (const auto &n : names)
            if (n == name)
                throw InputError(path + ": the global attribute '" + name +
                                 "' is given more than once in the series layout");
        names.push_back(name);
    };
    for (const auto &a : text)
        take(a.first);
    for (const auto &a : layout.number_attributes)
        take(a.first);
    return text;
}

// The layout's own checks, made before any file is created.
void check_layout(const std::string &path, const SeriesLayout &layout)
{
    const size_t n = layout.range_m.size();
    if (n == 0)
        throw InputError(path + ": the series layout has no range bins");
    if (layout.height_m.size() != n)
        throw InputError(path + ": " + count_error("height_m", layout.height_m.size(), n));
    if (layout.altitude_m.size() != n)
        throw InputError(path + ": " + count_error("altitude_m", layout.altitude_m.size(), n));
    const std::pair<const char *, const std::vector<double> *> grids[] = {
        {"range_m", &layout.range_m},
        {"height_m", &layout.height_m},
        {"altitude_m", &layout.altitude_m}};
    for (const auto &grid : grids)
        for (size_t i = 0; i < n; ++i)
            if (!std::isfinite((*grid.second)[i]))
                throw InputError(path + ": " + grid.first + "[" + std::to_string(i) + "] is " +
                                 num((*grid.second)[i]) + ", expected a finite number of metres");
    if (const std::optional<StationPosition> &st = layout.station) {
        const struct {
            const char *name;
            double value, low, high;
            const char *unit;
        } position[] = {{"latitude", st->latitude_deg, -90.0, 90.0, "degrees north"},
                        {"longitude", st->longitude_deg, -180.0, 360.0, "degrees east"}};
        for (const auto &q : position)
            if (!(q.value >= q.low && q.value <= q.high))
                throw InputError(path + ": the " + q.name + " of the station is " + num(q.value) +
                                 ", expected " + num(q.low) + " to " + num(q.high) + " " + q.unit);
        if (!std::isfinite(st->altitude_m))
            throw InputError(path + ": the altitude of the station is " + num(st->altitude_m) +
                             ", expected a finite number of metres above sea level");
    }
    if (layout.compression < 0 || layout.compression > 9)
        throw InputError(path + ": compression " + std::to_string(layout.compression) +
                         ": expected a deflate level from 0 (no filters) to 9");
    if (layout.chunk_profiles == 0 || layout.chunk_bins == 0)
        throw InputError(path + ": a chunk of " + std::to_string(layout.chunk_profiles) +
                         " profiles x " + std::to_string(layout.chunk_bins) +
                         " bins holds nothing; expected at least 1 of each");
    const size_t chunk_bins = std::min(layout.chunk_bins, n);
    if (layout.chunk_profiles > kMaxChunkValues / chunk_bins)
        throw InputError(path + ": a chunk of " + std::to_string(layout.chunk_profiles) +
                         " profiles x " + std::to_string(chunk_bins) + " bins holds more than " +
                         std::to_string(kMaxChunkValues) + " values");
    // range is the coordinate variable of its dimension: strictly monotonic.
    for (size_t i = 1; i < n; ++i)
        if (!(layout.range_m[i] > layout.range_m[i - 1]))
            throw InputError(path + ": range_m[" + std::to_string(i) +
                             "] = " + num(layout.range_m[i]) + " m is not above range_m[" +
                             std::to_string(i - 1) + "] = " + num(layout.range_m[i - 1]) +
                             " m; the bin centres must increase");
}

// Why a netCDF call failed.  netCDF-4 reports a failed write of HDF5 as
// "HDF error" and every failure of HDF5 to create a file as "Permission
// denied", whatever the system said: a full disk is told by the system's
// error number left by the failed write, or by the file system holding no
// free block.
std::string nc_reason(const std::string &file, int status, int err)
{
    if (err == ENOSPC)
        return system_reason(ENOSPC);
#ifndef _WIN32
    struct statvfs fs {};
    if (statvfs(file.c_str(), &fs) == 0 && fs.f_bavail == 0)
        return system_reason(ENOSPC);
#endif
    (void)file;
    return nc_strerror(status);
}

// Why the file could not be created.  The folder was checked before
// (check_output_path), so the system's own reason is asked for by opening
// the temporary for appending (which leaves no new file behind); netCDF's
// text stands when that open succeeds.
std::string create_failure(const std::string &path, int status, int err)
{
    std::error_code ec;
    const bool existed = std::filesystem::exists(path, ec);
    errno = 0;
    if (std::FILE *probe = std::fopen(path.c_str(), "ab")) {
        std::fclose(probe);
        if (!existed)
            std::remove(path.c_str());
        return nc_reason(path, status, err);
    }
    return errno != 0 ? system_reason(errno) : nc_reason(path, status, err);
}

// What the writer keeps of the netCDF definitions.
struct State {
    size_t bins = 0;
    bool with_uncertainty = false;
    // A netCDF or HDF5 call failed.  The file is then left open: the
    // libraries' cleanup after a failed write of HDF5 reads objects HDF5 has
    // half closed and crashes (netCDF 4.9's report of the objects left
    // open, in nc_abort and nc_close alike; HDF5's own close at exit), so
    // only the temporary is removed.
    bool failed = false;
    std::vector<std::string> taken;                           // global attribute names in use
    std::vector<std::pair<std::string, std::string>> pending; // written at close

    bool is_taken(const std::string &name) const
    {
        for (const auto &t : taken)
            if (t == name)
                return true;
        return false;
    }
};

// One open file, the path its errors name and the temporary it is
// written to.
struct Nc {
    const std::string &path;
    const std::string &file;
    int ncid;
    bool *failed; // set by a call that fails

    // errno is read as the failed call left it.
    void check(int status, const std::string &what) const
    {
        if (status != NC_NOERR) {
            const int err = errno;
            if (!*failed)
                files_abandoned.fetch_add(1);
            *failed = true;
            throw InputError(path + ": " + what + ": " + nc_reason(file, status, err));
        }
    }
    void text(int var, const std::string &name, const std::string &value) const
    {
        check(nc_put_att_text(ncid, var, name.c_str(), value.size(), value.c_str()),
              "cannot write the attribute '" + name + "'");
    }
    int variable(const char *name, nc_type type, std::initializer_list<int> dims) const
    {
        const std::vector<int> ids(dims);
        int var = -1;
        check(nc_def_var(ncid, name, type, static_cast<int>(ids.size()), ids.data(), &var),
              std::string("cannot define the variable '") + name + "'");
        return var;
    }
    void chunks(int var, const char *name, std::initializer_list<size_t> sizes) const
    {
        const std::vector<size_t> s(sizes);
        check(nc_def_var_chunking(ncid, var, NC_CHUNKED, s.data()),
              std::string("cannot set the chunks of '") + name + "'");
    }
    // Level 0: no filters.
    void deflate(int var, const char *name, bool shuffle, int level) const
    {
        if (level > 0)
            check(nc_def_var_deflate(ncid, var, shuffle ? 1 : 0, 1, level),
                  std::string("cannot set the compression of '") + name + "'");
    }
    void nan_fill(int var, const char *name) const
    {
        check(nc_def_var_fill(ncid, var, NC_FILL, &nan),
              std::string("cannot set the fill value of '") + name + "'");
    }
    void put(int var, const char *name, const size_t *start, const size_t *count,
             const double *values) const
    {
        check(nc_put_vara_double(ncid, var, start, count, values),
              std::string("cannot write '") + name + "'");
    }
};

// Dimensions, variables, attributes and the range coordinates: everything
// before the first profile.
void define(const Nc &nc, const SeriesLayout &layout, State &file)
{
    const size_t n = layout.range_m.size();
    const size_t chunk_bins = std::min(layout.chunk_bins, n);
    int time_dim = -1, range_dim = -1, nv_dim = -1;
    nc.check(nc_def_dim(nc.ncid, "time", NC_UNLIMITED, &time_dim), "cannot define 'time'");
    nc.check(nc_def_dim(nc.ncid, "range", n, &range_dim), "cannot define 'range'");
    nc.check(nc_def_dim(nc.ncid, "nv", 2, &nv_dim), "cannot define 'nv'");

    for (const auto &a : global_text(nc.path, layout, file.taken))
        nc.text(NC_GLOBAL, a.first, a.second);
    for (const auto &a : layout.number_attributes)
        nc.check(nc_put_att_double(nc.ncid, NC_GLOBAL, a.first.c_str(), NC_DOUBLE, 1, &a.second),
                 "cannot write the attribute '" + a.first + "'");

    // Coordinates.
    const int time_var = nc.variable("time", NC_DOUBLE, {time_dim});
    nc.text(time_var, "long_name", "time at the middle of the profile");
    nc.text(time_var, "standard_name", "time");
    nc.text(time_var, "units", "seconds since 1970-01-01 00:00:00 UTC");
    nc.text(time_var, "calendar", "standard");
    nc.text(time_var, "axis", "T");
    nc.text(time_var, "bounds", "time_bnds");
    nc.text(time_var, "comment",
            "the middle of the profile's interval, (time_bnds[0] + time_bnds[1]) / 2; the "
            "series' CSV gives each profile the same time");
    nc.chunks(time_var, "time", {time_chunk});

    const int bounds_var = nc.variable("time_bnds", NC_DOUBLE, {time_dim, nv_dim});
    nc.chunks(bounds_var, "time_bnds", {time_chunk, 2});

    const int range_var = nc.variable("range", NC_DOUBLE, {range_dim});
    nc.text(range_var, "long_name", "range from the lidar to the bin centre");
    nc.text(range_var, "units", "m");
    const int height_var = nc.variable("height", NC_DOUBLE, {range_dim});
    nc.text(height_var, "long_name", "height above the station");
    nc.text(height_var, "standard_name", "height");
    nc.text(height_var, "units", "m");
    nc.text(height_var, "positive", "up");
    const int altitude_var = nc.variable("altitude", NC_DOUBLE, {range_dim});
    nc.text(altitude_var, "long_name", "altitude above sea level");
    nc.text(altitude_var, "standard_name", "altitude");
    nc.text(altitude_var, "units", "m");
    nc.text(altitude_var, "positive", "up");

    // The station, as scalars.
    int latitude_var = -1, longitude_var = -1, station_var = -1;
    if (layout.station) {
        latitude_var = nc.variable("latitude", NC_DOUBLE, {});
        nc.text(latitude_var, "long_name", "latitude of the lidar");
        nc.text(latitude_var, "standard_name", "latitude");
        nc.text(latitude_var, "units", "degrees_north");
        longitude_var = nc.variable("longitude", NC_DOUBLE, {});
        nc.text(longitude_var, "long_name", "longitude of the lidar");
        nc.text(longitude_var, "standard_name", "longitude");
        nc.text(longitude_var, "units", "degrees_east");
        station_var = nc.variable("station_altitude", NC_DOUBLE, {});
        nc.text(station_var, "long_name", "altitude of the lidar above sea level");
        nc.text(station_var, "standard_name", "altitude");
        nc.text(station_var, "units", "m");
        nc.text(station_var, "positive", "up");
        nc.text(station_var, "comment", "altitude = station_altitude + height");
    }

    // The profiles, one chunk each.
    for (int f = 0; f < field_count; ++f) {
        const Field &field = fields[f];
        if (field.uncertainty && !layout.with_uncertainty)
            continue;
        const int var = nc.variable(field.name.c_str(), NC_DOUBLE, {time_dim, range_dim});
        nc.chunks(var, field.name.c_str(), {layout.chunk_profiles, chunk_bins});
        nc.deflate(var, field.name.c_str(), true, layout.compression);
        nc.nan_fill(var, field.name.c_str());
        nc.text(var, "long_name", field.long_name);
        if (!field.standard_name.empty())
            nc.text(var, "standard_name", field.standard_name);
        nc.text(var, "units", field.units ? std::string(field.units) : layout.signal_units);
        nc.text(var, "coordinates", coordinates_of(layout, true));
        // The spread and the flags of a product's bins; a spread has none
        // of its own.
        if (!field.uncertainty)
            nc.text(var, "ancillary_variables",
                    (layout.with_uncertainty ? field.ancillaries : std::string()) + bin_flag_name);
    }

    const int flag_var = nc.variable("retrieval_flag", NC_UBYTE, {time_dim, range_dim});
    nc.chunks(flag_var, "retrieval_flag", {layout.chunk_profiles, chunk_bins});
    nc.deflate(flag_var, "retrieval_flag", false, layout.compression);
    nc.text(flag_var, "long_name", "retrieval status of the bin, and notes on it");
    nc.text(flag_var, "standard_name", "status_flag");
    // CF flags of both kinds: the status, four values of the low two bits
    // (mask 3), and each note, a bit of its own (mask and value alike).  0
    // is "retrieved, nothing to note".
    static_assert((kBinStatus | kBinNotes) == 0xff, "every bit of the byte is a flag");
    const unsigned char flag_masks[] = {
        kBinStatus,     kBinStatus,    kBinStatus,  kBinStatus,       kBinLowSnr,
        kBinSignalLost, kBinSaturated, kBinBridged, kBinBelowOverlap, kBinOverlapCorrected};
    const unsigned char flag_values[] = {
        kBinRetrieved,  kBinCleared,   kBinBelowLowest, kBinAboveReference, kBinLowSnr,
        kBinSignalLost, kBinSaturated, kBinBridged,     kBinBelowOverlap,   kBinOverlapCorrected};
    nc.check(nc_put_att_uchar(nc.ncid, flag_var, "flag_masks", NC_UBYTE, 10, flag_masks),
             "cannot write the attribute 'flag_masks'");
    nc.check(nc_put_att_uchar(nc.ncid, flag_var, "flag_values", NC_UBYTE, 10, flag_values),
             "cannot write the attribute 'flag_values'");
    nc.text(flag_var, "flag_meanings",
            "retrieved cleared below_lowest_altitude above_reference low_signal_to_noise "
            "signal_lost saturated bridged below_overlap overlap_corrected");
    nc.text(flag_var, "coordinates", coordinates_of(layout, true));

    for (int f = 0; f < time_field_count; ++f) {
        const TimeField &field = time_fields[f];
        if (field.uncertainty && !layout.with_uncertainty)
            continue;
        const int var = nc.variable(field.name, NC_DOUBLE, {time_dim});
        nc.chunks(var, field.name, {time_chunk});
        nc.nan_fill(var, field.name);
        nc.text(var, "long_name", field.long_name);
        if (!field.standard_name.empty())
            nc.text(var, "standard_name", field.standard_name);
        nc.text(var, "units", field.units);
        if (layout.station)
            nc.text(var, "coordinates", coordinates_of(layout, false));
        if (!field.uncertainty)
            nc.text(
                var, "ancillary_variables",
                std::string(field.ancillaries && layout.with_uncertainty ? field.ancillaries : "") +
                    profile_flag_name);
    }

    // The profile's warnings: CF flags of one bit each, the core's
    // (warnings.h), with 0 for none.
    const int status_var = nc.variable(profile_flag_name, NC_INT, {time_dim});
    nc.chunks(status_var, profile_flag_name, {time_chunk});
    nc.text(status_var, "long_name", "warnings of the profile's retrieval, a bit each");
    nc.text(status_var, "standard_name", "status_flag");
    std::vector<int> status_masks;
    std::string status_meanings;
    for (const WarningMeaning &m : kWarningMeanings) {
        status_masks.push_back(static_cast<int>(m.bit));
        status_meanings += (status_meanings.empty() ? "" : " ") + std::string(m.words);
    }
    nc.check(nc_put_att_int(nc.ncid, status_var, "flag_masks", NC_INT, status_masks.size(),
                            status_masks.data()),
             "cannot write the attribute 'flag_masks'");
    nc.text(status_var, "flag_meanings", status_meanings);
    nc.text(status_var, "comment",
            "0: retrieved, nothing to warn of; not_retrieved: the profile's values are missing; "
            "the warnings' texts are in the summary of the run");
    if (layout.station)
        nc.text(status_var, "coordinates", coordinates_of(layout, false));

    nc.check(nc_enddef(nc.ncid), "cannot finish the definitions");
    nc.check(nc_put_var_double(nc.ncid, range_var, layout.range_m.data()), "cannot write 'range'");
    nc.check(nc_put_var_double(nc.ncid, height_var, layout.height_m.data()),
             "cannot write 'height'");
    nc.check(nc_put_var_double(nc.ncid, altitude_var, layout.altitude_m.data()),
             "cannot write 'altitude'");
    if (const std::optional<StationPosition> &st = layout.station) {
        nc.check(nc_put_var_double(nc.ncid, latitude_var, &st->latitude_deg),
                 "cannot write 'latitude'");
        nc.check(nc_put_var_double(nc.ncid, longitude_var, &st->longitude_deg),
                 "cannot write 'longitude'");
        nc.check(nc_put_var_double(nc.ncid, station_var, &st->altitude_m),
                 "cannot write 'station_altitude'");
    }
}

} // namespace

// ---------------------------------------------------------------------------
// The chunks, as HDF5's filters make them.

namespace {

// HDF5's shuffle filter for `count` elements of element_size bytes that
// stand at element `offset` of a chunk of `total`: byte k of element i goes
// to k * total + offset + i.
void shuffle_into(const unsigned char *in, size_t count, size_t element_size, unsigned char *out,
                  size_t total, size_t offset)
{
    size_t i = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (element_size == 8) {
        // Eight doubles at a time: their 8 x 8 bytes transposed within
        // 64-bit words (element j in word j, byte k its byte k), swapping
        // the off-diagonal halves, quarters and eighths in turn.
        for (; i + 8 <= count; i += 8) {
            uint64_t x[8];
            std::memcpy(x, in + i * 8, sizeof x);
            for (int j = 0; j < 4; ++j) {
                const uint64_t t = ((x[j] >> 32) ^ x[j + 4]) & 0x00000000ffffffffULL;
                x[j] ^= t << 32;
                x[j + 4] ^= t;
            }
            for (const int j : {0, 1, 4, 5}) {
                const uint64_t t = ((x[j] >> 16) ^ x[j + 2]) & 0x0000ffff0000ffffULL;
                x[j] ^= t << 16;
                x[j + 2] ^= t;
            }
            for (int j = 0; j < 8; j += 2) {
                const uint64_t t = ((x[j] >> 8) ^ x[j + 1]) & 0x00ff00ff00ff00ffULL;
                x[j] ^= t << 8;
                x[j + 1] ^= t;
            }
            for (size_t k = 0; k < 8; ++k)
                std::memcpy(out + k * total + offset + i, &x[k], 8);
        }
    }
#endif
    for (; i < count; ++i)
        for (size_t k = 0; k < element_size; ++k)
            out[k * total + offset + i] = in[i * element_size + k];
}

// HDF5's deflate filter: compress2 into compressBound's room, a zlib
// stream (header, deflate, Adler-32) at the level of the filter.
std::vector<unsigned char> deflate_bytes(const unsigned char *bytes, size_t size, int level)
{
    uLongf out_size = compressBound(static_cast<uLong>(size));
    std::vector<unsigned char> out(out_size);
    const int status =
        compress2(out.data(), &out_size, bytes, static_cast<uLong>(size), std::min(level, 9));
    if (status == Z_MEM_ERROR)
        throw std::bad_alloc();
    if (status != Z_OK)
        throw std::logic_error("zlib's compress2 failed (" + std::to_string(status) + ")");
    out.resize(out_size);
    return out;
}

} // namespace

std::vector<unsigned char> encode_chunk(const unsigned char *bytes, size_t size,
                                        size_t element_size, int level, bool shuffle)
{
    if (element_size == 0 || size % element_size != 0)
        throw std::logic_error("encode_chunk: " + std::to_string(size) +
                               " bytes are no whole number of elements of " +
                               std::to_string(element_size));
    if (level <= 0)
        return std::vector<unsigned char>(bytes, bytes + size);
    if (!shuffle || element_size == 1)
        return deflate_bytes(bytes, size, level);
    std::vector<unsigned char> planes(size);
    const size_t count = size / element_size;
    shuffle_into(bytes, count, element_size, planes.data(), count, 0);
    return deflate_bytes(planes.data(), size, level);
}

namespace {

// The retrieved quantities where the bin was not retrieved: NaN.
bool masked(const Field &field, BinFlags flag)
{
    return field.retrieved && bin_status(flag) >= kBinBelowLowest;
}

} // namespace

PreparedProfile prepare_profile(const SeriesLayout &layout, const SeriesProfile &p)
{
    PreparedProfile out;
    const size_t n = layout.range_m.size();
    out.bins = n;
    out.with_uncertainty = layout.with_uncertainty;
    out.time_start = p.time_start;
    out.time_stop = p.time_stop;
    // Every check before anything is kept, so a bad profile leaves the
    // file as it was.
    auto refuse = [&](const std::string &why) {
        out.error = why;
        return std::move(out);
    };
    if (!std::isfinite(p.time_start) || !std::isfinite(p.time_stop))
        return refuse("time_start " + num(p.time_start) + " and time_stop " + num(p.time_stop) +
                      " must be finite (s since 1970-01-01 UTC)");
    if (p.time_stop < p.time_start)
        return refuse("time_stop " + num(p.time_stop) + " s is before time_start " +
                      num(p.time_start) + " s");
    size_t written = 0;
    for (const Field &field : fields) {
        const std::vector<double> &v = p.*field.values;
        if (field.uncertainty && !layout.with_uncertainty) {
            if (!v.empty())
                return refuse(field.name + " is given, but the series layout has no uncertainties "
                                           "(with_uncertainty is false)");
        } else if (v.size() != n) {
            return refuse(count_error(field.name, v.size(), n));
        } else {
            ++written;
        }
    }
    for (const TimeField &field : time_fields)
        if (field.uncertainty && !layout.with_uncertainty && !std::isnan(p.*field.value))
            return refuse(std::string(field.name) + " is " + num(p.*field.value) +
                          ", but the series layout has no uncertainties (with_uncertainty is "
                          "false)");
    if (p.retrieval_flag.size() != n)
        return refuse(count_error("retrieval_flag", p.retrieval_flag.size(), n));
    if (p.retrieval_status & ~all_warning_bits())
        return refuse("retrieval_status is " + std::to_string(p.retrieval_status) +
                      ", expected bits of " + std::to_string(all_warning_bits()) + " (warnings.h)");

    out.values.resize(written * n);
    double *to = out.values.data();
    for (const Field &field : fields) {
        if (field.uncertainty && !layout.with_uncertainty)
            continue;
        const std::vector<double> &v = p.*field.values;
        for (size_t i = 0; i < n; ++i)
            to[i] = masked(field, p.retrieval_flag[i]) ? nan : v[i];
        to += n;
    }
    // The status and the notes, every bit of the byte.
    out.flags.assign(p.retrieval_flag.begin(), p.retrieval_flag.end());
    for (const TimeField &field : time_fields)
        if (!field.uncertainty || layout.with_uncertainty)
            out.time_values.push_back(p.*field.value);
    out.status = static_cast<int>(p.retrieval_status); // below bit 31 (checked above)
    return out;
}

namespace {

// Why an HDF5 call failed: a full disk as such (the error number the
// failed write left, or no free block left), else HDF5's own words.
std::string h5_reason(const std::string &file, int err)
{
    if (err == ENOSPC)
        return system_reason(ENOSPC);
#ifndef _WIN32
    struct statvfs fs {};
    if (statvfs(file.c_str(), &fs) == 0 && fs.f_bavail == 0)
        return system_reason(ENOSPC);
#endif
    (void)file;
    return err != 0 ? "HDF5 error (" + system_reason(err) + ")" : std::string("HDF5 error");
}

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// A (time, range) variable as the writer writes it.
struct Dataset {
    std::string name;
    hid_t id = -1;
    size_t element_size = 8; // 8: double, 1: retrieval_flag's bytes
    bool shuffle = true;
    double fill = nan; // the dataset's fill value, for the chunks' parts beyond the data
    unsigned char byte_fill = 0;
};

// A (time) or (time, nv) variable: its values kept until finish.
struct Series1d {
    std::string name;
    hid_t id = -1;
    hid_t type = -1; // in memory
    size_t per_profile = 1;
    std::vector<double> doubles;
    std::vector<int> ints;
};

// The shape of the chunks, fixed for the file.
struct Geometry {
    size_t bins = 0, chunk_profiles = 1, chunk_bins = 1, columns = 1;
    int level = 0;
};

// chunk_profiles profiles (fewer at the end) and their chunks: for each
// (time, range) variable in order, its columns of chunk_bins bins.
struct Row {
    explicit Row(TaskQueue &q) : group(q) {}
    size_t first = 0; // the first profile's index in the file
    std::vector<PreparedProfile> profiles;
    std::vector<std::vector<unsigned char>> chunks;
    bool posted = false;
    TaskGroup group; // last: dropped first, waiting for its running tasks
};

// Chunk `column` of dataset d (index v of the doubles, or the flags) of the
// row, with the fill value where the row or the range ends: a pure function
// of the row's profiles.  The doubles go into the shuffle's byte planes
// straight from the profiles.
std::vector<unsigned char> make_chunk(const Geometry &g, const Dataset &d, size_t v, bool flags,
                                      const Row &row, size_t column)
{
    const size_t first_bin = column * g.chunk_bins;
    const size_t width = std::min(g.chunk_bins, g.bins - first_bin);
    const size_t values = g.chunk_profiles * g.chunk_bins;
    if (flags) {
        std::vector<unsigned char> chunk(values, d.byte_fill);
        for (size_t k = 0; k < row.profiles.size(); ++k)
            std::memcpy(&chunk[k * g.chunk_bins], &row.profiles[k].flags[first_bin], width);
        return encode_chunk(chunk.data(), values, 1, g.level, false);
    }
    const auto bytes = [](const double *p) { return reinterpret_cast<const unsigned char *>(p); };
    const std::vector<double> fill(g.chunk_bins, d.fill);
    if (g.level <= 0 || !d.shuffle) {
        std::vector<double> chunk(values, d.fill);
        for (size_t k = 0; k < row.profiles.size(); ++k)
            std::memcpy(&chunk[k * g.chunk_bins], &row.profiles[k].values[v * g.bins + first_bin],
                        width * sizeof(double));
        return encode_chunk(bytes(chunk.data()), values * sizeof(double), sizeof(double), g.level,
                            false);
    }
    std::vector<unsigned char> planes(values * sizeof(double));
    for (size_t k = 0; k < g.chunk_profiles; ++k) {
        const size_t at = k * g.chunk_bins;
        size_t done = 0;
        if (k < row.profiles.size()) {
            shuffle_into(bytes(&row.profiles[k].values[v * g.bins + first_bin]), width,
                         sizeof(double), planes.data(), values, at);
            done = width;
        }
        shuffle_into(bytes(fill.data()), g.chunk_bins - done, sizeof(double), planes.data(), values,
                     at + done);
    }
    return deflate_bytes(planes.data(), planes.size(), g.level);
}

// The writer's file: netCDF's definitions, then HDF5's datasets, and the
// output file whose temporary they are until committed.
struct OpenFile : State {
    OpenFile(const std::string &path, TaskQueue *tasks)
        : out(path), queue(tasks ? tasks : &own_queue)
    {
    }
    OpenFile(const OpenFile &) = delete;
    OpenFile &operator=(const OpenFile &) = delete;
    ~OpenFile()
    {
        rows.clear(); // their tasks off the queue first
        if (h5 >= 0 && !failed) {
            for (Dataset &d : datasets)
                if (d.id >= 0)
                    H5Dclose(d.id);
            for (Series1d &d : series)
                if (d.id >= 0)
                    H5Dclose(d.id);
            H5Fclose(h5);
        }
    }
    OutputFile out;
    TaskQueue own_queue; // where no pool's queue is given: served by no thread
    TaskQueue *queue;
    bool open = false, finished = false;
    double last_time = -std::numeric_limits<double>::infinity();
    hid_t h5 = -1;
    Geometry geometry;
    std::vector<Dataset> datasets;         // the doubles, then retrieval_flag
    std::vector<Series1d> series;          // time, time_bnds, the time fields, retrieval_status
    std::unique_ptr<Row> current;          // gathering
    std::deque<std::unique_ptr<Row>> rows; // posted, in order, not yet written
    SeriesWriterStats stats;
};

// HDF5 calls on the writer's file: a failure marks the file failed (left
// open, see State) and throws naming the path.
struct H5 {
    const std::string &path;
    const std::string &file;
    bool *failed;

    template <class T> T check(T status, const std::string &what) const
    {
        if (status < 0) {
            const int err = errno;
            if (!*failed)
                files_abandoned.fetch_add(1);
            *failed = true;
            throw InputError(path + ": " + what + ": " + h5_reason(file, err));
        }
        return status;
    }
};

// The file netCDF defined, opened again with HDF5: its (time, range)
// datasets with their fill values, and its time variables.
void open_datasets(OpenFile &f, const SeriesLayout &layout, const H5 &h5)
{
    // A failure is told by this writer, not printed by HDF5.
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    errno = 0;
    f.h5 = h5.check(H5Fopen(f.out.temporary().c_str(), H5F_ACC_RDWR, H5P_DEFAULT),
                    "cannot open the file with HDF5");
    auto open_dataset = [&](const std::string &name, hid_t native) {
        const hid_t id = h5.check(H5Dopen2(f.h5, name.c_str(), H5P_DEFAULT),
                                  "cannot open '" + name + "' with HDF5");
        const hid_t type = h5.check(H5Dget_type(id), "cannot read the type of '" + name + "'");
        const htri_t same = H5Tequal(type, native);
        H5Tclose(type);
        if (h5.check(same, "cannot read the type of '" + name + "'") == 0) {
            H5Dclose(id);
            throw InputError(h5.path + ": '" + name +
                             "' is not stored in this computer's byte order, which the "
                             "writer's chunks are made in");
        }
        return id;
    };
    for (const Field &field : fields) {
        if (field.uncertainty && !layout.with_uncertainty)
            continue;
        Dataset d;
        d.name = field.name;
        d.id = open_dataset(d.name, H5T_NATIVE_DOUBLE);
        f.datasets.push_back(d);
    }
    Dataset flags;
    flags.name = bin_flag_name;
    flags.element_size = 1;
    flags.shuffle = false;
    flags.id = open_dataset(flags.name, H5T_NATIVE_UCHAR);
    f.datasets.push_back(flags);
    for (Dataset &d : f.datasets) {
        const hid_t dcpl = h5.check(H5Dget_create_plist(d.id), "cannot read '" + d.name + "'");
        const herr_t got = d.element_size == 1
                               ? H5Pget_fill_value(dcpl, H5T_NATIVE_UCHAR, &d.byte_fill)
                               : H5Pget_fill_value(dcpl, H5T_NATIVE_DOUBLE, &d.fill);
        H5Pclose(dcpl);
        h5.check(got, "cannot read the fill value of '" + d.name + "'");
    }

    auto series = [&](const std::string &name, hid_t type, size_t per_profile) {
        Series1d s;
        s.name = name;
        s.type = type;
        s.per_profile = per_profile;
        s.id = open_dataset(name, type);
        f.series.push_back(s);
    };
    series("time", H5T_NATIVE_DOUBLE, 1);
    series("time_bnds", H5T_NATIVE_DOUBLE, 2);
    for (const TimeField &field : time_fields)
        if (!field.uncertainty || layout.with_uncertainty)
            series(field.name, H5T_NATIVE_DOUBLE, 1);
    series(profile_flag_name, H5T_NATIVE_INT, 1);
}

// Every (time, range) dataset extended to `profiles` time steps.
void extend(OpenFile &f, const H5 &h5, size_t profiles)
{
    for (const Dataset &d : f.datasets) {
        const hsize_t dims[2] = {profiles, f.geometry.bins};
        h5.check(H5Dset_extent(d.id, dims), "cannot extend '" + d.name + "'");
    }
}

// The compression of the row's chunks, posted to the queue.
void post_row(OpenFile &f, Row &row)
{
    const Geometry &g = f.geometry;
    row.chunks.resize(f.datasets.size() * g.columns);
    for (size_t v = 0; v < f.datasets.size(); ++v)
        for (size_t c = 0; c < g.columns; ++c) {
            const bool flags = v + 1 == f.datasets.size();
            const Dataset *d = &f.datasets[v];
            const Geometry *geometry = &g;
            Row *r = &row;
            row.group.post([=] {
                r->chunks[v * geometry->columns + c] = make_chunk(*geometry, *d, v, flags, *r, c);
            });
        }
    row.posted = true;
}

// The row's chunks, compressed, written in order.
void write_row(OpenFile &f, const H5 &h5, Row &row)
{
    const Clock::time_point t0 = Clock::now();
    row.group.wait();
    f.stats.wait_s += seconds_since(t0);
    const Clock::time_point t1 = Clock::now();
    const Geometry &g = f.geometry;
    extend(f, h5, row.first + row.profiles.size());
    for (size_t v = 0; v < f.datasets.size(); ++v)
        for (size_t c = 0; c < g.columns; ++c) {
            const std::vector<unsigned char> &chunk = row.chunks[v * g.columns + c];
            const hsize_t offset[2] = {row.first, c * g.chunk_bins};
            errno = 0;
            // Filter mask 0: every filter of the dataset was applied.
            h5.check(H5Dwrite_chunk(f.datasets[v].id, H5P_DEFAULT, 0, offset, chunk.size(),
                                    chunk.data()),
                     "cannot write '" + f.datasets[v].name + "'");
            ++f.stats.chunks;
            f.stats.chunk_bytes += chunk.size();
        }
    f.stats.write_s += seconds_since(t1);
}

} // namespace

struct SeriesWriter::File : OpenFile {
    using OpenFile::OpenFile;
};

SeriesWriter::SeriesWriter(const std::string &path, const SeriesLayout &layout, TaskQueue *tasks)
    : path_(path)
{
    check_layout(path, layout);
    std::vector<std::string> names;
    global_text(path, layout, names);
    file_ = std::make_unique<File>(path, tasks);
    File &f = *file_;
    f.bins = layout.range_m.size();
    f.with_uncertainty = layout.with_uncertainty;
    f.geometry.bins = f.bins;
    f.geometry.chunk_profiles = layout.chunk_profiles;
    f.geometry.chunk_bins = std::min(layout.chunk_bins, f.bins);
    f.geometry.columns = (f.bins + f.geometry.chunk_bins - 1) / f.geometry.chunk_bins;
    f.geometry.level = layout.compression;

    const std::string &temporary = f.out.temporary();
    int ncid = -1, status = NC_NOERR, err = 0;
    f.out.create([&] {
        errno = 0;
        status = nc_create(temporary.c_str(), NC_NETCDF4 | NC_CLOBBER, &ncid);
        err = errno;
    });
    if (status != NC_NOERR) {
        // HDF5 keeps what it had made of a file it failed to create (a
        // leak its exit handlers do not undo either): end as after a
        // failed write.
        files_abandoned.fetch_add(1);
        throw InputError(
            path + ": cannot create the netCDF file: " + create_failure(temporary, status, err));
    }
    const Nc nc{path_, temporary, ncid, &f.failed};
    try {
        define(nc, layout, f);
    } catch (...) {
        if (!f.failed)
            nc_abort(ncid);
        throw; // the temporary goes with file_
    }
    errno = 0;
    nc.check(nc_close(ncid), "cannot write the definitions");
    open_datasets(f, layout, H5{path_, temporary, &f.failed});
    f.open = true;
}

SeriesWriter::~SeriesWriter() = default; // File's own: the rows, then HDF5's file

SeriesWriter::SeriesWriter(SeriesWriter &&) noexcept = default;

void SeriesWriter::append(const SeriesProfile &p)
{
    if (!file_ || !file_->open)
        throw InputError(path_ + ": profile " + std::to_string(profiles_ + 1) +
                         ": cannot append it, the file is already closed");
    SeriesLayout shape; // prepare_profile reads the bins and with_uncertainty
    shape.range_m.resize(file_->bins);
    shape.with_uncertainty = file_->with_uncertainty;
    append(prepare_profile(shape, p));
}

void SeriesWriter::append(PreparedProfile &&p)
{
    const std::string where = path_ + ": profile " + std::to_string(profiles_ + 1);
    if (!file_ || !file_->open)
        throw InputError(where + ": cannot append it, the file is already closed");
    File &f = *file_;
    if (!p.error.empty())
        throw InputError(where + ": " + p.error);
    if (p.bins != f.bins || p.with_uncertainty != f.with_uncertainty)
        throw InputError(where + ": it was prepared for a layout of " + std::to_string(p.bins) +
                         " bins" + (p.with_uncertainty ? " with" : " without") +
                         " uncertainties, the file's has " + std::to_string(f.bins) +
                         (f.with_uncertainty ? " with" : " without"));
    const double time = 0.5 * (p.time_start + p.time_stop);
    if (!(time > f.last_time))
        throw InputError(where + ": its mid time " + num(time) +
                         " s is not after the previous profile's " + num(f.last_time) +
                         " s; profiles go in time order");

    // The time variables, written at finish.
    f.series[0].doubles.push_back(time);
    f.series[1].doubles.push_back(p.time_start);
    f.series[1].doubles.push_back(p.time_stop);
    for (size_t k = 0; k < p.time_values.size(); ++k)
        f.series[2 + k].doubles.push_back(p.time_values[k]);
    f.series.back().ints.push_back(p.status);
    f.last_time = time;

    if (!f.current) {
        f.current = std::make_unique<Row>(*f.queue);
        f.current->first = profiles_;
        f.current->profiles.reserve(f.geometry.chunk_profiles);
    }
    f.current->profiles.push_back(std::move(p));
    ++profiles_;
    if (f.current->profiles.size() == f.geometry.chunk_profiles) {
        post_row(f, *f.current);
        f.rows.push_back(std::move(f.current));
    }
    // The rows done go to the file in order; at most one more is left
    // compressing while the next gathers, which bounds the memory held.
    const H5 h5{path_, f.out.temporary(), &f.failed};
    while (!f.rows.empty() && (f.rows.size() > 1 || f.rows.front()->group.done())) {
        write_row(f, h5, *f.rows.front());
        f.rows.pop_front();
    }
}

// Only remembers the text until close. Names already used by the layout or the writer are refused,
// but repeating a name added here replaces its value: "running" followed by "complete" stores just
// "complete".
void SeriesWriter::add_attribute(const std::string &name, const std::string &value)
{
    if (!file_ || !file_->open)
        throw InputError(path_ + ": cannot add the attribute '" + name +
                         "': the file is already closed");
    if (file_->is_taken(name))
        throw InputError(path_ + ": the global attribute '" + name +
                         "' is already written from the series layout");
    for (auto &a : file_->pending)
        if (a.first == name) {
            a.second = value;
            return;
        }
    file_->pending.emplace_back(name, value);
}

void SeriesWriter::finish()
{
    if (!file_ || file_->finished)
        return;
    File &f = *file_;
    f.finished = true;
    if (!f.open)
        return;
    f.open = false;
    if (f.failed) {
        f.out.discard();
        throw InputError(path_ + ": cannot close the file: an earlier write failed");
    }
    const Clock::time_point t0 = Clock::now();
    const std::string &temporary = f.out.temporary();
    const H5 h5{path_, temporary, &f.failed};
    try {
        if (f.current) {
            post_row(f, *f.current);
            f.rows.push_back(std::move(f.current));
        }
        while (!f.rows.empty()) {
            write_row(f, h5, *f.rows.front());
            f.rows.pop_front();
        }
        extend(f, h5, profiles_);
        for (Series1d &s : f.series) {
            const hsize_t dims[2] = {profiles_, s.per_profile};
            h5.check(H5Dset_extent(s.id, dims), "cannot extend '" + s.name + "'");
            errno = 0;
            if (profiles_ > 0)
                h5.check(H5Dwrite(s.id, s.type, H5S_ALL, H5S_ALL, H5P_DEFAULT,
                                  s.ints.empty() ? static_cast<const void *>(s.doubles.data())
                                                 : static_cast<const void *>(s.ints.data())),
                         "cannot write '" + s.name + "'");
        }
        for (Dataset &d : f.datasets) {
            h5.check(H5Dclose(d.id), "cannot write '" + d.name + "'");
            d.id = -1;
        }
        for (Series1d &s : f.series) {
            h5.check(H5Dclose(s.id), "cannot write '" + s.name + "'");
            s.id = -1;
        }
        // Everything on the disk before the close, so that a full disk is
        // told here, where the file can still be left open (see failed).
        errno = 0;
        h5.check(H5Fflush(f.h5, H5F_SCOPE_LOCAL), "cannot write the file");
        errno = 0;
        h5.check(H5Fclose(f.h5), "cannot close the file");
        f.h5 = -1;

        // The attributes of the run, by netCDF, as the others.
        if (!f.pending.empty()) {
            int ncid = -1;
            errno = 0;
            const Nc reopen{path_, temporary, -1, &f.failed};
            reopen.check(nc_open(temporary.c_str(), NC_WRITE, &ncid), "cannot add the attributes");
            const Nc nc{path_, temporary, ncid, &f.failed};
            nc.check(nc_redef(ncid), "cannot add the attributes");
            for (const auto &a : f.pending)
                nc.text(NC_GLOBAL, a.first, a.second);
            nc.check(nc_enddef(ncid), "cannot add the attributes");
            errno = 0;
            nc.check(nc_sync(ncid), "cannot write the file");
            errno = 0;
            const int status = nc_close(ncid);
            if (status != NC_NOERR) {
                const std::string reason = nc_reason(temporary, status, errno);
                f.out.discard();
                throw InputError(path_ + ": cannot close the file: " + reason);
            }
        }
    } catch (...) {
        f.out.discard();
        throw;
    }
    f.stats.finish_s += seconds_since(t0);
}

void SeriesWriter::commit()
{
    if (!file_)
        return;
    finish();
    file_->out.commit();
}

void SeriesWriter::close()
{
    commit();
}

const SeriesWriterStats &SeriesWriter::stats() const
{
    static const SeriesWriterStats none;
    return file_ ? file_->stats : none;
}

#endif

} // namespace kr
