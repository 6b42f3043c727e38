#pragma once
// JSON value model, parser and writers.
//
// Reading: `Parse` turns a JSON text into a read-only `Document` made of
// compact 8-byte nodes that point back into the text (no copy of texts or
// numbers). Integers are kept as integers, other numbers as doubles, numbers
// beyond the 64-bit range as their digits: a number keeps the text it was
// written with, and `WriteJson`/`ToJsonText` print it by the number rules
// of answers. Invalid UTF-8 inside texts is accepted and kept byte for byte;
// the JSON writer prints each bad byte as \ufffd, the YAML writer as U+FFFD.
// Object members are kept in ascending byte order of their names (a repeated
// name keeps its last value), which is the order of output and of JSONPath.
//
// Building: `Value` is a small mutable tree for documents made by code
// (request bodies, lists); `ToJsonText(value)` writes it by the same rules.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace qrn::json {

class Document;

enum class Kind : uint8_t { Null, Bool, Number, String, Array, Object };

// A node of a parsed document: a cheap handle, valid while its Document lives.
class Node {
 public:
  Node() = default;

  Kind kind() const;
  bool IsNull() const { return kind() == Kind::Null; }
  bool IsBool() const { return kind() == Kind::Bool; }
  bool IsNumber() const { return kind() == Kind::Number; }
  bool IsString() const { return kind() == Kind::String; }
  bool IsArray() const { return kind() == Kind::Array; }
  bool IsObject() const { return kind() == Kind::Object; }

  // true for the literal true, false for anything else.
  bool AsBool() const;
  // The number as written in the text (empty for a non-number).
  std::string_view NumberText() const;
  // A number without fraction or exponent that fits in 64 bits (signed).
  bool IsInteger() const;
  std::optional<int64_t> AsInt() const;
  // The number as a double (nearest value; infinity beyond the double range);
  // 0 for a non-number.
  double AsDouble() const;
  // The decoded text of a string (escapes resolved, other bytes as they came);
  // empty for a non-string.
  std::string AsString() const;
  // Like AsString, without a copy when the text holds no escape: the view
  // points into the document's text or into `scratch`.
  std::string_view AsStringView(std::string& scratch) const;

  // Number of elements of an array or members of an object; 0 otherwise.
  size_t Size() const;
  // Element i of an array, or value of member i of an object (i < Size()).
  Node operator[](size_t i) const;
  // Name of member i of an object (i < Size()).
  std::string Name(size_t i) const;
  std::string_view NameView(size_t i, std::string& scratch) const;
  // The value of the member called `name`, if any.
  std::optional<Node> Get(std::string_view name) const;

  const Document* document() const { return doc_; }
  uint64_t word() const { return w_; }
  friend bool operator==(const Node& a, const Node& b) { return a.doc_ == b.doc_ && a.w_ == b.w_; }

 private:
  friend class Document;
  Node(const Document* doc, uint64_t w) : doc_(doc), w_(w) {}
  const Document* doc_ = nullptr;
  uint64_t w_ = 0;
};

// A failure of the program or of its output (a stream that cannot be
// written, a number JSON cannot hold, an answer too large to index): not the
// caller's to report, the program's entry turns it into a crash report.
struct Unexpected : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The text is not one JSON value (what and where, for debug lines).
struct ParseError : std::runtime_error {
  ParseError(const std::string& what, size_t offset) : std::runtime_error(what), offset(offset) {}
  size_t offset;
};

struct ParseOptions {
  // Members in ascending byte order of their names, a repeated name keeping
  // its last value (the order of output). Without it members stay in the
  // order of the text, repeated names included.
  bool sortMembers = true;
};

class Document {
 public:
  Document();
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  Node Root() const { return Node(this, root_); }
  std::string_view text() const { return text_; }
  bool sorted() const { return sorted_; }

  // Internals for the writers and JSONPath.
  const uint64_t* words() const { return words_; }

 private:
  friend Document Parse(std::string_view, ParseOptions);
  friend Document ParseCopy(std::string, ParseOptions);
  friend struct ParserAccess;
  std::string_view text_;
  std::unique_ptr<std::string> owned_;
  uint64_t* words_ = nullptr;
  size_t capacityBytes_ = 0;
  bool mapped_ = false;
  uint64_t root_ = 0;
  bool sorted_ = true;
};

// One JSON value (RFC 8259) with optional white space around it, nothing
// else: text after the value is an error, as are a byte order mark, nesting
// deeper than 10000 levels, and texts of 2 GiB or more. Throws ParseError.
// `Parse` keeps a view of `text`, which must outlive the Document;
// `ParseCopy` keeps the text itself.
Document Parse(std::string_view text, ParseOptions options = {});
Document ParseCopy(std::string text, ParseOptions options = {});
// Like Parse, without exception: nullopt when the text is not JSON.
std::optional<Document> TryParse(std::string_view text, ParseOptions options = {});

// The JSON text of a node as `--json` shows it (two-space indentation,
// members in byte order, the answer escapes and numbers), without a final line
// break.
std::string ToJsonText(Node node);
// The same without any white space (request bodies, lists).
std::string ToCompactJsonText(Node node);
// The YAML text of a node as answers are rendered, ending with a line break.
std::string ToYamlText(Node node);

// The JSON text of a text, quotes included, escaped as the JSON writer does.
// AppendJsonString appends it to `out`.
std::string JsonQuote(std::string_view text);
void AppendJsonString(std::string& out, std::string_view text);

// ---------------------------------------------------------------------------
// A small mutable JSON value for documents built by code.
struct Value {
  using Array = std::vector<Value>;
  // Members in any order: the writers print them in byte order of names.
  using Object = std::vector<std::pair<std::string, Value>>;
  // A number kept as its text (must be a valid JSON number).
  struct Number {
    std::string text;
  };

  std::variant<std::nullptr_t, bool, int64_t, double, Number, std::string, Array, Object> data;

  Value() : data(nullptr) {}
  Value(std::nullptr_t) : data(nullptr) {}
  Value(bool b) : data(b) {}
  template <std::integral T>
  requires(!std::same_as<T, bool>) Value(T i) : data(static_cast<int64_t>(i)) {}
  Value(double d) : data(d) {}
  Value(Number n) : data(std::move(n)) {}
  Value(std::string s) : data(std::move(s)) {}
  Value(std::string_view s) : data(std::string(s)) {}
  Value(const char* s) : data(std::string(s)) {}
  Value(Array a) : data(std::move(a)) {}
  Value(Object o) : data(std::move(o)) {}
};

std::string ToJsonText(const Value& value);
std::string ToCompactJsonText(const Value& value);
std::string ToYamlText(const Value& value);
// A copy of a parsed node.
Value ToValue(Node node);

}  // namespace qrn::json
