// YAML writing by the rules of answers: scalar styles and the conversion of
// a JSON value, node by node (the same result as the token-by-token
// conversion of its JSON text: member order and number texts are those of
// the JSON text).
#include "json/yaml.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "json/internal.hpp"
#include "json/json.hpp"
#include "json/text_walk.hpp"

namespace qrn::json {

using namespace detail;

namespace {

inline char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
inline bool Digit(char c) { return c >= '0' && c <= '9'; }

// ---------------------------------------------------------------------------
// Texts a YAML reader would take for something else than a text: null,
// booleans, numbers, dates and times, the value and merge keys.

// A text of up to seven bytes as one number: its length in the highest
// byte, then its bytes.
constexpr uint64_t Pack(std::string_view w) {
  uint64_t k = 0;
  for (char c : w) k = (k << 8) | static_cast<unsigned char>(c);
  return k | (uint64_t{w.size()} << 56);
}

// t in lower case.
bool IsReservedWord(std::string_view t) {
  if (t.size() > 5) return false;
  // "=" and "<<" are the value and merge keys of YAML 1.1: PyYAML refuses a
  // plain "=", and a plain "<<" as a name merges mappings.
  switch (Pack(t)) {
    case Pack("~"):
    case Pack("null"):
    case Pack("true"):
    case Pack("false"):
    case Pack("y"):
    case Pack("yes"):
    case Pack("n"):
    case Pack("no"):
    case Pack("on"):
    case Pack("off"):
    case Pack("="):
    case Pack("<<"): return true;
    default: return false;
  }
}

// Whether t is `lower` with letters in any case.
bool EqualsIgnoringCase(std::string_view t, std::string_view lower) {
  if (t.size() != lower.size()) return false;
  for (size_t i = 0; i < t.size(); ++i)
    if (Lower(t[i]) != lower[i]) return false;
  return true;
}

// t (letters in any case) without "_" or ",": the forms of numbers of YAML
// 1.2 (core schema) and of YAML 1.1 as readers implement them.
bool ReadsAsBareNumber(std::string_view t) {
  size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  std::string_view r = t.substr(i);
  if (EqualsIgnoringCase(r, ".inf")) return true;
  if (EqualsIgnoringCase(r, ".nan")) return i == 0;
  auto allOf = [](std::string_view s, auto pred) {
    if (s.empty()) return false;
    for (char c : s)
      if (!pred(c)) return false;
    return true;
  };
  const char base = r.size() > 2 && r[0] == '0' ? Lower(r[1]) : 0;
  if (base == 'b' || base == 'o' || base == 'x') {
    std::string_view d = r.substr(2);
    if (!d.empty() && (d[0] == '+' || d[0] == '-')) d.remove_prefix(1);  // the Go library reads "0b-1" as -1
    if (base == 'b') return allOf(d, [](char c) { return c == '0' || c == '1'; });
    if (base == 'o') return allOf(d, [](char c) { return c >= '0' && c <= '7'; });
    return allOf(d, [](char c) { return Digit(c) || (Lower(c) >= 'a' && Lower(c) <= 'f'); });
  }
  size_t j = 0;
  const size_t n = r.size();
  if (j < n && Digit(r[j])) {
    while (j < n && Digit(r[j])) ++j;
    while (j < n && r[j] == ':') {  // base 60
      ++j;
      if (j >= n || !Digit(r[j])) return false;
      if (j + 1 < n && Digit(r[j + 1])) {
        if (r[j] > '5') return false;
        j += 2;
      } else {
        j += 1;
      }
    }
    if (j < n && r[j] == '.') {
      ++j;
      while (j < n && Digit(r[j])) ++j;
    }
  } else if (j < n && r[j] == '.') {
    ++j;
    const size_t digits = j;
    while (j < n && Digit(r[j])) ++j;
    // Ruby's reader takes ".e+5" for a number too (and then fails to read it).
    if (j == digits && (j >= n || Lower(r[j]) != 'e')) return false;
  } else {
    return false;
  }
  if (j < n && Lower(r[j]) == 'e') {
    ++j;
    if (j < n && (r[j] == '+' || r[j] == '-')) ++j;
    if (j >= n || !Digit(r[j])) return false;
    while (j < n && Digit(r[j])) ++j;
  }
  return j == n;
}

// Letters of t in any case. Readers differ on where "_" may stand in a number: PyYAML
// takes it anywhere after the first digit of the integer or the fraction
// (".51_000" is 0.51), the Go library removes every "_" from a text that
// starts with a digit or a sign before it reads the number ("-_1" is -1), and
// Ruby's reader takes "," as "_" ("1,000" is 1000). So a text is a number
// when it reads as one with its "_" and "," removed.
bool ReadsAsNumber(std::string_view t) {
  if (std::none_of(t.begin(), t.end(), [](char c) { return c == '_' || c == ','; })) return ReadsAsBareNumber(t);
  std::string bare;
  bare.reserve(t.size());
  for (char c : t)
    if (c != '_' && c != ',') bare += c;
  if (ReadsAsBareNumber(bare)) return true;
  // PyYAML and Ruby's reader take "0x_" or "0b," for numbers too, and then
  // fail to read them.
  const size_t i = !bare.empty() && (bare[0] == '+' || bare[0] == '-') ? 1 : 0;
  const char base = bare.size() == i + 2 && bare[i] == '0' ? Lower(bare[i + 1]) : 0;
  return base == 'b' || base == 'o' || base == 'x';
}

// Letters of t in any case.
bool ReadsAsDate(std::string_view t) {
  const size_t n = t.size();
  size_t j = 0;
  auto digits = [&](size_t lo, size_t hi) {
    size_t k = 0;
    while (k < hi && j < n && Digit(t[j])) ++j, ++k;
    return k >= lo;
  };
  auto lit = [&](char c) {
    if (j < n && t[j] == c) {
      ++j;
      return true;
    }
    return false;
  };
  lit('-');  // Ruby's reader takes a time of a year before 0
  if (!digits(4, 4) || !lit('-') || !digits(1, 2) || !lit('-') || !digits(1, 2)) return false;
  if (j == n) return true;
  if (Lower(t[j]) == 't') {
    ++j;
  } else if (t[j] == ' ' || t[j] == '\t') {
    while (j < n && (t[j] == ' ' || t[j] == '\t')) ++j;
  } else {
    return false;
  }
  if (!digits(1, 2) || !lit(':') || !digits(1, 2) || !lit(':') || !digits(1, 2)) return false;
  if (lit('.'))
    while (j < n && Digit(t[j])) ++j;
  while (j < n && (t[j] == ' ' || t[j] == '\t')) ++j;
  if (j == n) return true;
  if (Lower(t[j]) == 'z') return j + 1 == n;
  if (t[j] == '+' || t[j] == '-') {  // "+2", "+02:00", and Ruby's "+0200"
    ++j;
    if (!digits(1, 2)) return false;
    lit(':');
    digits(0, 2);
    return j == n;
  }
  return false;
}

bool ReadsAsOther(std::string_view text) {
  if (text.empty()) return true;
  const char c0 = text[0];
  // Every such number, date or time begins with one of these.
  if (!(Digit(c0) || c0 == '+' || c0 == '-' || c0 == '.' || c0 == '~' || c0 == 'n' || c0 == 'N' || c0 == 't' ||
        c0 == 'T' || c0 == 'f' || c0 == 'F' || c0 == 'y' || c0 == 'Y' || c0 == 'o' || c0 == 'O' || c0 == '=' ||
        c0 == '<'))
    return false;
  char small[64];
  if (text.size() <= 5) {
    for (size_t i = 0; i < text.size(); ++i) small[i] = Lower(text[i]);
    if (IsReservedWord(std::string_view(small, text.size()))) return true;
  }
  // What starts with a letter, "~", "=" or "<" can only be a word.
  if (!(Digit(c0) || c0 == '+' || c0 == '-' || c0 == '.')) return false;
  return ReadsAsNumber(text) || ReadsAsDate(text);
}

// Characters that need escapes, beyond ASCII, for the sequence starting at p
// (valid UTF-8):
// U+0080..U+009F, U+FEFF, U+FDD0..U+FDEF, U+FFFE, U+FFFF.
inline bool SpecialNonAscii(const unsigned char* p, size_t left) {
  if (p[0] == 0xC2) return left >= 2 && p[1] >= 0x80 && p[1] <= 0x9F;
  if (p[0] == 0xEF && left >= 3) {
    if (p[1] == 0xBB) return p[2] == 0xBF;
    if (p[1] == 0xB7) return p[2] >= 0x90 && p[2] <= 0xAF;
    if (p[1] == 0xBF) return p[2] == 0xBE || p[2] == 0xBF;
  }
  return false;
}

// Position of the first byte at or after i that needs a look in the style
// scan: ':', '#', a control character, DEL, or a byte of a multi-byte
// sequence. n when there is none.
inline size_t NextSpecial(const unsigned char* p, size_t i, size_t n) {
#if defined(__SSE2__)
  const __m128i colon = _mm_set1_epi8(':');
  const __m128i hash = _mm_set1_epi8('#');
  const __m128i del = _mm_set1_epi8(0x7F);
  const __m128i ctl = _mm_set1_epi8(0x1F);
  while (i + 16 <= n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    __m128i m = _mm_or_si128(_mm_cmpeq_epi8(v, colon), _mm_cmpeq_epi8(v, hash));
    m = _mm_or_si128(m, _mm_or_si128(_mm_cmpeq_epi8(v, del), _mm_cmpeq_epi8(_mm_max_epu8(v, ctl), ctl)));
    const unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(m) | _mm_movemask_epi8(v));
    if (bits != 0) return i + static_cast<size_t>(__builtin_ctz(bits));
    i += 16;
  }
#endif
  for (; i < n; ++i) {
    const unsigned char c = p[i];
    if (c < 0x20 || c >= 0x7F || c == ':' || c == '#') return i;
  }
  return n;
}

// The style of `s`, in one pass. Returns false when `s` holds a
// byte that is not well-formed UTF-8 and the style depends on the rest of
// the text (sanitize, then ask again); a text that goes in double quotes
// anyway may hold such bytes (the double-quoted writer replaces them).
bool Analyze(std::string_view s, ScalarStyle& style) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  bool newline = false, tab = false, singleLineTrigger = false;
  for (size_t i = NextSpecial(p, 0, n); i < n; i = NextSpecial(p, i, n)) {
    const unsigned char c = p[i];
    if (c == ':') {
      if (i + 1 >= n || p[i + 1] == ' ' || p[i + 1] == '\t') singleLineTrigger = true;  // ": " reads as a mapping
      ++i;
    } else if (c == '#') {
      if (i > 0 && (p[i - 1] == ' ' || p[i - 1] == '\t')) singleLineTrigger = true;  // " #" starts a comment
      ++i;
    } else if (c == '\n') {
      newline = true;
      ++i;
    } else if (c == '\t') {
      tab = true;
      ++i;
    } else if (c < 0x80) {  // other control characters, DEL: escapes, on one line or several
      style = ScalarStyle::DoubleQuoted;
      return true;
    } else {
      const size_t len = Utf8SeqLen(p + i, n - i);
      if (len == 0) return false;
      if (SpecialNonAscii(p + i, n - i)) {
        style = ScalarStyle::DoubleQuoted;
        return true;
      }
      i += len;
    }
  }
  if (!newline) {
    style = ScalarStyle::DoubleQuoted;
    if (singleLineTrigger || tab || ReadsAsOther(s)) return true;  // another type, a mapping, a comment, a tab
    switch (s[0]) {                                                // an indicator or a blank first
      case ',':
      case '[':
      case ']':
      case '{':
      case '}':
      case '#':
      case '&':
      case '*':
      case '!':
      case '|':
      case '>':
      case '\'':
      case '"':
      case '%':
      case '@':
      case '`':
      case ' ': return true;
      default: break;
    }
    if (s[0] == ':' && n > 1) return true;  // Ruby's reader makes ":name" a symbol
    auto blankOrEnd = [&](size_t i) { return i >= n || p[i] == ' ' || p[i] == '\t'; };
    if ((s[0] == '-' || s[0] == '?') && blankOrEnd(1)) return true;  // a sequence entry or a complex key
    if ((s.starts_with("---") || s.starts_with("...")) && blankOrEnd(3)) return true;
    if (p[n - 1] == ' ') return true;  // a blank at the end would be lost
    style = ScalarStyle::Plain;
    return true;
  }
  size_t k = 0;
  while (k < n && p[k] == '\n') ++k;
  style = (k == n || p[k] == ' ' || p[k] == '\t') ? ScalarStyle::DoubleQuoted : ScalarStyle::Literal;
  return true;
}

