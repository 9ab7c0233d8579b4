/* A host that passes the one-byte trigger-delay flag of Trigger_Delay and
 * L_Si_to_RCS in a wider integer: it declares the parameter as a 32- or
 * 64-bit integer, as a LabVIEW or MATLAB prototype written with "int" does,
 * so the register (or stack slot) holds the flag in its low byte and
 * whatever else above it.  The Windows x64 convention allows the same with
 * the right prototype: only the byte is defined.  The flag is the low byte:
 * 0x100 and 0xFFFFFF00 are a clear flag (no delay, range of bin i
 * unshifted), 0x01 and 0x101 a set one.
 *
 * The exports are called through function pointers of the wider type,
 * laundered through a volatile so the compiler cannot see the callee.  The
 * 64-bit values are passed only where an integer argument takes a whole
 * 64-bit register (x64); on 32-bit x86 each argument has a 4-byte stack slot
 * and a 64-bit one would shift the arguments after it.
 *
 * Exit status 0 when every call decides by the low byte; the failures are
 * printed. */
#include "kavo.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

typedef void (*any_function)(void);
typedef double(KAVO_CALL *trigger_delay_32)(double, uint32_t);
typedef double(KAVO_CALL *trigger_delay_64)(double, uint64_t);
typedef int32_t(KAVO_CALL *range_correction_32)(const double *, int32_t, double, uint32_t,
                                                double *);
typedef int32_t(KAVO_CALL *range_correction_64)(const double *, int32_t, double, uint64_t,
                                                double *);

static any_function launder(any_function f)
{
    any_function volatile p = f;
    return p;
}

struct flag_case {
    uint64_t value; /* as the host passes it */
    int set;        /* what its low byte means */
};

static const struct flag_case cases[] = {
    {0x0u, 0},
    {0x1u, 1},
    {0x80u, 1},
    {0xFFu, 1},
    {0x100u, 0},
    {0x101u, 1},
    {0xFF00u, 0},
    {0x10000u, 0},
    {0x80000000u, 0},
    {0xFFFFFF00u, 0},
    {0xFFFFFF01u, 1},
    {0xFFFFFFFFu, 1},
    /* above 32 bits: x64 only */
    {UINT64_C(0x100000000), 0},
    {UINT64_C(0x8000000000000000), 0},
    {UINT64_C(0xFFFFFFFF00000000), 0},
    {UINT64_C(0xFFFFFFFFFFFFFF00), 0},
    {UINT64_C(0xFFFFFFFF00000001), 1},
};

/* Raw signal 1 and 2 on two bins of 0.5 km: r = 0.25 and 0.75 km, or with
 * the 27-bin shift 13.75 and 14.25 km; every product is exact. */
static const double signal[2] = {1.0, 2.0};
static const double bin_width = 0.5;
static const double corrected_clear[2] = {0.0625, 1.125};
static const double corrected_set[2] = {189.0625, 406.125};

/* 2.5 km, or 2.5 + 0.4 rounded to double with the delay. */
static const double uncorrected = 2.5;

static int failures = 0;

static int same_bits(double a, double b)
{
    return memcmp(&a, &b, sizeof a) == 0;
}

static void check_trigger_delay(double got, const struct flag_case *c, int width)
{
    const double want = c->set ? uncorrected + 0.4 : uncorrected;
    if (!same_bits(got, want)) {
        printf("FAIL: Trigger_Delay(%.17g, uint%d_t 0x%llx) = %.17g, expected %.17g (flag %s)\n",
               uncorrected, width, (unsigned long long)c->value, got, want,
               c->set ? "set" : "clear");
        ++failures;
    }
}

static void check_range_correction(int32_t returned, const double *out, const struct flag_case *c,
                                   int width)
{
    const double *want = c->set ? corrected_set : corrected_clear;
    if (returned != 2 || !same_bits(out[0], want[0]) || !same_bits(out[1], want[1])) {
        printf("FAIL: L_Si_to_RCS(uint%d_t 0x%llx) returned %d, {%.17g, %.17g}, expected 2, "
               "{%.17g, %.17g} (flag %s)\n",
               width, (unsigned long long)c->value, (int)returned, out[0], out[1], want[0], want[1],
               c->set ? "set" : "clear");
        ++failures;
    }
}

int main(void)
{
    const trigger_delay_32 td32 = (trigger_delay_32)launder((any_function)Trigger_Delay);
    const range_correction_32 rc32 = (range_correction_32)launder((any_function)L_Si_to_RCS);
    const int wide_registers = sizeof(void *) == 8;
    size_t i;
    int calls = 0;

    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const struct flag_case *c = &cases[i];
        double out[2] = {-1.0, -1.0};
        if (c->value <= UINT32_MAX) {
            check_trigger_delay(td32(uncorrected, (uint32_t)c->value), c, 32);
            check_range_correction(rc32(signal, 2, bin_width, (uint32_t)c->value, out), out, c, 32);
            calls += 2;
        }
        if (wide_registers) {
            const trigger_delay_64 td64 = (trigger_delay_64)launder((any_function)Trigger_Delay);
            const range_correction_64 rc64 =
                (range_correction_64)launder((any_function)L_Si_to_RCS);
            out[0] = out[1] = -1.0;
            check_trigger_delay(td64(uncorrected, c->value), c, 64);
            check_range_correction(rc64(signal, 2, bin_width, c->value, out), out, c, 64);
            calls += 2;
        }
    }
    printf("%d calls with a wide flag, %d failed\n", calls, failures);
    return failures == 0 ? 0 : 1;
}
