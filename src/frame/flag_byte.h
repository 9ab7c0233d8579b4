// A one-byte flag as the export receives it.
//
// The flag is the low byte of its argument and any non-zero byte is true;
// the bits above it are the host's.  A C or C++ compiler may assume that the
// caller widened the byte (Clang on Linux tests the whole 32-bit register of
// a uint8_t parameter), but a host that declares the parameter as a wider
// integer, or the Windows x64 convention, leaves anything there: 0x100 would
// read as true.  The byte is therefore copied to a volatile one-byte object
// and read back: a volatile access of one byte cannot be widened or elided
// by any compiler, so the decision is taken on the byte alone (a byte store
// and a zero-extending load, once a call).  An empty asm barrier would do the
// same for GCC and Clang only, and relies on how they model its operand.
#ifndef KAVO_FRAME_FLAG_BYTE_H
#define KAVO_FRAME_FLAG_BYTE_H

#include <cstdint>

namespace kv {

inline bool flag_set(std::uint8_t flag) noexcept
{
    const volatile std::uint8_t byte = flag;
    return byte != 0;
}

} // namespace kv

#endif
