#include "civil_time.h"

#include "format.h"

#include <cmath>
#include <cstdio>

namespace kr {

int64_t days_from_civil(int64_t y, int m, int d)
{
    y -= m <= 2 ? 1 : 0;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;                                   // [0, 399]
    const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1; // [0, 365]
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;           // [0, 146096]
    return era * 146097 + doe - 719468;
}

void civil_from_days(int64_t z, int64_t &y, int &m, int &d)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = yoe + era * 400 + (m <= 2 ? 1 : 0);
}

std::string iso_time(int64_t t)
{
    const int64_t days = (t >= 0 ? t : t - 86399) / 86400;
    const int64_t s = t - days * 86400;
    int64_t y;
    int m, d;
    civil_from_days(days, y, m, d);
    char buf[160];
    std::snprintf(buf, sizeof buf, "%04lld-%02d-%02dT%02lld:%02lld:%02lldZ",
                  static_cast<long long>(y), m, d, static_cast<long long>(s / 3600),
                  static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
    return buf;
}

std::string iso_mid_time(int64_t start, int64_t stop)
{
    const int64_t sum = start + stop;
    const int64_t whole = (sum >= 0 ? sum : sum - 1) / 2; // the floor of sum / 2
    std::string t = iso_time(whole);
    t.insert(t.size() - 1, sum - 2 * whole ? ".5" : ".0");
    return t;
}

namespace {

// The floor of t / unit, for negative t too.
int64_t floor_div(int64_t t, int64_t unit)
{
    return (t >= 0 ? t : t - (unit - 1)) / unit;
}

} // namespace

int64_t period_start(int64_t t, TimePeriod period)
{
    switch (period) {
    case TimePeriod::none:
        return t;
    case TimePeriod::hour:
        return floor_div(t, 3600) * 3600;
    case TimePeriod::day:
        return floor_div(t, 86400) * 86400;
    case TimePeriod::month: {
        int64_t y;
        int m, d;
        civil_from_days(floor_div(t, 86400), y, m, d);
        return days_from_civil(y, m, 1) * 86400;
    }
    }
    return t;
}

int64_t next_period_start(int64_t start, TimePeriod period)
{
    switch (period) {
    case TimePeriod::none:
        return start;
    case TimePeriod::hour:
        return start + 3600;
    case TimePeriod::day:
        return start + 86400;
    case TimePeriod::month: {
        int64_t y;
        int m, d;
        civil_from_days(floor_div(start, 86400), y, m, d);
        return (m == 12 ? days_from_civil(y + 1, 1, 1) : days_from_civil(y, m + 1, 1)) * 86400;
    }
    }
    return start;
}

std::string period_text(int64_t start, TimePeriod period)
{
    const std::string t = iso_time(start); // 2026-12-23T18:00:00Z
    switch (period) {
    case TimePeriod::hour:
        return "the UTC hour " + t.substr(0, 13);
    case TimePeriod::day:
        return "the UTC day " + t.substr(0, 10);
    case TimePeriod::month:
        return "the UTC month " + t.substr(0, 7);
    case TimePeriod::none:
        break;
    }
    return t;
}

int64_t recorder_to_utc(int64_t recorded, double offset_hours)
{
    return recorded - static_cast<int64_t>(std::llround(offset_hours * 3600.0));
}

std::string utc_offset_text(double offset_hours)
{
    if (offset_hours == 0.0)
        return "UTC";
    return format::g(std::fabs(offset_hours)) + " h " +
           (offset_hours > 0.0 ? "ahead of" : "behind") + " UTC";
}

const char *period_word(TimePeriod period)
{
    switch (period) {
    case TimePeriod::hour:
        return "hour";
    case TimePeriod::day:
        return "day";
    case TimePeriod::month:
        return "month";
    case TimePeriod::none:
        break;
    }
    return "";
}

} // namespace kr
