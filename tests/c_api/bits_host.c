/*
 * The bits of the retrieval core's results through the C API, for the
 * comparison of platforms: the Linux build and the two Windows DLLs under
 * Wine, given the same input files, must print the same text.  The cases:
 * the built-in profile's record (as kavo-retrieve --write-synthetic writes
 * it) and a raw recorder file at zenith 0, each with a fixed reference and
 * with z_ref auto, and the Monte-Carlo of each (50 realisations, seed 3;
 * the raw file's analog channel with the background's Gaussian noise, its
 * photon-counting channel with Poisson noise) run with 1 and with 3 jobs.
 *
 *   bits_host BUILTIN.csv RAWFILE
 *
 * Prints a line a quantity, "CASE NAME VALUE": a figure as the 16 hex
 * digits of its bits, a per-bin array as its length and the FNV-1a hash of
 * its bits.  The Monte-Carlo's lines are printed once, after the host has
 * checked that 3 jobs gave the text of 1; a failure prints a line with
 * FAILED and exits 1.  The record is read with strtod; its own hash is the
 * first line, so that a platform whose strtod rounds differently shows as
 * such.
 */
#include <kavo_retrieve.h>

#include "record_file.h"

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failures = 0;

/* Text built up in memory. */
struct text {
    char *s;
    size_t n, cap;
};

static void add(struct text *t, const char *format, ...)
{
    char line[256];
    int k;
    va_list ap;
    va_start(ap, format);
    k = vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    if (k < 0 || (size_t)k >= sizeof line)
        exit(2);
    if (t->n + (size_t)k + 1 > t->cap) {
        char *s;
        t->cap = 2 * (t->n + (size_t)k + 1);
        s = (char *)realloc(t->s, t->cap);
        if (!s)
            exit(2);
        t->s = s;
    }
    memcpy(t->s + t->n, line, (size_t)k + 1);
    t->n += (size_t)k;
}

static uint64_t bits_of(double x)
{
    uint64_t u;
    memcpy(&u, &x, sizeof u);
    return u;
}

/* FNV-1a over the bytes of each value's bits, least significant first:
 * the same on every byte order. */
static uint64_t hash_doubles(const double *v, int64_t n)
{
    uint64_t h = 0xcbf29ce484222325u;
    int64_t i;
    int b;
    for (i = 0; i < n; ++i) {
        const uint64_t u = bits_of(v[i]);
        for (b = 0; b < 64; b += 8) {
            h ^= (u >> b) & 0xffu;
            h *= 0x100000001b3u;
        }
    }
    return h;
}

static uint64_t hash_bytes(const uint8_t *v, int64_t n)
{
    uint64_t h = 0xcbf29ce484222325u;
    int64_t i;
    for (i = 0; i < n; ++i) {
        h ^= v[i];
        h *= 0x100000001b3u;
    }
    return h;
}

static void add_array(struct text *t, const char *name, const char *what, const double *v,
                      int64_t n)
{
    add(t, "%s %s %lld %016llx\n", name, what, (long long)n,
        (unsigned long long)hash_doubles(v, n));
}

static const char *const products[] = {"height",
                                       "raw_signal",
                                       "range_corrected_signal",
                                       "backscatter",
                                       "molecular_backscatter",
                                       "aerosol_backscatter",
                                       "extinction",
                                       "aerosol_extinction",
                                       "optical_depth"};
static const char *const figures[] = {
    "z_ref",           "aerosol_od",    "molecular_od",      "background",      "background_sigma",
    "reference_value", "reference_snr", "fit_slope",         "fit_slope_sigma", "fit_chi2",
    "cross_section",   "cos_zenith",    "layer_aod",         "mc_aod_mean",     "mc_aod_sigma",
    "mc_aod_p16",      "mc_aod_p84",    "mc_lognormal_shape"};
static const char *const counts[] = {
    "bins",     "k_ref",    "k_low",         "last_retrieved",  "cleared",
    "warnings", "fit_used", "search_chosen", "mc_realisations", "mc_failed"};
static const char *const spread_products[] = {"backscatter", "aerosol_backscatter",
                                              "aerosol_extinction", "optical_depth"};
