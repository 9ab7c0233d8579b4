// A host built as MSVC builds one: compiled by clang for the
// *-pc-windows-msvc target (MSVC's name decoration and calling conventions)
// from the public header alone, linked by lld-link against an import
// library that llvm-dlltool makes from the module-definition file (the
// naming MSVC's linker expects, __imp_?B_Correction@@... on x86 as well),
// with no C runtime at all.  The fourteen exports are bound when Windows
// loads the program, as a host that links Kavo.lib binds them.
//
// It calls every export once, checks results that are known exactly or to
// a few digits, and checks that the floating-point state the program starts
// with (Windows gives a new thread 53-bit x87 precision, the state MSVC-built
// programs run in) is the same after the calls.  Exit status 0 when all
// holds.
#include "kavo.h"

extern "C" {
int _fltused = 0; // the MSVC convention: defined by the C runtime, which is absent
__declspec(dllimport) void __stdcall ExitProcess(unsigned code);
__declspec(dllimport) void *__stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void *file, const void *data, unsigned long size,
                                              unsigned long *written, void *overlapped);
}

namespace {

int failures = 0;

void say(const char *s)
{
    unsigned long n = 0, written = 0;
    while (s[n])
        ++n;
    WriteFile(GetStdHandle(static_cast<unsigned long>(-11)), s, n, &written, nullptr);
}

void say_hex(unsigned long long v, int digits)
{
    char buf[20];
    for (int i = 0; i < digits; ++i)
        buf[i] = "0123456789ABCDEF"[(v >> (4 * (digits - 1 - i))) & 0xF];
    buf[digits] = 0;
    say(buf);
}

void check(bool ok, const char *what)
{
    if (!ok) {
        say("FAIL: ");
        say(what);
        say("\n");
        ++failures;
    }
}

double magnitude(double x)
{
    return x < 0 ? -x : x;
}

bool near(double got, double want, double rel)
{
    return magnitude(got - want) <= rel * magnitude(want);
}

bool is_positive_zero(double x)
{
    unsigned long long u;
    __builtin_memcpy(&u, &x, sizeof u);
    return u == 0;
}

unsigned short x87_control()
{
    unsigned short cw;
    __asm__ __volatile__("fnstcw %0" : "=m"(cw));
    return cw;
}

unsigned mxcsr()
{
    unsigned v;
    __asm__ __volatile__("stmxcsr %0" : "=m"(v));
    return v;
}

void call_every_export()
{
    double out[8];
    const double raw[4] = {5, 5, 1, 7};
    L_array_bg(raw, 4, 0, 2, out);
    check(is_positive_zero(out[2]) && out[3] == 2.0, "L_array_bg");
    check(L_Si_to_RCS(raw, 2, 1.0, 1, out) == 2 && out[0] == 756.25 * 5, "L_Si_to_RCS");
    const double rcs[2] = {1.0, 0.0};
    RCS_LRCS(rcs, 2, out);
    check(is_positive_zero(out[0]) && is_positive_zero(out[1]), "RCS_LRCS");
    double mask_in[4] = {1, -1, 2, 3}, mask[4] = {9, 9, 9, 9};
    B_Correction(mask_in, 4u, 2u, mask);
    check(mask[0] == 9 && is_positive_zero(mask[1]) && mask[2] == 9 && is_positive_zero(mask[3]),
          "B_Correction");
    check(Trigger_Delay(0.0, 1) == 0.4, "Trigger_Delay");

    const double z[2] = {0.0, 12.0};
    kavo(z, 2, 288.15, 1013.0, out);
    check(near(out[0], 2.547e19, 2e-4) && near(out[1], 6.482e18, 2e-4), "kavo");
    double cross = 0.0;
    Calc_Betray_Coef(5320.0, &cross);
    check(near(cross, 5.882298334e-23, 2e-10), "Calc_Betray_Coef");
    check(Create_Alti(3, 2.0, 1.0, out) == 3 && out[0] == 2.0 && out[2] == 6.0, "Create_Alti");

    const double lrcs[6] = {0, 0, 0, 0, 0, 0};
    const double bmol[6] = {1e-4, 1e-4, 1e-4, 1e-4, 1e-4, 1e-4};
    Klet(lrcs, bmol, out, 6, 0.004, 0.001, 1.0, 0.02, 0.001);
    check(is_positive_zero(out[1]) && near(out[2], 8.01463e-5, 1e-5) &&
              near(out[4], 8.67669e-5, 1e-5) && is_positive_zero(out[5]),
          "Klet");
    double beta[3] = {1, 2, 3}, tau[3];
    Acof(beta, 3, 0.5, tau);
    check(beta[1] == 16.75516011445432 && near(tau[2], 25.13274017168148, 2.3e-16), "Acof");
    const double vals[5] = {1, 2, 3, 4, 5}, tau0[5] = {0, 0, 0, 0, 0};
    check(Calc_S_coef(vals, 0.01, 0.03, 0.01) == 4.5, "Calc_S_coef");
    check(Calc_A_coef(tau0, vals, 0.01, 0.03, 0.01) == 4.5, "Calc_A_coef");
    const double sq[4] = {1, 4, 9, 16};
    Array_Derivative(sq, 4, 1.0, 0.0, 25.0, out);
    check(out[0] == 2.0 && out[3] == 8.0, "Array_Derivative");
    const double ints[4] = {0, 1, 4, 9};
    check(Array_Integral(ints, 4, 1.0) == 9.5, "Array_Integral");
}

} // namespace

extern "C" int mainCRTStartup()
{
    const unsigned short cw = x87_control();
    const unsigned csr = mxcsr() & ~0x3Fu;
    say("msvc_abi_host: x87 control word 0x");
    say_hex(cw, 4);
    say(", MXCSR 0x");
    say_hex(csr, 4);
    say(" at start\n");
    call_every_export();
    check(x87_control() == cw, "x87 control word changed by the calls");
    check((mxcsr() & ~0x3Fu) == csr, "MXCSR control bits changed by the calls");
    say(failures ? "FAILED\n" : "Kavo.dll: 14 exports bound at load time through Kavo.lib\n");
    ExitProcess(failures ? 1u : 0u);
    return 0;
}
