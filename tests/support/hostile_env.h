// Runs a computation under floating-point environments that hosts set
// (directed rounding, unmasked divide-by-zero and invalid traps, a flag of
// the host's own already raised; with MinGW also a reduced x87 precision)
// and checks that the library gives the same bits as under the default
// environment and hands the host's environment back untouched.
#ifndef KAVO_TESTS_SUPPORT_HOSTILE_ENV_H
#define KAVO_TESTS_SUPPORT_HOSTILE_ENV_H

#include <gtest/gtest.h>

#include <cfenv>
#include <functional>
#include <vector>

#include "support/bits.h"

namespace kavo_test {

struct HostEnv {
    const char *name;
    int rounding;
    int traps;                    // exceptions unmasked (glibc; MinGW: x87 and SSE alike)
    int x87_precision = 0;        // MinGW: 53 or 24 significand bits; 0 keeps the default 64
    bool flush_denormals = false; // x86: flush-to-zero and denormals-are-zero set
};

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__i386__) || defined(__x86_64__))
// x86 and x64: MXCSR holds flush-to-zero (bit 15) and denormals-are-zero
// (bit 6), which a host built with fast-math sets and no <fenv.h> call
// touches.
#define KAVO_TEST_X86 1
#endif
#if defined(_WIN32) && defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
// MinGW-w64 has no feenableexcept: the x87 control word and MXCSR are set
// directly.  The x87 mask bits are the FE_* bits of the control word; the
// MXCSR mask bits are the same shifted left by 7 and its rounding field
// (bits 13-14) holds the x87 code (bits 10-11) shifted left by 3.  MinGW's
// exp, log and pow run on the x87 unit on x86 and x64 alike, so its
// precision is part of the host's state there.
#define KAVO_TEST_X87_SSE 1
#endif
#if defined(KAVO_TEST_X86)
namespace x87_sse {
inline unsigned short control()
{
    unsigned short cw;
    __asm__ __volatile__("fnstcw %0" : "=m"(cw));
    return cw;
}
inline void set_control(unsigned short cw)
{
    __asm__ __volatile__("fldcw %0" : : "m"(cw));
}
inline unsigned mxcsr()
{
    unsigned v;
    __asm__ __volatile__("stmxcsr %0" : "=m"(v));
    return v;
}
inline void set_mxcsr(unsigned v)
{
    __asm__ __volatile__("ldmxcsr %0" : : "m"(v));
}
inline void unmask(int fe)
{
    set_control(static_cast<unsigned short>(control() & ~fe));
    set_mxcsr(mxcsr() & ~(static_cast<unsigned>(fe) << 7));
}
inline int unmasked_x87()
{
    return ~control() & FE_ALL_EXCEPT;
}
inline int unmasked_sse()
{
    return static_cast<int>(~mxcsr() >> 7) & FE_ALL_EXCEPT;
}
inline void set_rounding_sse(int fe_round)
{
    set_mxcsr((mxcsr() & ~0x6000u) | (static_cast<unsigned>(fe_round) << 3));
}
inline int rounding_sse()
{
    return static_cast<int>((mxcsr() & 0x6000u) >> 3);
}
inline void set_precision(int bits)
{
    const unsigned pc = bits == 24 ? 0x000u : bits == 53 ? 0x200u : 0x300u;
    set_control(static_cast<unsigned short>((control() & ~0x300u) | pc));
}
inline int precision()
{
    const unsigned pc = control() & 0x300u;
    return pc == 0x000u ? 24 : pc == 0x200u ? 53 : 64;
}
} // namespace x87_sse
#endif

inline std::vector<HostEnv> hostile_envs()
{
    std::vector<HostEnv> envs = {
        {"upward", FE_UPWARD, 0}, {"downward", FE_DOWNWARD, 0}, {"toward_zero", FE_TOWARDZERO, 0}};
#if defined(__GLIBC__) || defined(KAVO_TEST_X87_SSE)
    envs.push_back({"traps_and_upward", FE_UPWARD, FE_DIVBYZERO | FE_INVALID | FE_OVERFLOW});
    envs.push_back({"traps_nearest", FE_TONEAREST, FE_DIVBYZERO | FE_INVALID});
#endif
#if defined(KAVO_TEST_X87_SSE)
    // An MSVC-built host runs at 53 bits, a Direct3D 9 one at 24.
    envs.push_back({"x87_53bit", FE_TONEAREST, 0, 53});
    envs.push_back({"x87_24bit_downward", FE_DOWNWARD, 0, 24});
    envs.push_back({"x87_53bit_traps_toward_zero", FE_TOWARDZERO,
                    FE_DIVBYZERO | FE_INVALID | FE_OVERFLOW, 53});
#endif
#if defined(KAVO_TEST_X86)
    envs.push_back({"flush_to_zero_denormals_are_zero", FE_TONEAREST, 0, 0, true});
    envs.push_back({"flush_to_zero_downward", FE_DOWNWARD, 0, 0, true});
#endif
    return envs;
}

