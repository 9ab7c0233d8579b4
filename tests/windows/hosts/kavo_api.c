#include "kavo_api.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

const char *const kavo_export_names[14] = {
    KAVO_HOST_B_CORRECTION, "Acof",        "Array_Derivative",
    "Array_Integral",       "Calc_A_coef", "Calc_Betray_Coef",
    "Calc_S_coef",          "Create_Alti", "Klet",
    "L_Si_to_RCS",          "L_array_bg",  "RCS_LRCS",
    "Trigger_Delay",        "kavo"};

HMODULE kavo_load(kavo_api *api)
{
    HMODULE dll = LoadLibraryA("Kavo.dll");
    if (!dll) {
        printf("LoadLibraryA(\"Kavo.dll\") failed, error %lu\n", (unsigned long)GetLastError());
        return NULL;
    }
    FARPROC procs[14];
    int missing = 0;
    for (int i = 0; i < 14; ++i) {
        procs[i] = GetProcAddress(dll, kavo_export_names[i]);
        if (!procs[i]) {
            printf("missing export: %s\n", kavo_export_names[i]);
            ++missing;
        }
    }
    if (missing) {
        FreeLibrary(dll);
        return NULL;
    }
    /* Function pointers of one type to another: what every host does with
     * the result of GetProcAddress. */
    memcpy(&api->B_Correction, &procs[0], sizeof procs[0]);
    memcpy(&api->Acof, &procs[1], sizeof procs[0]);
    memcpy(&api->Array_Derivative, &procs[2], sizeof procs[0]);
    memcpy(&api->Array_Integral, &procs[3], sizeof procs[0]);
    memcpy(&api->Calc_A_coef, &procs[4], sizeof procs[0]);
    memcpy(&api->Calc_Betray_Coef, &procs[5], sizeof procs[0]);
    memcpy(&api->Calc_S_coef, &procs[6], sizeof procs[0]);
    memcpy(&api->Create_Alti, &procs[7], sizeof procs[0]);
    memcpy(&api->Klet, &procs[8], sizeof procs[0]);
    memcpy(&api->L_Si_to_RCS, &procs[9], sizeof procs[0]);
    memcpy(&api->L_array_bg, &procs[10], sizeof procs[0]);
    memcpy(&api->RCS_LRCS, &procs[11], sizeof procs[0]);
    memcpy(&api->Trigger_Delay, &procs[12], sizeof procs[0]);
    memcpy(&api->kavo, &procs[13], sizeof procs[0]);
    return dll;
}

/* Appends n doubles to out unless it is full. */
static void put(double *out, size_t cap, size_t *n, const double *v, size_t count)
{
    for (size_t i = 0; i < count && *n < cap; ++i)
        out[(*n)++] = v[i];
}

