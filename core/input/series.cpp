#include "input/series.h"

#include "civil_time.h"
#include "errors.h"
#include "format.h"
#include "input/reading.h"
#include "plausibility.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <new>
#include <numeric>

namespace kr {

using format::g;

namespace {

namespace fs = std::filesystem;

// '*' any run of characters, '?' one character.
bool wildcard(const char *p, const char *s)
{
    for (; *p; ++p, ++s) {
        if (*p == '*') {
            for (const char *t = s;; ++t) {
                if (wildcard(p + 1, t))
                    return true;
                if (!*t)
                    return false;
            }
        }
        if (!*s || (*p != '?' && *p != *s))
            return false;
    }
    return !*s;
}

// The first n bytes of a regular file (anything else refused unopened).
std::string first_bytes(const std::string &path, size_t n)
{
    require_regular_file(path);
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw InputError(path + ": cannot open: " + std::strerror(errno));
    std::string b(n, '\0');
    in.read(&b[0], static_cast<std::streamsize>(n));
    b.resize(static_cast<size_t>(in.gcount()));
    return b;
}

int64_t utc(int64_t recorded, const SeriesOptions &o)
{
    return recorder_to_utc(recorded, o.utc_offset_hours);
}

// The fields of dataset a that differ from the series' dataset ref, as
// "b: 8000 bins of 7.5 m, ADC range 100 mV; a (the series' first file):
// 16000 bins of 3.75 m, ADC range 500 mV", or empty when a can join the
// series.  Descriptions of the two datasets alone may read the same:
// neither holds the ADC.
std::string dataset_difference(const LicelDataset &a, const std::string &a_path,
                               const LicelDataset &ref, const std::string &ref_path)
{
    std::string mine, first;
    const auto field = [&](bool differs, const std::string &a_value, const std::string &ref_value) {
        if (!differs)
            return;
        mine += (mine.empty() ? "" : ", ") + a_value;
        first += (first.empty() ? "" : ", ") + ref_value;
    };
    const auto type = [](const LicelDataset &d) {
        return std::string(d.photon_counting ? "photon counting" : "analog");
    };
    const auto bins = [](const LicelDataset &d) {
        return std::to_string(d.bins) + " bins of " + g(d.bin_width_m) + " m";
    };
    field(a.device_id != ref.device_id, "device ID " + a.device_id, "device ID " + ref.device_id);
    field(a.photon_counting != ref.photon_counting, type(a), type(ref));
    field(a.wavelength_nm != ref.wavelength_nm, g(a.wavelength_nm) + " nm",
          g(ref.wavelength_nm) + " nm");
    field(a.polarisation != ref.polarisation, "polarisation " + std::string(1, a.polarisation),
          "polarisation " + std::string(1, ref.polarisation));
    field(a.bins != ref.bins || a.bin_width_m != ref.bin_width_m, bins(a), bins(ref));
    // The ADC of two analog datasets (photon counting has none: the type
    // says it).
    const bool analog = !a.photon_counting && !ref.photon_counting;
    field(analog && a.adc_bits != ref.adc_bits,
          "ADC resolution " + std::to_string(a.adc_bits) + " bits",
          "ADC resolution " + std::to_string(ref.adc_bits) + " bits");
    field(analog && a.adc_range_v != ref.adc_range_v,
          "ADC range " + g(a.adc_range_v * 1000.0) + " mV",
          "ADC range " + g(ref.adc_range_v * 1000.0) + " mV");
    if (mine.empty())
        return "";
    return a_path + ": " + mine + "; " + ref_path + " (the series' first file): " + first;
}

// Why the file at path, of header h, cannot join the series of the plan's
// first file, or empty.
std::string layout_difference(const LicelHeader &h, const std::string &path, const SeriesPlan &plan)
{
    const LicelHeader &ref = plan.reference;
    const std::string &ref_path = plan.reference_path;
    if (h.datasets.size() != ref.datasets.size())
        return "its datasets differ from the series' first file's: " + path + ": " +
               std::to_string(h.datasets.size()) + " datasets; " + ref_path +
               " (the series' first file): " + std::to_string(ref.datasets.size());
    for (size_t i = 0; i < h.datasets.size(); ++i)
        if (const std::string what =
                dataset_difference(h.datasets[i], path, ref.datasets[i], ref_path);
            !what.empty())
            return "its dataset " + std::to_string(i + 1) + " (" + channel_name(h.datasets[i]) +
                   ") differs from the series' first file's: " + what;
    if (h.zenith_deg != ref.zenith_deg)
        return "its zenith angle differs from the series' first file's: " + path + ": " +
               g(h.zenith_deg) + " degrees; " + ref_path +
               " (the series' first file): " + g(ref.zenith_deg) + " degrees";
    return "";
}

// The reason of a reader's message, without the file's name in front.
std::string reason_of(const std::string &path, const std::string &message)
{
    const std::string prefix = path + ": ";
    return message.compare(0, prefix.size(), prefix) == 0 ? message.substr(prefix.size()) : message;
}

// A file skipped: its warning `what`, and the file with its reason where
// the caller keeps them.
void skip(const std::string &what, const SeriesOptions &o, std::vector<std::string> &warnings,
          std::vector<SkippedFile> *skipped, const std::string &path, const std::string &reason,
          std::optional<int64_t> start = std::nullopt)
{
    if (o.strict)
        throw InputError(what + " (--strict)");
    warnings.push_back(what);
    if (skipped)
        skipped->push_back({path, reason, start});
}

// Whether two files hold the same bytes.
bool same_bytes(const std::string &a, const std::string &b)
{
    std::error_code ea, eb;
    const auto na = fs::file_size(a, ea), nb = fs::file_size(b, eb);
    if (ea || eb || na != nb)
        return false;
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    if (!fa || !fb)
        return false;
    std::vector<char> ba(65536), bb(65536);
    for (;;) {
        fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
        fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
        const std::streamsize ka = fa.gcount(), kb = fb.gcount();
        if (ka != kb || !std::equal(ba.begin(), ba.begin() + ka, bb.begin()))
            return false;
        if (ka == 0 || !fa || !fb)
            return ka == kb && fa.eof() && fb.eof();
    }
}

// "23/12/2026 18:00:00" of the recorder's clock.
std::string at(int64_t t)
{
    return licel_time_text(t);
}

// The error of a series without a usable file: each file's reason (the
// reader's own message for a single file).
[[noreturn]] void no_usable_file(const std::vector<std::string> &reasons)
{
    if (reasons.size() == 1)
        throw InputError(reasons[0]);
    std::string m = "no raw recorder file could be read";
    if (!reasons.empty())
        m += " (" + std::to_string(reasons.size()) + " files skipped):";
    const size_t shown_reasons = std::min<size_t>(reasons.size(), 10);
    for (size_t i = 0; i < shown_reasons; ++i)
        m += "\n  " + reasons[i];
    if (reasons.size() > shown_reasons)
        m += "\n  and " + std::to_string(reasons.size() - shown_reasons) + " more";
    throw InputError(m);
}

// "Synthet (latitude 47.2631, longitude 11.3855 degrees, 200 m above sea
// level)"
std::string station_text(const LicelHeader &h)
{
    return h.site + " (latitude " + g(h.latitude_deg) + ", longitude " + g(h.longitude_deg) +
           " degrees, " + g(h.altitude_m) + " m above sea level)";
}

// Degrees between two longitudes, east or west of Greenwich or east only
// (-10 and 350 are one).
double longitudes_apart(double a, double b)
{
    const double d = std::fmod(std::fabs(a - b), 360.0);
    return std::min(d, 360.0 - d);
}

// A station of the series: its first file, and how many files are of it.
struct Station {
    LicelHeader first_lines;
    std::string first;
    size_t files = 0;
};

// The stations the files are of, each with its files: the error of a
// series of several without --site.
std::string stations_text(const std::vector<Station> &stations)
{
    std::string m;
    bool names_twice = false;
    for (size_t i = 0; i < stations.size(); ++i) {
        const Station &s = stations[i];
        m += "\n  " + station_text(s.first_lines) + ": " + std::to_string(s.files) +
             (s.files == 1 ? " file, " : " files, the first ") + s.first;
        for (size_t j = 0; j < i; ++j)
            names_twice |= stations[j].first_lines.site == s.first_lines.site;
    }
    if (names_twice)
        m += "\n(of a site name given to --site, the files of its first station are kept)";
    return m;
}

bool elastic(double nm)
{
    for (double line : {355.0, 532.0, 1064.0})
        if (std::fabs(nm - line) < 1.0)
            return true;
    return false;
}

} // namespace

std::vector<std::string> expand_inputs(const std::vector<std::string> &args)
{
    std::vector<std::string> out;
    for (const std::string &a : args) {
        std::error_code ec;
        if (a == "-") {
            out.push_back(a);
        } else if (fs::is_directory(a, ec)) {
            std::vector<std::string> in_dir;
            // Every entry, folders and FIFOs too: the planner names what it
            // skips, unopened.
            for (const auto &e : fs::directory_iterator(a, ec))
                in_dir.push_back(e.path().string());
            if (ec)
                throw InputError(a + ": cannot list the directory: " + ec.message());
            if (in_dir.empty())
                throw InputError(a + ": the directory holds no files");
            std::sort(in_dir.begin(), in_dir.end());
            out.insert(out.end(), in_dir.begin(), in_dir.end());
        } else if (const fs::path p(a);
                   p.filename().string().find_first_of("*?") != std::string::npos &&
                   !fs::exists(p, ec)) {
            const fs::path dir = p.has_parent_path() ? p.parent_path() : fs::path(".");
            const std::string pattern = p.filename().string();
            std::vector<std::string> matched;
            for (const auto &e : fs::directory_iterator(dir, ec))
                if (wildcard(pattern.c_str(), e.path().filename().string().c_str()))
                    matched.push_back(
                        (p.has_parent_path() ? e.path() : e.path().filename()).string());
            if (matched.empty())
                throw InputError(a + ": no file matches");
            std::sort(matched.begin(), matched.end());
            out.insert(out.end(), matched.begin(), matched.end());
        } else {
            out.push_back(a);
        }
    }
    return out;
}

bool is_raw_file(const std::string &path)
{
    if (path == "-")
        return false;
    return looks_like_licel(first_bytes(path, 1024));
}

std::string channel_name(const LicelDataset &d)
{
    return d.device_id + " " + g(d.wavelength_nm) + " nm " + std::string(1, d.polarisation) + " " +
           (d.photon_counting ? "photon" : "analog");
}

std::string polarisation_text(char letter)
{
    switch (letter) {
    case 'o':
        return "no polarisation";
    case 'p':
        return "parallel polarisation";
    case 's':
        return "perpendicular polarisation";
    case 'l':
    case 'r':
        return std::string("circular polarisation (") + letter + ")";
    default:
        return std::string("polarisation '") + letter + "'";
    }
}

std::string channel_title(const LicelDataset &d)
{
    return d.device_id + ", " + g(d.wavelength_nm) + " nm, " + polarisation_text(d.polarisation) +
           ", " + (d.photon_counting ? "photon counting" : "analog");
}

size_t select_channel(const LicelHeader &h, const std::string &wanted,
                      const std::optional<double> &wavelength_nm, const std::string &option)
{
    std::string there;
    for (size_t i = 0; i < h.datasets.size(); ++i)
        there += (i ? ", " : "") + channel_name(h.datasets[i]);
    if (wanted.empty()) {
        for (size_t i = 0; i < h.datasets.size(); ++i) {
            const LicelDataset &d = h.datasets[i];
            const bool line = wavelength_nm ? std::fabs(d.wavelength_nm - *wavelength_nm) < 1.0
                                            : elastic(d.wavelength_nm);
            if (!d.photon_counting && line)
                return i;
        }
        throw InputError(
            "no analog dataset at an elastic laser line (355, 532, 1064 nm" +
            (wavelength_nm ? ", or the --wavelength " + g(*wavelength_nm) + " nm" : "") +
            "); choose one with --channel (datasets: " + there + ")");
    }
    for (size_t i = 0; i < h.datasets.size(); ++i)
        if (h.datasets[i].device_id == wanted)
            return i;
    // WAVELENGTH:TYPE[:POLARISATION]
    const size_t c1 = wanted.find(':');
    if (c1 != std::string::npos) {
        const std::string wl = wanted.substr(0, c1);
        const size_t c2 = wanted.find(':', c1 + 1);
        const std::string type = wanted.substr(c1 + 1, c2 == std::string::npos ? c2 : c2 - c1 - 1);
        const std::string pol = c2 == std::string::npos ? "" : wanted.substr(c2 + 1);
        char *end = nullptr;
        const double nm = std::strtod(wl.c_str(), &end);
        if (end != wl.c_str() && *end == '\0' && (type == "analog" || type == "photon") &&
            pol.size() <= 1) {
            for (size_t i = 0; i < h.datasets.size(); ++i) {
                const LicelDataset &d = h.datasets[i];
                if (std::fabs(d.wavelength_nm - nm) < 1.0 &&
                    d.photon_counting == (type == "photon") &&
                    (pol.empty() || d.polarisation == pol[0]))
                    return i;
            }
        } else {
            throw InputError(option + " " + wanted +
                             ": expected a device ID (BT0) or WAVELENGTH:TYPE[:POLARISATION] "
                             "(532:analog, 532:photon:s)");
        }
    }
    throw InputError(option + " " + wanted + ": no such dataset; the files have " + there);
}

std::pair<std::string, std::string> glue_channels(const std::string &value)
{
    const size_t comma = value.find(',');
    if (comma == std::string::npos || comma == 0 || comma + 1 == value.size() ||
        value.find(',', comma + 1) != std::string::npos)
        throw UsageError("--glue " + value +
                         ": expected ANALOG,PHOTON, two datasets as --channel names them "
                         "(BT0,BC0 or 532:analog,532:photon)");
    return {value.substr(0, comma), value.substr(comma + 1)};
}

std::string series_channel_name(const SeriesPlan &plan)
{
    const std::string name = channel_name(plan.reference.datasets[plan.dataset]);
    if (!plan.glue_photon)
        return name;
    return name + " glued with " + channel_name(plan.reference.datasets[*plan.glue_photon]);
}

size_t series_bins(const SeriesPlan &plan, const SeriesOptions &o)
{
    const auto shifted = [&](size_t dataset, int64_t shift) {
        return static_cast<size_t>(std::max<int64_t>(
            0, static_cast<int64_t>(plan.reference.datasets[dataset].bins) + shift));
    };
    if (!plan.glue_photon)
        return shifted(plan.dataset, o.bin_shift);
    const auto glued = [&](size_t dataset, int64_t shift) {
        return static_cast<size_t>(
            std::max<int64_t>(0, static_cast<int64_t>(shifted(dataset, o.bin_shift)) + shift));
    };
    return std::min(glued(plan.dataset, o.glue_analog_shift),
                    glued(*plan.glue_photon, o.glue_photon_shift));
}

std::string station_difference(const LicelHeader &h, const LicelHeader &first)
{
    using namespace plausible;
    if (h.site != first.site)
        return "another site name";
    // Headers write decimals: a difference of exactly the limit, as
    // written, is within it (1e-9 degrees are 0.1 mm).
    const double slack = 1e-9;
    std::string far;
    const auto apart = [&](double d, double limit, const std::string &what) {
        if (d > limit + slack)
            far += (far.empty() ? "" : ", ") + g(d) + " " + what;
    };
    apart(std::fabs(h.latitude_deg - first.latitude_deg), kSameStationDeg, "degrees of latitude");
    apart(longitudes_apart(h.longitude_deg, first.longitude_deg), kSameStationDeg,
          "degrees of longitude");
    apart(std::fabs(h.altitude_m - first.altitude_m), kSameStationAltitudeM, "m of altitude");
    if (far.empty())
        return "";
    return far + " away (one station lies within " + g(kSameStationDeg) + " degrees and " +
           g(kSameStationAltitudeM) + " m of the first file of its site name)";
}

std::string list_datasets(const LicelFile &f, const std::string &path)
{
    const LicelHeader &h = f.header;
    std::string out = path + ": site " + h.site + ", start " + licel_time_text(h.start) +
                      ", stop " + licel_time_text(h.stop) + " (recorder clock), altitude " +
                      g(h.altitude_m) + " m, zenith " + g(h.zenith_deg) + " deg";
    if (h.temperature_c)
        out += ", " + g(*h.temperature_c) + " C";
    if (h.pressure_hpa)
        out += ", " + g(*h.pressure_hpa) + " hPa";
    out += "\n";
    char line[256];
    for (size_t i = 0; i < h.datasets.size(); ++i) {
        const LicelDataset &d = h.datasets[i];
        std::string detail = d.photon_counting ? "discriminator level " + g(d.discriminator)
                                               : std::to_string(d.adc_bits) + " bits, " +
                                                     g(d.adc_range_v * 1000.0) + " mV";
        std::snprintf(line, sizeof line,
                      "  %2zu  %-5s %8s nm  %c  %-6s  bins %6u  bin %s m  shots %lld  %s\n", i + 1,
                      d.device_id.c_str(), g(d.wavelength_nm).c_str(), d.polarisation,
                      d.photon_counting ? "photon" : "analog", d.bins, g(d.bin_width_m).c_str(),
                      static_cast<long long>(d.shots), detail.c_str());
        out += line;
    }
    return out;
}

SeriesPlan plan_series(const std::vector<std::string> &paths, const SeriesOptions &o)
{
    SeriesPlan plan;
    // Why each file was skipped, for the error when none is left.
    std::vector<std::string> reasons;
    // start: the file's, where its header gave one.
    const auto refused = [&](const std::string &path, const InputError &e,
                             std::optional<int64_t> start = std::nullopt) { // the reader's
        reasons.push_back(e.what());
        skip(std::string(e.what()) + "; skipped", o, plan.warnings, &plan.skipped, path,
             reason_of(path, e.what()), start);
    };
    const auto decided = [&](const std::string &path, const std::string &why,
                             std::optional<int64_t> start = std::nullopt) {
        reasons.push_back(path + ": " + why);
        skip(path + ": skipped: " + why, o, plan.warnings, &plan.skipped, path, why, start);
    };
    struct Dated {
        int64_t start, stop;
        std::string path;
        LicelHeader first_lines; // lines 1 and 2: the site and the station's location
    };
    std::vector<Dated> dated;
    for (const std::string &p : paths) {
        if (p == "-") {
            decided(p, "standard input is read as a text profile, never as a raw recorder file");
            continue;
        }
        try {
            const std::string head = first_bytes(p, 4096); // a regular file, or InputError
            if (!looks_like_licel(head)) {
                decided(p, "not a raw recorder file");
                continue;
            }
            std::optional<LicelHeader> h = licel_first_lines(head);
            if (!h) {
                // A raw file by its structure whose first lines the reader
                // refuses: it says why (a damaged date, time or line end).
                h = read_licel_file(p, o.max_bins).header;
                h->datasets.clear();
            }
            dated.push_back({h->start, h->stop, p, std::move(*h)});
        } catch (const InputError &e) {
            refused(p, e);
        }
    }
    std::stable_sort(dated.begin(), dated.end(),
                     [](const Dated &a, const Dated &b) { return a.start < b.start; });
    std::vector<Dated> timed; // the files whose interval is one
    for (Dated &d : dated) {
        if (d.stop < d.start)
            decided(d.path,
                    "its stop time " + at(d.stop) + " precedes its start time " + at(d.start),
                    utc(d.start, o));
        else
            timed.push_back(std::move(d));
    }

    // One station a series, told from the headers' first lines before any
    // data is read: a file is of the first station of its site name within
    // the limits, or of a station of its own.
    std::vector<Station> stations;
    std::vector<size_t> station_of;
    for (const Dated &d : timed) {
        size_t k = 0;
        while (k < stations.size() &&
               !station_difference(d.first_lines, stations[k].first_lines).empty())
            ++k;
        if (k == stations.size())
            stations.push_back({d.first_lines, d.path, 0});
        ++stations[k].files;
        station_of.push_back(k);
    }
    if (!stations.empty() && (stations.size() > 1 || !o.site.empty())) {
        size_t kept_station = 0;
        while (kept_station < stations.size() && stations[kept_station].first_lines.site != o.site)
            ++kept_station;
        if (o.site.empty())
            throw InputError("the files are of " + std::to_string(stations.size()) +
                             " stations, and a series is of one: give --site NAME to keep "
                             "one (the others' files are skipped)" +
                             stations_text(stations));
        if (kept_station == stations.size())
            throw InputError("--site " + o.site + ": no file is of that site; the files are of " +
                             (stations.size() == 1
                                  ? std::string("one station:")
                                  : std::to_string(stations.size()) + " stations:") +
                             stations_text(stations));
        std::vector<Dated> of_one;
        for (size_t i = 0; i < timed.size(); ++i) {
            if (station_of[i] == kept_station) {
                of_one.push_back(std::move(timed[i]));
                continue;
            }
            const Station &kept_one = stations[kept_station];
            decided(timed[i].path,
                    "its station, " + station_text(timed[i].first_lines) +
                        ", is not the one --site " + o.site + " keeps, " +
                        station_text(kept_one.first_lines) + " of " + kept_one.first + ": " +
                        station_difference(timed[i].first_lines, kept_one.first_lines),
                    utc(timed[i].start, o));
        }
        timed = std::move(of_one);
    }

    // The layout of the series: its first file that reads.
    size_t first = 0;
    for (; first < timed.size(); ++first) {
        try {
            plan.reference = read_licel_file(timed[first].path, o.max_bins).header;
            plan.reference_path = timed[first].path;
            break;
        } catch (const InputError &e) {
            refused(timed[first].path, e, utc(timed[first].start, o));
        }
    }
    if (first == timed.size())
        no_usable_file(reasons);

    // One file for each time: a copy, or a file whose interval overlaps the
    // one kept before it, would put two profiles at one time or one file in
    // a profile twice.  Of two files of one start that differ, the first
    // that reads is kept (not a partial copy named before the file): the one
    // kept before is read whole, unless it is the series' first, which was.
    std::vector<Dated> kept = {timed[first]};
    for (size_t i = first + 1; i < timed.size(); ++i) {
        const Dated &d = timed[i];
        bool keep = true;
        for (;;) {
            const Dated &prev = kept.back();
            if (d.start == prev.start) {
                if (same_bytes(d.path, prev.path)) {
                    decided(d.path,
                            "it holds the same bytes as " + prev.path +
                                "; a file is not counted twice",
                            utc(d.start, o));
                } else {
                    if (kept.size() > 1) {
                        try {
                            read_licel_file(prev.path, o.max_bins);
                        } catch (const InputError &e) {
                            refused(prev.path, e, utc(prev.start, o));
                            kept.pop_back();
                            continue;
                        }
                    }
                    decided(d.path,
                            "it starts at the same time as " + prev.path + ", " + at(d.start) +
                                "; a file is not counted twice",
                            utc(d.start, o));
                }
                keep = false;
            } else if (d.start < prev.stop) {
                decided(d.path,
                        "its interval, " + at(d.start) + " to " + at(d.stop) +
                            ", overlaps that of " + prev.path + ", " + at(prev.start) + " to " +
                            at(prev.stop),
                        utc(d.start, o));
                keep = false;
            }
            break;
        }
        if (keep)
            kept.push_back(d);
    }
    const double zenith = o.zenith_deg ? *o.zenith_deg : plan.reference.zenith_deg;
    if (!o.zenith_deg && !(std::fabs(zenith) < 90.0))
        throw InputError(kept.front().path + ": header line 2: the zenith angle " + g(zenith) +
                         " degrees cannot belong to an upward-looking lidar (90 or more from "
                         "the vertical); give --zenith DEG if the header is wrong");
    if (!(std::fabs(zenith) < 90.0))
        throw InputError("--zenith " + g(zenith) + ": expected an angle below 90 degrees");
    if (o.glue.empty()) {
        plan.dataset = select_channel(plan.reference, o.channel, o.wavelength_nm);
    } else {
        // Two datasets of one return: analog first, photon counting second,
        // on one grid.
        const auto [analog, photon] = glue_channels(o.glue);
        const std::string option = "--glue " + o.glue + ":";
        plan.dataset = select_channel(plan.reference, analog, o.wavelength_nm, option);
        plan.glue_photon = select_channel(plan.reference, photon, o.wavelength_nm, option);
        const LicelDataset &a = plan.reference.datasets[plan.dataset];
        const LicelDataset &c = plan.reference.datasets[*plan.glue_photon];
        const std::string what = option + " " + channel_name(a) + " and " + channel_name(c) + ": ";
        if (a.photon_counting || !c.photon_counting)
            throw InputError(what + "expected an analog dataset first and a photon-counting one "
                                    "second");
        if (std::fabs(a.wavelength_nm - c.wavelength_nm) >= 1.0)
            throw InputError(what + "they record different wavelengths, " + g(a.wavelength_nm) +
                             " and " + g(c.wavelength_nm) +
                             " nm; the two datasets glued are one return");
        if (a.bin_width_m != c.bin_width_m)
            throw InputError(what + "their bins differ, " + g(a.bin_width_m) + " and " +
                             g(c.bin_width_m) + " m; gluing takes one grid of bins");
    }

    for (const Dated &d : kept) {
        plan.paths.push_back(d.path);
        plan.starts.push_back(d.start);
        plan.stops.push_back(d.stop);
    }
    // Groups: consecutive files by count, or by clock-aligned time slots
    // (00:00, 00:10, ... for 10 minutes) of their UTC start; with a split,
    // never across the start of a period: a slot or a count that would
    // reach over it ends there, and the next group begins with the first
    // file that starts in the new period.
    for (size_t i = 0; i < plan.paths.size(); ++i) {
        bool next = plan.groups.empty();
        if (!next) {
            const size_t last = plan.groups.back().back();
            if (o.split != TimePeriod::none &&
                period_start(utc(plan.starts[i], o), o.split) !=
                    period_start(utc(plan.starts[last], o), o.split)) {
                next = true;
            } else if (o.average_seconds > 0) {
                const auto slot = [&](size_t k) {
                    const int64_t t = utc(plan.starts[k], o);
                    return (t - ((t % o.average_seconds) + o.average_seconds) % o.average_seconds) /
                           o.average_seconds;
                };
                next = slot(i) != slot(last);
            } else {
                next = plan.groups.back().size() >= o.average_count;
            }
        }
        if (next)
            plan.groups.emplace_back();
        plan.groups.back().push_back(i);
    }
    return plan;
}

void glue_profile(CombinedProfile &p, GlueInput in, const SeriesOptions &o)
{
    in.analog = shifted_record(in.analog, o.glue_analog_shift);
    in.photon = shifted_record(in.photon, o.glue_photon_shift);
    const size_t n = std::min(in.analog.size(), in.photon.size());
    in.analog.resize(n);
    in.photon.resize(n);
    // The run's background window, else the last tenth (as the settings of
    // the profile complete it).
    const uint32_t tenth = std::max<uint32_t>(1, static_cast<uint32_t>(n / 10));
    in.bg_bins = o.bg_bins ? *o.bg_bins : tenth;
    in.bg_first =
        o.bg_first ? *o.bg_first : static_cast<uint32_t>(n - std::min<size_t>(in.bg_bins, n));
    try {
        Glued g = glue(in);
        p.record = std::move(g.record);
        p.glue = std::move(g.fit);
        p.glue_error.clear();
    } catch (const InputError &e) {
        p.glue.reset();
        p.glue_error = e.what();
        p.record.clear();
    }
}

size_t correct_dead_time(std::vector<double> &rates, double dead_time_ns)
{
    // Non-paralysable dead time: true rate N / (1 - N tau), N in MHz and
    // tau in ns, so N tau is in units of 1e3.
    size_t saturated = 0;
    for (double &n : rates) {
        const double loss = n * dead_time_ns * 1e-3;
        if (loss < 1.0) {
            n = n / (1.0 - loss);
        } else {
            n = std::numeric_limits<double>::quiet_NaN();
            ++saturated;
        }
    }
    return saturated;
}

namespace {

// One dataset of a group's files summed: the shots-weighted sum of its
// samples, and the scatter of the files about their running mean (West's
// update), for the standard error of the combined mean.
struct Channel {
    size_t dataset = 0;
    std::vector<double> sum, mean, scatter;
    int64_t shots = 0;

