// Arrays of doubles placed between guard zones, and the checks that the
// fuzz targets make after every call.
//
// Each array sits in a block of its own with kGuard doubles before and after
// it, filled with a signalling-NaN pattern that no computation produces.
// Under AddressSanitizer the guard zones are poisoned for the whole call, and
// so is any part of the array that the export may neither read nor write
// (forbid()): a single access there stops the run at the offending
// instruction.  Without AddressSanitizer (the replay build) the fill pattern
// still shows any write.  The start of the array is offset from a 64-byte
// boundary by 0 to 7 doubles, so vectorised loops meet every alignment.
#ifndef KAVO_FUZZ_SUPPORT_GUARDED_H
#define KAVO_FUZZ_SUPPORT_GUARDED_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/fuzz_input.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KAVO_FUZZ_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(KAVO_FUZZ_ASAN)
#define KAVO_FUZZ_ASAN 1
#endif
#ifdef KAVO_FUZZ_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace kavo_fuzz {

[[noreturn]] inline void fail(const char *routine, const char *what, std::size_t index, double got,
                              double expected)
{
    std::fprintf(stderr, "\nkavo fuzz: %s: %s, element %zu:\n  got      %s\n  expected %s\n",
                 routine, what, index, kavo_test::hex(got).c_str(),
                 kavo_test::hex(expected).c_str());
    std::abort();
}

[[noreturn]] inline void fail(const char *routine, const char *what)
{
    std::fprintf(stderr, "\nkavo fuzz: %s: %s\n", routine, what);
    std::abort();
}

// A computed result matches the literal one: the same bits, or both NaN
// (which NaN the arithmetic yields is not part of any result).
inline bool same_value(double got, double expected)
{
    return kavo_test::same(got, expected);
}

inline void poison(const void *p, std::size_t bytes)
{
#ifdef KAVO_FUZZ_ASAN
    ASAN_POISON_MEMORY_REGION(p, bytes);
#else
    (void)p;
    (void)bytes;
#endif
}

inline void unpoison(const void *p, std::size_t bytes)
{
#ifdef KAVO_FUZZ_ASAN
    ASAN_UNPOISON_MEMORY_REGION(p, bytes);
#else
    (void)p;
    (void)bytes;
#endif
}

class Guarded {
  public:
    static constexpr std::size_t kGuard = 16;

    Guarded(std::size_t n, unsigned misalign) : n_(n), lead_(kGuard + misalign % 8u)
    {
        total_ = lead_ + n_ + kGuard;
        const std::size_t bytes = (total_ * sizeof(double) + 63u) / 64u * 64u;
        block_ = static_cast<double *>(std::aligned_alloc(64, bytes));
        if (!block_)
            fail("harness", "out of memory");
        for (std::size_t i = 0; i < total_; ++i)
            block_[i] = from_bits(kPattern + i);
        poison_guards();
    }
    ~Guarded()
    {
        unpoison(block_, total_ * sizeof(double));
        std::free(block_);
    }
    Guarded(const Guarded &) = delete;
    Guarded &operator=(const Guarded &) = delete;

    double *data() { return block_ + lead_; }
    const double *data() const { return block_ + lead_; }
    std::size_t size() const { return n_; }
    double &operator[](std::size_t i) { return block_[lead_ + i]; }
    double operator[](std::size_t i) const { return block_[lead_ + i]; }
    std::vector<double> copy() const { return std::vector<double>(data(), data() + n_); }

    // No access to elements [first, first + count) until allow_all().
    void forbid(std::size_t first, std::size_t count)
    {
        if (first >= n_)
            return;
        if (count > n_ - first)
            count = n_ - first;
        poison(data() + first, count * sizeof(double));
    }
    void forbid_all() { forbid(0, n_); }
    void allow_all() { unpoison(data(), n_ * sizeof(double)); }

    // The guard zones still hold their pattern.
    void check_guards(const char *routine, const char *array) const
    {
        unpoison(block_, total_ * sizeof(double));
        for (std::size_t i = 0; i < total_; ++i) {
            if (i == lead_)
                i += n_;
            if (i >= total_)
                break;
            if (to_bits(block_[i]) != kPattern + i) {
                std::fprintf(stderr, "\nkavo fuzz: %s wrote outside %s (%s the array)\n", routine,
                             array, i < lead_ ? "before" : "after");
                fail(routine, "guard zone written", i, block_[i], from_bits(kPattern + i));
            }
        }
        poison_guards();
    }

  private:
    static constexpr std::uint64_t kPattern = 0x7FF4DEAD00000000ull;

    void poison_guards() const
    {
        poison(block_, lead_ * sizeof(double));
        poison(block_ + lead_ + n_, kGuard * sizeof(double));
    }

    double *block_;
    std::size_t n_, lead_, total_;
};

// got against the literal model, element by element: elements
// [write_first, write_first + write_count) are results and compare as
// same_value(); every other element must keep its exact bits.
inline void expect_array(const char *routine, const char *array, const double *got,
                         const std::vector<double> &model, std::size_t write_first,
                         std::size_t write_count)
{
    for (std::size_t i = 0; i < model.size(); ++i) {
        const bool result = i >= write_first && i - write_first < write_count;
        if (result ? !same_value(got[i], model[i]) : to_bits(got[i]) != to_bits(model[i]))
            fail(routine, result ? array : "element outside the written bins changed", i, got[i],
                 model[i]);
    }
}

inline void expect_untouched(const char *routine, const double *got,
                             const std::vector<double> &before)
{
    expect_array(routine, "", got, before, 0, 0);
}

} // namespace kavo_fuzz

#endif
