#include "series_retrieval.h"

#include "checks.h"
#include "parallel.h"
#include "uncertainty.h"

#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace kr {

WarningMask profile_status(const SeriesItem &d)
{
    const WarningMask files = d.warnings.empty() ? 0 : warning_bit(WarningCode::file);
    return files | (d.retrieved ? d.r.warnings.mask() : kNotRetrieved);
}

void retrieve_combined(const CombinedProfile &p, const Settings &s, unsigned mc_jobs, Retrieval &r)
{
    check_settings(s);
    retrieve_into(p.record, s, r);
    if (s.mc) {
        const NoiseSource source = p.sigma.empty() ? NoiseSource::background : NoiseSource::files;
        const NoiseModel noise = make_noise_model(source, s, r, p.record.size(), p.sigma);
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
                     const std::function<void(size_t, SeriesItem &)> &sink)
{
    const size_t groups = plan.groups.size();
    // Profiles run in parallel; the realisations of one profile too only
    // when it is the only one.
    const unsigned mc_jobs = groups == 1 ? jobs : 1;
    FreeList<SeriesItem> items;
    ordered_parallel(
        groups, jobs, 2 * static_cast<size_t>(jobs),
        [&](size_t g) {
            std::unique_ptr<SeriesItem> item = items.take();
            retrieve_group(plan, g, options, settings_of, mc_jobs, *item);
            return item;
        },
        [&](size_t g, std::unique_ptr<SeriesItem> &item) {
            sink(g, *item);
            items.give(std::move(item));
        });
}

} // namespace kr
