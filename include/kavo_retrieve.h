/*
 * kavo_retrieve.h - the retrieval around the library's exports, for hosts
 * in any language: raw recorder files, series planning and averaging, the
 * retrieval of one profile with its checks, the automatic reference and the
 * Monte-Carlo uncertainty, as kavo-retrieve computes them.
 *
 * Linking: the library is "KavoRetrieve.dll" on Windows, beside Kavo.dll,
 * and libKavoRetrieve.so (soname libKavoRetrieve.so.1) elsewhere, beside
 * libKavo.so, which it loads.  Every function has C linkage and a plain
 * name beginning kr_; nothing else is exported.
 *
 * Handles.  Every object is opaque and reached through a pointer that its
 * kr_*_new gives and its kr_*_free releases (free of NULL does nothing):
 *
 *   kr_settings  the settings of a run, set by name (kr_settings_set_*)
 *   kr_raw_file  one raw recorder file: its header and channels
 *   kr_plan      a series of raw files: their order, the groups of files
 *                that make one profile each, the files skipped
 *   kr_profile   one group of a plan read and combined into one profile
 *   kr_result    a retrieval: every per-bin product, the flags, the
 *                figures, the warnings, the reference search, the
 *                Monte-Carlo spread
 *   kr_sounding  a radiosonde sounding: its levels (since 1.2)
 *   kr_overlap   an overlap correction over arrays (kr_apply_overlap)
 *
 * Status.  Every function but kr_api_version and the _message and _free
 * functions returns a status, KR_OK or one of the KR_STATUS_* below.  A
 * call that fails leaves a message, UTF-8 text in English naming what was
 * wrong (the setting, the file, the line, the value), in the handle it
 * writes: the last handle among its arguments.  kr_*_message gives it,
 * valid until the next call given that handle, "" after a call that
 * succeeded.  There is no global or per-thread last error.  A NULL handle
 * gives KR_STATUS_USAGE and no message; so does a NULL pointer where a
 * value is required.  A failed call leaves its output handle as a fresh
 * one holds it (an empty result, plan or profile), apart from the message.
 *
 * Arrays and text out.  A function that gives an array or text takes
 * (out, capacity, length): *length receives the number of elements (for
 * text, bytes without the terminating NUL); with out NULL nothing else is
 * done, so that a first call asks for the size.  Otherwise capacity must be
 * at least *length (for text *length + 1: the text is NUL-terminated), or
 * the call writes nothing into out and returns KR_STATUS_USAGE.
 *
 * Types: counts and indices are int32_t or int64_t, values double, text
 * UTF-8 const char *, flags uint8_t.  Names of settings, products and
 * figures are the snake_case names of the tables of the core: the settings
 * are kavo-retrieve's options without their dashes (z_ref for --z-ref,
 * jobs for -j); docs/c-api.md lists them all.
 *
 * Units: altitudes, heights, ranges and bin widths in km above the
 * instrument (along the beam for ranges); backscatter in km^-1 sr^-1;
 * extinction in km^-1; the raw record in the unit of the data (mV or MHz
 * for raw files); times in seconds since 1970-01-01 UTC.
 *
 * Threads.  A call runs on the calling thread and on at most `jobs` - 1
 * threads of its own (the setting jobs, 1 unless set).  A handle is used by
 * one thread at a time; calls given separate handles may run on separate
 * threads at once.  A handle passed as const (the settings of a
 * retrieval, the plan of kr_combine, the profile of kr_retrieve_profile)
 * is only read, and may be read by several such calls at once while no
 * call writes it.
 *
 * Floating-point environment: each call runs in double precision, round to
 * nearest, with every floating-point exception masked, and gives the
 * host's environment back unchanged on return, as the exports of kavo.h do.
 *
 * Layout of each entry: the purpose; "Given", the arguments read, and
 * "Returned", what is written, each as name, C type, unit and role; then
 * numbered notes.
 */
#ifndef KAVO_RETRIEVE_H
#define KAVO_RETRIEVE_H

#include <stdint.h>

#if defined(_WIN32)
/* The module-definition file of the DLL names the exports. */
#define KAVO_RETRIEVE_CALL __cdecl
#define KAVO_RETRIEVE_API
#else
#define KAVO_RETRIEVE_CALL
#if defined(KAVO_RETRIEVE_BUILDING_LIBRARY) && (defined(__GNUC__) || defined(__clang__))
#define KAVO_RETRIEVE_API __attribute__((visibility("default")))
#else
#define KAVO_RETRIEVE_API
#endif
#endif

/* The version of this header.  The library's own is kr_api_version(): a
 * host built with this header runs with a library of the same major
 * version and a minor version at least its own.  A minor version adds
 * functions or names, never changes one: 1.1 added kr_result_array,
 * kr_result_string, the figures fit_offset, mc_ratio_ref_sigma,
 * mc_lidar_ratio_sigma, mc_lidar_ratio_low, mc_lidar_ratio_high,
 * mc_aod_lidar_ratio_low, mc_aod_lidar_ratio_high, search_low and
 * search_high, and the search windows' first, last, offset and valid; 1.2
 * added the channels' settings (channel.K.NAME), kr_settings_set_station,
 * the KR_VALUE_* kinds, kr_settings_check,
 * the warning codes KR_WARNING_GLUE_FIT, KR_WARNING_GLUE_SLOPE and
 * KR_WARNING_GLUE_DEAD_TIME, the bin flags' notes KR_BIN_LOW_SNR ..
 * KR_BIN_OVERLAP_CORRECTED, kr_glue, the kr_overlap handle with
 * kr_apply_overlap, kr_overlap_values, kr_overlap_flags and
 * kr_overlap_int64, the settings glue, glue_analog_shift,
 * glue_photon_shift, overlap, full_overlap_km and overlap_min, the glue's
 * figures of a profile, a result's overlap and overlap_low, the setting
 * sounding and the kr_sounding functions; 1.3 added the series'
 * datasets: kr_raw_file_read_head, kr_plan_files, kr_plan_group_int64,
 * kr_plan_skipped, kr_plan_grid, kr_plan_attributes, kr_plan_attribute,
 * kr_plan_attribute_number, kr_profile_skipped, the kr_profile_set_*
 * calls, the profile's figures adc_bits, adc_range_v, dead_time_ns,
 * altitude_m and skipped, the result's figure warning_mask,
 * KR_WARNING_MASK_NOT_RETRIEVED and kr_retrieve_block. */
#define KR_API_VERSION_MAJOR 1
#define KR_API_VERSION_MINOR 3
#define KR_API_VERSION (KR_API_VERSION_MAJOR * 1000 + KR_API_VERSION_MINOR)

/* Statuses.  KR_STATUS_INPUT and KR_STATUS_USAGE are the failures for
 * which kavo-retrieve exits with status 1 and 2; it reports the other two
 * as errors with status 1 as well.  (kavo-retrieve's status 3, warnings
 * with --strict, is no failure here: the warnings are in the result.) */
#define KR_OK 0
#define KR_STATUS_INPUT 1 /* bad data, or settings that do not fit the data */
#define KR_STATUS_USAGE                                                                            \
    2 /* a bad call: unknown name, wrong type, bad value, NULL, small buffer                       \
       */
#define KR_STATUS_RESOURCE 4 /* out of memory (an input too large to read or retrieve, named) */
#define KR_STATUS_INTERNAL 5 /* anything else: a fault of the library */

/* The kinds of a station file's values (kr_settings_set_station), as the
 * host's TOML parser gives them. */
#define KR_VALUE_STRING 1
#define KR_VALUE_INTEGER 2
#define KR_VALUE_REAL 3      /* a floating-point number, inf and nan too */
#define KR_VALUE_BOOLEAN 4   /* text "true" or "false" */
#define KR_VALUE_ARRAY 5     /* of numbers alone: their texts, ',' between them */
#define KR_VALUE_OTHER 6     /* an array holding anything but numbers */
#define KR_VALUE_TABLE 7     /* a table (a [[channel]] entry is given key by key) */
#define KR_VALUE_DATE_TIME 8 /* a date, a time or both */

/* The per-profile status of a result (kr_result_profile_status). */
#define KR_PROFILE_NONE 0      /* nothing retrieved: a fresh result, or the call failed */
#define KR_PROFILE_RETRIEVED 1 /* retrieved, no warning */
#define KR_PROFILE_WARNED 2    /* retrieved with warnings: read them before trusting it */

/* Warning codes (kr_result_warning).  A code keeps its meaning in every
 * version; a new kind of warning takes a new code. */
