// Array_Derivative: central differences (x[i+1] - x[i-1]) / (spacing +
// spacing) on separate arrays, in place and on overlapping arrays, checked
// against the literal form through the extended sequence bit for bit.  On
// separate arrays every derivative comes straight from the input; in place
// blocks of derivatives are formed before they overwrite the values,
// carrying the last value of each block over to the next; a partial overlap
// takes a scratch copy from the heap, and does nothing when it cannot have
// one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "kavo.h"
#include "literal/calculus_literal.h"
#include "support/bits.h"
#include "support/named_case.h"
#include "support/protected_memory.h"
#include "support/random_profile.h"

using kavo_test::bits;
using kavo_test::kInf;
using kavo_test::kNaN;
using kavo_test::random_profile;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KAVO_TEST_SHADOW_MEMORY 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) ||                         \
    __has_feature(memory_sanitizer)
#define KAVO_TEST_SHADOW_MEMORY 1
#endif
#endif

namespace {

constexpr double kUntouched = -12345.678; // fills output slots beyond count

// ---- Worked values ---------------------------------------------------------

struct DerivativeCase : kavo_test::Named {
    std::vector<double> input;
    double spacing, before, after;
    std::vector<double> expected;
};

class Derivative : public ::testing::TestWithParam<DerivativeCase> {};

// Separate arrays (input left as it was, nothing written past count) and in
// place give the expected values.
TEST_P(Derivative, SeparateAndInPlace)
{
    const DerivativeCase &c = GetParam();
    const int32_t n = static_cast<int32_t>(c.input.size());
    std::vector<double> in = c.input, out(c.input.size() + 1, kUntouched);
    Array_Derivative(in.data(), n, c.spacing, c.before, c.after, out.data());
    for (int32_t i = 0; i < n; ++i) {
        EXPECT_SAME(out[i], c.expected[i]) << "element " << i;
        EXPECT_SAME(in[i], c.input[i]) << "input changed at " << i;
    }
    EXPECT_SAME(out[n], kUntouched) << "written past count";

    std::vector<double> same = c.input;
    Array_Derivative(same.data(), n, c.spacing, c.before, c.after, same.data());
    for (int32_t i = 0; i < n; ++i)
        EXPECT_SAME(same[i], c.expected[i]) << "in place, element " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Values, Derivative,
    ::testing::Values(
        DerivativeCase{{"squares"}, {1, 4, 9, 16}, 1.0, 0.0, 25.0, {2, 4, 6, 8}},
        DerivativeCase{{"squares_half_spacing"}, {1, 4, 9, 16}, 0.5, 0.0, 25.0, {4, 8, 12, 16}},
        DerivativeCase{
            {"squares_negative_spacing"}, {1, 4, 9, 16}, -1.0, 0.0, 25.0, {-2, -4, -6, -8}},
        // One element: its own value has no effect, infinite or not.
        DerivativeCase{{"single"}, {7}, 2.0, 1.0, 5.0, {1.0}},
        DerivativeCase{{"single_infinite"}, {kInf}, 2.0, 1.0, 5.0, {1.0}},
        DerivativeCase{{"two"}, {3, 10}, 1.0, 1.0, 4.0, {4.5, 0.5}},
        // The middle derivative skips the NaN of its own element.
        DerivativeCase{{"own_value_skipped"}, {1, kNaN, 3}, 1.0, 0.0, 4.0, {kNaN, 1.0, kNaN}},
        DerivativeCase{{"infinities"}, {kInf, 0, kInf}, 1.0, 0.0, 0.0, {0.0, kNaN, 0.0}},
        // Differences 5, 4, -2 and 0 over a zero step.
        DerivativeCase{{"zero_spacing"}, {1, 5, 5, 3}, 0.0, 0.0, 5.0, {kInf, kInf, -kInf, kNaN}},
        DerivativeCase{
            {"negative_zero_spacing"}, {1, 5, 5, 3}, -0.0, 0.0, 5.0, {-kInf, -kInf, kInf, kNaN}},
        // (1 - 1) / 2 is +0.0, over a negative step -0.0.
        DerivativeCase{{"flat"}, {1, 1}, 1.0, 1.0, 1.0, {0.0, 0.0}},
        DerivativeCase{{"flat_negative_spacing"}, {1, 1}, -1.0, 1.0, 1.0, {-0.0, -0.0}}),
    kavo_test::CaseName{});

// Each difference is rounded and then divided by spacing + spacing: no
// multiplication by a reciprocal, no division of each value on its own.
// Negative spacings too: that they negate the derivatives exactly holds for
// any of those forms, the bits of the literal one only for it.
TEST(Derivative, MatchesTheLiteralFormBitForBit)
{
    const struct {
        size_t n;
        uint64_t seed;
        double before, after;
    } data[] = {{2000, 11, 0.1, -2.9}, {500, 5, 1.25, -3.5}};
    for (const auto &p : data) {
        const std::vector<double> x = random_profile(p.n, p.seed);
        const int32_t n = static_cast<int32_t>(x.size());
        for (double spacing :
             {0.0075, 0.3, 1.0 / 3.0, -7.5, 1e-300, 1e300, 1e308, 5e-324, 0.015, -0.015}) {
            SCOPED_TRACE(::testing::Message() << "spacing " << spacing << ", " << n << " values");
            std::vector<double> want(x.size());
            kavo_literal::array_derivative(x.data(), n, spacing, p.before, p.after, want.data());
            std::vector<double> out(x.size());
            Array_Derivative(x.data(), n, spacing, p.before, p.after, out.data());
            for (size_t i = 0; i < x.size(); ++i)
                ASSERT_SAME(out[i], want[i]) << "element " << i;
        }
    }
}

// The usual rewrites of the literal form round differently: on this profile
// the library's derivatives differ from each of them.
TEST(Derivative, IsNeitherRewriteOfTheLiteralForm)
{
    const std::vector<double> x = random_profile(2000, 11);
    const int32_t n = static_cast<int32_t>(x.size());
    std::vector<double> out(x.size());
    Array_Derivative(x.data(), n, 0.0075, 0.1, -2.9, out.data());
    const double d = 0.0075 + 0.0075;
    int by_reciprocal = 0, divided_apart = 0;
    for (size_t i = 1; i + 1 < x.size(); ++i) {
        by_reciprocal += bits((x[i + 1] - x[i - 1]) * (1.0 / d)) != bits(out[i]);
        divided_apart += bits(x[i + 1] / d - x[i - 1] / d) != bits(out[i]);
    }
    EXPECT_GT(by_reciprocal, 0);
    EXPECT_GT(divided_apart, 0);
}

// count < 1 reads and writes nothing: null arrays, and arrays in memory that
// faults on any access (separate, the same, or overlapping), are never
// touched.
TEST(Derivative, NonPositiveCountTouchesNothing)
{
    kavo_test::NoAccessPage none;
    ASSERT_TRUE(none.ok()) << "no inaccessible memory";
    double *const a = none.at() - 2000, *const b = none.at() + 2000;
    for (int32_t count : {INT32_MIN, INT32_MIN + 1, -1000000, -2, -1, 0}) {
        SCOPED_TRACE(count);
        Array_Derivative(nullptr, count, 1.0, 0.0, 0.0, nullptr);
        Array_Derivative(a, count, 1.0, 0.0, 0.0, b);
        Array_Derivative(a, count, 0.0075, 1.0, 2.0, a);
        Array_Derivative(a, count, 0.0075, 1.0, 2.0, a + 1); // would overlap partially
    }
}

// The scratch array of a partial overlap takes (count + 2) * 8 bytes, worked
// out in 64 bits: for count = INT32_MAX that is 16 GiB, beyond a 32-bit
// address space, so nothing may be read or written (an int32 count + 2 would
// overflow, a 32-bit byte count wrap to a small block).  On a 64-bit host the
// allocation may succeed, and the caller would owe 16 GiB of arrays.
TEST(Derivative, ScratchBeyondThe32BitAddressSpaceTouchesNothing)
{
    if (sizeof(void *) >= 8)
        GTEST_SKIP() << "a 16 GiB scratch array fits a 64-bit address space";
    kavo_test::NoAccessPage none;
    ASSERT_TRUE(none.ok()) << "no inaccessible memory";
    Array_Derivative(none.at(), INT32_MAX, 1.0, 0.0, 0.0, none.at() + 1);
}

// ---- Blocks in place ---------------------------------------------------------

// Counts on and around the in-place block boundaries (256 values), in place
// and separate.
class DerivativeBlocks : public ::testing::TestWithParam<kavo_test::Row<int32_t>> {};

TEST_P(DerivativeBlocks, InPlaceAndSeparateEqualTheLiteral)
{
    const int32_t n = GetParam().value;
    const std::vector<double> x = random_profile(static_cast<size_t>(n), 500u + n);
    const double spacing = 0.0075, before = -3.25, after = 1e-3;
    std::vector<double> want(x.size());
    kavo_literal::array_derivative(x.data(), n, spacing, before, after, want.data());

    std::vector<double> out(x.size());
    Array_Derivative(x.data(), n, spacing, before, after, out.data());
    std::vector<double> same = x;
    Array_Derivative(same.data(), n, spacing, before, after, same.data());
    for (int32_t i = 0; i < n; ++i) {
        ASSERT_SAME(out[i], want[i]) << "separate, element " << i;
        ASSERT_SAME(same[i], want[i]) << "in place, element " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Counts, DerivativeBlocks,
                         ::testing::ValuesIn(kavo_test::rows<int32_t>(
                             "count", {1, 2, 3, 255, 256, 257, 258, 511, 512, 513, 769, 4099})),
                         kavo_test::CaseName{});

// ---- Overlapping arrays ----------------------------------------------------

// output = input + shift elements, inside one buffer.  Every placement gives
// the values of separate arrays, and the buffer outside output keeps what it
// held.
struct Placement : kavo_test::Named {
    int32_t count;
    int32_t shift;
};

std::vector<Placement> placements()
{
    std::vector<Placement> all;
    for (int32_t n : {1, 2, 3, 5, 64, 1001}) {
        std::vector<int32_t> shifts = {0, 1, -1, 2, -2, 3, -3, n / 2, -n / 2, n - 1, 1 - n, n, -n};
        std::sort(shifts.begin(), shifts.end());
        shifts.erase(std::unique(shifts.begin(), shifts.end()), shifts.end());
        for (int32_t s : shifts)
            all.push_back({{"count" + std::to_string(n) + "_shift" + (s < 0 ? "minus" : "") +
                            std::to_string(s < 0 ? -s : s)},
                           n,
                           s});
    }
    return all;
}

class Overlap : public ::testing::TestWithParam<Placement> {};

TEST_P(Overlap, EqualsSeparateArrays)
{
    const int32_t n = GetParam().count, shift = GetParam().shift;
    const int32_t lead = std::max(0, -shift), tail = std::max(0, shift);
    const std::vector<double> x = random_profile(static_cast<size_t>(n), 1000u + n);
    const double spacing = 0.0075, before = 0.7, after = -1.3;
    std::vector<double> want(x.size());
    kavo_literal::array_derivative(x.data(), n, spacing, before, after, want.data());

    // input at buffer[lead], output at buffer[lead + shift].
    std::vector<double> buffer(static_cast<size_t>(lead + n + tail), kUntouched);
    std::copy(x.begin(), x.end(), buffer.begin() + lead);
    const std::vector<double> original = buffer;
    double *input = buffer.data() + lead;
    Array_Derivative(input, n, spacing, before, after, input + shift);

    for (int32_t k = 0; k < lead + n + tail; ++k) {
        const int32_t i = k - lead - shift; // output index of buffer slot k
        if (i >= 0 && i < n)
            ASSERT_SAME(buffer[k], want[i]) << "output element " << i;
        else
            ASSERT_SAME(buffer[k], original[k]) << "buffer slot " << k << " outside output";
    }
}

INSTANTIATE_TEST_SUITE_P(Shifts, Overlap, ::testing::ValuesIn(placements()), kavo_test::CaseName{});

// ---- Without a heap ----------------------------------------------------------

// Separate and identical arrays need no scratch copy and still get their
// derivatives; a partial overlap, whose scratch copy cannot be had, leaves
// both arrays untouched (and, with counts near INT32_MAX on small arrays,
// reads nothing beyond them) instead of crashing.  The cases run in a child
// process whose address-space limit is lowered just above what it already
// maps, so that no further allocation of a megabyte or more can succeed.
#if defined(__linux__) && !defined(KAVO_TEST_SHADOW_MEMORY)

constexpr int32_t kCount = 1 << 21;                                     // 16 MiB a profile
constexpr size_t kScratchBytes = (size_t{kCount} + 2) * sizeof(double); // what a copy needs

// Bytes of address space the process maps now.
size_t mapped_bytes()
{
    unsigned long pages = 0;
    std::FILE *f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr)
        return 0;
    const int got = std::fscanf(f, "%lu", &pages);
    std::fclose(f);
    return got == 1 ? pages * static_cast<size_t>(sysconf(_SC_PAGESIZE)) : 0;
}

// Maps the stack down far enough for the calls below, before the limit
// forbids it to grow.
__attribute__((noinline)) void touch_stack()
{
    volatile char pad[256 * 1024];
    for (size_t i = 0; i < sizeof pad; i += 4096)
        pad[i] = 0;
}

// Exit codes of the child, so that a failure says which step went wrong.
enum Step : int {
    kDone = 0,
    kSetup = 10,     // could not map the arrays or lower the limit
    kHeapStillGives, // the limit does not stop a scratch-sized allocation
    kSeparateWrong,  // separate arrays: wrong values or input changed
    kInPlaceWrong,   // same array: wrong values
    kPartialWrote,   // partial overlap: something was written
    kHugeCountWrote, // partial overlap, count near INT32_MAX: something written
};

int run_without_heap()
{
    const std::vector<double> x = kavo_test::random_profile(kCount, 99);
    std::vector<double> want(x.size());
    kavo_literal::array_derivative(x.data(), kCount, 0.0075, 0.5, -0.5, want.data());
    const size_t n = static_cast<size_t>(kCount);

    // Three profiles and one spare slot, mapped before the limit.
    const size_t bytes = (3 * n + 1) * sizeof(double);
    void *map = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED)
        return kSetup;
    double *const input = static_cast<double *>(map);
    double *const separate = input + n;
    double *const shifted = separate + n; // n + 1 slots: input at +1, output at +0
    for (size_t i = 0; i < n; ++i) {
        input[i] = x[i];
        separate[i] = -1.0;
        shifted[i + 1] = x[i];
    }
    shifted[0] = -1.0;
    touch_stack();

