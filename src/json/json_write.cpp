// JSON writing by the text rules of answers.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>
#include <type_traits>

#include "json/internal.hpp"
#include "json/json.hpp"
#include "json/text_walk.hpp"

namespace qrn::json {

using namespace detail;

namespace detail {

// ---------------------------------------------------------------------------
// OutBuf

void OutBuf::Flush() {
  // Without a file this does nothing, so in-memory text stays in the buffer.
  if (file_ == nullptr || len_ == 0) return;
  const size_t want = len_;
  const size_t done = std::fwrite(data_, 1, want, file_);
  // The buffer is emptied before the result is checked, so after a failure a later Flush does not
  // write the same bytes again. The exception is then the only report, since clearerr also resets
  // the stream's error flag.
  len_ = 0;
  if (done != want) {
    std::clearerr(file_);
    throw Unexpected("cannot write the output");
  }
}

// A block bound for a file skips the buffer, so the bytes already buffered have to go out first or
// the output would be out of order. Without a file it is an ordinary append.
void OutBuf::Write(std::string_view block) {
  if (file_ == nullptr) {
    Append(block);
    return;
  }
  Flush();
  if (std::fwrite(block.data(), 1, block.size(), file_) != block.size()) {
    std::clearerr(file_);
    throw Unexpected("cannot write the output");
  }
}

// Makes room for n more bytes in one of three ways: a sink takes the filled block and supplies the
// next one, a file gets the buffered bytes and the block is reused, and plain memory grows. In the
// first two cases len_ restarts at zero, so positions taken in the buffer earlier no longer hold.
void OutBuf::Grow(size_t n) {
  if (sink_ != nullptr) {
    data_ = sink_->Next(data_, len_, std::max(kBlock, n), cap_);
    len_ = 0;
    return;
  }
  if (file_ != nullptr) {
    Flush();
    // A long output is written in blocks of kBlock, or larger for a larger
    // piece: the next block is taken as it is, with nothing to keep.
    const size_t want = std::max(kBlock, n);
    if (cap_ < want) {
      block_.reset(new char[want]);
      data_ = block_.get();
      cap_ = want;
    }
    return;
  }
  // At least doubling keeps the total cost of copying linear, and len_ + n wins when one piece
  // needs more: with cap_ 100, len_ 90 and n 200 the new size is 290. The resize may move the
  // text, so data_ and cap_ are read again.
  text_.resize(std::max(cap_ * 2, len_ + n));
  data_ = text_.data();
  cap_ = text_.size();
}

void OutBuf::AppendSlow(std::string_view s) {
  if (file_ == nullptr && sink_ == nullptr) {
    Grow(s.size());
    std::memcpy(data_ + len_, s.data(), s.size());
    len_ += s.size();
    return;
  }
  // With a file: fill the block, write it out, go on (constant memory).
  while (!s.empty()) {
    // Asking for one byte is enough, as Grow rounds it up to kBlock. Afterwards there is free
    // room, so each round copies at least one byte and the loop ends.
    if (len_ == cap_) Grow(1);
    const size_t k = std::min(cap_ - len_, s.size());
    std::memcpy(data_ + len_, s.data(), k);
    len_ += k;
    s.remove_prefix(k);
  }
}

// ---------------------------------------------------------------------------
// Texts

void WriteJsonStringContent(std::string_view text, OutBuf& out) {
  constexpr size_t kChunk = 16 * 1024;
  while (!text.empty()) {
    size_t n = text.size();
    if (n > kChunk) n = JsonEscapeCut(text.data(), kChunk);
    char* p = out.Reserve(6 * n);
    out.SetCursor(EscapeJsonText(text.data(), n, p));
    text.remove_prefix(n);
  }
}

void WriteJsonString(std::string_view text, OutBuf& out) {
  out.Put('"');
  WriteJsonStringContent(text, out);
  out.Put('"');
}

// ---------------------------------------------------------------------------
// Numbers

namespace {

// Whether the digits exceed the unsigned 64-bit range.
bool DigitsOverflow(std::string_view digits) {
  static constexpr std::string_view kMax = "18446744073709551615";
  while (digits.size() > 1 && digits[0] == '0') digits.remove_prefix(1);
  // With leading zeros gone, a different length settles the comparison, and at equal length text
  // order is numeric order. So 18446744073709551615 does not overflow and 18446744073709551616
  // does. Empty digits, as for a number with no fraction, count as no overflow.
  if (digits.size() != kMax.size()) return digits.size() > kMax.size();
  return digits > kMax;
}

}  // namespace

// Tells ToValue whether a number would lose its value as an int64 or a double and must stay text.
// For a plain integer the limit is the signed range: 9223372036854775808 passes DigitsOverflow but
// fails the int64 parse, so it is kept.
bool NumberKeptAsDigits(std::string_view raw) {
  size_t i = (!raw.empty() && raw[0] == '-') ? 1 : 0;
  const size_t intStart = i;
  while (i < raw.size() && raw[i] >= '0' && raw[i] <= '9') ++i;
  const std::string_view intDigits = raw.substr(intStart, i - intStart);
  if (i == raw.size()) {
    if (DigitsOverflow(intDigits)) return true;
    int64_t v;
    return std::from_chars(raw.data(), raw.data() + raw.size(), v).ec != std::errc();
  }
  std::string_view fracDigits;
  if (raw[i] == '.') {
    size_t f = ++i;
    while (i < raw.size() && raw[i] >= '0' && raw[i] <= '9') ++i;
    fracDigits = raw.substr(f, i - f);
  }
  // The integer and fraction digits are each tested as an integer of their own, so a fraction with
  // 21 significant digits is kept whatever the size of the number.
  if (DigitsOverflow(intDigits) || DigitsOverflow(fracDigits)) return true;
  double d = 0;
  // A failed parse can mean too large or too small. strtod tells them apart: 1e400 gives infinity
  // and is kept as digits, while 1e-400 gives a finite result and is not. It needs a terminated
  // string, hence the copy.
  if (std::from_chars(raw.data(), raw.data() + raw.size(), d).ec == std::errc()) return false;
  std::string s(raw);
  return std::isinf(std::strtod(s.c_str(), nullptr));
}

namespace {

void WriteDouble(double d, OutBuf& out) {
  char buf[64];
  const double a = std::fabs(d);
  // Nonzero magnitudes below 1e-6 or from 1e21 up use an exponent, the rest plain decimals. This
  // also bounds the length of the fixed form, so the 64-byte buffer is large enough.
  const bool exp = a != 0 && (a < 1e-6 || a >= 1e21);
  auto r = std::to_chars(buf, buf + sizeof buf, d, exp ? std::chars_format::scientific : std::chars_format::fixed);
  size_t len = static_cast<size_t>(r.ptr - buf);
  // to_chars pads an exponent to two digits. Only negative ones can need the zero removed, because
  // positive exponents start at 21 here. 1e-10 and 1e-100 do not match and stay as they are.
  if (exp && len >= 4 && buf[len - 4] == 'e' && buf[len - 3] == '-' && buf[len - 2] == '0') {
    buf[len - 2] = buf[len - 1];  // e-07 -> e-7
    --len;
  }
  out.Append(std::string_view(buf, len));
}

}  // namespace

void WriteJsonNumber(std::string_view raw, OutBuf& out) {
  // Split: [-] int [. frac] [e exp]
  size_t i = (!raw.empty() && raw[0] == '-') ? 1 : 0;
  const size_t intStart = i;
  while (i < raw.size() && raw[i] >= '0' && raw[i] <= '9') ++i;
  const std::string_view intDigits = raw.substr(intStart, i - intStart);
  if (i == raw.size()) {
    // An integer: its text is already its decimal form, except -0; a number
    // beyond the 64-bit range is kept as its digits anyway.
    if (raw == "-0")
      out.Put('0');
    else
      out.Append(raw);
    return;
  }
  std::string_view fracDigits;
  bool hasExp = false;
  if (raw[i] == '.') {
    size_t f = ++i;
    while (i < raw.size() && raw[i] >= '0' && raw[i] <= '9') ++i;
    fracDigits = raw.substr(f, i - f);
  }
  // Whatever follows the integer and fraction is taken to be the exponent; the text is expected to
  // be a well-formed number already.
  if (i < raw.size()) hasExp = true;
  // The whole text is kept, exponent included, when either digit run is too long. This must come
  // before the double conversion, which would round those digits.
  if (DigitsOverflow(intDigits) || DigitsOverflow(fracDigits)) {
    out.Append(raw);
    return;
  }
  // Fast path: a plain decimal with at most 15 significant digits and a
  // magnitude of at least 1e-6 (or zero), without its fraction's trailing
  // zeros (and its point when nothing is left after it), is already the
  // shortest text that reads back as the same double: "1.50" is 1.5, "2.0"
  // is 2, "-0.0" is -0.
  if (!hasExp && !fracDigits.empty()) {
    while (!fracDigits.empty() && fracDigits.back() == '0') fracDigits.remove_suffix(1);
    size_t sig = 0, leadingZeros = 0;
    const bool intZero = intDigits == "0";
    if (intZero) {
      while (leadingZeros < fracDigits.size() && fracDigits[leadingZeros] == '0') ++leadingZeros;
      sig = fracDigits.size() - leadingZeros;
    } else {
      sig = intDigits.size() + fracDigits.size();
    }
    // For 123.4500 the fraction shrinks to 45, sig is 5 and kept is 3 + 1 + 2 = 6, giving 123.45.
    // For 0.000001 there are 5 leading zeros and the text stands; 0.0000001 has 6 and goes on to
    // WriteDouble, which gives 1e-7.
    if (sig <= 15 && (!intZero || leadingZeros <= 5)) {
      // The integer part with its sign, then the fraction that is left.
      const size_t kept = intStart + intDigits.size() + (fracDigits.empty() ? 0 : 1 + fracDigits.size());
      out.Append(raw.substr(0, kept));
      return;
    }
  }
  double d = 0;
  auto r = std::from_chars(raw.data(), raw.data() + raw.size(), d);
  if (r.ec != std::errc()) {
    std::string s(raw);
    d = std::strtod(s.c_str(), nullptr);
    if (std::isinf(d)) {  // beyond the double range: keep the digits
      out.Append(raw);
      return;
    }
  }
  WriteDouble(d, out);
}

// ---------------------------------------------------------------------------
// Structure

namespace {

// Where the elements of an array written by other threads stand.
struct JsonElementsAt {
  JsonStyle style;
  size_t depth;
};
std::unique_ptr<ElementWriter> MakeJsonElements(TextWalk& walk, OutBuf& out, const void* context);

// Writes a value by recursion: Value hands a container to the walk, which calls back Element or
// Member for its content, and these call Value one level deeper. The walk type is a template
// parameter so that the same rules serve both walks, with parallel rendering compiled in for
// TextWalk alone.
template <class Walk>
class JsonWriter {
 public:
  JsonWriter(Walk& walk, OutBuf& out, JsonStyle style)
      : walk_(walk), text_(walk.text()), out_(out), style_(style), indent_(style.indent) {}