#define KR_WARNING_PROFILE_STOPS 1       /* a run of bins without signal ended the retrieval */
#define KR_WARNING_NEGATIVE_AOD 2        /* aerosol optical depth below -0.01 */
#define KR_WARNING_CLEARED_BINS 3        /* more than 10 % of the retrieved bins cleared */
#define KR_WARNING_FIT_UNCHECKED 4       /* too few bins with signal for the Rayleigh fit */
#define KR_WARNING_NOT_MOLECULAR 5       /* the reference's signal is not clean air's */
#define KR_WARNING_NOISY_REFERENCE 6     /* reference signal-to-noise ratio below 10 */
#define KR_WARNING_LAYER_OUTSIDE 7       /* the layer reaches beyond the retrieved bins */
#define KR_WARNING_FAILED_REALISATIONS 8 /* Monte-Carlo realisations left out */
#define KR_WARNING_FILE 9                /* a file of the profile skipped, or bins of it left out */
#define KR_WARNING_BELOW_MOLECULAR 10    /* many bins below the molecular beyond their noise */
#define KR_WARNING_SATURATED 11          /* bins of the retrieval range saturated or clipped */
#define KR_WARNING_RAMAN_LINE 12         /* a Raman line: its elastic retrieval means nothing */
#define KR_WARNING_GLUE_FIT 13           /* the glue fit's r^2 below 0.99 (since 1.2) */
#define KR_WARNING_GLUE_SLOPE 14         /* the glue slope changes across its window (since 1.2) */
#define KR_WARNING_GLUE_DEAD_TIME 15 /* a photon channel glued without a dead time (since 1.2) */

/* The bit of a profile's warning mask (kr_result_int64 "warning_mask", the
 * netCDF's retrieval_status) that says it was not retrieved; each warning
 * code c is the bit 1 << c. */
#define KR_WARNING_MASK_NOT_RETRIEVED 1

/* Bin flags (kr_result_flags): the low two bits are the bin's status. */
#define KR_BIN_RETRIEVED 0
#define KR_BIN_CLEARED 1         /* retrieved negative or NaN, cleared */
#define KR_BIN_BELOW_LOWEST 2    /* below the lowest retrieved altitude */
#define KR_BIN_ABOVE_REFERENCE 3 /* the reference bin and above, or beyond the last kept bin */
#define KR_BIN_STATUS_MASK 3
/* The notes above the status, a bit each (since 1.2). */
#define KR_BIN_LOW_SNR 0x04           /* the signal is near its noise */
#define KR_BIN_SIGNAL_LOST 0x08       /* no usable signal left */
#define KR_BIN_SATURATED 0x10         /* the recorder saturated or clipped */
#define KR_BIN_BRIDGED 0x20           /* no signal: its logarithm interpolated */
#define KR_BIN_BELOW_OVERLAP 0x40     /* overlap below overlap_min, or not known: not retrieved */
#define KR_BIN_OVERLAP_CORRECTED 0x80 /* the signal divided by an overlap below 1 */

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kr_settings kr_settings;
typedef struct kr_raw_file kr_raw_file;
typedef struct kr_plan kr_plan;
typedef struct kr_profile kr_profile;
typedef struct kr_result kr_result;
typedef struct kr_sounding kr_sounding;
typedef struct kr_overlap kr_overlap;

/*
 * kr_api_version - the library's API version
 *
 * Returned (function value):
 *             int32_t  major x 1000 + minor, as KR_API_VERSION
 */
KAVO_RETRIEVE_API int32_t KAVO_RETRIEVE_CALL kr_api_version(void);

/* ---- Handles ------------------------------------------------------------ */

/*
 * kr_settings_new, kr_raw_file_new, kr_plan_new, kr_profile_new,
 * kr_result_new, kr_sounding_new, kr_overlap_new - a new handle
 *
 * Returned:
 *   out   kr_X **  the handle; NULL when the call fails
 *
 * Notes:
 *   1. A new kr_settings holds the defaults of kavo-retrieve, except jobs,
 *      which is 1.  The others are empty until a call fills them.
 *   2. KR_STATUS_RESOURCE when there is no memory for it, KR_STATUS_USAGE
 *      for out NULL.
 */
KAVO_RETRIEVE_API int32_t KAVO_RETRIEVE_CALL kr_settings_new(kr_settings **out);
KAVO_RETRIEVE_API int32_t KAVO_RETRIEVE_CALL kr_raw_file_new(kr_raw_file **out);
KAVO_RETRIEVE_API int32_t KAVO_RETRIEVE_CALL kr_plan_new(kr_plan **out);
KAVO_RETRIEVE_API int32_t KAVO_RETRIEVE_CALL kr_profile_new(kr_profile **out);
KAVO_RETRIEVE_API int32_t KAVO_RETRIEVE_CALL kr_result_new(kr_result **out);
KAVO_RETRIEVE_API int32_t KAVO_RETRIEVE_CALL kr_sounding_new(kr_sounding **out);
KAVO_RETRIEVE_API int32_t KAVO_RETRIEVE_CALL kr_overlap_new(kr_overlap **out);

/* kr_X_free - releases the handle and all it holds; NULL does nothing. */
KAVO_RETRIEVE_API void KAVO_RETRIEVE_CALL kr_settings_free(kr_settings *settings);
KAVO_RETRIEVE_API void KAVO_RETRIEVE_CALL kr_raw_file_free(kr_raw_file *file);
KAVO_RETRIEVE_API void KAVO_RETRIEVE_CALL kr_plan_free(kr_plan *plan);
KAVO_RETRIEVE_API void KAVO_RETRIEVE_CALL kr_profile_free(kr_profile *profile);
KAVO_RETRIEVE_API void KAVO_RETRIEVE_CALL kr_result_free(kr_result *result);
KAVO_RETRIEVE_API void KAVO_RETRIEVE_CALL kr_sounding_free(kr_sounding *sounding);
KAVO_RETRIEVE_API void KAVO_RETRIEVE_CALL kr_overlap_free(kr_overlap *overlap);

/* kr_X_message - the message of the last call given the handle ("" after
 * success, and for NULL); valid until the next call given the handle. */
KAVO_RETRIEVE_API const char *KAVO_RETRIEVE_CALL kr_settings_message(const kr_settings *settings);
KAVO_RETRIEVE_API const char *KAVO_RETRIEVE_CALL kr_raw_file_message(const kr_raw_file *file);
KAVO_RETRIEVE_API const char *KAVO_RETRIEVE_CALL kr_plan_message(const kr_plan *plan);
KAVO_RETRIEVE_API const char *KAVO_RETRIEVE_CALL kr_profile_message(const kr_profile *profile);
KAVO_RETRIEVE_API const char *KAVO_RETRIEVE_CALL kr_result_message(const kr_result *result);
KAVO_RETRIEVE_API const char *KAVO_RETRIEVE_CALL kr_sounding_message(const kr_sounding *sounding);
KAVO_RETRIEVE_API const char *KAVO_RETRIEVE_CALL kr_overlap_message(const kr_overlap *overlap);

/* ---- Settings ----------------------------------------------------------- */

/*
 * kr_settings_set_double, kr_settings_set_int64, kr_settings_set_string -
 * sets a setting by name
 *
 * Given:
 *   name      const char *   the setting's name ("z_ref", "lidar_ratio")
 *   value     double         _double: a number in the setting's unit
 *             int64_t        _int64: a whole number
 *             const char *   _string: the value as kavo-retrieve's option
 *                            takes it ("auto", "2.5,4.5", "BT0", "10min")
 *
 * Returned:
 *   settings  kr_settings *  the setting set; message on failure
 *
 * Notes:
 *   1. Each setting is checked as the command line checks its option: a
 *      value it refuses is KR_STATUS_USAGE with the command line's message,
 *      the setting named as given here.  An unknown name is
 *      KR_STATUS_USAGE "unknown setting 'NAME'".
 *   2. _double sets the settings that are numbers with a unit (z_ref,
 *      bin_width, wavelength, ...); _int64 the counts (bins, mc, jobs, ...),
 *      the seed (0 .. 2^63 - 1; a larger one as text), bin_shift, average
 *      (files a profile), and the flags (0 or 1); _string every setting.
 *      A setter of another type is KR_STATUS_USAGE naming the setter that
 *      fits.  A double is taken with every bit: 0.1 is the double nearest
 *      0.1, as "0.1" on the command line gives it.
 *   3. The rules between settings (a sigma needs mc, ref_range needs z_ref
 *      "auto", ...) are checked when the settings are used, or at once by
 *      kr_settings_check.
 *   4. The station's channels are settings too: channel.K.NAME, K from 1
 *      in the order listed, NAME one of device, wavelength (nm), role
 *      (elastic, raman, parallel, perpendicular), pair (the device of its
 *      photon-counting partner), dead_time (ns) and bin_shift.  The first
 *      setting of channel K + 1, when K are listed, adds it; another number
 *      is KR_STATUS_USAGE.  A raw file's dataset of a channel's device
 *      takes the channel's dead time and bin shift unless dead_time and
 *      bin_shift are set; without channel, the first elastic channel is
 *      retrieved.
 *      "auto", ...) are checked when the settings are used.
 *   5. overlap reads its file (input/overlap_file.h's form) when it is
 *      set: KR_STATUS_INPUT naming the line and field for one that cannot
 *      be read; "" sets it back to none.
 */
