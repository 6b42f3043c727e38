#include "api/trace.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>

namespace qrn::api {
namespace {

constexpr std::array<std::string_view, 2> kNames = {"authorization: ", "api-key: "};

// Spellings of secrets, in names reduced to lower-case letters and digits.
constexpr std::array<std::string_view, 11> kSecretWords = {"password",  "passwd",     "pwd",          "passphrase",
                                                           "secret",    "token",      "apikey",       "privatekey",
                                                           "accesskey", "credential", "authorization"};

// No field name worth checking is longer.
constexpr size_t kMaxField = 64;

char fold(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool endsWithName(std::string_view text, std::string_view name) {
  if (text.size() < name.size()) return false;
  text = text.substr(text.size() - name.size());
  for (size_t i = 0; i < name.size(); ++i)
    if (fold(text[i]) != name[i]) return false;
  return true;
}

bool beginsName(std::string_view text) {
  for (std::string_view name : kNames) {
    if (text.size() >= name.size()) continue;
    bool ok = true;
    for (size_t i = 0; i < text.size() && ok; ++i) ok = fold(text[i]) == name[i];
    if (ok) return true;
  }
  return false;
}

bool fieldByte(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.'; }

// Where an unencoded field value ends at the latest.
bool valueEnd(char c) {
  switch (c) {
    case '&':
    case ' ':
    case '\t':
    case '\r':
    case '\n':
    case '"':
    case '\'':
    case '#':
    case '<':
    case '>': return true;
    default: return false;
  }
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = fold(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A member name as written between its quotes, with its escapes of ASCII
// characters read ("pass\u0077ord" is "password").
std::string unescapeName(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 >= s.size()) {
      out += s[i];
      continue;
    }
    ++i;
    if (s[i] == 'u' && i + 4 < s.size()) {
      int v = 0;
      bool ok = true;
      for (size_t k = 1; k <= 4; ++k) {
        const int h = hexValue(s[i + k]);
        ok = ok && h >= 0;
        v = v * 16 + h;
      }
      if (ok && v < 0x80) {
        out += static_cast<char>(v);
        i += 4;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

}  // namespace

bool IsSecretName(std::string_view name) {
  std::string letters;
  for (char c : name)
    if (std::isalnum(static_cast<unsigned char>(c))) letters += fold(c);
  if (letters == "pass") return true;
  for (std::string_view word : kSecretWords)
    if (letters.find(word) != std::string::npos) return true;
  return false;
}

void TraceText::emit(std::string_view data) {
  if (!full()) kept_.append(data.substr(0, limit_ + 1 - kept_.size()));
}

void TraceText::emitValueMask() { emit(valueMask_); }

void TraceText::Feed(std::string_view data) {
  if (!data.empty()) fed_ = true;
  for (char c : data) {
    // Past the limit only the fact of more text matters.
    if (full()) return;
    headerStage(c);
  }
}

// "Authorization: " and "Api-Key: " lines.
void TraceText::headerStage(char c) {
  if (!maskHeaders_) {
    pairStage(c);
    return;
  }
  if (skipping_) {
    if (c == '\n') {
      skipping_ = false;
      pairStage('\n');
    }
    return;
  }
  pending_ += c;
  bool named = false;
  for (std::string_view name : kNames) named = named || endsWithName(pending_, name);
  if (named) {
    for (char p : pending_) pairStage(p);
    for (char m : kMask) pairStage(m);
    pending_.clear();
    skipping_ = true;
    return;
  }
  // Keep the longest tail that may still grow into a name.
  size_t keep = pending_.size();
  while (keep > 0 && !beginsName(std::string_view(pending_).substr(pending_.size() - keep))) --keep;
  for (size_t i = 0; i < pending_.size() - keep; ++i) pairStage(pending_[i]);
  pending_.erase(0, pending_.size() - keep);
}

// Form fields: "name=value" at the start of a line (a form body), or after
// "?" or "&" (a query, also inside a JSON text).
void TraceText::pairStage(char c) {
  if (skipValue_) {
    // An escape is dropped whole: leaving its backslash behind would turn
    // the quote after it into the end of a JSON string.
    if (skipEscaped_ && c != '\n') {
      skipEscaped_ = false;
      return;
    }
    skipEscaped_ = c == '\\';
    if (skipEscaped_ || !valueEnd(c)) return;
    skipValue_ = false;
  }
  if (fieldByte(c) && (atField_ || !field_.empty()) && field_.size() < kMaxField) {
    field_ += c;
    atField_ = false;
    return;
  }
  const bool secret = c == '=' && !field_.empty() && IsSecretName(field_);
  for (char f : field_) jsonStage(f);
  field_.clear();
  jsonStage(c);
  if (secret) {
    for (char m : kMask) jsonStage(m);
    skipValue_ = true;
  }
  atField_ = c == '?' || c == '&' || c == '\n';
}

// JSON members. A string is held back until what follows it shows whether
// it is a member name; a raw line break ends it (JSON strings hold none), so
// a stray quote in a header line cannot upset the body.
void TraceText::jsonStage(char c) {
  switch (json_) {
    case Json::String:
      if (c == '\n') {
        endString(false);
        json_ = Json::Plain;
        break;
      }
      if (escaped_) {
        escaped_ = false;
      } else if (c == '\\') {
        escaped_ = true;
      } else if (c == '"') {
        json_ = Json::AfterString;
        gap_.clear();
        return;
      }
      // Beyond the limit only its length matters: shown, it fills the trace.
      if (string_.size() <= limit_) string_ += c;
      return;
    case Json::AfterString:
      if (blank(c)) {
        if (gap_.size() <= limit_) gap_ += c;
        return;
      }
      endString(c == ':');
      emit(gap_);
      gap_.clear();
      json_ = Json::Plain;
      break;
    case Json::Scalar:
      if (!blank(c) && c != ',' && c != '}' && c != ']') return;
      json_ = Json::Plain;
      break;
    case Json::Plain: break;
  }
  if (c == '"') {
    json_ = Json::String;
    string_.clear();
    escaped_ = false;
    return;
  }
  if (maskNext_ || secretDepth_ > 0) {
    if (c == '{' || c == '[') {
      secretDepth_ = maskNext_ ? 1 : secretDepth_ + 1;
      maskNext_ = false;
    } else if ((c == '}' || c == ']') && secretDepth_ > 0) {
      --secretDepth_;
    } else if (c == '-' || std::isdigit(static_cast<unsigned char>(c))) {
      emitValueMask();
      json_ = Json::Scalar;
      maskNext_ = false;
      return;
    } else if (!blank(c) && c != ',' && c != ':') {
      maskNext_ = false;  // true, false, null: nothing to hide
    }
  }
  emit(std::string_view(&c, 1));
}

// The string held back is a member name (followed by ":") or a value.
void TraceText::endString(bool isName) {
  const bool closed = json_ == Json::AfterString;
  if (isName) {
    // A name longer than the trace fills it: whatever its value, it is cut.
    if (string_.size() <= limit_) {
      const std::string name = unescapeName(string_);
      if (IsSecretName(name) || std::find(secretMembers_.begin(), secretMembers_.end(), name) != secretMembers_.end())
        maskNext_ = true;
    }
  } else if (maskNext_ || secretDepth_ > 0) {
    maskNext_ = false;
    emitValueMask();
    string_.clear();
    return;
  }
  emit("\"");
  emit(string_);
  if (closed) emit("\"");
  string_.clear();
}

std::string TraceText::Finish() {
  for (char c : pending_) pairStage(c);
  pending_.clear();
  if (!skipValue_)
    for (char f : field_) jsonStage(f);
  field_.clear();
  if (json_ == Json::String || json_ == Json::AfterString) {
    endString(false);
    emit(gap_);
  }
  json_ = Json::Plain;
  if (!full()) return kept_;
  return kept_.substr(0, limit_) + std::string(kTruncated);
}

std::string TraceText::MaskDocument(std::string_view json, std::vector<std::string> secretMembers,
                                    std::string_view valueMask) {
  TraceText t(false, std::move(secretMembers));
  // Far beyond any answer, and far enough from the end of the range that
  // limit_ + 1 cannot wrap.
  t.limit_ = std::numeric_limits<size_t>::max() / 2;
  t.valueMask_ = valueMask;
  t.kept_.reserve(json.size());
  t.Feed(json);
  return t.Finish();
}

std::string TraceOf(std::string_view text, bool maskHeaders) {
  TraceText t(maskHeaders);
  t.Feed(text);
  return t.Finish();
}

}  // namespace qrn::api
