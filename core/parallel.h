// A small pool over independent pieces of work (profiles of a series,
// realisations of a Monte-Carlo run) whose results are handed on in input
// order, so that what is written never depends on the number of threads.
#ifndef KAVO_RETRIEVE_PARALLEL_H
#define KAVO_RETRIEVE_PARALLEL_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace kr {

class TaskGroup;

// Pieces of work handed to a pool's threads from outside its ordered work:
// a writer, on the pool's calling thread, posts the compression of the
// chunks it has gathered, and the pool's threads run such tasks before
// they claim their next piece of work (ordered_parallel's PoolExtras).  A
// task belongs to a TaskGroup, which its poster waits for.  While no thread
// serves the queue (before or after a pool, or a writer used on its own)
// TaskGroup::wait runs the tasks on the waiting thread, so nothing waits
// for a thread that is not there.  Tasks run in the order posted.
class TaskQueue {
  public:
    TaskQueue() = default;
    TaskQueue(const TaskQueue &) = delete;
    TaskQueue &operator=(const TaskQueue &) = delete;

    // Runs the oldest pending task on the calling thread; false when none
    // was pending.
    bool run_one();
    // A task waits to be run (read without the queue's lock).
    bool pending() const { return pending_.load() != 0; }

    // A thread serving the queue, for as long as it lives (the pool's
    // workers): while one does, TaskGroup::wait blocks rather than run
    // tasks itself.
    class Server {
      public:
        explicit Server(TaskQueue &q);
        ~Server();
        Server(const Server &) = delete;
        Server &operator=(const Server &) = delete;

      private:
        TaskQueue &q_;
    };

    // Calls wake() after every post, under the queue's lock, for as long as
    // it lives: how a pool learns of a task while its threads wait for
    // work.  wake must not take the queue's lock.  One at a time.
    class Waker {
      public:
        Waker(TaskQueue &q, std::function<void()> wake);
        ~Waker();
        Waker(const Waker &) = delete;
        Waker &operator=(const Waker &) = delete;

      private:
        TaskQueue &q_;
    };

  private:
    friend class TaskGroup;
    struct Task {
        TaskGroup *group;
        std::function<void()> run;
    };
    std::mutex m_;
    std::condition_variable ended_; // a task ended, or a server left
    std::deque<Task> tasks_;
    std::atomic<size_t> pending_{0};
    unsigned servers_ = 0;
    std::function<void()> wake_;
};

// Tasks posted to a queue together, and waited for together.  Dropped with
// tasks not yet run, it takes them off the queue and waits for those that
// are running.
class TaskGroup {
  public:
    explicit TaskGroup(TaskQueue &q) : q_(q) {}
    ~TaskGroup();
    TaskGroup(const TaskGroup &) = delete;
    TaskGroup &operator=(const TaskGroup &) = delete;

    void post(std::function<void()> task);
    // Every task posted has ended (run, or thrown).
    bool done();
    // Until done(): runs pending tasks itself while no thread serves the
    // queue.  Rethrows the first exception a task of the group threw.
    void wait();

  private:
    friend class TaskQueue;
    TaskQueue &q_;
    size_t unfinished_ = 0; // under the queue's lock
    std::exception_ptr failure_;
};

// Objects handed out to the threads of a pool and back, so that their
// buffers serve one piece of work after another: take() gives a free one
// (a new one when none is free), give() returns it.
template <class T> class FreeList {
  public:
    std::unique_ptr<T> take()
    {
        {
            std::lock_guard<std::mutex> lock(m_);
            if (!free_.empty()) {
                std::unique_ptr<T> p = std::move(free_.back());
                free_.pop_back();
                return p;
            }
        }
        return std::make_unique<T>();
    }
    void give(std::unique_ptr<T> p)
    {
        std::lock_guard<std::mutex> lock(m_);
        free_.push_back(std::move(p));
    }

  private:
    std::mutex m_;
    std::vector<std::unique_ptr<T>> free_;
};

// The CPUs the process may run on: those of its affinity mask
// (sched_getaffinity on Linux, GetProcessAffinityMask on Windows; taskset,
// cgroups' cpusets and job objects narrow it); 0 where it cannot be told.
unsigned affinity_cpus();

// Threads for -j 0: the CPUs of the affinity mask, else every core the
// system reports (at least 1).
unsigned default_jobs();

