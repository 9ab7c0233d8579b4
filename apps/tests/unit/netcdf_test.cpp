// The netCDF series writer against real files: read back with the netCDF C
// library, listed by ncdump, decoded by xarray, written twice for the bytes,
// its chunks against those HDF5's own filters make, and refused inputs.
#include "errors.h"
#include "output/netcdf.h"
#include "parallel.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#if __has_include(<netcdf.h>)
#include <netcdf.h>
#define KR_TEST_NETCDF_C 1
#endif
#ifdef KR_TEST_HDF5
#include <hdf5.h>
#endif

namespace {

namespace fs = std::filesystem;

const double nan = std::numeric_limits<double>::quiet_NaN();
constexpr size_t bins = 50;
constexpr double night = 1798059600.0; // 2026-12-23 21:00:00 UTC
const char *const warning = "the signal around the reference does not follow the molecular "
                            "profile in 1 of 3 profiles";

// A small night: 30 m bins seen 30 degrees off the zenith from a station
// at 120 m, 47.5 N 8.25 E.
kr::SeriesLayout layout(bool with_uncertainty = true)
{
    kr::SeriesLayout l;
    for (size_t i = 0; i < bins; ++i) {
        const double r = 30.0 * (static_cast<double>(i) + 0.5);
        l.range_m.push_back(r);
        l.height_m.push_back(r * std::sqrt(3.0) / 2.0);
        l.altitude_m.push_back(120.0 + l.height_m.back());
    }
    l.signal_units = "mV km2";
    l.attributes = {{"title", "test night"}, {"history", "kavo-retrieve 1.0 --z-ref 1.2"}};
    l.number_attributes = {{"station_altitude", 120.0}, {"wavelength", 532.0}};
    l.with_uncertainty = with_uncertainty;
    l.station = kr::StationPosition{47.5, 8.25, 120.0};
    return l;
}

// The value given for field k of profile p at bin i: distinct per field so
// that a swapped variable shows.
double value(int k, int p, size_t i)
{
    return (k + 1) * 1e-3 + p * 1e-1 + static_cast<double>(i) * 1e-5;
}

std::vector<double> kr::SeriesProfile::*const given[] = {
    &kr::SeriesProfile::range_corrected_signal,
    &kr::SeriesProfile::backscatter,
    &kr::SeriesProfile::aerosol_backscatter,
    &kr::SeriesProfile::aerosol_extinction,
    &kr::SeriesProfile::optical_depth,
    &kr::SeriesProfile::molecular_backscatter,
    &kr::SeriesProfile::backscatter_uncertainty,
    &kr::SeriesProfile::aerosol_backscatter_uncertainty,
    &kr::SeriesProfile::aerosol_extinction_uncertainty,
    &kr::SeriesProfile::optical_depth_uncertainty,
    &kr::SeriesProfile::backscatter_p16,
    &kr::SeriesProfile::aerosol_backscatter_p16,
    &kr::SeriesProfile::aerosol_extinction_p16,
    &kr::SeriesProfile::optical_depth_p16,
    &kr::SeriesProfile::backscatter_p84,
    &kr::SeriesProfile::aerosol_backscatter_p84,
    &kr::SeriesProfile::aerosol_extinction_p84,
    &kr::SeriesProfile::optical_depth_p84,
};
const char *const names[] = {"range_corrected_signal",
                             "backscatter",
                             "aerosol_backscatter",
                             "aerosol_extinction",
                             "optical_depth",
                             "molecular_backscatter",
                             "backscatter_uncertainty",
                             "aerosol_backscatter_uncertainty",
                             "aerosol_extinction_uncertainty",
                             "optical_depth_uncertainty",
                             "backscatter_p16",
                             "aerosol_backscatter_p16",
                             "aerosol_extinction_p16",
                             "optical_depth_p16",
                             "backscatter_p84",
                             "aerosol_backscatter_p84",
                             "aerosol_extinction_p84",
                             "optical_depth_p84"};
const char *const units[] = {
    "mV km2", "km-1 sr-1", "km-1 sr-1", "km-1", "1", "km-1 sr-1", "km-1 sr-1", "km-1 sr-1", "km-1",
    "1",      "km-1 sr-1", "km-1 sr-1", "km-1", "1", "km-1 sr-1", "km-1 sr-1", "km-1",      "1"};
constexpr int field_count = 18;
// Fields 6 on: the Monte-Carlo's, 6 to 9 the standard uncertainties, 10 to
// 17 the percentiles.
constexpr int first_spread = 6, first_percentile = 10;
bool retrieved(int k)
{
    return k != 0 && k != 5;
} // all but the signal and the molecular

// Profile 0: below the lowest altitude up to bin 4, a cleared bin 12 (the
// library's +0.0), a NaN the host left at bin 20, above the reference from
// bin 40.  Profile 1: lowest altitude at bin 4, reference at bin 45.
// Profile 2: not retrieved at all.  The library's +0.0 outside the
// retrieval range is given on purpose: the file must hold NaN there.
kr::SeriesProfile profile(int p, bool with_uncertainty = true)
{
    kr::SeriesProfile s;
    s.time_start = night + 60.0 * p;
    s.time_stop = s.time_start + 60.0;
    s.retrieval_flag.assign(bins, kr::kBinRetrieved);
    const size_t low = p == 0 ? 5 : 4, top = p == 0 ? 40 : 45;
    for (size_t i = 0; i < bins; ++i)
        if (p == 2 || i >= top)
            s.retrieval_flag[i] = kr::kBinAboveReference;
        else if (i < low)
            s.retrieval_flag[i] = kr::kBinBelowLowest;
    if (p == 0)
        s.retrieval_flag[12] = kr::kBinCleared;
    // Notes beside the status, which the file keeps bit for bit.
    if (p < 2) {
        s.retrieval_flag[2] |= kr::kBinSignalLost;
        s.retrieval_flag[7] |= kr::kBinLowSnr;
        s.retrieval_flag[8] |= kr::kBinLowSnr | kr::kBinSignalLost;
        s.retrieval_flag[9] |= kr::kBinSaturated;
        s.retrieval_flag[10] |= kr::kBinBridged;
        s.retrieval_flag[48] |= kr::kBinLowSnr | kr::kBinBelowOverlap;
        s.retrieval_flag[13] |= kr::kBinOverlapCorrected; // bit 7: 128, an unsigned byte
    }
    for (int k = 0; k < field_count; ++k) {
        if (k >= first_spread && !with_uncertainty)
            continue;
        std::vector<double> &v = s.*given[k];
        for (size_t i = 0; i < bins; ++i) {
            const bool outside = kr::bin_status(s.retrieval_flag[i]) >= kr::kBinBelowLowest;
            v.push_back(retrieved(k) && (outside || (p == 0 && i == 12)) ? 0.0 : value(k, p, i));
        }
        if (p == 0 && retrieved(k))
            v[20] = nan;
    }
    s.reference_altitude = p == 2 ? nan : 1200.0 + p;
    s.aerosol_optical_depth = p == 2 ? nan : 0.05 + 0.01 * p;
    // Profile 0 warned twice, 1 not at all, 2 not retrieved.
    s.retrieval_status = p == 0 ? kr::warning_bit(kr::WarningCode::not_molecular) |
                                      kr::warning_bit(kr::WarningCode::file)
                         : p == 2 ? kr::kNotRetrieved
                                  : 0;
    if (with_uncertainty && p != 2) {
        s.aerosol_optical_depth_uncertainty = 0.004 + p * 1e-4;
        s.aerosol_optical_depth_p16 = 0.046 + p * 1e-4;
        s.aerosol_optical_depth_p84 = 0.054 + p * 1e-4;
    }
    return s;
}

// What the file must hold for field k of profile p at bin i.
double expected(int k, int p, size_t i)
{
    const kr::SeriesProfile s = profile(p);
    if (retrieved(k) && kr::bin_status(s.retrieval_flag[i]) >= kr::kBinBelowLowest)
        return nan;
    return (s.*given[k])[i];
}

// The InputError message of a call, or "<no error>".
std::string error_of(const std::function<void()> &call)
{
    try {
        call();
    } catch (const kr::InputError &e) {
        return e.what();
    }
    return "<no error>";
}

bool same(double a, double b)
{
    return std::isnan(a) ? std::isnan(b) : a == b;
}

std::string bytes_of(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The standard output and exit status of a shell command.
int run(const std::string &command, std::string &output)
{
    output.clear();
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    char buf[4096];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, pipe)) > 0)
        output.append(buf, got);
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool on_path(const std::string &program)
{
    std::string out;
    return run("command -v " + program + " >/dev/null 2>&1", out) == 0;
}

