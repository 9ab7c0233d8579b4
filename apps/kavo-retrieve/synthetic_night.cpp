#include "synthetic_night.h"

#include "beam.h"
#include "errors.h"
#include "output/output_file.h"
#include "pipeline.h"
#include "random.h"
#include "settings.h"

#include <kavo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace kr {

void write_licel_file(const std::string &path, const LicelFile &file)
{
    const std::string bytes = write_licel(file);
    OutputFile out(path);
    std::fwrite(bytes.data(), 1, bytes.size(), out.open());
    out.note_errors();
    out.commit();
}

namespace {

constexpr int kSub = 8; // optical-depth steps per bin (even: bin centres on the grid)
constexpr double kBoundaryLayerBeta = 2.0e-3; // km^-1 sr^-1, inside the layer
constexpr double kBoundaryLayerEdge = 0.15;   // km, tanh width of its top
constexpr double kElevatedBeta = 1.5e-3, kElevatedHeight = 3.5, kElevatedWidth = 0.25;
constexpr double kCloudEdge = 0.05; // km, tanh width of the cloud's base and top
constexpr double kSmokeEdge = 0.1;  // km, the smoke layer's
constexpr double kUint32Max = 4294967295.0;

void check(const NightOptions &o, uint32_t index)
{
    if (o.bins == 0 || o.bins > 1000000)
        throw std::invalid_argument("synthetic night: bins must lie from 1 to 1000000, not " +
                                    std::to_string(o.bins));
    if (!(o.bin_width_m > 0.0 && o.bin_width_m <= 300.0))
        throw std::invalid_argument("synthetic night: the bin width must lie in (0, 300] m");
    if (!(o.zenith_deg >= 0.0 && o.zenith_deg < 90.0))
        throw std::invalid_argument("synthetic night: the zenith angle must lie in [0, 90) deg");
    if (o.seconds_per_file < 1 || o.seconds_per_file > 3600)
        throw std::invalid_argument("synthetic night: seconds_per_file must lie from 1 to 3600");
    if (!o.analog && !o.photon_counting)
        throw std::invalid_argument("synthetic night: the files need a dataset, analog or photon "
                                    "counting");
    if (o.pressure_hpa && !o.temperature_c)
        throw std::invalid_argument("synthetic night: a header pressure needs a temperature");
    if (!(o.adc_range_v > 0.0 && o.adc_range_v <= 100.0) || o.adc_bits < 1 || o.adc_bits > 24)
        throw std::invalid_argument("synthetic night: the ADC needs a range in (0, 100] V and 1 "
                                    "to 24 bits");
    if (!(o.dead_time_ns >= 0.0 && o.dead_time_ns < 1000.0))
        throw std::invalid_argument("synthetic night: the dead time must lie in [0, 1000) ns");
    if (!(o.return_scale >= 0.0 && o.return_scale <= 1e6))
        throw std::invalid_argument("synthetic night: the return scale must lie in [0, 1e6]");
    if (o.photon_shift_bins < -1000 || o.photon_shift_bins > 1000)
        throw std::invalid_argument("synthetic night: the photon shift must lie in -1000 .. 1000 "
                                    "bins");
    if (index >= o.count)
        throw std::invalid_argument("synthetic night: file " + std::to_string(index) +
                                    " of a night of " + std::to_string(o.count) + " files");
}

// Time through the night, 0 for the first file and 1 for the last.
double night_fraction(const NightOptions &o, uint32_t index)
{
    // A night of one file counts as its start, which avoids a division by zero.
    return o.count > 1 ? static_cast<double>(index) / static_cast<double>(o.count - 1) : 0.0;
}

// The file lies in the middle third of the night: the smoke's or the
// cloud's.
bool in_middle_third(const NightOptions &o, uint32_t index)
{
    const uint64_t i3 = 3ull * index;
    return i3 >= o.count && i3 < 2ull * o.count;
}

double boundary_layer_top(const NightOptions &o, uint32_t index)
{
    // A straight line in time from the early to the late height; a single file gets the early one.
    return NightModel::kBoundaryLayerEarly +
           (NightModel::kBoundaryLayerLate - NightModel::kBoundaryLayerEarly) *
               night_fraction(o, index);
}

// The file's aerosol at height z (km): backscatter of the 50-sr aerosol
// (the smoke's with it) and of the cloud, km^-1 sr^-1.
struct Aerosol {
    // Kept apart because each has its own lidar ratio when extinction is computed.
    double beta_haze = 0.0, beta_cloud = 0.0;
};

// A top hat of 1 from base to top with tanh edges of width `edge` (km): it
// integrates to its thickness exactly, so that a layer's optical depth is
// the stated one.
double top_hat(double z, double base, double top, double edge)
{
    return 0.5 * (std::tanh((z - base) / edge) - std::tanh((z - top) / edge));
}

struct Layers {
    double top = 0.0; // boundary layer, km
    bool smoke = false, cloud = false;

