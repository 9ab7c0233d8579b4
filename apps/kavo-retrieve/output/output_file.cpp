#include "output/output_file.h"

#include "errors.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kr {

namespace {

// ---------------------------------------------------------------------------
// The record of the run's temporaries, for the signal handlers.
//
// A signal handler reaches no state but what is process-wide, and may only
// do async-signal-safe work: no allocation, no lock, no container that the
// rest of the program may be changing under it.  So the record is a fixed
// array of slots, each a lock-free atomic state and a fixed buffer holding
// one temporary's name, and the handler does nothing but read the armed
// slots and unlink their names.  Why that is safe:
//
//  - A slot's name is written while the slot is kFilling and the slot is
//    armed (kArmed, a sequentially consistent store) only after the whole
//    name is in place; the handler reads a name only from a slot it saw
//    armed.  So it never reads a half-written name.
//  - The slot is armed before the temporary is created, and the temporary
//    is renamed over the final name (or removed) before the slot is freed.
//    So at every instant each temporary that exists is in an armed slot;
//    unlinking a name that does not exist (not yet created, or already
//    renamed) does nothing.  The names carry the process id, so no other
//    process's file has one.
//  - Outputs are made on the main thread only, and on POSIX the handler
//    acts on the main thread only: on another thread it sends the signal
//    on to the main thread (pthread_self and pthread_kill are
//    async-signal-safe; pthread_equal compares two values) and returns.
//    The handler then interrupts the only code that changes the record,
//    which never runs again (the process ends): no slot changes while the
//    handler reads it, and no temporary is created after it has looked.
//  - On Windows the C runtime runs the SIGINT handler on a thread of its
//    own, beside the main thread, which cannot be interrupted.  There the
//    handler first sets g_stopping; the main thread checks it after
//    claiming a slot (before writing the name) and around creating a file,
//    and once it is set the main thread writes and creates nothing more
//    and waits for the end (removing a file it has just created itself).
//    g_creating counts the main thread's creations under way, and the
//    handler waits for it to drop to 0 before it reads the record.  With
//    sequentially consistent atomics the two orders cover every
//    interleaving: either the main thread sees g_stopping, or the handler
//    sees its slot armed and its file created.
constexpr int kSlots = 32;          // outputs of a run made at once, at most
constexpr size_t kNameBytes = 4096; // a temporary's name with its NUL, at most
enum : int { kFree = 0, kFilling = 1, kArmed = 2 };

struct Slot {
    std::atomic<int> state{kFree};
    char name[kNameBytes] = {};
};
static_assert(std::atomic<int>::is_always_lock_free,
              "the signal handler reads the record's atomics: they must be lock-free");

Slot g_slots[kSlots];
std::atomic<int> g_stopping{0}; // a handler has begun
std::atomic<int> g_creating{0}; // creations under way on the main thread (Windows)

#ifdef _WIN32
DWORD g_main_thread = 0;
#else
pthread_t g_main_thread;
std::atomic<int> g_main_known{0};
#endif

// The main thread, once the end has begun: it waits for the handler to end
// the process.
[[noreturn]] void wait_for_the_end()
{
    for (;;) {
#ifdef _WIN32
        Sleep(INFINITE);
#else
        pause();
#endif
    }
}

void unlink_name(const char *name)
{
#ifdef _WIN32
    DeleteFileA(name);
#else
    unlink(name);
#endif
}

// Async-signal-safe: atomic loads and unlink.
void remove_recorded_temporaries()
{
    for (Slot &s : g_slots)
        if (s.state.load() == kArmed)
            unlink_name(s.name);
}

extern "C" void on_stop_signal(int sig)
{
    const int saved_errno = errno;
#ifdef _WIN32
    g_stopping.store(1);
    if (GetCurrentThreadId() != g_main_thread) {
        // Let the main thread finish a creation under way (it sees
        // g_stopping afterwards and creates nothing more); 5 s at most.
        for (int i = 0; i < 500 && g_creating.load() != 0; ++i)
            Sleep(10);
    }
    remove_recorded_temporaries();
#else
    if (g_main_known.load() && !pthread_equal(pthread_self(), g_main_thread)) {
        pthread_kill(g_main_thread, sig);
        errno = saved_errno;
        return;
    }
    g_stopping.store(1);
    remove_recorded_temporaries();
#endif
    // End as the signal would have ended the process: the default action.
    // On POSIX the signal stays blocked until the handler returns.
    std::signal(sig, SIG_DFL);
    std::raise(sig);
    errno = saved_errno;
}

// Claims a slot for name; throws InputError when none is free.
int record_temporary(const std::string &final_path, const std::string &name)
{
    if (name.size() >= kNameBytes)
        throw InputError(final_path + ": cannot write: the path is too long");
    for (int i = 0; i < kSlots; ++i) {
        int expected = kFree;
        if (!g_slots[i].state.compare_exchange_strong(expected, kFilling))
            continue;
        if (g_stopping.load())
            wait_for_the_end();
        std::memcpy(g_slots[i].name, name.c_str(), name.size() + 1);
        g_slots[i].state.store(kArmed);
        return i;
    }
    throw InputError(final_path + ": cannot write: more than " + std::to_string(kSlots) +
                     " outputs open at once");
}

void forget_temporary(int slot)
{
    if (slot >= 0)
        g_slots[slot].state.store(kFree);
}

// Around the creation of a recorded temporary (see the record's comment).
void begin_creating()
{
    g_creating.fetch_add(1);
    if (g_stopping.load()) {
        g_creating.fetch_sub(1);
        wait_for_the_end();
    }
}

void end_creating(const std::string &temporary)
{
    if (g_stopping.load()) {
        unlink_name(temporary.c_str());
        g_creating.fetch_sub(1);
        wait_for_the_end();
    }
    g_creating.fetch_sub(1);
}

// The folder part of a path ("" for none) and its name.
void split_path(const std::string &path, std::string &folder, std::string &name)
{
#ifdef _WIN32
    const size_t slash = path.find_last_of("/\\:");
#else
    const size_t slash = path.find_last_of('/');
#endif
    if (slash == std::string::npos) {
        folder.clear();
        name = path;
    } else {
        folder = path.substr(0, slash + 1);
        name = path.substr(slash + 1);
    }
}

// The folder as it is named in messages and handed to the system.
std::string folder_of(const std::string &path)
{
    std::string folder, name;
    split_path(path, folder, name);
    if (folder.empty())
        return ".";
    // "a/" is the folder a; "/" and "C:\" stay.
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\') &&
           folder[folder.size() - 2] != ':')
        folder.pop_back();
    return folder;
}

