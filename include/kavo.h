/*
 * kavo.h - numerical routines for elastic-backscatter lidar.
 *
 * This header is the contract of the fourteen exports: for each, its
 * purpose, what it is given, what it returns and the notes that pin down
 * its results, edge cases and deliberate quirks included.
 *
 * Every routine is a pure computation over arrays of doubles that the caller
 * owns.  Nothing is validated and nothing is reported: counts, bin numbers
 * and array lengths are the caller's to get right.  No routine keeps state;
 * all are reentrant and may run on several threads at once as long as the
 * calls share no output array.  No export calls another.
 *
 * Profiles.  A profile is a contiguous array of doubles, element i for range
 * bin i, bin 0 nearest the instrument, passed as a pointer to its first
 * element; the caller guarantees every element a routine reads or writes.
 * Counts are signed 32-bit (a count of zero or less does nothing) except in
 * L_array_bg and B_Correction, whose counts and bin numbers are unsigned
 * 32-bit (only zero does nothing).
 *
 * Units: altitudes, ranges and bin widths in km; temperatures in K; pressure
 * in hPa; number densities in cm^-3; wavelengths in angstrom.
 *
 * Results.  A cleared bin always receives +0.0, never -0.0.  Every formula
 * is evaluated in double precision, one rounding per operation, in the
 * order written in the notes (products and sums left to right), so the
 * results are the same bits on every build.  Special values (infinities,
 * NaN) travel through the arithmetic as IEEE 754 gives them, except where a
 * note names a comparison that replaces them.
 *
 * Flags are one byte; only the low byte of the argument is examined and any
 * non-zero value means true.
 *
 * Bin of an altitude.  Klet, Calc_S_coef and Calc_A_coef turn an altitude z
 * into a bin with round(z / bin_width), where round(x) is the integral part
 * of x (toward zero) plus one when the fraction is strictly greater than
 * 0.5: 2.5 gives 2, 2.51 gives 3, and a negative x truncates toward zero
 * (-0.7 gives 0, -2.6 gives -2).  NaN gives 0; beyond the signed 32-bit
 * range the bin saturates at INT32_MIN or INT32_MAX.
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
 *
 * Layout of each entry: the purpose; "Given", the arguments read, and
 * "Returned", what is written or returned, each as name, C type, unit and
 * role; then numbered notes.  "(in place)" marks an output that may be the
 * same array as an input.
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

/* The fifth conditioning routine, B_Correction, has C++ linkage and is
 * declared at the end of this file. */

/*
 * L_array_bg - background subtraction
 *
 * Given:
 *   input     const double *  raw signal, any unit; bins 0 .. num_bins-1
 *                             and the background window are read
 *   num_bins  uint32_t        bins to correct
 *   bg_first  uint32_t        first bin of the background window
 *   bg_bins   uint32_t        bins in the window
 *
 * Returned:
 *   output    double *        num_bins bins: the signal less the window
 *                             mean, unit of input (in place: Note 2)
 *
 * Notes:
 *   1. B = S / bg_bins, S the sum of input[bg_first .. bg_first+bg_bins-1]
 *      from 0.0 in ascending order and bg_bins converted to double; then
 *      output[i] = input[i] - B where that difference is >= 0.0, else +0.0.
 *      A negative or NaN difference is cleared; -0.0 passes as -0.0.
 *   2. B is complete before the first bin is written, and is formed in
 *      every call, num_bins = 0 included: the window is always read.  It may
 *      lie among the corrected bins or beyond num_bins (the far end of a
 *      longer record of which only the first bins are corrected), and
 *      output may be input: the results are those of separate arrays.
 *   3. The window end bg_first + bg_bins is formed in unsigned 32-bit
 *      arithmetic: a window whose end wraps past 2^32 - 1 adds nothing, so
 *      B is +0.0 and only the clearing of negative and NaN bins remains.
 *   4. An empty window (bg_bins = 0) gives B = 0/0 = NaN, and so does a NaN
 *      inside the window: every corrected bin becomes +0.0.
 *   5. input holds at least num_bins and bg_first + bg_bins elements.
 */
