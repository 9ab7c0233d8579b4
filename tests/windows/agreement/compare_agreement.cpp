// Compares the outputs of kavo_agreement from several platforms, the first
// being the reference (Linux):
//
//   compare_agreement REFERENCE OTHER... (each NAME=FILE)
//
// Each output begins with the math of its build ("math own" or "math
// system").  When every build has the library's own exp, log and pow,
// correctly rounded and the same code everywhere, every result of every
// export must be the same bits on every platform: 0 ulps, NaNs included.
// When any of them is a KAVO_SYSTEM_MATH build (the C library's exp, log and
// pow, which platforms round differently), the bounds are those of the C
// libraries: exports whose arithmetic is only + - * / and comparisons agree
// bit for bit (any NaN matches any NaN: which NaN a platform's log returns
// is free); exports that call exp, log or pow may differ by at most 2 ulps,
// except a result of a reduction whose mixed-sign sum cancels (the line's
// COND, sum |term| / |sum term|, above 1): that one may differ by 2 ulps
// times COND, and is reported as cancelling.
// Prints the bounds, a table per export and pair of platforms; exit status
// 1 on any disagreement beyond the bounds or any difference in structure.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Arithmetic only: no exp, log or pow anywhere in them.
const char *const kExact[] = {"L_array_bg",    "L_Si_to_RCS",      "B_Correction",
                              "Trigger_Delay", "Create_Alti",      "Acof",
                              "Calc_S_coef",   "Array_Derivative", "Array_Integral"};

bool is_exact(const std::string &name)
{
    for (const char *e : kExact)
        if (name == e)
            return true;
    return false;
}

struct Line {
    std::string name;
    long index = 0;
    std::vector<std::string> tokens; // values, as written
    bool has_cond = false;
    double cond = 1.0;
};

double from_hex(const std::string &t)
{
    const std::uint64_t u = std::strtoull(t.c_str(), nullptr, 16);
    double d;
    std::memcpy(&d, &u, sizeof d);
    return d;
}

bool parse(const std::string &text, Line &line)
{
    std::istringstream in(text);
    if (!(in >> line.name >> line.index))
        return false;
    line.tokens.clear();
    line.has_cond = false;
    std::string t;
    while (in >> t) {
        if (t == ";") {
            std::string c;
            if (!(in >> c))
                return false;
            line.has_cond = true;
            line.cond = from_hex(c);
        } else {
            line.tokens.push_back(t);
        }
    }
    return true;
}

std::uint64_t ulps(double a, double b)
{
    auto key = [](double x) {
        std::int64_t i;
        std::memcpy(&i, &x, sizeof i);
        return i < 0 ? std::numeric_limits<std::int64_t>::min() - i : i;
    };
    const std::int64_t ka = key(a), kb = key(b);
    return ka > kb ? static_cast<std::uint64_t>(ka) - static_cast<std::uint64_t>(kb)
                   : static_cast<std::uint64_t>(kb) - static_cast<std::uint64_t>(ka);
}

struct Stats {
    long calls = 0, values = 0, differing = 0, cancelling = 0, failures = 0;
    std::uint64_t max_ulps = 0; // over results not flagged as cancelling
    std::uint64_t max_cancelling_ulps = 0;
    double max_cond = 1.0; // of the cancelling results
    std::string worst;     // where max_ulps was found
};

struct Platform {
    std::string name;
    std::ifstream in;
    bool own_math = true;
};

