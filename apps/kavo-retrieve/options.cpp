#include "options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>

namespace kr {

const char *help_text()
{
    return R"(Usage: kavo-retrieve [OPTION]... [PROFILE]

Retrieves the aerosol backscatter and extinction profile of one elastic
lidar return with the Kavo library: background removal, range correction,
logarithm, molecular atmosphere, Fernald-Klett inversion, clearing,
extinction, optical depth and layer coefficients.

PROFILE is a text or CSV file ("-" for standard input) with one column of
raw samples, or two columns: range of the bin centre (km) and sample.
Fields are separated by commas, semicolons, tabs or spaces; blank lines and
lines starting with '#' are skipped, and the first line may be a header.
Without PROFILE, a built-in synthetic profile made from the lidar equation
with a known aerosol layer is used, and the retrieval is compared with the
truth.

Profile:
  --bin-width KM        width of one range bin (default 0.0075, or the
                        spacing of the range column)
  --bins N              bins to process (default: every sample; the
                        built-in record has 2000 profile bins followed by
                        200 background bins)
  --bg-first N          first bin of the background window (default: the
                        last tenth of the record)
  --bg-bins N           number of bins in the background window
  --delayed             trigger delay: sample i lies at (i + 27.5) bin
                        widths instead of (i + 0.5)
Atmosphere:
  --wavelength A        laser wavelength in angstrom: 3550, 3870 or 5320
                        (default 5320); 2890 and 2990 need --cross-section
  --cross-section X     molecular backscatter cross-section, cm^2 sr^-1
                        per molecule, instead of the library's
  --temperature K       ground temperature (default 288.15)
  --pressure HPA        ground pressure (default 1013)
Retrieval:
  --z-ref KM            reference altitude (default 8)
  --z-low KM            lowest altitude retrieved (default 0.2)
  --ratio-ref R         total-to-molecular backscatter ratio at the
                        reference altitude (default 1)
  --lidar-ratio SR      aerosol extinction-to-backscatter ratio (default 50)
  --last-bin N          clear the backscatter beyond bin N (default: the
                        last retrieved bin)
  --layer LOW,HIGH      layer for the layer coefficients, km (default for
                        the built-in profile 2.5,4.5; none for a file)
Output:
  --out PREFIX          write PREFIX.csv and PREFIX.svg (default
                        kavo-retrieve)
  --csv FILE            the retrieved profile as CSV
  --svg FILE            the plot as SVG
  --write-synthetic FILE  also write the built-in raw record (range km,
                        sample) as CSV, a valid PROFILE
  -h, --help            show this help and exit

Altitudes are above the instrument; backscatter is in km^-1 sr^-1,
extinction in km^-1.  Exit status: 0 on success, 1 for a bad profile or
settings that do not fit it, 2 for a bad command line.
)";
}

namespace {

double parse_real(const std::string &opt, const std::string &text)
{
    if (text.empty())
        throw UsageError(opt + ": expected a number, found nothing");
    errno = 0;
    char *end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (*end != '\0' || errno == ERANGE || !std::isfinite(v))
        throw UsageError(opt + ": expected a finite number, found '" + text + "'");
    return v;
}

double parse_positive(const std::string &opt, const std::string &text)
{
    const double v = parse_real(opt, text);
    if (!(v > 0.0))
        throw UsageError(opt + ": expected a positive number, found '" + text + "'");
    return v;
}

uint32_t parse_count(const std::string &opt, const std::string &text)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        throw UsageError(opt + ": expected a whole number of bins, found '" + text + "'");
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
    if (errno == ERANGE || v > 0x7fffffffULL)
        throw UsageError(opt + ": " + text + " bins is too many");
    return static_cast<uint32_t>(v);
}

} // namespace

Options parse_options(int argc, char **argv)
{
    Options o;
    using Setter = std::function<void(const std::string &, const std::string &)>;
    const std::map<std::string, Setter> with_value = {
        {"--bin-width", [&](auto &n, auto &v) { o.bin_width = parse_positive(n, v); }},
        {"--bins", [&](auto &n, auto &v) { o.bins = parse_count(n, v); }},
        {"--bg-first", [&](auto &n, auto &v) { o.bg_first = parse_count(n, v); }},
        {"--bg-bins", [&](auto &n, auto &v) { o.bg_bins = parse_count(n, v); }},
        {"--wavelength", [&](auto &n, auto &v) { o.wavelength = parse_positive(n, v); }},
        {"--cross-section", [&](auto &n, auto &v) { o.cross_section = parse_positive(n, v); }},
        {"--temperature", [&](auto &n, auto &v) { o.temperature = parse_positive(n, v); }},
        {"--pressure", [&](auto &n, auto &v) { o.pressure = parse_positive(n, v); }},
        {"--z-ref", [&](auto &n, auto &v) { o.z_ref = parse_real(n, v); }},
        {"--z-low", [&](auto &n, auto &v) { o.z_low = parse_real(n, v); }},
        {"--ratio-ref", [&](auto &n, auto &v) { o.ratio_ref = parse_positive(n, v); }},
        {"--lidar-ratio", [&](auto &n, auto &v) { o.lidar_ratio = parse_positive(n, v); }},
        {"--last-bin", [&](auto &n, auto &v) { o.last_bin = parse_count(n, v); }},
        {"--layer",
         [&](auto &n, auto &v) {
             const auto comma = v.find(',');
             if (comma == std::string::npos)
                 throw UsageError(n + ": expected LOW,HIGH in km, found '" + v + "'");
             o.layer_low = parse_real(n, v.substr(0, comma));
             o.layer_high = parse_real(n, v.substr(comma + 1));
             if (!(*o.layer_high > *o.layer_low))
                 throw UsageError(n + ": the layer's top must lie above its base, found '" + v +
                                  "'");
         }},
        {"--out", [&](auto &, auto &v) { o.out_prefix = v; }},
        {"--csv", [&](auto &, auto &v) { o.csv_path = v; }},
        {"--svg", [&](auto &, auto &v) { o.svg_path = v; }},
        {"--write-synthetic", [&](auto &, auto &v) { o.write_synthetic = v; }},
    };

    bool only_files = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (only_files || arg == "-" || arg.empty() || arg[0] != '-') {
            if (!o.input.empty())
                throw UsageError("more than one profile given: '" + o.input + "' and '" + arg +
                                 "'");
            if (arg.empty())
                throw UsageError("empty profile file name");
            o.input = arg;
            continue;
        }
        if (arg == "--") {
            only_files = true;
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            o.help = true;
            continue;
        }
        if (arg == "--delayed") {
            o.delayed = true;
            continue;
        }
        std::string name = arg, value;
        bool has_value = false;
        if (const auto eq = arg.find('='); eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            has_value = true;
        }
        const auto it = with_value.find(name);
        if (it == with_value.end())
            throw UsageError("unknown option '" + name + "'");
        if (!has_value) {
            if (i + 1 >= argc)
                throw UsageError(name + ": missing value");
            value = argv[++i];
        }
        it->second(name, value);
    }
    if (o.csv_path.empty())
        o.csv_path = o.out_prefix + ".csv";
    if (o.svg_path.empty())
        o.svg_path = o.out_prefix + ".svg";
    return o;
}

} // namespace kr
