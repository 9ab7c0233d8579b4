// CSV output: a table of named columns under '#' comment lines.
#ifndef KAVO_RETRIEVE_CSV_H
#define KAVO_RETRIEVE_CSV_H

#include "output/output_file.h"

#include <string>
#include <utility>
#include <vector>

namespace kr {

// Appends v to line as printf's "%.*g" with `digits` significant digits
// writes it in the C locale ("0.1", "1e+21", "-0", "inf", "4.9406564584124654e-324"
// at 17), by std::to_chars, which is several times faster than printf and
// needs no locale.  digits from 1 to 17; std::logic_error otherwise.
void append_number(std::string &line, double v, int digits);

struct Column {
    std::string name;
    const std::vector<double> *values;
};

// Writes "# key: value" lines, a header line and one row per element into
// the output's temporary (or standard output for "-"), and finishes it;
// the caller commits it.  Numbers with `digits` significant digits (17
// keeps every double exactly, append_number), NaN as an empty field.  Throws InputError
// when the file cannot be written.
void write_csv(OutputFile &out, const std::vector<std::pair<std::string, std::string>> &meta,
               const std::vector<Column> &columns, int digits = 10);

// The same at path, committed at once.
void write_csv(const std::string &path,
               const std::vector<std::pair<std::string, std::string>> &meta,
               const std::vector<Column> &columns, int digits = 10);

} // namespace kr

#endif