KAVO_RETRIEVE_API int32_t KAVO_RETRIEVE_CALL kr_settings_set_double(kr_settings *settings,
                                                                    const char *name, double value);
KAVO_RETRIEVE_API int32_t KAVO_RETRIEVE_CALL kr_settings_set_int64(kr_settings *settings,
                                                                   const char *name, int64_t value);
KAVO_RETRIEVE_API int32_t KAVO_RETRIEVE_CALL kr_settings_set_string(kr_settings *settings,
                                                                    const char *name,
                                                                    const char *value);

/*
 * kr_settings_set_station - sets a setting from a value of a station file,
 * as the host's TOML parser gives it
 *
 * Given:
 *   name      const char *   the key: a setting's name ("z_ref"), or a
 *                            channel's, "channel.K.NAME" for key NAME of
 *                            the file's K-th [[channel]] entry
 *   kind      int32_t        KR_VALUE_*: what the parser found
 *   text      const char *   the value: a string as it is, a number as
 *                            any text that reads back to it (printf's
 *                            %.17g, Python's repr), a boolean "true" or
 *                            "false", an array's numbers joined by ','
 *                            (KR_VALUE_ARRAY); "" for the other kinds
 *
 * Returned:
 *   settings  kr_settings *  the setting set; message on failure
 *
 * Notes:
 *   1. The kind must fit the setting's type: a number (integer or real)
 *      for a number with a unit, an integer for a count, the seed or a
 *      bin shift, an integer or a string ("10min") for average, a boolean
 *      for a flag, a string for a text or a choice and for a number's
 *      keyword ("auto"), an array of two numbers or a string "LOW,HIGH"
 *      for ref_range and layer.  Anything else is KR_STATUS_USAGE naming
 *      the key, what it takes and what was found; then the value is
 *      checked as kr_settings_set_string checks it.  The messages quote
 *      numbers as the settings table writes them, whatever text the host
 *      gave: two hosts of one file give the same messages.
 *   2. Keys are the settings' names alone (not "--z-ref"); the settings of
 *      text profiles (bin_width, range_unit, range_at, decimal_comma,
 *      sigma_column) are refused, as is an unknown key.
 *   3. A host gives a channel's keys device first, then the others in the
 *      order of their names, and a file's top-level keys in the order of
 *      their names, so that the first fault of a file is the one named.
 *   4. Since version 1.2.
 */
KAVO_RETRIEVE_API int32_t KAVO_RETRIEVE_CALL kr_settings_set_station(kr_settings *settings,
                                                                     const char *name, int32_t kind,
                                                                     const char *text);

/*
 * kr_settings_check - checks rules between the settings now, as a
 * retrieval checks them when it uses them
 *
 * Given:
 *   rules     const char *   "all": every rule between the settings;
 *                            "channels": the station's channels alone (the
 *                            rules of a station file, which the settings a
 *                            host adds later cannot mend)
 *
 * Returned:
 *   settings  kr_settings *  message on failure
 *
 * Notes:
 *   1. KR_STATUS_USAGE for channels that break the station's rules: a
 *      channel without device, wavelength or role, a device listed twice,
 *      a pair that is the channel itself, no channel listed, of another
 *      wavelength or role, paired itself, or another channel's pair too, a
 *      dead time on the analog channel of a pair; the message names the
 *      channel ("channel 3 (BC0): ...").  With "all" also for settings
 *      that refuse each other (a sigma without mc, ref_range without z_ref
 *      "auto").  Another word is KR_STATUS_USAGE.
 *   2. Since version 1.2.
 */
KAVO_RETRIEVE_API int32_t KAVO_RETRIEVE_CALL kr_settings_check(kr_settings *settings,
                                                               const char *rules);

/*
 * kr_settings_get - a setting's value as text
 *
 * Given:
 *   settings  const kr_settings *
 *   name      const char *  the setting's name
 *
 * Returned:
 *   text      char *        the value as _string takes it back, "" when
 *                           not set (left to the data, or none)
 *   capacity  int64_t       bytes of text
 *   length    int64_t *     the text's length (arrays and text out, above)
 *
 * Notes:
 *   1. KR_STATUS_USAGE for an unknown name or a small buffer.
 */
KAVO_RETRIEVE_API int32_t KAVO_RETRIEVE_CALL kr_settings_get(kr_settings *settings,
                                                             const char *name, char *text,
                                                             int64_t capacity, int64_t *length);

/* ---- Raw recorder files ------------------------------------------------- */

/*
 * kr_raw_file_read - reads a raw recorder file: its header and every channel
 *
 * Given:
 *   path  const char *   the file, UTF-8
 *
 * Returned:
 *   file  kr_raw_file *  the file; message on failure
 *
 * Notes:
 *   1. KR_STATUS_INPUT for a file that cannot be read or is not a whole
 *      raw file (a truncated data block, a malformed header line, ...): the
 *      message names the file, the line or the dataset and the byte offset.
 */
KAVO_RETRIEVE_API int32_t KAVO_RETRIEVE_CALL kr_raw_file_read(kr_raw_file *file, const char *path);

/*
 * kr_raw_file_header_double, kr_raw_file_header_int64,
 * kr_raw_file_header_string - a field of the header, by name
 *
 * Given:
 *   file   const kr_raw_file *
 *   name   const char *   the field:
 *            double:  altitude_m (above sea level), longitude_deg,
 *                     latitude_deg, zenith_deg, azimuth_deg, temperature_c,
 *                     pressure_hpa (the last three NaN where the header
 *                     has none)
 *            int64:   start, stop (recorder clock, s since 1970 as
 *                     written), channels, lasers, laser1_shots ..
 *                     laser3_shots
 *            string:  file_name, site, info
 *
 * Returned:
 *   value  double *, int64_t *  the field
 *   text, capacity, length      the field as text (arrays and text out)
 *
 * Notes:
 *   1. KR_STATUS_USAGE for a name that is no field of that type, or a
 *      file not read.
 */
KAVO_RETRIEVE_API int32_t KAVO_RETRIEVE_CALL kr_raw_file_header_double(kr_raw_file *file,
                                                                       const char *name,
                                                                       double *value);
KAVO_RETRIEVE_API int32_t KAVO_RETRIEVE_CALL kr_raw_file_header_int64(kr_raw_file *file,
                                                                      const char *name,
                                                                      int64_t *value);
KAVO_RETRIEVE_API int32_t KAVO_RETRIEVE_CALL kr_raw_file_header_string(kr_raw_file *file,
                                                                       const char *name, char *text,
                                                                       int64_t capacity,
                                                                       int64_t *length);

/*
 * kr_raw_file_channel_double, kr_raw_file_channel_int64,
 * kr_raw_file_channel_string - a field of channel (dataset) `channel`
 *
 * Given:
 *   file     const kr_raw_file *
 *   channel  int32_t       0 .. channels - 1, in the file's order
 *   name     const char *  the field:
 *              double:  wavelength_nm, bin_width_m, pmt_voltage,
 *                       adc_range_v, discriminator (the recorder's level
 *                       setting, without a unit), bin_time_us
 *              int64:   bins, shots, adc_bits, laser, active (0 or 1),
 *                       photon_counting (0 or 1)
 *              string:  device_id, polarisation (one letter), unit ("mV"
 *                       or "MHz"), name ("BT0 532 nm o analog", as
 *                       kavo-retrieve names a channel)
 *
 * Returned: as for the header's fields.
 */
KAVO_RETRIEVE_API int32_t KAVO_RETRIEVE_CALL kr_raw_file_channel_double(kr_raw_file *file,
                                                                        int32_t channel,
                                                                        const char *name,
                                                                        double *value);
