// The floating-point environment of a call (frame/fp_env.cpp), export by
// export: under every environment a host may set (directed rounding,
// unmasked traps, a flag of its own raised, flush-to-zero, a reduced x87
// precision) each export gives the bits it gives under the default
// environment, and hands the host's environment back as it was.  Inside a
// call subnormals are IEEE ones, whatever the host has set.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kavo.h"
#include "literal/conditioning_literal.h"
#include "support/bits.h"
#include "support/hostile_env.h"
#include "support/named_case.h"

using kavo_test::bits;
using kavo_test::hex;
using kavo_test::kInf;
using kavo_test::kNaN;

namespace {

// Inputs computed with exp, log and sin, formed before the test under the
// default environment; only the library calls run under the host's.
struct Inputs {
    Inputs() : lrcs(kBins), mol(kBins)
    {
        for (int i = 0; i < kBins; ++i) {
            lrcs[i] = 13.0 - 0.1 * i + 0.2 * std::sin(1.0 * i);
            mol[i] = 1.5e-8 * std::exp(-0.0075 * i / 8.0);
        }
        hot = mol;
        hot[20] = 1.0; // exp overflows below bin 20
        hot[25] = kNaN;
        half_ln2 = std::log(2.0) / 2;
    }
    static constexpr int kBins = 40;
    std::vector<double> lrcs, mol, hot;
    double half_ln2;
};

// The calls of one export, every result flattened.  Inputs chosen so that
// the calls round inexactly at every step, divide by zero (0/0 as well),
// overflow, compare and subtract infinities and meet NaN.
struct EnvCase : kavo_test::Named {
    std::vector<double> (*compute)(const Inputs &);
};

const double kRaw[6] = {0.1, 0.7, 1.0 / 3.0, kNaN, -2.0, 5e-324};
const double kValues[5] = {0.1, 0.7, 1.0 / 3.0, 0.0, 5e-324};
const double kLayers[][2] = {{0.01, 0.03}, {0.02, 0.02}, {0.03, 0.03},
                             {0.03, 0.01}, {0.0, 0.04},  {-0.01, 0.02}};

const EnvCase kExports[] = {
    {{"L_array_bg"},
     [](const Inputs &) {
         std::vector<double> r(12);
         L_array_bg(kRaw, 6, 0, 3, r.data());
         L_array_bg(kRaw, 6, 0, 0, r.data() + 6); // 0/0
         return r;
     }},
    {{"L_Si_to_RCS"},
     [](const Inputs &) {
         std::vector<double> r(8);
         L_Si_to_RCS(kRaw, 6, 0.0075, 1, r.data());
         const double subnormal[2] = {1e-310, 3e-308}; // and subnormal results
         L_Si_to_RCS(subnormal, 2, 1.0, 0, r.data() + 6);
         return r;
     }},
    {{"RCS_LRCS"},
     [](const Inputs &) {
         const double logs[6] = {0.0, -1.0, kNaN, kInf, 0.3, 1e300};
         std::vector<double> r(6);
         RCS_LRCS(logs, 6, r.data()); // log 0, log of a negative
         return r;
     }},
    {{"Trigger_Delay"},
     [](const Inputs &) {
         return std::vector<double>{Trigger_Delay(0.1, 1), Trigger_Delay(1.0 / 3.0, 7)};
     }},
    {{"B_Correction"},
     [](const Inputs &) {
         std::vector<double> mask = {1, 2, 3, 4, 5, 6}, raw(kRaw, kRaw + 6);
         B_Correction(raw.data(), 6, 4, mask.data());
         return mask;
     }},
    // Altitudes in every layer, on thresholds and in the blends, the 10.2-km
    // exponential (NaN and -inf included), and a ground temperature of zero
    // (division by zero).
    {{"kavo"},
     [](const Inputs &) {
         const double z[] = {-1.0, 0.0,  0.5,  1.0,  2.5,  2.51, 10.7,  11.99, 12.0, 20.5,  25.0,
                             33.0, 47.3, 49.0, 51.9, 60.0, 70.9, 71.99, 72.0,  kNaN, -kInf, kInf};
         const int32_t n = static_cast<int32_t>(sizeof z / sizeof z[0]);
         std::vector<double> r, out(n);
         for (const auto &g : {std::pair{288.15, 1013.0}, std::pair{300.0, 1013.0},
                               std::pair{1.0 / 3.0, 0.1}, std::pair{0.0, 1013.0}}) {
             kavo(z, n, g.first, g.second, out.data());
             r.insert(r.end(), out.begin(), out.end());
         }
         return r;
     }},
    // Every row and the sentinel.
    {{"Calc_Betray_Coef"},
     [](const Inputs &) {
         std::vector<double> r;
         for (double w : {2890.0, 2990.5, 3550.5, 3870.0, 5320.999, 3549.999, kNaN, -kInf}) {
             double c = 0.0;
             Calc_Betray_Coef(w, &c);
             r.push_back(c);
         }
         return r;
     }},
    // Inexact grids.
    {{"Create_Alti"},
     [](const Inputs &) {
         std::vector<double> r(14);
         Create_Alti(7, 0.0075, 1.0 / 3.0, r.data());
         Create_Alti(7, -0.1, 0.3, r.data() + 7);
         return r;
     }},
    // bsc_to_ext or b_ref of 0, an exponential that overflows, NaN.
    {{"Klet"},
     [](const Inputs &in) {
         const int n = Inputs::kBins;
         std::vector<double> r, out(n);
         for (double bsc : {0.02, 0.11936, 1.0 / 70.0, 0.0}) {
             Klet(in.lrcs.data(), in.mol.data(), out.data(), n, 0.25, 0.0075, 1.02, bsc, 0.01);
             r.insert(r.end(), out.begin(), out.end());
         }
         Klet(in.lrcs.data(), in.mol.data(), out.data(), n, 0.25, 0.0075, 0.0, 0.02, 0.01);
         r.insert(r.end(), out.begin(), out.end());
         Klet(in.lrcs.data(), in.hot.data(), out.data(), n, 0.25, 0.0075, 1.0, 0.02, -1.0);
         r.insert(r.end(), out.begin(), out.end());
         return r;
     }},
    {{"Acof"},
     [](const Inputs &) {
         std::vector<double> beta = {0.1, 1.0 / 3.0, kNaN, 2e-7, kInf, 0.3}, tau(6);
         Acof(beta.data(), 6, 0.0075, tau.data());
         beta.insert(beta.end(), tau.begin(), tau.end());
         return beta;
     }},
    // Single-bin layers divide by zero.
    {{"Calc_S_coef"},
     [](const Inputs &) {
         std::vector<double> r;
         for (const auto &l : kLayers)
             r.push_back(Calc_S_coef(kValues, l[0], l[1], 0.01));
         return r;
     }},
    {{"Calc_A_coef"},
     [](const Inputs &in) {
         const double t[5] = {0.01, in.half_ln2, 1.0 / 7.0, 800.0, -400.0};
         std::vector<double> r;
         for (const auto &l : kLayers)
             r.push_back(Calc_A_coef(t, kValues, l[0], l[1], 0.01));
         return r;
     }},
    // Each path: separate arrays, in place, a partial overlap and a single
    // element; x/0 and 0/0.
    {{"Array_Derivative"},
     [](const Inputs &) {
         std::vector<double> r;
         const double x[5] = {0.1, 1.0 / 3.0, 0.7, 1e308, -1e308};
         double out[5];
         Array_Derivative(x, 5, 0.3, -0.2, 2.0 / 3.0, out);
         r.insert(r.end(), out, out + 5);
         const double flat[3] = {1.0, 1.0, 2.0};
         Array_Derivative(flat, 3, 0.0, 1.0, 1.0, out);
         r.insert(r.end(), out, out + 3);
         double same[5] = {0.1, 1.0 / 3.0, 0.7, kInf, kInf};
         Array_Derivative(same, 5, 0.0075, 0.3, kNaN, same);
         r.insert(r.end(), same, same + 5);
         double shifted[6] = {0.0, 0.1, 1.0 / 3.0, 0.7, 1.1, 0.9};
         Array_Derivative(shifted + 1, 5, 0.0075, 0.3, -0.3, shifted);
         r.insert(r.end(), shifted, shifted + 6);
         Array_Derivative(x, 1, 1.0 / 3.0, 0.1, 0.7, out);
         r.push_back(out[0]);
         return r;
     }},
    {{"Array_Integral"},
     [](const Inputs &) {
         const double x[4] = {0.1, 1.0 / 3.0, 0.7, 1e308};
         const double big[3] = {1e308, 1e308, -kInf};
         return std::vector<double>{Array_Integral(x, 3, 0.0075), Array_Integral(x, 4, 1.0 / 3.0),
                                    Array_Integral(big, 2, 1.0),  // overflow
                                    Array_Integral(big, 3, 1.0)}; // inf - inf
     }},
};

class HostEnvironment : public ::testing::TestWithParam<EnvCase> {};

TEST_P(HostEnvironment, IsIndependentOfTheHost)
{
    const Inputs in;
    kavo_test::expect_environment_independent([&] { return GetParam().compute(in); });
}

// No prefix: the cases are HostEnvironment.IsIndependentOfTheHost/<export>.
INSTANTIATE_TEST_SUITE_P(, HostEnvironment, ::testing::ValuesIn(kExports), kavo_test::CaseName{});

// Subnormals are neither flushed to zero as results nor read as zero as
// operands inside a call, under the default environment and under a host
// that sets flush-to-zero and denormals-are-zero (as fast-math builds do);
// and the call leaves neither set behind.  (That a host's own setting comes
// back is checked above, under every environment; valgrind, which keeps
// neither bit, runs this test too.)
// Through L_Si_to_RCS, bin 0 (r = width / 2): a subnormal sample with a
// normal product, a normal sample with a subnormal product, subnormals both.
TEST(FpEnv, SubnormalsAreIeeeInsideTheCall)
{
    const struct {
        double width, sample;
    } cases[] = {{2048.0, 0x1p-1030},  // r^2 = 2^20: 2^-1010, normal
                 {0x1p-19, 0x1p-1000}, // r^2 = 2^-40: 2^-1040
                 {1.0, 0x1.8p-1060},   // r^2 = 1/4: 3 * 2^-1063
                 {3.0, 7 * 5e-324},    // r^2 = 2.25: rounded to 16 * 2^-1074
                 {0.5, -0x1p-1030}};   // r^2 = 1/16: -2^-1034
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << "width " << c.width << ", sample " << hex(c.sample));
        double want = 0.0, got = 1.0;
        kavo_literal::l_si_to_rcs(&c.sample, 1, c.width, 0, &want);
        ASSERT_NE(want, 0.0);
        L_Si_to_RCS(&c.sample, 1, c.width, 0, &got);
        EXPECT_EQ(bits(got), bits(want)) << "got " << hex(got) << ", expected " << hex(want);
#if defined(KAVO_TEST_X86)
        const unsigned host = kavo_test::x87_sse::mxcsr();
        EXPECT_EQ(host & 0x8040u, 0u) << "flush-to-zero or denormals-are-zero left set";
        kavo_test::x87_sse::set_mxcsr(host | 0x8040u);
        got = 1.0;
        L_Si_to_RCS(&c.sample, 1, c.width, 0, &got);
        kavo_test::x87_sse::set_mxcsr(host);
        EXPECT_EQ(bits(got), bits(want))
            << "host with flush-to-zero: got " << hex(got) << ", expected " << hex(want);
#endif
    }
}

} // namespace
