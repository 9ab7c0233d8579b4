// The command line's settings where it leaves them to the data: a record
// read without --bins, --bg-first or --bg-bins is processed whole, its
// background taken from its last tenth.
#include "options.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// parse_options over "kavo-retrieve" and `args`.
kr::Options parse(std::vector<std::string> args)
{
    args.insert(args.begin(), "kavo-retrieve");
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return kr::parse_options(static_cast<int>(args.size()), argv.data());
}

TEST(Options, DefaultBackgroundWindowIsTheLastTenthOfTheRecord)
{
    const struct {
        std::vector<std::string> args;
        size_t size;
        uint32_t bins, bg_first, bg_bins;
    } cases[] = {
        {{}, 2200, 2200, 1980, 220},
        {{}, 4000, 4000, 3600, 400},
        {{}, 105, 105, 95, 10},
        // At least one bin of background.
        {{}, 19, 19, 18, 1},
        {{}, 5, 5, 4, 1},
        // Fewer bins processed: the background is still the record's end.
        {{"--bins", "2000"}, 2200, 2000, 1980, 220},
        // What the command line gives stays; the window ends at the record's
        // end unless its first bin is given.
        {{"--bg-bins", "200"}, 2200, 2200, 2000, 200},
        {{"--bg-first", "1000"}, 2200, 2200, 1000, 220},
        {{"--bg-first", "1500", "--bg-bins", "100"}, 2200, 2200, 1500, 100},
    };
    for (const auto &c : cases) {
        std::string line;
        for (const std::string &a : c.args)
            line += " " + a;
        SCOPED_TRACE(std::to_string(c.size) + " samples," + line);
        kr::Options o = parse(c.args);
        kr::complete_bins_from_record(o.settings, o.given, c.size);
        EXPECT_EQ(o.settings.bins, c.bins);
        EXPECT_EQ(o.settings.bg_first, c.bg_first);
        EXPECT_EQ(o.settings.bg_bins, c.bg_bins);
    }
}

} // namespace
