#pragma once
// Internals of the JSON library shared by the parser, the writers and JSONPath.
// Not for use outside src/json.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/json.hpp"
#include "json/render.hpp"
#include "json/utf8.hpp"

namespace qrn::json::detail {

// ---------------------------------------------------------------------------
// Node words. A parsed document is an array of 64-bit words; a container's
// children are contiguous (an object's as name, value, name, value ...).
//   bits 0-2  tag
//   Number, String, StringEsc: bits 3-33 offset of the first byte in the text
//     (a string's offset is the byte after its opening quote), bits 34-63
//     length in bytes (saturated at kMaxLen for longer texts).
//   Array, Object: bits 3-33 index of the first child, bits 34-63 count
//     (elements, or members).
enum Tag : uint8_t { TNull = 0, TFalse, TTrue, TNumber, TString, TStringEsc, TArray, TObject };

constexpr uint64_t kMaxLen = (uint64_t{1} << 30) - 1;
constexpr size_t kMaxText = (size_t{1} << 31) - 1;  // largest text Parse accepts
constexpr size_t kMaxDepth = 10000;                 // deepest nesting Parse accepts

inline Tag TagOf(uint64_t w) { return static_cast<Tag>(w & 7); }
inline uint64_t Field1(uint64_t w) { return (w >> 3) & ((uint64_t{1} << 31) - 1); }
inline uint64_t Field2(uint64_t w) { return w >> 34; }
inline uint64_t MakeWord(Tag t, uint64_t f1, uint64_t f2) { return uint64_t(t) | (f1 << 3) | (f2 << 34); }
inline bool IsStringTag(Tag t) { return t == TString || t == TStringEsc; }
inline bool IsContainerTag(Tag t) { return t == TArray || t == TObject; }

// Raw bytes of a number or string word (for a string: between the quotes,
// escapes as written).
std::string_view RawOf(std::string_view text, uint64_t w);

// Decoded text of a string word: escapes resolved (a lone surrogate escape
// becomes U+FFFD), raw bytes kept as they are (invalid UTF-8 included).
// Returns a view of `text` when there is nothing to decode, else of `scratch`.
std::string_view DecodedOf(std::string_view text, uint64_t w, std::string& scratch);
void DecodeEscapes(std::string_view raw, std::string& out);

// The length of the escape whose backslash is at p (2, or 6 for \uXXXX),
// 0 when it is not one JSON allows.
inline size_t EscapeLength(const char* p, const char* end) {
  if (end - p < 2) return 0;
  switch (p[1]) {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't': return 2;
    case 'u': {
      if (end - p < 6) return 0;
      for (int k = 2; k < 6; ++k) {
        const char c = p[k];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return 0;
      }
      return 6;
    }
    default: return 0;
  }
}

// One escape whose backslash is at p, decoded: the code point it stands for
// and the bytes it takes (EscapeLength's, or 12 for a surrogate pair written
// as two \u escapes); length 0 when it is not one JSON allows. A surrogate
// half without its other half is `lone`, and stands for U+FFFD. The one
// reading of escapes: the JSON texts' (which keep a lone half as U+FFFD) and
// the JSONPath queries' (which refuse it).
struct Escape {
  uint32_t cp = 0;
  size_t length = 0;
  bool lone = false;
};
inline Escape DecodeEscape(const char* p, const char* end) {
  const size_t length = EscapeLength(p, end);
  if (length == 0) return {};
  if (length == 2) {
    switch (p[1]) {
      case 'b': return {'\b', 2};
      case 'f': return {'\f', 2};
      case 'n': return {'\n', 2};
      case 'r': return {'\r', 2};
      case 't': return {'\t', 2};
      default: return {static_cast<unsigned char>(p[1]), 2};  // " \ /
    }
  }
  const auto hex4 = [](const char* at) {  // four hexadecimal digits, checked by EscapeLength
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = at[k];
      v = v * 16 + static_cast<uint32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return v;
  };
  const uint32_t cp = hex4(p + 2);
  if (cp < 0xD800 || cp > 0xDFFF) return {cp, 6};
  if (cp <= 0xDBFF && EscapeLength(p + 6, end) == 6 && p[7] == 'u') {
    const uint32_t lo = hex4(p + 8);
    if (lo >= 0xDC00 && lo <= 0xDFFF) return {0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00), 12};
  }
  return {0xFFFD, 6, true};
}

