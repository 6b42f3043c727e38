// The log reader's time and period helpers: levels, the --last grammar, and
// the user, server and shown forms of an instant, in UTC whatever TZ says.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "failure.hpp"
#include "qrn/logs/times.hpp"
#include "utils/utils.hpp"

using namespace qrn::commands::logs;

namespace {

// Runs every case under a zone far from UTC (with a half-hour offset and
// daylight saving time) as well as under UTC: no conversion may depend on it.
class LogTimes : public ::testing::TestWithParam<const char*> {
 protected:
  // The zone is process-wide state, so the old value is kept here and put back by TearDown, which
  // googletest runs even when the assertion at the end of this method fails.
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // Copied into a string because the pointer from getenv may no longer be valid once setenv
    // changes the variable.
    saved_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    setenv("TZ", GetParam(), 1);
    // localtime_r is not required to read TZ again by itself, so tzset has to follow each change
    // of the variable.
    tzset();
    // A zone the system does not know would silently be UTC.
    const std::time_t t = 1743508800;  // 2025-04-01T12:00:00Z
    std::tm local{};
    localtime_r(&t, &local);
    // On this date Adelaide is at +10:30 and St. John's at -02:30, so an offset of zero under
    // either name means the zone was not loaded, and the case stops instead of passing as a second
    // UTC run.
    ASSERT_EQ(local.tm_gmtoff != 0, std::string(GetParam()) != "UTC") << "no zone data for " << GetParam();
  }
  void TearDown() override {
    // A TZ that was unset must become unset again: an empty value is a different setting from
    // none.
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  // Empty when TZ was not set before the test.
  std::optional<std::string> saved_;
};
// Only the TEST_P cases run once per zone; the level and period tests are plain TEST cases and run
// once, in whatever zone the process has.
INSTANTIATE_TEST_SUITE_P(Zones, LogTimes, ::testing::Values("UTC", "Australia/Adelaide", "America/St_Johns"));

TEST(LogLevels, MinimumLevelAndAbove) {
  struct Case {
    const char* level;
    std::vector<std::string> sent;
  };
  // Case is ignored, but a name must match whole, without spaces or longer spellings. An unknown
  // level gives an empty list, not a failure. The vectors are compared in order, so the levels
  // must come out from lowest to highest.
  const Case cases[] = {
      {"INFO", {"INFO", "WARN", "ERROR"}},
      {"info", {"INFO", "WARN", "ERROR"}},
      {"Warn", {"WARN", "ERROR"}},
      {"error", {"ERROR"}},
      {"", {}},
      {"debug", {}},
      {"WARNING", {}},
      {" WARN", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(levels(c.level), c.sent) << c.level;
}

TEST(LogPeriod, UnitWordsAreReadWhole) {
  struct Case {
    const char* text;
    Seconds seconds;
  };
  // The parts add up, repeated units included: 1day2hours3minutes4seconds is 86400 + 7200 + 180 +
  // 4 = 93784. The last case is the longest whole number of days accepted, the distance from
  // 0000-01-01 to 9999-12-31.
  const Case cases[] = {
      {"1h", 3600},
      {"1h30m", 5400},
      {"1 hour 30 minutes", 5400},
      {"15 minutes", 900},
      {"90m", 5400},
      {"2 days", 172800},
      {"1D", 86400},
      {"1 HOURS 5 Second", 3605},
      {"  1h \t 30m ", 5400},
      {"1day2hours3minutes4seconds", 93784},
      {"10s 5s", 15},
      {"0s", 0},
      {"007m", 420},
      {"3652424d", Seconds{3652424} * 86400},
  };
  for (const Case& c : cases) EXPECT_EQ(lastToDuration(c.text), c.seconds) << c.text;
}

TEST(LogPeriod, AnyOtherTextIsRefusedNamingTheUnits) {
  // The last text pairs a number too large for 64 bits with an unknown unit: the bad unit decides
  // the message, not the size of the number.
  for (const char* text : {"5months", "5 months", "1w", "1.5h", "h", "1", "1h30", "-1h", "+1h", "1h,30m", "1hh",
                           "1mins", "1 h x", "", "   ", "1 é", "1h 99999999999999999999999x"}) {
    EXPECT_EQ(qrn::testing::FailureOf([&] { lastToDuration(text); }),
              "Unable to parse period: " + std::string(text) +
                  ". Use numbers followed by a unit: d, day, days, h, hour, hours, m, minute, minutes, s, second or "
                  "seconds (for example 1h30m).")
        << text;
  }
}

TEST(LogPeriod, PeriodsBeyondFourDigitYearsAreTooLongNotWrapped) {
  // The limit holds for the sum as well as for each part. 9223372036854775807 is the largest
  // signed 64-bit value, so adding one second to it would overflow, while 3652424d fits alone and
  // is too long only when given twice.
  for (const char* text : {"3652425d", "99999999999999999999999h", "9223372036854775807s", "1s 9223372036854775807s",
                           "3652424d 3652424d"}) {
    EXPECT_EQ(qrn::testing::FailureOf([&] { lastToDuration(text); }),
              "The period " + std::string(text) + " is too long: a log window cannot start before 0000-01-01 00:00:00.")
        << text;
  }
}

TEST_P(LogTimes, UserTimesGoToTheServerInUtc) {
  struct Case {
    const char* typed;
    const char* sent;
  };
  // A fraction after a point or comma is dropped, and a one-digit hour is padded to two.
  const Case cases[] = {
      {"2025-04-01 12:00:00", "2025-04-01T12:00:00Z"},   {"2025-04-01 9:05:07", "2025-04-01T09:05:07Z"},
      {"2025-04-01 09:05:07", "2025-04-01T09:05:07Z"},   {"2025-04-01 12:00:00.123456", "2025-04-01T12:00:00Z"},
      {"2025-04-01 12:00:00,5", "2025-04-01T12:00:00Z"}, {"2024-02-29 23:59:59", "2024-02-29T23:59:59Z"},
      {"2025-03-30 02:30:00", "2025-03-30T02:30:00Z"},   {"0000-01-01 00:00:00", "0000-01-01T00:00:00Z"},
      {"9999-12-31 23:59:59", "9999-12-31T23:59:59Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(timeToIso8601(c.typed), c.sent) << c.typed;
}

TEST_P(LogTimes, UserTimesInAnotherFormAreRefused) {
  for (const char* typed : {"2025-04-01T12:00:00",  "2025-04-01 12:00",     "2025-4-01 12:00:00",
                            "2025-04-01  12:00:00", "2025-04-01 24:00:00",  "2025-04-01 123:00:00",
                            "2025-02-29 12:00:00",  "2025-04-31 12:00:00",  "2025-13-01 12:00:00",
                            "2025-00-01 12:00:00",  "2025-04-01 12:60:00",  "2025-04-01 12:00:60",
                            "2025-04-01 12:0:00",   "2025-04-01 12:00:00.", "2025-04-01 12:00:00Z",
                            " 2025-04-01 12:00:00", "2025-04-01 12:00:00 ", "",
                            "25-04-01 12:00:00",    "12025-04-01 12:00:00"}) {
    // The same text is tried at both levels: parseUserTime reports it with an empty result, and
    // timeToIso8601 turns it into the message the user sees.
    EXPECT_FALSE(parseUserTime(typed)) << typed;
    EXPECT_EQ(qrn::testing::FailureOf([&] { timeToIso8601(typed); }),
              "Unable to parse timestamp: " + std::string(typed) + ".");
  }
}

TEST_P(LogTimes, WindowStartIsTheReferenceMinusThePeriod) {
  // The result is dereferenced unchecked, so each reference in the table must be a valid server
  // time.
  const auto at = [](const char* server) { return *parseServerTime(server); };
  struct Case {
    const char* reference;
    Seconds period;
    std::optional<std::string> start;
  };
  // The fraction of the reference is dropped, so 12:00:00.999 less an hour is 11:00:00. From
  // 0000-01-01T01:00:00Z, 3600 seconds reach the first instant that can be written, and one second
  // more gives no start at all.
  const Case cases[] = {
      {"2025-04-01T12:00:00Z", 3600, "2025-04-01T11:00:00Z"},
      {"2025-04-01T12:00:00.999Z", 3600, "2025-04-01T11:00:00Z"},
      {"2025-01-01T00:30:00Z", 3600, "2024-12-31T23:30:00Z"},
      {"2024-03-01T00:00:00Z", 86400, "2024-02-29T00:00:00Z"},
      {"2025-03-30T03:00:00Z", 5400, "2025-03-30T01:30:00Z"},
      {"2025-04-01T12:00:00Z", 0, "2025-04-01T12:00:00Z"},
      {"0000-01-01T01:00:00Z", 3600, "0000-01-01T00:00:00Z"},
      {"0000-01-01T01:00:00Z", 3601, std::nullopt},
      {"9999-12-31T23:59:59Z", lastToDuration("3652424d"), "0000-01-01T23:59:59Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(durationToIso8601(at(c.reference), c.period), c.start) << c.reference;
}

TEST_P(LogTimes, ServerTimestampsAreShownWithoutFraction) {
  struct Case {
    const char* server;
    const char* shown;
  };
  const Case cases[] = {
      {"2025-04-01T12:00:00Z", "2025-04-01 12:00:00"},
      {"2025-04-01T07:08:09.5Z", "2025-04-01 07:08:09"},
      {"2024-02-29T23:59:59.123456789Z", "2024-02-29 23:59:59"},
  };
  for (const Case& c : cases) EXPECT_EQ(parseTimestamp(c.server), c.shown) << c.server;
  // Only a capital Z is accepted as the zone: a numeric offset is refused, not converted. Unlike
  // parseUserTime, a bad text here throws.
  for (const char* server :
       {"2025-04-01T12:00:00", "2025-04-01 12:00:00Z", "2025-04-01T12:00:00+02:00", "2025-04-01T12:00:00.Z",
        "2025-04-01T1:00:00Z", "2025-02-30T00:00:00Z", "", "2025-04-01T12:00:00z", "2025-04-01T12:00:00ZZ"})
    EXPECT_THROW(parseTimestamp(server), qrn::utils::Unexpected) << server;
}

}  // namespace
