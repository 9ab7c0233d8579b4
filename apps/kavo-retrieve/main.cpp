// kavo-retrieve: aerosol backscatter and extinction from elastic lidar
// returns, by the Kavo library: one text profile, or raw recorder files as a
// series.  See --help.
#include "checks.h"
#include "errors.h"
#include "input/series.h"
#include "options.h"
#include "report.h"
#include "run_profile.h"
#include "run_series.h"

#include <cstdio>
#include <exception>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <string>
#include <vector>

namespace {

constexpr const char *kProgram = "kavo-retrieve";

int run(int argc, char **argv)
{
    kr::Options o = kr::parse_options(argc, argv);
    if (o.help) {
        std::fputs(kr::help_text().c_str(), stdout);
        return 0;
    }
    if (o.version) {
        std::printf("%s\n", kr::version_text().c_str());
        return 0;
    }
    kr::check_settings(o.settings);
    if (!o.write_synthetic_series.empty()) {
        // A PROFILE given to the night writer is refused unread.
        kr::check_options_fit_input(o,
                                    o.inputs.empty() ? kr::InputKind::builtin : kr::InputKind::text,
                                    o.inputs.empty() ? std::string() : o.inputs[0]);
        return kr::write_synthetic_series(o);
    }

    // Raw recorder files are told from text profiles by their content.
    const std::vector<std::string> paths = kr::expand_inputs(o.inputs);
    size_t raw = 0;
    for (const std::string &p : paths) {
        try {
            raw += kr::is_raw_file(p) ? 1 : 0;
        } catch (const kr::InputError &) {
            if (paths.size() == 1)
                throw;
        }
    }
    const kr::InputKind kind = paths.empty() ? kr::InputKind::builtin
                               : raw > 0     ? kr::InputKind::raw
                                             : kr::InputKind::text;
    kr::check_options_fit_input(o, kind, paths.empty() ? std::string() : paths[0]);
    if (kind != kr::InputKind::raw) {
        if (paths.size() > 1)
            throw kr::UsageError("more than one profile given: '" + paths[0] + "' and '" +
                                 paths[1] +
                                 "' (only raw recorder files make a series; a text profile is "
                                 "retrieved alone)");
        kr::apply_default_outputs(o, false);
        return kr::run_profile(o);
    }
    if (o.list)
        return kr::list_raw_files(paths);
    if (o.raw)
        return kr::write_raw_channel(o, paths);
    return kr::run_series(o, paths);
}

} // namespace

int main(int argc, char **argv)
{
#if defined(__GLIBC__)
    // The retrieval core reuses its own buffers from profile to profile;
    // the netCDF writer's library allocates and frees some megabytes a
    // profile, and by default glibc hands the top of the heap back to the
    // kernel each time and the next profile faults it in again (a series to
    // netCDF takes 1.05 s instead of 0.9 s).  Keep freed memory for the next
    // profile.
    mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
    mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
#endif
    try {
        return run(argc, argv);
    } catch (const kr::UsageError &e) {
        std::fprintf(stderr, "%s: %s\nTry '%s --help' for the options.\n", kProgram, e.what(),
                     kProgram);
        return 2;
    } catch (const kr::InputError &e) {
        std::fprintf(stderr, "%s: error: %s\n", kProgram, e.what());
        return 1;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s: error: %s\n", kProgram, e.what());
        return 1;
    }
}
