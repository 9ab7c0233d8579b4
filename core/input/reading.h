// What the file readers share: a path checked before it is opened, a field
// of a file shown in a message, and the lines of a text file read with a
// bound on their length.  Header-only, so that each reader's fuzz target
// compiles it with the reader alone.
#ifndef KAVO_RETRIEVE_INPUT_READING_H
#define KAVO_RETRIEVE_INPUT_READING_H

#include "errors.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <istream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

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

// Lines of a text input, read a block at a time: a line may hold at most
// max_line bytes besides its CR LF, so a file without newlines (or a device
// that never ends) is refused after one line's worth instead of filling
// memory.  `what` names the kind of file in that refusal ("a text
// profile").
class LineReader {
  public:
    LineReader(std::istream &in, const std::string &name, size_t max_line, const char *what)
        : in_(in), name_(name), what_(what), max_line_(max_line), block_(kBlock)
    {
    }

    // The next line without its LF (a CR before it stays); false at the end.
    bool next(std::string &line)
    {
        line.clear();
        bool any = false;
        for (;;) {
            if (pos_ == end_ && !fill()) {
                if (any)
                    ++line_no_;
                return any;
            }
            any = true;
            const char *begin = block_.data() + pos_;
            const size_t avail = end_ - pos_;
            const auto *lf = static_cast<const char *>(std::memchr(begin, '\n', avail));
            const size_t take = lf ? static_cast<size_t>(lf - begin) : avail;
            if (line.size() + take > max_line_ + 1) // + 1: room for a CR
                throw too_long(line_no_ + 1);
            line.append(begin, take);
            pos_ += take;
            if (lf) {
                ++pos_;
                ++line_no_;
                return true;
            }
        }
    }

    long line_no() const { return line_no_; }

    // The input's first bytes (up to kHead), from its first block.
    const std::string &head() const { return head_; }
    static constexpr size_t kHead = 512;

    InputError too_long(long line_no) const
    {
        return InputError(name_ + ":" + std::to_string(line_no) + ": line longer than " +
                          std::to_string(max_line_) + " bytes; is this " + what_ + "?");
    }

  private:
    static constexpr size_t kBlock = 65536; // bytes read at a time

    bool fill()
    {
        if (eof_)
            return false;
        in_.read(block_.data(), static_cast<std::streamsize>(block_.size()));
        pos_ = 0;
        end_ = static_cast<size_t>(in_.gcount());
        if (in_.bad())
            throw InputError(name_ + ": read error: " + std::strerror(errno));
        if (head_.size() < kHead)
            head_.append(block_.data(), std::min(end_, kHead - head_.size()));
        eof_ = end_ < block_.size(); // read() stops short only at the end
        return end_ > 0;
    }

    std::istream &in_;
    const std::string &name_;
    const char *what_;
    size_t max_line_;
    std::vector<char> block_;
    std::string head_;
    size_t pos_ = 0, end_ = 0;
    bool eof_ = false;
    long line_no_ = 0;
};

inline InputError utf16_error(const std::string &name)
{
    return InputError(name + ": the file is UTF-16; save it as UTF-8");
}

// The first bytes of a UTF-16 file without a byte-order mark: from the
// start, every character two bytes, one of them NUL (the second in
// little-endian, the first in big-endian) and the other text (not NUL nor
// another control character but tab, CR and LF), over the first 512 bytes
// or the whole file, 4 bytes at least.  Chance seldom makes that pattern
// (random bytes: about 1 in 10^9 for 8 bytes, never for 512); a NUL here and
// there, as in binary data, is not UTF-16.
inline bool looks_utf16(const std::string &head)
{
    const size_t pairs = head.size() / 2;
    if (pairs < 2)
        return false;
    const auto text = [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u == '\t' || u == '\n' || u == '\r' || (u >= 0x20 && u != 0x7f);
    };
    for (const size_t nul : {size_t{1}, size_t{0}}) { // little-endian, big-endian
        bool all = true;
        for (size_t k = 0; k < pairs && all; ++k)
            all = head[2 * k + nul] == '\0' && text(head[2 * k + 1 - nul]);
        if (all)
            return true;
    }
    return false;
}

// UTF-8 byte-order marks, wherever an editor or a concatenation left them.
inline void strip_boms(std::string &line)
{
    const std::string_view bom = "\xEF\xBB\xBF";
    for (size_t at; (at = line.find(bom)) != std::string::npos;)
        line.erase(at, bom.size());
}

// A line as the text readers take it, checked: a UTF-16 file refused as
// such (its byte-order mark on line 1, or NUL bytes before any byte of
// text), the CR of a CRLF dropped, a line longer than max_line refused,
// any other NUL byte refused naming its place ("is this <what>?"), and
// UTF-8 byte-order marks removed.  name is the file's as messages give
// it; bytes_before, whether an earlier line held a byte, is updated.
inline void check_text_line(const LineReader &reader, const std::string &name, size_t max_line,
                            const char *what, bool &bytes_before, std::string &line)
{
    const long line_no = reader.line_no();
    if (line_no == 1 && line.size() >= 2) {
        const auto b0 = static_cast<unsigned char>(line[0]);
        const auto b1 = static_cast<unsigned char>(line[1]);
        if ((b0 == 0xFF && b1 == 0xFE) || (b0 == 0xFE && b1 == 0xFF))
            throw utf16_error(name);
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (line.size() > max_line)
        throw reader.too_long(line_no);
    if (const size_t nul = line.find('\0'); nul != std::string::npos) {
        if (!bytes_before && looks_utf16(reader.head()))
            throw utf16_error(name);
        throw InputError(name + ":" + std::to_string(line_no) + ": NUL byte at byte " +
                         std::to_string(nul + 1) + " of the line; is this " + what + "?");
    }
    bytes_before = bytes_before || !line.empty();
    strip_boms(line);
}

// The text readers' blanks: a space or a tab.
inline bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

// s without the blanks around it.
inline std::string_view trim(std::string_view s)
{
    while (!s.empty() && is_blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back()))
        s.remove_suffix(1);
    return s;
}

// Whether c occurs outside double quotes.
inline bool outside_quotes(std::string_view s, char c)
{
    bool quoted = false;
    for (const char ch : s) {
        if (ch == '"')
            quoted = !quoted;
        else if (!quoted && ch == c)
            return true;
    }
    return false;
}

} // namespace kr

#endif
