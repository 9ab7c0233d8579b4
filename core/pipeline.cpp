#include "pipeline.h"

#include "bins.h"
#include "checks.h"
#include "errors.h"
#include "format.h"
#include "overlap.h"
#include "plausibility.h"
#include "sounding_atmosphere.h"

#include <kavo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

namespace kr {

using format::g;
using format::km;

namespace {

double mean_of(const std::vector<double> &v, int32_t first, int32_t last)
{
    double s = 0.0;
    for (int32_t i = first; i <= last; ++i)
        s += v[i];
    return s / static_cast<double>(last - first + 1);
}

// The mean of the aerosol backscatter, total - molecular, over bins first
// .. last, counting 0 where nothing is retrieved.
double mean_of_difference(const std::vector<double> &total, const std::vector<double> &molecular,
                          const std::vector<BinFlags> &flag, int32_t first, int32_t last)
{
    double s = 0.0;
    for (int32_t i = first; i <= last; ++i)
        s += bin_status(flag[i]) == kBinRetrieved ? total[i] - molecular[i] : 0.0;
    return s / static_cast<double>(last - first + 1);
}

} // namespace

namespace {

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
    const int32_t k_low =
        std::max(std::max(static_cast<int32_t>(klet_bin(s.z_low / cosz - r.base_altitude, w)),
                          r.overlap_low),
                 r.first_measured);
    r.auto_reference = true;
    r.search = search_reference(r.rcs, r.unclipped, r.beta_mol, r.tau_molecular, range2, noise,
                                low_bin, high_bin, fit_half, k_low, plausible::kFitNoiseFloor);
    const ReferenceSearch &f = r.search;
    if (f.windows.empty())
        throw InputError("no " + window + " of the reference search range " + range +
                         " lies above the lower altitude " + km(s.z_low) +
                         (s.sounding ? " and the sounding's lowest level, " +
                                           km(s.sounding->bottom_km()) + " above sea level"
                                     : std::string()));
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
            ", a sigma above " + g(plausible::kFitMaxSlopeSigma) +
            " or a reduced chi-square above " + g(plausible::kFitMaxChi2) + ")";
        if (best && best->fit.valid)
            m += "; the clearest signal, centred at " + km(r.altitude[best->centre]) + ": slope " +
                 g(best->fit.slope) + " +- " + g(best->fit.slope_sigma) + ", reduced chi-square " +
                 g(best->fit.chi2_reduced) + ", signal-to-noise " + g(best->snr);
        m += "; is the range inside a cloud? choose another --ref-range or a fixed --z-ref";
        throw InputError(m);
    }
    s.z_ref = reference_height_of_bin(f.best().centre, s);
}

// The running mean's signal-to-noise ratio of every bin (plausibility.h),
// and the notes it gives: low SNR below kLowSnr; signal lost from the
// first height where it falls below kSignalLostSnr without rising to
// kLowSnr again below the reference.  The mean is that of the raw samples
// less the background, negative ones included (Prepared::unclipped, over
// the overlap where it is corrected, as the noise is): the conditioned
// signal has its negative bins cleared to 0, and the mean of noise alone
// cleared so is 0.4 of a sample's noise, which over 41 bins is a ratio of
// 2.5 wherever the signal is gone.
void flag_signal_to_noise(Retrieval &r, const Settings &s)
{
    const int32_t n = static_cast<int32_t>(r.signal.size());
    const int32_t half = r.inversion.half;
    const double bg_var =
        s.bg_bins > 0 ? r.background_sigma * r.background_sigma / static_cast<double>(s.bg_bins)
                      : 0.0;
    r.snr.resize(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        const int32_t lo = std::max(0, i - half), hi = std::min(n - 1, i + half);
        double sum = 0.0, var = 0.0;
        for (int32_t j = lo; j <= hi; ++j) {
            sum += r.unclipped[j];
            var += r.noise[j] * r.noise[j];
        }
        const double m = static_cast<double>(hi - lo + 1);
        const double mean = sum / m;
        const double noise = std::sqrt(var / (m * m) + bg_var);
        r.snr[i] = noise > 0.0  ? mean / noise
                   : mean > 0.0 ? std::numeric_limits<double>::infinity()
                                : 0.0;
        if (!(r.snr[i] >= plausible::kLowSnr))
            r.flag[i] |= kBinLowSnr;
    }
    // Signal lost: above the highest bin below the reference whose ratio
    // reaches kLowSnr, from the first bin below kSignalLostSnr up.  Noise
    // alone rises above 1 in a sixth of its windows, above 3 in about one
    // of a thousand.
    const int32_t top = std::min(r.k_ref, n);
    int32_t signal = top - 1;
    while (signal >= 0 && !(r.snr[signal] >= plausible::kLowSnr))
        --signal;
    int32_t lost = signal + 1;
    while (lost < top && r.snr[lost] >= plausible::kSignalLostSnr)
        ++lost;
    for (int32_t i = lost; i < top; ++i)
        r.flag[i] |= kBinSignalLost;
}

} // namespace

