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

// Warnings for a retrieval that ran but looks wrong: a negative aerosol
// optical depth, many cleared bins, a reference that is not clean air or
// whose signal is too noisy.  Each with its code.
Warnings retrieval_warnings(const Retrieval &r);

} // namespace kr

#endif
