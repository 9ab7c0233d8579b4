/*
 * A host of the retrieval core in plain C, through kavo_retrieve.h and the
 * shared library alone: the built-in profile's record (as kavo-retrieve
 * --write-synthetic writes it) retrieved from an array, a raw recorder file
 * planned, combined and retrieved, the statuses and messages of a truncated
 * file and of an unknown setting, and two retrievals on two threads at once
 * that give the bits of the first.
 *
 *   c_host BUILTIN.csv RAWFILE WORKDIR [--threads-only]
 *
 * Prints one line a check and exits 0 when all hold, 1 otherwise.
 */
#include <kavo_retrieve.h>

#include "record_file.h"

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#include <process.h>
#include <windows.h>
#else
#include <pthread.h>
#endif

static int failures = 0;

static void check(int ok, const char *what, const char *detail)
{
    printf("%s: %s%s%s\n", ok ? "ok" : "FAILED", what, detail && *detail ? ": " : "",
           detail ? detail : "");
    if (!ok)
        ++failures;
}

static kr_settings *builtin_settings(void)
{
    kr_settings *s = NULL;
    if (kr_settings_new(&s) != KR_OK)
        exit(1);
    kr_settings_set_double(s, "bin_width", 0.0075);
    kr_settings_set_int64(s, "bins", 2000);
    kr_settings_set_int64(s, "bg_first", 2000);
    kr_settings_set_int64(s, "bg_bins", 200);
    if (kr_settings_set_string(s, "layer", "2.5,4.5") != KR_OK) {
        fprintf(stderr, "c_host: %s\n", kr_settings_message(s));
        exit(1);
    }
    return s;
}

/* The total backscatter of a result, malloc'd; NULL on failure. */
static double *backscatter(kr_result *r, int64_t *n)
{
    double *v;
    if (kr_result_product(r, "backscatter", NULL, 0, n) != KR_OK)
        return NULL;
    v = (double *)malloc((size_t)*n * sizeof *v);
    if (v && kr_result_product(r, "backscatter", v, *n, n) != KR_OK) {
        free(v);
        return NULL;
    }
    return v;
}

struct job {
    const double *record;
    int64_t count;
    double *beta; /* out */
    int64_t bins;
    int32_t status;
};

#if defined(_WIN32)
static unsigned __stdcall run_job(void *arg)
#else
static void *run_job(void *arg)
#endif
{
    struct job *j = (struct job *)arg;
    kr_settings *s = builtin_settings();
    kr_result *r = NULL;
    j->beta = NULL;
    j->status = kr_result_new(&r);
    if (j->status == KR_OK)
        j->status = kr_retrieve(s, j->record, j->count, r);
    if (j->status == KR_OK)
        j->beta = backscatter(r, &j->bins);
    kr_result_free(r);
    kr_settings_free(s);
    return 0;
}

/* Two retrievals at once, each with handles of its own, against the bits
 * of one retrieved alone. */
static void two_threads(const double *record, int64_t count, const double *beta, int64_t bins)
{
    struct job jobs[2];
    int k, same = 1;
#if defined(_WIN32)
    HANDLE t[2];
#else
    pthread_t t[2];
#endif
    for (k = 0; k < 2; ++k) {
        jobs[k].record = record;
        jobs[k].count = count;
#if defined(_WIN32)
        t[k] = (HANDLE)_beginthreadex(NULL, 0, run_job, &jobs[k], 0, NULL);
        if (!t[k])
            exit(1);
#else
        if (pthread_create(&t[k], NULL, run_job, &jobs[k]) != 0)
            exit(1);
#endif
    }
    for (k = 0; k < 2; ++k) {
#if defined(_WIN32)
        WaitForSingleObject(t[k], INFINITE);
        CloseHandle(t[k]);
#else
        pthread_join(t[k], NULL);
#endif
    }
    for (k = 0; k < 2; ++k) {
        same = same && jobs[k].status == KR_OK && jobs[k].beta && jobs[k].bins == bins &&
               memcmp(jobs[k].beta, beta, (size_t)bins * sizeof *beta) == 0;
        free(jobs[k].beta);
    }
    check(same, "two threads at once give the bits of one", NULL);
}

static void builtin_profile(const char *csv, int threads_only)
{
    int64_t count = 0, bins = 0, k_ref = 0, warnings = -1;
    double *record = read_record("c_host", csv, &count, 1), *beta, aod = 0.0, layer_aod = 0.0;
    kr_settings *s = builtin_settings();
    kr_result *r = NULL;
    char detail[160];
    int32_t status = kr_result_new(&r), profile = -1;
    if (status == KR_OK)
        status = kr_retrieve(s, record, count, r);
    check(status == KR_OK, "the built-in profile retrieved", kr_result_message(r));
    if (status != KR_OK)
        exit(1);
    beta = backscatter(r, &bins);
    kr_result_double(r, "aerosol_od", &aod);
    kr_result_double(r, "layer_aod", &layer_aod);
    kr_result_int64(r, "k_ref", &k_ref);
    kr_result_int64(r, "warnings", &warnings);
    kr_result_profile_status(r, &profile);
    if (!threads_only) {
        snprintf(detail, sizeof detail,
                 "%lld bins, reference bin %lld, aerosol optical depth %.17g, layer %.17g",
                 (long long)bins, (long long)k_ref, aod, layer_aod);
        /* The truth of the built-in profile is 0.14..., as kavo-retrieve says. */
        check(beta && bins == 2000 && aod > 0.14 && aod < 0.15 && warnings == 0 &&
                  profile == KR_PROFILE_RETRIEVED,
              "the built-in profile", detail);
    }
    if (beta)
        two_threads(record, count, beta, bins);
    free(beta);
    free(record);
    kr_result_free(r);
    kr_settings_free(s);
}

