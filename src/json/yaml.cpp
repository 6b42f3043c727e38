// YAML writing by the rules of answers: scalar styles and the conversion of
// a JSON value, node by node (the same result as the token-by-token
// conversion of its JSON text: member order and number texts are those of
// the JSON text).
#include "json/yaml.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "json/internal.hpp"
#include "json/json.hpp"
#include "utils/utils.hpp"

namespace qrn::json {

using namespace detail;

namespace {

inline char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
inline bool Digit(char c) { return c >= '0' && c <= '9'; }

// ---------------------------------------------------------------------------
// Rule (a): texts a YAML reader would take for something else than a text.

bool IsReservedWord(std::string_view t) {
  // "=" and "<<" are the value and merge keys of YAML 1.1: PyYAML refuses a
  // plain "=", and a plain "<<" as a name merges mappings.
  static constexpr std::string_view kWords[] = {"~", "null", "true", "false", "y", "yes",
                                                "n", "no",   "on",   "off",   "=", "<<"};
  for (std::string_view w : kWords)
    if (t == w) return true;
  return false;
}

// t in lower case, without "_" or ",": the forms of numbers of YAML 1.2
// (core schema) and of YAML 1.1 as readers implement them.
bool ReadsAsBareNumber(std::string_view t) {
  size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  std::string_view r = t.substr(i);
  if (r == ".inf") return true;
  if (r == ".nan") return i == 0;
  auto allOf = [](std::string_view s, auto pred) {
    if (s.empty()) return false;
    for (char c : s)
      if (!pred(c)) return false;
    return true;
  };
  if (r.size() > 2 && r[0] == '0' && (r[1] == 'b' || r[1] == 'o' || r[1] == 'x')) {
    std::string_view d = r.substr(2);
    if (!d.empty() && (d[0] == '+' || d[0] == '-')) d.remove_prefix(1);  // the Go library reads "0b-1" as -1
    if (r[1] == 'b') return allOf(d, [](char c) { return c == '0' || c == '1'; });
    if (r[1] == 'o') return allOf(d, [](char c) { return c >= '0' && c <= '7'; });
    return allOf(d, [](char c) { return Digit(c) || (c >= 'a' && c <= 'f'); });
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
    if (j == digits && (j >= n || r[j] != 'e')) return false;
  } else {
    return false;
  }
  if (j < n && r[j] == 'e') {
    ++j;
    if (j < n && (r[j] == '+' || r[j] == '-')) ++j;
    if (j >= n || !Digit(r[j])) return false;
    while (j < n && Digit(r[j])) ++j;
  }
  return j == n;
}

// t in lower case. Readers differ on where "_" may stand in a number: PyYAML
// takes it anywhere after the first digit of the integer or the fraction
// (".51_000" is 0.51), the Go library removes every "_" from a text that
// starts with a digit or a sign before it reads the number ("-_1" is -1), and
// Ruby's reader takes "," as "_" ("1,000" is 1000). So a text is a number
// when it reads as one with its "_" and "," removed.
bool ReadsAsNumber(std::string_view t) {
  if (t.find_first_of("_,") == std::string_view::npos) return ReadsAsBareNumber(t);
  std::string bare;
  bare.reserve(t.size());
  for (char c : t)
    if (c != '_' && c != ',') bare += c;
  if (ReadsAsBareNumber(bare)) return true;
  // PyYAML and Ruby's reader take "0x_" or "0b," for numbers too, and then
  // fail to read them.
  const size_t i = !bare.empty() && (bare[0] == '+' || bare[0] == '-') ? 1 : 0;
  return bare.size() == i + 2 && bare[i] == '0' && (bare[i + 1] == 'b' || bare[i + 1] == 'o' || bare[i + 1] == 'x');
}

// t in lower case.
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
  if (t[j] == 't') {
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
  if (t[j] == 'z') return j + 1 == n;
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
  // Every form of rule (a) begins with one of these.
  if (!(Digit(c0) || c0 == '+' || c0 == '-' || c0 == '.' || c0 == '~' || c0 == 'n' || c0 == 'N' || c0 == 't' ||
        c0 == 'T' || c0 == 'f' || c0 == 'F' || c0 == 'y' || c0 == 'Y' || c0 == 'o' || c0 == 'O' || c0 == '=' ||
        c0 == '<'))
    return false;
  char small[64];
  std::string lower;
  std::string_view t;
  if (text.size() <= sizeof small) {
    for (size_t i = 0; i < text.size(); ++i) small[i] = Lower(text[i]);
    t = std::string_view(small, text.size());
  } else {
    lower.resize(text.size());
    for (size_t i = 0; i < text.size(); ++i) lower[i] = Lower(text[i]);
    t = lower;
  }
  return IsReservedWord(t) || ReadsAsNumber(t) || ReadsAsDate(t);
}

// Rule (f) beyond ASCII, for the sequence starting at p (valid UTF-8):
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
      if (i + 1 >= n || p[i + 1] == ' ' || p[i + 1] == '\t') singleLineTrigger = true;  // (d)
      ++i;
    } else if (c == '#') {
      if (i > 0 && (p[i - 1] == ' ' || p[i - 1] == '\t')) singleLineTrigger = true;  // (e)
      ++i;
    } else if (c == '\n') {
      newline = true;
      ++i;
    } else if (c == '\t') {
      tab = true;
      ++i;
    } else if (c < 0x80) {  // other control characters, DEL: (f), both forms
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
    if (singleLineTrigger || tab || ReadsAsOther(s)) return true;  // (a), (d), (e), (f)
    switch (s[0]) {                                                // (b)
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
    if ((s[0] == '-' || s[0] == '?') && blankOrEnd(1)) return true;  // (c)
    if ((s.starts_with("---") || s.starts_with("...")) && blankOrEnd(3)) return true;
    if (p[n - 1] == ' ') return true;  // (e) at the end
    style = ScalarStyle::Plain;
    return true;
  }
  size_t k = 0;
  while (k < n && p[k] == '\n') ++k;
  style = (k == n || p[k] == ' ' || p[k] == '\t') ? ScalarStyle::DoubleQuoted : ScalarStyle::Literal;
  return true;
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

void LiteralValid(std::string_view s, size_t indent, OutBuf& out) {
  size_t trailing = 0;
  while (trailing < s.size() && s[s.size() - 1 - trailing] == '\n') ++trailing;
  out.Append(trailing == 0 ? "|-\n" : trailing == 1 ? "|\n" : "|+\n");
  if (trailing > 0) s.remove_suffix(1);  // the last line break ends the last line
  size_t i = 0;
  for (;;) {
    size_t nl = s.find('\n', i);
    std::string_view line = s.substr(i, nl == std::string_view::npos ? std::string_view::npos : nl - i);
    if (!line.empty()) {
      out.Spaces(indent);
      out.Append(line);
    }
    out.Put('\n');
    if (nl == std::string_view::npos) break;
    i = nl + 1;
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

class YamlWriter {
 public:
  YamlWriter(const Document& doc, OutBuf& out, YamlOptions opt)
      : text_(doc.text()), words_(doc.words()), out_(out), opt_(opt) {}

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
      case TNumber:
        if (opt_.canonicalNumbers)
          WriteJsonNumber(RawOf(text_, w), out_);
        else
          out_.Append(RawOf(text_, w));
        out_.Put('\n');
        return;
      case TArray: out_.Append("[]\n"); return;
      case TObject: out_.Append("{}\n"); return;
      default: {
        ScalarStyle style;
        std::string_view s = TextOf(w, style);
        ScalarValid(s, style, indent, out_);
        if (style != ScalarStyle::Literal) out_.Put('\n');
      }
    }
  }

  // The text of a string word (escapes resolved, bad bytes as U+FFFD) and
  // its style.
  std::string_view TextOf(uint64_t w, ScalarStyle& style) {
    std::string_view s = RawOf(text_, w);
    if (TagOf(w) == TStringEsc) {
      DecodeEscapes(s, decoded_);
      s = decoded_;
    }
    if (!Analyze(s, style)) {
      s = SanitizeUtf8(s, sanitized_);
      style = StyleOfValid(s);
    }
    return s;
  }

  static bool IsBlock(uint64_t w) {
    const Tag t = TagOf(w);
    return IsContainerTag(t) && Field2(w) > 0;
  }

  void Members(uint64_t w, size_t col, bool started) {
    const size_t n = Field2(w);
    const uint64_t* c = words_ + Field1(w);
    for (size_t i = 0; i < n; ++i) {
      if (i > 0 || !started) out_.Spaces(col);
      ScalarStyle style;
      const std::string_view name = TextOf(c[2 * i], style);
      KeyStyled(name, style, col, kStep, out_);
      const uint64_t v = c[2 * i + 1];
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
  }

  void Elements(uint64_t w, size_t col, bool started) {
    const size_t n = Field2(w);
    const uint64_t* c = words_ + Field1(w);
    for (size_t i = 0; i < n; ++i) {
      if (i > 0 || !started) out_.Spaces(col);
      out_.Append("- ");
      const uint64_t v = c[i];
      if (IsBlock(v)) {
        if (TagOf(v) == TObject)
          Members(v, col + kStep, true);
        else
          Elements(v, col + kStep, true);
      } else {
        ScalarLine(v, col + kStep);
      }
    }
  }

  std::string_view text_;
  const uint64_t* words_;
  OutBuf& out_;
  YamlOptions opt_;
  std::string decoded_, sanitized_;
};

}  // namespace

namespace detail {
void WriteYaml(const Document& doc, uint64_t w, OutBuf& out, YamlOptions opt) { YamlWriter(doc, out, opt).Top(w); }
}  // namespace detail

// ---------------------------------------------------------------------------
// Public entry points

ScalarStyle YamlStyleOf(std::string_view text) {
  std::string scratch;
  return StyleOfValid(SanitizeUtf8(text, scratch));
}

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
    throw utils::Unexpected(std::string("cannot convert to YAML: ") + e.what());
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