// ---------------------------------------------------------------------------
// The quick look. Most texts of an answer are plain words or lines of plain
// words: one pass over the bytes settles those (a text the quick look
// settles is ASCII, so it needs no UTF-8 check either); every other text
// goes to the exact rules of Analyze, which give the same style for the
// texts settled here.

enum : uint8_t {
  kBreaksPlain = 1,        // ':', '#', a control character, DEL, a byte >= 0x80
  kBreaksLiteral = 2,      // a control character other than line feed and tab, DEL, a byte >= 0x80
  kLineFeed = 4,           // a line break
  kFirstNeedsRules = 8,    // as the first byte: may start a number, a date, an entry or a document marker
  kFirstOfShortWord = 16,  // as the first byte: the first character of a reserved word ("no", "~", "<<"...)
  kFirstIndicator = 32,    // as the first byte: an indicator or a blank
};

constexpr std::array<uint8_t, 256> kByteClass = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    uint8_t f = 0;
    if (c < 0x20 || c >= 0x7F || c == ':' || c == '#') f |= kBreaksPlain;
    if ((c < 0x20 && c != '\n' && c != '\t') || c >= 0x7F) f |= kBreaksLiteral;
    if (c == '\n') f |= kLineFeed;
    t[static_cast<size_t>(c)] = f;
  }
  // Numbers and dates; "-", "?", "---", "..." (entries, complex keys,
  // document markers); ":" (a symbol for Ruby, or a mapping alone).
  for (char c : std::string_view("0123456789+-.?:")) t[static_cast<unsigned char>(c)] |= kFirstNeedsRules;
  // The reserved words have at most five characters.
  for (char c : std::string_view("nNtTfFyYoO~=<")) t[static_cast<unsigned char>(c)] |= kFirstOfShortWord;
  for (char c : std::string_view(",[]{}#&*!|>'\"%@` ")) t[static_cast<unsigned char>(c)] |= kFirstIndicator;
  return t;
}();
constexpr size_t kLongestWord = 5;  // "false"