    Aerosol at(double z) const
    {
        Aerosol a;
        if (!(z < NightModel::kCleanAbove))
            return a;
        const double g = (z - kElevatedHeight) / kElevatedWidth;
        a.beta_haze = kBoundaryLayerBeta * 0.5 * (1.0 - std::tanh((z - top) / kBoundaryLayerEdge)) +
                      kElevatedBeta * std::exp(-0.5 * g * g);
        if (smoke) {
            constexpr double thickness = NightModel::kSmokeTop - NightModel::kSmokeBase;
            constexpr double beta =
                NightModel::kSmokeOpticalDepth / (NightModel::kAerosolLidarRatio * thickness);
            a.beta_haze +=
                beta * top_hat(z, NightModel::kSmokeBase, NightModel::kSmokeTop, kSmokeEdge);
        }
        if (cloud) {
            constexpr double thickness = NightModel::kCloudTop - NightModel::kCloudBase;
            constexpr double beta =
                NightModel::kCloudOpticalDepth / (NightModel::kCloudLidarRatio * thickness);
            a.beta_cloud =
                beta * top_hat(z, NightModel::kCloudBase, NightModel::kCloudTop, kCloudEdge);
        }
        return a;
    }
};

Layers layers_of(const NightOptions &o, uint32_t index)
{
    const bool middle = in_middle_third(o, index);
    return {boundary_layer_top(o, index), middle && !o.cloud, middle && o.cloud};
}

// The molecular backscatter cross-section kavo-retrieve takes by default
// for the wavelength, km^-1 sr^-1 per (molecule cm^-3).
double cross_section_x1e5(const NightOptions &o)
{
    Settings s;
    // Nanometres to angstrom, the unit of Settings: 532 nm becomes 5320. The other settings keep
    // their defaults, so the cross-section mode is the automatic one.
    s.wavelength = o.wavelength_nm * 10.0;
    return molecular_cross_section(s).x1e5;
}

// The molecular atmosphere of the header's temperature and pressure at the
// station (the standard atmosphere's without them), with kavo's datum at
// sea level as the retrieval takes it: the ground values of
// sea_level_atmosphere and altitudes of the station's plus the height.
struct Molecules {
    SeaLevelAtmosphere ground;
    double station_km = 0.0;

