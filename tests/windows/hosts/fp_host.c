/*
 * Runs one battery of DLL calls in the default floating-point state to get reference results, then
 * once per mode, and compares results and registers bit for bit. In each round the mode is loaded,
 * the registers are read, the battery runs, the registers are read again and the default state
 * comes back before anything is compared or printed. A trap does not become a counted failure: the
 * exception handler ends the whole process. A final run of plain exp under the same mode shows
 * whether that mode can alter results.
 */
#include "fp_host.h"

#include "kavo_api.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#define DEFAULT_X87_CW 0x037Fu /* what the MinGW runtime sets: 64-bit, nearest, masked */
#define DEFAULT_MXCSR 0x1F80u  /* nearest, every exception masked */
#define X87_FLAGS 0x003Fu
#define SSE_FLAGS 0x003Fu
#define INEXACT 0x0020u /* the same bit in the x87 status word and MXCSR */
#define BATTERY_CAP 512

static unsigned short x87_control(void)
{
    unsigned short cw;
    __asm__ __volatile__("fnstcw %0" : "=m"(cw));
    return cw;
}

static unsigned short x87_status(void)
{
    /* The no-wait form reads the flags without first delivering a pending unmasked exception, so
       leftover flags can be reported instead of trapping here. */
    unsigned short sw;
    __asm__ __volatile__("fnstsw %0" : "=m"(sw));
    return sw;
}

static unsigned int sse_csr(void)
{
    unsigned int csr;
    __asm__ __volatile__("stmxcsr %0" : "=m"(csr));
    return csr;
}

/* Clears the flags of both units, then sets the control words; with
 * raise_own_flag the inexact flag is set in both, as the host's own. */
static void set_state(unsigned short cw, unsigned int csr, int raise_own_flag)
{
    /* Each field takes four bytes, so in 16-bit units env[0] is the control word and env[2] the
       status word. */
    unsigned short env[14]; /* the 28-byte protected-mode x87 environment */
    /* Flags go first: a flag still set when fldcw unmasks it would trap at the next waiting x87
       instruction. */
    __asm__ __volatile__("fnclex\n\tfldcw %0" : : "m"(cw));
    if (raise_own_flag) {
        /* The x87 has no instruction that loads the status word alone, hence the round trip
           through the environment. fnstenv also masks all exceptions after storing; fldenv brings
           back the control word loaded above. */
        __asm__ __volatile__("fnstenv %0" : "=m"(env));
        env[2] |= INEXACT; /* status word */
        __asm__ __volatile__("fldenv %0" : : "m"(env));
    }
    /* Flags passed in csr are dropped, so 0x1900 becomes 0x1920 with the host's flag and stays
       0x1900 without it. */
    unsigned int v = (csr & ~SSE_FLAGS) | (raise_own_flag ? INEXACT : 0u);
    __asm__ __volatile__("ldmxcsr %0" : : "m"(v));
}

static void set_default_state(void)
{
    set_state(DEFAULT_X87_CW, DEFAULT_MXCSR, 0);
}

