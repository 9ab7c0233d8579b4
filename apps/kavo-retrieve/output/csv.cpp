#include "output/csv.h"

#include "errors.h"

#include <cmath>
#include <cstdio>

namespace kr {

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
    for (size_t i = 0; i < rows; ++i) {
        for (size_t c = 0; c < columns.size(); ++c) {
            const double v = (*columns[c].values)[i];
            if (c)
                std::fputc(',', f);
            if (!std::isnan(v))
                std::fprintf(f, "%.*g", digits, v);
        }
        std::fputc('\n', f);
        out.note_errors();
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