KAVO_API void KAVO_CALL L_array_bg(const double *input, uint32_t num_bins, uint32_t bg_first,
                                   uint32_t bg_bins, double *output);

/*
 * L_Si_to_RCS - range correction
 *
 * Given:
 *   input      const double *  background-free signal
 *   num_bins   int32_t         bins to correct
 *   bin_width  double          range extent of one bin, km
 *   delayed    uint8_t         trigger-delay flag
 *
 * Returned:
 *   output     double *        num_bins bins: the range-corrected signal,
 *                              unit of input times km^2 (in place)
 *   (value)    int32_t         num_bins as passed, also when <= 0
 *
 * Notes:
 *   1. output[i] = r * r * input[i], r = (k + 0.5) * bin_width the range of
 *      the bin centre, k = i, or i + 27 when delayed is set (k converted
 *      exactly, 0.5 added, then the product; r squared by multiplication).
 *   2. The delay moves the range only, never the sample: with delayed set,
 *      sample i is weighted as if it lay 27 bins farther out, at
 *      (i + 27.5) bin widths.  output[i] depends on input[i] alone, so in
 *      place gives the results of separate arrays.
 *   3. Nothing is written for num_bins <= 0.  A negative bin_width gives
 *      the same output as its absolute value.
 */
KAVO_API int32_t KAVO_CALL L_Si_to_RCS(const double *input, int32_t num_bins, double bin_width,
                                       uint8_t delayed, double *output);

/*
 * RCS_LRCS - natural logarithm of the range-corrected signal
 *
 * Given:
 *   input     const double *  range-corrected signal
 *   num_bins  int32_t         bins
 *
 * Returned:
 *   output    double *        num_bins bins: ln(input), the first input of
 *                             Klet (in place: Note 2)
 *
 * Notes:
 *   1. For each bin in ascending order, output[i] = ln(input[i]) is stored;
 *      then input[i] is read again, and if the value read is 0 (either
 *      sign) or NaN, output[i] becomes +0.0.
 *   2. With separate arrays the second read sees the sample, in place it
 *      sees the logarithm just stored, so the two differ:
 *          sample                      separate arrays   in place
 *          positive, finite, not 1     ln(sample)        ln(sample)
 *          1.0                         +0.0              +0.0
 *          +0.0 or -0.0                +0.0              -inf
 *          negative, -inf included     NaN               +0.0
 *          NaN                         +0.0              +0.0
 *          +inf                        +inf              +inf
 *   3. Nothing is done for num_bins <= 0.
 */
KAVO_API void KAVO_CALL RCS_LRCS(const double *input, int32_t num_bins, double *output);

/*
 * Trigger_Delay - trigger-delay adjustment
 *
 * Given:
 *   uncorrected  double   value to adjust, any unit
 *   delayed      uint8_t  trigger-delay flag
 *
 * Returned:
 *   (value)      double   uncorrected + 0.4 when delayed is set, else
 *                         uncorrected
 *
 * Notes:
 *   1. 0.4 is the double nearest 0.4, in the unit of uncorrected, and the
 *      sum is rounded once.
 *   2. With the flag clear the argument comes back unchanged, NaN and
 *      infinities included.
 */
KAVO_API double KAVO_CALL Trigger_Delay(double uncorrected, uint8_t delayed);

/* ---- Molecular atmosphere ----------------------------------------------- */