// Whether p[0..n) is a reserved word, in any case: n <= 5, the first
// byte one of kFirstOfShortWord, no control character.
inline bool IsShortWord(const unsigned char* p, size_t n) {
  // Or-ing 0x20 turns upper-case letters into lower-case ones; a printable
  // byte that it turns into a lower-case letter or "<" was an upper-case
  // letter or that very byte (the first byte, "~" or "=", is kept as it is).
  uint64_t key = 0;
  for (size_t i = 0; i < n; ++i) key = (key << 8) | (p[i] | 0x20u);
  switch (key | (uint64_t{n} << 56)) {
    case Pack("y"):
    case Pack("n"):
    case Pack("no"):
    case Pack("on"):
    case Pack("yes"):
    case Pack("off"):
    case Pack("null"):
    case Pack("true"):
    case Pack("false"):
    case Pack("~"):
    case Pack("="):
    case Pack("<<"): return true;
    default: return false;
  }
}

#if defined(__SSE2__)
// The classes of the bytes of v whose bits are set in `keep`.
inline uint8_t ClassesOf16(__m128i v, unsigned keep) {
  const __m128i low = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));  // signed: below 0x20, or 0x80 and above
  const __m128i del = _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F));
  const __m128i lf = _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'));
  const __m128i tab = _mm_cmpeq_epi8(v, _mm_set1_epi8('\t'));
  const __m128i sign = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(':')), _mm_cmpeq_epi8(v, _mm_set1_epi8('#')));
  const unsigned lowOrDel = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(low, del))) & keep;
  const unsigned plain = lowOrDel | (static_cast<unsigned>(_mm_movemask_epi8(sign)) & keep);
  const unsigned lines = static_cast<unsigned>(_mm_movemask_epi8(lf)) & keep;
  const unsigned blanks = lines | static_cast<unsigned>(_mm_movemask_epi8(tab));
  return static_cast<uint8_t>((plain != 0 ? kBreaksPlain : 0) | ((lowOrDel & ~blanks) != 0 ? kBreaksLiteral : 0) |
                              (lines != 0 ? kLineFeed : 0));
}
#endif