std::string temporary_name(const std::string &path)
{
    std::string folder, name;
    split_path(path, folder, name);
#ifdef _WIN32
    const unsigned long pid = GetCurrentProcessId();
#else
    const unsigned long pid = static_cast<unsigned long>(getpid());
#endif
    return folder + "." + name + "." + std::to_string(pid) + ".tmp";
}

#ifdef _WIN32
std::string windows_reason(DWORD code)
{
    if (code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL)
        return system_reason(ENOSPC);
    char buf[512] = {};
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, buf, sizeof buf, nullptr);
    std::string s(buf, n);
    while (!s.empty() &&
           (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.'))
        s.pop_back();
    return s.empty() ? "Windows error " + std::to_string(code) : s;
}
#endif

} // namespace

std::string system_reason(int err)
{
    if (err == ENOSPC)
        return "no space left on the device";
    return std::strerror(err);
}

void install_output_cleanup()
{
#ifdef _WIN32
    g_main_thread = GetCurrentThreadId();
    for (int sig : {SIGINT, SIGTERM}) {
        if (std::signal(sig, on_stop_signal) == SIG_IGN)
            std::signal(sig, SIG_IGN);
    }
#else
    g_main_thread = pthread_self();
    g_main_known.store(1);
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&sa.sa_mask, sig); // one handler at a time
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue; // ignored by whoever started the program (nohup, a background job)
        sigaction(sig, &sa, nullptr);
    }
