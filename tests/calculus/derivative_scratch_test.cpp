// Array_Derivative when the heap has nothing to give: separate and identical
// arrays need no scratch copy and still get their derivatives; a partial
// overlap, whose scratch copy cannot be had, leaves both arrays untouched
// (and, with counts near INT32_MAX on small arrays, reads nothing beyond
// them) instead of crashing.
//
// Each case runs in a child process whose address-space limit is lowered
// just above what it already maps, so that no further allocation of a
// megabyte or more can succeed.
#include <gtest/gtest.h>

#if defined(__linux__)

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "kavo.h"
#include "literal/calculus_literal.h"
#include "support/bits.h"
#include "support/random_profile.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KAVO_TEST_SHADOW_MEMORY 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) ||                         \
    __has_feature(memory_sanitizer)
#define KAVO_TEST_SHADOW_MEMORY 1
#endif
#endif

namespace {

#if !defined(KAVO_TEST_SHADOW_MEMORY)

using kavo_test::bits;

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

#else

TEST(DerivativeScratchDeathTest, WithoutHeapOnlyPartialOverlapsGiveUp)
{
    GTEST_SKIP() << "sanitizer shadow memory does not fit an address-space limit";
}

#endif

} // namespace

#endif // __linux__
