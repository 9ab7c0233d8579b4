// Plausibility of settings and results: the errors a run stops on, and the
// warnings a run that went through gets (stderr, summary, file metadata).
#ifndef KAVO_RETRIEVE_CHECKS_H
#define KAVO_RETRIEVE_CHECKS_H

#include "pipeline.h"
#include "settings.h"
#include "warnings.h"

#include <string>
#include <vector>

namespace kr {

// Where the values check_settings checks came from, for its messages: each
// empty for the command line (or a default), else the file whose header gave
// the value (a raw recorder file's ground temperature and pressure,
// wavelength and bin width).
struct SettingSources {
    std::string temperature, pressure, wavelength, bin_width;
};

// Unit slips in the settings: a temperature in degrees C, a pressure in Pa,
// a wavelength in nm, a bin width in metres.  Throws UsageError naming the
// option and the value it was probably meant to be; for a value from a
// file's header (from), InputError naming the file and the value as the
// header gives it, and the option that overrides it.
void check_settings(const Settings &settings, const SettingSources &from = {});

// The settings against a profile of `record_size` samples whose bin 0
// begins at range base (km), on a beam whose heights are range x cosz: the
// bins, the background window, the reference and lowest heights, the
// layer.  Throws InputError.
void check_against_profile(const Settings &settings, size_t record_size, double base, double cosz);

// The retrieved bins (status retrieved, not bridged) whose total
// backscatter lies below the molecular by more than
// plausible::kBelowMolecularSigmas sigma.  Sigma is the Monte-Carlo
// standard deviation of the total backscatter where r.uncertainty holds
// one for the bin, otherwise its first-order noise from the signal's noise
// model:
//
//   sigma_i = beta_i x sqrt((noise_i x r_i^2 / rcs_i)^2 + (1 / snr_ref)^2),
//
// noise_i the standard deviation of raw sample i (Prepared::noise), r_i^2
// its squared range, rcs_i its range-corrected signal and snr_ref the
// reference window value's signal-to-noise ratio (a ratio of 0 or below,
// noise alone, makes sigma infinite: no bin is then below).  The first term takes the
// relative noise of the backscatter as that of the bin's own
// range-corrected signal, the first order of Klet's solution in it, which
// dominates far from the reference.  The second is the reference value's
// relative noise, which scales every bin's backscatter alike: in full only
// where the aerosol and molecular optical depth to the reference is small
// (the solution forgets its reference value the more, the more extinction
// lies between), so that it errs on the wide side; without it a reference
// value one sigma off puts most bins of a clean profile beyond two sigma
// of their own noise.  The noise of the integral between the bin and the
// reference is left out.  Either sigma is floored at
// plausible::kFitNoiseFloor x beta_i.
// The first-order sigma of bin i's total backscatter above, without the
// Monte-Carlo's and without the floor: NaN for a bin without signal.
double first_order_sigma(const Retrieval &r, int32_t i);

struct BelowMolecular {
    int64_t below = 0;       // bins below the molecular by more than the sigmas
    int64_t retrieved = 0;   // bins counted (retrieved, with signal)
    int64_t monte_carlo = 0; // of them, bins whose sigma is the Monte-Carlo's
};
BelowMolecular below_molecular(const Retrieval &r);

// The warning when below_molecular's bins are more than
// plausible::kMaxBelowMolecularFraction of those counted; empty when not.
std::string below_molecular_warning(const Retrieval &r);

// True when a sample of the record (mV analog, MHz photon counting) lies
// beyond the saturation limits of plausibility.h for the settings'
// recorder; false for none (a text profile).
bool saturated_sample(double value, const Settings &settings);

// The same for bin i of the record: of a glued record (settings.glued),
// the scaled analog signal at or above its clipping level below the glue
// window, the counter beyond its pile-up limit above it, either across it;
// of any other, saturated_sample.
bool saturated_bin(uint32_t i, double value, const Settings &settings);

// The warning when bins of the retrieval range (first_retrieved() ..
// last_retrieved) are flagged saturated; empty when none is.
std::string saturation_warning(const Retrieval &r, const Settings &settings);

// The warning when the signal's wavelength (the raw file's channel's, else
// the settings' wavelength) lies within plausible::kRamanLineToleranceNm of
// a Raman line of plausible::kRamanLines; empty when not.
std::string raman_line_warning(const Settings &settings);

// Warnings for a retrieval that ran but looks wrong: a negative aerosol
// optical depth, many cleared bins, many bins below the molecular, a
// reference that is not clean air or whose signal is too noisy.  Each with
// its code.
Warnings retrieval_warnings(const Retrieval &r);

} // namespace kr

#endif
