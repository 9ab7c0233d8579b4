#include "output/csv.h"

#include "errors.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace kr {

void append_number(std::string &line, double v, int digits)
{
    if (digits < 1 || digits > 17)
        throw std::logic_error("append_number: " + std::to_string(digits) +
                               " significant digits, expected 1 to 17");
    // The longest form at 17 digits: "-1.2345678901234567e-308", 24 characters.
    char buf[32];
    const std::to_chars_result r =
        std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, digits);
    line.append(buf, r.ptr);
}

void write_csv(OutputFile &out, const std::vector<std::pair<std::string, std::string>> &meta,
               const std::vector<Column> &columns, int digits)
{
    std::FILE *f = out.open();
    for (const auto &[key, value] : meta) {
        // One line per entry: a value never breaks the comment.
        std::string v = value;
        for (char &c : v)
            if (c == '\n' || c == '\r')
                c = ' ';
        std::fprintf(f, "# %s: %s\n", key.c_str(), v.c_str());
    }
    for (size_t c = 0; c < columns.size(); ++c)
        std::fprintf(f, "%s%s", c ? "," : "", columns[c].name.c_str());
    std::fprintf(f, "\n");
    out.note_errors();
    const size_t rows = columns.empty() ? 0 : columns[0].values->size();
    // Rows gathered into blocks of about 64 KiB, each written at once.
    constexpr size_t kBlock = 65536;
    std::string block;
    block.reserve(kBlock + 32 * columns.size() + 1);
    for (size_t i = 0; i < rows; ++i) {
        for (size_t c = 0; c < columns.size(); ++c) {
            const double v = (*columns[c].values)[i];
            if (c)
                block += ',';
            if (!std::isnan(v))
                append_number(block, v, digits);
        }
        block += '\n';
        if (block.size() >= kBlock || i + 1 == rows) {
            std::fwrite(block.data(), 1, block.size(), f);
            out.note_errors();
            block.clear();
        }
    }
    out.finish();
}

void write_csv(const std::string &path,
               const std::vector<std::pair<std::string, std::string>> &meta,
               const std::vector<Column> &columns, int digits)
{
    OutputFile out(path);
    write_csv(out, meta, columns, digits);
    out.commit();
}

} // namespace kr
