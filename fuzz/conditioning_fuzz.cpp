// Fuzz target of the signal-conditioning routines: L_array_bg, L_Si_to_RCS,
// RCS_LRCS, B_Correction and Trigger_Delay.
//
// The first byte picks the routine; the rest decodes one in-contract call:
// counts (including, for signed counts, zero and negative ones down to
// INT32_MIN, with which nothing may be touched), background windows inside,
// beyond, empty and wrapping, any last bin, any bin width, flags with any byte
// value, special doubles, separate or in-place arrays.  Each array lies
// between guard zones, and the bins a routine may not access are poisoned.
// After the call every array is compared with the literal form run on copies
// with the same aliasing: results bit for bit (any NaN for a NaN), cleared
// bins +0.0, every other element untouched.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kavo.h"
#include "literal/conditioning_literal.h"
#include "support/fuzz_input.h"
#include "support/guarded.h"

using kavo_fuzz::expect_array;
using kavo_fuzz::Guarded;
using kavo_fuzz::Input;

namespace {

void fuzz_background(Input &in)
{
    const char *name = "L_array_bg";
    const std::uint32_t num_bins = in.unsigned_count();
    std::uint32_t bg_first = 0, bg_bins = 0;
    bool window_read = true; // false: the window adds nothing
    switch (in.byte() % 4) {
    case 0: // among the processed bins or just past them
        bg_first = static_cast<std::uint32_t>(in.range(0, std::int64_t{num_bins} + 8));
        bg_bins = static_cast<std::uint32_t>(in.range(0, 40));
        break;
    case 1: // beyond the processed bins, as at the far end of a record
        bg_first = num_bins + static_cast<std::uint32_t>(in.range(0, 64));
        bg_bins = static_cast<std::uint32_t>(in.range(1, 32));
        break;
    case 2: // empty, anywhere
        bg_first = in.u32();
        bg_bins = 0;
        break;
    default: { // the end wraps past 2^32 - 1: nothing is summed
        const std::uint32_t k = static_cast<std::uint32_t>(in.range(0, 15));
        bg_first = UINT32_MAX - k;
        bg_bins = k + 1u + static_cast<std::uint32_t>(in.range(0, 200));
        window_read = false;
        break;
    }
    }
    if (bg_bins == 0)
        window_read = false;
    const std::size_t window_end = window_read ? std::size_t{bg_first} + bg_bins : 0;
    const std::size_t n_in = std::max<std::size_t>(num_bins, window_end) + in.range(0, 3);
    const bool in_place = in.flag();

    Guarded input(n_in, in.byte());
    in.fill(input.data(), n_in);
    Guarded output(in_place ? 0 : num_bins + in.range(0, 3), in.byte());
    in.fill(output.data(), output.size());
    std::vector<double> model_in = input.copy(), model_out = output.copy();

    // Readable: the processed bins and the window; nothing else.
    const std::size_t lo = window_read ? bg_first : n_in;
    input.forbid(num_bins, lo > num_bins ? lo - num_bins : 0);
    input.forbid(std::max<std::size_t>(num_bins, window_end), n_in);
    output.forbid(num_bins, output.size());
    double *out = in_place ? input.data() : output.data();
    L_array_bg(input.data(), num_bins, bg_first, bg_bins, out);
    input.allow_all();
    output.allow_all();
    input.check_guards(name, "input");
    output.check_guards(name, "output");

    kavo_literal::l_array_bg(model_in.data(), num_bins, bg_first, bg_bins,
                             in_place ? model_in.data() : model_out.data());
    expect_array(name, "input", input.data(), model_in, 0, in_place ? num_bins : 0);
    expect_array(name, "output", output.data(), model_out, 0, num_bins);
}

// Signed-count routines: with a count of zero or less the arrays are guard
// zones only, so any access stops the run.
void fuzz_range_correction(Input &in)
{
    const char *name = "L_Si_to_RCS";
    const std::int32_t num_bins = in.signed_count();
    const std::size_t n = num_bins > 0 ? static_cast<std::size_t>(num_bins) : 0;
    double bin_width = in.real();
    if (in.byte() % 2 == 0)
        bin_width = in.between(-0.1, 0.1);
    const std::uint8_t delayed = in.byte();
    const bool in_place = in.flag();

    Guarded input(n + in.range(0, 3), in.byte());
    in.fill(input.data(), input.size());
    Guarded output(in_place ? 0 : n + in.range(0, 3), in.byte());
    in.fill(output.data(), output.size());
    std::vector<double> model_in = input.copy(), model_out = output.copy();

    input.forbid(n, input.size());
    output.forbid(n, output.size());
    double *out = in_place ? input.data() : output.data();
    const std::int32_t r = L_Si_to_RCS(input.data(), num_bins, bin_width, delayed, out);
    input.allow_all();
    output.allow_all();
    input.check_guards(name, "input");
    output.check_guards(name, "output");
    if (r != num_bins)
        kavo_fuzz::fail(name, "did not return num_bins");

    kavo_literal::l_si_to_rcs(model_in.data(), num_bins, bin_width, delayed,
                              in_place ? model_in.data() : model_out.data());
    expect_array(name, "input", input.data(), model_in, 0, in_place ? n : 0);
    expect_array(name, "output", output.data(), model_out, 0, n);
}

void fuzz_log(Input &in)
{
    const char *name = "RCS_LRCS";
    const std::int32_t num_bins = in.signed_count();
    const std::size_t n = num_bins > 0 ? static_cast<std::size_t>(num_bins) : 0;
    const bool in_place = in.flag();

    Guarded input(n + in.range(0, 3), in.byte());
    in.fill(input.data(), input.size());
    Guarded output(in_place ? 0 : n + in.range(0, 3), in.byte());
    in.fill(output.data(), output.size());
    std::vector<double> model_in = input.copy(), model_out = output.copy();

    input.forbid(n, input.size());
    output.forbid(n, output.size());
    RCS_LRCS(input.data(), num_bins, in_place ? input.data() : output.data());
    input.allow_all();
    output.allow_all();
    input.check_guards(name, "input");
    output.check_guards(name, "output");

    kavo_literal::rcs_lrcs(model_in.data(), num_bins,
                           in_place ? model_in.data() : model_out.data());
    expect_array(name, "input", input.data(), model_in, 0, in_place ? n : 0);
    expect_array(name, "output", output.data(), model_out, 0, n);
}

void fuzz_clearing(Input &in)
{
    const char *name = "B_Correction";
    const std::uint32_t num_bins = in.unsigned_count();
    std::uint32_t last_bin = 0;
    switch (in.byte() % 4) {
    case 0:
        last_bin = static_cast<std::uint32_t>(in.range(0, std::int64_t{num_bins} + 2));
        break;
    case 1:
        last_bin = num_bins - 1u; // UINT32_MAX for num_bins 0
        break;
    case 2:
        last_bin = UINT32_MAX - static_cast<std::uint32_t>(in.range(0, 2));
        break;
    default:
        last_bin = in.u32();
        break;
    }
    const bool in_place = in.flag();

    Guarded input(num_bins + in.range(0, 3), in.byte());
    in.fill(input.data(), input.size());
    Guarded output(in_place ? 0 : num_bins + in.range(0, 3), in.byte());
    in.fill(output.data(), output.size());
    std::vector<double> model_in = input.copy(), model_out = output.copy();

    input.forbid(num_bins, input.size());
    output.forbid(num_bins, output.size());
    B_Correction(input.data(), num_bins, last_bin, in_place ? input.data() : output.data());
    input.allow_all();
    output.allow_all();
    input.check_guards(name, "input");
    output.check_guards(name, "output");

    kavo_literal::b_correction(model_in.data(), num_bins, last_bin,
                               in_place ? model_in.data() : model_out.data());
    // Only cleared bins are written, so every element compares exactly.
    expect_array(name, "input", input.data(), model_in, 0, 0);
    expect_array(name, "output", output.data(), model_out, 0, 0);
}

void fuzz_trigger_delay(Input &in)
{
    const double x = in.real();
    const std::uint8_t delayed = in.byte();
    const double got = Trigger_Delay(x, delayed);
    const double want = kavo_literal::trigger_delay(x, delayed);
    // Unchanged means the same bits, NaN payload included.
    const bool ok = delayed ? kavo_fuzz::same_value(got, want)
                            : kavo_fuzz::to_bits(got) == kavo_fuzz::to_bits(want);
    if (!ok)
        kavo_fuzz::fail("Trigger_Delay", "result", 0, got, want);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Input in(data, size);
    switch (in.byte() % 5) {
    case 0:
        fuzz_background(in);
        break;
    case 1:
        fuzz_range_correction(in);
        break;
    case 2:
        fuzz_log(in);
        break;
    case 3:
        fuzz_clearing(in);
        break;
    default:
        fuzz_trigger_delay(in);
        break;
    }
    return 0;
}
