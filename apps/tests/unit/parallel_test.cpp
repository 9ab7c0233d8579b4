// The default number of threads (-j 0): the CPUs of the process's affinity
// mask, not all of the machine's, so that `taskset -c 0 kavo-retrieve` or a
// container's cpuset runs one thread a CPU it may use.  The ordered pool
// with tasks posted from its sink (a writer's compression): where they run,
// that the threads stay for at_end, and what a failure leaves.
#include "parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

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

// A sink that gathers its items in groups of four and posts a task for
// each full group, as the netCDF writer does with a chunk's profiles, and
// at_end posts the last, partial group and waits for every group: each task
// ran once, on a pool thread whenever the pool has threads, and the items
// reached the sink in order on the calling thread.
struct PoolCase {
    unsigned jobs;
    bool thread_for_one_job;
    bool threads_expected; // the work and the tasks off the calling thread
};

class OrderedPoolTasks : public ::testing::TestWithParam<PoolCase> {};

TEST_P(OrderedPoolTasks, RunWhereThePoolRunsAndAllEnd)
{
    const PoolCase c = GetParam();
    constexpr size_t count = 30, per_task = 4;
    const std::thread::id caller = std::this_thread::get_id();
    kr::TaskQueue queue;
    std::vector<std::unique_ptr<kr::TaskGroup>> groups;
    std::vector<int> done(count, 0);
    std::atomic<int> tasks_on_caller{0}, work_on_caller{0};
    std::vector<size_t> sunk, gathered;
    auto post = [&] {
        groups.push_back(std::make_unique<kr::TaskGroup>(queue));
        groups.back()->post([&, items = gathered] {
            if (std::this_thread::get_id() == caller)
                ++tasks_on_caller;
            for (size_t i : items)
                done[i] += 1; // each item in one task: no two tasks touch one
        });
        gathered.clear();
    };
    kr::PoolExtras extras;
    extras.tasks = &queue;
    extras.thread_for_one_job = c.thread_for_one_job;
    extras.at_end = [&] {
        if (!gathered.empty())
            post();
        for (auto &g : groups)
            g->wait();
    };
    kr::ordered_parallel(
        count, c.jobs, 2 * c.jobs,
        [&](size_t i) {
            if (std::this_thread::get_id() == caller)
                ++work_on_caller;
            return i * 10;
        },
        [&](size_t i, size_t &r) {
            EXPECT_EQ(std::this_thread::get_id(), caller);
            EXPECT_EQ(r, i * 10);
            sunk.push_back(i);
            gathered.push_back(i);
            if (gathered.size() == per_task)
                post();
        },
        extras);
    ASSERT_EQ(sunk.size(), count);
    for (size_t i = 0; i < count; ++i) {
        EXPECT_EQ(sunk[i], i);
        EXPECT_EQ(done[i], 1) << "item " << i;
    }
    EXPECT_EQ(groups.size(), (count + per_task - 1) / per_task);
    for (auto &g : groups)
        EXPECT_TRUE(g->done());
    EXPECT_EQ(work_on_caller.load(), c.threads_expected ? 0 : static_cast<int>(count));
    EXPECT_EQ(tasks_on_caller.load(), c.threads_expected ? 0 : static_cast<int>(groups.size()));
}

INSTANTIATE_TEST_SUITE_P(Jobs, OrderedPoolTasks,
                         ::testing::Values(PoolCase{1, false, false}, PoolCase{1, true, true},
                                           PoolCase{2, false, true}, PoolCase{8, true, true}),
                         [](const ::testing::TestParamInfo<PoolCase> &info) {
                             return "j" + std::to_string(info.param.jobs) +
                                    (info.param.thread_for_one_job ? "_thread" : "");
                         });

// A group with no thread to serve its queue runs its tasks on the thread
// that waits, in the order posted, and hands on the first exception; a
// group dropped unwaited takes its tasks off the queue.
TEST(TaskGroup, WithoutServersTheWaiterRunsTheTasks)
{
    kr::TaskQueue queue;
    std::vector<int> order;
    {
        kr::TaskGroup g(queue);
        EXPECT_TRUE(g.done());
        for (int k = 0; k < 3; ++k)
            g.post([&order, k] { order.push_back(k); });
        EXPECT_FALSE(g.done());
        EXPECT_TRUE(queue.pending());
        g.wait();
        EXPECT_TRUE(g.done());
        EXPECT_FALSE(queue.pending());
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));

    kr::TaskGroup failing(queue);
    failing.post([] { throw std::runtime_error("first"); });
    failing.post([&order] { order.push_back(3); });
    failing.post([] { throw std::runtime_error("second"); });
    try {
        failing.wait();
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "first");
    }
    EXPECT_EQ(order.back(), 3);      // the tasks after the failure still ran
    EXPECT_NO_THROW(failing.wait()); // told once

    bool ran = false;
    {
        kr::TaskGroup dropped(queue);
        dropped.post([&ran] { ran = true; });
    }
    EXPECT_FALSE(queue.pending());
    EXPECT_FALSE(queue.run_one());
    EXPECT_FALSE(ran);
}

// A failed piece of work stops the pool before at_end, and the threads
// leave the tasks they had not started: the sink's group, waited for after
// the pool, runs them on the waiting thread.
TEST(OrderedPoolTasksOnFailure, TheWaiterRunsWhatTheThreadsLeft)
{
    kr::TaskQueue queue;
    kr::TaskGroup group(queue);
    std::atomic<int> ran{0};
    int posted = 0;
    bool at_end = false;
    kr::PoolExtras extras;
    extras.tasks = &queue;
    extras.at_end = [&] { at_end = true; };
    try {
        kr::ordered_parallel(
            100, 4, 8,
            [](size_t i) {
                if (i == 40)
                    throw std::runtime_error("profile 41");
                return i;
            },
            [&](size_t, size_t &) {
                ++posted;
                group.post([&ran] { ++ran; });
            },
            extras);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "profile 41");
    }
    EXPECT_FALSE(at_end);
    EXPECT_GE(posted, 1);
    EXPECT_LE(posted, 40);
    group.wait();
    EXPECT_EQ(ran.load(), posted);
    EXPECT_FALSE(queue.pending());
}

} // namespace
