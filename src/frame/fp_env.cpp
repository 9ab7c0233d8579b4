#include "fp_env.h"

namespace kv {

namespace {

#if defined(_WIN32) && (defined(__i386__) || defined(__x86_64__))
unsigned short x87_get_control() noexcept
{
    unsigned short cw;
    __asm__ __volatile__("fnstcw %0" : "=m"(cw));
    return cw;
}

void x87_set_control(unsigned short cw) noexcept
{
    __asm__ __volatile__("fldcw %0" : : "m"(cw));
}
#endif

} // namespace

// Kept out of line: the calls are opaque to the optimiser, so no load of an
// input, store of a result or call of exp/log/pow moves across them.
FpEnv::FpEnv() noexcept
{
#if defined(_WIN32) && (defined(__i386__) || defined(__x86_64__))
    x87_control_ = x87_get_control();
#endif
    std::feholdexcept(&saved_); // saves, clears the flags, masks every trap
    std::fesetround(FE_TONEAREST);
#if defined(_WIN32) && (defined(__i386__) || defined(__x86_64__))
    // Precision control (bits 8-9) = 11b, 64-bit significand; rounding
    // (bits 10-11) = 00b, to nearest; all six exceptions masked.
    x87_set_control(static_cast<unsigned short>((x87_get_control() & 0xF0C0u) | 0x033Fu));
#endif
}

FpEnv::~FpEnv()
{
    std::fesetenv(&saved_); // the host's modes and flags, ours discarded
#if defined(_WIN32) && (defined(__i386__) || defined(__x86_64__))
    x87_set_control(x87_control_);
#endif
}

} // namespace kv
