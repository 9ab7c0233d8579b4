// The default number of threads (-j 0): the CPUs of the process's affinity
// mask, not all of the machine's, so that `taskset -c 0 kavo-retrieve` or a
// container's cpuset runs one thread a CPU it may use.
#include "parallel.h"

#include <gtest/gtest.h>

#if defined(__linux__)
#include <sched.h>
#endif

namespace {

#if defined(__linux__)

// The calling thread's mask, narrowed to its first `count` CPUs.
cpu_set_t first_cpus(const cpu_set_t &mask, int count)
{
    cpu_set_t out;
    CPU_ZERO(&out);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu)
        if (CPU_ISSET(cpu, &mask)) {
            CPU_SET(cpu, &out);
            ++taken;
        }
    return out;
}

TEST(DefaultJobs, CountTheCpusOfTheAffinityMask)
{
    cpu_set_t mask;
    CPU_ZERO(&mask);
    ASSERT_EQ(sched_getaffinity(0, sizeof mask, &mask), 0);
    const int all = CPU_COUNT(&mask);
    EXPECT_EQ(kr::default_jobs(), static_cast<unsigned>(all));
    EXPECT_EQ(kr::affinity_cpus(), static_cast<unsigned>(all));

    // Narrowed as taskset -c would: one CPU, then two where there are two.
    for (const int count : {1, 2}) {
        if (count > all)
            continue;
        const cpu_set_t narrow = first_cpus(mask, count);
        ASSERT_EQ(sched_setaffinity(0, sizeof narrow, &narrow), 0);
        EXPECT_EQ(kr::default_jobs(), static_cast<unsigned>(count));
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof mask, &mask), 0);
    EXPECT_EQ(kr::default_jobs(), static_cast<unsigned>(all));
}

#else

TEST(DefaultJobs, CountTheCpusOfTheAffinityMask)
{
    EXPECT_GE(kr::default_jobs(), 1u);
}

#endif

} // namespace
