// Memory a routine must not write is put in read-only pages, so that any
// store there faults, even of the value the memory already holds (which no
// comparison of results could see): the input profiles of every routine with
// separate arrays, the bins after the count, and the bins that B_Correction
// keeps ("only bins to be cleared are written").  Works in every build, with
// or without a sanitizer, on every platform the suite runs on.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kavo.h"
#include "support/bits.h"
#include "support/protected_memory.h"

using kavo_test::bits;
using kavo_test::kInf;
using kavo_test::kNaN;
using kavo_test::ProtectedPages;

namespace {

constexpr std::size_t kPage = ProtectedPages::kDoublesPerPage;

class Untouched : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(pages_.ok()); }
    ProtectedPages pages_{4};
};

// Every input profile lies in read-only pages while the routines write
// separate outputs; B_Correction's input, declared without const, too.
TEST_F(Untouched, InputsAreOnlyRead)
{
    constexpr int32_t n = 600;
    double *signal = pages_.page(0);
    double *log_signal = signal + 1000;
    double *beta_mol = signal + 2000;
    double *altitude = signal + 3000;
    double *tau = signal + 4000;
    for (int32_t i = 0; i < n; ++i) {
        signal[i] = (i % 17 == 5) ? -1.0 : 100.0 / (1.0 + i);
        log_signal[i] = 7.0 - 0.01 * i;
        beta_mol[i] = 1.4e-8 - 1e-12 * i;
        altitude[i] = 0.13 * i - 3.0;
        tau[i] = 1e-3 * i;
    }
    ASSERT_TRUE(pages_.read_only(0));
    std::vector<double> out(n, 9.0), out2(n, 9.0);

    L_array_bg(signal, n, 10, 40, out.data());
    L_Si_to_RCS(signal, n, 0.0075, 1, out.data());
    RCS_LRCS(signal, n, out.data());
    B_Correction(signal, n, n / 2, out.data());
    kavo(altitude, n, 288.15, 1013.0, out.data());
    Klet(log_signal, beta_mol, out.data(), n, 3.0, 0.0075, 1.0, 0.02, 0.1);
    EXPECT_TRUE(std::isnan(Calc_S_coef(signal, -0.1, 0.3, 0.0075)));
    EXPECT_GT(Calc_S_coef(signal, 0.0, 0.3, 0.0075), 0.0);
    EXPECT_GT(Calc_A_coef(tau, signal, 0.0, 0.3, 0.0075), 0.0);
    Array_Derivative(signal, n, 0.0075, 0.0, 0.0, out.data());
    EXPECT_NE(Array_Integral(signal, n, 0.0075), 0.0);
    Acof(out.data(), n, 0.0075, out2.data()); // both written
    ASSERT_TRUE(pages_.writable(0));
}

// The output's last counted bin ends a writable page and the bins after it
// are read-only: nothing is written past the count, with separate arrays or
// in place.
TEST_F(Untouched, NothingIsWrittenAfterTheCount)
{
    constexpr int32_t n = 333;
    double *in = pages_.page(0);
    for (std::size_t i = 0; i < kPage; ++i)
        in[i] = (i % 13 == 3) ? -2.0 : 1.0 + 0.001 * static_cast<double>(i);
    double *out = pages_.page(2) - n;      // bins 0 .. n-1 end page 1
    double *in_place = pages_.page(3) - n; // bins 0 .. n-1 end page 2
    for (int32_t i = 0; i < n; ++i)
        in_place[i] = in[i];

    ASSERT_TRUE(pages_.read_only(2));
    L_array_bg(in, n, 0, 20, out);
    L_Si_to_RCS(in, n, 0.0075, 0, out);
    RCS_LRCS(in, n, out);
    B_Correction(in, n, n - 10, out);
    kavo(in, n, 288.15, 1013.0, out);
    EXPECT_EQ(Create_Alti(n, 0.0075, 0.0, out), n);
    Klet(in, in, out, n, 2.4, 0.0075, 1.0, 0.02, 0.0);   // k_ref = 321
    Klet(in, in, out, n, 1e300, 0.0075, 1.0, 0.02, 0.0); // out of range: cleared
    Array_Derivative(in, n, 0.0075, 0.0, 0.0, out);
    Array_Derivative(out - 3, n, 0.0075, 0.0, 0.0, out); // partial overlap
    ASSERT_TRUE(pages_.writable(2));

    ASSERT_TRUE(pages_.read_only(3));
    L_array_bg(in_place, n, 5, 10, in_place);
    L_Si_to_RCS(in_place, n, 0.0075, 1, in_place);
    RCS_LRCS(in_place, n, in_place);
    B_Correction(in_place, n, n - 1, in_place);
    kavo(in_place, n, 288.15, 1013.0, in_place);
    Array_Derivative(in_place, n, 0.0075, 0.0, 0.0, in_place);
    Acof(in_place, n, 0.0075, out); // beta and tau both end before read-only pages
    ASSERT_TRUE(pages_.writable(3));
}

// B_Correction writes the bins it clears and no other: kept bins are not
// even written back with their own value.
TEST_F(Untouched, BCorrectionWritesOnlyTheBinsItClears)
{
    constexpr uint32_t n = 1000;
    double *in = pages_.page(0);
    double *out = pages_.page(1);
    const double kept[] = {0.0, -0.0, 1.0, kInf, 5e-324, 1e300};
    for (uint32_t i = 0; i < n; ++i) {
        in[i] = kept[i % 6];
        out[i] = static_cast<double>(i) - 500.5; // any values, kept as they are
    }
    const std::vector<double> before(out, out + n);
    ASSERT_TRUE(pages_.read_only(0, 2));
    // No sample negative or NaN and no bin past last_bin: nothing is written.
    B_Correction(in, n, n - 1, out);
    B_Correction(in, n, UINT32_MAX, out);
    B_Correction(in, n, n, out);
    B_Correction(in, n, n - 1, in); // in place, nothing to clip
    ASSERT_TRUE(pages_.writable(0, 2));
    for (uint32_t i = 0; i < n; ++i)
        ASSERT_EQ(bits(out[i]), bits(before[i])) << "bin " << i;

    // The output's first page holds only kept bins and is read-only; on the
    // next page bins are cleared by sign and by position.
    const uint32_t m = static_cast<uint32_t>(kPage) + 300;
    const uint32_t last = static_cast<uint32_t>(kPage) + 200;
    double *mask = pages_.page(0); // pages 0 and 1
    double *dst = pages_.page(2);  // pages 2 and 3
    for (uint32_t i = 0; i < m; ++i) {
        dst[i] = 7.0;
        mask[i] = (i < kPage || i % 3 == 2) ? 1.0 : (i % 3 == 0 ? -1.0 : kNaN);
    }
    ASSERT_TRUE(pages_.read_only(2));
    B_Correction(mask, m, last, dst);
    ASSERT_TRUE(pages_.writable(2));
    for (uint32_t i = 0; i < m; ++i) {
        const bool cleared = i > last || !(mask[i] >= 0.0);
        ASSERT_EQ(bits(dst[i]), cleared ? 0u : bits(7.0)) << "bin " << i;
    }
}

} // namespace