// The classes of all bytes of p[0..n), or-ed together.
//
// A text shorter than 16 bytes is read as one block of 16 that holds it,
// the other bytes ignored: the block never leaves the page of the text's
// first or last byte, so it is always readable, but it may cover bytes
// outside the text's own object, which the address and thread sanitizers
// would report.
#if defined(__SSE2__)
__attribute__((no_sanitize("address", "thread")))
#endif
inline uint8_t
ClassesOf(const unsigned char* p, size_t n) {
#if defined(__SSE2__)
  if (n >= 16) {
    uint8_t f = 0;
    size_t i = 0;
    for (; i + 16 <= n; i += 16) f |= ClassesOf16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), 0xFFFF);
    if (i < n)  // the last bytes, in a block overlapping the one before
      f |= ClassesOf16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16)), 0xFFFF);
    return f;
  }
  if (n == 0) return 0;
  constexpr size_t kPage = 4096;
  if ((reinterpret_cast<uintptr_t>(p) & (kPage - 1)) <= kPage - 16)  // the text and what follows it on its page
    return ClassesOf16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), (1u << n) - 1);
  // Near the end of its page: the block that ends with the text, which
  // starts on the same page as the text.
  return ClassesOf16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16)), 0xFFFFu & ~((1u << (16 - n)) - 1));
#else
  uint8_t f = 0;
  for (size_t i = 0; i < n; ++i) f |= kByteClass[p[i]];
  return f;
#endif
}

// The style of s when the quick look settles it; false when the exact rules
// must decide.
inline bool QuickStyle(std::string_view s, ScalarStyle& style) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  style = ScalarStyle::DoubleQuoted;
  if (n == 0) return true;  // the empty text reads as null
  const uint8_t f = ClassesOf(p, n);
  const uint8_t first = kByteClass[p[0]];
  if ((f & kLineFeed) == 0) {
    // Whatever else the text holds (invalid UTF-8 included, which the
    // double-quoted writer replaces as a sanitized text would have it).
    if ((first & kFirstIndicator) != 0 || p[n - 1] == ' ' || (p[0] == ':' && n > 1))
      return true;  // an indicator first, a blank last
    if ((f & kBreaksPlain) != 0 || (first & kFirstNeedsRules) != 0) return false;
    if ((first & kFirstOfShortWord) != 0 && n <= kLongestWord && IsShortWord(p, n))
      return true;  // null, a boolean, a key
    style = ScalarStyle::Plain;
    return true;
  }
  if ((f & kBreaksLiteral) == 0) {
    size_t k = 0;
    while (k < n && p[k] == '\n') ++k;
    if (k == n || p[k] == ' ' || p[k] == '\t') return true;
    style = ScalarStyle::Literal;
    return true;
  }
  return false;
}

