#include "output/netcdf.h"

#include "errors.h"
#include "output/output_file.h"
#include "products.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#ifdef KAVO_RETRIEVE_HAVE_NETCDF
#include <netcdf.h>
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

struct SeriesWriter::File {};

SeriesWriter::SeriesWriter(const std::string &path, const SeriesLayout &) : path_(path)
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

void SeriesWriter::add_attribute(const std::string &name, const std::string &)
{
    throw InputError(path_ + ": cannot add the attribute '" + name + "': the file is not open");
}

void SeriesWriter::close() {}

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

constexpr int deflate_level = 2;   // most of zlib's gain on smooth profiles, at little cost
constexpr size_t time_chunk = 512; // the one-dimensional time variables: a night of minutes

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

// What an open writer keeps between calls.
struct State {
    int ncid = -1;
    bool open = false;
    size_t bins = 0;
    bool with_uncertainty = false;
    int time_var = -1, bounds_var = -1, flag_var = -1, status_var = -1;
    int field_var[field_count] = {};
    int time_field_var[time_field_count] = {};
    double last_time = -std::numeric_limits<double>::infinity();
    // A netCDF call failed.  The file is then left open: the library's
    // cleanup after a failed write of HDF5 reads objects HDF5 has half
    // closed and crashes (netCDF 4.9's report of the objects left open, in
    // nc_abort and nc_close alike), so only the temporary is removed.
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
    void deflate(int var, const char *name, bool shuffle) const
    {
        check(nc_def_var_deflate(ncid, var, shuffle ? 1 : 0, 1, deflate_level),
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
    file.time_var = nc.variable("time", NC_DOUBLE, {time_dim});
    nc.text(file.time_var, "long_name", "time at the middle of the profile");
    nc.text(file.time_var, "standard_name", "time");
    nc.text(file.time_var, "units", "seconds since 1970-01-01 00:00:00 UTC");
    nc.text(file.time_var, "calendar", "standard");
    nc.text(file.time_var, "axis", "T");
    nc.text(file.time_var, "bounds", "time_bnds");
    nc.text(file.time_var, "comment",
            "the middle of the profile's interval, (time_bnds[0] + time_bnds[1]) / 2; the "
            "series' CSV gives each profile the same time");
    nc.chunks(file.time_var, "time", {time_chunk});

    file.bounds_var = nc.variable("time_bnds", NC_DOUBLE, {time_dim, nv_dim});
    nc.chunks(file.bounds_var, "time_bnds", {time_chunk, 2});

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
        nc.chunks(var, field.name.c_str(), {1, n});
        nc.deflate(var, field.name.c_str(), true);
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
        file.field_var[f] = var;
    }

    file.flag_var = nc.variable("retrieval_flag", NC_UBYTE, {time_dim, range_dim});
    nc.chunks(file.flag_var, "retrieval_flag", {1, n});
    nc.deflate(file.flag_var, "retrieval_flag", false);
    nc.text(file.flag_var, "long_name", "retrieval status of the bin, and notes on it");
    nc.text(file.flag_var, "standard_name", "status_flag");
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
    nc.check(nc_put_att_uchar(nc.ncid, file.flag_var, "flag_masks", NC_UBYTE, 10, flag_masks),
             "cannot write the attribute 'flag_masks'");
    nc.check(nc_put_att_uchar(nc.ncid, file.flag_var, "flag_values", NC_UBYTE, 10, flag_values),
             "cannot write the attribute 'flag_values'");
    nc.text(file.flag_var, "flag_meanings",
            "retrieved cleared below_lowest_altitude above_reference low_signal_to_noise "
            "signal_lost saturated bridged below_overlap overlap_corrected");
    nc.text(file.flag_var, "coordinates", coordinates_of(layout, true));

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
        file.time_field_var[f] = var;
    }