KAVO_RETRIEVE_API int32_t KAVO_RETRIEVE_CALL kr_raw_file_channel_int64(kr_raw_file *file,
                                                                       int32_t channel,
                                                                       const char *name,
                                                                       int64_t *value);
KAVO_RETRIEVE_API int32_t KAVO_RETRIEVE_CALL
kr_raw_file_channel_string(kr_raw_file *file, int32_t channel, const char *name, char *text,
                           int64_t capacity, int64_t *length);

/*
 * kr_raw_file_channel_values - a channel's samples in physical units
 *
 * Given:
 *   file      const kr_raw_file *
 *   channel   int32_t    0 .. channels - 1
 *
 * Returned:
 *   values    double *   bins values, mV (analog: raw x range / (2^bits x
 *                        shots)) or MHz (photon counting: raw / shots /
 *                        bin time in us); bin i centred at (i + 0.5) bin
 *                        widths along the beam
 *   capacity  int64_t    elements of values
 *   length    int64_t *  bins
 */
KAVO_RETRIEVE_API int32_t KAVO_RETRIEVE_CALL kr_raw_file_channel_values(
    kr_raw_file *file, int32_t channel, double *values, int64_t capacity, int64_t *length);

/* ---- Soundings ---------------------------------------------------------- */

/*
 * kr_sounding_read - reads a radiosonde sounding, as the setting sounding
 * (kavo-retrieve --sounding) reads it
 *
 * Given:
 *   path      const char *    the file, UTF-8: a table whose header names
 *                             each column and its unit (pressure_hPa
 *                             height_m temperature_C ...) or a University
 *                             of Wyoming TEXT:LIST page
 *
 * Returned:
 *   sounding  kr_sounding *   its levels; message on failure
 *
 * Notes:
 *   1. KR_STATUS_INPUT for a file that cannot be read or is no sounding:
 *      the message names the file, the line and the column and what was
 *      expected (a finite value within its limits, heights increasing, a
 *      pressure that never rises, two levels at least).
 *   2. Geopotential heights (TEXT:LIST's HGHT) are converted to geometric
 *      ones, r0 H / (r0 - H) with r0 = 6356.766 km.
 *   3. Since version 1.2.
 */
KAVO_RETRIEVE_API int32_t KAVO_RETRIEVE_CALL kr_sounding_read(kr_sounding *sounding,
                                                              const char *path);

/*
 * kr_sounding_values - the sounding's levels, one value a level, bottom up
 *
 * Given:
 *   what  const char *  height (km above sea level, geometric), pressure
 *                       (hPa), temperature (K), relative_humidity (%,
 *                       NaN where not measured), density (cm^-3, the
 *                       ideal gas's at the level, as the retrieval takes
 *                       it), line (the file's line of each level)
 *
 * Returned:
 *   values, capacity, length  double
 */
KAVO_RETRIEVE_API int32_t KAVO_RETRIEVE_CALL kr_sounding_values(kr_sounding *sounding,
                                                                const char *what, double *values,
                                                                int64_t capacity, int64_t *length);

/*
 * kr_sounding_int64, kr_sounding_string - a figure of the sounding
 *
 *   int64:   levels, skipped (TEXT:LIST levels without a pressure, height
 *            or temperature), has_humidity, geopotential (0 or 1: the
 *            heights were geopotential, converted)
 *   string:  file, form ("table" or "University of Wyoming TEXT:LIST"),
 *            station, time (ISO 8601 UTC where the file's reads as a date;
 *            "" where the file names none), unused_columns (the table's
 *            columns not read, comma-separated)
 */
KAVO_RETRIEVE_API int32_t KAVO_RETRIEVE_CALL kr_sounding_int64(kr_sounding *sounding,
                                                               const char *name, int64_t *value);
KAVO_RETRIEVE_API int32_t KAVO_RETRIEVE_CALL kr_sounding_string(kr_sounding *sounding,
                                                                const char *name, char *text,
                                                                int64_t capacity, int64_t *length);

/* ---- Series ------------------------------------------------------------- */

/*
 * kr_plan_series - plans a series of raw files as kavo-retrieve does
 *
 * Given:
 *   settings  const kr_settings *   channel, wavelength (the default
 *                                   channel's), average, utc_offset, zenith,
 *                                   site
 *   paths     const char *const *   count paths of files, UTF-8
 *   count     int32_t               1 or more
 *
 * Returned:
 *   plan      kr_plan *             the plan; message on failure
 *
 * Notes:
 *   1. The files are ordered by start time, the first readable one read
 *      whole for the series' layout and channel, and the files grouped into
 *      profiles (average: N files, or clock-aligned slots of a time).
 *      Files that cannot be dated are skipped, each with its reason
 *      (kr_plan_skip).
 *   2. KR_STATUS_INPUT when no file is usable, for a channel the files
 *      do not have (the message lists those they have), or for files of
 *      more than one station (site name and location) without the setting
 *      site, or a site no file has (the message lists the stations).  With
 *      site, the other stations' files are skipped.
 */
KAVO_RETRIEVE_API int32_t KAVO_RETRIEVE_CALL kr_plan_series(const kr_settings *settings,
                                                            const char *const *paths, int32_t count,
                                                            kr_plan *plan);

/*
 * kr_plan_count - how many files, groups or skips a plan has
 *
 * Given:
 *   plan  const kr_plan *
 *   what  const char *  "files" (in time order), "groups" (one a profile)
 *                       or "skips"
 * Returned:
 *   count int64_t *
 */
KAVO_RETRIEVE_API int32_t KAVO_RETRIEVE_CALL kr_plan_count(kr_plan *plan, const char *what,
                                                           int64_t *count);

/*
 * kr_plan_file - file i of the plan, in time order
 *
 * Returned:
 *   text, capacity, length  its path, as given to kr_plan_series
 *   start                   int64_t *  its start time (recorder clock, s
 *                                      since 1970 as written); may be NULL
 */
KAVO_RETRIEVE_API int32_t KAVO_RETRIEVE_CALL kr_plan_file(kr_plan *plan, int64_t i, char *text,
                                                          int64_t capacity, int64_t *length,
                                                          int64_t *start);

/*
 * kr_plan_group - the files of group g, as indices into the plan's files
 *
 * Returned:
 *   files, capacity, length   int64_t indices, ascending
 */
KAVO_RETRIEVE_API int32_t KAVO_RETRIEVE_CALL kr_plan_group(kr_plan *plan, int64_t g, int64_t *files,
                                                           int64_t capacity, int64_t *length);

/* kr_plan_skip - skip i: the file and the reason it was left out, as text. */
KAVO_RETRIEVE_API int32_t KAVO_RETRIEVE_CALL kr_plan_skip(kr_plan *plan, int64_t i, char *text,
                                                          int64_t capacity, int64_t *length);

/* kr_plan_channel - the series' channel: its index in the first readable
 * file (channel, may be NULL) and its name (text, as kr_raw_file_channel's
 * "name"). */
KAVO_RETRIEVE_API int32_t KAVO_RETRIEVE_CALL kr_plan_channel(kr_plan *plan, int32_t *channel,
                                                             char *text, int64_t capacity,
                                                             int64_t *length);

/*
 * kr_combine - reads group g of a plan and combines it into one profile,
 * as kavo-retrieve does
 *
 * Given:
 *   settings  const kr_settings *  dead_time, bin_shift, utc_offset, zenith
 *   plan      const kr_plan *
 *   g         int64_t              0 .. groups - 1
 *
 * Returned:
 *   profile   kr_profile *         the combined profile; message on failure
 *
 * Notes:
 *   1. Photon counts and shots summed (the dead time corrected file by
 *      file first), analog signals averaged weighted by shots, the bin
 *      shift applied.  A file that cannot be read or whose layout differs
 *      from the series' first is left out with a warning
 *      (kr_profile_warning).  With glue ("BT0,BC0", as kavo-retrieve's
 *      --glue; the plan made with it) both datasets so, then glued as
 *      kr_glue glues them.
 *   2. KR_STATUS_INPUT when no file of the group could be used, or a
 *      glued pair cannot be glued (the message says why).
 */
KAVO_RETRIEVE_API int32_t KAVO_RETRIEVE_CALL kr_combine(const kr_settings *settings,
                                                        const kr_plan *plan, int64_t g,
                                                        kr_profile *profile);