// What a pool may do beyond its ordered work.
struct PoolExtras {
    // Tasks its threads run, before claiming more work, until the calling
    // thread is done with the sink and at_end; nullptr: none.
    TaskQueue *tasks = nullptr;
    // With jobs 1, one thread does the work while the calling thread sinks
    // (otherwise the calling thread does both).
    bool thread_for_one_job = false;
    // Called on the calling thread after the last sink, while the threads
    // still run the tasks (an output finishing its file); not after a
    // failure.
    std::function<void()> at_end;
};

// Runs work(i) for i = 0 .. count - 1 on `jobs` threads and calls sink(i,
// result) on the calling thread for i in ascending order, as soon as each
// is ready.  At most `window` results wait to be sunk, which bounds the
// memory held.  An exception thrown by work, sink or at_end stops the run
// and is rethrown here once every thread has finished; the threads then
// leave the tasks they have not started (TaskGroup::wait runs them).
template <class Work, class Sink>
void ordered_parallel(size_t count, unsigned jobs, size_t window, Work work, Sink sink,
                      const PoolExtras &extras)
{
    using Result = decltype(work(size_t{0}));
    const bool threaded = count > 1 && (jobs > 1 || (jobs == 1 && extras.thread_for_one_job));
    if (!threaded) {
        for (size_t i = 0; i < count; ++i) {
            Result r = work(i);
            sink(i, r);
        }
        if (extras.at_end)
            extras.at_end();
        return;
    }
    window = window < jobs ? jobs : window;
    std::vector<std::optional<Result>> slot(window);
    std::mutex m;
    std::condition_variable cv;
    size_t next_claim = 0, next_sink = 0;
    bool finished = false; // the sink and at_end are done
    std::exception_ptr failure;
    TaskQueue *const tasks = extras.tasks;
    std::optional<TaskQueue::Waker> waker;
    if (tasks)
        waker.emplace(*tasks, [&] {
            std::lock_guard<std::mutex> lock(m);
            cv.notify_all();
        });

    auto worker = [&] {
        std::optional<TaskQueue::Server> serving;
        if (tasks)
            serving.emplace(*tasks);
        for (;;) {
            if (tasks && tasks->run_one())
                continue;
            size_t i;
            {
                std::unique_lock<std::mutex> lock(m);
                const auto can_claim = [&] {
                    return next_claim < count && next_claim < next_sink + window;
                };
                // Without tasks a thread leaves once every piece is claimed;
                // with them, once the calling thread is done.
                const auto may_leave = [&] { return next_claim >= count && (!tasks || finished); };
                cv.wait(lock, [&] {
                    return failure || (tasks && tasks->pending()) || can_claim() || may_leave();
                });
                if (failure)
                    return;
                if (tasks && tasks->pending())
                    continue;
                if (!can_claim())
                    return; // may_leave()
                i = next_claim++;
            }
            try {
                Result r = work(i);
                std::lock_guard<std::mutex> lock(m);
                slot[i % window].emplace(std::move(r));
            } catch (...) {
                std::lock_guard<std::mutex> lock(m);
                if (!failure)
                    failure = std::current_exception();
            }
            cv.notify_all();
        }
    };
    std::vector<std::thread> threads;
    const unsigned n = jobs < count ? jobs : static_cast<unsigned>(count);
    for (unsigned t = 0; t < n; ++t)
        threads.emplace_back(worker);
    try {
        bool all_sunk = true;
        for (size_t i = 0; i < count; ++i) {
            Result r;
            {
                std::unique_lock<std::mutex> lock(m);
                cv.wait(lock, [&] { return failure || slot[i % window].has_value(); });
                if (failure) {
                    all_sunk = false;
                    break;
                }
                r = std::move(*slot[i % window]);
                slot[i % window].reset();
                ++next_sink;
            }
            cv.notify_all();
            sink(i, r);
        }
        if (all_sunk && extras.at_end)
            extras.at_end();
    } catch (...) {
        std::lock_guard<std::mutex> lock(m);
        if (!failure)
            failure = std::current_exception();
    }
    {
        std::lock_guard<std::mutex> lock(m);
        finished = true;
    }
    cv.notify_all();
    for (std::thread &t : threads)
        t.join();
    if (failure)
        std::rethrow_exception(failure);
}

template <class Work, class Sink>
void ordered_parallel(size_t count, unsigned jobs, size_t window, Work work, Sink sink)
{
    ordered_parallel(count, jobs, window, work, sink, PoolExtras{});
}

} // namespace kr

#endif