#endif
}

// ---------------------------------------------------------------------------
// OutputFile.

OutputFile::OutputFile(const std::string &path) : path_(path)
{
    if (is_stdout()) {
        temporary_ = path;
        return;
    }
    check_output_path(path);
    temporary_ = temporary_name(path);
    slot_ = record_temporary(path, temporary_);
    std::remove(temporary_.c_str()); // left by an earlier run of the same process id
}

OutputFile::~OutputFile()
{
    discard();
}

std::string OutputFile::write_error(int err) const
{
    const std::string what = is_stdout() ? std::string("standard output") : path_;
    return what + ": cannot write" + (err ? ": " + system_reason(err) : std::string());
}

void OutputFile::created()
{
    created_ = true;
    const char *name = std::getenv(kTestSigtermVariable);
    if (name && !is_stdout()) {
        std::string folder, base;
        split_path(path_, folder, base);
        if (base == name)
            std::raise(SIGTERM);
    }
}

void OutputFile::create(const std::function<void()> &make)
{
    if (is_stdout() || created_)
        throw std::logic_error(path_ + ": the output is created once, and not on standard output");
    begin_creating();
    try {
        make();
    } catch (...) {
        end_creating(temporary_);
        throw;
    }
    end_creating(temporary_);
    created();
}

std::FILE *OutputFile::open()
{
    if (is_stdout()) {
        stream_ = stdout;
        return stream_;
    }
    int err = 0;
    create([&] {
#ifdef _WIN32
        // Shared for deletion, so that the signal handler can remove it
        // while it is open.
        HANDLE h = CreateFileA(temporary_.c_str(), GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            const DWORD code = GetLastError();
            throw InputError(path_ + ": cannot write: " + windows_reason(code));
        }
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
        if (fd < 0) {
            CloseHandle(h);
            err = EMFILE;
            return;
        }
        stream_ = _fdopen(fd, "wb");
        if (!stream_) {
            err = errno ? errno : EMFILE;
            _close(fd);
        }
#else
        const int fd = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            err = errno;
            return;
        }
        stream_ = fdopen(fd, "wb");
        if (!stream_) {
            err = errno ? errno : EMFILE;
            ::close(fd);
        }
#endif
    });
    if (!stream_) {
        discard();
        throw InputError(write_error(err));
    }
    return stream_;
}

void OutputFile::note_errors()
{
    if (error_ == 0 && stream_ && std::ferror(stream_))
        error_ = errno ? errno : EIO;
}

void OutputFile::finish()
{
    if (!stream_)
        return;
    note_errors();
    std::FILE *f = stream_;
    stream_ = nullptr;
    errno = 0;
    const bool failed = is_stdout() ? std::fflush(f) != 0 || std::ferror(f) : std::fclose(f) != 0;
    if (failed && error_ == 0)
        error_ = errno ? errno : EIO;
    if (error_ != 0) {
        const int err = error_;
        if (is_stdout())
            std::clearerr(f); // told here, not again at the end of the run
        discard();
        throw InputError(write_error(err));
    }
}