/*
 * kr_profile_values - the combined record or its scatter
 *
 * Given:
 *   what  const char *  "record": the samples, mV or MHz; "sigma": the
 *                       standard error of the files' mean, per sample
 *                       (length 0 for a profile of one file)
 * Returned:
 *   values, capacity, length  double
 */
KAVO_RETRIEVE_API int32_t KAVO_RETRIEVE_CALL kr_profile_values(kr_profile *profile,
                                                               const char *what, double *values,
                                                               int64_t capacity, int64_t *length);

/*
 * kr_profile_double, kr_profile_int64, kr_profile_string - a figure of
 * the combined profile
 *
 *   double:  bin_width_km, zenith_deg, wavelength_nm, bin_time_us,
 *            temperature_k, pressure_hpa (NaN where the header has none);
 *            of a glued profile (NaN for any other; since 1.2):
 *            glue_slope (MHz per mV), glue_offset (MHz), glue_r2,
 *            glue_slope_low, glue_slope_high (each half of the window
 *            alone), glue_lag_correlation, glue_analog_background (mV),
 *            glue_analog_sigma (mV), glue_photon_background (MHz); since
 *            1.3 adc_range_v (V), dead_time_ns (the record's correction;
 *            0: none), altitude_m (the station's)
 *   int64:   start, stop (UTC, s since 1970), shots, files,
 *            photon_counting (0 or 1), warnings; glued (0 or 1),
 *            glue_first, glue_last (the window's bins; -1 when not glued),
 *            glue_lag (the residual offset, bins: > 0 the photon channel
 *            late), glue_usable (bins both channels are good in); since
 *            1.3 adc_bits (0 for photon counting), skipped (files
 *            kr_combine skipped)
 *   string:  unit ("mV" or "MHz")
 */
KAVO_RETRIEVE_API int32_t KAVO_RETRIEVE_CALL kr_profile_double(kr_profile *profile,
                                                               const char *name, double *value);
KAVO_RETRIEVE_API int32_t KAVO_RETRIEVE_CALL kr_profile_int64(kr_profile *profile, const char *name,
                                                              int64_t *value);
KAVO_RETRIEVE_API int32_t KAVO_RETRIEVE_CALL kr_profile_string(kr_profile *profile,
                                                               const char *name, char *text,
                                                               int64_t capacity, int64_t *length);

/* kr_profile_file - the path of file i of the profile (0 .. files - 1). */
KAVO_RETRIEVE_API int32_t KAVO_RETRIEVE_CALL kr_profile_file(kr_profile *profile, int64_t i,
                                                             char *text, int64_t capacity,
                                                             int64_t *length);

/* kr_profile_warning - warning i of the combination (0 .. warnings - 1):
 * its code and its text: the files' (KR_WARNING_FILE) first, then a glued
 * profile's (KR_WARNING_GLUE_*). */
KAVO_RETRIEVE_API int32_t KAVO_RETRIEVE_CALL kr_profile_warning(kr_profile *profile, int64_t i,
                                                                int32_t *code, char *text,
                                                                int64_t capacity, int64_t *length);

/*
 * kr_glue - glues an analog and a photon-counting channel of one return into
 * one profile in MHz, as kavo-retrieve --glue glues a raw file's pair
 *
 * Given:
 *   settings  const kr_settings *  bin_width (required), dead_time (the
 *                                  correction the photon rates carry: the
 *                                  pile-up limit, the warning; none is
 *                                  applied here), glue_analog_shift,
 *                                  glue_photon_shift, bg_first and bg_bins
 *                                  (else the last tenth); wavelength,
 *                                  zenith, station_altitude for the
 *                                  profile's retrieval
 *   analog    const double *       count samples, mV, the mean a shot
 *   photon    const double *       count rates, MHz, as kr_combine gives
 *                                  them (corrected for dead_time; NaN
 *                                  where the correction could not be made)
 *   count     int64_t              samples of each, 1 or more
 *   shots     int64_t              the photon channel's shots, 1 or more:
 *                                  its exposure is shots x bin time (2 x
 *                                  bin width / c), for Poisson's noise
 *
 * Returned:
 *   profile   kr_profile *         the glued profile: record (MHz), its
 *                                  glue figures and warnings, retrieved by
 *                                  kr_retrieve_profile; message on failure
 *
 * Notes:
 *   1. docs/kavo-retrieve.md gives the method: the fit of the photon
 *      channel less its background against the analog one less its
 *      background over the 1 km window of usable bins that correlates
 *      best, the scaled analog signal below it, the counter above it, a
 *      linear fade across it; its noise model for the retrieval and the
 *      Monte-Carlo.  The ADC is not known: the analog channel's clipping
 *      is not checked.
 *   2. The record has the bits kavo-retrieve's --glue gives where the
 *      channels are kr_combine's of the same files and settings.
 *   3. KR_STATUS_INPUT when the pair cannot be glued (fewer bins than the
 *      window, no window of usable bins, a background window beyond the
 *      channels): the message says why.  KR_STATUS_USAGE without
 *      bin_width or for count or shots below 1.
 */
KAVO_RETRIEVE_API int32_t KAVO_RETRIEVE_CALL kr_glue(const kr_settings *settings,
                                                     const double *analog, const double *photon,
                                                     int64_t count, int64_t shots,
                                                     kr_profile *profile);

/* ---- Retrieval ---------------------------------------------------------- */

/*
 * kr_retrieve - retrieves one profile from its record, as kavo-retrieve
 * retrieves a text profile
 *
 * Given:
 *   settings  const kr_settings *  the retrieval's settings; bin_width is
 *                                  required (an array has no range column)
 *   record    const double *       count raw samples, any unit, bin i
 *                                  centred at (i + 0.5) bin widths along the
 *                                  beam ((i + 27.5) with delayed)
 *   count     int64_t              samples of record, 1 or more
 *
 * Returned:
 *   result    kr_result *          the retrieval; message on failure
 *
 * Notes:
 *   1. Without bins, bg_first and bg_bins, every sample is retrieved and
 *      the background window is the last tenth of the record, as for a
 *      text profile.  The built-in profile of kavo-retrieve is the record
 *      of kavo-retrieve --write-synthetic with bin_width 0.0075, bins 2000,
 *      bg_first 2000, bg_bins 200 and layer "2.5,4.5".
 *   2. With z_ref "auto" the reference is searched (kr_search_reference);
 *      with mc N, N realisations give the Monte-Carlo spread, the noise the
 *      background window's scatter (Poisson's with photon_exposure_us), as
 *      kr_monte_carlo with sigma NULL and the default budget.
 *   3. The result's products are the bits of kavo-retrieve's for the same
 *      record and settings.
 *   4. KR_STATUS_USAGE for settings that refuse each other or are unit
 *      slips; KR_STATUS_INPUT for settings that do not fit the record (a
 *      reference beyond it, no signal in the reference window, no clean
 *      air in the search range); KR_STATUS_RESOURCE when memory runs out.
 *   5. With the setting sounding (since 1.2) every retrieval, this one
 *      and kr_retrieve_profile, kr_search_reference and kr_monte_carlo,
 *      reads that file for its molecular atmosphere (kr_sounding_read's
 *      errors are then its own); the bins below its lowest level are not
 *      retrieved (KR_BIN_BELOW_LOWEST).
 */
KAVO_RETRIEVE_API int32_t KAVO_RETRIEVE_CALL kr_retrieve(const kr_settings *settings,
                                                         const double *record, int64_t count,
                                                         kr_result *result);

/*
 * kr_retrieve_profile - retrieves a combined profile, as kavo-retrieve
 * retrieves each profile of a series
 *
 * Given:
 *   settings  const kr_settings *
 *   profile   const kr_profile *  from kr_combine
 *
 * Returned:
 *   result    kr_result *         the retrieval; message on failure
 *
 * Notes:
 *   1. The settings are completed from the files where not set: the bin
 *      width, zenith angle and wavelength of the channel, the header's
 *      ground temperature and pressure, the photon-counting exposure
 *      (shots x bin time), every bin and the last tenth as background.
 *   2. The noise of the samples, for the checks and with mc N for the
 *      Monte-Carlo, is the files' scatter for a profile of two analog
 *      files or more, the file's own scatter for one (the background
 *      window's scaled by its second differences), Poisson's for photon
 *      counting.
 *   3. The profile's warnings (KR_WARNING_FILE, then a glued profile's
 *      KR_WARNING_GLUE_*) come first in the result's warnings, then the
 *      retrieval's.
 *   4. A glued profile (kr_glue, or kr_combine with glue) is retrieved
 *      with its noise model: the scaled analog channel's Gaussian below
 *      the glue window, Poisson's above it.
 */
