// kavo-retrieve: aerosol backscatter and extinction from elastic lidar
// returns, by the Kavo library: one text profile, or raw recorder files as a
// series.  See --help.
#include "checks.h"
#include "errors.h"
#include "input/series.h"
#include "options.h"
#include "output/netcdf.h"
#include "output/output_file.h"
#include "report.h"
#include "run_profile.h"
#include "run_series.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <new>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
#define KR_ISATTY _isatty
#define KR_FILENO _fileno
#else
#include <unistd.h>
#define KR_ISATTY isatty
#define KR_FILENO fileno
#endif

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
        std::printf("%s\n", kr::version_line().c_str());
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

    // The outputs named are checked before any input is read: none may be
    // an input or another output.
    const std::vector<std::string> paths = kr::expand_inputs(o.inputs);
    kr::check_output_identities(o, paths);

    // Raw recorder files are told from text profiles by their content.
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
    kr::check_output_paths(o, false);
    if (kind != kr::InputKind::raw) {
        if (paths.size() > 1)
            throw kr::UsageError("more than one profile given: '" + paths[0] + "' and '" +
                                 paths[1] +
                                 "' (only raw recorder files make a series; a text profile is "
                                 "retrieved alone)");
        kr::apply_default_outputs(o, false);
        kr::check_outputs(o, paths, true);
        o.settings.sounding = kr::load_sounding(o);
        return kr::run_profile(o);
    }
    if (o.list)
        return kr::list_raw_files(paths, o.series.max_bins);
    if (o.raw)
        return kr::write_raw_channel(o, paths);
    o.settings.sounding = kr::load_sounding(o);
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
    // SIGINT and SIGTERM remove the temporaries of the outputs being
    // written (output_file.h).
    kr::install_output_cleanup();
    // Standard output, when not a terminal, is kept whole until the end of
    // a run of usual size, so that a failed write is seen, with its reason,
    // by the last flush below.
    static char stdout_buffer[1 << 16];
    if (!KR_ISATTY(KR_FILENO(stdout)))
        std::setvbuf(stdout, stdout_buffer, _IOFBF, sizeof stdout_buffer);
    int status = 1;
    try {
        status = run(argc, argv);
    } catch (const kr::UsageError &e) {
        std::fprintf(stderr, "%s: %s\nTry '%s --help' for the options.\n", kProgram, e.what(),
                     kProgram);
        status = 2;
    } catch (const kr::InputError &e) {
        std::fprintf(stderr, "%s: error: %s\n", kProgram, e.what());
        status = 1;
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "%s: error: out of memory\n", kProgram);
        status = 1;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s: error: %s\n", kProgram, e.what());
        status = 1;
    }
    // What standard output did not take was not written: a run whose
    // summary or CSV was lost (a full disk, a closed pipe) did not succeed.
    errno = 0;
    const bool flush_failed = std::fflush(stdout) != 0;
    const int err = errno;
    if (flush_failed || std::ferror(stdout)) {
        std::fprintf(stderr, "%s: error: standard output: cannot write%s%s\n", kProgram,
                     flush_failed && err ? ": " : "",
                     flush_failed && err ? kr::system_reason(err).c_str() : "");
        if (status != 2)
            status = 1;
    }
    if (kr::netcdf_files_abandoned()) {
        // The temporaries are gone already; the netCDF library would crash
        // over the file it still holds if its exit handlers ran.
        std::fflush(stderr);
        std::_Exit(status);
    }
    return status;
}
