#include "synthetic.h"

#include "beam.h"
#include "random.h"

#include <kavo.h>

#include <cmath>

namespace kr {

namespace {

constexpr int kSub = 8; // integration steps per bin (even: bin centres on the grid)
constexpr double kSystemConstant = 1.0e7; // signal units km^3 sr
constexpr double kBackground = 50.0;      // signal units

} // namespace

double synthetic_aerosol_backscatter(double z)
{
    const double boundary = 2.0e-3 * 0.5 * (1.0 - std::tanh((z - 1.2) / 0.15));
    const double g = (z - 3.5) / 0.25;
    const double elevated = 1.5e-3 * std::exp(-0.5 * g * g);
    return boundary + elevated;
}

// The single-scattering lidar equation for a vertically pointing lidar on
// the ground:
//   P(z) = C beta(z) exp(-2 tau(z)) / z^2 + B,
//   beta = beta_aer + beta_mol,
//   tau(z) = integral from 0 to z of (S_a beta_aer + 8 pi / 3 beta_mol),
// with the molecular backscatter from the library's density and
// cross-section (the same molecular atmosphere the retrieval assumes) and
// the optical depth integrated on a grid eight times finer than the bins.
// The record ends with kBackgroundBins bins of background alone, as
// recorded past the end of the return.
Synthetic make_synthetic(double bin_width, bool delayed, double temperature, double pressure,
                         double cs_x1e5, double lidar_ratio)
{
    return make_synthetic(bin_width, delayed, temperature, pressure, cs_x1e5, lidar_ratio,
                          synthetic_aerosol_backscatter);
}

Synthetic make_synthetic(double bin_width, bool delayed, double temperature, double pressure,
                         double cs_x1e5, double lidar_ratio,
                         const std::function<double(double)> &aerosol_backscatter)
{
    const uint32_t n = Synthetic::kProfileBins;
    const int first = delayed ? 27 : 0; // first recorded bin, in bins from the instrument
    const int fine_n = (first + static_cast<int>(n)) * kSub + 1;
    const double h = bin_width / kSub;

    std::vector<double> z(fine_n), density(fine_n);
    for (int j = 0; j < fine_n; ++j)
        z[j] = j * h;
    kavo(z.data(), fine_n, temperature, pressure, density.data());

    std::vector<double> tau(fine_n, 0.0), beta(fine_n);
    const double s_mol = 8.0 * kPi / 3.0;
    double prev_alpha = 0.0;
    for (int j = 0; j < fine_n; ++j) {
        const double beta_mol = density[j] * cs_x1e5; // km^-1 sr^-1
        const double beta_aer = aerosol_backscatter(z[j]);
        beta[j] = beta_aer + beta_mol;
        const double alpha = lidar_ratio * beta_aer + s_mol * beta_mol;
        if (j > 0)
            tau[j] = tau[j - 1] + 0.5 * (alpha + prev_alpha) * h;
        prev_alpha = alpha;
    }

    Synthetic s;
    s.background = kBackground;
    s.record.assign(n + Synthetic::kBackgroundBins, kBackground);
    s.beta_total.resize(n);
    s.beta_aerosol.resize(n);
    s.ext_aerosol.resize(n);
    for (uint32_t i = 0; i < n; ++i) {
        const int j = (first + static_cast<int>(i)) * kSub + kSub / 2; // bin centre
        const double range = z[j];
        s.record[i] =
            kSystemConstant * beta[j] * std::exp(-2.0 * tau[j]) / (range * range) + kBackground;
        s.beta_total[i] = beta[j];
        s.beta_aerosol[i] = aerosol_backscatter(range);
        s.ext_aerosol[i] = lidar_ratio * s.beta_aerosol[i];
    }
    return s;
}

std::vector<double> noisy_record(const std::vector<double> &record, uint64_t seed)
{
    std::vector<double> out(record);
    RandomStream noise(seed, 0);
    for (double &v : out)
        v += Synthetic::kNoiseSigma * noise.normal();
    return out;
}

} // namespace kr