KAVO_RETRIEVE_API int32_t KAVO_RETRIEVE_CALL kr_retrieve_profile(const kr_settings *settings,
                                                                 const kr_profile *profile,
                                                                 kr_result *result);

/*
 * kr_search_reference - the automatic reference of a record, as
 * kavo-retrieve --z-ref auto finds it, and the retrieval with it
 *
 * Given: as kr_retrieve; z_ref is taken as "auto" whatever it is set to
 * (ref_range, fit_window set the search).
 *
 * Returned:
 *   result    kr_result *  the retrieval; the search in its figures
 *                          (z_ref, search_*) and kr_result_search_windows
 *
 * Notes:
 *   1. The fit window slides over the search range in steps of a quarter
 *      window; a window is acceptable when its signal-to-noise ratio is at
 *      least 10, its Rayleigh-fit slope 1 within 2 sigma + 0.1 with a
 *      sigma of at most 0.5 and its reduced chi-square at most 3; the
 *      acceptable window of the highest signal-to-noise ratio wins, the
 *      lower on a tie.
 *   2. KR_STATUS_INPUT when no window is acceptable: the message gives the
 *      count of noisy and of unclean windows and the clearest one.
 */
KAVO_RETRIEVE_API int32_t KAVO_RETRIEVE_CALL kr_search_reference(const kr_settings *settings,
                                                                 const double *record,
                                                                 int64_t count, kr_result *result);

/*
 * kr_monte_carlo - a retrieval with its Monte-Carlo uncertainty
 *
 * Given:
 *   settings  const kr_settings *  as kr_retrieve, with mc 1 or more
 *                                  (seed, ratio_ref_sigma,
 *                                  lidar_ratio_sigma)
 *   record    const double *       count raw samples
 *   sigma     const double *       count standard deviations of the
 *                                  samples, the record's unit; NULL: the
 *                                  background window's scatter
 *   count     int64_t
 *   budget    int64_t              bytes the statistics may take; 0: the
 *                                  core's 48 MiB
 *
 * Returned:
 *   result    kr_result *          the retrieval and its spread
 *                                  (kr_result_spread)
 *
 * Notes:
 *   1. Realisation k draws from the stream (seed, k): the results depend
 *      on the seed, never on jobs.  The noise is Poisson's on the counts
 *      with photon_exposure_us, otherwise Gaussian of sigma (or of the
 *      background window's scatter) in every sample; the reference ratio
 *      normal, the lidar ratio lognormal.  docs/kavo-retrieve.md gives the
 *      statistics (sample standard deviation, exact or histogram
 *      percentiles within the budget).
 *   2. KR_STATUS_USAGE without mc; KR_STATUS_INPUT when the retrieved
 *      bins are too many for the budget (fewer than 32 histogram cells a
 *      bin).
 */
KAVO_RETRIEVE_API int32_t KAVO_RETRIEVE_CALL kr_monte_carlo(const kr_settings *settings,
                                                            const double *record,
                                                            const double *sigma, int64_t count,
                                                            int64_t budget, kr_result *result);

/* ---- Results ------------------------------------------------------------ */

/* kr_result_profile_status - KR_PROFILE_NONE, _RETRIEVED or _WARNED. */
KAVO_RETRIEVE_API int32_t KAVO_RETRIEVE_CALL kr_result_profile_status(kr_result *result,
                                                                      int32_t *status);

/*
 * kr_result_product - a per-bin product, one value a bin
 *
 * Given:
 *   name  const char *  the product record's name (kavo-retrieve's netCDF
 *                       variable):
 *           height                   bin centre, km above the instrument
 *           raw_signal               the record as read
 *           range_corrected_signal   background removed, times the squared
 *                                    range (km^2)
 *           backscatter              total backscatter, km^-1 sr^-1
 *           molecular_backscatter    km^-1 sr^-1
 *           aerosol_backscatter      total - molecular, km^-1 sr^-1
 *           extinction               total extinction, km^-1
 *           aerosol_extinction       km^-1
 *           optical_depth            total, from the instrument to the bin
 *
 * Returned:
 *   values, capacity, length  double, bins values
 *
 * Notes:
 *   1. The retrieved products are NaN where the bin's flag is other than
 *      KR_BIN_RETRIEVED.
 */
KAVO_RETRIEVE_API int32_t KAVO_RETRIEVE_CALL kr_result_product(kr_result *result, const char *name,
                                                               double *values, int64_t capacity,
                                                               int64_t *length);

/* kr_result_flags - each bin's flags (KR_BIN_*), bins values. */
KAVO_RETRIEVE_API int32_t KAVO_RETRIEVE_CALL kr_result_flags(kr_result *result, uint8_t *flags,
                                                             int64_t capacity, int64_t *length);

/*
 * kr_result_spread - the Monte-Carlo spread of a product, one value a bin
 *
 * Given:
 *   product  const char *  backscatter, aerosol_backscatter,
 *                          aerosol_extinction or optical_depth
 *   part     const char *  "sigma" (sample standard deviation), "p16",
 *                          "p84" (percentiles), "lidar_ratio_low",
 *                          "lidar_ratio_high" (of aerosol_backscatter
 *                          and aerosol_extinction: the record retrieved at
 *                          S - sigma and S + sigma; length 0 without
 *                          lidar_ratio_sigma)
 *
 * Returned:
 *   values, capacity, length  double; NaN outside the retrieved bins
 *
 * Notes:
 *   1. KR_STATUS_USAGE for a result without Monte-Carlo.
 */
KAVO_RETRIEVE_API int32_t KAVO_RETRIEVE_CALL kr_result_spread(kr_result *result,
                                                              const char *product, const char *part,
                                                              double *values, int64_t capacity,
                                                              int64_t *length);

/*
 * kr_result_double, kr_result_int64 - a figure of the retrieval, by name
 *
 *   double:  z_ref (km, the reference used), aerosol_od, molecular_od,
 *            background, background_sigma (raw units), reference_value,
 *            reference_snr, fit_slope, fit_slope_sigma, fit_chi2,
 *            fit_offset, cross_section (cm^2 sr^-1), base_altitude,
 *            cos_zenith,
 *            layer_s_beta, layer_a_beta, layer_s_ext,
 *            layer_mean_beta_total, layer_mean_beta_aerosol,
 *            layer_mean_ext_aerosol, layer_aod (NaN without a layer),
 *            mc_aod_mean, mc_aod_sigma, mc_aod_p16, mc_aod_p84,
 *            mc_lognormal_shape, mc_ratio_ref_sigma, mc_lidar_ratio_sigma
 *            (NaN without Monte-Carlo), mc_lidar_ratio_low,
 *            mc_lidar_ratio_high (sr: S - sigma and S + sigma),
 *            mc_aod_lidar_ratio_low, mc_aod_lidar_ratio_high (the aerosol
 *            optical depth retrieved at them; NaN without
 *            lidar_ratio_sigma)
 *   int64:   bins, k_ref, k_low, last_retrieved, last_bin, cleared,
 *            reference_first, reference_last, fit_first, fit_last,
 *            fit_used, fit_valid, auto_reference (0 or 1), warnings,
 *            mc_realisations, mc_failed, mc_exact_percentiles (0 or 1;
 *            -1 without Monte-Carlo), layer_first, layer_last,
 *            search_windows, search_chosen (-1: none), search_half,
 *            search_step, search_low, search_high (the search range's
 *            first and last bin), overlap_low (the lowest bin the overlap
 *            lets the retrieval start from; 0 without one; since 1.2); since 1.3 warning_mask (the
 * warnings a bit each, 1 << code: the netCDF's retrieval_status)
 *
 * Notes:
 *   1. Bins count from 0, the first bin of the record; k_ref is the
 *      reference bin the inversion took.
 */
KAVO_RETRIEVE_API int32_t KAVO_RETRIEVE_CALL kr_result_double(kr_result *result, const char *name,
                                                              double *value);
KAVO_RETRIEVE_API int32_t KAVO_RETRIEVE_CALL kr_result_int64(kr_result *result, const char *name,
                                                             int64_t *value);

/* kr_result_warning - warning i (0 .. warnings - 1): its code
 * (KR_WARNING_*) and its text. */
KAVO_RETRIEVE_API int32_t KAVO_RETRIEVE_CALL kr_result_warning(kr_result *result, int64_t i,
                                                               int32_t *code, char *text,
                                                               int64_t capacity, int64_t *length);

