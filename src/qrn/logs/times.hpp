#pragma once
// Time and period helpers of the log reader: the levels of --level, the
// period grammar of --last, and the three forms of an instant (typed by the
// user, sent to the server, shown on a line). Everything is UTC: the
// machine's time zone never enters a conversion.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qrn::commands::logs {

// An instant as seconds since 1970-01-01T00:00:00Z, or a period in seconds.
using Seconds = std::int64_t;

// The "level" values sent for a --level value, any letter case: the level and
// those above it (INFO, WARN, ERROR); none (every level) for anything else.
std::vector<std::string> levels(std::string_view level);

// A --last period: pairs of a number and a unit word (d, day, days, h, hour,
// hours, m, minute, minutes, s, second, seconds; any letter case), with or
// without spaces between the number and its unit and between pairs ("1h30m",
// "1 hour 30 minutes", "90m"). Fails (pr::Failure) with "qrn.logs.invalid-period"
// for any other text, and with "qrn.logs.period-too-long" for a period longer
// than the whole range of four-digit years.
Seconds lastToDuration(std::string_view text);

// A user time ("2025-04-01 12:00:00", hour of one or two digits, an optional
// fraction of a second dropped) as an instant; nullopt when it does not parse
// or names no real date and time.
std::optional<Seconds> parseUserTime(std::string_view text);

// The user time in the server form ("2025-04-01T12:00:00Z"); fails
// (pr::Failure) with "error.invalid_timestamp" when it does not parse.
std::string timeToIso8601(std::string_view userTime);

// The server form of `reference - period`; nullopt when that instant falls
// before 0000-01-01T00:00:00Z, where four-digit years end.
std::optional<std::string> durationToIso8601(Seconds reference, Seconds period);

// A server timestamp ("2025-04-01T12:00:00.250Z", fraction optional) as an
// instant (the fraction dropped); nullopt for any other form.
std::optional<Seconds> parseServerTime(std::string_view text);

// A server timestamp in the shown form ("2025-04-01 12:00:00"). Throws
// utils::Unexpected for a timestamp in another form.
std::string parseTimestamp(std::string_view serverTime);

// An instant in the server form.
std::string toIso8601(Seconds instant);

}  // namespace qrn::commands::logs
