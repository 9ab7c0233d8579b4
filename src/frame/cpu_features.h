// What the processor offers beyond the build's baseline (SSE2 on x86), asked
// once, while the library is being loaded: the loops that have an AVX2 form
// choose it then, in a const object, and never look again.  Every such form
// gives the same bits as the baseline one.
#ifndef KAVO_FRAME_CPU_FEATURES_H
#define KAVO_FRAME_CPU_FEATURES_H

// Whether this build has AVX2 forms at all: x86 with SSE2, GCC or Clang.
#if defined(__GNUC__) && defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
#define KAVO_X86_FORMS 1
#else
#define KAVO_X86_FORMS 0
#endif

namespace kv {

// Whether the processor and the operating system support AVX2.
inline bool Cpu_Has_Avx2() noexcept
{
#if KAVO_X86_FORMS
    // Also run before the constructors of libgcc: initialise its CPU model
    // first.  __builtin_cpu_supports checks the operating system's support
    // of the AVX state too.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
#else
    return false;
#endif
}

} // namespace kv

#endif