/*
 * kr_result_search_windows - the windows the reference search tried,
 * bottom up (search_windows of them; 0 without z_ref "auto")
 *
 * Given:
 *   what  const char *  centre (bin), snr, slope, slope_sigma, chi2,
 *                       used (bins with signal), acceptable (0 or 1),
 *                       first, last (the fit's bins), offset, valid (0 or
 *                       1: at least 3 bins with signal)
 * Returned:
 *   values, capacity, length  double, one a window
 */
KAVO_RETRIEVE_API int32_t KAVO_RETRIEVE_CALL kr_result_search_windows(
    kr_result *result, const char *what, double *values, int64_t capacity, int64_t *length);

/*
 * kr_result_array - an array of the retrieval between the record and the
 * products, one value a bin
 *
 * Given:
 *   name  const char *  signal                   background removed, negative
 *                                                bins cleared (raw units)
 *                       lrcs                     ln of the range-corrected
 *                                                signal, as Klet takes it
 *                       density                  molecules cm^-3
 *                       molecular_extinction     km^-1
 *                       molecular_optical_depth  from the instrument
 *                       noise                    standard deviation of each
 *                                                raw sample (raw units)
 *                       range2                   squared range of each bin
 *                                                centre, km^2
 *                       mc_retrieved             the Monte-Carlo realisations
 *                                                that retrieved each bin
 *                                                (length 0 without one)
 *                       overlap                  the overlap of each bin the
 *                                                signal was corrected by, NaN
 *                                                where not known (length 0
 *                                                without one; since 1.2)
 * Returned:
 *   values, capacity, length  double
 *
 * Notes:
 *   1. Since version 1.1.
 */
KAVO_RETRIEVE_API int32_t KAVO_RETRIEVE_CALL kr_result_array(kr_result *result, const char *name,
                                                             double *values, int64_t capacity,
                                                             int64_t *length);

/*
 * kr_apply_overlap - the overlap correction of a background-free signal, as
 * the retrieval corrects it
 *
 * Given:
 *   settings  const kr_settings *  bin_width (required), delayed, overlap
 *                                  (a file) or full_overlap_km (one of
 *                                  them), overlap_min
 *   signal    const double *       count values, background removed, bin
 *                                  i centred at (i + 0.5) bin widths along
 *                                  the beam ((i + 27.5) with delayed)
 *   noise     const double *       count standard deviations of them, or
 *                                  NULL
 *   count     int64_t              1 or more
 *
 * Returned:
 *   overlap   kr_overlap *         the corrected signal and noise, the
 *                                  overlap of each bin, its flags; message
 *                                  on failure
 *
 * Notes:
 *   1. Where the overlap O of a bin is overlap_min or more, its signal and
 *      noise are divided by O, and it is flagged KR_BIN_OVERLAP_CORRECTED
 *      where O < 1; where O is lower or not known (below the file's first
 *      range, below full_overlap_km) it is left as it is and flagged
 *      KR_BIN_BELOW_OVERLAP, and a retrieval starts above it.
 *   2. The corrected signal has the bits of a retrieval's kr_result_array
 *      "signal" with the same overlap, given its signal without one.
 *   3. KR_STATUS_USAGE without bin_width or an overlap, for overlap and
 *      full_overlap_km together, or count below 1.
 */
KAVO_RETRIEVE_API int32_t KAVO_RETRIEVE_CALL kr_apply_overlap(const kr_settings *settings,
                                                              const double *signal,
                                                              const double *noise, int64_t count,
                                                              kr_overlap *overlap);

/*
 * kr_overlap_values - an array of the correction, one value a bin
 *
 * Given:
 *   what  const char *  "signal" (corrected), "noise" (corrected; length 0
 *                       when none was given), "overlap" (O of each bin,
 *                       NaN where not known)
 * Returned:
 *   values, capacity, length  double
 */
KAVO_RETRIEVE_API int32_t KAVO_RETRIEVE_CALL kr_overlap_values(kr_overlap *overlap,
                                                               const char *what, double *values,
                                                               int64_t capacity, int64_t *length);

/* kr_overlap_flags - each bin's overlap notes (KR_BIN_BELOW_OVERLAP,
 * KR_BIN_OVERLAP_CORRECTED or 0), count values. */
KAVO_RETRIEVE_API int32_t KAVO_RETRIEVE_CALL kr_overlap_flags(kr_overlap *overlap, uint8_t *flags,
                                                              int64_t capacity, int64_t *length);

/* kr_overlap_int64 - a count of the correction: lowest (the first bin above
 * every bin below the overlap, where a retrieval may start), corrected
 * (bins divided by an overlap below 1), below (bins below the overlap). */
KAVO_RETRIEVE_API int32_t KAVO_RETRIEVE_CALL kr_overlap_int64(kr_overlap *overlap, const char *name,
                                                              int64_t *value);

/*
 * kr_result_string - a text of the retrieval, by name
 *
 * Given:
 *   name  const char *  cross_section_source (where the cross-section came
 *                       from), mc_noise (the Monte-Carlo's noise model in
 *                       words; "" without one)
 * Returned:
 *   text, capacity, length  (arrays and text out)
 *
 * Notes:
 *   1. Since version 1.1.
 */
KAVO_RETRIEVE_API int32_t KAVO_RETRIEVE_CALL kr_result_string(kr_result *result, const char *name,
                                                              char *text, int64_t capacity,
                                                              int64_t *length);

/* ---- Series as datasets (since 1.3) ------------------------------------- */

/*
 * kr_raw_file_read_head - reads a raw recorder file's first lines alone:
 * its site, location, zenith angle and times, without its datasets
 *
 * Given:
 *   path  const char *   the file, UTF-8
 *
 * Returned:
 *   file  kr_raw_file *  the header's fields (kr_raw_file_header_*), with
 *                        channels 0 and no lasers; message on failure
 *
 * Notes:
 *   1. The first 4 KiB of the file are read: for sorting an archive by
 *      station and day before any series is planned.
 *   2. KR_STATUS_INPUT for a file that is not a regular file or not a raw
 *      recorder file, or whose first lines do not read.
 */
KAVO_RETRIEVE_API int32_t KAVO_RETRIEVE_CALL kr_raw_file_read_head(kr_raw_file *file,
                                                                   const char *path);

/*
 * kr_plan_files - plans files as one group of a series planned before
 *
 * Given:
 *   settings   const kr_settings *   as for kr_plan_series
 *   reference  const char *          the series' first readable file
 *                                    (kr_plan_attribute "reference")
 *   paths      const char *const *   count paths: the files of one group of
 *                                    that plan, in its order (kr_plan_group)
 *   count      int32_t               1 or more
 *
 * Returned:
 *   plan       kr_plan *             a plan of one group; message on failure
 *
 * Notes:
 *   1. kr_combine of its group 0 gives the bits of kr_combine of the group
 *      in the series' plan: the same layout checks against the reference,
 *      the same channel, dead time and bin shift.  So a group is read in
 *      another thread, process or machine from its paths alone, without
 *      planning the series again.
 *   2. KR_STATUS_INPUT when the reference cannot be read or lacks the
 *      channel.
 */
KAVO_RETRIEVE_API int32_t KAVO_RETRIEVE_CALL kr_plan_files(const kr_settings *settings,
                                                           const char *reference,
                                                           const char *const *paths, int32_t count,
                                                           kr_plan *plan);

/*
 * kr_plan_group_int64 - a figure of group g of a plan, before it is read
 *
 * Given:
 *   g     int64_t       0 .. groups - 1
 *   name  const char *  start (UTC, s since 1970: its first file's start),
 *                       stop (its last file's stop), files
 * Returned:
 *   value int64_t *
 *
 * Notes:
 *   1. The times are those of kr_combine's profile unless reading skips
 *      the group's first or last file.
 */
KAVO_RETRIEVE_API int32_t KAVO_RETRIEVE_CALL kr_plan_group_int64(kr_plan *plan, int64_t g,
                                                                 const char *name, int64_t *value);

/*
 * kr_plan_skipped - skip i of a plan (0 .. skips - 1), its path or its
 * reason apart
 *
 * Given:
 *   what  const char *  "path" (as given to kr_plan_series) or "reason"
 *                       (the warning's text without the file's name, as the
 *                       netCDF's skipped_input_files gives it)
 * Returned:
 *   text, capacity, length
 */
KAVO_RETRIEVE_API int32_t KAVO_RETRIEVE_CALL kr_plan_skipped(kr_plan *plan, int64_t i,
                                                             const char *what, char *text,
                                                             int64_t capacity, int64_t *length);

