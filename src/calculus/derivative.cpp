// Array_Derivative: first derivative of an evenly spaced array by central
// differences (contract: include/kavo.h).
//
// Method.  The difference is rounded first and then divided by d = spacing +
// spacing (a division, never a multiplication by 1/d), in every path, so
// every path gives the bits of the literal form.  Separate arrays and the
// same array take no heap: separate arrays are differentiated straight from
// the input, the inner bins in a loop that vectorises; in place, blocks of
// derivatives are formed in a small stack buffer from values not yet
// overwritten (the last value of the previous block carried over) and then
// copied over the block.  Only a partial overlap copies the extended
// sequence {value_before, input[0 .. count-1], value_after} to a scratch
// array of count + 2 doubles first; if that cannot be allocated (also when
// its size does not fit the address space) nothing is read and nothing is
// written, which is the one failure the routine has and the only safe
// answer without a way to report it.
#include "kavo.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "frame/fp_env.h"

namespace {

// Disjoint arrays: each derivative straight from the input, the inner ones
// in a loop that vectorises.
void differentiate_disjoint(const double *input, std::int64_t n, double d, double before,
                            double after, double *output)
{
    if (n == 1) {
        output[0] = (after - before) / d;
        return;
    }
    output[0] = (input[1] - before) / d;
    for (std::int64_t i = 1; i + 1 < n; ++i)
        output[i] = (input[i + 1] - input[i - 1]) / d;
    output[n - 1] = (after - input[n - 2]) / d;
}

// Derivatives formed per block before the block is overwritten (2 KiB of
// stack).
constexpr std::int64_t kBlock = 256;

// output == input.  The derivatives of the elements first .. last of a block
// need x[first - 1] .. x[last + 1]: all still as on entry except
// x[first - 1], which the previous block rewrote and which prev keeps.
void differentiate_in_place(double *x, std::int64_t n, double d, double before, double after)
{
    double block[kBlock];
    double prev = before; // x[first - 1] as it was on entry
    for (std::int64_t first = 0; first < n; first += kBlock) {
        const std::int64_t last = (n - first > kBlock) ? first + kBlock - 1 : n - 1;
        block[0] = (((first + 1 < n) ? x[first + 1] : after) - prev) / d;
        for (std::int64_t i = first + 1; i < last; ++i)
            block[i - first] = (x[i + 1] - x[i - 1]) / d;
        if (last > first)
            block[last - first] = (((last + 1 < n) ? x[last + 1] : after) - x[last - 1]) / d;
        prev = x[last];
        for (std::int64_t i = first; i <= last; ++i)
            x[i] = block[i - first];
    }
}

// Whether [input, input + n) and [output, output + n) share any byte.
// Compared as integers: relational operators on pointers into different
// arrays are not defined.
bool overlaps(const double *input, const double *output, std::int64_t n)
{
    const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(input);
    const std::uintptr_t b = reinterpret_cast<std::uintptr_t>(output);
    const std::uint64_t gap = a < b ? b - a : a - b;
    return gap < static_cast<std::uint64_t>(n) * sizeof(double);
}

// Partial overlap: the whole extended sequence E is copied before the first
// write.  Returns without touching either array if E cannot be had.
void differentiate_scratch(const double *input, std::int64_t n, double d, double before,
                           double after, double *output)
{
    // (n + 2) * 8 in 64 bits: n + 2 overflows int32 at the top of the range,
    // and on 32-bit targets the byte count may exceed size_t.
    const std::uint64_t bytes = (static_cast<std::uint64_t>(n) + 2) * sizeof(double);
    if (bytes > static_cast<std::uint64_t>(std::numeric_limits<std::size_t>::max()))
        return;
    double *e = static_cast<double *>(std::malloc(static_cast<std::size_t>(bytes)));
    if (e == nullptr)
        return;
    e[0] = before;
    for (std::int64_t k = 0; k < n; ++k)
        e[k + 1] = input[k];
    e[n + 1] = after;
    for (std::int64_t i = 0; i < n; ++i)
        output[i] = (e[i + 2] - e[i]) / d;
    std::free(e);
}

} // namespace

extern "C" void KAVO_CALL Array_Derivative(const double *input, int32_t count, double spacing,
                                           double value_before, double value_after, double *output)
{
    kv::FpEnv env;
    if (count < 1)
        return;
    // Through memory after the guard: with count = 1 the result depends on
    // these three registers only.
    spacing = kv::fp_opaque(spacing);
    value_before = kv::fp_opaque(value_before);
    value_after = kv::fp_opaque(value_after);
    const double d = spacing + spacing;
    const std::int64_t n = count;
    if (output == input)
        differentiate_in_place(output, n, d, value_before, value_after);
    else if (!overlaps(input, output, n))
        differentiate_disjoint(input, n, d, value_before, value_after, output);
    else
        differentiate_scratch(input, n, d, value_before, value_after, output);
}