/*
 * kavo - molecular number density profile
 *
 * Given:
 *   altitudes           const double *  count altitudes, km above the
 *                                       ground
 *   count               int32_t         altitudes
 *   ground_temperature  double          T0, K
 *   ground_pressure     double          P0, hPa
 *
 * Returned:
 *   densities           double *        count densities of air molecules,
 *                                       cm^-3 (in place: Note 6)
 *
 * Notes:
 *   1. Ground density N_g = ((P0 * 0.0009871668311944718) * (288.15 / T0))
 *      * 2.547e19: the density 2.547e19 cm^-3 of 288.15 K and 1013 hPa,
 *      scaled by P0 times the stored 1/1013 and by 288.15 / T0.
 *   2. Below 1 km, negative altitudes included, and for NaN: N_g *
 *      exp(z * -0.09803921568627452), a fixed 10.2-km exponential (NaN
 *      gives NaN).
 *   3. From 1 km up a layered standard atmosphere: six layers with the
 *      bases, temperatures and gradients of the 1976 U.S. Standard
 *      Atmosphere (bases 0, 11, 20, 32, 47 and 51 km), serving z below 12,
 *      21, 33, 48, 52 and 72 km; an altitude on a threshold belongs to the
 *      layer above it.  From the layer's base density the density is
 *      carried up in whole 1-km steps, each multiplying it by exp(-1 / H)
 *      with the hydrostatic scale height H of the step (gravity falling off
 *      with the square of the distance from the Earth's centre), and a
 *      final partial step of -0.5 to 1 km reaches z; over the last 2 km of
 *      each band the last scale height blends linearly toward a fixed
 *      value.  The model's constants are used as stored, among them layer
 *      5's gravity, taken half a km above each step's top.
 *   4. Only the lowest layer depends on T0 and P0.  From 12 km up the
 *      result is the same for every ground value, and the density rises
 *      across 12 km, where layer 2's fixed base density takes over (for
 *      288.15 K and 1013 hPa: 6.392e18 at 11.99 km, 6.482e18 at 12 km).
 *   5. Every altitude of 72 km or more receives the 71-km density.
 *   6. Each result depends on its own altitude and the ground values only:
 *      the same bits in any order and any call.  Each altitude is read
 *      before its result is written, so densities may be altitudes.
 *   7. Nothing is written for count <= 0.  A ground temperature of 0 K or
 *      below gives what the arithmetic gives (infinities, NaN).
 */
KAVO_API void KAVO_CALL kavo(const double *altitudes, int32_t count, double ground_temperature,
                             double ground_pressure, double *densities);

/*
 * Calc_Betray_Coef - molecular backscatter cross-section by wavelength
 *
 * Given:
 *   wavelength     double    laser wavelength, angstrom
 *
 * Returned:
 *   cross_section  double *  one double, written once in every call: the
 *                            cross-section of the wavelength's row
 *                            (Notes 2, 3), or -1.0
 *
 * Notes:
 *   1. The row is chosen by the wavelength truncated toward zero, one of
 *      2890, 2990, 3550, 3870 and 5320 (289, 299, 355, 387, 532 nm); the
 *      formula takes the wavelength as passed: 3550.5 is computed in row
 *      3550 with 3550.5, and 3549.999 has no row.
 *   2. Rows 3550, 3870 and 5320: c^2 * 100000 / (l^4 * 6.48619e38), with
 *      l = wavelength * 1e-8 the wavelength in cm and the row's c =
 *      0.001795357339048, 0.001790707782 and 0.001748202034122: the
 *      backscatter cross-section per molecule, cm^2 sr^-1, times 100000 (cm
 *      per km), so that a kavo density in cm^-3 times it is a molecular
 *      backscatter coefficient in km^-1 sr^-1.  5320 gives 5.882298334e-23.
 *   3. Rows 2890 and 2990: (10000 / wavelength)^x * 4.79852164e-29 with the
 *      exponent x = 0.11578 and 0.108761 itself (not 4 + x) and no factor
 *      100000: a law of their own, kept as defined, which is not on the
 *      scale of the other rows (2890 gives 5.540190592e-29).
 *   4. Every other wavelength receives -1.0: any other integer part, and
 *      NaN, the infinities and magnitudes of 2^31 or more, which have no
 *      32-bit integer part.
 */
KAVO_API void KAVO_CALL Calc_Betray_Coef(double wavelength, double *cross_section);

/*
 * Create_Alti - bin-centre altitude grid
 *
 * Given:
 *   count          int32_t   bins
 *   bin_width      double    altitude extent of one bin, km
 *   base_altitude  double    altitude at which bin 0 begins, km
 *
 * Returned:
 *   altitudes      double *  count bin centres, km
 *   (value)        int32_t   altitudes written: count, or 0 for count <= 0
 *
 * Notes:
 *   1. altitudes[i] = (i + 0.5) * bin_width + base_altitude: i converted
 *      exactly, 0.5 added, times bin_width, then the base added.  The same
 *      bin centres as the ranges of L_Si_to_RCS.
 *   2. Nothing is written for count <= 0.
 *   3. A zero bin_width gives the base everywhere, a negative one a
 *      descending grid.
 */
