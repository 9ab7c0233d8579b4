// What the file readers share: a path checked before it is opened, and a
// field of a file shown in a message.  Header-only, so that each reader's
// fuzz target compiles it with the reader alone.
#ifndef KAVO_RETRIEVE_INPUT_READING_H
#define KAVO_RETRIEVE_INPUT_READING_H

#include "errors.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace kr {

// A field for a message: printable ASCII kept, any other byte (a control
// character, a byte of UTF-8 or of binary data) shown as '?', at most 40
// characters then "...", in single quotes.  A file's bytes never reach the
// terminal as they are.
inline std::string shown(std::string_view s)
{
    std::string out;
    for (const char c : s) {
        if (out.size() == 40) {
            out += "...";
            break;
        }
        const auto u = static_cast<unsigned char>(c);
        out += (u >= 0x20 && u < 0x7f) ? c : '?';
    }
    return "'" + out + "'";
}

// Every input but standard input is a regular file (or a symbolic link to
// one).  Throws InputError naming the path and what it is instead: missing
// ("cannot open: No such file or directory"), a dangling symbolic link or a
// loop of them, a directory ("cannot read: it is a directory"), a FIFO, a
// socket or a device, which are never opened (a FIFO would block the
// program until something writes to it).  By the path's status alone, so
// before anything opens it.
inline void require_regular_file(const std::string &path)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    switch (st.type()) {
    case fs::file_type::regular:
        return;
    case fs::file_type::directory:
        throw InputError(path + ": cannot read: it is a directory");
    case fs::file_type::fifo:
        throw InputError(path + ": not opened: it is a FIFO (named pipe), not a regular file");
    case fs::file_type::socket:
        throw InputError(path + ": not opened: it is a socket, not a regular file");
    case fs::file_type::character:
        throw InputError(path + ": not opened: it is a character device, not a regular file");
    case fs::file_type::block:
        throw InputError(path + ": not opened: it is a block device, not a regular file");
    case fs::file_type::not_found: {
        std::error_code lec;
        if (fs::symlink_status(path, lec).type() == fs::file_type::symlink) {
            std::error_code rec;
            const fs::path target = fs::read_symlink(path, rec);
            throw InputError(path + ": cannot open: it is a symbolic link to " +
                             (rec ? std::string("a file") : "'" + target.string() + "'") +
                             ", which does not exist");
        }
        throw InputError(
            path + ": cannot open: " +
            (ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory)).message());
    }
    default:
        break;
    }
    if (ec == std::errc::too_many_symbolic_link_levels)
        throw InputError(path + ": cannot open: a loop of symbolic links (" + ec.message() + ")");
    if (ec)
        throw InputError(path + ": cannot open: " + ec.message());
    throw InputError(path + ": not opened: it is not a regular file");
}

} // namespace kr

#endif