    explicit Molecules(const NightOptions &o)
    {
        Settings s;
        s.station_altitude = o.altitude_m / 1000.0;
        if (o.temperature_c) {
            s.temperature = *o.temperature_c + 273.15;
            s.temperature_at_station = true;
        }
        if (o.pressure_hpa) {
            s.pressure = *o.pressure_hpa;
            s.pressure_at_station = true;
        }
        ground = sea_level_atmosphere(s);
        station_km = s.station_altitude;
    }
    // Densities (cm^-3) at heights z (km above the station), into out.
    void density(const double *z, size_t n, double *out) const
    {
        for (size_t j = 0; j < n; ++j)
            out[j] = station_km + z[j];
        kavo(out, static_cast<int32_t>(n), ground.temperature, ground.pressure, out);
    }
};

// K / (the near-range limit of O beta T^2 / r^2 for the ground-level air):
// the constants that put that limit at the stated peak.
double system_constant(double peak, double beta_mol_ground)
{
    // For small r the overlap tends to 2 r^2 / kOverlapFull^2, so dividing by r^2 leaves this
    // finite value, while the transmission tends to 1.
    const double limit = 2.0 / (NightModel::kOverlapFull * NightModel::kOverlapFull);
    return peak / (limit * (kBoundaryLayerBeta + beta_mol_ground));
}

// O beta T^2 / r^2 at the bin centres (km^-3 sr^-1), and the molecular
// backscatter at height 0.
struct Attenuated {
    std::vector<double> value;
    double beta_mol_ground = 0.0;
};

Attenuated attenuated_backscatter(const NightOptions &o, uint32_t index)
{
    const uint32_t n = o.bins;
    const double w = o.bin_width_m / 1000.0; // km
    const double h = w / kSub;
    const double mu = cos_zenith(o.zenith_deg);
    const double cs = cross_section_x1e5(o);
    const Layers layers = layers_of(o, index);

    const size_t fine_n = static_cast<size_t>(n) * kSub + 1;
    std::vector<double> z(fine_n), density(fine_n);
    for (size_t j = 0; j < fine_n; ++j)
        z[j] = static_cast<double>(j) * h * mu;
    const Molecules molecules(o);
    molecules.density(z.data(), fine_n, density.data());

    // The optical depth along the line of sight, by trapezoids on the fine
    // grid, and the attenuated backscatter at the bin centres.
    constexpr double s_mol = 8.0 * kPi / 3.0;
    Attenuated out;
    out.value.resize(n);
    {
        double ground = 0.0;
        molecules.density(&ground, 1, &ground);
        out.beta_mol_ground = ground * cs;
    }
    double tau = 0.0, prev_alpha = 0.0;
    for (size_t j = 0; j < fine_n; ++j) {
        const Aerosol a = layers.at(z[j]);
        const double beta_mol = density[j] * cs;
        const double alpha = NightModel::kAerosolLidarRatio * a.beta_haze +
                             NightModel::kCloudLidarRatio * a.beta_cloud + s_mol * beta_mol;
        if (j > 0)
            tau += 0.5 * (alpha + prev_alpha) * h;
        prev_alpha = alpha;
        if (j % kSub == kSub / 2) {
            const double r = static_cast<double>(j) * h;
            const double beta = a.beta_haze + a.beta_cloud + beta_mol;
            const double o_r = o.overlap ? synthetic_night_overlap(r) : 1.0;
            out.value[j / kSub] = o_r * beta * std::exp(-2.0 * tau) / (r * r);
        }
    }
    return out;
}

// Zero, negative and NaN input gives 0, and large input gives the largest uint32_t. Both tests
// must come before the cast, because converting a double outside the target's range is undefined.
uint32_t clamp_round(double x)
{
    if (!(x > 0.0))
        return 0;
    if (x >= kUint32Max)
        return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(std::round(x));
}

int64_t shots_of(const NightOptions &o)
{
    return static_cast<int64_t>(NightModel::kLaserRateHz) * o.seconds_per_file;
}

LicelDataset dataset(const NightOptions &o, bool photon_counting)
{
    LicelDataset d;
    d.active = true;
    d.photon_counting = photon_counting;
    d.laser = 1;
    d.bins = o.bins;
    d.pmt_voltage = 800.0;
    d.bin_width_m = o.bin_width_m;
    d.wavelength_nm = o.wavelength_nm;
    d.polarisation = 'o';
    d.adc_bits = photon_counting ? 0 : o.adc_bits;
    d.shots = shots_of(o);
    d.adc_range_v = photon_counting ? 0.0 : o.adc_range_v;
    d.discriminator = photon_counting ? NightModel::kDiscriminator : 0.0;
    d.device_id = photon_counting ? "BC0" : "BT0";
    return d;
}

} // namespace

double synthetic_night_overlap(double r)
{
    if (r >= NightModel::kOverlapFull)
        return 1.0;
    const double x2 = (r / NightModel::kOverlapFull) * (r / NightModel::kOverlapFull);
    return x2 * (2.0 - x2);
}

