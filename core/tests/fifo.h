// FIFOs for the tests of the readers' refusal to open anything but a
// regular file: made with mkfifo, and a watchdog that frees a call that
// opened one (and waits there for a writer that never comes): after 5 s it
// opens the FIFO for writing and closes it, so the call sees the end of the
// input and returns, and the test fails instead of hanging.  POSIX only, as
// the core's tests are.
#ifndef KR_TEST_FIFO_H
#define KR_TEST_FIFO_H

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>

namespace kr_test {

inline void make_fifo(const std::string &path)
{
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
}

// Runs call; true when it returned within 5 s, so without waiting on the FIFO.
inline bool returns_without_waiting(const std::string &fifo, const std::function<void()> &call)
{
    std::future<void> done = std::async(std::launch::async, call);
    if (done.wait_for(std::chrono::seconds(5)) == std::future_status::ready) {
        done.get();
        return true;
    }
    const int fd = open(fifo.c_str(), O_WRONLY);
    if (fd >= 0)
        close(fd);
    done.get();
    return false;
}

} // namespace kr_test

#endif
