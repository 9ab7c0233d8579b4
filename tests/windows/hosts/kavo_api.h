/* The fourteen exports of Kavo.dll as a Windows host binds them: by name,
 * through GetProcAddress, with function-pointer types of the host's own
 * (the standard C calling convention, the caller removes the arguments).
 * Nothing here includes the library's header: a host written against the
 * documented interface alone must work. */
#ifndef KAVO_WINDOWS_HOSTS_KAVO_API_H
#define KAVO_WINDOWS_HOSTS_KAVO_API_H

#include <windows.h>

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN64)
#define KAVO_HOST_B_CORRECTION "?B_Correction@@YAXPEANII0@Z"
#define KAVO_HOST_OTHER_B_CORRECTION "?B_Correction@@YAXPANII0@Z"
#else
#define KAVO_HOST_B_CORRECTION "?B_Correction@@YAXPANII0@Z"
#define KAVO_HOST_OTHER_B_CORRECTION "?B_Correction@@YAXPEANII0@Z"
#endif

typedef void(__cdecl *B_Correction_fn)(double *, unsigned int, unsigned int, double *);
typedef void(__cdecl *Acof_fn)(double *, int32_t, double, double *);
typedef void(__cdecl *Array_Derivative_fn)(const double *, int32_t, double, double, double,
                                           double *);
typedef double(__cdecl *Array_Integral_fn)(const double *, int32_t, double);
typedef double(__cdecl *Calc_A_coef_fn)(const double *, const double *, double, double, double);
typedef void(__cdecl *Calc_Betray_Coef_fn)(double, double *);
typedef double(__cdecl *Calc_S_coef_fn)(const double *, double, double, double);
typedef int32_t(__cdecl *Create_Alti_fn)(int32_t, double, double, double *);
typedef void(__cdecl *Klet_fn)(const double *, const double *, double *, int32_t, double, double,
                               double, double, double);
typedef int32_t(__cdecl *L_Si_to_RCS_fn)(const double *, int32_t, double, uint8_t, double *);
typedef void(__cdecl *L_array_bg_fn)(const double *, uint32_t, uint32_t, uint32_t, double *);
typedef void(__cdecl *RCS_LRCS_fn)(const double *, int32_t, double *);
typedef double(__cdecl *Trigger_Delay_fn)(double, uint8_t);
typedef void(__cdecl *kavo_fn)(const double *, int32_t, double, double, double *);

typedef struct kavo_api {
    B_Correction_fn B_Correction;
    Acof_fn Acof;
    Array_Derivative_fn Array_Derivative;
    Array_Integral_fn Array_Integral;
    Calc_A_coef_fn Calc_A_coef;
    Calc_Betray_Coef_fn Calc_Betray_Coef;
    Calc_S_coef_fn Calc_S_coef;
    Create_Alti_fn Create_Alti;
    Klet_fn Klet;
    L_Si_to_RCS_fn L_Si_to_RCS;
    L_array_bg_fn L_array_bg;
    RCS_LRCS_fn RCS_LRCS;
    Trigger_Delay_fn Trigger_Delay;
    kavo_fn kavo;
} kavo_api;

/* The export names in the order of the DLL's export table. */
extern const char *const kavo_export_names[14];

/* Loads "Kavo.dll" (the program's folder first, as Windows searches) and binds
 * every export by name.  Prints each name that is missing; returns the
 * module, or NULL when the DLL does not load or a name is missing. */
HMODULE kavo_load(kavo_api *api);

/* Calls every export with arguments that make its arithmetic divide by zero,
 * produce a NaN, overflow or run exp, log and pow, and stores every result
 * in out (at most cap doubles).  Returns the number stored. */
size_t kavo_hostile_battery(const kavo_api *api, double *out, size_t cap);

#endif