class NetcdfSeries : public ::testing::Test {
  protected:
    void SetUp() override
    {
        if (!kr::netcdf_available())
            GTEST_SKIP() << "built without netCDF";
        dir = fs::path(::testing::TempDir()) /
              (std::string("kr_netcdf_") +
               ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
               std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // The three profiles, with a warning added during the run.
    fs::path write_night(const std::string &name, bool with_uncertainty = true)
    {
        const fs::path path = dir / name;
        kr::SeriesWriter writer(path.string(), layout(with_uncertainty));
        for (int p = 0; p < 3; ++p)
            writer.append(profile(p, with_uncertainty));
        writer.add_attribute("warnings", "replaced below");
        writer.add_attribute("warnings", warning);
        writer.close();
        EXPECT_EQ(writer.profiles(), 3u);
        return path;
    }

    fs::path dir;
};

#ifdef KR_TEST_NETCDF_C

struct Reader {
    int ncid = -1;
    explicit Reader(const fs::path &path)
    {
        EXPECT_EQ(nc_open(path.c_str(), NC_NOWRITE, &ncid), NC_NOERR);
    }
    ~Reader() { nc_close(ncid); }

    int var(const std::string &name) const
    {
        int id = -2;
        EXPECT_EQ(nc_inq_varid(ncid, name.c_str(), &id), NC_NOERR) << name;
        return id;
    }
    bool has_var(const std::string &name) const
    {
        int id;
        return nc_inq_varid(ncid, name.c_str(), &id) == NC_NOERR;
    }
    // A text attribute, or "<none>".
    std::string text(int varid, const std::string &name) const
    {
        size_t len = 0;
        nc_type type;
        if (nc_inq_att(ncid, varid, name.c_str(), &type, &len) != NC_NOERR || type != NC_CHAR)
            return "<none>";
        std::string s(len, '\0');
        nc_get_att_text(ncid, varid, name.c_str(), &s[0]);
        return s;
    }
    std::vector<double> doubles(const std::string &name) const
    {
        const int id = var(name);
        int ndims = 0;
        nc_inq_varndims(ncid, id, &ndims);
        std::vector<int> dims(static_cast<size_t>(ndims));
        nc_inq_vardimid(ncid, id, dims.data());
        size_t total = 1;
        for (int d : dims) {
            size_t len = 0;
            nc_inq_dimlen(ncid, d, &len);
            total *= len;
        }
        std::vector<double> v(total);
        EXPECT_EQ(nc_get_var_double(ncid, id, v.data()), NC_NOERR) << name;
        return v;
    }
    size_t dim(const std::string &name) const
    {
        int id = -1;
        size_t len = 0;
        EXPECT_EQ(nc_inq_dimid(ncid, name.c_str(), &id), NC_NOERR) << name;
        nc_inq_dimlen(ncid, id, &len);
        return len;
    }
};

TEST_F(NetcdfSeries, ReadBackWithTheCLibrary)
{
    const fs::path path = write_night("night.nc");
    Reader nc(path);

    int format = 0;
    nc_inq_format(nc.ncid, &format);
    EXPECT_EQ(format, NC_FORMAT_NETCDF4);
    EXPECT_EQ(nc.dim("time"), 3u);
    EXPECT_EQ(nc.dim("range"), bins);
    EXPECT_EQ(nc.dim("nv"), 2u);
    int unlimited = -1, time_dim = -2;
    nc_inq_unlimdim(nc.ncid, &unlimited);
    nc_inq_dimid(nc.ncid, "time", &time_dim);
    EXPECT_EQ(unlimited, time_dim);

    // Global attributes: the writer's, the layout's, the ones added at close.
    EXPECT_EQ(nc.text(NC_GLOBAL, "Conventions"), "CF-1.8");
    EXPECT_EQ(nc.text(NC_GLOBAL, "title"), "test night");
    EXPECT_EQ(nc.text(NC_GLOBAL, "source"), "ground-based lidar");
    EXPECT_EQ(nc.text(NC_GLOBAL, "history"), "kavo-retrieve 1.0 --z-ref 1.2");
    EXPECT_EQ(nc.text(NC_GLOBAL, "institution"), "<none>");
    EXPECT_EQ(nc.text(NC_GLOBAL, "warnings"), warning);
    double station = 0;
    EXPECT_EQ(nc_get_att_double(nc.ncid, NC_GLOBAL, "station_altitude", &station), NC_NOERR);
    EXPECT_EQ(station, 120.0);

    // Coordinates.
    const int time = nc.var("time");
    EXPECT_EQ(nc.text(time, "units"), "seconds since 1970-01-01 00:00:00 UTC");
    EXPECT_EQ(nc.text(time, "standard_name"), "time");
    EXPECT_EQ(nc.text(time, "calendar"), "standard");
    EXPECT_EQ(nc.text(time, "bounds"), "time_bnds");
    EXPECT_EQ(nc.doubles("time"), (std::vector<double>{night + 30, night + 90, night + 150}));
    EXPECT_EQ(nc.doubles("time_bnds"),
              (std::vector<double>{night, night + 60, night + 60, night + 120, night + 120,
                                   night + 180}));
    const kr::SeriesLayout l = layout();
    EXPECT_EQ(nc.doubles("range"), l.range_m);
    EXPECT_EQ(nc.doubles("height"), l.height_m);
    EXPECT_EQ(nc.doubles("altitude"), l.altitude_m);
    EXPECT_EQ(nc.text(nc.var("range"), "units"), "m");
    EXPECT_EQ(nc.text(nc.var("height"), "long_name"), "height above the station");
    const int altitude = nc.var("altitude");
    EXPECT_EQ(nc.text(altitude, "positive"), "up");
    EXPECT_EQ(nc.text(nc.var("height"), "positive"), "up");

    // The station's position as scalars, in the units CF names for them.
    for (const auto &[name, units, value] :
         {std::tuple<const char *, const char *, double>{"latitude", "degrees_north", 47.5},
          {"longitude", "degrees_east", 8.25},
          {"station_altitude", "m", 120.0}}) {
        SCOPED_TRACE(name);
        const int id = nc.var(name);
        int ndims = -1;
        nc_inq_varndims(nc.ncid, id, &ndims);
        EXPECT_EQ(ndims, 0);
        EXPECT_EQ(nc.text(id, "units"), units);
        EXPECT_EQ(nc.doubles(name), std::vector<double>{value});
    }

    // CF standard names where CF has one for the quantity; none for the
    // backscatter, the signal and the lidar's own optical depth.
    const std::pair<const char *, const char *> standard_names[] = {
        {"time", "time"},
        {"height", "height"},
        {"altitude", "altitude"},
        {"station_altitude", "altitude"},
        {"latitude", "latitude"},
        {"longitude", "longitude"},
        {"aerosol_extinction",
         "volume_extinction_coefficient_in_air_due_to_ambient_aerosol_particles"},
        {"aerosol_optical_depth", "atmosphere_optical_thickness_due_to_ambient_aerosol_particles"},
        {"range", "<none>"},
        {"range_corrected_signal", "<none>"},
        {"backscatter", "<none>"},
        {"aerosol_backscatter", "<none>"},
        {"molecular_backscatter", "<none>"},
        {"optical_depth", "<none>"},
        {"reference_altitude", "<none>"},
        // The standard uncertainty takes CF's modifier where the quantity
        // has a standard name; the percentiles have none.
        {"aerosol_extinction_uncertainty",
         "volume_extinction_coefficient_in_air_due_to_ambient_aerosol_particles standard_error"},
        {"aerosol_optical_depth_uncertainty",
         "atmosphere_optical_thickness_due_to_ambient_aerosol_particles standard_error"},
        {"backscatter_uncertainty", "<none>"},
        {"optical_depth_uncertainty", "<none>"},
        {"aerosol_extinction_p16", "<none>"},
        {"aerosol_optical_depth_p84", "<none>"},
    };
    for (const auto &[name, standard_name] : standard_names)
        EXPECT_EQ(nc.text(nc.var(name), "standard_name"), standard_name) << name;

    // Every profile variable: attributes, storage and values.
    for (int k = 0; k < field_count; ++k) {
        SCOPED_TRACE(names[k]);
        const int id = nc.var(names[k]);
        EXPECT_EQ(nc.text(id, "units"), units[k]);
        EXPECT_EQ(nc.text(id, "coordinates"), "altitude height latitude longitude");
        const std::string long_name = nc.text(id, "long_name");
        EXPECT_NE(long_name, "<none>");
        EXPECT_EQ(long_name.find("standard uncertainty") != std::string::npos,
                  k >= first_spread && k < first_percentile)
            << long_name;
        EXPECT_EQ(long_name.find(k < 14 ? "16th percentile" : "84th percentile") !=
                      std::string::npos,
                  k >= first_percentile)
            << long_name;
        // A product names its spread and its bins' flags; the spread has
        // neither of its own.
        const std::string n = names[k];
        EXPECT_EQ(nc.text(id, "ancillary_variables"),
                  k >= 1 && k <= 4   ? n + "_uncertainty " + n + "_p16 " + n + "_p84 retrieval_flag"
                  : k < first_spread ? "retrieval_flag"
                                     : "<none>");
        double fill = 0;
        EXPECT_EQ(nc_get_att_double(nc.ncid, id, "_FillValue", &fill), NC_NOERR);
        EXPECT_TRUE(std::isnan(fill));
        int storage = -1, shuffle = 0, deflate = 0, level = 0;
        size_t chunk[2] = {0, 0};
        nc_inq_var_chunking(nc.ncid, id, &storage, chunk);
        nc_inq_var_deflate(nc.ncid, id, &shuffle, &deflate, &level);
        // The default chunks: an hour of minute profiles by at most the
        // bins there are; deflated at level 2 after the shuffle.
        EXPECT_EQ(storage, NC_CHUNKED);
        EXPECT_EQ(chunk[0], kr::SeriesLayout::kDefaultChunkProfiles);
        EXPECT_EQ(chunk[1], bins);
        EXPECT_TRUE(shuffle && deflate);
        EXPECT_EQ(level, kr::SeriesLayout::kDefaultCompression);

        const std::vector<double> v = nc.doubles(names[k]);
        ASSERT_EQ(v.size(), 3 * bins);
        for (int p = 0; p < 3; ++p)
            for (size_t i = 0; i < bins; ++i)
                EXPECT_TRUE(same(v[p * bins + i], expected(k, p, i)))
                    << "profile " << p << " bin " << i << ": " << v[p * bins + i];
    }

    const int flag = nc.var("retrieval_flag");
    nc_type flag_type = 0;
    nc_inq_vartype(nc.ncid, flag, &flag_type);
    EXPECT_EQ(flag_type, NC_UBYTE);
    // CF flags: the status's four values under mask 3, then each note's
    // bit as its own mask and value, each with its meaning.
    for (const auto &[att, want] : {std::pair<const char *, std::vector<int>>{
                                        "flag_values", {0, 1, 2, 3, 4, 8, 16, 32, 64, 128}},
                                    {"flag_masks", {3, 3, 3, 3, 4, 8, 16, 32, 64, 128}}}) {
        SCOPED_TRACE(att);
        unsigned char got[16] = {};
        size_t count = 0;
        nc_type type = 0;
        ASSERT_EQ(nc_inq_att(nc.ncid, flag, att, &type, &count), NC_NOERR);
        ASSERT_LE(count, 16u);
        nc_get_att_uchar(nc.ncid, flag, att, got);
        EXPECT_EQ(type, NC_UBYTE);
        EXPECT_EQ(std::vector<int>(got, got + count), want);
    }
    EXPECT_EQ(nc.text(flag, "flag_meanings"),
              "retrieved cleared below_lowest_altitude above_reference low_signal_to_noise "
              "signal_lost saturated bridged below_overlap overlap_corrected");
    std::vector<unsigned char> flags(3 * bins);
    nc_get_var_uchar(nc.ncid, flag, flags.data());
    for (int p = 0; p < 3; ++p)
        for (size_t i = 0; i < bins; ++i)
            EXPECT_EQ(flags[p * bins + i], profile(p).retrieval_flag[i]) << p << " " << i;

    EXPECT_EQ(nc.text(flag, "coordinates"), "altitude height latitude longitude");
    for (const char *name : {"reference_altitude", "aerosol_optical_depth"})
        EXPECT_EQ(nc.text(nc.var(name), "coordinates"), "latitude longitude") << name;
    EXPECT_EQ(nc.text(nc.var("reference_altitude"), "units"), "m");
    EXPECT_EQ(nc.text(nc.var("aerosol_optical_depth"), "units"), "1");
    const std::vector<double> reference = nc.doubles("reference_altitude");
    const std::vector<double> aod = nc.doubles("aerosol_optical_depth");
    ASSERT_EQ(reference.size(), 3u);
    ASSERT_EQ(aod.size(), 3u);
    EXPECT_EQ(reference[0], 1200.0);
    EXPECT_EQ(reference[1], 1201.0);
    EXPECT_TRUE(std::isnan(reference[2]));
    EXPECT_EQ(aod[1], 0.05 + 0.01);
    EXPECT_TRUE(std::isnan(aod[2]));
    EXPECT_EQ(nc.text(nc.var("aerosol_optical_depth"), "ancillary_variables"),
              "aerosol_optical_depth_uncertainty aerosol_optical_depth_p16 "
              "aerosol_optical_depth_p84 retrieval_status");
    EXPECT_EQ(nc.text(nc.var("reference_altitude"), "ancillary_variables"), "retrieval_status");

    // The profiles' warnings: a bit each, the core's, as CF flags of the
    // masks alone.
    const int status = nc.var("retrieval_status");
    nc_type status_type = 0;
    nc_inq_vartype(nc.ncid, status, &status_type);
    EXPECT_EQ(status_type, NC_INT);
    std::vector<int> masks(kr::kWarningMeaningCount + 1, -1);
    size_t mask_count = 0;
    nc_type mask_type = 0;
    ASSERT_EQ(nc_inq_att(nc.ncid, status, "flag_masks", &mask_type, &mask_count), NC_NOERR);
    EXPECT_EQ(mask_type, NC_INT);
    ASSERT_EQ(mask_count, kr::kWarningMeaningCount);
    nc_get_att_int(nc.ncid, status, "flag_masks", masks.data());
    masks.resize(mask_count);
    EXPECT_EQ(masks, (std::vector<int>{1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096,
                                       8192, 16384, 32768}));
    EXPECT_EQ(nc.text(status, "flag_values"), "<none>");
    size_t values_count = 0;
    EXPECT_NE(nc_inq_att(nc.ncid, status, "flag_values", &mask_type, &values_count), NC_NOERR);
    EXPECT_EQ(nc.text(status, "flag_meanings"),
              "not_retrieved profile_stops_at_bins_without_signal aerosol_optical_depth_below_zero "
              "retrieved_bins_negative_and_cleared reference_not_checked "
              "signal_around_reference_not_molecular reference_window_signal_to_noise_low "
              "layer_beyond_retrieved_bins monte_carlo_realisations_left_out "
              "input_file_skipped_or_bins_left_out retrieved_bins_below_molecular "
              "retrieval_range_saturated channel_is_raman_line glue_fit_poor "
              "glue_slope_changes_across_window glued_photon_channel_without_dead_time");
    EXPECT_EQ(nc.text(status, "standard_name"), "status_flag");
    EXPECT_EQ(nc.text(flag, "standard_name"), "status_flag");
    EXPECT_EQ(nc.doubles("retrieval_status"), (std::vector<double>{512 + 32, 0, 1}));
    // No warning as a global attribute: they are the profiles'.
    int globals = 0;
    nc_inq_natts(nc.ncid, &globals);
    for (int a = 0; a < globals; ++a) {
        char name[NC_MAX_NAME + 1] = {};
        nc_inq_attname(nc.ncid, NC_GLOBAL, a, name);
        EXPECT_NE(std::string(name).rfind("warning_", 0), 0u) << name;
    }
    for (const auto &[name, value] :
         {std::pair<const char *, double kr::SeriesProfile::*>{
              "aerosol_optical_depth_uncertainty",
              &kr::SeriesProfile::aerosol_optical_depth_uncertainty},
          {"aerosol_optical_depth_p16", &kr::SeriesProfile::aerosol_optical_depth_p16},
          {"aerosol_optical_depth_p84", &kr::SeriesProfile::aerosol_optical_depth_p84}}) {
        SCOPED_TRACE(name);
        const std::vector<double> v = nc.doubles(name);
        ASSERT_EQ(v.size(), 3u);
        for (int p = 0; p < 3; ++p)
            EXPECT_TRUE(same(v[p], profile(p).*value)) << p << ": " << v[p];
        EXPECT_EQ(nc.text(nc.var(name), "units"), "1");
    }
}

TEST_F(NetcdfSeries, WithoutUncertaintyTheVariablesAreAbsent)
{
    const fs::path path = write_night("plain.nc", false);
    Reader nc(path);
    for (int k = first_spread; k < field_count; ++k)
        EXPECT_FALSE(nc.has_var(names[k])) << names[k];
    for (const char *name : {"aerosol_optical_depth_uncertainty", "aerosol_optical_depth_p16",
                             "aerosol_optical_depth_p84"})
        EXPECT_FALSE(nc.has_var(name)) << name;
    EXPECT_EQ(nc.text(nc.var("aerosol_optical_depth"), "ancillary_variables"), "retrieval_status");
    EXPECT_EQ(nc.text(nc.var("backscatter"), "ancillary_variables"), "retrieval_flag");
    const std::vector<double> b = nc.doubles("backscatter");
    ASSERT_EQ(b.size(), 3 * bins);
    EXPECT_EQ(b[bins + 10], value(1, 1, 10));
}

// A layout without the station's position writes no position variables
// and names none as coordinates.
TEST_F(NetcdfSeries, WithoutAStationThereAreNoPositionVariables)
{
    const fs::path path = dir / "nowhere.nc";
    kr::SeriesLayout l = layout();
    l.station.reset();
    kr::SeriesWriter writer(path.string(), l);
    writer.append(profile(0));
    writer.close();
    Reader nc(path);
    for (const char *name : {"latitude", "longitude", "station_altitude"})
        EXPECT_FALSE(nc.has_var(name)) << name;
    EXPECT_EQ(nc.text(nc.var("backscatter"), "coordinates"), "altitude height");
    EXPECT_EQ(nc.text(nc.var("retrieval_flag"), "coordinates"), "altitude height");
    EXPECT_EQ(nc.text(nc.var("aerosol_optical_depth"), "coordinates"), "<none>");
}

// A writer dropped without close() (an exception on the way out of a run)
// removes its temporary: the file of that name keeps what it held, and
// nothing else is left in the folder.
TEST_F(NetcdfSeries, ADroppedWriterLeavesThePreviousFile)
{
    const fs::path path = write_night("dropped.nc");
    std::string before;
    {
        std::ifstream f(path, std::ios::binary);
        before.assign(std::istreambuf_iterator<char>(f), {});
    }
    {
        kr::SeriesWriter writer(path.string(), layout());
        writer.append(profile(0));
        kr::SeriesWriter moved(std::move(writer));
        moved.append(profile(1));
        moved.add_attribute("warnings", "not written");
        EXPECT_THROW(writer.append(profile(2)), kr::InputError);
        // The temporary beside the file, not the file, is written.
        size_t entries = 0;
        for (const auto &e : fs::directory_iterator(dir)) {
            ++entries;
            (void)e;
        }
        EXPECT_EQ(entries, 2u);
    }
    std::string after;
    {
        std::ifstream f(path, std::ios::binary);
        after.assign(std::istreambuf_iterator<char>(f), {});
    }
    EXPECT_TRUE(before == after) << "the dropped writer changed the file";
    size_t entries = 0;
    for (const auto &e : fs::directory_iterator(dir)) {
        ++entries;
        EXPECT_EQ(e.path().filename(), "dropped.nc");
    }
    EXPECT_EQ(entries, 1u);
    Reader nc(path);
    EXPECT_EQ(nc.dim("time"), 3u);
    EXPECT_EQ(nc.text(NC_GLOBAL, "warnings"), warning);
}

// finish() completes the temporary; the final name changes at commit().
TEST_F(NetcdfSeries, TheFileAppearsAtCommit)
{
    const fs::path path = dir / "late.nc";
    kr::SeriesWriter writer(path.string(), layout());
    writer.append(profile(0));
    writer.finish();
    EXPECT_FALSE(fs::exists(path));
    writer.commit();
    EXPECT_TRUE(fs::exists(path));
    Reader nc(path);
    EXPECT_EQ(nc.dim("time"), 1u);
}

// A refused profile writes nothing: the profiles around it are all the
// file holds.
TEST_F(NetcdfSeries, RefusedProfilesLeaveTheFileAsItWas)
{
    const fs::path path = dir / "refused.nc";
    using Change = std::function<void(kr::SeriesProfile &)>;
    const struct {
        const char *name;
        Change change;
        const char *message;
    } cases[] = {
        {"short backscatter", [](kr::SeriesProfile &p) { p.backscatter.pop_back(); },
         "profile 2: backscatter has 49 values, expected 50 (one per range bin)"},
        {"long flags", [](kr::SeriesProfile &p) { p.retrieval_flag.push_back(0); },
         "profile 2: retrieval_flag has 51 values, expected 50"},
        {"missing uncertainty", [](kr::SeriesProfile &p) { p.optical_depth_uncertainty.clear(); },
         "optical_depth_uncertainty has 0 values, expected 50"},
        {"short percentile", [](kr::SeriesProfile &p) { p.aerosol_extinction_p84.pop_back(); },
         "aerosol_extinction_p84 has 49 values, expected 50"},
        {"unknown warning bit", [](kr::SeriesProfile &p) { p.retrieval_status = 1u << 20; },
         "retrieval_status is 1048576, expected bits of 65535"},
        {"stop before start", [](kr::SeriesProfile &p) { p.time_stop = p.time_start - 1; },
         "is before time_start"},
        {"NaN time", [](kr::SeriesProfile &p) { p.time_start = nan; }, "must be finite"},
        {"same time again",
         [](kr::SeriesProfile &p) {
             p.time_start -= 60;
             p.time_stop -= 60;
         },
         "is not after the previous profile's"},
    };
    kr::SeriesWriter writer(path.string(), layout());
    writer.append(profile(0));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        kr::SeriesProfile p = profile(1);
        c.change(p);
        const std::string what = error_of([&] { writer.append(p); });
        EXPECT_EQ(what.rfind(path.string() + ": ", 0), 0u) << what;
        EXPECT_NE(what.find(c.message), std::string::npos) << what;
    }
    // Uncertainties given to a layout without them would be lost.
    kr::SeriesWriter plain((dir / "plain.nc").string(), layout(false));
    EXPECT_NE(error_of([&] { plain.append(profile(0)); })
                  .find("backscatter_uncertainty is given, but the series layout has no "
                        "uncertainties"),
              std::string::npos);
    kr::SeriesProfile aod_sigma = profile(0, false);
    aod_sigma.aerosol_optical_depth_uncertainty = 0.01;
    EXPECT_NE(error_of([&] { plain.append(aod_sigma); })
                  .find("aerosol_optical_depth_uncertainty is 0.01, but the series layout has no "
                        "uncertainties"),
              std::string::npos);
    writer.append(profile(1));
    writer.close();
    EXPECT_EQ(writer.profiles(), 2u);
    Reader nc(path);
    EXPECT_EQ(nc.dim("time"), 2u);
    const std::vector<double> b = nc.doubles("backscatter");
    ASSERT_EQ(b.size(), 2 * bins);
    EXPECT_EQ(b[bins + 10], value(1, 1, 10));
}

#endif // KR_TEST_NETCDF_C

#ifdef KR_TEST_HDF5

// One stored chunk as HDF5 holds it: its bytes and its filter mask.
struct StoredChunk {
    std::vector<unsigned char> bytes;
    uint32_t mask = 0;
    bool operator==(const StoredChunk &o) const { return bytes == o.bytes && mask == o.mask; }
};

// The filters of a dataset (id and parameters, in order) and its chunks,
// read raw with HDF5.
struct StoredVariable {
    std::vector<std::vector<unsigned>> filters;
    std::vector<hsize_t> dims, chunk_dims;
    std::vector<StoredChunk> chunks; // row by row
};

StoredVariable stored(const fs::path &path, const char *name)
{
    StoredVariable v;
    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    EXPECT_GE(file, 0) << path;
    const hid_t ds = H5Dopen2(file, name, H5P_DEFAULT);
    EXPECT_GE(ds, 0) << name;
    const hid_t dcpl = H5Dget_create_plist(ds);
    for (int f = 0; f < H5Pget_nfilters(dcpl); ++f) {
        unsigned flags = 0, cd[8] = {};
        size_t ncd = 8;
        char fname[64];
        const H5Z_filter_t id = H5Pget_filter2(dcpl, static_cast<unsigned>(f), &flags, &ncd, cd,
                                               sizeof fname, fname, nullptr);
        std::vector<unsigned> entry{static_cast<unsigned>(id)};
        entry.insert(entry.end(), cd, cd + ncd);
        v.filters.push_back(entry);
    }
    v.dims.resize(2);
    v.chunk_dims.resize(2);
    const hid_t space = H5Dget_space(ds);
    H5Sget_simple_extent_dims(space, v.dims.data(), nullptr);
    H5Pget_chunk(dcpl, 2, v.chunk_dims.data());
    for (hsize_t t = 0; t < v.dims[0]; t += v.chunk_dims[0])
        for (hsize_t r = 0; r < v.dims[1]; r += v.chunk_dims[1]) {
            const hsize_t offset[2] = {t, r};
            hsize_t size = 0;
            EXPECT_GE(H5Dget_chunk_storage_size(ds, offset, &size), 0);
            StoredChunk c;
            c.bytes.resize(size);
            EXPECT_GE(H5Dread_chunk(ds, H5P_DEFAULT, offset, &c.mask, c.bytes.data()), 0)
                << name << " chunk at " << t << ", " << r;
            v.chunks.push_back(c);
        }
    H5Sclose(space);
    H5Pclose(dcpl);
    H5Dclose(ds);
    H5Fclose(file);
    return v;
}

// A storage of the (time, range) variables, and the night written with it.
struct ChunkCase {
    const char *name;
    int level;
    size_t chunk_profiles, chunk_bins;
    int profiles;
    bool noise; // the signal as random bits, which deflate cannot shrink
};

class ChunkStorage : public NetcdfSeries, public ::testing::WithParamInterface<ChunkCase> {
  protected:
    kr::SeriesProfile night_profile(int p) const
    {
        kr::SeriesProfile s = profile(p);
        if (GetParam().noise) {
            std::mt19937_64 bits(static_cast<uint64_t>(p) + 11);
            for (double &v : s.range_corrected_signal) {
                do {
                    const uint64_t b = bits();
                    std::memcpy(&v, &b, sizeof v);
                } while (!std::isfinite(v));
            }
        }
        return s;
    }
};

// The writer's chunks are those HDF5 makes of the same values through the
// same filters (netCDF writing each profile with nc_put_vara), byte for
// byte, with the same filter masks: the shuffle and deflate as HDF5 applies
// them, and the fill value where the last chunks reach past the profiles
// or the bins.
TEST_P(ChunkStorage, ChunksAreThoseOfHdf5sOwnFilters)
{
    const ChunkCase c = GetParam();
    kr::SeriesLayout l = layout();
    l.compression = c.level;
    l.chunk_profiles = c.chunk_profiles;
    l.chunk_bins = c.chunk_bins;
    const fs::path ours = dir / "ours.nc", theirs = dir / "theirs.nc";
    {
        kr::SeriesWriter writer(ours.string(), l);
        for (int p = 0; p < c.profiles; ++p)
            writer.append(night_profile(p));
        writer.close();
    }

    // The same two variables written by netCDF and HDF5's own filters.
    int ncid = -1, time_dim = -1, range_dim = -1, signal = -1, flag = -1;
    ASSERT_EQ(nc_create(theirs.c_str(), NC_NETCDF4 | NC_CLOBBER, &ncid), NC_NOERR);
    nc_def_dim(ncid, "time", NC_UNLIMITED, &time_dim);
    nc_def_dim(ncid, "range", bins, &range_dim);
    const int dims[2] = {time_dim, range_dim};
    nc_def_var(ncid, "range_corrected_signal", NC_DOUBLE, 2, dims, &signal);
    nc_def_var(ncid, "retrieval_flag", NC_UBYTE, 2, dims, &flag);
    const size_t chunks[2] = {c.chunk_profiles, std::min(c.chunk_bins, bins)};
    for (const int var : {signal, flag}) {
        ASSERT_EQ(nc_def_var_chunking(ncid, var, NC_CHUNKED, chunks), NC_NOERR);
        if (c.level > 0) {
            ASSERT_EQ(nc_def_var_deflate(ncid, var, var == signal, 1, c.level), NC_NOERR);
        }
    }
    ASSERT_EQ(nc_def_var_fill(ncid, signal, NC_FILL, &nan), NC_NOERR);
    ASSERT_EQ(nc_enddef(ncid), NC_NOERR);
    for (int p = 0; p < c.profiles; ++p) {
        const kr::SeriesProfile s = night_profile(p);
        std::vector<unsigned char> f(s.retrieval_flag.begin(), s.retrieval_flag.end());
        const size_t start[2] = {static_cast<size_t>(p), 0}, count[2] = {1, bins};
        ASSERT_EQ(nc_put_vara_double(ncid, signal, start, count, s.range_corrected_signal.data()),
                  NC_NOERR);
        ASSERT_EQ(nc_put_vara_uchar(ncid, flag, start, count, f.data()), NC_NOERR);
    }
    ASSERT_EQ(nc_close(ncid), NC_NOERR);

    for (const char *name : {"range_corrected_signal", "retrieval_flag"}) {
        SCOPED_TRACE(name);
        const StoredVariable a = stored(ours, name), b = stored(theirs, name);
        EXPECT_EQ(a.filters, b.filters);
        // The shuffle and deflate on the doubles, the deflate alone on the
        // flags' bytes; nothing at level 0.
        const bool doubles = std::string(name) == "range_corrected_signal";
        EXPECT_EQ(a.filters.size(), c.level == 0 ? 0u : doubles ? 2u : 1u);
        EXPECT_EQ(a.dims, b.dims);
        EXPECT_EQ(a.chunk_dims, b.chunk_dims);
        ASSERT_EQ(a.chunks.size(), b.chunks.size());
        for (size_t k = 0; k < a.chunks.size(); ++k)
            EXPECT_TRUE(a.chunks[k] == b.chunks[k])
                << "chunk " << k << ": " << a.chunks[k].bytes.size() << " bytes, mask "
                << a.chunks[k].mask << "; HDF5's " << b.chunks[k].bytes.size() << " bytes, mask "
                << b.chunks[k].mask;
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, ChunkStorage,
                         ::testing::Values(
                             // The default: a partial row of 3 profiles, the 50 bins in one column.
                             ChunkCase{"default", 2, 60, 1000, 3, false},
                             // Rows of 2 (the last partial) by columns of 20 bins (the last of 10).
                             ChunkCase{"partial_rows_and_columns", 2, 2, 20, 5, false},
                             ChunkCase{"one_profile_a_chunk_level_9", 9, 1, 50, 3, false},
                             ChunkCase{"level_1_columns_of_7", 1, 3, 7, 3, false},
                             ChunkCase{"noise_level_6", 6, 2, 16, 3, true},
                             ChunkCase{"no_filters", 0, 2, 16, 3, false}),
                         [](const ::testing::TestParamInfo<ChunkCase> &info) {
                             return info.param.name;
                         });

// Compressed by a pool's threads (the program's path) or by the writer's own
// thread, rows waiting or not: the same bytes.
TEST_F(NetcdfSeries, TheSameBytesWhicheverThreadCompresses)
{
    kr::SeriesLayout l = layout();
    l.chunk_profiles = 2;
    l.chunk_bins = 16;
    constexpr int profiles = 7;
    const fs::path alone = dir / "alone.nc", pooled = dir / "pooled.nc";
    {
        kr::SeriesWriter writer(alone.string(), l);
        for (int p = 0; p < profiles; ++p)
            writer.append(profile(p));
        writer.add_attribute("warnings", warning);
        writer.close();
    }
    for (const unsigned jobs : {1u, 4u}) {
        SCOPED_TRACE(jobs);
        kr::TaskQueue queue;
        kr::SeriesWriter writer(pooled.string(), l, &queue);
        kr::PoolExtras extras;
        extras.tasks = &queue;
        extras.thread_for_one_job = true;
        extras.at_end = [&] {
            writer.add_attribute("warnings", warning);
            writer.close();
        };
        kr::ordered_parallel(
            profiles, jobs, 2 * jobs,
            [](size_t p) { return kr::prepare_profile(layout(), profile(static_cast<int>(p))); },
            [&](size_t, kr::PreparedProfile &p) { writer.append(std::move(p)); }, extras);
        // 4 rows by 4 columns of 18 doubles and the flags.
        EXPECT_EQ(writer.stats().chunks, 4u * 4u * 19u);
        EXPECT_TRUE(bytes_of(alone) == bytes_of(pooled));
    }
}

#endif // KR_TEST_HDF5

TEST_F(NetcdfSeries, NcdumpListsTheVariablesWithUnits)
{
    if (!on_path("ncdump"))
        GTEST_SKIP() << "ncdump not found (Debian: netcdf-bin)";
    const fs::path path = write_night("night.nc");
    std::string header;
    ASSERT_EQ(run("ncdump -h '" + path.string() + "'", header), 0) << header;
    const char *const lines[] = {
        "time = UNLIMITED ; // (3 currently)",
        "range = 50 ;",
        "double time(time) ;",
        "double time_bnds(time, nv) ;",
        "double altitude(range) ;",
        "double range_corrected_signal(time, range) ;",
        "range_corrected_signal:units = \"mV km2\" ;",
        "double backscatter(time, range) ;",
        "backscatter:units = \"km-1 sr-1\" ;",
        "aerosol_extinction:units = \"km-1\" ;",
        "optical_depth:units = \"1\" ;",
        "molecular_backscatter:units = \"km-1 sr-1\" ;",
        "aerosol_extinction_uncertainty:units = \"km-1\" ;",
        "ubyte retrieval_flag(time, range) ;",
        "retrieval_flag:flag_masks = 3UB, 3UB, 3UB, 3UB, 4UB, 8UB, 16UB, 32UB, 64UB, 128UB ;",
        "retrieval_flag:flag_values = 0UB, 1UB, 2UB, 3UB, 4UB, 8UB, 16UB, 32UB, 64UB, 128UB ;",
        "double latitude ;",
        "latitude:units = \"degrees_north\" ;",
        "longitude:units = \"degrees_east\" ;",
        "station_altitude:standard_name = \"altitude\" ;",
        "height:standard_name = \"height\" ;",
        "standard_name = \"volume_extinction_coefficient_in_air_due_to_ambient_aerosol_particles\"",
        "reference_altitude:units = \"m\" ;",
        "aerosol_optical_depth:units = \"1\" ;",
        "int retrieval_status(time) ;",
        "retrieval_status:flag_masks = 1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048,",
        " 4096, 8192, 16384, 32768 ;",
        ":Conventions = \"CF-1.8\" ;",
    };
    for (const char *line : lines)
        EXPECT_NE(header.find(line), std::string::npos) << line << "\n" << header;
}

TEST_F(NetcdfSeries, XarrayDecodesTheSeries)
{
    const char *const python = "/usr/bin/python3";
    if (!fs::exists(python))
        GTEST_SKIP() << python << " not found";
    const fs::path path = write_night("night.nc");
    // The NaN pattern of backscatter, profile by profile, as 0 and 1.
    std::string mask;
    for (int p = 0; p < 3; ++p)
        for (size_t i = 0; i < bins; ++i)
            mask += std::isnan(expected(1, p, i)) ? '1' : '0';
    char first[32];
    std::snprintf(first, sizeof first, "%.17g", expected(1, 0, 5));
    const std::string script = R"(
import sys
try:
    import numpy as np, xarray as xr, netCDF4
except ImportError as e:
    print("SKIP", e)
    sys.exit(77)
path, mask, first, warning = sys.argv[1:5]
ds = xr.open_dataset(path)
assert ds.time.values[0] == np.datetime64("2026-12-23T21:00:30"), ds.time.values[0]
assert ds.time.values[2] == np.datetime64("2026-12-23T21:02:30"), ds.time.values[2]
b = ds.backscatter.values
assert b.shape == (3, 50), b.shape
expected = np.array([c == "1" for c in mask]).reshape(3, 50)
assert (np.isnan(b) == expected).all(), np.argwhere(np.isnan(b) != expected)
assert b[0, 5] == float(first), (b[0, 5], first)
assert ds.backscatter.attrs["units"] == "km-1 sr-1"
assert "altitude" in ds.backscatter.coords and "height" in ds.backscatter.coords
assert float(ds.backscatter.latitude) == 47.5 and float(ds.backscatter.longitude) == 8.25
assert ds.latitude.attrs["units"] == "degrees_north"
assert float(ds.station_altitude) == 120.0
assert ds.attrs["Conventions"] == "CF-1.8"
assert ds.attrs["warnings"] == warning, ds.attrs["warnings"]
assert ds.attrs["station_altitude"] == 120.0
assert ds.retrieval_flag.dtype == np.uint8, ds.retrieval_flag.dtype
assert np.isnan(ds.reference_altitude.values[2])
assert list(ds.retrieval_status.values) == [544, 0, 1], ds.retrieval_status.values
meanings = ds.retrieval_status.attrs["flag_meanings"].split()
masks = list(ds.retrieval_status.attrs["flag_masks"])
assert meanings[masks.index(1)] == "not_retrieved", meanings
assert meanings[masks.index(32)] == "signal_around_reference_not_molecular", meanings
print("OK")
)";
    const fs::path script_path = dir / "check.py";
    std::ofstream(script_path) << script;
    std::string out;
    const int status =
        run(std::string(python) + " '" + script_path.string() + "' '" + path.string() + "' " +
                mask + " " + first + " '" + warning + "' 2>&1",
            out);
    if (status == 77)
        GTEST_SKIP() << "python3 without xarray or netCDF4 (Debian: python3-xarray, "
                        "python3-netcdf4): "
                     << out;
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, "OK\n");
}

