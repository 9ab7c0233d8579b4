// CSV output: a table of named columns under '#' comment lines.
#ifndef KAVO_RETRIEVE_CSV_H
#define KAVO_RETRIEVE_CSV_H

#include <string>
#include <utility>
#include <vector>

namespace kr {

struct Column {
    std::string name;
    const std::vector<double> *values;
};

// Writes "# key: value" lines, a header line and one row per element;
// numbers with `digits` significant digits (17 keeps every double exactly),
// NaN as an empty field; path "-" is standard output.  Throws InputError
// when the file cannot be written.
void write_csv(const std::string &path,
               const std::vector<std::pair<std::string, std::string>> &meta,
               const std::vector<Column> &columns, int digits = 10);

} // namespace kr

#endif
