// Allocations that fail above a size, as they would on a machine without
// the memory: the global operator new and delete replaced, every form but
// the aligned ones (left to the library, new and delete alike), for the test
// program that includes this header (in one source file only), and a scope
// that sets the size.  The readers must
// turn the std::bad_alloc into an InputError.
#ifndef KR_TEST_FAILING_ALLOCATION_H
#define KR_TEST_FAILING_ALLOCATION_H

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <new>

// The thread sanitizer's runtime defines operator new and delete itself, so
// they cannot be replaced there: its build leaves them alone and the tests
// that need the replacement skip (ASan's and the plain builds run them).
#if defined(__SANITIZE_THREAD__)
#define KR_TEST_ALLOCATION_HOOK 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KR_TEST_ALLOCATION_HOOK 0
#endif
#endif
#ifndef KR_TEST_ALLOCATION_HOOK
#define KR_TEST_ALLOCATION_HOOK 1
#endif

// At the start of a test that needs allocations to fail.
#define KR_TEST_SKIP_WITHOUT_ALLOCATION_HOOK()                                                     \
    do {                                                                                           \
        if (!KR_TEST_ALLOCATION_HOOK)                                                              \
            GTEST_SKIP() << "operator new cannot be replaced under the thread sanitizer";          \
    } while (0)

namespace kr_test {

inline std::atomic<std::size_t> fail_allocations_above{std::numeric_limits<std::size_t>::max()};

// While it lives, an allocation of more than `bytes` throws std::bad_alloc.
class FailAllocationsAbove {
  public:
    explicit FailAllocationsAbove(std::size_t bytes) { fail_allocations_above = bytes; }
    ~FailAllocationsAbove() { fail_allocations_above = std::numeric_limits<std::size_t>::max(); }
    FailAllocationsAbove(const FailAllocationsAbove &) = delete;
    FailAllocationsAbove &operator=(const FailAllocationsAbove &) = delete;
};

} // namespace kr_test

// GCC sees the replaced operator delete free what operator new returned,
// which here is malloc's.
#if KR_TEST_ALLOCATION_HOOK
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void *operator new(std::size_t n)
{
    if (n > kr_test::fail_allocations_above)
        throw std::bad_alloc();
    if (void *p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}

void *operator new[](std::size_t n)
{
    return ::operator new(n);
}

void *operator new(std::size_t n, const std::nothrow_t &) noexcept
{
    try {
        return ::operator new(n);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

void *operator new[](std::size_t n, const std::nothrow_t &) noexcept
{
    return ::operator new(n, std::nothrow);
}

void operator delete(void *p) noexcept
{
    std::free(p);
}

void operator delete[](void *p) noexcept
{
    std::free(p);
}

void operator delete(void *p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete[](void *p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete(void *p, const std::nothrow_t &) noexcept
{
    std::free(p);
}

void operator delete[](void *p, const std::nothrow_t &) noexcept
{
    std::free(p);
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif // KR_TEST_ALLOCATION_HOOK

#endif
