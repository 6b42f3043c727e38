// YAML request bodies read through yaml-cpp's events, which show what a
// document tree hides: where each node starts, its tag and anchor, whether
// a scalar was plain, and the members in the order written.
#include "io/yaml_input.hpp"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <istream>
#include <streambuf>
#include <vector>

#include "i18n/i18n.hpp"
#include "json/yaml.hpp"
#include "utils/utf8.hpp"
#include "utils/utils.hpp"

namespace qrn::io {
namespace {

// A node the converter does not take: thrown out of the event handler to
// stop the parser at once.
struct Refused {
  YAML::Mark mark;
  std::string reason;
};

[[noreturn]] void refuse(const YAML::Mark& mark, std::string_view key, const i18n::Data& data = {}) {
  throw Refused{mark, i18n::GetP(key, data)};
}

// yaml-cpp writes the escapes \N and \_ of a double-quoted scalar as the
// single bytes 0x85 and 0xA0, not as the UTF-8 of U+0085 and U+00A0. The
// document is valid UTF-8 (checked first) and every other escape comes out
// as whole sequences, so a byte that starts no sequence is one of those two.
void mendEscapes(std::string& s) {
  if (utils::FirstNonUtf8(s) == std::string::npos) return;
  std::string out;
  out.reserve(s.size() + 8);
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  for (size_t i = 0; i < s.size();) {
    const size_t len = utils::Utf8SeqLen(p + i, s.size() - i);
    if (len == 0) {
      if (p[i] == 0x85 || p[i] == 0xA0) out += '\xC2';
      out += s[i];
      ++i;
    } else {
      out.append(s, i, len);
      i += len;
    }
  }
  s = std::move(out);
}

// JSON's own number grammar, which a plain scalar must follow to be sent as
// a number (YAML's other forms, +1, .5, 0x1F, 1_000, are refused).
bool isJsonNumber(std::string_view t) {
  size_t i = 0;
  const size_t n = t.size();
  const auto digits = [&] {
    const size_t from = i;
    while (i < n && t[i] >= '0' && t[i] <= '9') ++i;
    return i > from;
  };
  if (i < n && t[i] == '-') ++i;
  if (i < n && t[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < n && t[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == n;
}

// The tag as a reader of the file wrote it: "!!str" for YAML's own.
std::string shownTag(const std::string& tag) {
  constexpr std::string_view kYaml = "tag:yaml.org,2002:";
  if (tag.starts_with(kYaml)) return "!!" + tag.substr(kYaml.size());
  return tag;
}

// The events of one document, only parsed. One document is all a body
// holds, and the parser is stopped at the start of a second: yaml-cpp 0.7
// reads a stray "," before the first node as one empty document after
// another, without end.
class Events : public YAML::EventHandler {
 public:
  explicit Events(std::string_view source) : source_(source) {}

  void OnDocumentStart(const YAML::Mark& mark) override {
    if (++documents_ == 1) {
      first_ = mark;
      return;
    }
    // Where the first one started: a token that the parser leaves in place.
    if (mark.pos == first_.pos) refuse(mark, "error.yaml_input_unexpected", {{"Text", std::string(1, at(mark))}});
    refuse(mark, "error.yaml_input_documents");
  }
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t, const std::string&) override {}
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
  void OnMapEnd() override {}

  int documents() const { return documents_; }

 protected:
  char at(const YAML::Mark& mark) const {
    return mark.pos >= 0 && static_cast<size_t>(mark.pos) < source_.size() ? source_[static_cast<size_t>(mark.pos)]
                                                                           : '\0';
  }

  std::string_view source_;

 private:
  int documents_ = 0;
  YAML::Mark first_;
};

class Converter : public Events {
 public:
  Converter(std::string_view source, std::string& out) : Events(source), out_(out) {}

  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    noAnchor(mark, anchor);
    if (atName()) refuse(mark, "error.yaml_input_name");
    value("null");
  }

  void OnAlias(const YAML::Mark& mark, YAML::anchor_t) override { refuse(mark, "error.yaml_input_anchor"); }
  void OnAnchor(const YAML::Mark& mark, const std::string&) override { refuse(mark, "error.yaml_input_anchor"); }

  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& text) override {
    noAnchor(mark, anchor);
    // Untagged, yaml-cpp tags a plain scalar "?" and any other "!"; a
    // written "!" shows as the "!" at the node's start.
    const bool plain = tag == "?";
    if (!plain && (tag != "!" || at(mark) == '!')) refuse(mark, "error.yaml_input_tag", {{"Tag", shownTag(tag)}});
    std::string s = text;
    if (!plain) mendEscapes(s);
    if (utils::FirstNonUtf8(s) != std::string::npos) refuse(mark, "error.yaml_input_utf8");
    if (atName()) {
      if (plain && json::YamlPlainReadsAsOther(s))
        refuse(mark, s == "<<" ? "error.yaml_input_merge" : "error.yaml_input_ambiguous_name", {{"Text", s}});
      name(s);
      return;
    }
    if (!plain || !json::YamlPlainReadsAsOther(s)) {
      std::string quoted = utils::JsonQuote(s, utils::JsonEscape::Body);
      value(quoted);
    } else if (s == "true" || s == "True" || s == "TRUE") {
      value("true");
    } else if (s == "false" || s == "False" || s == "FALSE") {
      value("false");
    } else if (isJsonNumber(s)) {
      value(s);
    } else {
      refuse(mark, s == "<<" ? "error.yaml_input_merge" : "error.yaml_input_ambiguous", {{"Text", s}});
    }
  }

  void OnSequenceStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    open(mark, tag, anchor, false);
  }
  void OnSequenceEnd() override { close(']'); }

