// A small pool over independent pieces of work (profiles of a series,
// realisations of a Monte-Carlo run) whose results are handed on in input
// order, so that what is written never depends on the number of threads.
#ifndef KAVO_RETRIEVE_PARALLEL_H
#define KAVO_RETRIEVE_PARALLEL_H

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace kr {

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

// Runs work(i) for i = 0 .. count - 1 on `jobs` threads and calls sink(i,
// result) on the calling thread for i in ascending order, as soon as each
// is ready.  At most `window` results wait to be sunk, which bounds the
// memory held.  An exception thrown by work or sink stops the run and is
// rethrown here once every thread has finished.
template <class Work, class Sink>
void ordered_parallel(size_t count, unsigned jobs, size_t window, Work work, Sink sink)
{
    using Result = decltype(work(size_t{0}));
    if (jobs <= 1 || count <= 1) {
        for (size_t i = 0; i < count; ++i) {
            Result r = work(i);
            sink(i, r);
        }
        return;
    }
    window = window < jobs ? jobs : window;
    std::vector<std::optional<Result>> slot(window);
    std::mutex m;
    std::condition_variable cv;
    size_t next_claim = 0, next_sink = 0;
    std::exception_ptr failure;

    auto worker = [&] {
        for (;;) {
            size_t i;
            {
                std::unique_lock<std::mutex> lock(m);
                cv.wait(lock, [&] {
                    return failure || next_claim >= count || next_claim < next_sink + window;
                });
                if (failure || next_claim >= count)
                    return;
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
        for (size_t i = 0; i < count; ++i) {
            Result r;
            {
                std::unique_lock<std::mutex> lock(m);
                cv.wait(lock, [&] { return failure || slot[i % window].has_value(); });
                if (failure)
                    break;
                r = std::move(*slot[i % window]);
                slot[i % window].reset();
                ++next_sink;
            }
            cv.notify_all();
            sink(i, r);
        }
    } catch (...) {
        std::lock_guard<std::mutex> lock(m);
        if (!failure)
            failure = std::current_exception();
    }
    cv.notify_all();
    for (std::thread &t : threads)
        t.join();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace kr

#endif
