// Whole pages of memory with an access right of their own, for tests that
// must show that a routine does not touch memory at all: no access (any read
// or write faults) or read only (any write faults, even of the value already
// there).  A fault ends the test program, which is the failure.
#ifndef KAVO_TESTS_SUPPORT_PROTECTED_MEMORY_H
#define KAVO_TESTS_SUPPORT_PROTECTED_MEMORY_H

#include <cstddef>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <sys/mman.h>
#endif

namespace kavo_test {

class ProtectedPages {
  public:
    static constexpr std::size_t kPage = 65536; // a multiple of every page size in use
    static constexpr std::size_t kDoublesPerPage = kPage / sizeof(double);

    explicit ProtectedPages(std::size_t pages) : bytes_(pages * kPage)
    {
#if defined(_WIN32)
        base_ = VirtualAlloc(nullptr, bytes_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
#else
        base_ = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base_ == MAP_FAILED)
            base_ = nullptr;
#endif
    }
    ~ProtectedPages()
    {
        if (!base_)
            return;
#if defined(_WIN32)
        VirtualFree(base_, 0, MEM_RELEASE);
#else
        munmap(base_, bytes_);
#endif
    }
    ProtectedPages(const ProtectedPages &) = delete;
    ProtectedPages &operator=(const ProtectedPages &) = delete;

    bool ok() const
    {
        return base_ != nullptr;
    }
    double *page(std::size_t k)
    {
        return static_cast<double *>(base_) + k * kDoublesPerPage;
    }

    // Page k (and count - 1 more) become unreadable, read-only or writable.
    bool no_access(std::size_t k, std::size_t count = 1)
    {
        return protect(k, count, 0);
    }
    bool read_only(std::size_t k, std::size_t count = 1)
    {
        return protect(k, count, 1);
    }
    bool writable(std::size_t k, std::size_t count = 1)
    {
        return protect(k, count, 2);
    }

  private:
    bool protect(std::size_t k, std::size_t count, int right)
    {
        void *p = page(k);
#if defined(_WIN32)
        const DWORD modes[] = {PAGE_NOACCESS, PAGE_READONLY, PAGE_READWRITE};
        DWORD old;
        return VirtualProtect(p, count * kPage, modes[right], &old) != 0;
#else
        const int modes[] = {PROT_NONE, PROT_READ, PROT_READ | PROT_WRITE};
        return mprotect(p, count * kPage, modes[right]) == 0;
#endif
    }

    std::size_t bytes_;
    void *base_ = nullptr;
};

// One page that may be neither read nor written, for the arrays a call must
// not touch at all.  at() points into the middle of the page, so an access
// before the pointer faults as well as one after it.
class NoAccessPage {
  public:
    NoAccessPage() : ok_(pages_.ok() && pages_.no_access(0)) {}
    bool ok() const { return ok_; }
    double *at() { return pages_.page(0) + ProtectedPages::kDoublesPerPage / 2; }

  private:
    ProtectedPages pages_{1};
    bool ok_;
};

} // namespace kavo_test

#endif