// Picks fixed columns out of the time text, so it relies on that exact layout. The order is
// two-digit year, month, day, hour, a dot, minute, second; a start at 22:15:30 ends the name in
// 22.1530. Names therefore sort by time within a century.
std::string synthetic_night_file_name(int64_t start)
{
    const std::string t = licel_time_text(start); // dd/mm/yyyy hh:mm:ss
    return "a" + t.substr(8, 2) + t.substr(3, 2) + t.substr(0, 2) + t.substr(11, 2) + "." +
           t.substr(14, 2) + t.substr(17, 2);
}

NightTruth synthetic_night_truth(const NightOptions &o, uint32_t index)
{
    check(o, index);
    const uint32_t n = o.bins;
    const double h = o.bin_width_m / 1000.0 / kSub;
    const double mu = cos_zenith(o.zenith_deg);
    const double cs = cross_section_x1e5(o);
    const Layers layers = layers_of(o, index);

    NightTruth t;
    t.boundary_layer_top_km = layers.top;
    t.smoke = layers.smoke;
    t.cloud = layers.cloud;
    t.height_km.resize(n);
    for (uint32_t i = 0; i < n; ++i) // the bin centres of the fine grid, as the signal has them
        t.height_km[i] = static_cast<double>(static_cast<size_t>(i) * kSub + kSub / 2) * h * mu;
    t.beta_molecular.resize(n);
    Molecules(o).density(t.height_km.data(), n, t.beta_molecular.data());
    t.beta_aerosol.resize(n);
    t.ext_aerosol.resize(n);
    for (uint32_t i = 0; i < n; ++i) {
        t.beta_molecular[i] *= cs;
        const Aerosol a = layers.at(t.height_km[i]);
        t.beta_aerosol[i] = a.beta_haze + a.beta_cloud;
        t.ext_aerosol[i] = NightModel::kAerosolLidarRatio * a.beta_haze +
                           NightModel::kCloudLidarRatio * a.beta_cloud;
    }
    return t;
}

NightSignal synthetic_night_signal(const NightOptions &o, uint32_t index)
{
    check(o, index);
    const Attenuated att = attenuated_backscatter(o, index);
    const double k_p =
        o.return_scale * system_constant(NightModel::kPeakRateMhz, att.beta_mol_ground);
    const double k_a =
        o.return_scale * system_constant(NightModel::kPeakAnalogMv, att.beta_mol_ground);
    const double sky_mv = NightModel::kSkyRateMhz * NightModel::kAnalogMvPerMhz;
    // The counter's dead time (rate in MHz times tau in us) and the ADC's
    // full scale, (2^bits - 1) codes of range / 2^bits each.
    const double tau_us = o.dead_time_ns * 1e-3;
    const double full_scale_mv = (std::ldexp(1.0, o.adc_bits) - 1.0) * (o.adc_range_v * 1000.0) /
                                 std::ldexp(1.0, o.adc_bits);
    NightSignal s;
    s.analog_mv.resize(o.bins);
    s.photon_mhz.resize(o.bins);
    const int64_t n = o.bins;
    for (int64_t i = 0; i < n; ++i) {
        // The photon channel's bin i sees the return of bin i - shift.
        const int64_t from = i - o.photon_shift_bins;
        const double rate =
            (from >= 0 && from < n ? k_p * att.value[from] : 0.0) + NightModel::kSkyRateMhz;
        s.photon_mhz[i] = tau_us > 0.0 ? rate / (1.0 + rate * tau_us) : rate;
        s.analog_mv[i] =
            std::min(k_a * att.value[i] + sky_mv + NightModel::kBaselineMv, full_scale_mv);
    }
    return s;
}

