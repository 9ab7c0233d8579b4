#include "pipeline.h"

#include "bins.h"
#include "checks.h"
#include "errors.h"
#include "plausibility.h"
#include "rayleigh.h"

#include <kavo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

namespace kr {

namespace {

constexpr double kPi = 3.14159265358979323846;

std::string g(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

// The library's rows on the physical scale: 3550, 3870 and 5320 A (the
// fourth-power law).  Its 2890 and 2990 A rows come from a power law with a
// scale of their own and are not cross-sections in cm^2 sr^-1 x 100000.
bool physical_library_row(double wavelength)
{
    if (!(wavelength >= 3550.0 && wavelength < 5321.0))
        return false;
    const int32_t key = static_cast<int32_t>(wavelength); // in range: no overflow
    return key == 3550 || key == 3870 || key == 5320;
}

double mean_of(const std::vector<double> &v, int32_t first, int32_t last)
{
    double s = 0.0;
    for (int32_t i = first; i <= last; ++i)
        s += v[i];
    return s / static_cast<double>(last - first + 1);
}

} // namespace

namespace {

std::string km(double v)
{
    return g(v) + " km";
}

// --z-ref auto: the search over the range's bins (centres from
// ref_range_low to ref_range_high, by default the top of the data), its
// choice put into s.z_ref.  r holds the signal and the molecular profile.
void choose_reference(Retrieval &r, Settings &s, const std::vector<double> &range2,
                      const std::vector<double> &noise, int32_t fit_half, double cosz)
{
    const int32_t n = static_cast<int32_t>(s.bins);
    const double w = s.bin_width;
    const double top = r.altitude.back();
    const double high = s.ref_range_high ? std::min(*s.ref_range_high, top) : top;
    int32_t low_bin = 0;
    while (low_bin < n && r.altitude[low_bin] < s.ref_range_low)
        ++low_bin;
    int32_t high_bin = n - 1;
    while (high_bin >= 0 && r.altitude[high_bin] > high)
        --high_bin;
    const std::string range = km(s.ref_range_low) + " to " + km(high);
    const std::string window =
        "fit window of " + km(s.fit_window) + " (" + std::to_string(2 * fit_half + 1) + " bins)";
    if (low_bin >= n || high_bin - low_bin < 2 * fit_half)
        throw InputError("the reference search range " + range + " holds no " + window +
                         " inside the profile (bin centres " + km(r.altitude.front()) + " to " +
                         km(top) + "); give a wider --ref-range or a narrower --fit-window");
    const int32_t k_low = static_cast<int32_t>(klet_bin(s.z_low / cosz - r.base_altitude, w));
    r.auto_reference = true;
    r.search = search_reference(r.rcs, r.signal, r.beta_mol, r.tau_molecular, range2, noise,
                                low_bin, high_bin, fit_half, k_low, plausible::kFitNoiseFloor);
    const ReferenceSearch &f = r.search;
    if (f.windows.empty())
        throw InputError("no " + window + " of the reference search range " + range +
                         " lies above the lower altitude " + km(s.z_low));
    if (!f.found()) {
        size_t noisy = 0;
        const ReferenceCandidate *best = nullptr;
        for (const ReferenceCandidate &c : f.windows) {
            noisy += c.snr >= plausible::kMinReferenceSnr ? 0 : 1;
            if (c.fit.valid && (!best || c.snr > best->snr))
                best = &c;
        }
        std::string m =
            "no reference window in " + range + " follows the molecular profile: of " +
            std::to_string(f.windows.size()) + " positions of the " + window + ", " +
            std::to_string(noisy) + " have a signal-to-noise ratio below " +
            g(plausible::kMinReferenceSnr) + " and " + std::to_string(f.windows.size() - noisy) +
            " a Rayleigh fit off clean air (slope farther from 1 than " +
            g(plausible::kFitSlopeSigmas) + " sigma + " + g(plausible::kFitSlopeMargin) +
            ", or reduced chi-square above " + g(plausible::kFitMaxChi2) + ")";
        if (best && best->fit.valid)
            m += "; the clearest signal, centred at " + km(r.altitude[best->centre]) + ": slope " +
                 g(best->fit.slope) + " +- " + g(best->fit.slope_sigma) + ", reduced chi-square " +
                 g(best->fit.chi2_reduced) + ", signal-to-noise " + g(best->snr);
        m += "; is the range inside a cloud? choose another --ref-range or a fixed --z-ref";
        throw InputError(m);
    }
    s.z_ref = reference_height_of_bin(f.best().centre, s);
}

} // namespace

CrossSection molecular_cross_section(const Settings &s)
{
    CrossSection cs;
    if (s.cross_section_mode == CrossSectionMode::given) {
        cs.x1e5 = s.cross_section * 100000.0;
        cs.source = "given (--cross-section)";
        return cs;
    }
    if (s.cross_section_mode == CrossSectionMode::automatic && physical_library_row(s.wavelength)) {
        Calc_Betray_Coef(s.wavelength, &cs.x1e5);
        cs.source = "library row " + g(static_cast<int32_t>(s.wavelength)) +
                    " A (fourth-power law, no King factor)";
        return cs;
    }
    const double nm = s.wavelength / 10.0;
    const double sigma = rayleigh_backscatter_cross_section(nm);
    if (!std::isfinite(sigma))
        throw InputError("no molecular cross-section for " + g(s.wavelength) +
                         " angstrom: the physical formula covers " + g(kRayleighMinNm * 10.0) +
                         " to " + g(kRayleighMaxNm * 10.0) + " A (" + g(kRayleighMinNm) + " to " +
                         g(kRayleighMaxNm) + " nm); give --cross-section in cm^2 sr^-1");
    cs.x1e5 = sigma * 100000.0;
    cs.source = "physical formula (dry standard air, King factor, Bucholtz 1995 convention)";
    return cs;
}

double reference_height_of_bin(int32_t k, const Settings &s)
{
    const double w = s.bin_width;
    const double base = s.delayed ? 27.0 * w : 0.0;
    const double cosz = s.zenith_deg == 0.0 ? 1.0 : std::cos(s.zenith_deg * (kPi / 180.0));
    return (static_cast<double>(k - 1) * w + base) * cosz;
}

Retrieval retrieve(const std::vector<double> &record, const Settings &given)
{
    Settings s = given; // with --z-ref auto, z_ref becomes the search's
    const uint32_t n = s.bins;
    const double w = s.bin_width;
    Retrieval r;
    r.base_altitude = s.delayed ? 27.0 * w : 0.0;
    // Heights along a tilted beam: range x cos(zenith).  Vertical (the
    // default) multiplies and divides by exactly 1.
    const double cosz = s.zenith_deg == 0.0 ? 1.0 : std::cos(s.zenith_deg * (kPi / 180.0));
    if (s.z_ref_auto) {
        // Everything but the reference, checked with the highest reference
        // the profile allows in its place.
        Settings provisional = s;
        provisional.z_ref = reference_height_of_bin(static_cast<int32_t>(n) - 1, s);
        check_against_profile(provisional, record.size(), r.base_altitude, cosz);
    } else {
        check_against_profile(s, record.size(), r.base_altitude, cosz);
    }
    r.cross_section = molecular_cross_section(s);

    const int32_t ni = static_cast<int32_t>(n);
    r.raw.assign(record.begin(), record.begin() + n);
    r.signal.resize(n);
    r.rcs.resize(n);
    r.lrcs.resize(n);

    // The signal: background, range correction, logarithm.  The window may
    // lie beyond the processed bins (the far end of a longer record).  Its
    // mean is the library's; its scatter is the noise of one sample.
    L_array_bg(record.data(), n, s.bg_first, s.bg_bins, r.signal.data());
    double sum = 0.0;
    for (uint32_t j = s.bg_first; j < s.bg_first + s.bg_bins; ++j)
        sum += record[j];
    r.background = sum / s.bg_bins;
    double ss = 0.0;
    for (uint32_t j = s.bg_first; j < s.bg_first + s.bg_bins; ++j)
        ss += (record[j] - r.background) * (record[j] - r.background);
    r.background_sigma = s.bg_bins > 1 ? std::sqrt(ss / (s.bg_bins - 1)) : 0.0;
    L_Si_to_RCS(r.signal.data(), ni, w, s.delayed ? 1 : 0, r.rcs.data());
    RCS_LRCS(r.rcs.data(), ni, r.lrcs.data());

    // The molecular profile on the bin centres of the range correction (27
    // bins farther out with the trigger delay).  The density is in cm^-3 and
    // the cross-section in cm^2 sr^-1 per molecule times 100000, so their
    // product is the backscatter in cm^-1 sr^-1 times 100000, that is in
    // km^-1 sr^-1.  Acof turns it into the molecular extinction (8 pi / 3
    // sr) and its optical depth from the instrument.
    r.altitude.resize(n);
    Create_Alti(ni, w * cosz, r.base_altitude * cosz, r.altitude.data());
    r.density.resize(n);
    kavo(r.altitude.data(), ni, s.temperature, s.pressure, r.density.data());
    r.beta_mol.resize(n);
    for (uint32_t i = 0; i < n; ++i)
        r.beta_mol[i] = r.density[i] * r.cross_section.x1e5;
    r.ext_molecular = r.beta_mol;
    r.tau_molecular.resize(n);
    Acof(r.ext_molecular.data(), ni, w, r.tau_molecular.data());

    // The noise of each raw sample.
    std::vector<double> noise(n, r.background_sigma);
    if (s.photon_exposure_us > 0.0)
        for (uint32_t i = 0; i < n; ++i)
            noise[i] = std::sqrt(std::max(record[i], 0.0) / s.photon_exposure_us);
    // The Rayleigh fit's noise of a range-corrected bin is that of one
    // sample times r^2.
    std::vector<double> range2(n);
    for (uint32_t i = 0; i < n; ++i) {
        const double c = ((s.delayed ? 27.5 : 0.5) + static_cast<double>(i)) * w;
        range2[i] = c * c;
    }
    const int32_t fit_half = round_to_int(s.fit_window / w * 0.5);
    if (s.z_ref_auto) {
        choose_reference(r, s, range2, noise, fit_half, cosz);
        check_against_profile(s, record.size(), r.base_altitude, cosz);
    }
    r.z_ref = s.z_ref;

    // The reference: Klet's bins, round(z / w) + 1 from the start of bin 0;
    // its log signal replaced by the window value.
    const double zr = s.z_ref / cosz - r.base_altitude, zl = s.z_low / cosz - r.base_altitude;
    r.k_ref = static_cast<int32_t>(klet_bin(zr, w));
    r.k_low = static_cast<int32_t>(klet_bin(zl, w));
    const int32_t half = round_to_int(s.ref_window / w * 0.5);
    r.reference =
        reference_window(r.rcs, r.signal, r.beta_mol, r.tau_molecular, r.k_ref, half, noise);
    if (!(r.reference.rcs > 0.0))
        throw InputError("the reference window, " + g(r.altitude[r.reference.first]) + " to " +
                         g(r.altitude[r.reference.last]) +
                         " km, has no signal left after background removal; choose a lower "
                         "--z-ref or another background window");
    std::vector<double> lrcs = r.lrcs;
    lrcs[r.k_ref] = std::log(r.reference.rcs);
    r.lrcs[r.k_ref] = lrcs[r.k_ref];

    // The Rayleigh-fit test over the fit window centred on the reference.
    const int32_t fit_first = std::max(0, r.k_ref - fit_half);
    const int32_t fit_last = std::min(ni - 1, r.k_ref + fit_half);
    r.fit = rayleigh_fit(r.rcs, r.beta_mol, r.tau_molecular, range2, fit_first, fit_last, noise,
                         plausible::kFitNoiseFloor);

    int32_t empty = 0;
    for (int32_t i = r.k_low; i < r.k_ref; ++i)
        empty += r.rcs[i] > 0.0 ? 0 : 1;
    if (empty)
        r.warnings.push_back(std::to_string(empty) +
                             " bins of the retrieval range have no signal after background "
                             "removal; their backscatter is meaningless");

    // The inversion.  Klet integrates over the bin width in cm (x 100000.0),
    // so its transmission exponent is dimensionless for a backscatter per cm
    // per sr: it is handed beta_mol / 100000 and gives the total backscatter
    // back per cm per sr.
    std::vector<double> beta_mol_cm(n), beta_cm(n);
    for (uint32_t i = 0; i < n; ++i)
        beta_mol_cm[i] = r.beta_mol[i] / 100000.0;
    Klet(lrcs.data(), beta_mol_cm.data(), beta_cm.data(), ni, zr, w, s.ratio_ref,
         1.0 / s.lidar_ratio, zl);

    // Back to km^-1 sr^-1; then clear negative and NaN bins and bins beyond
    // the last bin (by default the last retrieved one), in place.
    std::vector<double> beta(n);
    for (uint32_t i = 0; i < n; ++i)
        beta[i] = beta_cm[i] * 100000.0;
    r.last_bin = s.last_bin ? *s.last_bin : static_cast<uint32_t>(r.k_ref - 1);
    r.last_retrieved = static_cast<int32_t>(std::min<int64_t>(r.k_ref - 1, r.last_bin));
    r.flag.assign(n, BinFlag::above_top);
    for (int32_t i = 0; i < ni; ++i) {
        if (i < r.k_low)
            r.flag[i] = BinFlag::below_lowest;
        else if (i <= r.last_retrieved)
            r.flag[i] = beta[i] >= 0.0 ? BinFlag::retrieved : BinFlag::cleared;
    }
    B_Correction(beta.data(), n, r.last_bin, beta.data());
    for (int32_t i = r.k_low; i <= r.last_retrieved; ++i)
        r.cleared += r.flag[i] == BinFlag::cleared ? 1 : 0;

    // Extinction and optical depth.  The aerosol extinction is the aerosol
    // backscatter times the lidar ratio; its optical depth is summed by the
    // rectangle rule as Acof sums the molecular one, so that the two add up
    // bin by bin.  Below the lowest retrieved bin and in cleared bins no
    // aerosol is counted.
    std::vector<double> beta_aer(n, 0.0), ext_aer(n, 0.0), tau(n);
    double tau_aer = 0.0;
    for (int32_t i = 0; i < ni; ++i) {
        if (r.flag[i] == BinFlag::retrieved) {
            beta_aer[i] = beta[i] - r.beta_mol[i];
            ext_aer[i] = beta_aer[i] * s.lidar_ratio;
        }
        tau_aer += ext_aer[i];
        tau[i] = r.tau_molecular[i] + tau_aer * w;
    }
    const int32_t count = r.last_retrieved - r.k_low + 1;
    if (count >= 1) {
        r.aerosol_od = Array_Integral(ext_aer.data() + r.k_low, count, w);
        r.molecular_od = Array_Integral(r.ext_molecular.data() + r.k_low, count, w);
    }

    // The layer: bins round(z / w), without the one Klet adds.  S and A are
    // the library's: the sum over the layer's bins divided by the number of
    // bin intervals.  The means divide by the number of bins.
    if (s.layer_low && s.layer_high) {
        const double ll = *s.layer_low / cosz - r.base_altitude;
        const double lh = *s.layer_high / cosz - r.base_altitude;
        LayerFigures &L = r.layer;
        L.first = layer_bin(ll, w);
        L.last = layer_bin(lh, w);
        r.has_layer = true;
        L.s_beta = Calc_S_coef(beta.data(), ll, lh, w);
        L.a_beta = Calc_A_coef(tau.data(), beta.data(), ll, lh, w);
        L.s_ext = Calc_S_coef(ext_aer.data(), ll, lh, w);
        L.mean_beta_total = mean_of(beta, L.first, L.last);
        L.mean_beta_aerosol = mean_of(beta_aer, L.first, L.last);
        L.mean_ext_aerosol = mean_of(ext_aer, L.first, L.last);
        L.aerosol_od = Array_Integral(ext_aer.data() + L.first, L.last - L.first + 1, w);
    }

    // The profiles as the outputs show them: NaN wherever nothing was
    // retrieved, so that no zero passes for a result.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    r.beta_total.assign(n, nan);
    r.beta_aerosol.assign(n, nan);
    r.ext_aerosol.assign(n, nan);
    r.extinction.assign(n, nan);
    r.optical_depth.assign(n, nan);
    for (int32_t i = 0; i < ni; ++i) {
        if (r.flag[i] != BinFlag::retrieved)
            continue;
        r.beta_total[i] = beta[i];
        r.beta_aerosol[i] = beta_aer[i];
        r.ext_aerosol[i] = ext_aer[i];
        r.extinction[i] = r.ext_molecular[i] + ext_aer[i];
        r.optical_depth[i] = tau[i];
    }

    const std::vector<std::string> more = retrieval_warnings(r);
    r.warnings.insert(r.warnings.end(), more.begin(), more.end());
    return r;
}

} // namespace kr