KAVO_API int32_t KAVO_CALL Create_Alti(int32_t count, double bin_width, double base_altitude,
                                       double *altitudes);

/* ---- Aerosol retrieval -------------------------------------------------- */

/*
 * Klet - Fernald-Klett backward inversion
 *
 * Given:
 *   lrcs        const double *  ln of the range-corrected signal (RCS_LRCS)
 *   beta_mol    const double *  molecular backscatter on the same bins,
 *                               cm^-1 sr^-1 (Note 2)
 *   num_bins    int32_t         bins of beta_total
 *   z_ref       double          reference altitude, km
 *   bin_width   double          width of one bin, km
 *   ratio_ref   double          total-to-molecular backscatter ratio at the
 *                               reference bin (1.0 for clean air)
 *   bsc_to_ext  double          aerosol backscatter-to-extinction ratio,
 *                               sr^-1: 1 / the aerosol lidar ratio S_a
 *                               (0.02 for 50 sr)
 *   z_low       double          lowest altitude of the retrieval, km
 *
 * Returned:
 *   beta_total  double *        num_bins bins: the total (aerosol plus
 *                               molecular) backscatter, unit of beta_mol,
 *                               on bins k_low .. k_ref-1, +0.0 elsewhere
 *
 * Notes:
 *   1. k_ref = round(z_ref / bin_width) + 1 and k_low = round(z_low /
 *      bin_width) + 1, round as at the top of this file (a quotient of
 *      exactly 4.5 gives bin 5, 4.51 gives 6; z_low = 0 gives bin 1).  The
 *      reference bin itself is not retrieved.
 *   2. Both integrals run over h = bin_width * 100000.0, the bin width in
 *      cm, so beta_mol is per cm per sr.  A kavo density times the
 *      Calc_Betray_Coef value is per km per sr: divide it by 100000 before
 *      the call and multiply beta_total by 100000 to have km^-1 sr^-1.
 *   3. With q = 1.0 - 0.11936 / bsc_to_ext, X[k_ref] = exp(lrcs[k_ref]),
 *      M[k_ref] = Y[k_ref] = 0 and b_ref = ratio_ref * beta_mol[k_ref],
 *      for j = k_ref-1 down to k_low, by the trapezoid rule:
 *          M[j] = (beta_mol[j+1] + beta_mol[j]) * h * 0.5 + M[j+1]
 *          X[j] = exp(M[j] * q * (-16.755)) * exp(lrcs[j])
 *          Y[j] = (X[j] + X[j+1]) * h * 0.5 + Y[j+1]
 *          beta_total[j] = X[j] / (X[k_ref] / b_ref + 2 * Y[j] / bsc_to_ext)
 *      Fernald's solution with the aerosol lidar ratio 1 / bsc_to_ext.
 *   4. 16.755 and 0.11936 are 2 S_m and 1 / S_m for the molecular
 *      extinction-to-backscatter ratio S_m = 8 pi / 3 sr, each rounded to
 *      five digits as stored (16 pi / 3 = 16.75516..., 3 / (8 pi) =
 *      0.1193662...) and unrelated to the 8.37758005722716 of Acof.  A
 *      bsc_to_ext of 0.11936 makes q zero: X = exp(lrcs), and beta_mol
 *      enters through b_ref only.
 *   5. All num_bins bins of beta_total are set to +0.0 before any input is
 *      read.  With k_low >= k_ref nothing is retrieved (lrcs[k_ref] and
 *      beta_mol[k_ref] are still read).
 *   6. Out of range: for k_ref outside [0, num_bins) the num_bins bins are
 *      cleared and nothing is read; a k_low below 0 retrieves down to bin
 *      0, each of those bins as an in-range call gives it.
 *   7. The result at bin j depends on bins j .. k_ref of the inputs only.
 *      lrcs and beta_mol hold at least k_ref + 1 elements.
 *   8. Uses no heap and cannot fail.
 *   9. beta_total is meant to share no element with lrcs or beta_mol.  If
 *      it does, the bins are retrieved one at a time from the top, each
 *      written before the next is read, and an overlapped input reads what
 *      has been written there by then: +0.0 or a bin already retrieved.
 */
