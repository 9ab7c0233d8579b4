// CSV output: a table of named columns under '#' comment lines.
#ifndef KAVO_RETRIEVE_CSV_H
#define KAVO_RETRIEVE_CSV_H

#include "output/output_file.h"

#include <string>
#include <utility>
#include <vector>

namespace kr {

struct Column {
    std::string name;
    const std::vector<double> *values;
};

// Writes "# key: value" lines, a header line and one row per element into
// the output's temporary (or standard output for "-"), and finishes it;
// the caller commits it.  Numbers with `digits` significant digits (17
// keeps every double exactly), NaN as an empty field.  Throws InputError
// when the file cannot be written.
void write_csv(OutputFile &out, const std::vector<std::pair<std::string, std::string>> &meta,
               const std::vector<Column> &columns, int digits = 10);

// The same at path, committed at once.
void write_csv(const std::string &path,
               const std::vector<std::pair<std::string, std::string>> &meta,
               const std::vector<Column> &columns, int digits = 10);

} // namespace kr

#endif
