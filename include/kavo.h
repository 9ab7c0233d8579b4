/*
 * kavo.h - numerical routines for elastic-backscatter lidar.
 *
 * Every routine is a pure computation over arrays of doubles that the caller
 * owns.  Nothing is validated and nothing is reported: counts, bin numbers
 * and array lengths are the caller's to get right.  No routine keeps state;
 * all are reentrant and may run on several threads at once as long as the
 * calls share no output array.
 *
 * Units: altitudes, ranges and bin widths in km; temperatures in K; pressure
 * in hPa; number densities in cm^-3; wavelengths in angstrom.  Bin i of a
 * profile is the i-th range bin, bin 0 nearest the instrument.  A cleared bin
 * always receives +0.0.
 *
 * Flags are one byte; only the low byte is examined and any non-zero value
 * means true.
 *
 * Floating-point environment: each routine runs in double precision, round
 * to nearest, with every floating-point exception masked, whatever the host
 * has set; the host's rounding mode, exception masks, x87 precision and
 * exception flags are given back unchanged on return.
 *
 * Linking: the library is "Kavo.dll" on Windows and libKavo.so elsewhere.
 * Thirteen routines have C linkage and plain names.  B_Correction has C++
 * linkage, so its exported name carries the platform's type decoration;
 * KAVO_B_CORRECTION_SYMBOL is that name, for hosts that bind by name
 * (dlsym, GetProcAddress, ctypes).
 */
#ifndef KAVO_H
#define KAVO_H

#include <stdint.h>

#if defined(_WIN32)
/* The module-definition file of the DLL names the exports. */
#define KAVO_CALL __cdecl
#define KAVO_API
#else
#define KAVO_CALL
#if defined(KAVO_BUILDING_LIBRARY) && (defined(__GNUC__) || defined(__clang__))
#define KAVO_API __attribute__((visibility("default")))
#else
#define KAVO_API
#endif
#endif

/* The decorated name under which B_Correction is exported. */
#if defined(_WIN32) && (defined(_WIN64) || defined(_M_X64) || defined(__x86_64__))
#define KAVO_B_CORRECTION_SYMBOL "?B_Correction@@YAXPEANII0@Z"
#elif defined(_WIN32)
#define KAVO_B_CORRECTION_SYMBOL "?B_Correction@@YAXPANII0@Z"
#else
#define KAVO_B_CORRECTION_SYMBOL "_Z12B_CorrectionPdjjS_"
#endif

/* MinGW-w64 hosts: GCC and Clang would give the declaration of B_Correction
 * their own mangling, which the DLL does not export; the declaration names
 * the exported decorated symbol instead (on x86 with the leading underscore
 * of C symbols, as in the import library). */
#if defined(_WIN32) && defined(__GNUC__) && !defined(_MSC_VER) && !defined(KAVO_BUILDING_LIBRARY)
#if defined(__i386__)
#define KAVO_MINGW_LABEL_PREFIX "_"
#else
#define KAVO_MINGW_LABEL_PREFIX ""
#endif
#if defined(__clang__)
#define KAVO_B_CORRECTION_IMPORT __asm__(KAVO_MINGW_LABEL_PREFIX KAVO_B_CORRECTION_SYMBOL)
#else /* GNU as takes a name with '?' and '@' only in quotes */
#define KAVO_B_CORRECTION_IMPORT __asm__("\"" KAVO_MINGW_LABEL_PREFIX KAVO_B_CORRECTION_SYMBOL "\"")
#endif
#else
#define KAVO_B_CORRECTION_IMPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Signal conditioning ------------------------------------------------ */

/* Background subtraction.  The mean of input[bg_first .. bg_first+bg_bins-1]
 * (window end formed in unsigned 32-bit arithmetic, so a wrapping window adds
 * nothing) is computed first, in every call, then for i < num_bins
 * output[i] = input[i] - mean, or +0.0 where that is negative or NaN.  An
 * empty window gives a NaN mean and clears every processed bin.  output may
 * be input. */
KAVO_API void KAVO_CALL L_array_bg(const double *input, uint32_t num_bins, uint32_t bg_first,
                                   uint32_t bg_bins, double *output);

/* Range correction.  output[i] = r^2 * input[i], r = (k + 0.5) * bin_width km,
 * k = i, or i + 27 when delayed is set (the shift moves the range only).
 * Returns num_bins as passed; nothing is done for num_bins <= 0.  output may
 * be input. */
KAVO_API int32_t KAVO_CALL L_Si_to_RCS(const double *input, int32_t num_bins, double bin_width,
                                       uint8_t delayed, double *output);

/* Natural logarithm of the range-corrected signal.  After writing
 * output[i] = ln(input[i]), input[i] is read again: if it is 0 or NaN the bin
 * becomes +0.0.  With separate arrays a zero sample gives +0.0 and a negative
 * one NaN; in place a zero sample gives -inf and a negative one +0.0. */
KAVO_API void KAVO_CALL RCS_LRCS(const double *input, int32_t num_bins, double *output);

/* Trigger-delay adjustment: uncorrected + 0.4 when delayed is set, else
 * uncorrected unchanged. */
KAVO_API double KAVO_CALL Trigger_Delay(double uncorrected, uint8_t delayed);

/* ---- Molecular atmosphere ----------------------------------------------- */

