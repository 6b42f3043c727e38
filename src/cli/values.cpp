/*
 * Converts flag text to booleans and integers, and quotes text for messages. ParseBool and
 * ParseInt return an empty string on success and an error message otherwise; they write the output
 * argument only on success, so a default in it survives bad input. Their messages are built by
 * numError, which passes the rejected text through Quote so that control characters and broken
 * UTF-8 show up as escapes.
 */
#include <cstdint>
#include <string>
#include <string_view>

#include "cli/cli.hpp"

namespace qrn::cli {

std::string Quote(std::string_view text) {
  static const char* hex = "0123456789abcdef";
  std::string out = "\"";
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    // Multi-byte UTF-8 sequences pass as they are; a byte that does not start
    // a valid sequence is written as \xNN.
    size_t len = (c >= 0xf0 && c < 0xf5) ? 4 : (c >= 0xe0) ? 3 : (c >= 0xc2 && c < 0xe0) ? 2 : 0;
    // Bytes from 0xf5 up also match the 0xe0 test above and would get length 3, so they are reset
    // to invalid here.
    if (c >= 0xf5) len = 0;
    // The length is checked before the loop reads any following byte, so a sequence cut off at the
    // end of the text is escaped and not read past.
    bool ok = len > 0 && i + len <= text.size();
    for (size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(text[i + k]) & 0xc0) == 0x80;
    if (ok) {
      out.append(text.substr(i, len));
      i += len;
    } else {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
      // Only the lead byte is consumed, so what follows is judged afresh: 0xe2 followed by A gives
      // \xe2A.
      ++i;
    }
  }
  out += '"';
  return out;
}

namespace {

std::string numError(const char* fn, const std::string& text, const char* what) {
  return std::string("strconv.") + fn + ": parsing " + Quote(text) + ": " + what;
}

// Setting this bit folds ASCII capitals to small letters and keeps digits. Other characters may
// change, but none lands in a-z, so range tests on the result hold.
char lower(char c) { return static_cast<char>(c | 0x20); }

// Underscores must separate digits (a base prefix counts as a digit).
bool underscoreOK(std::string_view s) {
  // Class of the previous character: '^' start, '0' digit or prefix, '_' underscore, '!' anything
  // else. So 0x_1f and 1_000 pass, while _1, 1__0 and 1_ fail.
  char saw = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

}  // namespace

std::string ParseBool(const std::string& text, bool& out) {
  static const char* const yes[] = {"1", "t", "T", "true", "TRUE", "True"};
  static const char* const no[] = {"0", "f", "F", "false", "FALSE", "False"};
  for (const char* y : yes) {
    if (text == y) {
      out = true;
      return {};
    }
  }
  for (const char* n : no) {
    if (text == n) {
      out = false;
      return {};
    }
  }
  return numError("ParseBool", text, "invalid syntax");
}

std::string ParseInt(const std::string& text, std::int64_t& out) {
  constexpr const char* fn = "ParseInt";
  std::string_view s = text;
  if (s.empty()) return numError(fn, text, "invalid syntax");
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return numError(fn, text, "invalid syntax");
  unsigned base = 10;
  if (s[0] == '0') {
    if (s.size() >= 3 && lower(s[1]) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else {
      // A bare leading zero means octal: 017 is 15. For "0" nothing is left and n stays 0. "0x"
      // also comes here, where x fails as a digit.
      base = 8;
      s.remove_prefix(1);
    }
  }
  std::uint64_t n = 0;
  bool underscores = false;
  bool overflow = false;
  for (const char c : s) {
    unsigned d;
    if (c == '_') {
      underscores = true;
      continue;
    }
    if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (lower(c) >= 'a' && lower(c) <= 'z') {
      d = static_cast<unsigned>(lower(c) - 'a' + 10);
    } else {
      return numError(fn, text, "invalid syntax");
    }
    if (d >= base) return numError(fn, text, "invalid syntax");
    // Scanning goes on after an overflow so that a bad character further on is still reported as a
    // syntax error.
    if (overflow) continue;
    // Tests n * base + d against the maximum without computing it, as the product itself could
    // wrap.
    if (n > (UINT64_MAX - d) / base) {
      overflow = true;
      continue;
    }
    n = n * base + d;
  }
  if (underscores && !underscoreOK(text)) return numError(fn, text, "invalid syntax");
  constexpr std::uint64_t limit = std::uint64_t{1} << 63;
  if (overflow || (!neg && n >= limit) || (neg && n > limit)) return numError(fn, text, "value out of range");
  // The negation is done unsigned because 2^63 is allowed with a minus sign, and its positive
  // value does not fit in int64_t.
  out = neg ? static_cast<std::int64_t>(0 - n) : static_cast<std::int64_t>(n);
  return {};
}

}  // namespace qrn::cli
