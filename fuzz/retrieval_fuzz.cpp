// Fuzz target of the retrieval routines: Klet, Acof, Calc_S_coef and
// Calc_A_coef.
//
// Bin numbers are decoded first and turned into altitudes with every kind
// of fraction (exact halves included), over ordinary and special bin widths,
// so the rounded bins fall inside, on the edges of and far outside the
// arrays (1e300, infinities, NaN).  Each array is guarded and only the bins a
// call may read are readable:
// - Klet: with the reference bin outside [0, num_bins) nothing is read and
//   all num_bins bins are +0.0; otherwise bins max(k_low, 0) .. k_ref of the
//   inputs are read, and beta_total equals the literal form
//   (tests/literal/retrieval_literal.h) bit for bit, a k_low below 0 retrieving
//   as a k_low of 0;
// - Acof: beta rewritten and tau written on num_bins bins, as the literal;
// - Calc_S_coef, Calc_A_coef: only the layer's bins read; a layer that is
//   not inverted and starts below bin 0 gives NaN and reads nothing.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kavo.h"
#include "literal/frame_literal.h"
#include "literal/retrieval_literal.h"
#include "support/fuzz_input.h"
#include "support/guarded.h"

using kavo_fuzz::expect_array;
using kavo_fuzz::Guarded;
using kavo_fuzz::Input;
namespace {

// Round_To_Int over every double, widened so that Klet's + 1 is added in 64
// bits, as the library adds it.
std::int64_t round_bin(double x)
{
    return kavo_literal::round_to_int_saturated(x);
}

double bin_width(Input &in)
{
    static constexpr double widths[] = {0.0075, 0.001, 0.015, 0.00375, 0.03, 1.0, 0.1};
    switch (in.byte() % 5) {
    case 0:
    case 1:
        return widths[in.byte() % (sizeof widths / sizeof widths[0])];
    case 2:
        return in.between(1e-4, 0.1);
    case 3:
        return -widths[in.byte() % (sizeof widths / sizeof widths[0])];
    default:
        return in.real();
    }
}

// An altitude whose quotient by width is near bin b: exactly on it, at an
// exact half above it, just past the half, or anywhere in between; sometimes
// a special value instead.
double altitude_near(Input &in, std::int64_t b, double width)
{
    switch (in.byte() % 7) {
    case 0:
        return static_cast<double>(b) * width;
    case 1:
        return (static_cast<double>(b) + 0.5) * width;
    case 2:
        return std::nextafter((static_cast<double>(b) + 0.5) * width, 1e308);
    case 3:
        return (static_cast<double>(b) + 0.25 + 0.5 * in.between(0.0, 1.0)) * width;
    case 4:
        return (static_cast<double>(b) - 0.7) * width;
    case 5:
        return in.real();
    default:
        return static_cast<double>(b) * width + in.between(-1.0, 1.0) * width;
    }
}

void fuzz_klet(Input &in)
{
    const char *name = "Klet";
    std::int32_t num_bins = in.signed_count();
    if (in.byte() % 8 == 0)
        num_bins = static_cast<std::int32_t>(in.range(1, 4));
    const std::size_t n = num_bins > 0 ? static_cast<std::size_t>(num_bins) : 0;
    const double width = bin_width(in);
    // Wanted bins; the rounding decides the actual ones.
    const std::int64_t want_ref = in.range(-3, std::int64_t(n) + 2) - 1;
    const std::int64_t want_low = in.range(-5, std::max<std::int64_t>(want_ref, 0) + 2) - 1;
    const double z_ref = altitude_near(in, want_ref, width);
    double z_low = altitude_near(in, want_low, width);
    const double ratio_ref = in.byte() % 3 ? in.between(1.0, 3.0) : in.real();
    const double bsc_to_ext = in.byte() % 3 ? in.between(0.01, 0.05) : in.real();

    const std::int64_t k_ref = round_bin(z_ref / width) + 1;
    std::int64_t k_low = round_bin(z_low / width) + 1;
    const bool in_range = k_ref >= 0 && k_ref < num_bins;
    if (in_range && k_low < 0 && !std::isfinite(width / width)) {
        // A zero, infinite or NaN width: the literal form cannot be steered
        // to k_low = 0 below, so this input takes k_low = 1 instead.
        z_low = 0.0 * width;
        k_low = round_bin(z_low / width) + 1;
    }

    // The inputs hold the num_bins bins (at least k_ref + 1) and a little more.
    const std::size_t n_in = n + in.range(0, 2);
    Guarded lrcs(n_in, in.byte()), beta_mol(n_in, in.byte());
    in.fill(lrcs.data(), n_in);
    if (in.byte() % 3 == 0) { // a realistic log signal and molecular profile
        for (std::size_t i = 0; i < n_in; ++i) {
            lrcs[i] = std::log(1e3 * std::exp(-0.002 * static_cast<double>(i))) +
                      0.01 * (in.random_unit() - 0.5);
            beta_mol[i] = 1.5e-8 * std::exp(-static_cast<double>(i) * 0.0075 / 8.0);
        }
    } else {
        in.fill(beta_mol.data(), n_in);
    }
    Guarded total(n + in.range(0, 3), in.byte());
    in.fill(total.data(), total.size());
    std::vector<double> model = total.copy();
    const std::vector<double> lrcs_before = lrcs.copy(), mol_before = beta_mol.copy();

    const std::int64_t first = std::max<std::int64_t>(k_low, 0);
    if (in_range) {
        const std::size_t lo = static_cast<std::size_t>(std::min(first, k_ref));
        const std::size_t hi = static_cast<std::size_t>(k_ref) + 1;
        for (Guarded *a : {&lrcs, &beta_mol}) {
            a->forbid(0, lo);
            a->forbid(hi, n_in);
        }
    } else {
        lrcs.forbid_all();
        beta_mol.forbid_all();
    }
    total.forbid(n, total.size());
    Klet(lrcs.data(), beta_mol.data(), total.data(), num_bins, z_ref, width, ratio_ref, bsc_to_ext,
         z_low);
    for (Guarded *a : {&lrcs, &beta_mol, &total}) {
        a->allow_all();
        a->check_guards(name, "an array");
    }

    if (in_range) {
        // k_low below 0 retrieves from bin 0: the literal form with the
        // lowest altitude on bin -1, i.e. k_low = 0.  A k_low at or above
        // k_ref retrieves nothing: the literal form with z_low = z_ref (its
        // rounding holds only for quotients within 32 bits).
        const double z_low_literal = k_low < 0 ? -width : (k_low >= k_ref ? z_ref : z_low);
        if (k_low < 0 && round_bin(z_low_literal / width) + 1 != 0)
            kavo_fuzz::fail(name, "harness: no altitude for k_low = 0");
        kavo_literal::klet(lrcs_before.data(), mol_before.data(), model.data(), num_bins, z_ref,
                           width, ratio_ref, bsc_to_ext, z_low_literal);
    } else {
        for (std::size_t i = 0; i < n; ++i)
            model[i] = 0.0;
    }
    expect_array(name, "beta_total", total.data(), model, 0, n);
    kavo_fuzz::expect_untouched(name, lrcs.data(), lrcs_before);
    kavo_fuzz::expect_untouched(name, beta_mol.data(), mol_before);
}

void fuzz_acof(Input &in)
{
    const char *name = "Acof";
    const std::int32_t num_bins = in.signed_count();
    const std::size_t n = num_bins > 0 ? static_cast<std::size_t>(num_bins) : 0;
    const double width = bin_width(in);
    Guarded beta(n + in.range(0, 3), in.byte()), tau(n + in.range(0, 3), in.byte());
    in.fill(beta.data(), beta.size());
    in.fill(tau.data(), tau.size());
    std::vector<double> model_beta = beta.copy(), model_tau = tau.copy();

    beta.forbid(n, beta.size());
    tau.forbid(n, tau.size());
    Acof(beta.data(), num_bins, width, tau.data());
    beta.allow_all();
    tau.allow_all();
    beta.check_guards(name, "beta");
    tau.check_guards(name, "tau");

    kavo_literal::acof(model_beta.data(), num_bins, width, model_tau.data());
    expect_array(name, "beta", beta.data(), model_beta, 0, n);
    expect_array(name, "tau", tau.data(), model_tau, 0, n);
}

void fuzz_layer(Input &in, bool weighted)
{
    const char *name = weighted ? "Calc_A_coef" : "Calc_S_coef";
    const double width = bin_width(in);
    std::int64_t want_low = in.range(-6, 60), want_high = in.range(-6, 60);
    if (in.byte() % 4 == 0)
        want_high = want_low + in.range(-2, 3);
    const double z_low = altitude_near(in, want_low, width);
    const double z_high = altitude_near(in, want_high, width);
    const std::int64_t i_low = round_bin(z_low / width);
    const std::int64_t i_high = round_bin(z_high / width);
    const bool reads = i_low <= i_high;
    if (reads && i_low >= 0 && i_high > 5000)
        return; // a layer beyond any array: outside the caller's guarantee

    const std::size_t n = reads && i_low >= 0 ? static_cast<std::size_t>(i_high) + 1 : 0;
    const std::size_t len = n + in.range(0, 3);
    Guarded values(len, in.byte()), tau(len, in.byte());
    in.fill(values.data(), len);
    if (in.byte() % 2)
        for (std::size_t i = 0; i < len; ++i)
            tau[i] = 0.01 * static_cast<double>(i) * in.random_unit();
    else
        in.fill(tau.data(), len);
    const std::vector<double> values_before = values.copy(), tau_before = tau.copy();

    if (n > 0) {
        values.forbid(0, static_cast<std::size_t>(i_low));
        tau.forbid(0, static_cast<std::size_t>(i_low));
        values.forbid(n, len);
        tau.forbid(n, len);
    } else {
        values.forbid_all();
        tau.forbid_all();
    }
    const double got = weighted ? Calc_A_coef(tau.data(), values.data(), z_low, z_high, width)
                                : Calc_S_coef(values.data(), z_low, z_high, width);
    values.allow_all();
    tau.allow_all();
    values.check_guards(name, "values");
    tau.check_guards(name, "tau");
    kavo_fuzz::expect_untouched(name, values.data(), values_before);
    kavo_fuzz::expect_untouched(name, tau.data(), tau_before);

    double want;
    if (reads && i_low < 0)
        want = kavo_fuzz::from_bits(0x7FF8000000000000ull); // the layer below bin 0
    else
        want = weighted ? kavo_literal::a_coef_bins(tau_before.data(), values_before.data(), i_low,
                                                    i_high)
                        : kavo_literal::s_coef_bins(values_before.data(), i_low, i_high);
    if (!kavo_fuzz::same_value(got, want))
        kavo_fuzz::fail(name, "coefficient", 0, got, want);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Input in(data, size);
    switch (in.byte() % 4) {
    case 0:
        fuzz_klet(in);
        break;
    case 1:
        fuzz_acof(in);
        break;
    case 2:
        fuzz_layer(in, false);
        break;
    default:
        fuzz_layer(in, true);
        break;
    }
    return 0;
}