    Channel(size_t d, size_t bins) : dataset(d), sum(bins, 0.0), mean(bins, 0.0), scatter(bins, 0.0)
    {
    }
    void add(const std::vector<double> &v, int64_t dataset_shots)
    {
        const double w = static_cast<double>(dataset_shots);
        for (size_t i = 0; i < v.size(); ++i)
            sum[i] += v[i] * w;
        shots += dataset_shots;
        const double weight = static_cast<double>(shots);
        for (size_t i = 0; i < v.size(); ++i) {
            const double delta = v[i] - mean[i];
            mean[i] += delta * (w / weight);
            scatter[i] += w * delta * (v[i] - mean[i]);
        }
    }
    // The mean over the shots, moved by `shift` bins as --bin-shift moves it.
    std::vector<double> record(int64_t shift) const
    {
        const double total = static_cast<double>(shots);
        const size_t n = sum.size();
        const size_t drop = shift < 0 ? static_cast<size_t>(std::min<int64_t>(-shift, n)) : 0;
        const size_t pad = shift > 0 ? static_cast<size_t>(shift) : 0;
        std::vector<double> out(pad, 0.0);
        for (size_t i = drop; i < n; ++i)
            out.push_back(sum[i] / total);
        return out;
    }
    // The standard error of that mean, for `files` files (2 or more).
    std::vector<double> sigma(int64_t shift, size_t files) const
    {
        const double total = static_cast<double>(shots);
        const size_t n = sum.size();
        const size_t drop = shift < 0 ? static_cast<size_t>(std::min<int64_t>(-shift, n)) : 0;
        const size_t pad = shift > 0 ? static_cast<size_t>(shift) : 0;
        const double dof = static_cast<double>(files - 1);
        std::vector<double> out(pad, 0.0);
        for (size_t i = drop; i < n; ++i)
            out.push_back(std::sqrt(std::max(scatter[i], 0.0) / (dof * total)));
        return out;
    }
};

// The combined channels of a glued pair into p.
void glue_into(CombinedProfile &p, const SeriesPlan &plan, const SeriesOptions &o,
               const Channel &analog, const Channel &photon)
{
    const LicelDataset &a = plan.reference.datasets[analog.dataset];
    const LicelDataset &c = plan.reference.datasets[photon.dataset];
    GlueInput in;
    in.analog = analog.record(o.bin_shift);
    in.photon = photon.record(o.bin_shift);
    in.bin_width_km = c.bin_width_m / 1000.0;
    in.dead_time_ns = o.dead_time_ns;
    in.exposure_us = static_cast<double>(photon.shots) * bin_time_us(c);
    in.adc_bits = a.adc_bits;
    in.adc_range_mv = a.adc_range_v * 1000.0;
    in.analog_name = channel_name(a);
    in.photon_name = channel_name(c);
    glue_profile(p, std::move(in), o);
}

CombinedProfile combine_group(const SeriesPlan &plan, size_t group, const SeriesOptions &o,
                              std::vector<std::string> &warnings, std::vector<SkippedFile> *skipped)
{
    CombinedProfile p;
    const LicelDataset &ref = plan.reference.datasets[plan.dataset];
    std::vector<Channel> channels;
    channels.emplace_back(plan.dataset, ref.bins);
    if (plan.glue_photon)
        channels.emplace_back(*plan.glue_photon, plan.reference.datasets[*plan.glue_photon].bins);
    for (size_t k : plan.groups[group]) {
        const std::string &path = plan.paths[k];
        LicelFile f;
        try {
            f = read_licel_file(path, o.max_bins);
        } catch (const InputError &e) {
            skip(std::string(e.what()) + "; skipped", o, warnings, skipped, path,
                 reason_of(path, e.what()), utc(plan.starts[k], o));
            continue;
        }
        const std::string diff = layout_difference(f.header, path, plan);
        if (!diff.empty()) {
            skip(path + ": skipped: " + diff, o, warnings, skipped, path, diff,
                 utc(plan.starts[k], o));
            continue;
        }
        // The group's shots are summed: checked before they are added.
        bool overflows = false;
        for (const Channel &c : channels) {
            const LicelDataset &d = f.header.datasets[c.dataset];
            if (d.shots > std::numeric_limits<int64_t>::max() - c.shots) {
                const std::string why = "dataset " + std::to_string(c.dataset + 1) + " (" +
                                        d.device_id + "): field 'shots' is " +
                                        std::to_string(d.shots) + ", which with the " +
                                        std::to_string(c.shots) +
                                        " shots of the profile's files before it would pass " +
                                        std::to_string(std::numeric_limits<int64_t>::max()) +
                                        " (2^63 - 1); the shots of a profile are summed";
                skip(path + ": skipped: " + why, o, warnings, skipped, path, why,
                     utc(plan.starts[k], o));
                overflows = true;
                break;
            }
        }
        if (overflows)
            continue;
        for (Channel &c : channels) {
            const LicelDataset &d = f.header.datasets[c.dataset];
            std::vector<double> v = physical_values(d, f.raw[c.dataset]);
            if (d.photon_counting && o.dead_time_ns > 0.0) {
                const size_t saturated = correct_dead_time(v, o.dead_time_ns);
                if (saturated)
                    warnings.push_back(path + ": " + std::to_string(saturated) + " bins of " +
                                       d.device_id +
                                       " count faster than the dead time allows (rate x " +
                                       g(o.dead_time_ns) + " ns >= 1); they are left out");
            }
            c.add(v, d.shots);
        }
        if (p.files.empty()) {
            p.start = utc(f.header.start, o);
            p.zenith_deg = o.zenith_deg ? *o.zenith_deg : f.header.zenith_deg;
            if (f.header.temperature_c)
                p.temperature_k = *f.header.temperature_c + 273.15;
            p.pressure_hpa = f.header.pressure_hpa;
            p.altitude_m = f.header.altitude_m;
        }
        p.stop = utc(f.header.stop, o);
        p.files.push_back(path);
    }
    if (p.files.empty())
        return p;
    // The profile's channel: the photon-counting one of a glued pair.
    const LicelDataset &d = plan.reference.datasets[channels.back().dataset];
    p.shots = channels.back().shots;
    p.unit = physical_unit(d);
    p.photon_counting = d.photon_counting;
    p.bin_time_us = bin_time_us(d);
    p.adc_bits = ref.photon_counting ? 0 : ref.adc_bits;
    p.adc_range_v = ref.photon_counting ? 0.0 : ref.adc_range_v;
    p.dead_time_ns = d.photon_counting && o.dead_time_ns > 0.0 ? o.dead_time_ns : 0.0;
    p.bin_width_km = d.bin_width_m / 1000.0;
    p.wavelength_nm = d.wavelength_nm;
    if (plan.glue_photon) {
        glue_into(p, plan, o, channels[0], channels[1]);
        return p;
    }
    p.record = channels[0].record(o.bin_shift);
    if (p.files.size() >= 2)
        p.sigma = channels[0].sigma(o.bin_shift, p.files.size());
    return p;
}

} // namespace

SeriesPlan plan_group(const std::string &reference, const std::vector<std::string> &paths,
                      const SeriesOptions &o)
{
    if (paths.empty())
        throw UsageError("a group of a series needs one file or more");
    SeriesPlan plan;
    plan.reference = read_licel_file(reference, o.max_bins).header;
    plan.reference_path = reference;
    const double zenith = o.zenith_deg ? *o.zenith_deg : plan.reference.zenith_deg;
    if (!(std::fabs(zenith) < 90.0))
        throw InputError(reference + ": the zenith angle " + g(zenith) +
                         " degrees cannot belong to an upward-looking lidar (90 or more from "
                         "the vertical)");
    plan.dataset = select_channel(plan.reference, o.channel, o.wavelength_nm);
    plan.groups.emplace_back();
    for (const std::string &p : paths) {
        int64_t start = 0, stop = 0;
        try {
            const LicelHeader h = read_first_lines(p);
            start = h.start;
            stop = h.stop;
        } catch (const InputError &) {
        }
        plan.groups.back().push_back(plan.paths.size());
        plan.paths.push_back(p);
        plan.starts.push_back(start);
        plan.stops.push_back(stop);
    }
    return plan;
}

LicelHeader read_first_lines(const std::string &path)
{
    const std::string head = first_bytes(path, 4096);
    if (!looks_like_licel(head))
        throw InputError(path + ": not a raw recorder file");
    std::optional<LicelHeader> h = licel_first_lines(head);
    if (!h) {
        // Its first lines do not read: the reader says why.
        LicelHeader whole = read_licel_file(path).header;
        whole.datasets.clear();
        return whole;
    }
    return *h;
}

CombinedProfile read_group(const SeriesPlan &plan, size_t group, const SeriesOptions &o,
                           std::vector<std::string> &warnings, std::vector<SkippedFile> *skipped)
{
    try {
        return combine_group(plan, group, o, warnings, skipped);
    } catch (const std::bad_alloc &) {
        const std::vector<size_t> &files = plan.groups[group];
        const LicelDataset &ref = plan.reference.datasets[plan.dataset];
        throw InputTooLarge(
            plan.paths[files.front()] + (files.size() > 1 ? " and the files after it" : "") +
            ": input too large: a profile of " + std::to_string(ref.bins) +
            " bins does not fit in memory (--max-bins " + std::to_string(o.max_bins) + ")");
    }
}

} // namespace kr