/* Molecular number density (cm^-3) at each of count altitudes (km above the
 * ground) for ground temperature (K) and pressure (hPa), from a layered
 * standard atmosphere.  Below 1 km (and for NaN) a 10.2-km exponential from
 * the ground density; from 12 km up independent of the ground values; 72 km
 * and above receive the 71-km density.  densities may be altitudes. */
KAVO_API void KAVO_CALL kavo(const double *altitudes, int32_t count, double ground_temperature,
                             double ground_pressure, double *densities);

/* Molecular backscatter cross-section for a laser wavelength in angstrom,
 * written once through cross_section.  Rows 3550, 3870 and 5320 give
 * cm^2 sr^-1 per molecule times 100000; rows 2890 and 2990 their own power
 * law, unscaled.  The row is chosen by the integer part of the wavelength,
 * the formula uses the wavelength as passed.  Any other wavelength: -1.0. */
KAVO_API void KAVO_CALL Calc_Betray_Coef(double wavelength, double *cross_section);

/* Bin-centre altitude grid: altitudes[i] = (i + 0.5) * bin_width +
 * base_altitude, km.  Returns the number written: count, or 0 for
 * count <= 0. */
KAVO_API int32_t KAVO_CALL Create_Alti(int32_t count, double bin_width, double base_altitude,
                                       double *altitudes);

/* ---- Aerosol retrieval -------------------------------------------------- */

/* Fernald-Klett backward inversion.  lrcs is the log range-corrected signal,
 * beta_mol the molecular backscatter per cm per sr on the same bins.  With
 * k_ref = round(z_ref / bin_width) + 1 and k_low = round(z_low / bin_width)
 * + 1 (fractions of exactly one half round down), every bin of beta_total is
 * set to +0.0 and the total backscatter is written on bins k_low .. k_ref-1.
 * ratio_ref is the total-to-molecular ratio at the reference bin, bsc_to_ext
 * the aerosol backscatter-to-extinction ratio (1 / lidar ratio, sr^-1).
 * Out of range: if k_ref lies outside [0, num_bins) nothing is read and the
 * num_bins bins are cleared; a k_low below 0 retrieves from bin 0.  Uses no
 * heap. */
KAVO_API void KAVO_CALL Klet(const double *lrcs, const double *beta_mol, double *beta_total,
                             int32_t num_bins, double z_ref, double bin_width, double ratio_ref,
                             double bsc_to_ext, double z_low);

/* Extinction and optical depth: beta[i] *= 8.37758005722716 in place, and
 * tau[i] = (beta[0] + ... + beta[i]) * bin_width (rectangle rule, bin 0
 * counted whole).  beta and tau must not overlap. */
KAVO_API void KAVO_CALL Acof(double *beta, int32_t num_bins, double bin_width, double *tau);

/* Layer coefficient: the sum of values[i_low .. i_high] divided by the span
 * i_high - i_low (not the number of bins), with i = round(z / bin_width).
 * A single-bin layer gives +-inf or NaN, an inverted one (i_low > i_high)
 * -0.0.  A layer that is not inverted and whose first bin is below 0 returns
 * NaN and reads nothing. */
KAVO_API double KAVO_CALL Calc_S_coef(const double *values, double z_low, double z_high,
                                      double bin_width);

/* As Calc_S_coef, each bin weighted by the two-way transmission
 * exp(-2 tau[i]). */
KAVO_API double KAVO_CALL Calc_A_coef(const double *tau, const double *values, double z_low,
                                      double z_high, double bin_width);

/* ---- Array calculus ----------------------------------------------------- */

/* Central-difference derivative: output[i] = (x[i+1] - x[i-1]) /
 * (spacing + spacing), value_before and value_after standing for x[-1] and
 * x[count].  Nothing is done for count < 1.  output may be input or overlap
 * it in any way; a partial overlap needs a scratch copy from the heap, and if
 * that cannot be had nothing is written. */
KAVO_API void KAVO_CALL Array_Derivative(const double *input, int32_t count, double spacing,
                                         double value_before, double value_after, double *output);

/* Trapezoid integral of count evenly spaced values; 0.0 for count < 2. */
KAVO_API double KAVO_CALL Array_Integral(const double *input, int32_t count, double spacing);

#ifdef __cplusplus
} /* extern "C" */

/* Clearing of negative and far bins: for i < num_bins, output[i] = +0.0
 * where input[i] is negative or NaN or i > last_bin; other bins of output are
 * left as they are (input acts as a mask; in place it clips the profile).
 * C++ linkage: exported under its decorated name. */
KAVO_API void KAVO_CALL B_Correction(double *input, unsigned int num_bins, unsigned int last_bin,
                                     double *output) KAVO_B_CORRECTION_IMPORT;

#elif (defined(__GNUC__) || defined(__clang__)) && !defined(_WIN32) && !defined(__APPLE__)
/* From C, bind the decorated symbol directly. */
KAVO_API void B_Correction(double *input, unsigned int num_bins, unsigned int last_bin,
                           double *output) __asm__("_Z12B_CorrectionPdjjS_");
#elif defined(_WIN32) && defined(__GNUC__) && !defined(_MSC_VER)
KAVO_API void KAVO_CALL B_Correction(double *input, unsigned int num_bins, unsigned int last_bin,
                                     double *output) KAVO_B_CORRECTION_IMPORT;
#endif
/* Other C compilers: look up KAVO_B_CORRECTION_SYMBOL at run time. */

#endif /* KAVO_H */
