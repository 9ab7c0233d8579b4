// The overlap file's reader (input/overlap_file.h): the forms it reads, the
// line and field its errors name, the files it refuses unopened, and the
// overlap between its rows.
#include "errors.h"
#include "input/overlap_file.h"

#include "fifo.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

kr::OverlapTable read(const std::string &text)
{
    std::istringstream in(text);
    return kr::read_overlap(in, "o.txt");
}

std::string error_of(const std::string &text)
{
    try {
        read(text);
    } catch (const kr::InputError &e) {
        return e.what();
    }
    return "no error";
}

// The forms a table may take: separators, a header, comments, blank lines,
// quotes, a byte-order mark, CR LF; each the same three rows.
TEST(OverlapFile, FormsItReads)
{
    const char *forms[] = {
        "0.1,0.25\n0.4,0.5\n0.8,1\n",
        "range_km,overlap\n0.1,0.25\n0.4,0.5\n0.8,1\n",
        "# telecover of 2026-12-01\n\n0.1;0.25\n0.4;0.5\n  \n0.8;1.0\n",
        "0.1\t0.25\r\n0.4   0.5\r\n0.8 1\r\n",
        "\xEF\xBB\xBF\"range\" \"O\"\n\"0.1\" \"0.25\"\n0.4 0.5\n8e-1 1\n",
        "0.1, 0.25\n0.4, 0.5\n+0.8, 1",
    };
    for (const char *text : forms) {
        SCOPED_TRACE(text);
        const kr::OverlapTable t = read(text);
        EXPECT_EQ(t.name, "o.txt");
        EXPECT_EQ(t.range_km, (std::vector<double>{0.1, 0.4, 0.8}));
        EXPECT_EQ(t.overlap, (std::vector<double>{0.25, 0.5, 1.0}));
        ASSERT_EQ(t.lines.size(), 3u);
        EXPECT_LT(t.lines[0], t.lines[1]);
        EXPECT_LT(t.lines[1], t.lines[2]);
    }
    EXPECT_EQ(read("# c\nrange,O\n0,0.1\n1,1\n").lines, (std::vector<long>{3, 4}));
}

