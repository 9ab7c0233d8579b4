/* Loading the library leaves the host's floating-point environment alone.
 *
 * A shared library linked with GCC's (or Clang's) fast-math start-up code,
 * crtfastmath.o, sets flush-to-zero and denormals-are-zero in MXCSR from a
 * constructor the moment it is loaded: from then on the host's own
 * arithmetic flushes subnormals to zero, an attenuated far-range return of
 * 1e-310 included.  This host reads the control bits of MXCSR and the x87
 * control word, loads the library given as its argument (by path; nothing of
 * it is linked in, so nothing of it has run before), reads them again, and
 * checks that its own 1e-310 * 0.5 is still a subnormal.
 *
 * Only the control bits are compared (masks, rounding, flush-to-zero,
 * denormals-are-zero, x87 precision): the exception flags may be raised by
 * the start-up code of the C++ runtime that comes with the library.
 *
 * Usage: load_fp_env_host LIBRARY.  Exit status 0 when the environment is
 * unchanged; the differences are printed. */
#include <float.h>
#include <stdio.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#define HOST_X86 1
static unsigned int mxcsr(void)
{
    unsigned int v;
    __asm__ __volatile__("stmxcsr %0" : "=m"(v));
    return v;
}
static unsigned int x87_control(void)
{
    unsigned short cw;
    __asm__ __volatile__("fnstcw %0" : "=m"(cw));
    return cw;
}
#elif defined(_MSC_VER) && (defined(_M_X64) || defined(_M_IX86))
#define HOST_X86 1
#include <xmmintrin.h>
static unsigned int mxcsr(void)
{
    return _mm_getcsr();
}
static unsigned int x87_control(void)
{
    return _control87(0, 0); /* the abstract control word: compared, not decoded */
}
#endif

#define MXCSR_CONTROL 0xFFC0u /* bits 6-15: DAZ, masks, rounding, FTZ */
#define MXCSR_DAZ 0x0040u
#define MXCSR_FTZ 0x8000u

static int failures = 0;

/* The host's own arithmetic on a subnormal, at run time: above zero and
 * below the smallest normal double (not fpclassify, which MinGW's 32-bit
 * runtime answers from the x87 unit, where every double is normal). */
static int subnormal_survives(void)
{
    volatile double tiny = 1e-310;
    volatile double half = tiny * 0.5;
    const double h = half;
    return h > 0.0 && h < DBL_MIN;
}

static int load(const char *path)
{
#if defined(_WIN32)
    HMODULE lib = LoadLibraryA(path);
    if (lib == NULL) {
        printf("FAIL: LoadLibraryA(%s): error %lu\n", path, (unsigned long)GetLastError());
        return 0;
    }
#else
    void *lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (lib == NULL) {
        printf("FAIL: dlopen(%s): %s\n", path, dlerror());
        return 0;
    }
#endif
    /* Kept loaded to the end: its destructors could restore what its
     * constructors set and hide the fault. */
    return 1;
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        printf("usage: %s LIBRARY\n", argv[0]);
        return 2;
    }
    if (!subnormal_survives()) {
        printf("FAIL: 1e-310 * 0.5 is not subnormal before the library is loaded\n");
        return 1;
    }
#if defined(HOST_X86)
    {
        const unsigned int csr_before = mxcsr() & MXCSR_CONTROL;
        const unsigned int cw_before = x87_control();
        if (csr_before & (MXCSR_DAZ | MXCSR_FTZ)) {
            printf("FAIL: the host starts with flush-to-zero or denormals-are-zero (MXCSR "
                   "0x%04x)\n",
                   csr_before);
            return 1;
        }
        if (!load(argv[1]))
            return 1;
        {
            const unsigned int csr_after = mxcsr() & MXCSR_CONTROL;
            const unsigned int cw_after = x87_control();
            if (csr_after != csr_before) {
                printf("FAIL: MXCSR control bits 0x%04x before loading, 0x%04x after%s%s\n",
                       csr_before, csr_after, (csr_after & MXCSR_FTZ) ? " (flush-to-zero set)" : "",
                       (csr_after & MXCSR_DAZ) ? " (denormals-are-zero set)" : "");
                ++failures;
            }
            if (cw_after != cw_before) {
                printf("FAIL: x87 control word 0x%04x before loading, 0x%04x after\n", cw_before,
                       cw_after);
                ++failures;
            }
        }
    }
#else
    if (!load(argv[1]))
        return 1;
#endif
    if (!subnormal_survives()) {
        printf("FAIL: 1e-310 * 0.5 is no longer subnormal once the library is loaded\n");
        ++failures;
    }
    if (failures == 0)
        printf("floating-point environment unchanged by loading %s\n", argv[1]);
    return failures == 0 ? 0 : 1;
}
