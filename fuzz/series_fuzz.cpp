// Fuzz target of the series reader (core/input/series.cpp): the files of a
// series planned (checked, dated, ordered, copies and overlaps skipped),
// grouped and combined, with the raw reader (core/input/licel.cpp) under it.
//
// The first byte of the input sets the options: bits 0 and 1 the averaging
// (1, 2 or 3 files a profile, or clock slots of 2 minutes), bit 2 --strict,
// bit 3 the channel BC0 (else the default one), bit 4 a dead time of 4 ns,
// bit 5 a bin shift of -3 (bit 6: of +2), bit 7 a recorder clock a minute
// ahead of UTC.  The rest is split at each "\0SER" into up to 4 files,
// written as f0 to f3 (input order, not time order) into a folder of the
// process's own, removed after each input.  Seeds: fuzz/corpus/series,
// written by fuzz/make_licel_seeds.cpp.
//
// plan_series either throws kr::InputError or gives a plan, and read_group
// either throws kr::InputError (with --strict only) or a profile; any other
// exception escapes to the engine as a failure, as does undefined
// behaviour under the sanitizers (the shots of two files summed past
// 2^63 - 1).  A plan must hold:
// - its files in strictly increasing start times, each ending no earlier
//   than it starts and no later than the next one starts: no copy, no file
//   at the time of another, no overlap;
// - groups that take every file once, in order, none empty;
// - a channel among the reference's datasets, of at most --max-bins bins.
// Each profile must hold: its files among its group's, in order; its shots
// the sum of theirs (each file read again); a record of the channel's bins
// moved by the bin shift; a start no later than its stop and no earlier
// than the previous profile's stop (as the netCDF writer needs).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "errors.h"
#include "input/licel.h"
#include "input/series.h"

namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "\nkavo fuzz: series: %s\n", what.c_str());
    std::abort();
}

// The folder the files go to, the process's own (libFuzzer's workers run
// side by side): made for each input and removed after it, so that nothing
// is left behind when the process ends, however it ends, but after a
// failure.
const fs::path &folder()
{
    static const fs::path dir =
        fs::temp_directory_path() / ("kavo-fuzz-series-" + std::to_string(getpid()));
    return dir;
}

struct Folder {
    Folder()
    {
        fs::remove_all(folder());
        fs::create_directories(folder());
    }
    ~Folder()
    {
        std::error_code ec;
        fs::remove_all(folder(), ec);
    }
    Folder(const Folder &) = delete;
    Folder &operator=(const Folder &) = delete;
};

kr::SeriesOptions series_options(std::uint8_t b)
{
    kr::SeriesOptions o;
    switch (b & 3u) {
    case 0:
        o.average_count = 1;
        break;
    case 1:
        o.average_count = 2;
        break;
    case 2:
        o.average_count = 3;
        break;
    default:
        o.average_seconds = 120;
    }
    o.strict = (b & 4u) != 0;
    if (b & 8u)
        o.channel = "BC0";
    if (b & 16u)
        o.dead_time_ns = 4.0;
    o.bin_shift = (b & 32u) ? -3 : (b & 64u) ? 2 : 0;
    if (b & 128u)
        o.utc_offset_hours = 1.0 / 60.0;
    o.max_bins = 100000; // the files are small; keeps a grown bin count cheap
    return o;
}

std::vector<std::string> write_files(const std::string &rest)
{
    static const std::string marker("\0SER", 4);
    std::vector<std::string> paths;
    size_t a = 0;
    for (int k = 0; k < 4; ++k) {
        const size_t b = k < 3 ? rest.find(marker, a) : std::string::npos;
        const std::string bytes = rest.substr(a, b == std::string::npos ? b : b - a);
        const std::string path = (folder() / ("f" + std::to_string(k))).string();
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out)
            fail("cannot write " + path);
        paths.push_back(path);
        if (b == std::string::npos)
            break;
        a = b + marker.size();
    }
    return paths;
}

