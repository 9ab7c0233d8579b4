// The names of the outputs of a series split by UTC period (--split): each
// output's name is a pattern of strftime's fields, filled in from the
// period's start in UTC:
//
//   %Y  the year, four digits     %H  the hour, 00 to 23
//   %m  the month, 01 to 12       %j  the day of the year, 001 to 366
//   %d  the day, 01 to 31         %%  a '%'
//
// (night_%Y%m%d.nc: night_20261223.nc for the UTC day 2026-12-23).  A
// month's %d is 01 and its %H 00, a day's %H 00: the fields of the
// period's first second.  No other field is taken, so that a name never
// depends on a locale, a time zone or the time of the run.
#ifndef KAVO_RETRIEVE_NAME_PATTERN_H
#define KAVO_RETRIEVE_NAME_PATTERN_H

#include "civil_time.h"

#include <cstdint>
#include <string>

namespace kr {

// Throws UsageError, naming `what` (the option and its value, as
// "--out night_%Y%m%d") and the fields at fault, for a '%' that starts no
// field of the set (every one named), and for a pattern that would give
// two periods one name: a month's needs %Y and %m (or %j), a day's %Y and
// %m and %d (or %j), an hour's those of a day and %H.  Nothing for
// TimePeriod::none: the name is a name.
void check_name_pattern(const std::string &what, const std::string &pattern, TimePeriod split);

// The pattern's fields filled in from start (s since 1970 UTC, a period's
// first second).  The pattern must have passed check_name_pattern.
std::string expand_name_pattern(const std::string &pattern, int64_t start);

} // namespace kr

#endif
