#include "parallel.h"

#if defined(__linux__)
#include <sched.h>
#elif defined(_WIN32)
#include <windows.h>
#endif

namespace kr {

bool TaskQueue::run_one()
{
    Task task{nullptr, {}};
    {
        std::lock_guard<std::mutex> lock(m_);
        if (tasks_.empty())
            return false;
        task = std::move(tasks_.front());
        tasks_.pop_front();
        pending_.fetch_sub(1);
    }
    std::exception_ptr failure;
    try {
        task.run();
    } catch (...) {
        failure = std::current_exception();
    }
    {
        std::lock_guard<std::mutex> lock(m_);
        if (failure && !task.group->failure_)
            task.group->failure_ = failure;
        --task.group->unfinished_;
    }
    ended_.notify_all();
    return true;
}

TaskQueue::Server::Server(TaskQueue &q) : q_(q)
{
    std::lock_guard<std::mutex> lock(q_.m_);
    ++q_.servers_;
}

TaskQueue::Server::~Server()
{
    {
        std::lock_guard<std::mutex> lock(q_.m_);
        --q_.servers_;
    }
    // A waiter may now have to run the tasks itself.
    q_.ended_.notify_all();
}

TaskQueue::Waker::Waker(TaskQueue &q, std::function<void()> wake) : q_(q)
{
    std::lock_guard<std::mutex> lock(q_.m_);
    q_.wake_ = std::move(wake);
}

TaskQueue::Waker::~Waker()
{
    std::lock_guard<std::mutex> lock(q_.m_);
    q_.wake_ = nullptr;
}

void TaskGroup::post(std::function<void()> task)
{
    std::lock_guard<std::mutex> lock(q_.m_);
    q_.tasks_.push_back({this, std::move(task)});
    ++unfinished_;
    q_.pending_.fetch_add(1);
    if (q_.wake_)
        q_.wake_();
}

bool TaskGroup::done()
{
    std::lock_guard<std::mutex> lock(q_.m_);
    return unfinished_ == 0;
}

void TaskGroup::wait()
{
    std::unique_lock<std::mutex> lock(q_.m_);
    while (unfinished_ > 0) {
        if (q_.servers_ == 0 && !q_.tasks_.empty()) {
            lock.unlock();
            q_.run_one();
            lock.lock();
        } else {
            q_.ended_.wait(lock);
        }
    }
    if (failure_) {
        const std::exception_ptr failure = failure_;
        failure_ = nullptr;
        std::rethrow_exception(failure);
    }
}

TaskGroup::~TaskGroup()
{
    std::unique_lock<std::mutex> lock(q_.m_);
    for (auto t = q_.tasks_.begin(); t != q_.tasks_.end();) {
        if (t->group == this) {
            t = q_.tasks_.erase(t);
            --unfinished_;
            q_.pending_.fetch_sub(1);
        } else {
            ++t;
        }
    }
    q_.ended_.wait(lock, [&] { return unfinished_ == 0; });
}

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
