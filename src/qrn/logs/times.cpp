/*
 * Typed times and server timestamps are converted through one number, the seconds since 1970 in
 * UTC. Reader and readDateTime take the text apart, instant checks it against the calendar, and
 * format writes it back; fractions are checked but dropped. Periods are summed from number and
 * unit pairs and capped at the span from kFirst to kLast, which keeps the arithmetic far from
 * overflow. The parsers return nullopt for bad text, and their callers turn that into a failure.
 */
#include "qrn/logs/times.hpp"

#include <chrono>
#include <cstddef>
#include <cstdio>

#include "i18n/i18n.hpp"
#include "pr/pr.hpp"
#include "utils/utils.hpp"

namespace qrn::commands::logs {
namespace {

namespace chr = std::chrono;

// Plain comparisons do not depend on the locale and, unlike std::isdigit, are defined for negative
// char values.
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The first and last instants that four-digit years can write.
constexpr Seconds kFirst = -62167219200;  // 0000-01-01T00:00:00Z
constexpr Seconds kLast = 253402300799;   // 9999-12-31T23:59:59Z

// Reads a fixed layout of digits and separators from the front of a text.
struct Reader {
  // A view, not a copy: the text must outlive the reader.
  std::string_view s;
  size_t i = 0;

  // Exactly `n` digits (or, with `upTo`, from `n` to `upTo`).
  bool number(int& out, size_t n, size_t upTo = 0) {
    // Stops at the largest allowed count and leaves further digits for the next step to refuse: in
    // "20255-01" the year reads 2025, then take('-') meets the 5. On failure i has not moved.
    size_t end = i;
    while (end < s.size() && isDigit(s[end]) && end - i < (upTo ? upTo : n)) ++end;
    if (end - i < n) return false;
    out = 0;
    for (; i < end; ++i) out = out * 10 + (s[i] - '0');
    return true;
  }
  bool take(char c) {
    if (i >= s.size() || s[i] != c) return false;
    ++i;
    return true;
  }
  // "." or "," and at least one digit, when present.
  bool optionalFraction(bool commaToo) {
    // No fraction counts as success; a separator with no digit after it, as in "12:00:00.", does
    // not.
    if (i >= s.size() || !(s[i] == '.' || (commaToo && s[i] == ','))) return true;
    const size_t start = ++i;
    while (i < s.size() && isDigit(s[i])) ++i;
    return i > start;
  }
  bool atEnd() const { return i == s.size(); }
};

std::optional<Seconds> instant(int y, int mo, int d, int h, int mi, int s) {
  const chr::year_month_day date{chr::year{y}, chr::month{static_cast<unsigned>(mo)},
                                 chr::day{static_cast<unsigned>(d)}};
  // Refuses dates such as 2025-02-29, and also second 60. Negative values need no test, because
  // Reader yields only digits.
  if (!date.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;
  return Seconds{chr::sys_days{date}.time_since_epoch().count()} * 86400 + h * 3600 + mi * 60 + s;
}

// "YYYY-MM-DD" then `sep` then the time of day, in the two layouts.
std::optional<Seconds> readDateTime(Reader& r, char sep, size_t hourDigitsMin) {
  int y, mo, d, h, mi, s;
  // The chain stops at the first mismatch, so the numbers are used only after all six have been
  // set.
  if (!r.number(y, 4) || !r.take('-') || !r.number(mo, 2) || !r.take('-') || !r.number(d, 2) || !r.take(sep) ||
      !r.number(h, hourDigitsMin, 2) || !r.take(':') || !r.number(mi, 2) || !r.take(':') || !r.number(s, 2))
    return std::nullopt;
  return instant(y, mo, d, h, mi, s);
}

// "YYYY-MM-DD" + sep + "hh:mm:ss", all two-digit.
std::string format(Seconds t, char sep) {
  const chr::sys_seconds at{chr::seconds{t}};
  // Rounding must go down, not toward zero: second -1 belongs to 1969-12-31 at 23:59:59, and
  // truncation would give day 0 with a negative time.
  const auto day = chr::floor<chr::days>(at);
  const chr::year_month_day date{day};
  const chr::hh_mm_ss time{at - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u%c%02d:%02d:%02d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), sep,
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

// The word must be in lower case already. Zero marks an unknown or empty word, since no real unit
// has that length.
Seconds unitSeconds(std::string_view word) {
  struct Unit {
    std::string_view word;
    Seconds seconds;
  };
  static constexpr Unit units[] = {{"d", 86400},    {"day", 86400},  {"days", 86400}, {"h", 3600},
                                   {"hour", 3600},  {"hours", 3600}, {"m", 60},       {"minute", 60},
                                   {"minutes", 60}, {"s", 1},        {"second", 1},   {"seconds", 1}};
  for (const Unit& u : units)
    if (u.word == word) return u.seconds;
  return 0;
}

}  // namespace

std::vector<std::string> levels(std::string_view level) {
  static const std::vector<std::string> order = {"INFO", "WARN", "ERROR"};
  std::string upper(level);
  for (char& c : upper) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  // The list runs upward in severity, so the tail from the match on is the answer: "warn" gives
  // WARN and ERROR.
  for (size_t i = 0; i < order.size(); ++i)
    if (order[i] == upper) return {order.begin() + static_cast<std::ptrdiff_t>(i), order.end()};
  return {};
}

Seconds lastToDuration(std::string_view text) {
  auto invalid = [&] { pr::Fail(i18n::GetP("qrn.logs.invalid-period", {{"Period", std::string(text)}})); };
  auto tooLong = [&] { pr::Fail(i18n::GetP("qrn.logs.period-too-long", {{"Period", std::string(text)}})); };
  constexpr Seconds kMax = kLast - kFirst;  // no window of four-digit years is longer
  Seconds total = 0;
  size_t i = 0, pairs = 0;
  while (true) {
    while (i < text.size() && isSpace(text[i])) ++i;
    if (i == text.size()) break;
    if (!isDigit(text[i])) invalid();
    Seconds n = 0;
    bool huge = false;
    for (; i < text.size() && isDigit(text[i]); ++i) {
      n = n * 10 + (text[i] - '0');
      // Capping n after each digit keeps the next multiplication by ten within 64 bits, however
      // many digits follow.
      if (n > kMax) huge = true, n = kMax;  // keep reading: the unit must still be valid
    }
    while (i < text.size() && isSpace(text[i])) ++i;
    std::string word;
    for (; i < text.size() && (lower(text[i]) >= 'a' && lower(text[i]) <= 'z'); ++i) word += lower(text[i]);
    const Seconds unit = unitSeconds(word);
    // invalid has to leave the function by throwing, because the next line divides by unit.
    if (unit == 0) invalid();
    // Compares with the room left before anything is added, so total never exceeds kMax. For
    // "1h30m" total is 3600 after the first pair and 5400 after the second.
    if (huge || n > (kMax - total) / unit) tooLong();
    total += n * unit;
    ++pairs;
  }
  // Reached with no pair when the text is empty or only white space.
  if (pairs == 0) invalid();
  return total;
}

std::optional<Seconds> parseUserTime(std::string_view text) {
  Reader r{text};
  const auto t = readDateTime(r, ' ', 1);
  if (!t || !r.optionalFraction(true) || !r.atEnd()) return std::nullopt;
  return t;
}

std::string timeToIso8601(std::string_view userTime) {
  const auto t = parseUserTime(userTime);
  if (!t) pr::Fail(i18n::GetP("error.invalid_timestamp", {{"Timestamp", std::string(userTime)}}));
  return toIso8601(*t);
}

std::optional<std::string> durationToIso8601(Seconds reference, Seconds period) {
  // Tests the distance to kFirst before subtracting; a period of exactly that distance is still
  // accepted and gives the first instant.
  if (period < 0 || reference - kFirst < period) return std::nullopt;
  return toIso8601(reference - period);
}

std::optional<Seconds> parseServerTime(std::string_view text) {
  Reader r{text};
  const auto t = readDateTime(r, 'T', 2);
  // The Z is required, so a timestamp with an offset such as +02:00 is refused and not read as
  // UTC.
  if (!t || !r.optionalFraction(false) || !r.take('Z') || !r.atEnd()) return std::nullopt;
  return t;
}

std::string parseTimestamp(std::string_view serverTime) {
  const auto t = parseServerTime(serverTime);
  if (!t) throw utils::Unexpected("parsing time \"" + std::string(serverTime) + "\": not a UTC timestamp");
  return format(*t, ' ');
}

std::string toIso8601(Seconds instant) { return format(instant, 'T') + "Z"; }

}  // namespace qrn::commands::logs