static void raw_file(const char *path)
{
    kr_settings *s = NULL;
    kr_raw_file *f = NULL;
    kr_plan *plan = NULL;
    kr_profile *p = NULL;
    kr_result *r = NULL;
    int64_t channels = 0, bins = 0, k_ref = 0;
    double zenith = -1.0, aod = 0.0;
    char name[64], detail[200];
    int32_t status;
    if (kr_settings_new(&s) || kr_raw_file_new(&f) || kr_plan_new(&plan) || kr_profile_new(&p) ||
        kr_result_new(&r))
        exit(1);
    status = kr_raw_file_read(f, path);
    check(status == KR_OK, "the raw file read", kr_raw_file_message(f));
    kr_raw_file_header_int64(f, "channels", &channels);
    kr_raw_file_header_double(f, "zenith_deg", &zenith);
    status = kr_raw_file_channel_string(f, 0, "name", name, sizeof name, &bins);
    snprintf(detail, sizeof detail, "%lld channels, zenith %g, the first %s", (long long)channels,
             zenith, status == KR_OK ? name : "?");
    check(status == KR_OK && channels >= 1, "its header", detail);

    kr_settings_set_double(s, "z_ref", 6.0);
    kr_settings_set_double(s, "z_low", 0.8);
    status = kr_plan_series(s, &path, 1, plan);
    if (status == KR_OK)
        status = kr_combine(s, plan, 0, p);
    if (status == KR_OK)
        status = kr_retrieve_profile(s, p, r);
    check(status == KR_OK, "the raw file retrieved",
          status == KR_OK          ? ""
          : *kr_result_message(r)  ? kr_result_message(r)
          : *kr_profile_message(p) ? kr_profile_message(p)
                                   : kr_plan_message(plan));
    if (status == KR_OK) {
        kr_result_int64(r, "bins", &bins);
        kr_result_int64(r, "k_ref", &k_ref);
        kr_result_double(r, "aerosol_od", &aod);
        snprintf(detail, sizeof detail,
                 "%lld bins, reference bin %lld, aerosol optical depth %.17g", (long long)bins,
                 (long long)k_ref, aod);
        check(bins > 0 && k_ref > 0 && aod > 0.0 && aod < 1.0, "its products", detail);
    }
    kr_result_free(r);
    kr_profile_free(p);
    kr_plan_free(plan);
    kr_raw_file_free(f);
    kr_settings_free(s);
}

/* The raw file cut short by 100 bytes: KR_STATUS_INPUT, naming the cut. */
static void truncated_file(const char *path, const char *workdir)
{
    char cut[1024];
    FILE *in = fopen(path, "rb"), *out;
    char *bytes;
    long size;
    kr_raw_file *f = NULL;
    int32_t status;
    snprintf(cut, sizeof cut, "%s/truncated.raw", workdir);
    if (!in || fseek(in, 0, SEEK_END) != 0 || (size = ftell(in)) < 200)
        exit(1);
    rewind(in);
    bytes = (char *)malloc((size_t)size);
    if (!bytes || fread(bytes, 1, (size_t)size, in) != (size_t)size)
        exit(1);
    fclose(in);
    out = fopen(cut, "wb");
    if (!out || fwrite(bytes, 1, (size_t)size - 100, out) != (size_t)size - 100)
        exit(1);
    fclose(out);
    free(bytes);
    if (kr_raw_file_new(&f) != KR_OK)
        exit(1);
    status = kr_raw_file_read(f, cut);
    check(status == KR_STATUS_INPUT && strstr(kr_raw_file_message(f), "truncated") &&
              strstr(kr_raw_file_message(f), "truncated.raw"),
          "a truncated file is KR_STATUS_INPUT", kr_raw_file_message(f));
    kr_raw_file_free(f);
}

static void unknown_setting(void)
{
    kr_settings *s = NULL;
    int32_t status;
    if (kr_settings_new(&s) != KR_OK)
        exit(1);
    status = kr_settings_set_double(s, "lidar_ration", 40.0);
    check(status == KR_STATUS_USAGE &&
              strcmp(kr_settings_message(s), "unknown setting 'lidar_ration'") == 0,
          "an unknown setting is KR_STATUS_USAGE", kr_settings_message(s));
    kr_settings_free(s);
}

int main(int argc, char **argv)
{
    const int threads_only = argc > 4 && strcmp(argv[4], "--threads-only") == 0;
    if (argc < 4) {
        fprintf(stderr, "usage: c_host BUILTIN.csv RAWFILE WORKDIR [--threads-only]\n");
        return 2;
    }
    check(kr_api_version() / 1000 == KR_API_VERSION_MAJOR, "the library's API version", NULL);
    builtin_profile(argv[1], threads_only);
    if (!threads_only) {
        raw_file(argv[2]);
        truncated_file(argv[2], argv[3]);
        unknown_setting();
    }
    printf("%s\n", failures ? "c_host: FAILED" : "c_host: all checks hold");
    return failures ? 1 : 0;
}
