/* A plain C host: loads "Kavo.dll" with LoadLibraryA, binds each of the
 * fourteen exports with GetProcAddress, makes sure that names which must
 * not be exported are absent, reads the export directory of the loaded
 * image, checks the calling convention and the entry point, and calls every
 * export once with inputs whose results are known.
 *
 * Exit status 0 when everything holds; the failures are printed. */
#include "kavo_api.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

static int failures = 0;

static void fail(const char *what)
{
    printf("FAIL: %s\n", what);
    ++failures;
}

static void check(int ok, const char *what)
{
    if (!ok)
        fail(what);
}

/* Exactly the given value, +0.0 and -0.0 told apart. */
static void expect_bits(double got, double want, const char *what)
{
    if (memcmp(&got, &want, sizeof got) != 0) {
        printf("FAIL: %s: got %.17g, expected %.17g\n", what, got, want);
        ++failures;
    }
}

/* Within a relative tolerance (results known to a few significant digits). */
static void expect_near(double got, double want, double rel, const char *what)
{
    if (!(fabs(got - want) <= rel * fabs(want))) {
        printf("FAIL: %s: got %.17g, expected %.10g (relative %.0e)\n", what, got, want, rel);
        ++failures;
    }
}

static void check_absent_names(HMODULE dll)
{
    static const char *const absent[] = {
        "B_Correction",               /* the plain name */
        "_Z12B_CorrectionPdjjS_",     /* GCC's mangling of the declaration */
        KAVO_HOST_OTHER_B_CORRECTION, /* the other architecture's decoration */
        "_Acof",                      /* x86 object symbol of a plain export */
        "_kavo",                      /* (the same) */
        "_ZN2kv12Round_To_IntEd",     /* internal helper */
        "Round_To_Int",               /* (the same, unmangled) */
        "DllMain",                    /* the entry point is not an export */
        "_DllMain@12",
        "DllMainCRTStartup",
        "?B_Correction@@YAXPANKK0@Z", /* wrong types */
        "?B_Correction@@YAXPBNII0@Z", /* const double* */
    };
    for (size_t i = 0; i < sizeof absent / sizeof absent[0]; ++i) {
        if (GetProcAddress(dll, absent[i])) {
            printf("FAIL: %s is exported and must not be\n", absent[i]);
            ++failures;
        }
    }
}

/* The export directory of the image as the loader mapped it: fourteen
 * names, no more, sorted by byte value, each with its own address. */