static const char *const spread_parts[] = {"sigma", "p16", "p84", "lidar_ratio_low",
                                           "lidar_ratio_high"};
#define COUNT(a) (sizeof(a) / sizeof(a)[0])

/* Every product, the flags, every figure and (with mc) every spread. */
static void describe(struct text *t, const char *name, kr_result *r, int mc)
{
    double *v = NULL, x;
    uint8_t *flags = NULL;
    int64_t n = 0, i64;
    size_t k, j;
    for (k = 0; k < COUNT(products); ++k) {
        if (kr_result_product(r, products[k], NULL, 0, &n) != KR_OK ||
            !(v = (double *)realloc(v, (size_t)(n ? n : 1) * sizeof *v)) ||
            kr_result_product(r, products[k], v, n, &n) != KR_OK)
            exit(2);
        add_array(t, name, products[k], v, n);
    }
    if (kr_result_flags(r, NULL, 0, &n) != KR_OK ||
        !(flags = (uint8_t *)malloc((size_t)(n ? n : 1))) ||
        kr_result_flags(r, flags, n, &n) != KR_OK)
        exit(2);
    add(t, "%s flags %lld %016llx\n", name, (long long)n, (unsigned long long)hash_bytes(flags, n));
    free(flags);
    for (k = 0; k < COUNT(figures); ++k) {
        if (kr_result_double(r, figures[k], &x) != KR_OK)
            exit(2);
        add(t, "%s %s %016llx\n", name, figures[k], (unsigned long long)bits_of(x));
    }
    for (k = 0; k < COUNT(counts); ++k) {
        if (kr_result_int64(r, counts[k], &i64) != KR_OK)
            exit(2);
        add(t, "%s %s %lld\n", name, counts[k], (long long)i64);
    }
    for (k = 0; mc && k < COUNT(spread_products); ++k)
        for (j = 0; j < COUNT(spread_parts); ++j) {
            char what[64];
            if (j >= 3 && strncmp(spread_products[k], "aerosol_", 8) != 0)
                continue; /* the lidar ratio's pair: the aerosol products only */
            if (kr_result_spread(r, spread_products[k], spread_parts[j], NULL, 0, &n) != KR_OK ||
                !(v = (double *)realloc(v, (size_t)(n ? n : 1) * sizeof *v)) ||
                kr_result_spread(r, spread_products[k], spread_parts[j], v, n, &n) != KR_OK)
                exit(2);
            snprintf(what, sizeof what, "%s.%s", spread_products[k], spread_parts[j]);
            add_array(t, name, what, v, n);
        }
    free(v);
}

static void fail(const char *name, int32_t status, const char *message)
{
    printf("%s FAILED status %d: %s\n", name, (int)status, message);
    ++failures;
}

/* kavo-retrieve's built-in profile settings, a fixed reference at 6 km or
 * the search, and with mc the Monte-Carlo with both random settings. */
static kr_settings *builtin_settings(int fixed, int64_t jobs)
{
    kr_settings *s = NULL;
    if (kr_settings_new(&s) != KR_OK || kr_settings_set_double(s, "bin_width", 0.0075) ||
        kr_settings_set_int64(s, "bins", 2000) || kr_settings_set_int64(s, "bg_first", 2000) ||
        kr_settings_set_int64(s, "bg_bins", 200) || kr_settings_set_string(s, "layer", "2.5,4.5") ||
        (fixed && kr_settings_set_double(s, "z_ref", 6.0)))
        exit(2);
    if (jobs && (kr_settings_set_int64(s, "mc", 50) || kr_settings_set_int64(s, "seed", 3) ||
                 kr_settings_set_double(s, "ratio_ref_sigma", 0.02) ||
                 kr_settings_set_double(s, "lidar_ratio_sigma", 10.0) ||
                 kr_settings_set_int64(s, "jobs", jobs)))
        exit(2);
    return s;
}

static void builtin(struct text *t, const char *name, const double *record, int64_t count,
                    int fixed, int64_t jobs)
{
    kr_settings *s = builtin_settings(fixed, jobs);
    kr_result *r = NULL;
    int32_t status = kr_result_new(&r);
    if (status == KR_OK)
        status =
            fixed ? kr_retrieve(s, record, count, r) : kr_search_reference(s, record, count, r);
    if (status == KR_OK)
        describe(t, name, r, jobs != 0);
    else
        fail(name, status, kr_result_message(r));
    kr_result_free(r);
    kr_settings_free(s);
}