// Same inputs, another time, directory and file name: the same bytes.
TEST_F(NetcdfSeries, TheSameInputsGiveTheSameBytes)
{
    const fs::path a = write_night("a.nc");
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    fs::create_directories(dir / "elsewhere");
    const fs::path b = write_night("elsewhere/another-name.nc");
    const std::string first = bytes_of(a), second = bytes_of(b);
    ASSERT_GT(first.size(), 1000u);
    EXPECT_EQ(first.size(), second.size());
    EXPECT_TRUE(first == second) << "the two files differ";
}

// Layouts the writer refuses, before any file is made, and calls on a
// closed writer.
TEST_F(NetcdfSeries, RefusedLayoutsAndClosedWriters)
{
    const fs::path path = dir / "refused.nc";
    using Change = std::function<void(kr::SeriesLayout &)>;
    const struct {
        const char *name;
        Change change;
        const char *message;
    } cases[] = {
        {"no bins",
         [](kr::SeriesLayout &l) { l.range_m.clear(), l.height_m.clear(), l.altitude_m.clear(); },
         "the series layout has no range bins"},
        {"short heights", [](kr::SeriesLayout &l) { l.height_m.pop_back(); },
         "height_m has 49 values, expected 50"},
        {"NaN altitude", [](kr::SeriesLayout &l) { l.altitude_m[3] = nan; },
         "altitude_m[3] is nan, expected a finite number"},
        {"ranges not increasing", [](kr::SeriesLayout &l) { l.range_m[8] = l.range_m[7]; },
         "range_m[8] = 225 m is not above range_m[7] = 225 m"},
        {"Conventions",
         [](kr::SeriesLayout &l) {
             l.attributes.push_back({"Conventions", "x"});
         },
         "'Conventions' is the writer's own"},
        {"latitude beyond the pole", [](kr::SeriesLayout &l) { l.station->latitude_deg = 90.5; },
         "the latitude of the station is 90.5, expected -90 to 90 degrees north"},
        {"NaN longitude", [](kr::SeriesLayout &l) { l.station->longitude_deg = nan; },
         "the longitude of the station is nan, expected -180 to 360 degrees east"},
        {"infinite station altitude",
         [](kr::SeriesLayout &l) {
             l.station->altitude_m = std::numeric_limits<double>::infinity();
         },
         "the altitude of the station is inf, expected a finite number of metres"},
        {"duplicate name",
         [](kr::SeriesLayout &l) {
             l.number_attributes.push_back({"title", 1.0});
         },
         "'title' is given more than once"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        kr::SeriesLayout l = layout();
        c.change(l);
        const std::string what = error_of([&] { kr::SeriesWriter(path.string(), l); });
        EXPECT_EQ(what.rfind(path.string() + ": ", 0), 0u) << what;
        EXPECT_NE(what.find(c.message), std::string::npos) << what;
        EXPECT_FALSE(fs::exists(path));
    }

    const fs::path nowhere = dir / "no-such-dir" / "night.nc";
    EXPECT_EQ(error_of([&] { kr::SeriesWriter(nowhere.string(), layout()); }),
              nowhere.string() + ": cannot write: the folder " + (dir / "no-such-dir").string() +
                  " does not exist");
    EXPECT_EQ(error_of([&] { kr::SeriesWriter(dir.string(), layout()); }),
              dir.string() + ": cannot write: it is a folder");

    kr::SeriesWriter writer(path.string(), layout());
    writer.append(profile(0));
    EXPECT_EQ(error_of([&] { writer.add_attribute("history", "again"); }),
              path.string() + ": the global attribute 'history' is already written from the "
                              "series layout");
    writer.close();
    writer.close(); // a second close does nothing
    EXPECT_EQ(error_of([&] { writer.append(profile(1)); }),
              path.string() + ": profile 2: cannot append it, the file is already closed");
    EXPECT_EQ(error_of([&] { writer.add_attribute("warnings", "late"); }),
              path.string() + ": cannot add the attribute 'warnings': the file is already closed");
}

TEST(NetcdfWithout, OpeningSaysSo)
{
    if (kr::netcdf_available())
        GTEST_SKIP() << "built with netCDF";
    EXPECT_EQ(error_of([] { kr::SeriesWriter("night.nc", layout()); }),
              "night.nc: this kavo-retrieve was built without netCDF, so it writes no netCDF "
              "files");
}

} // namespace