void check_plan(const kr::SeriesPlan &plan, const std::vector<int64_t> &stops,
                const kr::SeriesOptions &o)
{
    const size_t n = plan.paths.size();
    if (n == 0 || plan.starts.size() != n || stops.size() != n)
        fail(std::to_string(n) + " files, " + std::to_string(plan.starts.size()) + " starts");
    for (size_t i = 0; i < n; ++i) {
        if (stops[i] < plan.starts[i])
            fail(plan.paths[i] + " ends before it starts");
        if (i > 0 && !(plan.starts[i] > plan.starts[i - 1]))
            fail(plan.paths[i] + " starts no later than " + plan.paths[i - 1]);
        if (i > 0 && plan.starts[i] < stops[i - 1])
            fail(plan.paths[i] + " overlaps " + plan.paths[i - 1]);
    }
    size_t next = 0;
    for (const std::vector<size_t> &g : plan.groups) {
        if (g.empty())
            fail("an empty group");
        for (const size_t k : g)
            if (k != next++)
                fail("groups out of order");
        if (o.average_seconds == 0 && g.size() > o.average_count)
            fail("a group of " + std::to_string(g.size()) + " files");
    }
    if (next != n)
        fail("groups take " + std::to_string(next) + " of " + std::to_string(n) + " files");
    if (plan.dataset >= plan.reference.datasets.size())
        fail("dataset " + std::to_string(plan.dataset));
    if (plan.reference.datasets[plan.dataset].bins > o.max_bins)
        fail("a channel beyond --max-bins");
}

void check_profile(const kr::SeriesPlan &plan, size_t g, const kr::CombinedProfile &p,
                   const kr::SeriesOptions &o, int64_t &last_stop)
{
    if (p.empty())
        return;
    const std::vector<size_t> &group = plan.groups[g];
    size_t at = 0;
    int64_t shots = 0;
    for (const std::string &f : p.files) {
        while (at < group.size() && plan.paths[group[at]] != f)
            ++at;
        if (at == group.size())
            fail(f + " is not of group " + std::to_string(g) + ", or out of order");
        ++at;
        // Read again: the shots as the file gives them (the sum cannot
        // overflow if the profile's could not).
        const kr::LicelFile file = kr::read_licel_file(f, o.max_bins);
        const int64_t s = file.header.datasets[plan.dataset].shots;
        if (__builtin_add_overflow(shots, s, &shots))
            fail("the profile's shots overflow");
    }
    if (p.shots != shots)
        fail("shots " + std::to_string(p.shots) + ", the files' " + std::to_string(shots));
    const int64_t bins = plan.reference.datasets[plan.dataset].bins;
    const int64_t expected = std::max<int64_t>(0, bins + o.bin_shift);
    if (static_cast<int64_t>(p.record.size()) != expected)
        fail(std::to_string(p.record.size()) + " samples, expected " + std::to_string(expected));
    if (!p.sigma.empty() && p.sigma.size() != p.record.size())
        fail("sigma of another length");
    if (p.stop < p.start)
        fail("a profile that ends before it starts");
    if (p.start < last_stop)
        fail("a profile that starts before the previous one ends");
    last_stop = p.stop;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const kr::SeriesOptions o = series_options(data[0]);
    const Folder files;
    const std::vector<std::string> paths =
        write_files(std::string(reinterpret_cast<const char *>(data) + 1, size - 1));
    kr::SeriesPlan plan;
    try {
        plan = kr::plan_series(paths, o);
    } catch (const kr::InputError &) {
        return 0;
    }
    std::vector<int64_t> stops;
    for (const std::string &p : plan.paths) {
        std::ifstream in(p, std::ios::binary);
        std::string head(4096, '\0');
        in.read(&head[0], static_cast<std::streamsize>(head.size()));
        head.resize(static_cast<size_t>(in.gcount()));
        const std::optional<kr::LicelTimes> t = kr::licel_times(head);
        stops.push_back(t ? t->stop : kr::read_licel_file(p, o.max_bins).header.stop);
    }
    check_plan(plan, stops, o);
    int64_t last_stop = std::numeric_limits<int64_t>::min();
    for (size_t g = 0; g < plan.groups.size(); ++g) {
        std::vector<std::string> warnings;
        kr::CombinedProfile p;
        try {
            p = kr::read_group(plan, g, o, warnings);
        } catch (const kr::InputError &) {
            if (!o.strict)
                fail("read_group throws without --strict");
            return 0;
        }
        check_profile(plan, g, p, o, last_stop);
    }
    return 0;
}