// Texts and numbers of up to 16 bytes, the most common ones, are read and
// written as one block of 16 bytes.
#if defined(__SSE2__)
// The 16 bytes at p, when they all lie on p's page. For a shorter text the
// bytes after it are read too (always readable, and ignored), but they may
// lie outside the text's own object, which the address and thread
// sanitizers would report (nothing writes the text while it is read).
__attribute__((no_sanitize("address", "thread"))) inline bool LoadBlock(const unsigned char* p, __m128i& v) {
  constexpr uintptr_t kPage = 4096;
  if ((reinterpret_cast<uintptr_t>(p) & (kPage - 1)) > kPage - 16) return false;
  v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return true;
}
#endif

// Writes p[0..n) at out when it is a plain text of at most 16 bytes; out has
// room for 16 bytes. Returns the end of what was written, or nullptr (the
// caller then takes the general way).
[[gnu::always_inline]] inline char* ShortPlain(const unsigned char* p, size_t n, char* out) {
#if defined(__SSE2__)
  __m128i v;
  if (n == 0 || n > 16 || !LoadBlock(p, v)) return nullptr;
  const unsigned keep = (1u << n) - 1;
  const __m128i low = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));  // signed: below 0x20, or 0x80 and above
  const __m128i del = _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F));
  const __m128i sign = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(':')), _mm_cmpeq_epi8(v, _mm_set1_epi8('#')));
  if ((static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(low, del), sign))) & keep) != 0)
    return nullptr;
  const uint8_t first = kByteClass[p[0]];
  if ((first & (kFirstIndicator | kFirstNeedsRules)) != 0 || p[n - 1] == ' ') return nullptr;
  if ((first & kFirstOfShortWord) != 0 && n <= kLongestWord && IsShortWord(p, n)) return nullptr;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
  return out + n;
#else
  return nullptr;
#endif
}

// Writes the number p[0..n) at out when it is an integer of at most 16 bytes
// other than "-0", which the number rules write as it is; out has room for
// 16 bytes. Returns the end, or nullptr.
[[gnu::always_inline]] inline char* ShortInteger(const unsigned char* p, size_t n, char* out) {
#if defined(__SSE2__)
  __m128i v;
  if (n == 0 || n > 16 || !LoadBlock(p, v)) return nullptr;
  const unsigned keep = (1u << n) - 1;
  const __m128i digit =
      _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1)));
  unsigned digits = static_cast<unsigned>(_mm_movemask_epi8(digit)) & keep;
  if (p[0] == '-') {
    if (n == 2 && p[1] == '0') return nullptr;
    digits |= 1;
  }
  if (digits != keep) return nullptr;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
  return out + n;
#else
  return nullptr;
#endif
}

// `s` is valid UTF-8.
ScalarStyle StyleOfValid(std::string_view s) {
  ScalarStyle style = ScalarStyle::DoubleQuoted;
  Analyze(s, style);
  return style;
}

constexpr char kHexUpper[] = "0123456789ABCDEF";

void DoubleQuotedValid(std::string_view s, OutBuf& out) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  out.Put('"');
  size_t i = 0;
  while (i < n) {
    size_t j = i;
#if defined(__SSE2__)
    // Runs of bytes written as they are, 16 at a time: not below 0x20, not
    // DEL or beyond ASCII (negative as signed bytes), not '"' or '\\'.
    while (j + 16 <= n) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + j));
      const __m128i stop =
          _mm_or_si128(_mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)), _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F))),
                       _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
      const unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(stop));
      if (bits != 0) {
        j += static_cast<size_t>(__builtin_ctz(bits));
        break;
      }
      j += 16;
    }
