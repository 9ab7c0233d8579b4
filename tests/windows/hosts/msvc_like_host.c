/* A host that sets its floating-point state as an MSVC-built program does:
 * x87 precision 53 bits (control word 0x027F, the MSVC runtime's default on
 * x86 and what 64-bit Windows starts every thread with), with a rounding
 * mode chosen through _controlfp, and the 24-bit precision a Direct3D 9
 * device sets.  MinGW-w64's exp, log and pow run on the x87 unit and lose
 * accuracy at 53 bits unless the library restores 64 bits for the call. */
#include "fp_host.h"

static const fp_mode modes[] = {
    {"pc53_nearest", 0x027F, 0x1F80},
    {"pc53_upward", 0x027F | 0x0800, 0x1F80 | 0x4000},
    {"pc24_nearest", 0x007F, 0x1F80},
    {"pc24_toward_zero", 0x007F | 0x0C00, 0x1F80 | 0x6000},
};

int main(int argc, char **argv)
{
    return fp_host_main("msvc_like_host", modes, sizeof modes / sizeof modes[0], argc, argv);
}
