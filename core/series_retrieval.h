// A series retrieved profile by profile: each group of a plan read and
// combined (read_group), given its settings, retrieved, with its
// Monte-Carlo uncertainty when the settings ask for one, on a pool of
// threads, and handed on in time order whatever the number of threads; and
// one record retrieved so, a text profile's or a host's.
#ifndef KAVO_RETRIEVE_SERIES_RETRIEVAL_H
#define KAVO_RETRIEVE_SERIES_RETRIEVAL_H

#include "input/series.h"
#include "parallel.h"
#include "pipeline.h"
#include "settings.h"
#include "uncertainty.h"
#include "warnings.h"

#include <any>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace kr {

// One profile of a series and what became of it.
struct SeriesItem {
    CombinedProfile profile; // its record released once retrieved
    Settings settings;
    bool retrieved = false;
    Retrieval r;
    std::string error;                 // why the profile was not retrieved
    std::vector<std::string> warnings; // the files' (skipped or mismatched), not the retrieval's
    std::vector<SkippedFile> skipped;  // the files of its group skipped, with their reasons
    // The host's own record of the profile, made by SeriesHooks::prepare on
    // the thread that retrieved it (its outputs' records), kept with the
    // item as it is recycled.
    std::any host;
};

// The profile's warnings as one mask (warnings.h): the bit of
// WarningCode::file when a file of it was skipped or bins of it left out,
// the retrieval's codes, and kNotRetrieved for a profile not retrieved.
WarningMask profile_status(const SeriesItem &item);

// The settings of a combined profile (the host's: its options completed
// from the files and the record).  May throw InputError or UsageError,
// which leave the profile unretrieved with the message as its error.
using SettingsOf = std::function<Settings(const CombinedProfile &)>;

// A combined profile retrieved into r with its settings (check_settings
// first), reusing r's buffers, and with settings.mc its Monte-Carlo on
// mc_jobs threads.  The noise of its samples, for the checks and the
// Monte-Carlo alike, is the files' scatter for a profile of two or more
// analog files (files_sigma), the file's own for one (local_sigma),
// Poisson's for photon counting, a glued profile's by its model; a glued
// profile's warnings come first in r.warnings.  Throws InputError or
// UsageError for settings that do not fit, and InputTooLarge naming the
// profile's files when the retrieval does not fit in memory.
void retrieve_combined(const CombinedProfile &profile, const Settings &settings, unsigned mc_jobs,
                       Retrieval &r);

// A record (a text profile's samples, a host's array) retrieved into r
// with its settings, and with settings.mc its Monte-Carlo: its noise
// Gaussian of column_sigma, one per sample of the record (empty: the
// background window's scatter), or Poisson's for photon counting.  Throws
// InputError or UsageError for settings that do not fit, and InputTooLarge
// naming the record by `name` when the retrieval does not fit in memory.
void retrieve_record(const std::vector<double> &record, const Settings &settings,
                     const std::vector<double> &column_sigma, const McOptions &mc_options,
                     const std::string &name, Retrieval &r);

// Group g of the plan into `item`, reusing its buffers: read and combined,
// given its settings and retrieved by retrieve_combined.  An empty
// profile (no file usable), a pair that could not be glued or a retrieval
// that fails leaves retrieved false and the reason in error.  InputError from read_group (--strict)
// is passed on.
void retrieve_group(const SeriesPlan &plan, size_t g, const SeriesOptions &options,
                    const SettingsOf &settings_of, unsigned mc_jobs, SeriesItem &item);

// What a host adds to the pool of a series.
struct SeriesHooks {
    // Called on the thread that retrieved the item, after retrieve_group:
    // the host's share of the work done in parallel (its outputs' records
    // of the profile, in item.host).  An exception stops the run.
    std::function<void(size_t, SeriesItem &)> prepare;
    // Tasks the pool's threads run between profiles (the outputs'
    // compression, posted from the sink); nullptr: none.
    TaskQueue *tasks = nullptr;
    // Called on the calling thread after the last sink, while the threads
    // still run the tasks (the outputs finishing their files).
    std::function<void()> at_end;
};

// Every group of the plan, retrieve_group (and hooks.prepare) on `jobs`
// threads, sink(g, item) on the calling thread in ascending g: with jobs 1
// one thread retrieves while the calling thread sinks.  The Monte-Carlo of
// a profile runs on all of them only when the series is one profile, which
// the calling thread retrieves and sinks itself.  Items are recycled: what
// the sink leaves in one is the buffer of a later profile.  An exception
// from the work, the sink or at_end stops the run and is rethrown.
void retrieve_series(const SeriesPlan &plan, const SeriesOptions &options,
                     const SettingsOf &settings_of, unsigned jobs,
                     const std::function<void(size_t, SeriesItem &)> &sink,
                     const SeriesHooks &hooks = {});

} // namespace kr

#endif