#endif
    while (j < n && p[j] >= 0x20 && p[j] < 0x7F && p[j] != '"' && p[j] != '\\') ++j;
    if (j > i) {
      out.Append(s.substr(i, j - i));
      i = j;
      if (i == n) break;
    }
    const unsigned char c = p[i];
    if (c < 0x80) {
      switch (c) {
        case '\b': out.Append("\\b"); break;
        case '\t': out.Append("\\t"); break;
        case '\n': out.Append("\\n"); break;
        case '\f': out.Append("\\f"); break;
        case '\r': out.Append("\\r"); break;
        case '"': out.Append("\\\""); break;
        case '\\': out.Append("\\\\"); break;
        default: {  // other controls, DEL
          char e[4] = {'\\', 'x', kHexUpper[c >> 4], kHexUpper[c & 15]};
          out.Append(std::string_view(e, 4));
        }
      }
      ++i;
      continue;
    }
    size_t len = Utf8SeqLen(p + i, n - i);
    if (len == 0) {  // not well-formed UTF-8
      out.Append("\xEF\xBF\xBD");
      ++i;
      continue;
    }
    if (len == 2 && c == 0xC2 && p[i + 1] <= 0x9F) {
      char e[4] = {'\\', 'x', kHexUpper[p[i + 1] >> 4], kHexUpper[p[i + 1] & 15]};
      out.Append(std::string_view(e, 4));
    } else if (len == 3 && SpecialNonAscii(p + i, n - i)) {
      const uint32_t cp = Utf8Decode(p + i, 3);
      char e[6] = {'\\',
                   'u',
                   kHexUpper[(cp >> 12) & 15],
                   kHexUpper[(cp >> 8) & 15],
                   kHexUpper[(cp >> 4) & 15],
                   kHexUpper[cp & 15]};
      out.Append(std::string_view(e, 6));
    } else {
      out.Append(s.substr(i, len));
    }
    i += len;
  }
  out.Put('"');
}

// Appends n spaces at p, which has room for at least max(n, 64) bytes.
inline char* PutSpaces(char* p, size_t n) {
  static constexpr char kSpaces[65] = "                                                                ";
  if (n <= 64)
    std::memcpy(p, kSpaces, 64);
  else
    std::memset(p, ' ', n);
  return p + n;
}

void LiteralValid(std::string_view s, size_t indent, OutBuf& out) {
  size_t trailing = 0;
  while (trailing < s.size() && s[s.size() - 1 - trailing] == '\n') ++trailing;
  out.Append(trailing == 0 ? "|-\n" : trailing == 1 ? "|\n" : "|+\n");
  if (trailing > 0) s.remove_suffix(1);  // the last line break ends the last line
  const char* at = s.data();
  const char* const end = at + s.size();
  const size_t room = std::max<size_t>(indent, 64) + 1;
  for (;;) {
    const char* nl = static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
    const size_t len = static_cast<size_t>((nl != nullptr ? nl : end) - at);
    char* p = out.Reserve(room + len);
    if (len > 0) {
      p = PutSpaces(p, indent);
      std::memcpy(p, at, len);
      p += len;
    }
    *p++ = '\n';
    out.SetCursor(p);
    if (nl == nullptr) break;
    at = nl + 1;
  }
}

// Writes the scalar; a literal block ends with a line break, the other styles
// do not.
void ScalarValid(std::string_view s, ScalarStyle style, size_t indent, OutBuf& out) {
  switch (style) {
    case ScalarStyle::Plain: out.Append(s); break;
    case ScalarStyle::DoubleQuoted: DoubleQuotedValid(s, out); break;
    case ScalarStyle::Literal: LiteralValid(s, indent, out); break;
  }
}

// YAML readers refuse a one-line ("implicit") key longer than 1024
// characters; yaml-cpp counts bytes, quotes and escapes included.
constexpr size_t kMaxOneLineKey = 1024;
// Below this many bytes of text, even the double-quoted form (at most four
// bytes per byte, and the quotes) stays within the limit.
constexpr size_t kSurelyShortKey = (kMaxOneLineKey - 2) / 4;

// A member name and its ":". A name in literal style, or one whose one-line
// form would be too long, is written as an explicit key: "? " and the name,
// then the ":" on a line of its own at the member's column.
void KeyStyled(std::string_view s, ScalarStyle style, size_t column, size_t step, OutBuf& out) {
  if (style == ScalarStyle::Literal) {
    out.Append("? ");
    LiteralValid(s, column + step, out);
    out.Spaces(column);
    out.Put(':');
    return;
  }
  if (s.size() > kSurelyShortKey) {
    OutBuf key;
    ScalarValid(s, style, 0, key);
    const std::string written = key.Take();
    if (written.size() > kMaxOneLineKey) {
      out.Append("? ");
      out.Append(written);
      out.Put('\n');
      out.Spaces(column);
    } else {
      out.Append(written);
    }
    out.Put(':');
    return;
  }
  ScalarValid(s, style, 0, out);
  out.Put(':');
}

void KeyValid(std::string_view s, size_t column, size_t step, OutBuf& out) {
  KeyStyled(s, StyleOfValid(s), column, step, out);
}

// ---------------------------------------------------------------------------
// Conversion of a parsed value. Columns: `col` is where the node's own lines
// start; a node that "starts" on a line already begun ("- " or the line of
// its name) writes no indentation before its first line.

// Where the elements of an array written by other threads stand.
struct YamlElementsAt {
  YamlOptions opt;
  size_t col;
  bool started;
};
std::unique_ptr<ElementWriter> MakeYamlElements(TextWalk& walk, OutBuf& out, const void* context);

