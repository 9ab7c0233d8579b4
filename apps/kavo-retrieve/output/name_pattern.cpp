#include "output/name_pattern.h"

#include "errors.h"

#include <cstdio>
#include <vector>

namespace kr {

namespace {

constexpr const char *kFields = "%Y (year), %m (month), %d (day of the month), %H (hour), "
                                "%j (day of the year) and %% (a '%')";

bool is_field(char c)
{
    return c == 'Y' || c == 'm' || c == 'd' || c == 'H' || c == 'j' || c == '%';
}

// "a, b and c".
std::string listed(const std::vector<std::string> &items)
{
    std::string s;
    for (size_t i = 0; i < items.size(); ++i)
        s += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
    return s;
}

} // namespace

void check_name_pattern(const std::string &what, const std::string &pattern, TimePeriod split)
{
    if (split == TimePeriod::none)
        return; // not a pattern
    std::vector<std::string> unknown;
    bool year = false, month = false, day = false, hour = false, day_of_year = false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%')
            continue;
        if (i + 1 == pattern.size()) {
            unknown.push_back("a lone '%' at the end");
            break;
        }
        const char c = pattern[++i];
        if (!is_field(c)) {
            const std::string field = std::string("%") + c;
            bool told = false;
            for (const std::string &u : unknown)
                told |= u == field;
            if (!told)
                unknown.push_back(field);
            continue;
        }
        year |= c == 'Y';
        month |= c == 'm';
        day |= c == 'd';
        hour |= c == 'H';
        day_of_year |= c == 'j';
    }
    if (!unknown.empty())
        throw UsageError(what + ": " + listed(unknown) +
                         (unknown.size() == 1 ? " is not a field" : " are not fields") +
                         " of an output's name; with --split the fields are " + kFields);
    // What tells the periods apart: the year and the month or the day of
    // the year; the day of the month or of the year; the hour.
    std::vector<std::string> missing;
    const bool date = month && day;
    switch (split) {
    case TimePeriod::hour:
    case TimePeriod::day:
        if (!year)
            missing.push_back("%Y");
        if (!date && !day_of_year)
            missing.push_back(month ? "%d (or %j for %m%d)"
                              : day ? "%m (or %j for %m%d)"
                                    : "%m and %d (or %j)");
        if (split == TimePeriod::hour && !hour)
            missing.push_back("%H");
        break;
    case TimePeriod::month:
        if (!year)
            missing.push_back("%Y");
        if (!month && !day_of_year)
            missing.push_back("%m (or %j)");
        break;
    case TimePeriod::none:
        break;
    }
    if (!missing.empty()) {
        const std::string word = period_word(split);
        throw UsageError(what + ": with --split " + word + " each UTC " + word +
                         " needs a name of its own, and this one would give several the same; "
                         "add " +
                         listed(missing) + ", as in night_" +
                         (split == TimePeriod::month  ? "%Y%m"
                          : split == TimePeriod::hour ? "%Y%m%dT%H"
                                                      : "%Y%m%d"));
    }
}

std::string expand_name_pattern(const std::string &pattern, int64_t start)
{
    const int64_t days = (start >= 0 ? start : start - 86399) / 86400;
    int64_t y;
    int m, d;
    civil_from_days(days, y, m, d);
    const int64_t hour = (start - days * 86400) / 3600;
    const int64_t day_of_year = days - days_from_civil(y, 1, 1) + 1;
    std::string out;
    char buf[32];
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%' || i + 1 == pattern.size()) {
            out += pattern[i];
            continue;
        }
        switch (pattern[++i]) {
        case 'Y':
            std::snprintf(buf, sizeof buf, "%04lld", static_cast<long long>(y));
            break;
        case 'm':
            std::snprintf(buf, sizeof buf, "%02d", m);
            break;
        case 'd':
            std::snprintf(buf, sizeof buf, "%02d", d);
            break;
        case 'H':
            std::snprintf(buf, sizeof buf, "%02lld", static_cast<long long>(hour));
            break;
        case 'j':
            std::snprintf(buf, sizeof buf, "%03lld", static_cast<long long>(day_of_year));
            break;
        case '%':
            std::snprintf(buf, sizeof buf, "%%");
            break;
        default: // refused by check_name_pattern; kept as written
            std::snprintf(buf, sizeof buf, "%%%c", pattern[i]);
            break;
        }
        out += buf;
    }
    return out;
}

} // namespace kr
