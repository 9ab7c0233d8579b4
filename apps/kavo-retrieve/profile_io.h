// Reading a raw lidar profile from text or CSV, writing results as CSV.
#ifndef KAVO_RETRIEVE_PROFILE_IO_H
#define KAVO_RETRIEVE_PROFILE_IO_H

#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace kr {

struct RawProfile {
    std::vector<double> samples;
    // With a range column: the spacing of the ranges (km) and the range of
    // the first sample (km, the centre of its bin).
    std::optional<double> range_step;
    std::optional<double> first_range;
    std::string name; // for messages
};

// Reads one column (samples) or two (range km, sample).  Fields are
// separated by commas, semicolons, tabs or spaces; blank lines and lines
// starting with '#' are skipped; the first line may be a header of names.
// Throws InputError naming the source, the line and what was expected.
RawProfile read_profile(std::istream &in, const std::string &name);
RawProfile read_profile_file(const std::string &path);

// One named column of a CSV table.
struct Column {
    std::string name;
    const std::vector<double> *values;
};

// Writes a header line and one row per element, numbers with `digits`
// significant digits (17 keeps every double exactly); throws InputError when
// the file cannot be written.
void write_csv(const std::string &path, const std::vector<Column> &columns, int digits = 10);

} // namespace kr

#endif