LicelFile synthetic_night_file(const NightOptions &o, uint32_t index)
{
    const NightSignal s = synthetic_night_signal(o, index); // checks the options

    LicelFile f;
    LicelHeader &h = f.header;
    h.start = o.start + static_cast<int64_t>(index) * o.seconds_per_file;
    h.stop = h.start + o.seconds_per_file;
    h.file_name = synthetic_night_file_name(h.start);
    h.site = o.site;
    h.altitude_m = o.altitude_m;
    h.longitude_deg = o.longitude_deg;
    h.latitude_deg = o.latitude_deg;
    h.zenith_deg = o.zenith_deg;
    h.azimuth_deg = 0.0;
    h.temperature_c = o.temperature_c;
    h.pressure_hpa = o.pressure_hpa;
    const int64_t shots = shots_of(o);
    h.lasers = {{shots, NightModel::kLaserRateHz}, {0, 0.0}};

    const auto n_shots = static_cast<double>(shots);
    const double bin_time = bin_time_us(dataset(o, true));
    const double mv_to_raw = std::ldexp(1.0, o.adc_bits) / (o.adc_range_v * 1000.0);
    const double max_sum = n_shots * (std::ldexp(1.0, o.adc_bits) - 1.0); // clipped shots
    const uint64_t stream = static_cast<uint64_t>(index) << 32;

    // Analog: the sum over shots of the mean, with the shot noise of its
    // light (all but the baseline) and the electronic noise.
    std::vector<uint32_t> analog(o.bins);
    {
        RandomStream noise(o.noise_seed, stream | 0u);
        const double e2 = NightModel::kElectronicNoiseMv * NightModel::kElectronicNoiseMv;
        for (uint32_t i = 0; i < o.bins; ++i) {
            double sum_mv = n_shots * s.analog_mv[i];
            if (o.noise) {
                const double light = s.analog_mv[i] - NightModel::kBaselineMv;
                const double var = n_shots * (light * NightModel::kAnalogMvPerMhz / bin_time + e2);
                sum_mv += std::sqrt(var) * noise.normal();
            }
            const double sum = std::min(sum_mv * mv_to_raw, max_sum);
            if (sum > kUint32Max)
                throw std::invalid_argument(
                    "synthetic night: the analog sum of bin " + std::to_string(i) + " over " +
                    std::to_string(shots_of(o)) +
                    " shots passes the raw file's 32-bit values; write shorter files");
            analog[i] = o.empty_analog ? 0 : clamp_round(sum);
        }
    }
    // Photon counting: the counts of all shots, Poisson of their sum's mean.
    std::vector<uint32_t> counts(o.bins);
    {
        RandomStream noise(o.noise_seed, stream | 1u);
        for (uint32_t i = 0; i < o.bins; ++i) {
            const double mean = n_shots * s.photon_mhz[i] * bin_time;
            if (o.noise) {
                const uint64_t k = noise.poisson(mean);
                if (k > 0xffffffffull)
                    throw std::invalid_argument(
                        "synthetic night: the photon count of bin " + std::to_string(i) +
                        " passes the raw file's 32-bit values; write shorter files");
                counts[i] = static_cast<uint32_t>(k);
            } else {
                if (mean > kUint32Max)
                    throw std::invalid_argument(
                        "synthetic night: the photon count of bin " + std::to_string(i) +
                        " passes the raw file's 32-bit values; write shorter files");
                counts[i] = clamp_round(mean);
            }
            if (o.empty_photon_counting)
                counts[i] = 0;
        }
    }
    // The noise streams stay those of the two datasets whichever is written.
    if (o.analog) {
        h.datasets.push_back(dataset(o, false));
        f.raw.push_back(std::move(analog));
    }
    if (o.photon_counting) {
        h.datasets.push_back(dataset(o, true));
        f.raw.push_back(std::move(counts));
    }
    return f;
}

// Returns the paths in time order. An exception part of the way leaves the files already written
// in place, and a count of zero creates the directory and returns an empty list.
std::vector<std::string> write_synthetic_night(const std::string &dir, const NightOptions &o)
{
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // An existing directory is accepted. The second test catches a plain file of that name in case
    // the call above reported no error.
    if (ec || !std::filesystem::is_directory(dir))
        throw InputError(dir + ": cannot create the directory: " +
                         (ec ? ec.message() : std::string("a file of that name is in the way")));
    std::vector<std::string> paths;
    paths.reserve(o.count);
    for (uint32_t i = 0; i < o.count; ++i) {
        const LicelFile f = synthetic_night_file(o, i);
        const std::string path = (std::filesystem::path(dir) / f.header.file_name).string();
        write_licel_file(path, f);
        paths.push_back(path);
    }
    return paths;
}

} // namespace kr