    // The profile's warnings: CF flags of one bit each, the core's
    // (warnings.h), with 0 for none.
    file.status_var = nc.variable(profile_flag_name, NC_INT, {time_dim});
    nc.chunks(file.status_var, profile_flag_name, {time_chunk});
    nc.text(file.status_var, "long_name", "warnings of the profile's retrieval, a bit each");
    nc.text(file.status_var, "standard_name", "status_flag");
    std::vector<int> status_masks;
    std::string status_meanings;
    for (const WarningMeaning &m : kWarningMeanings) {
        status_masks.push_back(static_cast<int>(m.bit));
        status_meanings += (status_meanings.empty() ? "" : " ") + std::string(m.words);
    }
    nc.check(nc_put_att_int(nc.ncid, file.status_var, "flag_masks", NC_INT, status_masks.size(),
                            status_masks.data()),
             "cannot write the attribute 'flag_masks'");
    nc.text(file.status_var, "flag_meanings", status_meanings);
    nc.text(file.status_var, "comment",
            "0: retrieved, nothing to warn of; not_retrieved: the profile's values are missing; "
            "the warnings' texts are in the summary of the run");
    if (layout.station)
        nc.text(file.status_var, "coordinates", coordinates_of(layout, false));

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
    nc.check(nc_sync(nc.ncid), "cannot write the file");
}

} // namespace

// The state and the output file: the netCDF file is the output's
// temporary until committed.
struct SeriesWriter::File : State {
    explicit File(const std::string &path) : out(path) {}
    OutputFile out;
    bool finished = false;
};