size_t kavo_hostile_battery(const kavo_api *api, double *out, size_t cap)
{
    /* Every special value comes from the bit patterns, so the host itself
     * computes nothing that could trap under its own settings. */
    const double inf = HUGE_VAL;
    const double nan = NAN;
    const double big = 1e300;
    size_t n = 0;
    double r[16], t[16];

    /* Conditioning: 0/0 background, r^2 overflow, log 0, log of a negative,
     * NaN comparisons. */
    const double raw[6] = {0.1, 0.7, 1.0 / 3.0, nan, -2.0, 5e-324};
    api->L_array_bg(raw, 6, 0, 3, r);
    put(out, cap, &n, r, 6);
    api->L_array_bg(raw, 6, 0, 0, r);
    put(out, cap, &n, r, 6);
    const double sig[4] = {big, -big, 0.0, inf};
    r[4] = (double)api->L_Si_to_RCS(sig, 4, big, 1, r);
    put(out, cap, &n, r, 5);
    const double logs[6] = {0.0, -1.0, nan, inf, 0.3, -inf};
    api->RCS_LRCS(logs, 6, r);
    put(out, cap, &n, r, 6);
    memcpy(t, logs, sizeof logs);
    api->RCS_LRCS(t, 6, t);
    put(out, cap, &n, t, 6);
    double mask[6] = {1, 2, 3, 4, 5, 6};
    memcpy(t, raw, sizeof raw);
    api->B_Correction(t, 6, 4, mask);
    put(out, cap, &n, mask, 6);
    r[0] = api->Trigger_Delay(1.0 / 3.0, 1);
    r[1] = api->Trigger_Delay(1.7976931348623157e308, 0x80);
    put(out, cap, &n, r, 2);

    /* Atmosphere: exp in every layer, exp overflow far below ground, a ground
     * temperature of zero, pow in the cross-sections. */
    const double z[14] = {-5000.0, -1.0, 0.5,  1.0,  2.51,  11.99, 12.0,
                          20.5,    32.5, 47.9, 51.5, 71.99, 72.0,  nan};
    api->kavo(z, 14, 288.15, 1013.0, r);
    put(out, cap, &n, r, 14);
    api->kavo(z, 6, 0.0, 1013.0, r);
    put(out, cap, &n, r, 6);
    const double waves[6] = {2890.0, 2990.7, 3550.5, 3870.0, 5320.999, nan};
    for (int i = 0; i < 6; ++i)
        api->Calc_Betray_Coef(waves[i], &r[i]);
    put(out, cap, &n, r, 6);
    r[3] = (double)api->Create_Alti(3, inf, -inf, r);
    put(out, cap, &n, r, 4);

    /* Retrieval: the worked inversion, one with a zero backscatter-to-
     * extinction ratio (division by zero) and one whose exp overflows. */
    const double lrcs0[6] = {0, 0, 0, 0, 0, 0};
    const double lrcs_big[6] = {800, 800, 800, 800, 800, 800};
    const double bmol[6] = {1e-4, 1e-4, 1e-4, 1e-4, 1e-4, 1e-4};
    api->Klet(lrcs0, bmol, r, 6, 0.004, 0.001, 1.0, 0.02, 0.001);
    put(out, cap, &n, r, 6);
    api->Klet(lrcs0, bmol, r, 6, 0.004, 0.001, 1.0, 0.0, 0.001);
    put(out, cap, &n, r, 6);
    api->Klet(lrcs_big, bmol, r, 6, 0.004, 0.001, 0.0, 0.02, 0.0);
    put(out, cap, &n, r, 6);
    double beta[4] = {1.0, inf, -inf, 2.0};
    api->Acof(beta, 4, 0.5, t);
    put(out, cap, &n, beta, 4);
    put(out, cap, &n, t, 4);
    const double vals[5] = {1, 2, 3, 4, 5};
    const double zeros[5] = {0, 0, 0, 0, 0};
    const double taus[5] = {-1000.0, 0.3465735902799727, 0.1, 0.2, -400.0};
    r[0] = api->Calc_S_coef(vals, 0.01, 0.03, 0.01);
    r[1] = api->Calc_S_coef(vals, 0.02, 0.02, 0.01);  /* 3 / 0 */
    r[2] = api->Calc_S_coef(zeros, 0.02, 0.02, 0.01); /* 0 / 0 */
    r[3] = api->Calc_A_coef(taus, vals, 0.01, 0.03, 0.01);
    r[4] = api->Calc_A_coef(taus, vals, 0.0, 0.04, 0.01); /* exp overflow */
    r[5] = api->Calc_A_coef(taus, zeros, 0.02, 0.02, 0.01);
    put(out, cap, &n, r, 6);

    /* Calculus: a zero spacing divides by zero; inf - inf. */
    const double sq[4] = {1, 4, 9, 16};
    api->Array_Derivative(sq, 4, 0.0, 1.0, 25.0, r);
    put(out, cap, &n, r, 4);
    api->Array_Derivative(sq, 4, 0.1, -inf, inf, r);
    put(out, cap, &n, r, 4);
    const double infs[3] = {inf, -inf, 1.0};
    r[0] = api->Array_Integral(infs, 3, 0.5);
    r[1] = api->Array_Integral(sq, 4, 0.1);
    put(out, cap, &n, r, 2);
    return n;
}
