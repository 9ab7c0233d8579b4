// Civil dates and times of seconds since 1970-01-01 00:00:00 UTC, in the
// proleptic Gregorian calendar: eras of 400 years (146097 days) with the
// year starting in March, so that the leap day ends it.  No timegm, mktime
// or time zone: the same on every platform.  And the offset of a recorder
// clock from UTC, applied and in words.
#ifndef KAVO_RETRIEVE_CIVIL_TIME_H
#define KAVO_RETRIEVE_CIVIL_TIME_H

#include <cstdint>
#include <string>

namespace kr {

// Days from 1970-01-01 to the date y-m-d (m 1 .. 12, d 1 .. 31).
int64_t days_from_civil(int64_t y, int m, int d);

// The date of day z since 1970-01-01; the inverse of days_from_civil.
void civil_from_days(int64_t z, int64_t &y, int &m, int &d);

// "2026-12-23T18:00:00Z" of seconds since 1970-01-01 UTC (negative ones
// too: the day is the floor of t / 86400).
std::string iso_time(int64_t t);

// The middle of the interval start .. stop, (start + stop) / 2, with its
// tenth of a second: "2026-12-23T18:00:30.0Z", "...T18:00:30.5Z".  Always
// one decimal, so that every time of a file has the same form.
std::string iso_mid_time(int64_t start, int64_t stop);

// The UTC periods a series may be split into (--split): an hour, a day
// from 00:00 UTC, a calendar month from its first day.
enum class TimePeriod { none, hour, day, month };

// "day" of TimePeriod::day, ... ("" for none).
const char *period_word(TimePeriod period);

// The start of the period holding t (seconds since 1970 UTC, negative ones
// too), in seconds since 1970: t rounded down to the hour, to the day's
// 00:00 or to the month's first day at 00:00; t itself for none.
int64_t period_start(int64_t t, TimePeriod period);

// The start of the period after the one starting at `start` (a
// period_start); for a month the next calendar month's first day.
int64_t next_period_start(int64_t start, TimePeriod period);

// The period in words for messages: "the UTC hour 2026-12-23T18",
// "the UTC day 2026-12-23", "the UTC month 2026-12" of its start.
std::string period_text(int64_t start, TimePeriod period);

// A recorder clock kept in another time than UTC: its offset is the clock
// minus UTC, in hours, positive for a clock ahead of UTC (+2 for one kept
// in UTC+2) and negative for one behind.  recorder_to_utc takes the clock's
// seconds since 1970 to UTC's, subtracting the offset rounded to whole
// seconds; utc_offset_text says the same in words: "2 h ahead of UTC",
// "3 h behind UTC", and "UTC" for 0.
int64_t recorder_to_utc(int64_t recorded, double offset_hours);
std::string utc_offset_text(double offset_hours);

} // namespace kr

#endif