/* The raw file's channel (NULL: its default) at zenith 0, the reference at
 * 6 km or searched (with a fit window of 3 km: the shot noise of a
 * one-minute file leaves 1.5 km windows of clear air a slope sigma of
 * about 0.5, too wide to pass), with mc the Monte-Carlo. */
static void raw(struct text *t, const char *name, const char *path, const char *channel, int fixed,
                int64_t jobs)
{
    kr_settings *s = NULL;
    kr_plan *plan = NULL;
    kr_profile *p = NULL;
    kr_result *r = NULL;
    int32_t status;
    if (kr_settings_new(&s) || kr_plan_new(&plan) || kr_profile_new(&p) || kr_result_new(&r) ||
        kr_settings_set_double(s, "zenith", 0.0) || kr_settings_set_double(s, "z_low", 0.8) ||
        (fixed ? kr_settings_set_double(s, "z_ref", 6.0)
               : kr_settings_set_string(s, "z_ref", "auto") ||
                     kr_settings_set_double(s, "fit_window", 3.0)) ||
        (channel && kr_settings_set_string(s, "channel", channel)))
        exit(2);
    if (jobs && (kr_settings_set_int64(s, "mc", 50) || kr_settings_set_int64(s, "seed", 3) ||
                 kr_settings_set_int64(s, "jobs", jobs)))
        exit(2);
    status = kr_plan_series(s, &path, 1, plan);
    if (status == KR_OK)
        status = kr_combine(s, plan, 0, p);
    if (status == KR_OK)
        status = kr_retrieve_profile(s, p, r);
    if (status == KR_OK)
        describe(t, name, r, jobs != 0);
    else
        fail(name, status,
             *kr_result_message(r)    ? kr_result_message(r)
             : *kr_profile_message(p) ? kr_profile_message(p)
                                      : kr_plan_message(plan));
    kr_result_free(r);
    kr_profile_free(p);
    kr_plan_free(plan);
    kr_settings_free(s);
}

static void print(struct text *t)
{
    fputs(t->s ? t->s : "", stdout);
    free(t->s);
    t->s = NULL;
    t->n = t->cap = 0;
}

int main(int argc, char **argv)
{
    struct text t = {NULL, 0, 0}, one = {NULL, 0, 0}, three = {NULL, 0, 0};
    const char *mc_names[] = {"builtin-mc", "raw-mc", "raw-mc-photon"};
    int64_t count = 0;
    double *record;
    int c;
    if (argc != 3) {
        fprintf(stderr, "usage: bits_host BUILTIN.csv RAWFILE\n");
        return 2;
    }
    record = read_record("bits_host", argv[1], &count, 2);
    add(&t, "record samples %lld %016llx\n", (long long)count,
        (unsigned long long)hash_doubles(record, count));
    builtin(&t, "builtin-fixed", record, count, 1, 0);
    builtin(&t, "builtin-auto", record, count, 0, 0);
    raw(&t, "raw-fixed", argv[2], NULL, 1, 0);
    raw(&t, "raw-auto", argv[2], NULL, 0, 0);
    print(&t);
    for (c = 0; c < 3; ++c) {
        if (c == 0) {
            builtin(&one, mc_names[c], record, count, 1, 1);
            builtin(&three, mc_names[c], record, count, 1, 3);
        } else {
            const char *channel = c == 2 ? "532:photon" : NULL;
            raw(&one, mc_names[c], argv[2], channel, 1, 1);
            raw(&three, mc_names[c], argv[2], channel, 1, 3);
        }
        if (!one.s || !three.s || strcmp(one.s, three.s) != 0) {
            printf("%s FAILED: 3 jobs differ from 1\n", mc_names[c]);
            ++failures;
        }
        print(&one);
        free(three.s);
        three.s = NULL;
        three.n = three.cap = 0;
    }
    free(record);
    printf("%s\n", failures ? "bits_host: FAILED" : "bits_host: the same bits for 1 and 3 jobs");
    return failures ? 1 : 0;
}