SeriesWriter::SeriesWriter(const std::string &path, const SeriesLayout &layout) : path_(path)
{
    check_layout(path, layout);
    std::vector<std::string> names;
    global_text(path, layout, names);
    file_ = std::make_unique<File>(path);
    file_->bins = layout.range_m.size();
    file_->with_uncertainty = layout.with_uncertainty;

    const std::string &temporary = file_->out.temporary();
    int ncid = -1, status = NC_NOERR, err = 0;
    file_->out.create([&] {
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
    try {
        define(Nc{path_, temporary, ncid, &file_->failed}, layout, *file_);
    } catch (...) {
        if (!file_->failed)
            nc_abort(ncid);
        throw; // the temporary goes with file_
    }
    file_->ncid = ncid;
    file_->open = true;
}

SeriesWriter::~SeriesWriter()
{
    // Dropped before it was committed: the temporary is removed and the
    // final name keeps what it held.
    if (file_ && file_->open && !file_->failed)
        nc_abort(file_->ncid);
}

SeriesWriter::SeriesWriter(SeriesWriter &&) noexcept = default;

void SeriesWriter::append(const SeriesProfile &p)
{
    const std::string where = path_ + ": profile " + std::to_string(profiles_ + 1);
    if (!file_ || !file_->open)
        throw InputError(where + ": cannot append it, the file is already closed");
    File &file = *file_;
    const size_t n = file.bins;

    // Every check before anything is written, so a bad profile leaves the
    // file as it was.
    if (!std::isfinite(p.time_start) || !std::isfinite(p.time_stop))
        throw InputError(where + ": time_start " + num(p.time_start) + " and time_stop " +
                         num(p.time_stop) + " must be finite (s since 1970-01-01 UTC)");
    if (p.time_stop < p.time_start)
        throw InputError(where + ": time_stop " + num(p.time_stop) + " s is before time_start " +
                         num(p.time_start) + " s");
    const double time = 0.5 * (p.time_start + p.time_stop);
    if (!(time > file.last_time))
        throw InputError(where + ": its mid time " + num(time) +
                         " s is not after the previous profile's " + num(file.last_time) +
                         " s; profiles go in time order");
    for (const Field &field : fields) {
        const std::vector<double> &v = p.*field.values;
        if (field.uncertainty && !file.with_uncertainty) {
            if (!v.empty())
                throw InputError(where + ": " + field.name +
                                 " is given, but the series layout has no uncertainties "
                                 "(with_uncertainty is false)");
        } else if (v.size() != n) {
            throw InputError(where + ": " + count_error(field.name, v.size(), n));
        }
    }
    for (const TimeField &field : time_fields)
        if (field.uncertainty && !file.with_uncertainty && !std::isnan(p.*field.value))
            throw InputError(where + ": " + field.name + " is " + num(p.*field.value) +
                             ", but the series layout has no uncertainties (with_uncertainty is "
                             "false)");
    if (p.retrieval_flag.size() != n)
        throw InputError(where + ": " + count_error("retrieval_flag", p.retrieval_flag.size(), n));
    if (p.retrieval_status & ~all_warning_bits())
        throw InputError(where + ": retrieval_status is " + std::to_string(p.retrieval_status) +
                         ", expected bits of " + std::to_string(all_warning_bits()) +
                         " (warnings.h)");

    const Nc nc{path_, file.out.temporary(), file.ncid, &file.failed};
    const size_t row_start[2] = {profiles_, 0}, row_count[2] = {1, n};
    std::vector<double> values(n);
    for (int f = 0; f < field_count; ++f) {
        const Field &field = fields[f];
        if (field.uncertainty && !file.with_uncertainty)
            continue;
        const std::vector<double> &v = p.*field.values;
        for (size_t i = 0; i < n; ++i)
            values[i] =
                field.retrieved && bin_status(p.retrieval_flag[i]) >= kBinBelowLowest ? nan : v[i];
        nc.put(file.field_var[f], field.name.c_str(), row_start, row_count, values.data());
    }
    // The status and the notes, every bit of the byte.
    const std::vector<unsigned char> flags(p.retrieval_flag.begin(), p.retrieval_flag.end());
    nc.check(nc_put_vara_uchar(file.ncid, file.flag_var, row_start, row_count, flags.data()),
             "cannot write 'retrieval_flag'");
    const size_t one[1] = {1}, pair[2] = {1, 2};
    const double bounds[2] = {p.time_start, p.time_stop};
    for (int f = 0; f < time_field_count; ++f)
        if (!time_fields[f].uncertainty || file.with_uncertainty)
            nc.put(file.time_field_var[f], time_fields[f].name, row_start, one,
                   &(p.*time_fields[f].value));
    const int status = static_cast<int>(p.retrieval_status); // below bit 31 (checked above)
    nc.check(nc_put_vara_int(file.ncid, file.status_var, row_start, one, &status),
             "cannot write 'retrieval_status'");
    nc.put(file.bounds_var, "time_bnds", row_start, pair, bounds);
    nc.put(file.time_var, "time", row_start, one, &time);
    nc.check(nc_sync(file.ncid), "cannot flush the file");
    ++profiles_;
    file.last_time = time;
}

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
    File &file = *file_;
    file.finished = true;
    if (!file.open)
        return;
    file.open = false;
    if (file.failed) {
        file.out.discard();
        throw InputError(path_ + ": cannot close the file: an earlier write failed");
    }
    const Nc nc{path_, file.out.temporary(), file.ncid, &file.failed};
    try {
        if (!file.pending.empty()) {
            nc.check(nc_redef(file.ncid), "cannot add the attributes");
            for (const auto &a : file.pending)
                nc.text(NC_GLOBAL, a.first, a.second);
            nc.check(nc_enddef(file.ncid), "cannot add the attributes");
        }
        // Everything on the disk before the close, so that a full disk is
        // told here, where the file can still be left open (see failed).
        nc.check(nc_sync(file.ncid), "cannot write the file");
    } catch (...) {
        file.out.discard();
        throw;
    }
    errno = 0;
    const int status = nc_close(file.ncid);
    if (status != NC_NOERR) {
        const std::string reason = nc_reason(file.out.temporary(), status, errno);
        file.out.discard();
        throw InputError(path_ + ": cannot close the file: " + reason);
    }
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

#endif

} // namespace kr
