/* A host that sets its floating-point state as a Delphi program does: the
 * x87 control word 0x1332 (64-bit precision, invalid, divide-by-zero and
 * overflow unmasked) and MXCSR 0x1900 (the same three unmasked), here with
 * each rounding mode in turn.  A library call that divides by zero or makes
 * a NaN would reach such a host as an exception. */
#include "fp_host.h"

/* x87 rounding: bits 10-11 (00 nearest, 01 down, 10 up, 11 toward zero);
 * MXCSR rounding: bits 13-14, the same codes. */
static const fp_mode modes[] = {
    {"unmasked_upward", 0x1332 | 0x0800, 0x1900 | 0x4000},
    {"unmasked_downward", 0x1332 | 0x0400, 0x1900 | 0x2000},
    {"unmasked_toward_zero", 0x1332 | 0x0C00, 0x1900 | 0x6000},
    {"unmasked_nearest", 0x1332, 0x1900},
};

int main(int argc, char **argv)
{
    return fp_host_main("delphi_like_host", modes, sizeof modes / sizeof modes[0], argc, argv);
}