  // A member of an object at depth `depth`.
  void Member(uint64_t k, uint64_t v, bool first, size_t depth) {
    if (!first) out_.Put(',');
    Newline(depth + 1);
    // The key is a word like any other, so Value quotes and escapes it.
    Value(k, depth + 1);
    if (indent_)
      out_.Append(": ");
    else
      out_.Put(':');
    Value(v, depth + 1);
  }

  // An element of an array at depth `depth`.
  void Element(uint64_t v, bool first, size_t depth) {
    if (!first) out_.Put(',');
    Newline(depth + 1);
    Value(v, depth + 1);
  }

  // The depth is that of the value itself: its content is indented one level further, and its
  // closing bracket returns to this depth.
  void Value(uint64_t w, size_t depth) {
    switch (TagOf(w)) {
      case TNull: out_.Append("null"); return;
      case TFalse: out_.Append("false"); return;
      case TTrue: out_.Append("true"); return;
      case TNumber: WriteJsonNumber(RawOf(text_, w), out_); return;
      case TString: {
        const std::string_view raw = RawOf(text_, w);
        // The reservation covers six bytes for each input byte plus the two quotes, at most 24578
        // bytes. Longer texts go through the chunked path.
        if (raw.size() <= 4096) {  // one reservation for the whole text
          char* p = out_.Reserve(6 * raw.size() + 2);
          *p++ = '"';
          p = EscapeJsonText(raw.data(), raw.size(), p);
          *p++ = '"';
          out_.SetCursor(p);
        } else {
          WriteJsonString(raw, out_);
        }
        return;
      }
      case TStringEsc:
        // The source's escapes are decoded first and the plain text is escaped anew, so the output
        // follows the writer's own escaping. Strings have no content to recurse into, so one
        // scratch_ is enough for all depths.
        DecodeEscapes(RawOf(text_, w), scratch_);
        WriteJsonString(scratch_, out_);
        return;
      case TArray:
        // An empty container is written as a closed pair, with no line break inside even when
        // indenting.
        if (Field2(w) == 0) {
          out_.Append("[]");
          return;
        }
        out_.Put('[');
        if constexpr (std::is_same_v<Walk, TextWalk>) {
          // Only the one array at the chosen position is handed to Render; the object() test keeps
          // the array and object cases apart. The brackets and the last line break are still
          // written here. The context lives on this stack frame, so it is valid only until Render
          // returns.
          if (style_.parallel != nullptr && !style_.parallel->object() && Field1(w) == style_.parallel->at()) {
            const JsonElementsAt context{style_, depth};
            style_.parallel->Render(out_, walk_, w, &MakeJsonElements, &context);
            Newline(depth);
            out_.Put(']');
            return;
          }
        }
        walk_.Elements(w, [&](uint64_t v, bool first) { Element(v, first, depth); });
        Newline(depth);
        out_.Put(']');
        return;
      case TObject:
        if (Field2(w) == 0) {
          out_.Append("{}");
          return;
        }
        out_.Put('{');
        if constexpr (std::is_same_v<Walk, TextWalk>) {
          if (style_.parallel != nullptr && style_.parallel->object() && Field1(w) == style_.parallel->at()) {
            const JsonElementsAt context{style_, depth};
            style_.parallel->Render(out_, walk_, w, &MakeJsonElements, &context);
            Newline(depth);
            out_.Put('}');
            return;
          }
        }
        walk_.Members(w, [&](uint64_t k, uint64_t v, bool first) { Member(k, v, first, depth); });
        Newline(depth);
        out_.Put('}');
        return;
    }
  }