/*
 * kr_plan_grid - the range grid every profile of the series shares, as
 * kavo-retrieve's netCDF records it
 *
 * Given:
 *   settings  const kr_settings *  the series' (bin_shift, zenith, the
 *                                  channels' bin shifts)
 *   what      const char *         range_m (bin centres along the beam, m),
 *                                  height_m (above the station), altitude_m
 *                                  (above sea level)
 * Returned:
 *   values, capacity, length  double, one a bin of the combined record
 */
KAVO_RETRIEVE_API int32_t KAVO_RETRIEVE_CALL kr_plan_grid(const kr_settings *settings,
                                                          kr_plan *plan, const char *what,
                                                          double *values, int64_t capacity,
                                                          int64_t *length);

/*
 * kr_plan_attributes - the names of the series' global attributes of one
 * kind, as kavo-retrieve's netCDF writes them, in its order
 *
 * Given:
 *   settings  const kr_settings *  the settings the series is retrieved with
 *   kind      const char *         "text" or "number"
 * Returned:
 *   text, capacity, length  the names, '\n' between them
 *
 * Notes:
 *   1. The text attributes are title, history, site, channel, time_basis,
 *      the retrieval's settings and, with mc, uncertainty; the numbers
 *      station_altitude (m), latitude, longitude, zenith_angle (degrees)
 *      and wavelength (nm).  A host adds its own source after title and
 *      puts its name in front of history ("NAME VERSION: retrieved ..."),
 *      and adds station_file and station_file_sha256 for a station file,
 *      input_files and skipped_input_files: kavo-retrieve writes those.
 */
KAVO_RETRIEVE_API int32_t KAVO_RETRIEVE_CALL kr_plan_attributes(const kr_settings *settings,
                                                                kr_plan *plan, const char *kind,
                                                                char *text, int64_t capacity,
                                                                int64_t *length);

/*
 * kr_plan_attribute - a text attribute of the series by name
 * (kr_plan_attributes "text"), or one of the plan's texts: reference (the
 * path of its first readable file, for kr_plan_files), signal_units (of
 * the range-corrected signal, "mV km2" or "MHz km2"), unit ("mV" or
 * "MHz")
 *
 * kr_plan_attribute_number - a number attribute by name, or one of
 * bins (of the combined record), photon_counting (0 or 1), bin_width_m
 */
KAVO_RETRIEVE_API int32_t KAVO_RETRIEVE_CALL kr_plan_attribute(const kr_settings *settings,
                                                               kr_plan *plan, const char *name,
                                                               char *text, int64_t capacity,
                                                               int64_t *length);
KAVO_RETRIEVE_API int32_t KAVO_RETRIEVE_CALL kr_plan_attribute_number(const kr_settings *settings,
                                                                      kr_plan *plan,
                                                                      const char *name,
                                                                      double *value);

/* kr_profile_skipped - file i of those kr_combine skipped (0 .. the
 * profile's figure skipped - 1): what "path" or "reason", as
 * kr_plan_skipped.  After a kr_combine that failed for a group none of
 * whose files could be used, these two (kr_profile_int64 "skipped" and
 * kr_profile_skipped) still say why, file by file; every other figure is
 * refused. */
KAVO_RETRIEVE_API int32_t KAVO_RETRIEVE_CALL kr_profile_skipped(kr_profile *profile, int64_t i,
                                                                const char *what, char *text,
                                                                int64_t capacity, int64_t *length);

/*
 * kr_profile_set_values, kr_profile_set_double, kr_profile_set_int64,
 * kr_profile_set_string - makes a combined profile from a host's values:
 * a profile kr_combine gave, carried by the host (an array of a dataset)
 * and handed back for kr_retrieve_profile
 *
 * Given:
 *   what, values, count  "record" or "sigma" (the standard error of the
 *                        files' mean; count 0 for none), count doubles
 *   name, value          a figure of kr_profile_double (bin_width_km,
 *                        zenith_deg, wavelength_nm, bin_time_us,
 *                        temperature_k, pressure_hpa: NaN for none,
 *                        adc_range_v, dead_time_ns, altitude_m),
 *                        kr_profile_int64 (start, stop, shots,
 *                        photon_counting, adc_bits) or kr_profile_string
 *                        (unit; "file" adds a file's path, "warning" a
 *                        warning's text)
 * Returned:
 *   profile  kr_profile *  message on failure
 *
 * Notes:
 *   1. The record comes first: setting it starts the profile anew, every
 *      figure 0 (temperature and pressure none), no sigma, file or
 *      warning; the others refuse a profile without one.  It is usable
 *      (kr_retrieve_profile) once it holds a file too.  A profile rebuilt
 *      from every figure kr_combine gave, its record and sigma, files and
 *      warnings retrieves to the same bits.
 *   2. KR_STATUS_USAGE for an unknown name or a value out of its range.
 */
KAVO_RETRIEVE_API int32_t KAVO_RETRIEVE_CALL kr_profile_set_values(kr_profile *profile,
                                                                   const char *what,
                                                                   const double *values,
                                                                   int64_t count);
KAVO_RETRIEVE_API int32_t KAVO_RETRIEVE_CALL kr_profile_set_double(kr_profile *profile,
                                                                   const char *name, double value);
KAVO_RETRIEVE_API int32_t KAVO_RETRIEVE_CALL kr_profile_set_int64(kr_profile *profile,
                                                                  const char *name, int64_t value);
KAVO_RETRIEVE_API int32_t KAVO_RETRIEVE_CALL kr_profile_set_string(kr_profile *profile,
                                                                   const char *name,
                                                                   const char *text);

/*
 * kr_retrieve_block - retrieves count profiles a host keeps as arrays (the
 * kr_profile_set_* figures of each, a row each), as kr_profile_set_* and
 * kr_retrieve_profile retrieve each, in one call
 *
 * Given:
 *   settings  const kr_settings *const *  count handles, one a profile
 *   count, bins  int64_t           profiles (0 or more), samples of each
 *   records   const double *       count x bins, the profiles' records
 *   sigmas    const double *       count x bins, their sigma; NULL for none;
 *                                  used for a profile of 2 files or more
 *   numbers   const double *       count x 9: bin_width_km, zenith_deg,
 *                                  wavelength_nm, bin_time_us,
 *                                  temperature_k, pressure_hpa (NaN for
 *                                  none), adc_range_v, dead_time_ns,
 *                                  altitude_m
 *   integers  const int64_t *      count x 6: files (0: no profile, left
 *                                  alone), start, stop, shots,
 *                                  photon_counting, adc_bits
 *   texts     const char *const *  count x 3: unit, the files' paths and
 *                                  the warnings, one a line ("" or NULL for
 *                                  none)
 *   fields, field_count            what each of a profile's field_count
 *                                  rows of products holds: a product of
 *                                  kr_result_product, "flags" (the bins'
 *                                  flags as numbers) or "PRODUCT/PART", a
 *                                  spread of kr_result_spread
 *   figures, figure_count          a figure of kr_result_double or
 *                                  kr_result_int64 (as a double), or
 *                                  reference_height (the height of bin
 *                                  k_ref, km above the instrument)
 *
 * Returned:
 *   products  double *   count x field_count x bins, the caller's
 *   values    double *   count x figure_count, the caller's
 *   statuses  int32_t *  count: each profile's status (KR_OK retrieved,
 *                        -1 without a file, else its failure's, its rows
 *                        left alone)
 *   result    kr_result *  the last profile retrieved; message on failure
 *
 * Notes:
 *   1. The products and figures are the bits of kr_retrieve_profile's for
 *      each profile set up one by one with kr_profile_set_*; one profile
 *      and the result's buffers serve the whole block.
 *   2. A profile's failure (a bad figure, a retrieval that fails) is its
 *      status; the call goes on.  The message is the last failed
 *      profile's until a later one is retrieved: retrieve that profile
 *      alone for its message.
 *   3. KR_STATUS_USAGE for a bad call: NULL arrays, negative counts, bins
 *      below 1, a field or figure of no name (the call stops there).
 */
KAVO_RETRIEVE_API int32_t KAVO_RETRIEVE_CALL kr_retrieve_block(
    const kr_settings *const *settings, int64_t count, int64_t bins, const double *records,
    const double *sigmas, const double *numbers, const int64_t *integers, const char *const *texts,
    const char *const *fields, int64_t field_count, double *products, const char *const *figures,
    int64_t figure_count, double *values, int32_t *statuses, kr_result *result);

#ifdef __cplusplus
}
#endif

#endif
