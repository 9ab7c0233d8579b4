#include "checks.h"

#include "bins.h"
#include "errors.h"
#include "format.h"
#include "plausibility.h"
#include "saturation.h"
#include "uncertainty.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

namespace kr {

using format::g;
using format::km;

namespace {

using namespace plausible;

bool within(double v, double lo, double hi)
{
    return v >= lo && v <= hi;
}

} // namespace

void check_settings(const Settings &s, const SettingSources &from)
{
    if (!within(s.temperature, kMinTemperatureK, kMaxTemperatureK)) {
        if (!from.temperature.empty()) {
            const double c = s.temperature - 273.15;
            throw InputError(
                from.temperature + ": the file's header gives a ground temperature of " + g(c) +
                " C (" + g(s.temperature) + " K), which is implausible (expected " +
                g(kMinTemperatureK - 273.15) + " to " + g(kMaxTemperatureK - 273.15) + " C" +
                (within(c, kMinTemperatureK, kMaxTemperatureK) ? ", or is it in K?" : "") +
                "); give --temperature K if the header is wrong");
        }
        std::string m = "--temperature " + g(s.temperature) + ": a ground temperature of " +
                        g(s.temperature) + " K is implausible (expected " + g(kMinTemperatureK) +
                        " to " + g(kMaxTemperatureK) + " K)";
        if (within(s.temperature + 273.15, kMinTemperatureK, kMaxTemperatureK))
            m += "; did you mean " + g(s.temperature + 273.15) + " K (" + g(s.temperature) + " C)?";
        throw UsageError(m);
    }
    if (!within(s.pressure, kMinPressureHpa, kMaxPressureHpa)) {
        if (!from.pressure.empty()) {
            std::string unit;
            if (within(s.pressure / 100.0, kMinPressureHpa, kMaxPressureHpa))
                unit = ", or is it in Pa (" + g(s.pressure / 100.0) + " hPa)?";
            else if (within(s.pressure * 10.0, kMinPressureHpa, kMaxPressureHpa))
                unit = ", or is it in kPa (" + g(s.pressure * 10.0) + " hPa)?";
            throw InputError(from.pressure + ": the file's header gives a ground pressure of " +
                             g(s.pressure) + " hPa, which is implausible (expected " +
                             g(kMinPressureHpa) + " to " + g(kMaxPressureHpa) + " hPa" + unit +
                             "); give --pressure HPA if the header is wrong");
        }
        std::string m = "--pressure " + g(s.pressure) + ": a ground pressure of " + g(s.pressure) +
                        " hPa is implausible (expected " + g(kMinPressureHpa) + " to " +
                        g(kMaxPressureHpa) + " hPa)";
        if (within(s.pressure / 100.0, kMinPressureHpa, kMaxPressureHpa))
            m += "; did you mean " + g(s.pressure / 100.0) + " hPa (" + g(s.pressure) + " Pa)?";
        else if (within(s.pressure * 10.0, kMinPressureHpa, kMaxPressureHpa))
            m += "; did you mean " + g(s.pressure * 10.0) + " hPa (" + g(s.pressure) + " kPa)?";
        throw UsageError(m);
    }
    if (s.wavelength < kMinWavelengthA) {
        if (!from.wavelength.empty())
            throw InputError(from.wavelength + ": the file's header gives a wavelength of " +
                             g(s.wavelength / 10.0) + " nm, which is implausible (expected " +
                             g(kMinWavelengthA / 10.0) +
                             " nm or more); give --wavelength A if the header is wrong");
        std::string m = "--wavelength " + g(s.wavelength) + ": the wavelength is in angstrom";
        if (s.wavelength * 10.0 >= kMinWavelengthA)
            m += "; did you mean " + g(s.wavelength * 10.0) + " A (" + g(s.wavelength) + " nm)?";
        else if (s.wavelength * 10000.0 >= kMinWavelengthA)
            m += "; did you mean " + g(s.wavelength * 10000.0) + " A (" + g(s.wavelength) + " um)?";
        throw UsageError(m);
    }
    if (s.bin_width > kMaxBinWidthKm) {
        if (!from.bin_width.empty())
            throw InputError(from.bin_width + ": the file's header gives bins of " +
                             g(s.bin_width * 1000.0) + " m, which is implausible (at most " +
                             g(kMaxBinWidthKm * 1000.0) + " m)");
        throw UsageError("--bin-width " + g(s.bin_width) + ": a bin of " + km(s.bin_width) +
                         " is implausible (at most " + km(kMaxBinWidthKm) + "); did you mean " +
                         km(s.bin_width / 1000.0) + " (" + g(s.bin_width) + " m)?");
    }
}

void check_against_profile(const Settings &s, size_t record_size, double base_range, double cosz)
{
    const uint32_t n = s.bins;
    const double w = s.bin_width;
    if (n < 2)
        throw InputError("expected at least 2 bins to process, found " + std::to_string(n));
    if (record_size < n)
        throw InputError(std::to_string(n) + " bins to process, but the profile has only " +
                         std::to_string(record_size));
    if (s.bg_bins == 0)
        throw InputError("the background window is empty (--bg-bins 0)");
    if (uint64_t{s.bg_first} + s.bg_bins > record_size)
        throw InputError("the background window, bins " + std::to_string(s.bg_first) + " to " +
                         std::to_string(uint64_t{s.bg_first} + s.bg_bins - 1) +
                         ", is beyond the profile's last bin " + std::to_string(record_size - 1));

    // Klet's reference bin must be one of the bins processed: round((z_ref -
    // base) / w) + 1 <= n - 1, so z_ref - base may reach (n - 1.5) w (a
    // quotient of exactly n - 1.5 rounds down).
    // In heights; the bins from ranges.
    const double base = base_range * cosz;
    const double top = (base_range + static_cast<double>(n) * w) * cosz;
    const double ref_top = (base_range + (static_cast<double>(n) - 1.5) * w) * cosz;
    const std::string span = "the profile spans " + km(base) + " to " + km(top);
    const int64_t k_ref = klet_bin(s.z_ref / cosz - base_range, w);
    const int64_t k_low = klet_bin(s.z_low / cosz - base_range, w);
    if (s.z_ref < base || k_ref < 1 || k_ref > int64_t{n} - 1)
        throw InputError("reference altitude " + km(s.z_ref) + " is outside the profile (" + span +
                         "; a reference lies from " + km(base) + " to " + km(ref_top) +
                         ", below the centre of the last bin)");
    if (s.z_low < base)
        throw InputError("lower altitude " + km(s.z_low) + " is below the profile (" + span + ")");
    if (!(s.z_ref > s.z_low))
        throw InputError("reference altitude " + km(s.z_ref) + " is not above the lower altitude " +
                         km(s.z_low));
    if (k_low >= k_ref)
        throw InputError("no bin lies between the lower altitude " + km(s.z_low) +
                         " and the reference altitude " + km(s.z_ref) + " (bins " +
                         std::to_string(k_low) + " and " + std::to_string(k_ref) + ")");
    if (s.layer_low && s.layer_high) {
        const int32_t first = layer_bin(*s.layer_low / cosz - base_range, w);
        const int32_t last = layer_bin(*s.layer_high / cosz - base_range, w);
        if (*s.layer_low < base || first < 0 || last >= static_cast<int64_t>(n))
            throw InputError("layer " + km(*s.layer_low) + " to " + km(*s.layer_high) +
                             " is outside the profile (" + span + ")");
        if (last <= first)
            throw InputError("layer " + km(*s.layer_low) + " to " + km(*s.layer_high) +
                             " spans less than one bin interval (bins " + std::to_string(first) +
                             " to " + std::to_string(last) + ")");
    }
}

double first_order_sigma(const Retrieval &r, int32_t i)
{
    if (!(r.rcs[i] > 0.0))
        return std::numeric_limits<double>::quiet_NaN();
    // The bin's relative noise, and the reference window value's: without
    // signal above the noise there (a ratio of 0 or below, as noise alone
    // reads) the value is noise, its relative error without bound.
    const double local = r.noise[i] * r.range2[i] / r.rcs[i];
    const double reference =
        r.reference.snr > 0.0 ? 1.0 / r.reference.snr : std::numeric_limits<double>::infinity();
    return r.beta_total[i] * std::sqrt(local * local + reference * reference);
}

BelowMolecular below_molecular(const Retrieval &r)
{
    BelowMolecular b;
    const std::vector<double> *mc = r.uncertainty ? &r.uncertainty->beta_total.sigma : nullptr;
    for (int32_t i = r.first_retrieved(); i <= r.last_retrieved; ++i) {
        if (bin_status(r.flag[i]) != kBinRetrieved || (r.flag[i] & kBinBridged) ||
            !(r.rcs[i] > 0.0))
            continue;
        const double beta = r.beta_total[i];
        const double floor = kFitNoiseFloor * beta;
        double sigma = first_order_sigma(r, i);
        if (mc && i < static_cast<int32_t>(mc->size()) && std::isfinite((*mc)[i])) {
            sigma = (*mc)[i];
            ++b.monte_carlo;
        }
        sigma = std::max(sigma, floor);
        ++b.retrieved;
        b.below += beta < r.beta_mol[i] - kBelowMolecularSigmas * sigma ? 1 : 0;
    }
    return b;
}

std::string below_molecular_warning(const Retrieval &r)
{
    const BelowMolecular b = below_molecular(r);
    if (b.retrieved == 0 || !(static_cast<double>(b.below) >
                              kMaxBelowMolecularFraction * static_cast<double>(b.retrieved)))
        return {};
    char pct[32];
    std::snprintf(pct, sizeof pct, "%.1f %%",
                  100.0 * static_cast<double>(b.below) / static_cast<double>(b.retrieved));
    const std::string sigma =
        b.monte_carlo == 0 ? "the first-order noise of the signal"
        : b.monte_carlo == b.retrieved
            ? "the Monte-Carlo sigma"
            : "the Monte-Carlo sigma, the first-order noise where it has none";
    return std::to_string(b.below) + " of " + std::to_string(b.retrieved) + " retrieved bins (" +
           pct + ") have a total backscatter below the molecular by more than " +
           g(kBelowMolecularSigmas) + " sigma (" + sigma + "; more than " +
           g(100.0 * kMaxBelowMolecularFraction) +
           " %): the reference ratio is too low, or the reference lies in an aerosol layer";
}

bool saturated_sample(double value, const Settings &s)
{
    switch (s.recorder) {
    case Recorder::none:
        return false;
    case Recorder::analog:
        return analog_clipped(value, s.adc_bits, s.adc_range_mv);
    case Recorder::photon_counting:
        return photon_piled_up(value, s.dead_time_ns);
    }
    return false;
}

bool saturated_bin(uint32_t i, double value, const Settings &s)
{
    if (!s.glued.on)
        return saturated_sample(value, s);
    const bool analog = i <= s.glued.last && !(value < s.glued.analog_limit);
    const bool photon = i >= s.glued.first && photon_piled_up(value, s.dead_time_ns);
    return analog || photon;
}

std::string saturation_warning(const Retrieval &r, const Settings &s)
{
    int32_t count = 0, low = -1, high = -1;
    for (int32_t i = r.first_retrieved(); i <= r.last_retrieved; ++i)
        if (r.flag[i] & kBinSaturated) {
            ++count;
            low = low < 0 ? i : low;
            high = i;
        }
    if (count == 0)
        return {};
    std::string why;
    if (s.glued.on)
        why = "below the glue window the analog signal reaches its ADC's full scale, or above "
              "its first bin the counter counts past its pile-up limit (" +
              (s.dead_time_ns > 0.0
                   ? "a registered rate times the dead time of " + g(s.dead_time_ns) +
                         " ns above " + g(kMaxDeadTimeLoss)
                   : "above " + g(kMaxUncorrectedRateMhz) + " MHz without a dead-time correction") +
              "); lower the gain or the PMT voltage";
    else if (s.recorder == Recorder::analog)
        why = "their mean ADC code per shot lies within " + g(kAdcCodesFromFullScale) +
              " code of the full scale, " + g(std::ldexp(1.0, s.adc_bits) - 1.0) + " (" +
              std::to_string(s.adc_bits) + "-bit ADC, " + g(s.adc_range_mv) +
              " mV): the recorder clipped; lower the gain or the PMT voltage, or take the "
              "photon-counting channel there";
    else if (!(s.dead_time_ns > 0.0))
        why = "they count faster than " + g(kMaxUncorrectedRateMhz) +
              " MHz without a dead-time correction (a counter of 4 ns loses 17 % of its "
              "counts at 50 MHz); give --dead-time NS, or take the analog channel there";
    else
        why = "their registered rate times the dead time of " + g(s.dead_time_ns) + " ns exceeds " +
              g(kMaxDeadTimeLoss) + " (a correction above 11 %); take the analog channel there";
    return std::to_string(count) + " bins of the retrieval range, " + km(r.altitude[low]) + " to " +
           km(r.altitude[high]) + ", are saturated: " + why +
           "; their signal, and the backscatter retrieved from it, are too low";
}

std::string raman_line_warning(const Settings &s)
{
    const bool channel = s.channel_wavelength_nm > 0.0;
    const double nm = channel ? s.channel_wavelength_nm : s.wavelength / 10.0;
    for (const RamanLine &line : kRamanLines) {
        if (!(std::fabs(nm - line.line_nm) <= kRamanLineToleranceNm))
            continue;
        return std::string(channel ? "the channel's wavelength, " : "the wavelength, ") + g(nm) +
               " nm, is the " + line.gas + " Raman line of the " + g(line.laser_nm) +
               " nm laser line (" + g(line.line_nm) + " nm +- " + g(kRamanLineToleranceNm) +
               " nm): its signal is light Raman-scattered by " + line.gas +
               ", not the elastic backscatter of aerosol and air that the inversion takes it "
               "for, so its elastic retrieval is not meaningful; retrieve the elastic channel "
               "at " +
               g(line.laser_nm) + " nm";
    }
    return {};
}

Warnings retrieval_warnings(const Retrieval &r)
{
    Warnings w;
    if (r.aerosol_od < -kNegativeAod)
        w.add(WarningCode::negative_aod,
              "the aerosol optical depth over the retrieval range is " + g(r.aerosol_od) +
                  ", below zero by more than " + g(kNegativeAod) +
                  ": the reference or the lidar ratio does not fit the data (a reference "
                  "inside a cloud or an aerosol layer?)");
    const int64_t retrieved = int64_t{r.last_retrieved} - r.first_retrieved() + 1;
    if (retrieved > 0 &&
        static_cast<double>(r.cleared) > kMaxClearedFraction * static_cast<double>(retrieved)) {
        char pct[32];
        std::snprintf(pct, sizeof pct, "%.1f %%",
                      100.0 * static_cast<double>(r.cleared) / static_cast<double>(retrieved));
        w.add(WarningCode::cleared_bins, std::to_string(r.cleared) + " of " +
                                             std::to_string(retrieved) + " retrieved bins (" + pct +
                                             ") came out negative or NaN and were cleared "
                                             "(more than " +
                                             g(100.0 * kMaxClearedFraction) +
                                             " %): check the lidar ratio and the reference");
    }
    std::string below = below_molecular_warning(r);
    if (!below.empty())
        w.add(WarningCode::below_molecular, std::move(below));
    const RayleighFit &f = r.fit;
    const std::string where = km(r.altitude[f.first]) + " to " + km(r.altitude[f.last]);
    if (!f.valid) {
        w.add(WarningCode::fit_unchecked,
              "the Rayleigh-fit test around the reference (" + where + ") " +
                  (f.used < 3 ? "found only " + std::to_string(f.used) + " bins with signal"
                              : "found no fit through its " + std::to_string(f.used) +
                                    " bins with signal") +
                  "; the reference is not checked");
    } else {
        if (!follows_molecular(f))
            w.add(WarningCode::not_molecular,
                  "the signal around the reference (" + where +
                      ") does not follow the molecular profile: Rayleigh-fit slope " + g(f.slope) +
                      " +- " + g(f.slope_sigma) + " (expected 1 within " + g(kFitSlopeSigmas) +
                      " sigma + " + g(kFitSlopeMargin) + ", sigma at most " + g(kFitMaxSlopeSigma) +
                      "), reduced chi-square " + g(f.chi2_reduced) + " (at most " + g(kFitMaxChi2) +
                      "): is the reference inside a cloud or an aerosol "
                      "layer?");
    }
    if (!(r.reference.snr >= kMinReferenceSnr))
        w.add(WarningCode::noisy_reference,
              "the reference window's signal-to-noise ratio is " + g(r.reference.snr) + " (below " +
                  g(kMinReferenceSnr) + "): choose a lower --z-ref or a wider --ref-window");
    if (r.has_layer && (r.layer.first < r.first_retrieved() || r.layer.last > r.last_retrieved))
        w.add(WarningCode::layer_outside,
              "the layer reaches beyond the retrieved bins " + std::to_string(r.first_retrieved()) +
                  " to " + std::to_string(r.last_retrieved) +
                  "; bins outside them count as zero backscatter in the S and A coefficients");
    return w;
}

} // namespace kr