// compute() returns every result of the calls it makes, flattened.
inline void expect_environment_independent(const std::function<std::vector<double>()> &compute)
{
    std::feclearexcept(FE_ALL_EXCEPT);
    const std::vector<double> reference = compute();
    std::feclearexcept(FE_ALL_EXCEPT);

    for (const HostEnv &env : hostile_envs()) {
        SCOPED_TRACE(env.name);
        std::fenv_t host_default;
        std::fegetenv(&host_default);
#if defined(KAVO_TEST_X87_SSE)
        const unsigned short x87_default = x87_sse::control();
        const unsigned mxcsr_default = x87_sse::mxcsr();
#endif
        std::feclearexcept(FE_ALL_EXCEPT);
        std::feraiseexcept(FE_INEXACT); // the host's own flag, to be kept
        ASSERT_EQ(std::fesetround(env.rounding), 0);
#if defined(__GLIBC__)
        if (env.traps)
            feenableexcept(env.traps);
#elif defined(KAVO_TEST_X87_SSE)
        x87_sse::set_rounding_sse(env.rounding);
        if (env.x87_precision)
            x87_sse::set_precision(env.x87_precision);
        if (env.traps)
            x87_sse::unmask(env.traps);
#endif
#if defined(KAVO_TEST_X86)
        const unsigned mxcsr_host = x87_sse::mxcsr();
        if (env.flush_denormals)
            x87_sse::set_mxcsr(x87_sse::mxcsr() | 0x8040u);
#endif
        const std::vector<double> got = compute();
#if defined(KAVO_TEST_X86)
        const unsigned flush_after = x87_sse::mxcsr() & 0x8040u;
        x87_sse::set_mxcsr((x87_sse::mxcsr() & ~0x8040u) | (mxcsr_host & 0x8040u));
#endif

        const int rounding_after = std::fegetround();
#if defined(__GLIBC__)
        const int traps_after = fegetexcept();
        fedisableexcept(FE_ALL_EXCEPT);
#elif defined(KAVO_TEST_X87_SSE)
        const int traps_after = x87_sse::unmasked_x87();
        const int sse_traps_after = x87_sse::unmasked_sse();
        const int sse_rounding_after = x87_sse::rounding_sse();
        const int precision_after = x87_sse::precision();
        x87_sse::set_control(x87_default); // masks again before the flags are read
        x87_sse::set_mxcsr((x87_sse::mxcsr() & 0x3Fu) | (mxcsr_default & ~0x3Fu));
#endif
        const int flags_after = std::fetestexcept(FE_ALL_EXCEPT);
        std::fesetenv(&host_default);
#if defined(KAVO_TEST_X87_SSE)
        x87_sse::set_control(x87_default);
        x87_sse::set_mxcsr(mxcsr_default);
#endif

        EXPECT_EQ(rounding_after, env.rounding) << "rounding mode not restored";
#if defined(__GLIBC__)
        EXPECT_EQ(traps_after, env.traps) << "exception masks not restored";
#elif defined(KAVO_TEST_X87_SSE)
        EXPECT_EQ(traps_after, env.traps) << "x87 exception masks not restored";
        EXPECT_EQ(sse_traps_after, env.traps) << "SSE exception masks not restored";
        EXPECT_EQ(sse_rounding_after, env.rounding) << "SSE rounding mode not restored";
        EXPECT_EQ(precision_after, env.x87_precision ? env.x87_precision : 64)
            << "x87 precision not restored";
#endif
#if defined(KAVO_TEST_X86)
        EXPECT_EQ(flush_after, env.flush_denormals ? 0x8040u : 0u)
            << "flush-to-zero / denormals-are-zero not restored";
#endif
        EXPECT_EQ(flags_after, FE_INEXACT) << "host flags not kept, or library flags leaked";
        ASSERT_EQ(got.size(), reference.size());
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_SAME(got[i], reference[i]) << "result " << i;
    }
}

} // namespace kavo_test

#endif