// Each error names the line and what was expected.
TEST(OverlapFile, ErrorsNameTheLineAndWhatWasExpected)
{
    const std::string long_line(5000, '1');
    const struct {
        const char *name;
        std::string text, message;
    } cases[] = {
        {"one column", "0.1,0.2\n0.5\n",
         "o.txt:2: expected 2 columns (range km, overlap), found 1"},
        {"three columns", "0.1,0.2,3\n",
         "o.txt:1: expected 2 columns (range km, overlap), found 3"},
        {"a word", "0.1,0.2\nx,0.5\n",
         "o.txt:2: expected a finite number in column 1 (range km), found 'x'"},
        {"NaN", "nan,0.5\n1,1\n",
         "o.txt:1: expected a finite number in column 1 (range km), found 'nan'"},
        {"a decimal comma", "0,1;0,5\n",
         "o.txt:1: expected a finite number in column 1 (range km), found '0,1'"},
        {"a decimal comma in O", "1;0,5\n",
         "o.txt:1: expected a finite number in column 2 (overlap), found '0,5' (a decimal comma?)"},
        {"a control byte", "0.1,0.\x1b[2J\n",
         "o.txt:1: expected a finite number in column 2 (overlap), found '0.?[2J'"},
        {"a negative range", "-0.1,0.2\n1,1\n",
         "o.txt:1: the range -0.1 km is negative; expected ranges along the beam from 0 km on"},
        {"ranges in metres", "100,0.2\n500,0.6\n1000,1\n",
         "o.txt:2: the range 500 km lies beyond 300 km; are the ranges in metres?"},
        {"a range again", "0.1,0.2\n0.1,0.3\n",
         "o.txt:2: expected ranges increasing from line to line, found 0.1 km after 0.1 km"},
        {"ranges falling", "0.5,0.2\n0.4,0.3\n",
         "o.txt:2: expected ranges increasing from line to line, found 0.4 km after 0.5 km"},
        {"an overlap of 0", "0,0\n1,1\n",
         "o.txt:1: expected an overlap above 0 and at most 1, found 0"},
        {"an overlap above 1", "0.1,0.2\n1,1.02\n",
         "o.txt:2: expected an overlap above 0 and at most 1, found 1.02; is it in percent (1.02 "
         "%)?"},
        {"percent", "0.1,25\n1,100\n",
         "o.txt:1: expected an overlap above 0 and at most 1, found 25; is it in percent (25 %)?"},
        {"far above 1", "0.1,250\n",
         "o.txt:1: expected an overlap above 0 and at most 1, found 250"},
        {"a negative overlap", "0.1,-0.2\n", "o.txt:1: expected an overlap above 0 and at most 1"},
        {"one row", "# x\n0.8,1\n", "o.txt: expected at least 2 rows (range km, overlap), found 1"},
        {"nothing", "", "o.txt: expected at least 2 rows (range km, overlap), found 0"},
        {"a header alone", "range,overlap\n", "found 0"},
        {"short of full overlap", "0.1,0.2\n0.5,0.9\n\n",
         "o.txt:2: the last overlap, 0.9 at 0.5 km, is below 1: the file must reach full overlap"},
        {"a long line", "0.1,0.2\n" + long_line + "\n",
         "o.txt:2: line longer than 4096 bytes; is this an overlap file?"},
        {"a NUL", std::string("0.1,0.2\n0.5\0,1\n", 15),
         "o.txt:2: NUL byte at byte 4 of the line; is this an overlap file?"},
        {"UTF-16",
         std::string("\xFF\xFE"
                     "0\0.\0",
                     6),
         "o.txt: the file is UTF-16; save it as UTF-8"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string m = error_of(c.text);
        EXPECT_NE(m.find(c.message), std::string::npos) << m;
    }
}

TEST(OverlapFile, FilesAreRefusedUnopenedWhereTheyAreNoRegularFiles)
{
    const std::filesystem::path dir = kr_test::fresh_scratch_dir("kr-overlap-file");
    const std::string good = (dir / "o.txt").string();
    std::ofstream(good) << "0.1,0.2\n0.9,1\n";
    EXPECT_EQ(kr::read_overlap_file(good).range_km, (std::vector<double>{0.1, 0.9}));
    const struct {
        std::string path, message;
    } cases[] = {
        {"-", "-: the overlap is read from a file, not from standard input"},
        {dir.string(), ": cannot read: it is a directory"},
        {(dir / "none.txt").string(), "none.txt: cannot open: No such file or directory"},
    };
    for (const auto &c : cases) {
        try {
            kr::read_overlap_file(c.path);
            ADD_FAILURE() << c.path;
        } catch (const kr::InputError &e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    const std::string fifo = (dir / "fifo").string();
    kr_test::make_fifo(fifo);
    EXPECT_TRUE(kr_test::returns_without_waiting(
        fifo, [&] { EXPECT_THROW(kr::read_overlap_file(fifo), kr::InputError); }));
    std::filesystem::remove_all(dir);
}

// Between the rows the overlap is interpolated linearly; below the first
// row it is not known, at the last row and beyond it is 1.
TEST(OverlapFile, OverlapBetweenTheRows)
{
    const kr::OverlapTable t = read("0.1,0.2\n0.3,0.6\n0.5,1\n");
    const struct {
        double range, overlap;
    } cases[] = {{0.1, 0.2}, {0.2, 0.4}, {0.3, 0.6}, {0.35, 0.7}, {0.5, 1.0}, {20.0, 1.0}};
    for (const auto &c : cases)
        EXPECT_NEAR(kr::overlap_at(t, c.range), c.overlap, 1e-15) << c.range;
    EXPECT_EQ(kr::overlap_at(t, 0.3), 0.6); // a row's own value exactly
    EXPECT_TRUE(std::isnan(kr::overlap_at(t, 0.099)));
    EXPECT_TRUE(std::isnan(kr::overlap_at(t, -1.0)));
    EXPECT_TRUE(std::isnan(kr::overlap_at(t, std::nan(""))));
}

} // namespace