    const size_t limit = mapped_bytes() + (1u << 20);
    const rlimit lowered = {limit, limit};
    if (limit <= (1u << 20) || setrlimit(RLIMIT_AS, &lowered) != 0)
        return kSetup;
    // Through a volatile pointer: Clang may otherwise drop a malloc whose
    // block is only freed and take it as successful.
    void *(*volatile allocate)(size_t) = std::malloc;
    void *probe = allocate(kScratchBytes);
    if (probe != nullptr) {
        std::free(probe);
        return kHeapStillGives;
    }

    Array_Derivative(input, kCount, 0.0075, 0.5, -0.5, separate);
    for (size_t i = 0; i < n; ++i)
        if (bits(separate[i]) != bits(want[i]) || bits(input[i]) != bits(x[i]))
            return kSeparateWrong;

    Array_Derivative(input, kCount, 0.0075, 0.5, -0.5, input);
    for (size_t i = 0; i < n; ++i)
        if (bits(input[i]) != bits(want[i]))
            return kInPlaceWrong;

    // Output one element before input, and one after.
    Array_Derivative(shifted + 1, kCount, 0.0075, 0.5, -0.5, shifted);
    Array_Derivative(shifted, kCount - 1, 0.0075, 0.5, -0.5, shifted + 1);
    if (bits(shifted[0]) != bits(-1.0))
        return kPartialWrote;
    for (size_t i = 0; i < n; ++i)
        if (bits(shifted[i + 1]) != bits(x[i]))
            return kPartialWrote;

    // count + 2 does not fit int32, (count + 2) * 8 not 32 bits: the copy is
    // never made and the six doubles here are all that is touched.
    double small[6] = {1, 2, 3, 4, 5, 6};
    for (int32_t count : {INT32_MAX, INT32_MAX - 1, INT32_MAX / 8 + 1}) {
        Array_Derivative(small + 2, count, 1.0, 0.0, 0.0, small + 3);
        Array_Derivative(small + 2, count, 1.0, 0.0, 0.0, small + 1);
    }
    for (int i = 0; i < 6; ++i)
        if (bits(small[i]) != bits(static_cast<double>(i + 1)))
            return kHugeCountWrote;
    return kDone;
}

TEST(DerivativeScratchDeathTest, WithoutHeapOnlyPartialOverlapsGiveUp)
{
    // A fresh process: the heap of this one may hold large freed blocks.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(run_without_heap()), ::testing::ExitedWithCode(kDone), "");
}

#elif defined(__linux__)

TEST(DerivativeScratchDeathTest, WithoutHeapOnlyPartialOverlapsGiveUp)
{
    GTEST_SKIP() << "sanitizer shadow memory does not fit an address-space limit";
}

#endif

} // namespace