KAVO_API void KAVO_CALL Klet(const double *lrcs, const double *beta_mol, double *beta_total,
                             int32_t num_bins, double z_ref, double bin_width, double ratio_ref,
                             double bsc_to_ext, double z_low);

/*
 * Acof - extinction and optical depth
 *
 * Given:
 *   beta       double *  backscatter coefficient, e.g. km^-1 sr^-1
 *   num_bins   int32_t   bins
 *   bin_width  double    width of one bin, km
 *
 * Returned:
 *   beta       double *  rewritten in place: the extinction, beta *
 *                        8.37758005722716 sr (km^-1 for km^-1 sr^-1)
 *   tau        double *  num_bins bins: the optical depth from bin 0,
 *                        dimensionless for an extinction per km
 *
 * Notes:
 *   1. For i in ascending order: beta[i] = beta[i] * 8.37758005722716, then
 *      tau[i] = (beta[0] + ... + beta[i]) * bin_width, the sum of the
 *      rewritten bins from 0.0 in ascending order.
 *   2. The rectangle rule, every bin counted whole, bin 0 included: tau[0]
 *      = beta[0] * bin_width.  Unlike the trapezoid of Array_Integral.
 *   3. 8.37758005722716 sr is the molecular extinction-to-backscatter ratio
 *      8 pi / 3 as stored: it agrees with 8 pi / 3 = 8.3775804... to seven
 *      significant digits only, and is not derived from the constants of
 *      Klet.
 *   4. A special value in bin k reaches every tau from k up.
 *   5. beta and tau must not overlap.  Nothing is done for num_bins <= 0.
 */
KAVO_API void KAVO_CALL Acof(double *beta, int32_t num_bins, double bin_width, double *tau);

/*
 * Calc_S_coef - layer coefficient
 *
 * Given:
 *   values     const double *  profile, any unit
 *   z_low      double          lower altitude of the layer, km
 *   z_high     double          upper altitude of the layer, km
 *   bin_width  double          width of one bin, km
 *
 * Returned:
 *   (value)    double          the layer's sum over its span, unit of values
 *
 * Notes:
 *   1. The layer is bins i_low = round(z_low / bin_width) .. i_high =
 *      round(z_high / bin_width), round as at the top of this file, with no
 *      one added (unlike Klet).
 *   2. The result is (values[i_low] + ... + values[i_high]) / (i_high -
 *      i_low): the sum from 0.0 in ascending order, divided by the span
 *      converted exactly to double.  The divisor is the number of bin
 *      intervals, not the number of bins: bins 1 to 3 add three values and
 *      divide by 2.
 *   3. A single-bin layer (i_low = i_high) divides by zero: +inf or -inf
 *      with the sign of the sum, NaN for a zero or NaN sum.
 *   4. An inverted layer (i_low > i_high) reads nothing and gives 0.0 / a
 *      negative span = -0.0.
 *   5. A layer that is not inverted and whose first bin is below 0 returns
 *      NaN and reads nothing.
 *   6. No count is passed: values holds bin i_high whenever i_low <=
 *      i_high.  Bins outside the layer are never read.
 */
KAVO_API double KAVO_CALL Calc_S_coef(const double *values, double z_low, double z_high,
                                      double bin_width);

/*
 * Calc_A_coef - transmission-weighted layer coefficient
 *
 * Given:
 *   tau        const double *  optical depth, dimensionless (as Acof
 *                              writes it)
 *   values     const double *  profile, any unit
 *   z_low      double          lower altitude of the layer, km
 *   z_high     double          upper altitude of the layer, km
 *   bin_width  double          width of one bin, km
 *
 * Returned:
 *   (value)    double          as Calc_S_coef, each bin weighted by its
 *                              two-way transmission; unit of values
 *
 * Notes:
 *   1. As Calc_S_coef (its Notes 1 to 6, for both arrays), except that the
 *      sum adds s = exp(tau[i] * (-2.0)) * values[i] + s.  The divisor is
 *      the same span i_high - i_low.
 *   2. tau all 0.0 gives the result of Calc_S_coef on the same layer.
 */
