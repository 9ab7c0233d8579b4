// Outputs written whole or not at all (output/output_file.h): the
// temporary beside the final name, the replacing rename, the previous file
// kept by a failure, files told by identity rather than by name, and the
// checks of an output's path.
#include "errors.h"
#include "output/output_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#ifndef _WIN32
#include <csignal>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

class OutputFiles : public ::testing::Test {
  protected:
    void SetUp() override
    {
        dir = fs::path(::testing::TempDir()) /
              (std::string("kr_output_") +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string at(const std::string &name) const { return (dir / name).string(); }
    static std::string read(const std::string &path)
    {
        std::ifstream f(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    static void write(const std::string &path, const std::string &text)
    {
        std::ofstream(path, std::ios::binary) << text;
    }
    // The names in the folder, sorted.
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const auto &e : fs::directory_iterator(dir))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    fs::path dir;
};

std::string error_of(const std::function<void()> &f)
{
    try {
        f();
    } catch (const kr::InputError &e) {
        return e.what();
    }
    return "";
}

TEST_F(OutputFiles, TheTemporaryLiesBesideAndIsRenamedOverTheFile)
{
    const std::string path = at("out.csv");
    write(path, "old\n");
    {
        kr::OutputFile out(path);
        EXPECT_EQ(out.temporary(), at(".out.csv." + std::to_string(getpid()) + ".tmp"));
        std::fputs("new\n", out.open());
        out.finish();
        // Complete, not yet committed: the file holds what it held.
        EXPECT_EQ(read(path), "old\n");
        EXPECT_EQ(read(out.temporary()), "new\n");
        out.commit();
    }
    EXPECT_EQ(read(path), "new\n");
    EXPECT_EQ(names(), std::vector<std::string>{"out.csv"});
}

TEST_F(OutputFiles, AnOutputNotCommittedLeavesThePreviousFile)
{
    const std::string path = at("out.csv");
    write(path, "old\n");
    {
        kr::OutputFile out(path);
        std::fputs("half", out.open());
    }
    {
        kr::OutputFile out(path);
        std::fputs("half", out.open());
        out.finish();
        out.discard();
        out.commit(); // nothing to commit after discard
    }
    EXPECT_EQ(read(path), "old\n");
    EXPECT_EQ(names(), std::vector<std::string>{"out.csv"});
    // An output never created changes nothing either.
    {
        kr::OutputFile out(path);
        out.commit();
    }
    EXPECT_EQ(read(path), "old\n");
}

TEST_F(OutputFiles, ASetCommitsTogether)
{
    write(at("a.csv"), "a0");
    write(at("b.csv"), "b0");
    {
        kr::OutputSet set;
        std::fputs("a1", set.add(at("a.csv")).open());
        std::fputs("b1", set.add(at("b.csv")).open());
        // A failure before commit: neither is replaced.
    }
    EXPECT_EQ(read(at("a.csv")), "a0");
    EXPECT_EQ(read(at("b.csv")), "b0");
    kr::OutputSet set;
    std::fputs("a1", set.add(at("a.csv")).open());
    std::fputs("b1", set.add(at("b.csv")).open());
    set.commit();
    EXPECT_EQ(read(at("a.csv")), "a1");
    EXPECT_EQ(read(at("b.csv")), "b1");
    EXPECT_EQ(names(), (std::vector<std::string>{"a.csv", "b.csv"}));
}

#ifndef _WIN32
TEST_F(OutputFiles, TheFileReplacedKeepsItsPermissions)
{
    const std::string path = at("private.csv");
    write(path, "old\n");
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    kr::OutputFile out(path);
    std::fputs("new\n", out.open());
    out.commit();
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}
#endif

TEST_F(OutputFiles, AWriterThatCreatesByNameWritesTheTemporary)
{
    const std::string path = at("made.nc");
    kr::OutputFile out(path);
    out.create([&] { write(out.temporary(), "made"); });
    EXPECT_FALSE(fs::exists(path));
    out.commit();
    EXPECT_EQ(read(path), "made");
}

TEST_F(OutputFiles, ManyOutputsOneAfterAnotherButAFewAtOnce)
{
    for (int i = 0; i < 200; ++i) {
        kr::OutputFile out(at("f" + std::to_string(i % 3)));
        std::fputs("x", out.open());
        out.commit();
    }
    std::vector<std::unique_ptr<kr::OutputFile>> open;
    std::string refused;
    for (int i = 0; i < 40 && refused.empty(); ++i)
        refused = error_of([&] { open.push_back(std::make_unique<kr::OutputFile>(at("g"))); });
    EXPECT_EQ(open.size(), 32u);
    EXPECT_NE(refused.find("more than 32 outputs open at once"), std::string::npos) << refused;
}

TEST_F(OutputFiles, PathsThatCannotBeWrittenAreToldWhy)
{
    write(at("plain"), "");
    EXPECT_EQ(error_of([&] { kr::check_output_path(at("no-such-dir/x.csv")); }),
              at("no-such-dir/x.csv") + ": cannot write: the folder " + at("no-such-dir") +
                  " does not exist");
    EXPECT_EQ(error_of([&] { kr::check_output_path(at("plain/x.csv")); }),
              at("plain/x.csv") + ": cannot write: " + at("plain") + " is not a folder");
    EXPECT_EQ(error_of([&] { kr::check_output_path(dir.string()); }),
              dir.string() + ": cannot write: it is a folder");
    EXPECT_EQ(error_of([&] { kr::check_output_path(at("fine.csv")); }), "");
    EXPECT_EQ(error_of([&] { kr::check_output_path("-"); }), "");
    EXPECT_EQ(error_of([&] { kr::OutputFile out(at("no-such-dir/x.csv")); }),
              at("no-such-dir/x.csv") + ": cannot write: the folder " + at("no-such-dir") +
                  " does not exist");
#ifndef _WIN32
    if (geteuid() != 0) { // root writes anywhere
        fs::create_directories(dir / "locked");
        ASSERT_EQ(chmod(at("locked").c_str(), 0500), 0);
        EXPECT_EQ(error_of([&] { kr::check_output_path(at("locked/x.csv")); }),
                  at("locked/x.csv") + ": cannot write: the folder " + at("locked") +
                      " is not writable: Permission denied");
        chmod(at("locked").c_str(), 0700);
    }
#endif
    EXPECT_EQ(kr::system_reason(ENOSPC), "no space left on the device");
}

TEST_F(OutputFiles, FilesAreToldByIdentityNotByName)
{
    write(at("a.csv"), "a");
    write(at("b.csv"), "b");
    const auto id = [](const std::string &p) { return kr::file_identity(p); };
    ASSERT_TRUE(id(at("a.csv")));
    EXPECT_TRUE(*id(at("a.csv")) == *id((dir / "." / "a.csv").string()));
    EXPECT_FALSE(*id(at("a.csv")) == *id(at("b.csv")));
    // Names of files yet to be made: the folder and the name.
    ASSERT_TRUE(id(at("new.csv")));
    fs::create_directories(dir / "sub");
    ASSERT_TRUE(id((dir / "sub" / ".." / "new.csv").string()));
    EXPECT_TRUE(*id(at("new.csv")) == *id((dir / "sub" / ".." / "new.csv").string()));
    EXPECT_TRUE(*id(at("new.csv")) == *id((dir / "." / "new.csv").string()));
    EXPECT_FALSE(*id(at("new.csv")) == *id(at("new2.csv")));
    EXPECT_FALSE(id(at("no-such-dir/x.csv")));
#ifndef _WIN32
    // A hard link and a symbolic link reach the same file.
    ASSERT_EQ(link(at("a.csv").c_str(), at("hard.csv").c_str()), 0);
    fs::create_symlink(dir / "a.csv", dir / "soft.csv");
    EXPECT_TRUE(*id(at("a.csv")) == *id(at("hard.csv")));
    EXPECT_TRUE(*id(at("a.csv")) == *id(at("soft.csv")));
#endif
}

#ifndef _WIN32

// In a child process: the handlers installed, an output's temporary
// written, then `stop` run on the main thread; the child's end (exit status
// or signal) is returned.
int child_with_a_temporary(const std::string &path, const std::function<void()> &before,
                           const std::function<void()> &stop)
{
    const pid_t pid = fork();
    if (pid == 0) {
        before();
        kr::install_output_cleanup();
        kr::OutputFile out(path);
        std::fputs("partial", out.open());
        std::fflush(nullptr);
        stop();
        _exit(fs::exists(out.temporary()) ? 0 : 3);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

// SIGTERM removes the temporaries and ends the process by the signal, on
// whichever thread it lands: one that is not the main thread hands it on.
TEST_F(OutputFiles, ASignalRemovesTheTemporaries)
{
    const std::string path = at("out.csv");
    write(path, "old\n");
    const auto nothing = [] {};
    const struct {
        const char *name;
        std::function<void()> stop;
    } cases[] = {
        {"main thread", [] { raise(SIGTERM); }},
        {"another thread",
         [] {
             // Thread-directed, so that the handler runs on that thread,
             // which hands it to the main thread: that one ends the
             // process.  Both wait in pause(), where ThreadSanitizer's
             // builds deliver signals too.
             std::thread([] {
                 pthread_kill(pthread_self(), SIGTERM);
                 for (;;)
                     pause();
             }).detach();
             for (;;)
                 pause();
         }},
        {"process", [] { kill(getpid(), SIGTERM); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
#if defined(__SANITIZE_THREAD__) || defined(__has_feature)
#if defined(__SANITIZE_THREAD__) || __has_feature(thread_sanitizer)
        // ThreadSanitizer delivers signals itself, and one that a handler
        // sends on to another thread stays pending there for good.
        if (std::string(c.name) == "another thread")
            continue;
#endif
#endif
        const int status = child_with_a_temporary(path, nothing, c.stop);
        ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
        EXPECT_EQ(WTERMSIG(status), SIGTERM);
        EXPECT_EQ(read(path), "old\n");
        EXPECT_EQ(names(), std::vector<std::string>{"out.csv"});
    }
    // A signal ignored when the program started stays ignored.
    const int status = child_with_a_temporary(
        path, [] { signal(SIGINT, SIG_IGN); }, [] { raise(SIGINT); });
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the temporary was removed";
}

#endif

} // namespace