void OutputFile::commit()
{
    if (committed_)
        return;
    finish();
    if (is_stdout() || !created_) {
        // Nothing was made: the final name stays as it was.
        forget_temporary(slot_);
        slot_ = -1;
        committed_ = true;
        return;
    }
#ifdef _WIN32
    if (!MoveFileExA(temporary_.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        const DWORD code = GetLastError();
        discard();
        throw InputError(path_ + ": cannot write: " + windows_reason(code));
    }
#else
    // The file replaced keeps its permissions, as when it was written over.
    struct stat st {};
    if (::stat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        ::chmod(temporary_.c_str(), st.st_mode & 07777);
    if (std::rename(temporary_.c_str(), path_.c_str()) != 0) {
        const int err = errno;
        discard();
        throw InputError(path_ + ": cannot write: " + system_reason(err));
    }
#endif
    // Renamed first, forgotten after: a signal in between unlinks a name
    // that no longer exists.
    forget_temporary(slot_);
    slot_ = -1;
    committed_ = true;
}

void OutputFile::discard() noexcept
{
    if (committed_)
        return;
    if (stream_ && !is_stdout())
        std::fclose(stream_);
    stream_ = nullptr;
    if (!is_stdout() && slot_ >= 0) {
        unlink_name(temporary_.c_str());
        forget_temporary(slot_);
        slot_ = -1;
    }
    created_ = false;
}

OutputFile &OutputSet::add(const std::string &path)
{
    files_.push_back(std::make_unique<OutputFile>(path));
    return *files_.back();
}

void OutputSet::commit()
{
    for (const std::unique_ptr<OutputFile> &f : files_)
        f->finish();
    for (const std::unique_ptr<OutputFile> &f : files_)
        f->commit();
}

// ---------------------------------------------------------------------------
// Paths.

std::optional<FileIdentity> file_identity(const std::string &path)
{
#ifdef _WIN32
    const auto of_handle = [](HANDLE h) -> std::optional<FileIdentity> {
        BY_HANDLE_FILE_INFORMATION info;
        if (h == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(h, &info))
            return std::nullopt;
        FileIdentity id;
        id.device = info.dwVolumeSerialNumber;
        id.file = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
        return id;
    };
    const auto of_path = [&](const std::string &p) -> std::optional<FileIdentity> {
        HANDLE h = CreateFileA(p.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return std::nullopt;
        std::optional<FileIdentity> id = of_handle(h);
        CloseHandle(h);
        return id;
    };
    if (path == "-")
        return of_handle(GetStdHandle(STD_INPUT_HANDLE));
    if (std::optional<FileIdentity> id = of_path(path))
        return id;
    std::optional<FileIdentity> folder = of_path(folder_of(path));
    if (!folder)
        return std::nullopt;
    std::string folder_part, name;
    split_path(path, folder_part, name);
    for (char &c : name) // names are compared as the file system does: without case
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    folder->name = name;
    return folder;
#else
    struct stat st {};
    if (path == "-") {
        if (fstat(0, &st) != 0)
            return std::nullopt;
        return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), ""};
    }
    if (::stat(path.c_str(), &st) == 0)
        return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), ""};
    if (errno != ENOENT)
        return std::nullopt;
    if (::stat(folder_of(path).c_str(), &st) != 0)
        return std::nullopt;
    std::string folder, name;
    split_path(path, folder, name);
    return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), name};
#endif
}

void check_output_folder(const std::string &path)
{
    if (path == "-")
        return;
    const std::string folder = folder_of(path);
    const std::string head = path + ": cannot write: ";
#ifdef _WIN32
    const DWORD fa = GetFileAttributesA(folder.c_str());
    if (fa == INVALID_FILE_ATTRIBUTES)
        throw InputError(head + "the folder " + folder + " does not exist");
    if (!(fa & FILE_ATTRIBUTE_DIRECTORY))
        throw InputError(head + folder + " is not a folder");
#else
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
        const int err = errno;
        throw InputError(head + (err == ENOENT ? "the folder " + folder + " does not exist"
                                               : folder + ": " + system_reason(err)));
    }
    if (!S_ISDIR(st.st_mode))
        throw InputError(head + folder + " is not a folder");
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
        const int err = errno;
        throw InputError(head + "the folder " + folder + " is not writable: " + system_reason(err));
    }
#endif
}

void check_output_path(const std::string &path)
{
    if (path == "-")
        return;
    const std::string head = path + ": cannot write: ";
    std::string folder, name;
    split_path(path, folder, name);
    if (name.empty() || name == "." || name == "..")
        throw InputError(head + "it names a folder");
#ifdef _WIN32
    const DWORD at = GetFileAttributesA(path.c_str());
    if (at != INVALID_FILE_ATTRIBUTES && (at & FILE_ATTRIBUTE_DIRECTORY))
        throw InputError(head + "it is a folder");
#else
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        throw InputError(head + "it is a folder");
#endif
    check_output_folder(path);
}

} // namespace kr
