#include "output/csv.h"

#include "errors.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace kr {

void write_csv(const std::string &path,
               const std::vector<std::pair<std::string, std::string>> &meta,
               const std::vector<Column> &columns, int digits)
{
    const bool to_stdout = path == "-";
    std::FILE *f = to_stdout ? stdout : std::fopen(path.c_str(), "w");
    if (!f)
        throw InputError(path + ": cannot write: " + std::strerror(errno));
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
    const size_t rows = columns.empty() ? 0 : columns[0].values->size();
    for (size_t i = 0; i < rows; ++i) {
        for (size_t c = 0; c < columns.size(); ++c) {
            const double v = (*columns[c].values)[i];
            if (c)
                std::fputc(',', f);
            if (!std::isnan(v))
                std::fprintf(f, "%.*g", digits, v);
        }
        std::fputc('\n', f);
    }
    const bool ok = !std::ferror(f);
    if (to_stdout ? std::fflush(f) != 0 || !ok : std::fclose(f) != 0 || !ok)
        throw InputError(path + ": cannot write: " + std::strerror(errno));
}

} // namespace kr