 private:
  void Newline(size_t depth) {
    if (!indent_) return;
    // One line break and two spaces per level: depth 3 takes 7 bytes.
    char* p = out_.Reserve(1 + 2 * depth);
    p[0] = '\n';
    std::memset(p + 1, ' ', 2 * depth);
    out_.Advance(1 + 2 * depth);
  }

  Walk& walk_;
  std::string_view text_;
  OutBuf& out_;
  JsonStyle style_;
  bool indent_;
  std::string scratch_;
};

// The elements of an array written by another thread: the same writer on
// that thread's walk and blocks.
class JsonElements final : public ElementWriter {
 public:
  // Only the indent is taken from the style and the parallel setting is left out. The depth is
  // that of the enclosing container, since Element and Member add one themselves.
  JsonElements(TextWalk& walk, OutBuf& out, const JsonElementsAt& at)
      : writer_(walk, out, JsonStyle{.indent = at.style.indent}), depth_(at.depth) {}
  void Element(uint64_t v, bool first) override { writer_.Element(v, first, depth_); }
  void Member(uint64_t k, uint64_t v, bool first) override { writer_.Member(k, v, first, depth_); }

 private:
  JsonWriter<TextWalk> writer_;
  size_t depth_;
};

// The context must point to a JsonElementsAt, as both Render calls in JsonWriter pass. The new
// writer copies what it needs and keeps no pointer to it.
std::unique_ptr<ElementWriter> MakeJsonElements(TextWalk& walk, OutBuf& out, const void* context) {
  return std::make_unique<JsonElements>(walk, out, *static_cast<const JsonElementsAt*>(context));
}

}  // namespace

void WriteJson(const Document& doc, uint64_t w, OutBuf& out, JsonStyle style) {
  TreeWalk walk(doc);
  WriteJson(walk, w, out, style);
}

void WriteJson(TreeWalk& walk, uint64_t w, OutBuf& out, JsonStyle style) {
  JsonWriter<TreeWalk>(walk, out, style).Value(w, 0);
}

void WriteJson(TextWalk& walk, uint64_t w, OutBuf& out, JsonStyle style) {
  JsonWriter<TextWalk>(walk, out, style).Value(w, 0);
}

}  // namespace detail

// ---------------------------------------------------------------------------
// Public entry points

std::string ToJsonText(Node node) {
  if (node.document() == nullptr) return "null";
  OutBuf out;
  WriteJson(*node.document(), node.word(), out, {true});
  return out.Take();
}

std::string ToCompactJsonText(Node node) {
  if (node.document() == nullptr) return "null";
  OutBuf out;
  WriteJson(*node.document(), node.word(), out, {false});
  return out.Take();
}

void AppendJsonString(std::string& out, std::string_view text) {
  const size_t at = out.size();
  // Grows to the worst case, writes in place, then trims: a three-byte text with one quote mark in
  // it gets 20 bytes and uses 6. The text must not point into out, because the resize may move it.
  out.resize(at + 6 * text.size() + 2);
  char* p = out.data() + at;
  *p++ = '"';
  p = EscapeJsonText(text.data(), text.size(), p);
  *p++ = '"';
  out.resize(static_cast<size_t>(p - out.data()));
}

std::string JsonQuote(std::string_view text) {
  std::string out;
  AppendJsonString(out, text);
  return out;
}

namespace {

void CompactValue(const Value& v, std::string& out) {
  struct Visitor {
    std::string& out;
    void operator()(std::nullptr_t) { out += "null"; }
    void operator()(bool b) { out += b ? "true" : "false"; }
    void operator()(int64_t i) { out += std::to_string(i); }
    void operator()(double d) {
      // JSON has no form for NaN or infinity.
      if (!std::isfinite(d)) throw Unexpected("JSON cannot hold a non-finite number");
      OutBuf b;
      char buf[64];
      auto r = std::to_chars(buf, buf + sizeof buf, d);
      // Brings the to_chars text into the writer's form, for instance 1e+05 into 100000.
      WriteJsonNumber(std::string_view(buf, static_cast<size_t>(r.ptr - buf)), b);
      out += b.Take();
    }
    // The text goes in unchecked; if the parser refuses the result, DocumentOf throws Unexpected.
    void operator()(const Value::Number& n) { out += n.text; }
    void operator()(const std::string& s) { AppendJsonString(out, s); }
    void operator()(const Value::Array& a) {
      out += '[';
      for (size_t i = 0; i < a.size(); ++i) {
        if (i > 0) out += ',';
        CompactValue(a[i], out);
      }
      out += ']';
    }
    void operator()(const Value::Object& o) {
      out += '{';
      for (size_t i = 0; i < o.size(); ++i) {
        if (i > 0) out += ',';
        AppendJsonString(out, o[i].first);
        out += ':';
        CompactValue(o[i].second, out);
      }
      out += '}';
    }
  };
  std::visit(Visitor{out}, v.data);
}

// A Value goes through its compact text so that every writer rule (order,
// numbers, escapes) is applied by the one writer.
Document DocumentOf(const Value& v) {
  std::string text;
  CompactValue(v, text);
  try {
    return ParseCopy(std::move(text));
  } catch (const ParseError& e) {
    throw Unexpected(std::string("invalid JSON value: ") + e.what());
  }
}

}  // namespace

std::string ToJsonText(const Value& value) {
  // The document needs a name here because the node refers to it while the text is built.
  Document d = DocumentOf(value);
  return ToJsonText(d.Root());
}

std::string ToCompactJsonText(const Value& value) {
  Document d = DocumentOf(value);
  return ToCompactJsonText(d.Root());
}

std::string ToYamlText(const Value& value) {
  Document d = DocumentOf(value);
  return ToYamlText(d.Root());
}

// Copies the node's tree into a Value by recursion, keeping the order of elements and members.
Value ToValue(Node node) {
  switch (node.kind()) {
    case Kind::Null: return Value(nullptr);
    case Kind::Bool: return Value(node.AsBool());
    case Kind::Number: {
      std::string_view t = node.NumberText();
      // The order matters: an int64 is tried first, then digits that neither type can hold are
      // kept as text, and only the rest becomes a double, such as 1.5.
      if (auto i = node.AsInt()) return Value(*i);
      if (NumberKeptAsDigits(t)) return Value(Value::Number{std::string(t)});
      return Value(node.AsDouble());
    }
    case Kind::String: return Value(node.AsString());
    case Kind::Array: {
      Value::Array a;
      a.reserve(node.Size());
      for (size_t i = 0; i < node.Size(); ++i) a.push_back(ToValue(node[i]));
      return Value(std::move(a));
    }
    case Kind::Object: {
      Value::Object o;
      o.reserve(node.Size());
      for (size_t i = 0; i < node.Size(); ++i) o.emplace_back(node.Name(i), ToValue(node[i]));
      return Value(std::move(o));
    }
  }
  return Value();
}

}  // namespace qrn::json