KAVO_API double KAVO_CALL Calc_A_coef(const double *tau, const double *values, double z_low,
                                      double z_high, double bin_width);

/* ---- Array calculus ----------------------------------------------------- */

/*
 * Array_Derivative - central-difference derivative
 *
 * Given:
 *   input         const double *  count evenly spaced values, any unit
 *   count         int32_t         values
 *   spacing       double          distance between neighbours, any unit
 *   value_before  double          the value just before input[0]
 *   value_after   double          the value just after input[count-1]
 *
 * Returned:
 *   output        double *        count derivatives, unit of input per unit
 *                                 of spacing (in place: Note 4)
 *
 * Notes:
 *   1. output[i] = (x[i+1] - x[i-1]) / d with d = spacing + spacing formed
 *      once, x[-1] = value_before and x[count] = value_after: the
 *      difference is rounded first, then divided by d (never multiplied by
 *      1/d).  An element's own value never enters its derivative: with
 *      count = 1, output[0] = (value_after - value_before) / d.
 *   2. Nothing is read or written for count < 1.
 *   3. A zero spacing gives +inf or -inf, NaN where the difference is zero;
 *      a negative spacing changes the sign of every derivative only.
 *   4. output may be input or overlap it in any way: the results are those
 *      of separate arrays.  Separate arrays and the same array need no
 *      heap.  A partial overlap first copies {value_before, input,
 *      value_after} to a heap array of count + 2 doubles; if that cannot be
 *      had, nothing is read and nothing is written.  This is the one
 *      failure of the library, and it is silent.
 */
KAVO_API void KAVO_CALL Array_Derivative(const double *input, int32_t count, double spacing,
                                         double value_before, double value_after, double *output);

/*
 * Array_Integral - trapezoid integral
 *
 * Given:
 *   input    const double *  count evenly spaced values, any unit
 *   count    int32_t         values
 *   spacing  double          distance between neighbours, any unit
 *
 * Returned:
 *   (value)  double          the integral from the first value to the last,
 *                            unit of input times unit of spacing
 *
 * Notes:
 *   1. The sum from 0.0, over the intervals in ascending order, of the
 *      terms ((input[i+1] + input[i]) * spacing) * 0.5: each interval
 *      carries its own factor spacing and its own halving (spacing times
 *      the end-weighted sum rounds differently).
 *   2. 0.0 for count < 2, and nothing is read.
 *   3. A negative spacing changes the sign of the result only.
 */
KAVO_API double KAVO_CALL Array_Integral(const double *input, int32_t count, double spacing);

#ifdef __cplusplus
} /* extern "C" */

/*
 * B_Correction - clearing of negative and far bins
 *
 * Given:
 *   input     double *      profile whose signs are tested (only read,
 *                           though not const, as its decorated name says)
 *   num_bins  unsigned int  bins, 32-bit
 *   last_bin  unsigned int  last bin that may keep its value, 32-bit
 *
 * Returned:
 *   output    double *      +0.0 on the bins cleared, every other bin
 *                           untouched (in place: Note 2)
 *
 * Notes:
 *   1. For i < num_bins: output[i] = +0.0 where input[i] >= 0.0 fails
 *      (negative or NaN; -0.0 passes) or i > last_bin (unsigned
 *      comparison); every other bin of output is neither read nor written.
 *   2. The routine never copies input into output: with separate arrays
 *      input is a mask on output, in place the call clips the profile.
 *   3. The bins past last_bin are cleared without input being read.  A
 *      last_bin of num_bins - 1 or more clears no bin by position;
 *      num_bins = 0 writes nothing.
 *   4. C++ linkage: exported under its decorated name,
 *      KAVO_B_CORRECTION_SYMBOL.  From C the declarations below bind that
 *      name where the compiler can; elsewhere look it up at run time.
 */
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
