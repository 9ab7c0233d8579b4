// Civil dates of seconds since 1970 in the proleptic Gregorian calendar:
// known instants (leap days, century years, before 1970), and the day
// count and its inverse agreeing over eight centuries; a recorder clock's
// offset from UTC applied and said with the same sign.
#include "civil_time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

TEST(CivilTime, KnownInstants)
{
    const struct {
        int64_t t;
        const char *iso;
    } cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {-1, "1969-12-31T23:59:59Z"},
        {-86400, "1969-12-31T00:00:00Z"},
        {-86401, "1969-12-30T23:59:59Z"},
        {951782400, "2000-02-29T00:00:00Z"},  // a century year that is a leap year
        {1798675200, "2026-12-31T00:00:00Z"}, // 2026: 365 days
        {1798747200, "2026-12-31T20:00:00Z"},
        {4107542400, "2100-03-01T00:00:00Z"}, // 2100 is no leap year
        {-2208988800, "1900-01-01T00:00:00Z"},
        {253402300799, "9999-12-31T23:59:59Z"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(kr::iso_time(c.t), c.iso) << c.t;
}

// The middle of an interval, to the half second, in one form.
TEST(CivilTime, MidTimes)
{
    const struct {
        int64_t start, stop;
        const char *iso;
    } cases[] = {
        {0, 60, "1970-01-01T00:00:30.0Z"},
        {0, 61, "1970-01-01T00:00:30.5Z"},
        {0, 0, "1970-01-01T00:00:00.0Z"},
        {-61, 0, "1969-12-31T23:59:29.5Z"}, // -30.5 s: the floor is -31
        {-1, 0, "1969-12-31T23:59:59.5Z"},
        {1798048800, 1798049399, "2026-12-23T18:04:59.5Z"}, // 18:00:00 to 18:09:59
        {86399, 86400, "1970-01-01T23:59:59.5Z"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(kr::iso_mid_time(c.start, c.stop), c.iso) << c.start << " " << c.stop;
}

TEST(CivilTime, DaysAndDatesAreInverses)
{
    int64_t y;
    int m, d;
    for (int64_t z = -150000; z <= 150000; ++z) {
        kr::civil_from_days(z, y, m, d);
        ASSERT_GE(m, 1);
        ASSERT_LE(m, 12);
        ASSERT_GE(d, 1);
        ASSERT_LE(d, 31);
        ASSERT_EQ(kr::days_from_civil(y, m, d), z) << y << "-" << m << "-" << d;
    }
    EXPECT_EQ(kr::days_from_civil(2024, 3, 1) - kr::days_from_civil(2024, 2, 28), 2);
    EXPECT_EQ(kr::days_from_civil(2023, 3, 1) - kr::days_from_civil(2023, 2, 28), 1);
}

// The period of an instant and the one after it, by hour, day and month:
// instants at and around midnight, the ends of months of every length
// (February of a leap year and of 2100, which is none), December into
// January, and before 1970.
TEST(CivilTime, PeriodsHoldingAnInstant)
{
    using P = kr::TimePeriod;
    const struct {
        const char *instant;
        P period;
        const char *start, *next, *text;
    } cases[] = {
        {"2026-12-23T23:59:59Z", P::day, "2026-12-23T00:00:00Z", "2026-12-24T00:00:00Z",
         "the UTC day 2026-12-23"},
        {"2026-12-24T00:00:00Z", P::day, "2026-12-24T00:00:00Z", "2026-12-25T00:00:00Z",
         "the UTC day 2026-12-24"},
        {"2026-12-23T23:59:59Z", P::hour, "2026-12-23T23:00:00Z", "2026-12-24T00:00:00Z",
         "the UTC hour 2026-12-23T23"},
        {"2026-12-23T18:00:00Z", P::hour, "2026-12-23T18:00:00Z", "2026-12-23T19:00:00Z",
         "the UTC hour 2026-12-23T18"},
        {"2026-12-31T23:59:59Z", P::month, "2026-12-01T00:00:00Z", "2027-01-01T00:00:00Z",
         "the UTC month 2026-12"},
        {"2027-01-01T00:00:00Z", P::month, "2027-01-01T00:00:00Z", "2027-02-01T00:00:00Z",
         "the UTC month 2027-01"},
        {"2028-02-29T12:00:00Z", P::month, "2028-02-01T00:00:00Z", "2028-03-01T00:00:00Z",
         "the UTC month 2028-02"},
        {"2100-02-28T23:00:00Z", P::month, "2100-02-01T00:00:00Z", "2100-03-01T00:00:00Z",
         "the UTC month 2100-02"},
        {"2026-04-30T23:59:59Z", P::month, "2026-04-01T00:00:00Z", "2026-05-01T00:00:00Z",
         "the UTC month 2026-04"},
        {"1969-12-31T23:59:59Z", P::day, "1969-12-31T00:00:00Z", "1970-01-01T00:00:00Z",
         "the UTC day 1969-12-31"},
        {"1969-12-31T23:59:59Z", P::month, "1969-12-01T00:00:00Z", "1970-01-01T00:00:00Z",
         "the UTC month 1969-12"},
        {"1969-12-31T23:30:00Z", P::hour, "1969-12-31T23:00:00Z", "1970-01-01T00:00:00Z",
         "the UTC hour 1969-12-31T23"},
    };
    // Seconds since 1970 of "YYYY-MM-DDTHH:MM:SSZ".
    const auto seconds = [](const std::string &iso) {
        const auto n = [&](size_t at, size_t len) { return std::stoi(iso.substr(at, len)); };
        return kr::days_from_civil(n(0, 4), n(5, 2), n(8, 2)) * 86400 + n(11, 2) * 3600 +
               n(14, 2) * 60 + n(17, 2);
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.instant);
        const int64_t start = kr::period_start(seconds(c.instant), c.period);
        EXPECT_EQ(kr::iso_time(start), c.start);
        EXPECT_EQ(kr::iso_time(kr::next_period_start(start, c.period)), c.next);
        EXPECT_EQ(kr::period_text(start, c.period), c.text);
        // Every second of the period is of it, and none before or after.
        EXPECT_EQ(kr::period_start(start, c.period), start);
        const int64_t next = kr::next_period_start(start, c.period);
        EXPECT_EQ(kr::period_start(next - 1, c.period), start);
        EXPECT_EQ(kr::period_start(next, c.period), next);
        EXPECT_LT(kr::period_start(start - 1, c.period), start);
    }
    EXPECT_EQ(kr::period_start(1798048805, P::none), 1798048805);
}

// The offset is the clock minus UTC: a clock ahead of UTC reads later than
// UTC, and its words say ahead; one behind reads earlier and says behind.
TEST(CivilTime, AUtcOffsetIsAppliedAndSaidWithOneSign)
{
    const int64_t clock = 1798048800; // 2026-12-23T18:00:00 on the recorder
    const struct {
        double hours;
        const char *utc;
        const char *text;
    } cases[] = {
        {0.0, "2026-12-23T18:00:00Z", "UTC"},
        {-0.0, "2026-12-23T18:00:00Z", "UTC"},
        {2.0, "2026-12-23T16:00:00Z", "2 h ahead of UTC"},
        {-3.0, "2026-12-23T21:00:00Z", "3 h behind UTC"},
        {5.5, "2026-12-23T12:30:00Z", "5.5 h ahead of UTC"},
        {-0.5, "2026-12-23T18:30:00Z", "0.5 h behind UTC"},
        {14.0, "2026-12-23T04:00:00Z", "14 h ahead of UTC"},
        {-14.0, "2026-12-24T08:00:00Z", "14 h behind UTC"},
        // A minute, not a whole number of seconds in hours: rounded.
        {1.0 / 60.0, "2026-12-23T17:59:00Z", "0.0166667 h ahead of UTC"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.hours);
        EXPECT_EQ(kr::iso_time(kr::recorder_to_utc(clock, c.hours)), c.utc);
        EXPECT_EQ(kr::utc_offset_text(c.hours), c.text);
    }
}

} // namespace