Retrieval retrieve(const std::vector<double> &record, const Settings &settings,
                   const std::vector<double> &sample_sigma)
{
    Retrieval r;
    retrieve_into(record, settings, r, sample_sigma);
    return r;
}

void retrieve_into(const std::vector<double> &record, const Settings &given, Retrieval &r,
                   const std::vector<double> &sample_sigma)
{
    Settings s = given; // with --z-ref auto, z_ref becomes the search's
    const uint32_t n = s.bins;
    const double w = s.bin_width;
    r.warnings.clear();
    r.auto_reference = false;
    r.search = ReferenceSearch{};
    r.uncertainty.reset();
    r.has_layer = false;
    r.layer = LayerFigures{};
    r.cleared = 0;
    r.bridged = 0;
    r.stopped_at = -1;
    r.stop_run = 0;
    r.aerosol_od = r.molecular_od = 0.0;
    prepare(record, s, r, sample_sigma);
    const double cosz = r.cos_zenith;
    const int32_t ni = static_cast<int32_t>(n);
    const int32_t fit_half = round_to_int(s.fit_window / w * 0.5);
    if (s.z_ref_auto) {
        choose_reference(r, s, r.range2, r.noise, fit_half, cosz);
        check_against_profile(s, record.size(), r.base_altitude, cosz);
    }
    r.z_ref = s.z_ref;

    // The reference: Klet's bins, round(z / w) + 1 from the start of bin 0;
    // its log signal replaced by the window value.
    InversionBins &b = r.inversion;
    b.zr = s.z_ref / cosz - r.base_altitude;
    b.zl = s.z_low / cosz - r.base_altitude;
    b.bin_width = w;
    b.k_ref = r.k_ref = static_cast<int32_t>(klet_bin(b.zr, w));
    b.k_low = r.k_low = static_cast<int32_t>(klet_bin(b.zl, w));
    // Below the overlap nothing is retrieved: the lowest bin rises above
    // the highest bin whose overlap is too low or not known.
    if (r.overlap_low > r.k_low) {
        if (r.overlap_low >= r.k_ref)
            throw InputError(
                "the overlap is below " + g(s.overlap_min) + " or not known up to " +
                km(r.altitude[std::min(r.overlap_low, ni) - 1]) + " (" + overlap_text(s) +
                "), at or above the reference altitude " + km(s.z_ref) +
                ": nothing below it is retrieved; choose a higher --z-ref" +
                (s.overlap ? std::string(" or a lower --overlap-min") : std::string()));
        b.k_low = r.k_low = r.overlap_low;
    }
    // The bins below a sounding's lowest level are not retrieved: Klet's
    // lowest bin becomes the first at or above it, its altitude the bin
    // boundary that Klet's rounding takes for that bin.
    r.low_from_sounding = r.first_measured > b.k_low;
    if (r.low_from_sounding) {
        b.k_low = r.k_low = r.first_measured;
        b.zl = static_cast<double>(r.first_measured - 1) * w;
        if (b.k_low >= b.k_ref) {
            const Sounding &snd = s.sounding->sounding();
            throw InputError("the sounding's lowest level, " + km(s.sounding->bottom_km()) +
                             " above sea level (" + snd.name + ":" +
                             std::to_string(snd.lines.front()) + "), lies " +
                             km(s.sounding->bottom_km() - s.station_altitude) +
                             " above the station, not below the reference altitude " + km(s.z_ref) +
                             ": no bin between them to retrieve; give a sounding "
                             "that reaches lower or a higher --z-ref");
        }
    }
    b.half = round_to_int(s.ref_window / w * 0.5);
    b.top = ni - 1;
    b.last_bin = r.last_bin = s.last_bin ? *s.last_bin : static_cast<uint32_t>(r.k_ref - 1);
    b.last_retrieved = r.last_retrieved =
        static_cast<int32_t>(std::min<int64_t>(r.k_ref - 1, r.last_bin));

    // The profiles as the outputs show them: NaN wherever nothing was
    // retrieved, so that no zero passes for a result.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (std::vector<double> *v :
         {&r.beta_total, &r.beta_aerosol, &r.ext_aerosol, &r.extinction, &r.optical_depth})
        v->assign(n, nan);
    const size_t lo = static_cast<size_t>(std::max(0, r.k_low));
    InversionOutputs out;
    if (b.count() > 0) {
        out.beta_total = r.beta_total.data() + lo;
        out.beta_aerosol = r.beta_aerosol.data() + lo;
        out.ext_aerosol = r.ext_aerosol.data() + lo;
        out.optical_depth = r.optical_depth.data() + lo;
    }
    const Inverted inv = invert(r, b, r.unclipped, r.rcs, r.lrcs, r.noise, s.ratio_ref,
                                s.lidar_ratio, r.scratch, out);
    r.reference = inv.reference;
    if (!inv.ok)
        throw InputError("the reference window, " + g(r.altitude[r.reference.first]) + " to " +
                         g(r.altitude[r.reference.last]) +
                         " km, has no signal left after background removal; choose a lower "
                         "--z-ref or another background window");

    // The Rayleigh-fit test over the fit window centred on the reference.
    const int32_t fit_first = std::max(0, r.k_ref - fit_half);
    const int32_t fit_last = std::min(ni - 1, r.k_ref + fit_half);
    r.fit = rayleigh_fit(r.rcs, r.beta_mol, r.tau_molecular, r.range2, fit_first, fit_last, r.noise,
                         plausible::kFitNoiseFloor);

    // Bins without signal: bridged, or the run that ended the retrieval.
    r.bridged = inv.bridged;
    r.stopped_at = inv.stop;
    r.stop_run = inv.stop_run;
    if (r.stopped_at >= r.k_low) {
        const int32_t bottom = r.stopped_at - r.stop_run + 1;
        r.warnings.add(WarningCode::profile_stops,
                       "the profile stops at " +
                           km(r.altitude[std::min(r.stopped_at + 1, ni - 1)]) + ": " +
                           std::to_string(r.stop_run) + " bins in a run" +
                           (bottom >= 0 ? ", " + km(r.altitude[std::max(bottom, 0)]) + " to " +
                                              km(r.altitude[r.stopped_at])
                                        : std::string(" down to the first bin")) +
                           ", have no signal after background removal (more than " +
                           std::to_string(plausible::kMaxBridgedBins) +
                           " are not bridged); the bins at and below " +
                           km(r.altitude[r.stopped_at]) + " are not retrieved");
    }

    // What became of each bin; the retrieved bins' total extinction.
    const int32_t first = r.first_retrieved();
    r.flag.assign(n, kBinAboveReference);
    for (int32_t i = 0; i < ni; ++i) {
        if (i < r.k_low)
            r.flag[i] = kBinBelowLowest;
        else if (i < first)
            r.flag[i] = kBinBelowLowest | kBinSignalLost;
        else if (i <= r.last_retrieved)
            r.flag[i] = std::isnan(r.beta_total[i]) ? kBinCleared : kBinRetrieved;
        if (i >= first && i < r.k_ref && !(r.rcs[i] > 0.0))
            r.flag[i] |= kBinBridged;
        if (saturated_bin(static_cast<uint32_t>(i), r.raw[i], s))
            r.flag[i] |= kBinSaturated;
        if (!r.overlap.empty())
            r.flag[i] |= overlap_flags(r.overlap[i], s.overlap_min);
    }
    flag_signal_to_noise(r, s);
    for (int32_t i = first; i <= r.last_retrieved; ++i) {
        r.cleared += bin_status(r.flag[i]) == kBinCleared ? 1 : 0;
        if (bin_status(r.flag[i]) == kBinRetrieved)
            r.extinction[i] = r.ext_molecular[i] + r.ext_aerosol[i];
    }
    const int32_t count = r.last_retrieved - first + 1;
    if (count >= 1) {
        r.aerosol_od = inv.aerosol_od;
        r.molecular_od = Array_Integral(r.ext_molecular.data() + first, count, w);
    }

    // The layer: bins round(z / w), without the one Klet adds.  S and A are
    // the library's: the sum over the layer's bins divided by the number of
    // bin intervals.  The means divide by the number of bins.  The cleared
    // backscatter and the aerosol extinction (0 where nothing is retrieved)
    // are the inversion's; the optical depth of every bin adds the aerosol's
    // by the rectangle rule to the molecular one.
    if (s.layer_low && s.layer_high) {
        const std::vector<double> &beta = r.scratch.beta, &ext_aer = r.scratch.ext;
        std::vector<double> &tau = r.tau;
        tau.resize(n);
        double tau_aer = 0.0;
        for (uint32_t i = 0; i < n; ++i) {
            tau_aer += ext_aer[i];
            tau[i] = r.tau_molecular[i] + tau_aer * w;
        }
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
        L.mean_beta_aerosol = mean_of_difference(beta, r.beta_mol, r.flag, L.first, L.last);
        L.mean_ext_aerosol = mean_of(ext_aer, L.first, L.last);
        L.aerosol_od = Array_Integral(ext_aer.data() + L.first, L.last - L.first + 1, w);
    }

    std::string raman = raman_line_warning(s);
    if (!raman.empty())
        r.warnings.add(WarningCode::raman_line, std::move(raman));
    std::string saturated = saturation_warning(r, s);
    if (!saturated.empty())
        r.warnings.add(WarningCode::saturated, std::move(saturated));
    r.warnings.append(retrieval_warnings(r));
}

} // namespace kr