// The first byte at or after p that is not a digit (end when none); eight
// bytes at a time.
inline const char* SkipDigits(const char* p, const char* end) {
  while (end - p >= 8) {
    uint64_t x;
    std::memcpy(&x, p, 8);
    const uint64_t a = x ^ 0x3030303030303030ull;  // a digit becomes 0 to 9
    const uint64_t other =
        (a & 0xF0F0F0F0F0F0F0F0ull) | (((a & 0x0F0F0F0F0F0F0F0Full) + 0x0606060606060606ull) & 0x1010101010101010ull);
    if (other != 0) return p + (__builtin_ctzll(other) >> 3);
    p += 8;
  }
  while (p != end && *p >= '0' && *p <= '9') ++p;
  return p;
}

// Three-way byte comparison of the decoded texts of two string words.
int CompareNames(std::string_view text, uint64_t a, uint64_t b);

// An object member: the words of its name and of its value.
struct Pair {
  uint64_t name, value;
};
// Puts members in ascending byte order of their decoded names (stable), then
// keeps the last of each run of equal names. Returns the new count.
size_t SortMembers(std::string_view text, Pair* m, size_t n);

// SortMembers for the objects of one text, which mostly repeat a few shapes
// (the records of a list): the order found for a sequence of names is kept
// and given again to the next object with the same names, which then costs a
// comparison of its names instead of a sort.
class MemberSorter {
 public:
  explicit MemberSorter(std::string_view text) : text_(text) {}
  size_t Sort(Pair* m, size_t n);

 private:
  static constexpr size_t kShapes = 32;
  static constexpr size_t kMaxShape = 32;  // members; larger objects are sorted each time
  // The names of the object an order was found for: each name word without
  // its offset (its tag and length), its first eight bytes (the bytes after
  // a shorter name as zeros) and where it is.
  struct Shape {
    size_t count = 0;
    size_t kept = 0;
    uint64_t used = 0;  // when it last served
    uint64_t tagLength[kMaxShape];
    uint64_t prefix[kMaxShape];
    uint32_t offset[kMaxShape];
    uint8_t order[kMaxShape];  // the members kept, in order
  };
  // The first eight bytes of a name, those beyond its end as zeros.
  uint64_t Prefix(uint64_t name) const;
  bool SameNames(const Shape& shape, const Pair* m, size_t n) const;

  std::string_view text_;
  Shape shapes_[kShapes];
  uint64_t clock_ = 0;
};

// The instructions the passes over a whole text use: the best this
// processor has, or those of every processor of its kind (for tests, which
// compare the two).
enum class Isa { Best, Baseline };

// Whether `text` is one JSON value as Parse reads it (the same texts are
// refused, for the same limits), found in one pass that allocates nothing.
bool Valid(std::string_view text, Isa isa = Isa::Best);

// The validating pass over a text that arrives in pieces (validate.cpp),
// resumable: Feed checks what has arrived but its last block or so, Finish
// the rest. On the way it notes where the rendering may cut the answer into
// slices: a comma of the top-level container, or of an array that is a
// value inside it, every `sliceBytes` or so, and the containers inside the
// top-level one that are that large.
struct CheckState {
  static constexpr size_t kNone = ~size_t{0};
  enum Verdict : uint8_t { kGoing, kJson, kNotJson, kTooDeep };
  struct Split {
    uint32_t container;  // where the container's bracket is
    uint32_t comma;
  };
  struct Extent {
    uint32_t start, end;  // the bracket, and the byte after the closing one
  };

  // `text` is all of the answer so far: what the last call saw and more
  // (it may have moved).
  void Feed(std::string_view text);
  // `text` is the whole answer.
  void Finish(std::string_view text);

  Isa isa = Isa::Best;
  size_t sliceBytes = size_t{256} << 10;
  Verdict verdict = kGoing;
  size_t failedAt = 0;  // where the text was refused
  size_t seen = 0;      // the blocks checked
  uint8_t state = 0;
  bool object = false;
  size_t depth = 0;
  uint64_t escapeCarry = 0, inText = 0, scalarCarry = 0;
  size_t pendingScalar = kNone;  // a number that reached the end of what had arrived
  size_t rootOpen = 0, rootEnd = 0, open2 = 0;
  size_t nextSplit1 = size_t{256} << 10, nextSplit2 = size_t{256} << 10;
  std::vector<Split> splits;
  std::vector<Extent> large;
  // Bit d: whether the container at depth d (0 the outermost) is an object.
  uint64_t objects[kMaxDepth / 64 + 1];
};

// ---------------------------------------------------------------------------
// UTF-8.

