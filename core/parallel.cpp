#include "parallel.h"

#if defined(__linux__)
#include <sched.h>
#elif defined(_WIN32)
#include <windows.h>
#endif

namespace kr {

unsigned affinity_cpus()
{
#if defined(__linux__)
    // The calling thread's mask (the process's, for the main thread), with
    // room for more CPUs than cpu_set_t holds when the kernel has them.
    for (int cpus = CPU_SETSIZE; cpus <= (1 << 16); cpus *= 2) {
        cpu_set_t *set = CPU_ALLOC(cpus);
        if (!set)
            return 0;
        const size_t size = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(size, set);
        const bool ok = sched_getaffinity(0, size, set) == 0;
        const int n = ok ? CPU_COUNT_S(size, set) : 0;
        CPU_FREE(set);
        if (ok)
            return n > 0 ? static_cast<unsigned>(n) : 0;
    }
    return 0;
#elif defined(_WIN32)
    DWORD_PTR process = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system))
        return 0;
    unsigned n = 0;
    for (; process; process &= process - 1)
        ++n;
    return n;
#else
    return 0;
#endif
}

unsigned default_jobs()
{
    if (const unsigned n = affinity_cpus())
        return n;
    const unsigned n = std::thread::hardware_concurrency();
    return n ? n : 1;
}

} // namespace kr
