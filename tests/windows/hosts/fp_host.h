/* Hosts that set their own floating-point state before they call Kavo.dll,
 * as compilers' runtimes and frameworks do: the x87 control word (precision,
 * rounding, exception masks) and the SSE control/status register MXCSR.
 *
 * For every state of its table a host runs the same calls as under the
 * MinGW default state (x87 0x037F, MXCSR 0x1F80) and requires: no
 * floating-point exception reaches it, every result has the bits of the
 * default run, and on return its control word, MXCSR and exception flags
 * (one flag of its own raised beforehand) are exactly as it left them. */
#ifndef KAVO_WINDOWS_HOSTS_FP_HOST_H
#define KAVO_WINDOWS_HOSTS_FP_HOST_H

typedef struct fp_mode {
    const char *name;
    unsigned short x87_cw;
    unsigned int mxcsr; /* control bits; the flags are the host's to set */
} fp_mode;

/* Runs the checks for every mode; returns the exit status.
 *   --expect-trap=sse|x87   instead: set modes[0] and divide by zero on that
 *                           unit, to show that the mode really traps (the
 *                           program then reports the exception and exits
 *                           with status 3). */
int fp_host_main(const char *host_name, const fp_mode *modes, int count, int argc, char **argv);

#endif