// Writes the JSON string content of the n bytes at `in` (no quotes) at `out`
// and returns the end of what was written (escape.cpp). `out` must have room
// for 6 * n bytes. Escapes: \" \\ \n \r \t \b \f, other control characters
// as \u00xx, "<" ">" "&" as \u003c \u003e \u0026, U+2028 and U+2029 as
// \u2028 \u2029, every byte that is not part of a well-formed UTF-8 sequence
// as \ufffd; everything else as it is. A well-formed sequence cut by the end
// of the input counts as bad bytes, so cut long texts before a lead byte
// (see JsonEscapeCut).
char* EscapeJsonText(const char* in, size_t n, char* out);

// A cut point at or before `n` (and after 0 when n >= 4) that does not split
// a UTF-8 sequence; `in` holds more than n bytes (the cut is inside a text).
size_t JsonEscapeCut(const char* in, size_t n);

using json::Utf8SeqLen;

// Code point of a well-formed sequence of length len.
inline uint32_t Utf8Decode(const unsigned char* p, size_t len) {
  switch (len) {
    case 1: return p[0];
    case 2: return ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu);
    case 3: return ((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
    default: return ((p[0] & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
  }
}

void AppendUtf8(std::string& out, uint32_t cp);

// Whether every byte is below 0x80.
bool IsAscii(std::string_view s);

// `s` with every byte that is not part of a well-formed UTF-8 sequence
// replaced by U+FFFD: a view of `s` itself when it is well-formed, else of
// `scratch`.
std::string_view SanitizeUtf8(std::string_view s, std::string& scratch);

// ---------------------------------------------------------------------------
// Output buffer: appends into a growing buffer; with a file, into a block
// that is written out whenever it fills up (constant memory). The one place
// where rendered bytes leave: Flush.
// Where a buffer in blocks hands each full block (the rendering in
// parallel): Next takes the block `full` with its `len` bytes and gives the
// next one, of at least `need` bytes (its size in `cap`).
class BlockSink {
 public:
  virtual char* Next(char* full, size_t len, size_t need, size_t& cap) = 0;

 protected:
  ~BlockSink() = default;
};

class OutBuf {
 public:
  static constexpr size_t kBlock = size_t{256} << 10;
  static constexpr size_t kFirstBlock = size_t{16} << 10;

  // Blocks handed to `sink` as they fill; the last one by Close.
  explicit OutBuf(BlockSink* sink) : file_(nullptr), sink_(sink) { data_ = sink->Next(nullptr, 0, kBlock, cap_); }

  explicit OutBuf(FILE* file = nullptr) : file_(file) {
    if (file != nullptr) {
      // Small answers never touch (and pay the page faults of) a whole
      // block; a block is never zero-filled, only written.
      block_.reset(new char[kFirstBlock]);
      data_ = block_.get();
      cap_ = kFirstBlock;
    } else {
      text_.resize(4096);
      data_ = text_.data();
      cap_ = text_.size();
    }
  }
  OutBuf(const OutBuf&) = delete;
  OutBuf& operator=(const OutBuf&) = delete;

  // Room for n more bytes; returns where to write them (commit with Advance).
  char* Reserve(size_t n) {
    if (len_ + n > cap_) Grow(n);
    return data_ + len_;
  }
  void Advance(size_t n) { len_ += n; }
  char* Cursor() { return data_ + len_; }
  void SetCursor(char* p) { len_ = static_cast<size_t>(p - data_); }

  void Put(char c) {
    if (len_ == cap_) Grow(1);
    data_[len_++] = c;
  }
  void Append(std::string_view s) {
    if (len_ + s.size() <= cap_) {
      std::memcpy(data_ + len_, s.data(), s.size());
      len_ += s.size();
    } else {
      AppendSlow(s);
    }
  }
  void Spaces(size_t n) {
    char* p = Reserve(n);
    std::memset(p, ' ', n);
    len_ += n;
  }

  // Writes what is buffered to the file (no-op without a file).
  void Flush();
  // Appends a whole block: with a file, what is buffered and then the
  // block are written out (the block is not copied).
  void Write(std::string_view block);
  // With a sink: hands it the last block (nothing can be appended after).
  void Close() {
    if (sink_ == nullptr || data_ == nullptr) return;
    sink_->Next(data_, len_, 0, cap_);
    data_ = nullptr;
    cap_ = len_ = 0;
  }
  // The text appended so far (without a file); the buffer is then empty.
  std::string Take() {
    text_.resize(len_);
    len_ = 0;
    std::string taken = std::move(text_);
    text_.clear();
    data_ = text_.data();
    cap_ = 0;
    return taken;
  }

 private:
  void Grow(size_t n);
  void AppendSlow(std::string_view s);

  FILE* file_;
  BlockSink* sink_ = nullptr;
  std::string text_;               // without a file or a sink: the whole output
  std::unique_ptr<char[]> block_;  // with a file: the block written out when full
  char* data_ = nullptr;
  size_t cap_ = 0;
  size_t len_ = 0;
};

// ---------------------------------------------------------------------------
// Writers working on node words.
// The walks of text_walk.hpp: a parsed document, or a validated text.
class TreeWalk;
class TextWalk;
class ParallelSlices;
struct JsonStyle {
  bool indent = true;  // two-space indentation, else compact
  // The array of a text written by several threads (TextWalk only).
  ParallelSlices* parallel = nullptr;
};
void WriteJson(const Document& doc, uint64_t w, OutBuf& out, JsonStyle style = {});
void WriteJson(TreeWalk& walk, uint64_t w, OutBuf& out, JsonStyle style = {});
void WriteJson(TextWalk& walk, uint64_t w, OutBuf& out, JsonStyle style = {});
// The JSON text of a text (quotes included), escaped as answers show it.
void WriteJsonString(std::string_view text, OutBuf& out);
// The same without the quotes (raw JSON rendering of a text).
void WriteJsonStringContent(std::string_view text, OutBuf& out);
// The number as the JSON writer writes it (its number rules).
void WriteJsonNumber(std::string_view raw, OutBuf& out);
// Whether a number is kept as its digits: an integer beyond the signed 64-bit
// range, integer or fraction digits beyond the unsigned 64-bit range, or a
// value beyond the double range.
bool NumberKeptAsDigits(std::string_view raw);

struct YamlOptions {
  bool canonicalNumbers = true;        // numbers as the JSON writer writes them
  ParallelSlices* parallel = nullptr;  // as for JsonStyle
};
void WriteYaml(const Document& doc, uint64_t w, OutBuf& out, YamlOptions opt = {});
void WriteYaml(TreeWalk& walk, uint64_t w, OutBuf& out, YamlOptions opt = {});
void WriteYaml(TextWalk& walk, uint64_t w, OutBuf& out, YamlOptions opt = {});

// ---------------------------------------------------------------------------
// Rendering (render.hpp) with the way chosen: the whole answer ("$") is
// written from its text (Auto), unless Tree asks for the parsed document as
// every other expression takes (tests compare the two).
enum class RenderWay { Auto, Tree };

// Rendering in parallel (parallel.cpp): how many threads (0: one per core
// this process may run on) and from what size of answer on.
struct ParallelOptions {
  size_t threads = 0;
  size_t minBytes = size_t{4} << 20;
};

// What a thread of the rendering in parallel writes an element or a member
// with (a writer bound to the thread's walk and blocks, at the column of
// the container).
class ElementWriter {
 public:
  virtual ~ElementWriter() = default;
  virtual void Element(uint64_t v, bool first) = 0;
  virtual void Member(uint64_t name, uint64_t value, bool first) = 0;
};
using ElementWriterFactory = std::unique_ptr<ElementWriter> (*)(TextWalk& walk, OutBuf& out, const void* context);

// The one container of a validated text whose elements, or members in their
// order, are written by several threads, in slices, into blocks that the
// calling thread writes out in order: the top-level array, the array inside
// the top-level container with the most slices (`{"results": [...]}`), or
// the top-level object. An array is cut at the commas the validating pass
// noted; an object's members, once put in order, into runs of about as many
// bytes.
class ParallelSlices {
 public:
  // The container to cut, if the text has one worth it (none below
  // options.minBytes, or with one thread).
  static std::unique_ptr<ParallelSlices> Plan(const CheckState& checked, std::string_view text, Isa isa,
                                              const ParallelOptions& options);
  size_t at() const { return at_; }    // its bracket
  size_t end() const { return end_; }  // the byte after it
  bool object() const { return object_; }
  size_t threads() const { return threads_; }
  // Writes the elements or members of `w` (the container) into `out`, each
  // by `make(walk, out, context)`; `walk` (the caller's) is then past it.
  void Render(OutBuf& out, TextWalk& walk, uint64_t w, ElementWriterFactory make, const void* context);

 private:
  std::string_view text_;
  Isa isa_ = Isa::Best;
  bool object_ = false;
  size_t at_ = 0, end_ = 0, threads_ = 1, cuts_ = 0;
  // An array's: [from, stop), after '[' or a comma, to a comma or ']'; an
  // object's: runs of its members in order.
  std::vector<std::pair<size_t, size_t>> slices_;
  std::vector<Pair> members_;
};

RenderStatus RenderInto(std::string_view body, const RenderOptions& options, OutBuf& out,
                        RenderWay way = RenderWay::Auto, Isa isa = Isa::Best, CheckState* checked = nullptr,
                        const ParallelOptions& parallel = {});

}  // namespace qrn::json::detail
