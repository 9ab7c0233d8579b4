/* A host of the installed C API (kavo_retrieve.h, libKavoRetrieve): the
 * version, a setting by name and back, and one retrieval of a clean-air
 * return of 2000 bins of 7.5 m over a background of 2. */
#include <kavo_retrieve.h>

#include <math.h>
#include <stdio.h>
#include <string.h>

int main(void)
{
    static double record[2200];
    kr_settings *s = NULL;
    kr_result *r = NULL;
    char text[32];
    int64_t n = 0;
    double aod = 0.0;
    int i;
    int32_t status;
    if (kr_api_version() / 1000 != KR_API_VERSION_MAJOR) {
        printf("API version %d, header %d\n", (int)kr_api_version(), KR_API_VERSION);
        return 1;
    }
    for (i = 0; i < 2200; ++i) {
        const double range = (i + 0.5) * 0.0075;
        record[i] = 2.0 + (i < 2000 ? 1e4 * exp(-range / 8.0) / (range * range) : 0.0);
    }
    if (kr_settings_new(&s) != KR_OK || kr_result_new(&r) != KR_OK)
        return 1;
    kr_settings_set_double(s, "bin_width", 0.0075);
    kr_settings_set_int64(s, "bins", 2000);
    kr_settings_set_int64(s, "bg_first", 2000);
    kr_settings_set_int64(s, "bg_bins", 200);
    kr_settings_set_double(s, "z_ref", 6.0);
    if (kr_settings_get(s, "z_ref", text, sizeof text, &n) != KR_OK || strcmp(text, "6") != 0) {
        printf("z_ref reads back as '%s': %s\n", text, kr_settings_message(s));
        return 1;
    }
    status = kr_retrieve(s, record, 2200, r);
    kr_result_double(r, "aerosol_od", &aod);
    printf("kavo-retrieve C API %d: status %d, aerosol optical depth %.6f%s%s\n",
           (int)kr_api_version(), (int)status, aod, status ? ": " : "", kr_result_message(r));
    kr_result_free(r);
    kr_settings_free(s);
    return status == KR_OK ? 0 : 1;
}