static void check_export_directory(HMODULE dll)
{
    const unsigned char *base = (const unsigned char *)dll;
    const IMAGE_DOS_HEADER *dos = (const IMAGE_DOS_HEADER *)base;
    const IMAGE_NT_HEADERS *nt = (const IMAGE_NT_HEADERS *)(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY *dir =
        &nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    const IMAGE_EXPORT_DIRECTORY *exports =
        (const IMAGE_EXPORT_DIRECTORY *)(base + dir->VirtualAddress);
    check(strcmp((const char *)(base + exports->Name), "Kavo.dll") == 0,
          "export directory names Kavo.dll");
    if (exports->NumberOfNames != 14 || exports->NumberOfFunctions != 14) {
        printf("FAIL: %lu names, %lu functions exported; expected 14\n",
               (unsigned long)exports->NumberOfNames, (unsigned long)exports->NumberOfFunctions);
        ++failures;
        return;
    }
    const DWORD *names = (const DWORD *)(base + exports->AddressOfNames);
    for (DWORD i = 0; i < 14; ++i) {
        const char *name = (const char *)(base + names[i]);
        if (strcmp(name, kavo_export_names[i]) != 0) {
            printf("FAIL: export %lu is %s, expected %s\n", (unsigned long)i, name,
                   kavo_export_names[i]);
            ++failures;
        }
    }
}

#if defined(__i386__)
/* Bytes of arguments left on the stack after a call of RCS_LRCS(0, 0, 0)
 * (a count of zero touches no array): 12 under the standard C convention,
 * where the caller removes them, 0 if the callee had removed them. */
static unsigned stack_left_by(RCS_LRCS_fn fn)
{
    unsigned left;
    __asm__ __volatile__("movl %%esp, %%esi\n\t"
                         "pushl $0\n\t"
                         "pushl $0\n\t"
                         "pushl $0\n\t"
                         "call *%1\n\t"
                         "movl %%esi, %%eax\n\t"
                         "subl %%esp, %%eax\n\t"
                         "movl %%esi, %%esp"
                         : "=&a"(left)
                         : "b"(fn)
                         : "ecx", "edx", "esi", "memory", "cc");
    return left;
}
#endif

static DWORD WINAPI thread_calls(LPVOID arg)
{
    const kavo_api *api = (const kavo_api *)arg;
    return api->Trigger_Delay(1.0, 1) == 1.4 ? 0 : 1;
}

/* The entry point answers every notification with success: a second load,
 * thread attach and detach, and the unloads. */
static void check_entry_point(const kavo_api *api)
{
    HMODULE again = LoadLibraryA("Kavo.dll");
    check(again != NULL, "second LoadLibraryA");
    HANDLE th = CreateThread(NULL, 0, thread_calls, (LPVOID)api, 0, NULL);
    check(th != NULL, "CreateThread");
    if (th) {
        DWORD code = 1;
        WaitForSingleObject(th, INFINITE);
        GetExitCodeThread(th, &code);
        check(code == 0, "call from a second thread (thread attach and detach)");
        CloseHandle(th);
    }
    if (again)
        check(FreeLibrary(again) != 0, "FreeLibrary of the second load");
}

static void call_every_export(const kavo_api *api)
{
    double out[8], in[8];

    /* L_array_bg: background 5 from bins 0-1; negative bins become +0.0. */
    const double raw[4] = {5, 5, 1, 7};
    api->L_array_bg(raw, 4, 0, 2, out);
    expect_bits(out[0], 0.0, "L_array_bg bin 0");
    expect_bits(out[2], 0.0, "L_array_bg bin 2 (clipped, +0.0)");
    expect_bits(out[3], 2.0, "L_array_bg bin 3");

    /* L_Si_to_RCS: a flag byte of 2 is true; range (0 + 27.5) km. */
    check(api->L_Si_to_RCS(raw, 2, 1.0, 2, out) == 2, "L_Si_to_RCS returns num_bins");
    expect_bits(out[0], 756.25 * 5, "L_Si_to_RCS delayed bin 0");
    check(api->L_Si_to_RCS(raw, -5, 1.0, 0, out) == -5, "L_Si_to_RCS returns a negative count");

    /* RCS_LRCS, separate arrays: 1 and 0 give +0.0, a negative sample NaN. */
    const double rcs[4] = {1.0, 0.0, -1.0, 0.25};
    api->RCS_LRCS(rcs, 4, out);
    expect_bits(out[0], 0.0, "RCS_LRCS of 1");
    expect_bits(out[1], 0.0, "RCS_LRCS of 0, separate arrays");
    check(isnan(out[2]), "RCS_LRCS of -1 is NaN");
    expect_near(out[3], -1.3862943611198906, 2.3e-16, "RCS_LRCS of 0.25");

    /* B_Correction, through its decorated name: input is a mask on output. */
    double mask_in[4] = {1, -1, 2, 3};
    for (int i = 0; i < 4; ++i)
        out[i] = 9.0;
    api->B_Correction(mask_in, 4, 2, out);
    expect_bits(out[0], 9.0, "B_Correction bin 0 kept");
    expect_bits(out[1], 0.0, "B_Correction negative sample cleared");
    expect_bits(out[2], 9.0, "B_Correction bin 2 kept");
    expect_bits(out[3], 0.0, "B_Correction bin beyond last_bin cleared");

    /* Trigger_Delay: only the low byte of the flag counts. */
    expect_bits(api->Trigger_Delay(0.0, 1), 0.4, "Trigger_Delay set");
    expect_bits(api->Trigger_Delay(-0.0, 0), -0.0, "Trigger_Delay clear");

    /* kavo, 288.15 K and 1013 hPa: ground, 1 km, 12 km, the 71-km cap. */
    const double z[4] = {0.0, 1.0, 12.0, 80.0};
    api->kavo(z, 4, 288.15, 1013.0, out);
    expect_near(out[0], 2.547e19, 2e-4, "kavo at 0 km");
    expect_near(out[1], 2.309e19, 2e-4, "kavo at 1 km");
    expect_near(out[2], 6.482e18, 2e-4, "kavo at 12 km");
    expect_near(out[3], 1.483e15, 4e-4, "kavo at 80 km (the 71-km density)");

    /* Calc_Betray_Coef: a fourth-power row, a wavenumber row, an unknown
     * wavelength (-1.0). */
    api->Calc_Betray_Coef(3550.0, &out[0]);
    api->Calc_Betray_Coef(2890.0, &out[1]);
    api->Calc_Betray_Coef(3549.999, &out[2]);
    expect_near(out[0], 3.128950727e-22, 2e-10, "Calc_Betray_Coef 3550");
    expect_near(out[1], 5.540190592e-29, 2e-10, "Calc_Betray_Coef 2890");
    expect_bits(out[2], -1.0, "Calc_Betray_Coef unknown wavelength");

    /* Create_Alti: bin centres. */
    check(api->Create_Alti(3, 2.0, 1.0, out) == 3, "Create_Alti returns count");
    expect_bits(out[0], 2.0, "Create_Alti bin 0");
    expect_bits(out[2], 6.0, "Create_Alti bin 2");

    /* Klet: the worked inversion (k_ref 5, k_low 2). */
    const double lrcs[6] = {0, 0, 0, 0, 0, 0};
    const double bmol[6] = {1e-4, 1e-4, 1e-4, 1e-4, 1e-4, 1e-4};
    for (int i = 0; i < 6; ++i)
        out[i] = 9.0;
    api->Klet(lrcs, bmol, out, 6, 0.004, 0.001, 1.0, 0.02, 0.001);
    expect_bits(out[0], 0.0, "Klet bin 0");
    expect_bits(out[1], 0.0, "Klet bin 1");
    expect_near(out[2], 8.01463e-5, 1e-5, "Klet bin 2");
    expect_near(out[3], 8.20440e-5, 1e-5, "Klet bin 3");
    expect_near(out[4], 8.67669e-5, 1e-5, "Klet bin 4");
    expect_bits(out[5], 0.0, "Klet reference bin");

    /* Acof: extinction in place and the rectangle-rule optical depth. */
    double beta[3] = {1, 2, 3};
    api->Acof(beta, 3, 0.5, in);
    expect_bits(beta[1], 16.75516011445432, "Acof extinction bin 1");
    expect_near(in[2], 25.13274017168148, 2.3e-16, "Acof optical depth bin 2");

    /* Calc_S_coef and Calc_A_coef: bins 1-3 summed, divided by the span 2. */
    const double vals[5] = {1, 2, 3, 4, 5};
    const double tau0[5] = {0, 0, 0, 0, 0};
    expect_bits(api->Calc_S_coef(vals, 0.01, 0.03, 0.01), 4.5, "Calc_S_coef");
    expect_bits(api->Calc_A_coef(tau0, vals, 0.01, 0.03, 0.01), 4.5, "Calc_A_coef, tau 0");

    /* Array_Derivative and Array_Integral. */
    const double sq[4] = {1, 4, 9, 16};
    api->Array_Derivative(sq, 4, 1.0, 0.0, 25.0, out);
    expect_bits(out[0], 2.0, "Array_Derivative bin 0");
    expect_bits(out[3], 8.0, "Array_Derivative bin 3");
    const double ints[4] = {0, 1, 4, 9};
    expect_bits(api->Array_Integral(ints, 4, 1.0), 9.5, "Array_Integral");
}

int main(void)
{
    setvbuf(stdout, NULL, _IONBF, 0);
    kavo_api api;
    HMODULE dll = kavo_load(&api);
    if (!dll) {
        printf("FAIL: Kavo.dll does not load with all fourteen exports\n");
        return 1;
    }
    check_absent_names(dll);
    check_export_directory(dll);
#if defined(__i386__)
    {
        unsigned left = stack_left_by(api.RCS_LRCS);
        if (left != 12) {
            printf("FAIL: %u bytes of arguments left on the stack, expected 12 (cdecl)\n", left);
            ++failures;
        }
    }
#endif
    check_entry_point(&api);
    call_every_export(&api);
    check(FreeLibrary(dll) != 0, "FreeLibrary");
    if (failures) {
        printf("%d failure(s)\n", failures);
        return 1;
    }
    printf("Kavo.dll: 14 exports bound and called, absent names absent, entry point and calling "
           "convention as expected\n");
    return 0;
}
