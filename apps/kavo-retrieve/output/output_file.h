// Output files written whole or not at all, and the checks of an output's
// path.
//
// An output is written under a temporary name beside its final one,
// .NAME.PID.tmp in the same folder, and renamed over the final name only
// once complete (on Windows a replacing move).  A run that fails, or that
// SIGINT or SIGTERM stops, removes its temporaries and leaves every previous
// output as it was; SIGKILL may leave a temporary behind, never a partial
// final file.  "-" is standard output, written directly.
#ifndef KAVO_RETRIEVE_OUTPUT_FILE_H
#define KAVO_RETRIEVE_OUTPUT_FILE_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kr {

// The system's reason for error number err, in the words of the messages:
// a full disk is "no space left on the device".
std::string system_reason(int err);

// Installs the handlers of SIGINT and SIGTERM (and SIGHUP where there is
// one) that remove the temporaries of the run and then end the process by
// the signal, as it would have ended without them.  A signal ignored when
// the program started stays ignored.  Call once, from the main thread,
// before any output is made: every OutputFile is made on that thread.
void install_output_cleanup();

// One output.  Made on the main thread (see install_output_cleanup).
class OutputFile {
  public:
    // Records the temporary's name for the signal handlers (and removes a
    // stale file of that name); creates nothing yet.  Throws InputError
    // when the path cannot be written (check_output_path).
    explicit OutputFile(const std::string &path);
    // Removes the temporary unless it was committed.
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    const std::string &path() const { return path_; }
    // The name to create: the temporary, or "-".
    const std::string &temporary() const { return temporary_; }
    bool is_stdout() const { return path_ == "-"; }

    // Creates the temporary and opens it for writing (binary); the stream
    // belongs to this object.  For "-": standard output.
    std::FILE *open();
    // For a writer that creates the temporary itself by name (netCDF):
    // make() creates temporary().  Once.
    void create(const std::function<void()> &make);
    // After each piece written to the stream: notes the system's reason of
    // a failed write, which a later call may overwrite.
    void note_errors();
    // Closes the stream (standard output is flushed), throwing InputError
    // "PATH: cannot write: REASON" when any write failed.
    void finish();
    // finish(), then renames the temporary over the final name.  Throws
    // InputError naming the final path; the temporary is then removed.
    void commit();
    // Removes the temporary (closing its stream) and leaves the final name
    // as it was.  Nothing happens after commit().
    void discard() noexcept;

    // The message for a failed write of this output with error number err
    // (0: reason unknown).
    std::string write_error(int err) const;

  private:
    std::string path_, temporary_;
    std::FILE *stream_ = nullptr;
    int slot_ = -1; // in the signal handlers' record; -1 for none
    int error_ = 0; // the first failed write's errno
    bool created_ = false, committed_ = false;

    void created(); // the temporary exists
};

// The outputs of one run: written one by one, committed together at the
// end, so that a run that fails midway replaces none of them.
class OutputSet {
  public:
    OutputFile &add(const std::string &path);
    // Commits every output in the order added.
    void commit();

  private:
    std::vector<std::unique_ptr<OutputFile>> files_;
};

// What identifies a file whatever name reaches it: device and inode
// (volume serial number and file index on Windows).  A path that does not
// exist is identified by its folder's identity and its name.
struct FileIdentity {
    uint64_t device = 0, file = 0;
    std::string name; // for a file that does not exist yet: its name in the folder
    bool operator==(const FileIdentity &o) const
    {
        return device == o.device && file == o.file && name == o.name;
    }
};

// The identity of an existing file (links followed), of standard input for
// "-", or of a name in an existing folder; none when the folder does not
// exist either.
std::optional<FileIdentity> file_identity(const std::string &path);

// Throws InputError "PATH: cannot write: ..." unless a file can be made at
// path: its folder exists and is writable, and the path is not a folder.
// "-" passes.
void check_output_path(const std::string &path);
// The folder's part of that check alone.
void check_output_folder(const std::string &path);

// Environment variables of the tests, read where the event happens.
//   KAVO_RETRIEVE_TEST_SIGTERM=NAME: raise SIGTERM as soon as the temporary
//   of the output whose file name is NAME exists.
inline constexpr const char *kTestSigtermVariable = "KAVO_RETRIEVE_TEST_SIGTERM";

} // namespace kr

#endif
