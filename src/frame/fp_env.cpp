#include "fp_env.h"

namespace kv {

// Kept out of line: the calls are opaque to the optimiser, so no load of an
// input, store of a result or call of exp/log/pow moves across them.

#if defined(KAVO_FP_ENV_SSE_ONLY)

FpEnv::FpEnv() noexcept
{
    __asm__ __volatile__("stmxcsr %0" : "=m"(mxcsr_));
    // Round to nearest, all exceptions masked, flags clear, neither
    // flush-to-zero nor denormals-are-zero.
    const unsigned int csr = 0x1F80u;
    __asm__ __volatile__("ldmxcsr %0" : : "m"(csr));
}

FpEnv::~FpEnv()
{
    // The host's modes and its own flags as they were, ours dropped.
    __asm__ __volatile__("ldmxcsr %0" : : "m"(mxcsr_));
}

#elif defined(KAVO_FP_ENV_X87_SSE)

FpEnv::FpEnv() noexcept
{
    // fnstenv also masks every x87 exception; fnclex clears the flags.
    __asm__ __volatile__("fnstenv %0\n\tfnclex" : "=m"(x87_env_));
    __asm__ __volatile__("stmxcsr %0" : "=m"(mxcsr_));
    // x87: precision control (bits 8-9) = 11b, 64-bit significand, at which
    // MinGW's exp, log and pow are accurate; rounding (bits 10-11) = 00b, to
    // nearest; all six exceptions masked.
    unsigned short cw;
    __asm__ __volatile__("fnstcw %0" : "=m"(cw));
    cw = static_cast<unsigned short>((cw & 0xF0C0u) | 0x033Fu);
    __asm__ __volatile__("fldcw %0" : : "m"(cw));
    // SSE: round to nearest, all exceptions masked, flags clear, and neither
    // flush-to-zero nor denormals-are-zero, so subnormals are IEEE ones.
    const unsigned int csr = 0x1F80u;
    __asm__ __volatile__("ldmxcsr %0" : : "m"(csr));
}

FpEnv::~FpEnv()
{
    // The host's control words and its own flags as they were, ours dropped.
    __asm__ __volatile__("fldenv %0" : : "m"(x87_env_));
    __asm__ __volatile__("ldmxcsr %0" : : "m"(mxcsr_));
}

#else

FpEnv::FpEnv() noexcept
{
    std::feholdexcept(&saved_); // saves, clears the flags, masks every trap
    std::fesetround(FE_TONEAREST);
}

FpEnv::~FpEnv()
{
    std::fesetenv(&saved_); // the host's modes and flags, ours discarded
}

#endif

} // namespace kv