// The first line of an output: "math own" or "math system".
bool read_math(Platform &p)
{
    std::string first;
    if (!std::getline(p.in, first))
        return false;
    if (first == "math own")
        p.own_math = true;
    else if (first == "math system")
        p.own_math = false;
    else
        return false;
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s NAME=REFERENCE NAME=OTHER...\n", argv[0]);
        return 2;
    }
    std::vector<Platform> platforms(argc - 1);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto eq = arg.find('=');
        if (eq == std::string::npos) {
            std::fprintf(stderr, "argument %s is not NAME=FILE\n", argv[i]);
            return 2;
        }
        platforms[i - 1].name = arg.substr(0, eq);
        platforms[i - 1].in.open(arg.substr(eq + 1), std::ios::binary);
        if (!platforms[i - 1].in) {
            std::fprintf(stderr, "cannot read %s\n", arg.c_str() + eq + 1);
            return 2;
        }
        if (!read_math(platforms[i - 1])) {
            std::fprintf(stderr, "%s does not begin with \"math own\" or \"math system\"\n",
                         arg.c_str() + eq + 1);
            return 2;
        }
    }

    // 0 ulps only when every build has the library's own exp, log and pow.
    bool identical = true;
    std::string system_builds;
    for (const Platform &p : platforms) {
        if (!p.own_math) {
            identical = false;
            system_builds += (system_builds.empty() ? "" : ", ") + p.name;
        }
    }
    if (identical)
        std::printf("bounds: the library's own exp, log and pow in every build: every result of "
                    "every export identical, 0 ulps\n");
    else
        std::printf("bounds: KAVO_SYSTEM_MATH build (%s), the C library's exp, log and pow: "
                    "arithmetic-only exports identical, the others within 2 ulps (2 ulps times "
                    "the cancellation of a cancelling sum)\n",
                    system_builds.c_str());

    const size_t others = platforms.size() - 1;
    std::vector<std::string> order;
    std::map<std::string, std::vector<Stats>> stats; // per export, per other platform
    long lines = 0;
    int structural = 0;
    std::vector<Line> line(platforms.size());
    std::vector<std::string> text(platforms.size());
    for (;;) {
        size_t ended = 0;
        for (size_t p = 0; p < platforms.size(); ++p) {
            if (!std::getline(platforms[p].in, text[p]))
                ++ended;
        }
        if (ended == platforms.size())
            break;
        ++lines;
        if (ended != 0) {
            std::printf("FAIL: the outputs have different numbers of lines (line %ld)\n", lines);
            return 1;
        }
        for (size_t p = 0; p < platforms.size(); ++p) {
            if (!parse(text[p], line[p])) {
                std::printf("FAIL: %s line %ld unreadable: %s\n", platforms[p].name.c_str(), lines,
                            text[p].c_str());
                return 1;
            }
        }
        const Line &ref = line[0];
        if (!stats.count(ref.name)) {
            order.push_back(ref.name);
            stats[ref.name].resize(others);
        }
        const bool exact = is_exact(ref.name);
        for (size_t p = 1; p < platforms.size(); ++p) {
            Stats &s = stats[ref.name][p - 1];
            const Line &got = line[p];
            ++s.calls;
            if (got.name != ref.name || got.index != ref.index ||
                got.tokens.size() != ref.tokens.size()) {
                std::printf("FAIL: line %ld: %s has \"%s %ld\" with %zu values, %s \"%s %ld\" "
                            "with %zu\n",
                            lines, platforms[p].name.c_str(), got.name.c_str(), got.index,
                            got.tokens.size(), platforms[0].name.c_str(), ref.name.c_str(),
                            ref.index, ref.tokens.size());
                ++structural;
                continue;
            }
            for (size_t k = 0; k < ref.tokens.size(); ++k) {
                const std::string &a = ref.tokens[k], &b = got.tokens[k];
                ++s.values;
                if (a == b)
                    continue;
                if (a[0] == 'i' || b[0] == 'i') { // integer results: exact
                    ++s.differing;
                    ++s.failures;
                    std::printf("FAIL: %s case %ld result %zu: %s %s, %s %s\n", ref.name.c_str(),
                                ref.index, k, platforms[0].name.c_str(), a.c_str(),
                                platforms[p].name.c_str(), b.c_str());
                    continue;
                }
                const double x = from_hex(a), y = from_hex(b);
                if (!identical && std::isnan(x) && std::isnan(y))
                    continue;
                ++s.differing;
                const std::uint64_t u = (std::isnan(x) || std::isnan(y)) ? UINT64_MAX : ulps(x, y);
                const bool cancels = ref.has_cond && ref.cond > 1.0;
                bool ok;
                if (exact || identical)
                    ok = false;
                else if (u <= 2)
                    ok = true;
                else
                    ok = cancels && static_cast<double>(u) <= 2.0 * ref.cond;
                if (cancels && u > 2) {
                    ++s.cancelling;
                    if (u > s.max_cancelling_ulps)
                        s.max_cancelling_ulps = u;
                    if (ref.cond > s.max_cond)
                        s.max_cond = ref.cond;
                } else if (u > s.max_ulps) {
                    s.max_ulps = u;
                    char where[160];
                    std::snprintf(where, sizeof where, "case %ld result %zu: %.17g vs %.17g",
                                  ref.index, k, x, y);
                    s.worst = where;
                }
                if (!ok) {
                    ++s.failures;
                    if (s.failures <= 5)
                        std::printf("FAIL: %s case %ld result %zu: %s %.17g, %s %.17g (%llu "
                                    "ulps%s)\n",
                                    ref.name.c_str(), ref.index, k, platforms[0].name.c_str(), x,
                                    platforms[p].name.c_str(), y, (unsigned long long)u,
                                    identical ? ", own exp, log and pow: must be identical"
                                    : exact   ? ", arithmetic only: must be identical"
                                              : "");
                }
            }
        }
    }

    long failures = structural;
    std::printf("%-17s %-8s %6s %7s %9s %9s  %s\n", "export", "vs", "calls", "values", "differing",
                "max ulps", "cancelling sums (> 2 ulps): count, max ulps, max cancellation");
    for (const std::string &name : order) {
        for (size_t p = 0; p < others; ++p) {
            const Stats &s = stats[name][p];
            char canc[96] = "-";
            if (s.cancelling)
                std::snprintf(canc, sizeof canc, "%ld, %llu ulps, sum/|sum| up to %.3g",
                              s.cancelling, (unsigned long long)s.max_cancelling_ulps, s.max_cond);
            std::printf("%-17s %-8s %6ld %7ld %9ld %9llu  %s%s%s\n", name.c_str(),
                        platforms[p + 1].name.c_str(), s.calls, s.values, s.differing,
                        (unsigned long long)s.max_ulps, canc, s.failures ? "  FAILED" : "",
                        is_exact(name) ? "  (arithmetic only)" : "");
            if (s.max_ulps > 0 && !s.worst.empty())
                std::printf("%-17s %-8s   largest: %s\n", "", "", s.worst.c_str());
            failures += s.failures;
        }
    }
    std::printf("%ld lines compared against %s: %s\n", lines, platforms[0].name.c_str(),
                failures    ? "DISAGREEMENT"
                : identical ? "every result identical (0 ulps)"
                            : "agreement within the C libraries' bounds (KAVO_SYSTEM_MATH)");
    return failures ? 1 : 0;
}