  void OnMapStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    open(mark, tag, anchor, true);
  }
  void OnMapEnd() override { close('}'); }

 private:
  struct Level {
    bool map = false;
    bool empty = true;
    bool atName = true;  // a mapping: the next node is a member name
  };

  void noAnchor(const YAML::Mark& mark, YAML::anchor_t anchor) const {
    if (anchor != YAML::NullAnchor) refuse(mark, "error.yaml_input_anchor");
  }

  bool atName() const { return !levels_.empty() && levels_.back().map && levels_.back().atName; }

  void name(const std::string& text) {
    Level& level = levels_.back();
    if (!level.empty) out_ += ',';
    level.empty = false;
    level.atName = false;
    out_ += utils::JsonQuote(text, utils::JsonEscape::Body);
    out_ += ':';
  }

  // Before a value: the comma of an element; a member's name is written.
  void beforeValue() {
    if (levels_.empty()) return;
    Level& level = levels_.back();
    if (level.map) return;
    if (!level.empty) out_ += ',';
    level.empty = false;
  }
  void afterValue() {
    if (!levels_.empty() && levels_.back().map) levels_.back().atName = true;
  }

  void value(std::string_view json) {
    beforeValue();
    out_ += json;
    afterValue();
  }

  void open(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor, bool map) {
    noAnchor(mark, anchor);
    if (tag != "?") refuse(mark, "error.yaml_input_tag", {{"Tag", shownTag(tag)}});
    if (atName()) refuse(mark, "error.yaml_input_name");
    beforeValue();
    out_ += map ? '{' : '[';
    levels_.emplace_back().map = map;
  }

  void close(char bracket) {
    out_ += bracket;
    levels_.pop_back();
    afterValue();
  }

  std::string& out_;
  std::vector<Level> levels_;
};

// Line and column (from 1, the column in characters) of the byte at
// `offset` of `source`.
YamlInputError at(std::string_view source, size_t offset, std::string reason) {
  offset = std::min(offset, source.size());
  YamlInputError e;
  e.reason = std::move(reason);
  size_t lineStart = 0;
  for (size_t i = 0; i < offset; ++i) {
    if (source[i] == '\n') {
      ++e.line;
      lineStart = i + 1;
    }
  }
  for (size_t i = lineStart; i < offset; ++i) e.column += (static_cast<unsigned char>(source[i]) & 0xC0) != 0x80;
  return e;
}

// The same for a mark of yaml-cpp: its line, and its column counted in
// bytes of that line (its offsets do not always agree with its lines).
YamlInputError at(std::string_view source, const YAML::Mark& mark, std::string reason) {
  if (mark.is_null() || mark.line < 0 || mark.column < 0) return at(source, source.size(), std::move(reason));
  size_t lineStart = 0;
  for (int line = 0; line < mark.line && lineStart < source.size(); ++line) {
    const size_t nl = source.find('\n', lineStart);
    if (nl == std::string_view::npos) return at(source, source.size(), std::move(reason));
    lineStart = nl + 1;
  }
  return at(source, lineStart + static_cast<size_t>(mark.column), std::move(reason));
}

// The document as a stream for the parser, without a copy.
struct ViewBuffer : std::streambuf {
  explicit ViewBuffer(std::string_view s) {
    char* p = const_cast<char*>(s.data());
    setg(p, p, p + s.size());
  }
};

}  // namespace

std::optional<YamlInputError> YamlToJson(std::string_view yaml, std::string& json) {
  if (yaml.starts_with("\xEF\xBB\xBF")) yaml.remove_prefix(3);
  if (const size_t bad = utils::FirstNonUtf8(yaml); bad != std::string_view::npos)
    return at(yaml, bad, i18n::Get("error.yaml_input_utf8"));
  // Syntax first: yaml-cpp hands out the events of a node before it finds
  // that the text around it is broken ("{a: 1" starts two mappings), and
  // what is wrong with the text is the first thing to tell.
  const auto parse = [yaml](YAML::EventHandler& handler) {
    ViewBuffer buffer(yaml);
    std::istream in(&buffer);
    YAML::Parser parser(in);
    while (parser.HandleNextDocument(handler)) {
    }
  };
  Converter converter(yaml, json);
  try {
    Events events(yaml);
    parse(events);
    parse(converter);
  } catch (const Refused& r) {
    return at(yaml, r.mark, r.reason);
  } catch (const YAML::Exception& e) {
    return at(yaml, e.mark, e.msg);
  }
  if (converter.documents() == 0) return at(yaml, 0, i18n::Get("error.yaml_input_empty"));
  return std::nullopt;
}

}  // namespace qrn::io