template <class Walk>
class YamlWriter {
 public:
  YamlWriter(Walk& walk, OutBuf& out, YamlOptions opt) : walk_(walk), text_(walk.text()), out_(out), opt_(opt) {}

  void Top(uint64_t w) {
    const Tag t = TagOf(w);
    if (t == TObject && Field2(w) > 0) {
      Members(w, 0, false);
    } else if (t == TArray && Field2(w) > 0) {
      Elements(w, 0, false);
    } else {
      ScalarLine(w, 2);
    }
  }

 private:
  static constexpr size_t kStep = 2;

  // A scalar or an empty container, and the end of its line.
  void ScalarLine(uint64_t w, size_t indent) {
    switch (TagOf(w)) {
      case TNull: out_.Append("null\n"); return;
      case TFalse: out_.Append("false\n"); return;
      case TTrue: out_.Append("true\n"); return;
      case TNumber: {
        char* p = out_.Reserve(17);
        if (char* end = ShortInteger(Bytes(w), Field2(w), p)) {
          *end = '\n';
          out_.SetCursor(end + 1);
          return;
        }
        if (opt_.canonicalNumbers)
          WriteJsonNumber(RawOfWord(w), out_);
        else
          out_.Append(RawOfWord(w));
        out_.Put('\n');
        return;
      }
      case TArray: out_.Append("[]\n"); return;
      case TObject: out_.Append("{}\n"); return;
      case TString: {
        char* p = out_.Reserve(17);
        if (char* end = ShortPlain(Bytes(w), Field2(w), p)) {
          *end = '\n';
          out_.SetCursor(end + 1);
          return;
        }
        [[fallthrough]];
      }
      default: {
        ScalarStyle style;
        std::string_view s = TextOf(w, style);
        if (style == ScalarStyle::Plain) {
          char* p = out_.Reserve(s.size() + 1);
          std::memcpy(p, s.data(), s.size());
          p[s.size()] = '\n';
          out_.Advance(s.size() + 1);
          return;
        }
        ScalarValid(s, style, indent, out_);
        if (style != ScalarStyle::Literal) out_.Put('\n');
      }
    }
  }

  // The first byte of a number or string word in the text.
  const unsigned char* Bytes(uint64_t w) const {
    return reinterpret_cast<const unsigned char*>(text_.data()) + Field1(w);
  }

  // The text of a string word (escapes resolved, bad bytes as U+FFFD) and
  // its style.
  std::string_view TextOf(uint64_t w, ScalarStyle& style) {
    std::string_view s = RawOfWord(w);
    if (TagOf(w) == TStringEsc) {
      DecodeEscapes(s, decoded_);
      s = decoded_;
    }
    if (QuickStyle(s, style)) return s;
    if (!Analyze(s, style)) {
      s = SanitizeUtf8(s, sanitized_);
      style = StyleOfValid(s);
    }
    return s;
  }

  // RawOf without the call for the usual word (a length that fits).
  std::string_view RawOfWord(uint64_t w) const {
    const size_t len = Field2(w);
    if (len == kMaxLen) return RawOf(text_, w);
    return std::string_view(text_.data() + Field1(w), len);
  }

  static bool IsBlock(uint64_t w) {
    const Tag t = TagOf(w);
    return IsContainerTag(t) && Field2(w) > 0;
  }

  void Members(uint64_t w, size_t col, bool started) {
    if constexpr (std::is_same_v<Walk, TextWalk>) {
      if (opt_.parallel != nullptr && opt_.parallel->object() && Field1(w) == opt_.parallel->at()) {
        const YamlElementsAt context{opt_, col, started};
        opt_.parallel->Render(out_, walk_, w, &MakeYamlElements, &context);
        return;
      }
    }
    walk_.Members(w, [&](uint64_t k, uint64_t v, bool first) { Member(k, v, first, col, started); });
  }

  void Elements(uint64_t w, size_t col, bool started) {
    if constexpr (std::is_same_v<Walk, TextWalk>) {
      if (opt_.parallel != nullptr && !opt_.parallel->object() && Field1(w) == opt_.parallel->at()) {
        const YamlElementsAt context{opt_, col, started};
        opt_.parallel->Render(out_, walk_, w, &MakeYamlElements, &context);
        return;
      }
    }
    walk_.Elements(w, [&](uint64_t v, bool first) { Element(v, first, col, started); });
  }

