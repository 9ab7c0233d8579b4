#include "series_retrieval.h"

#include "checks.h"
#include "errors.h"
#include "parallel.h"

#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kr {

WarningMask profile_status(const SeriesItem &d)
{
    const WarningMask files = d.warnings.empty() ? 0 : warning_bit(WarningCode::file);
    return files | (d.retrieved ? d.r.warnings.mask() : kNotRetrieved);
}

namespace {

// What did not fit: the record's bins, and the Monte-Carlo's realisations.
std::string too_large(const std::string &name, const Settings &s, const char *what)
{
    return name + ": input too large: the retrieval of " + what + " of " + std::to_string(s.bins) +
           " bins" +
           (s.mc ? " and its " + std::to_string(s.mc) + " Monte-Carlo realisations" : "") +
           " does not fit in memory";
}

void retrieve_combined_once(const CombinedProfile &p, const Settings &s, unsigned mc_jobs,
                            Retrieval &r)
{
    // The samples' noise, for the checks as for the Monte-Carlo: an analog
    // profile's holds the signal's shot noise, which the background
    // window's scatter leaves out; the files' scatter measures it where
    // there are files, the record's own scatter where there is one.
    // Photon counting's is Poisson's (the settings' exposure).
    NoiseSource source = NoiseSource::background;
    std::vector<double> sigma;
    if (!(s.photon_exposure_us > 0.0)) {
        sigma =
            p.sigma.empty() ? local_sigma(p.record, s.bg_first, s.bg_bins) : files_sigma(p.sigma);
        source = p.sigma.empty() ? NoiseSource::local : NoiseSource::files;
        if (sigma.empty())
            source = NoiseSource::background;
    }
    retrieve_into(p.record, s, r, sigma);
    if (s.mc) {
        const NoiseModel noise = make_noise_model(source, s, r, p.record.size(),
                                                  source == NoiseSource::files ? p.sigma : sigma);
        McOptions mo;
        mo.jobs = mc_jobs;
        attach_uncertainty(r, monte_carlo(p.record, s, r, noise, mo));
    }
    // A glued profile's warnings first, with their codes.
    if (p.glue && !p.glue->warnings.empty()) {
        Warnings w = p.glue->warnings;
        w.append(r.warnings);
        r.warnings = std::move(w);
    }
}

} // namespace

void retrieve_combined(const CombinedProfile &p, const Settings &s, unsigned mc_jobs, Retrieval &r)
{
    check_settings(s);
    try {
        retrieve_combined_once(p, s, mc_jobs, r);
    } catch (const std::bad_alloc &) {
        const std::string name =
            p.files.empty()
                ? std::string("the profile")
                : p.files.front() + (p.files.size() > 1 ? " and the files after it" : "");
        throw InputTooLarge(too_large(name, s, "a profile"));
    }
}

void retrieve_record(const std::vector<double> &record, const Settings &s,
                     const std::vector<double> &column_sigma, const McOptions &mc_options,
                     const std::string &name, Retrieval &r)
{
    try {
        retrieve_into(record, s, r);
        if (s.mc) {
            const NoiseModel noise = make_noise_model(column_sigma.empty() ? NoiseSource::background
                                                                           : NoiseSource::column,
                                                      s, r, record.size(), column_sigma);
            attach_uncertainty(r, monte_carlo(record, s, r, noise, mc_options));
        }
    } catch (const std::bad_alloc &) {
        throw InputTooLarge(too_large(name, s, "its record"));
    }
}

void retrieve_group(const SeriesPlan &plan, size_t g, const SeriesOptions &options,
                    const SettingsOf &settings_of, unsigned mc_jobs, SeriesItem &d)
{
    d.retrieved = false;
    d.error.clear();
    d.warnings.clear();
    d.skipped.clear();
    d.r.warnings.clear();
    d.r.uncertainty.reset();
    d.profile = read_group(plan, g, options, d.warnings, &d.skipped);
    if (d.profile.empty()) {
        d.error = "no file of the profile could be used";
        return;
    }
    if (!d.profile.glue_error.empty()) {
        d.error = d.profile.glue_error;
        d.profile.record = {};
        return;
    }
    try {
        d.settings = settings_of(d.profile);
        retrieve_combined(d.profile, d.settings, mc_jobs, d.r);
        d.retrieved = true;
    } catch (const std::runtime_error &e) { // InputError, UsageError
        d.error = e.what();
    }
    d.profile.record = {};
}

void retrieve_series(const SeriesPlan &plan, const SeriesOptions &options,
                     const SettingsOf &settings_of, unsigned jobs,
                     const std::function<void(size_t, SeriesItem &)> &sink,
                     const SeriesHooks &hooks)
{
    const size_t groups = plan.groups.size();
    // Profiles run in parallel; the realisations of one profile too only
    // when it is the only one.
    const unsigned mc_jobs = groups == 1 ? jobs : 1;
    FreeList<SeriesItem> items;
    PoolExtras extras;
    extras.tasks = hooks.tasks;
    extras.thread_for_one_job = true;
    extras.at_end = hooks.at_end;
    // Four profiles a thread may wait for the sink: the calling thread
    // shares the cores with the `jobs` threads, and while it waits for one
    // (or writes a row of chunks) the others go on.
    ordered_parallel(
        groups, jobs, 4 * static_cast<size_t>(jobs),
        [&](size_t g) {
            std::unique_ptr<SeriesItem> item = items.take();
            retrieve_group(plan, g, options, settings_of, mc_jobs, *item);
            if (hooks.prepare)
                hooks.prepare(g, *item);
            return item;
        },
        [&](size_t g, std::unique_ptr<SeriesItem> &item) {
            sink(g, *item);
            items.give(std::move(item));
        },
        extras);
}

} // namespace kr
