// Fuzz target of the array calculus: Array_Derivative and Array_Integral.
//
// Array_Derivative runs on separate arrays, on one array in place, and on
// arrays that overlap partially by any offset either way, all inside one
// guarded block of which only the input may be read and only the output
// written; the output must equal the literal extended-sequence form of
// tests/literal/calculus_literal.h computed from the input as it was, bit
// for bit, and every other element of the block must keep its bits.
// Array_Integral must equal the literal trapezoid sum and read nothing for
// a count below 2.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kavo.h"
#include "literal/calculus_literal.h"
#include "support/fuzz_input.h"
#include "support/guarded.h"

using kavo_fuzz::expect_array;
using kavo_fuzz::Guarded;
using kavo_fuzz::Input;

namespace {

double spacing(Input &in)
{
    switch (in.byte() % 4) {
    case 0:
        return 0.0075;
    case 1:
        return in.between(-2.0, 2.0);
    default:
        return in.real();
    }
}

void fuzz_derivative(Input &in)
{
    const char *name = "Array_Derivative";
    const std::int32_t count = in.signed_count();
    const std::size_t n = count > 0 ? static_cast<std::size_t>(count) : 0;
    const double d = spacing(in);
    const double before = in.real(), after = in.real();

    // Layout in one block: input at in_at, output at out_at.
    std::size_t in_at = 0, out_at = 0;
    switch (in.byte() % 4) {
    case 0: // separate, output after input
        out_at = n + static_cast<std::size_t>(in.range(0, 2));
        break;
    case 1: // separate, output before input
        in_at = n + static_cast<std::size_t>(in.range(0, 2));
        break;
    case 2: // in place
        break;
    default: { // partial overlap by any offset, either way
        const std::size_t shift = n > 1 ? static_cast<std::size_t>(in.range(1, n - 1)) : 0;
        if (in.flag())
            out_at = shift;
        else
            in_at = shift;
        break;
    }
    }
    const std::size_t len = std::max(in_at, out_at) + n + static_cast<std::size_t>(in.range(0, 2));
    Guarded block(len, in.byte());
    in.fill(block.data(), len);
    std::vector<double> model = block.copy();

    // Readable: the input; writable: the output; nothing else.
    const std::size_t lo = std::min(in_at, out_at);
    const std::size_t hi = n > 0 ? std::max(in_at, out_at) + n : lo;
    block.forbid(0, lo);
    block.forbid(hi, len);
    if (n > 0 && std::max(in_at, out_at) > lo + n) // disjoint with a gap
        block.forbid(lo + n, std::max(in_at, out_at) - lo - n);
    Array_Derivative(block.data() + in_at, count, d, before, after, block.data() + out_at);
    block.allow_all();
    block.check_guards(name, "the arrays");

    // The literal form copies the input into its sequence before it writes,
    // so it runs on the model with the same overlap.
    kavo_literal::array_derivative(model.data() + in_at, count, d, before, after,
                                   model.data() + out_at);
    expect_array(name, "output", block.data(), model, out_at, n);
}

void fuzz_integral(Input &in)
{
    const char *name = "Array_Integral";
    const std::int32_t count = in.signed_count();
    const std::size_t n = count > 0 ? static_cast<std::size_t>(count) : 0;
    const double d = spacing(in);
    Guarded x(n + static_cast<std::size_t>(in.range(0, 2)), in.byte());
    in.fill(x.data(), x.size());
    const std::vector<double> before = x.copy();
    x.forbid(count < 2 ? 0 : n, x.size());
    const double got = Array_Integral(x.data(), count, d);
    x.allow_all();
    x.check_guards(name, "input");
    kavo_fuzz::expect_untouched(name, x.data(), before);
    const double want = kavo_literal::array_integral(before.data(), count, d);
    if (!kavo_fuzz::same_value(got, want))
        kavo_fuzz::fail(name, "integral", 0, got, want);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Input in(data, size);
    if (in.byte() % 2 == 0)
        fuzz_derivative(in);
    else
        fuzz_integral(in);
    return 0;
}