 public:
  // A member of an object at column `col`.
  void Member(uint64_t k, uint64_t v, bool first, size_t col, bool started) {
    char* p = out_.Reserve(std::max<size_t>(col, 64) + 17);
    if (!first || !started) p = PutSpaces(p, col);
    if (char* end = TagOf(k) == TString ? ShortPlain(Bytes(k), Field2(k), p) : nullptr) {
      *end = ':';
      out_.SetCursor(end + 1);
    } else {
      out_.SetCursor(p);
      ScalarStyle style;
      const std::string_view name = TextOf(k, style);
      if (style == ScalarStyle::Plain && name.size() <= kSurelyShortKey) {
        p = out_.Reserve(name.size() + 1);
        std::memcpy(p, name.data(), name.size());
        p[name.size()] = ':';
        out_.SetCursor(p + name.size() + 1);
      } else {
        KeyStyled(name, style, col, kStep, out_);
      }
    }
    if (IsBlock(v)) {
      out_.Put('\n');
      if (TagOf(v) == TObject)
        Members(v, col + kStep, false);
      else
        Elements(v, col + kStep, false);
    } else {
      out_.Put(' ');
      ScalarLine(v, col + kStep);
    }
  }

  // An element of an array at column `col`.
  void Element(uint64_t v, bool first, size_t col, bool started) {
    char* p = out_.Reserve(std::max<size_t>(col, 64) + 2);
    if (!first || !started) p = PutSpaces(p, col);
    p[0] = '-';
    p[1] = ' ';
    out_.SetCursor(p + 2);
    if (IsBlock(v)) {
      if (TagOf(v) == TObject)
        Members(v, col + kStep, true);
      else
        Elements(v, col + kStep, true);
    } else {
      ScalarLine(v, col + kStep);
    }
  }

  Walk& walk_;
  std::string_view text_;
  OutBuf& out_;
  YamlOptions opt_;
  std::string decoded_, sanitized_;
};

// The elements of an array written by another thread: the same writer on
// that thread's walk and blocks.
class YamlElements final : public ElementWriter {
 public:
  YamlElements(TextWalk& walk, OutBuf& out, const YamlElementsAt& at)
      : writer_(walk, out, YamlOptions{.canonicalNumbers = at.opt.canonicalNumbers}), at_(at) {}
  void Element(uint64_t v, bool first) override { writer_.Element(v, first, at_.col, at_.started); }
  void Member(uint64_t k, uint64_t v, bool first) override { writer_.Member(k, v, first, at_.col, at_.started); }

 private:
  YamlWriter<TextWalk> writer_;
  YamlElementsAt at_;
};

std::unique_ptr<ElementWriter> MakeYamlElements(TextWalk& walk, OutBuf& out, const void* context) {
  return std::make_unique<YamlElements>(walk, out, *static_cast<const YamlElementsAt*>(context));
}

}  // namespace

namespace detail {
void WriteYaml(const Document& doc, uint64_t w, OutBuf& out, YamlOptions opt) {
  TreeWalk walk(doc);
  WriteYaml(walk, w, out, opt);
}

void WriteYaml(TreeWalk& walk, uint64_t w, OutBuf& out, YamlOptions opt) {
  YamlWriter<TreeWalk>(walk, out, opt).Top(w);
}

void WriteYaml(TextWalk& walk, uint64_t w, OutBuf& out, YamlOptions opt) {
  YamlWriter<TextWalk>(walk, out, opt).Top(w);
}
}  // namespace detail

// ---------------------------------------------------------------------------
// Public entry points

ScalarStyle YamlStyleOf(std::string_view text) {
  std::string scratch;
  return StyleOfValid(SanitizeUtf8(text, scratch));
}

bool YamlPlainReadsAsOther(std::string_view text) { return ReadsAsOther(text); }

void AppendYamlScalar(std::string& out, std::string_view text, int indent) {
  std::string scratch;
  std::string_view s = SanitizeUtf8(text, scratch);
  OutBuf buf;
  ScalarValid(s, StyleOfValid(s), static_cast<size_t>(std::max(indent, 0)), buf);
  out += buf.Take();
}

void AppendYamlKey(std::string& out, std::string_view name, int column, int step) {
  std::string scratch;
  std::string_view s = SanitizeUtf8(name, scratch);
  OutBuf buf;
  KeyValid(s, static_cast<size_t>(std::max(column, 0)), static_cast<size_t>(std::max(step, 0)), buf);
  out += buf.Take();
}

void AppendYamlDoubleQuoted(std::string& out, std::string_view text) {
  std::string scratch;
  OutBuf buf;
  DoubleQuotedValid(SanitizeUtf8(text, scratch), buf);
  out += buf.Take();
}

std::string Yaml(std::string_view json) {
  std::optional<Document> doc;
  try {
    doc = Parse(json, ParseOptions{.sortMembers = false});
  } catch (const ParseError& e) {
    throw Unexpected(std::string("cannot convert to YAML: ") + e.what());
  }
  OutBuf out;
  WriteYaml(*doc, doc->Root().word(), out, YamlOptions{.canonicalNumbers = false});
  return out.Take();
}

std::string ToYamlText(Node node) {
  if (node.document() == nullptr) return "null\n";
  OutBuf out;
  WriteYaml(*node.document(), node.word(), out, {});
  return out.Take();
}

}  // namespace qrn::json