static LONG WINAPI report_fp_exception(EXCEPTION_POINTERS *info)
{
    const DWORD code = info->ExceptionRecord->ExceptionCode;
    /* The two codes outside the range are the multiple-fault and multiple-trap statuses, which
       Windows can report for SSE exceptions in 32-bit programs. */
    if ((code >= 0xC000008Du && code <= 0xC0000093u) || code == 0xC00002B4u ||
        code == 0xC00002B5u) {
        printf("trapped: floating-point exception 0x%08lX at %p\n", (unsigned long)code,
               info->ExceptionRecord->ExceptionAddress);
        fflush(stdout);
        ExitProcess(3);
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

static int same_bits(double a, double b)
{
    /* Unlike ==, this tells 0.0 from -0.0 and accepts two NaNs with the same bits. */
    return memcmp(&a, &b, sizeof a) == 0;
}

/* exp of this program's own runtime, the code the DLL links as well, over
 * many arguments under the mode, with nothing guarding it: how many results
 * differ from the default state.  Shows that the mode matters, so that the
 * identical results of the DLL say something. */
static int unguarded_exp_differences(const fp_mode *m, int *total)
{
    enum { N = 4000 };
    static double args[N], ref[N], got[N];
    /* Arguments run from -19.9963 to 19.9937, where exp neither overflows nor underflows, so the
       unguarded calls have no such cause to trap. */
    for (int i = 0; i < N; ++i)
        args[i] = -20.0 + 40.0 * (i + 0.37) / N;
    set_default_state();
    for (int i = 0; i < N; ++i)
        ref[i] = exp(args[i]);
    set_state(m->x87_cw, m->mxcsr, 0);
    for (int i = 0; i < N; ++i)
        got[i] = exp(args[i]);
    set_default_state();
    int diff = 0;
    for (int i = 0; i < N; ++i)
        diff += !same_bits(ref[i], got[i]);
    *total = N;
    return diff;
}

static int expect_trap(const fp_mode *m, const char *unit)
{
    /* volatile keeps the compiler from folding the division, which has to happen at run time under
       the mode. */
    volatile double zero = 0.0, one = 1.0;
    set_state(m->x87_cw, m->mxcsr, 0);
    if (strcmp(unit, "sse") == 0) {
        volatile double q = one / zero;
        (void)q;
    } else {
        double q;
        /* An x87 fault surfaces only at the next waiting instruction, here fstpl or fwait. Without
           one, the fnclex in set_state would discard it. */
        __asm__ __volatile__("fldl %1\n\tfdivl %2\n\tfstpl %0\n\tfwait"
                             : "=m"(q)
                             : "m"(one), "m"(zero));
        (void)q;
    }
    /* Reached only if nothing trapped; a trap leaves through the handler with status 3. */
    set_default_state();
    printf("no trap: %s division by zero under %s went through\n", unit, m->name);
    return 1;
}

int fp_host_main(const char *host_name, const fp_mode *modes, int count, int argc, char **argv)
{
    /* Unbuffered output keeps lines already printed if the process ends abruptly. */
    setvbuf(stdout, NULL, _IONBF, 0);
    AddVectoredExceptionHandler(1, report_fp_exception);
    if (argc > 1 && strncmp(argv[1], "--expect-trap=", 14) == 0)
        return expect_trap(&modes[0], argv[1] + 14);

    kavo_api api;
    if (!kavo_load(&api))
        return 1;

    static double ref[BATTERY_CAP], got[BATTERY_CAP];
    set_default_state();
    const size_t n = kavo_hostile_battery(&api, ref, BATTERY_CAP);

    int failures = 0;
    for (int k = 0; k < count; ++k) {
        const fp_mode *m = &modes[k];
        memset(got, 0, sizeof got);
        /* The raised inexact flag lets the checks below catch both a call that clears the host's
           flags and one that adds its own. */
        set_state(m->x87_cw, m->mxcsr, 1);
        /* As the units hold them: the x87 control word reads its reserved
         * bit 6 as 1. */
        const unsigned short cw_before = x87_control();
        const unsigned int csr_before = sse_csr();
        const size_t got_n = kavo_hostile_battery(&api, got, BATTERY_CAP);
        const unsigned short cw_after = x87_control();
        const unsigned short sw_after = x87_status();
        const unsigned int csr_after = sse_csr();
        set_default_state();

        int bad = 0;
        if (cw_after != cw_before) {
            printf("FAIL %s: x87 control word 0x%04X on return, the host set 0x%04X\n", m->name,
                   cw_after, cw_before);
            ++bad;
        }
        if ((sw_after & X87_FLAGS) != INEXACT) {
            printf("FAIL %s: x87 exception flags 0x%02X on return, expected 0x%02X\n", m->name,
                   sw_after & X87_FLAGS, INEXACT);
            ++bad;
        }
        /* The second condition also confirms that the requested mode was really loaded: for 0x1900
           the value read back must be 0x1920. */
        if (csr_after != csr_before || csr_before != ((m->mxcsr & ~SSE_FLAGS) | INEXACT)) {
            printf("FAIL %s: MXCSR 0x%04X on return, the host set 0x%04X\n", m->name, csr_after,
                   csr_before);
            ++bad;
        }
        if (got_n != n) {
            printf("FAIL %s: %u results, expected %u\n", m->name, (unsigned)got_n, (unsigned)n);
            ++bad;
        }
        int differing = 0;
        for (size_t i = 0; i < n && i < got_n; ++i) {
            if (!same_bits(got[i], ref[i])) {
                if (differing < 5)
                    printf("FAIL %s: result %u is %.17g, %.17g in the default state\n", m->name,
                           (unsigned)i, got[i], ref[i]);
                ++differing;
            }
        }
        if (differing)
            printf("FAIL %s: %d of %u results differ\n", m->name, differing, (unsigned)n);
        bad += differing;

        int total = 0;
        const int exp_diff = unguarded_exp_differences(m, &total);
        /* 0x0F00 covers x87 precision and rounding, 0x6000 the MXCSR rounding. A mode that only
           unmasks exceptions, such as 0x1332 with 0x1900, matches the default in both fields, so
           zero exp differences are accepted there. */
        const int mode_changes_results = (m->x87_cw & 0x0F00u) != (DEFAULT_X87_CW & 0x0F00u) ||
                                         (m->mxcsr & 0x6000u) != (DEFAULT_MXCSR & 0x6000u);
        if (mode_changes_results && exp_diff == 0) {
            printf("FAIL %s: the mode changes no unguarded exp result; is it set at all?\n",
                   m->name);
            ++bad;
        }
        printf("%s %-20s x87 0x%04X MXCSR 0x%04X: %s, %u results (unguarded exp would differ "
               "in %d of %d)\n",
               host_name, m->name, m->x87_cw, m->mxcsr, bad ? "FAILED" : "ok", (unsigned)n,
               exp_diff, total);
        /* Counts failed modes, not single faults; bad may hold many for one mode. */
        failures += bad != 0;
    }
    return failures ? 1 : 0;
}
