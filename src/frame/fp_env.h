// Floating-point environment of one library call.
//
// Every export that does floating-point arithmetic opens an FpEnv first.  For
// the length of the call it sets round to nearest and masks every
// floating-point exception, so a division by zero gives an infinity and an
// invalid operation a NaN instead of a trap.  Where exp, log and pow run on
// the x87 unit (MinGW-w64, 32- and 64-bit), it also sets the x87 precision to
// 64 bits, the precision at which those functions are accurate; on x86 it
// turns off flush-to-zero and denormals-are-zero, so subnormals are IEEE
// ones.  On return
// the host's environment comes back exactly: rounding mode, exception masks,
// x87 precision, and its own exception flags as they were before the call,
// without any flag the library raised.
#ifndef KAVO_FRAME_FP_ENV_H
#define KAVO_FRAME_FP_ENV_H

#include <cfenv>

// x86 and x64 with GCC or Clang (Linux and MinGW-w64): the x87 unit and the
// SSE unit are saved and set directly.  MinGW-w64's <fenv.h> leaves the SSE
// unit out (feholdexcept masks no SSE exception and fesetenv does not give
// MXCSR back), and no <fenv.h> clears flush-to-zero and denormals-are-zero,
// which a host built with fast-math leaves set.
//
// x64 outside Windows: the C library's exp, log and pow and all of the
// library's own arithmetic run on SSE, and nothing here executes an x87
// instruction, so MXCSR alone is the environment of the call: saved, set and
// given back, an order of magnitude cheaper than the whole x87 image.
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__) && !defined(_WIN32)
#define KAVO_FP_ENV_SSE_ONLY 1
#elif (defined(__GNUC__) || defined(__clang__)) && (defined(__i386__) || defined(__x86_64__))
#define KAVO_FP_ENV_X87_SSE 1
#endif

namespace kv {

class FpEnv {
  public:
    FpEnv() noexcept;
    ~FpEnv();
    FpEnv(const FpEnv &) = delete;
    FpEnv &operator=(const FpEnv &) = delete;

  private:
#if defined(KAVO_FP_ENV_SSE_ONLY)
    unsigned int mxcsr_;
#elif defined(KAVO_FP_ENV_X87_SSE)
    unsigned char x87_env_[28]; // fnstenv image: control, status and tag words, pointers
    unsigned int mxcsr_;
#else
    std::fenv_t saved_;
#endif
};

// Keeps the compiler from moving arithmetic on a value held in a register
// across the environment switch: the value is forced through memory at this
// point of the program.
inline double fp_opaque(double v) noexcept
{
#if defined(__GNUC__) || defined(__clang__)
    __asm__ __volatile__("" : "+m"(v) : : "memory");
#else
    volatile double t = v;
    v = t;
#endif
    return v;
}

} // namespace kv

#endif
