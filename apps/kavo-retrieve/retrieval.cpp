// The road of one lidar profile through the library, one export after the
// other, as a host carries the data:
//
//   L_array_bg -> L_Si_to_RCS -> RCS_LRCS                 (the signal)
//   Create_Alti -> kavo, Calc_Betray_Coef                 (the molecular profile)
//   Klet -> B_Correction                                  (the inversion)
//   Acof, Array_Integral, Calc_S_coef, Calc_A_coef        (extinction, optical depth, layer)
//
// Every setting that the library would take on trust (a reference bin
// outside the arrays, an empty background window, a layer of one bin) is
// checked here first and reported as an InputError.
#include "retrieval.h"

#include "options.h"

#include <kavo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace kr {

namespace {

std::string fmt(const char *format, double v)
{
    char buf[96];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

std::string km(double v)
{
    return fmt("%.6g km", v);
}

} // namespace

int32_t round_to_int(double x)
{
    if (std::isnan(x))
        return 0;
    double ip;
    const double frac = std::modf(x, &ip);
    if (frac > 0.5)
        ip += 1.0;
    if (ip >= 2147483647.0)
        return INT32_MAX;
    if (ip <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(ip);
}

double molecular_cross_section_x1e5(double wavelength, const std::optional<double> &override_)
{
    if (override_)
        return *override_ * 100000.0;
    double cs = 0.0;
    Calc_Betray_Coef(wavelength, &cs);
    if (cs == -1.0)
        throw InputError("the library knows no molecular cross-section for " +
                         fmt("%.6g", wavelength) +
                         " angstrom (known: 2890, 2990, 3550, 3870, 5320); give --cross-section");
    // A known row: the wavelength lies within 2890 .. 5321 and has a key.
    const int32_t key = static_cast<int32_t>(wavelength);
    if (key == 2890 || key == 2990)
        // The two ultraviolet rows come from a power law of their own with
        // its own scale, not a cross-section in cm^2 sr^-1 times 100000.
        throw InputError("the library's value for " + fmt("%.6g", wavelength) +
                         " angstrom is not a cross-section in cm^2 sr^-1 x 100000; give "
                         "--cross-section in cm^2 sr^-1");
    return cs;
}

Road walk_road(const std::vector<double> &record, const RoadSettings &s)
{
    const uint32_t n = s.bins;
    const double w = s.bin_width;
    if (n < 2)
        throw InputError("expected at least 2 bins to process, found " + std::to_string(n));
    if (record.size() < n)
        throw InputError(std::to_string(n) + " bins to process, but the profile has only " +
                         std::to_string(record.size()));
    if (s.bg_bins == 0)
        throw InputError("the background window is empty (--bg-bins 0)");
    if (uint64_t{s.bg_first} + s.bg_bins > record.size())
        throw InputError("the background window, bins " + std::to_string(s.bg_first) + " to " +
                         std::to_string(uint64_t{s.bg_first} + s.bg_bins - 1) +
                         ", is beyond the profile's last bin " + std::to_string(record.size() - 1));

    Road r;
    r.raw.assign(record.begin(), record.begin() + n);
    r.signal.resize(n);
    r.rcs.resize(n);
    r.lrcs.resize(n);
    const int32_t ni = static_cast<int32_t>(n);

    // 1-3: background, range correction, logarithm.  The window may lie
    // beyond the processed bins (the far end of a longer record).
    L_array_bg(record.data(), n, s.bg_first, s.bg_bins, r.signal.data());
    double sum = 0.0;
    for (uint32_t j = s.bg_first; j < s.bg_first + s.bg_bins; ++j)
        sum += record[j];
    r.background = sum / s.bg_bins;
    L_Si_to_RCS(r.signal.data(), ni, w, s.delayed ? 1 : 0, r.rcs.data());
    RCS_LRCS(r.rcs.data(), ni, r.lrcs.data());

    // 4: the altitude grid on the same bin centres as the range correction
    // (27 bins farther out with the trigger delay), the molecular number
    // density on it, and the cross-section at the laser wavelength.
    r.base_altitude = s.delayed ? 27.0 * w : 0.0;
    r.altitude.resize(n);
    Create_Alti(ni, w, r.base_altitude, r.altitude.data());
    r.density.resize(n);
    kavo(r.altitude.data(), ni, s.temperature, s.pressure, r.density.data());
    r.cross_section_x1e5 = molecular_cross_section_x1e5(s.wavelength, s.cross_section);

    // The molecular backscatter coefficient in the unit Klet takes.  The
    // density is in cm^-3 and the cross-section comes in cm^2 sr^-1 per
    // molecule times 100000, so density x cross-section is the backscatter
    // in cm^-1 sr^-1 times 100000, that is in km^-1 sr^-1 (1 cm^-1 =
    // 100000 km^-1).  Klet integrates over the bin width times 100000.0, the
    // bin width in cm, and its transmission exponent is dimensionless only
    // for a backscatter per cm per sr: so it is handed beta_mol / 100000.0,
    // and gives the total backscatter back per cm per sr.
    r.beta_mol.resize(n);
    std::vector<double> beta_mol_cm(n), beta_total_cm(n);
    for (uint32_t i = 0; i < n; ++i) {
        r.beta_mol[i] = r.density[i] * r.cross_section_x1e5; // km^-1 sr^-1
        beta_mol_cm[i] = r.beta_mol[i] / 100000.0;           // cm^-1 sr^-1
    }

    // 5: the inversion.  Klet takes bin round(z / w) + 1 for both altitudes,
    // counting from the start of bin 0, so the altitudes go in relative to
    // the grid's base.
    const double zr = s.z_ref - r.base_altitude, zl = s.z_low - r.base_altitude;
    const double top = r.base_altitude + n * w;
    r.k_ref = round_to_int(zr / w) + 1;
    r.k_low = round_to_int(zl / w) + 1;
    const std::string span = "the profile spans " + km(r.base_altitude) + " to " + km(top);
    if (s.z_ref < r.base_altitude || r.k_ref < 0 || r.k_ref >= ni)
        throw InputError("reference altitude " + km(s.z_ref) + " is outside the profile (" + span +
                         "; the reference bin " + std::to_string(r.k_ref) +
                         " must be one of its bins 0 to " + std::to_string(n - 1) + ")");
    if (s.z_low < r.base_altitude)
        throw InputError("lower altitude " + km(s.z_low) + " is below the profile (" + span + ")");
    if (!(s.z_ref > s.z_low))
        throw InputError("reference altitude " + km(s.z_ref) + " is not above the lower altitude " +
                         km(s.z_low));
    if (r.k_low >= r.k_ref)
        throw InputError("no bin lies between the lower altitude " + km(s.z_low) +
                         " and the reference altitude " + km(s.z_ref) + " (bins " +
                         std::to_string(r.k_low) + " and " + std::to_string(r.k_ref) + ")");
    if (!(r.rcs[r.k_ref] > 0.0))
        throw InputError("the reference bin " + std::to_string(r.k_ref) + " at " +
                         km(r.altitude[r.k_ref]) +
                         " has no signal left after background removal; choose a lower "
                         "--z-ref or another background window");
    int32_t empty = 0;
    for (int32_t i = r.k_low; i < r.k_ref; ++i)
        empty += r.rcs[i] > 0.0 ? 0 : 1;
    if (empty)
        r.warnings.push_back(std::to_string(empty) +
                             " bins of the retrieval range have no signal after background "
                             "removal; their backscatter is meaningless");

    const double bsc_to_ext = 1.0 / s.lidar_ratio;
    Klet(r.lrcs.data(), beta_mol_cm.data(), beta_total_cm.data(), ni, zr, w, s.ratio_ref,
         bsc_to_ext, zl);

    // 6: back to km^-1 sr^-1, then clear negative bins and bins beyond the
    // last bin (by default the last retrieved one), in place.
    r.beta_total.resize(n);
    for (uint32_t i = 0; i < n; ++i)
        r.beta_total[i] = beta_total_cm[i] * 100000.0;
    r.last_bin = s.last_bin ? *s.last_bin : static_cast<uint32_t>(r.k_ref - 1);
    B_Correction(r.beta_total.data(), n, r.last_bin, r.beta_total.data());

    // 7: extinction and optical depth.  Acof scales by the molecular
    // extinction-to-backscatter ratio 8 pi / 3 sr, so it turns the molecular
    // backscatter into the molecular extinction (km^-1) and its optical depth
    // from the instrument.  The aerosol extinction is the aerosol backscatter
    // times the lidar ratio; its optical depth is summed by the same
    // rectangle rule, so that the two add up bin by bin.  Below the lowest
    // retrieved bin no aerosol is counted.
    r.ext_molecular = r.beta_mol;
    std::vector<double> tau_mol(n);
    Acof(r.ext_molecular.data(), ni, w, tau_mol.data());
    r.beta_aerosol.assign(n, 0.0);
    r.ext_aerosol.assign(n, 0.0);
    r.extinction.resize(n);
    r.optical_depth.resize(n);
    double tau_aer = 0.0;
    for (uint32_t i = 0; i < n; ++i) {
        const bool retrieved = static_cast<int32_t>(i) >= r.k_low &&
                               static_cast<int32_t>(i) < r.k_ref && i <= r.last_bin;
        if (retrieved) {
            r.beta_aerosol[i] = r.beta_total[i] - r.beta_mol[i];
            r.ext_aerosol[i] = r.beta_aerosol[i] * s.lidar_ratio;
        }
        tau_aer += r.ext_aerosol[i];
        r.extinction[i] = r.ext_molecular[i] + r.ext_aerosol[i];
        r.optical_depth[i] = tau_mol[i] + tau_aer * w;
    }
    const int32_t last_retrieved = std::min<int64_t>(r.k_ref - 1, r.last_bin);
    const int32_t count = last_retrieved - r.k_low + 1;
    if (count >= 1) {
        r.aerosol_od = Array_Integral(r.ext_aerosol.data() + r.k_low, count, w);
        r.molecular_od = Array_Integral(r.ext_molecular.data() + r.k_low, count, w);
    }

    // The layer: bins round(z / w), without the one that Klet adds.
    if (s.layer_low && s.layer_high) {
        const double ll = *s.layer_low - r.base_altitude, lh = *s.layer_high - r.base_altitude;
        r.layer_first = round_to_int(ll / w);
        r.layer_last = round_to_int(lh / w);
        if (*s.layer_low < r.base_altitude || r.layer_first < 0 || r.layer_last >= ni)
            throw InputError("layer " + km(*s.layer_low) + " to " + km(*s.layer_high) +
                             " is outside the profile (" + span + ")");
        if (r.layer_last <= r.layer_first)
            throw InputError("layer " + km(*s.layer_low) + " to " + km(*s.layer_high) +
                             " spans less than one bin interval (bins " +
                             std::to_string(r.layer_first) + " to " + std::to_string(r.layer_last) +
                             ")");
        if (r.layer_first < r.k_low || r.layer_last > last_retrieved)
            r.warnings.push_back("the layer reaches beyond the retrieved bins " +
                                 std::to_string(r.k_low) + " to " + std::to_string(last_retrieved) +
                                 "; bins outside them count as zero backscatter");
        r.has_layer = true;
        r.layer_s_beta = Calc_S_coef(r.beta_total.data(), ll, lh, w);
        r.layer_a_beta = Calc_A_coef(r.optical_depth.data(), r.beta_total.data(), ll, lh, w);
        r.layer_s_ext = Calc_S_coef(r.ext_aerosol.data(), ll, lh, w);
    }
    return r;
}

} // namespace kr
