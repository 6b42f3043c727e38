// JSON reading: the parser into compact node words, and the Node accessors.
//
// The parser is our own (see src/json/README.md): the packaged parsers reject
// invalid UTF-8 inside texts, which answers must keep, and a compact
// node layout pointing into the answer keeps memory near the answer's size.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "json/internal.hpp"
#include "platform/platform.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qrn::json {

using namespace detail;

namespace {

// A word array: malloc for small ones, an anonymous mapping reserved without
// commitment for large ones (only the pages written become resident).
struct WordBlock {
  uint64_t* p = nullptr;
  size_t bytes = 0;
  bool mapped = false;

  // At 131072 words (1 MiB) or more the block is mapped, below that it comes from malloc. The
  // memory is not cleared, so a word may be read only after it has been written.
  explicit WordBlock(size_t words) {
    bytes = std::max<size_t>(words, 4) * sizeof(uint64_t);
    if (bytes >= (size_t{1} << 20)) {
      void* m = platform::MapMemory(bytes);
      if (m == nullptr) throw std::bad_alloc();
      // Fewer page faults on large answers (each fault is costly, more so
      // in virtual machines).
      platform::AdviseHugePages(m, bytes);
      p = static_cast<uint64_t*>(m);
      mapped = true;
    } else {
      p = static_cast<uint64_t*>(std::malloc(bytes));
      if (p == nullptr) throw std::bad_alloc();
    }
  }
  WordBlock(const WordBlock&) = delete;
  ~WordBlock() { Release(p, bytes, mapped); }

  // Static because a Document releases its words from plain fields after taking them from a
  // parser's block. The three values must travel together: `mapped` picks the call that frees `p`,
  // and `bytes` must be the length still mapped.
  static void Release(uint64_t* p, size_t bytes, bool mapped) {
    if (p == nullptr) return;
    if (mapped)
      platform::UnmapMemory(p, bytes);
    else
      std::free(p);
  }
};

inline bool IsWs(unsigned char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
inline bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

class Parser {
 public:
  // Both arrays get half the text length in words, plus 4, and nothing checks their bounds later.
  // That is enough because an element needs at least one byte and a separator or bracket after it,
  // and a member takes five bytes or more for its two words. For `[1,2,3]`, 7 bytes reserve 7
  // words and 3 elements are stored.
  Parser(std::string_view text, bool sort)
      : text_(text),
        base_(text.data()),
        p_(text.data()),
        end_(text.data() + text.size()),
        sort_(sort),
        sorter_(text),
        out_(text.size() / 2 + 4),
        stack_(text.size() / 2 + 4) {}

  // Parses the whole text; returns the root word. The node array is handed
  // over through TakeWords.
  uint64_t Run() {
    SkipWs();
    // Finished values wait here until their container closes. A member puts its name word and then
    // its value word, so an object's range is always a run of pairs.
    uint64_t* sp = stack_.p;  // value stack top
    const char* p = p_;
    // Open containers are kept here and not on the call stack, so deep nesting cannot exhaust the
    // latter. The labels below act as states: `value` and `name` read one item, `after` decides
    // what follows it.
    std::vector<Frame> frames;
    frames.reserve(64);

  value:
    if (p >= end_) Fail(p, "unexpected end of text");
    switch (*p) {
      case '{': {
        if (frames.size() >= kMaxDepth) Fail(p, "nesting too deep");
        p = SkipWsFrom(p + 1);
        // An empty object is handled only here, right after the brace. After a comma control goes
        // straight to `name`, so `{"a":1,}` fails there. No frame is pushed and no node word is
        // written.
        if (p < end_ && *p == '}') {
          ++p;
          *sp++ = MakeWord(TObject, 0, 0);
          goto after;
        }
        // The frame remembers where the stack stood, so everything above `sp` at closing time
        // belongs to this object.
        frames.push_back({true, sp});
        goto name;
      }
      case '[': {
        if (frames.size() >= kMaxDepth) Fail(p, "nesting too deep");
        p = SkipWsFrom(p + 1);
        // As with objects, the closing bracket is accepted here only for an empty array. In `[1,]`
        // the comma leads to `value`, where `]` is an unexpected character.
        if (p < end_ && *p == ']') {
          ++p;
          *sp++ = MakeWord(TArray, 0, 0);
          goto after;
        }
        frames.push_back({false, sp});
        goto value;
      }
      case '"': *sp++ = ScanString(p); goto after;
      case 't':
        p = Literal(p, "true", 4);
        *sp++ = TTrue;
        goto after;
      case 'f':
        p = Literal(p, "false", 5);
        *sp++ = TFalse;
        goto after;
      case 'n':
        p = Literal(p, "null", 4);
        *sp++ = TNull;
        goto after;
      default:
        if (*p == '-' || IsDigit(static_cast<unsigned char>(*p))) {
          *sp++ = ScanNumber(p);
          goto after;
        }
        Fail(p, "unexpected character");
    }

  name:
    if (p >= end_ || *p != '"') Fail(p, "expected a member name");
    *sp++ = ScanString(p);
    p = SkipWsFrom(p);
    if (p >= end_ || *p != ':') Fail(p, "expected ':'");
    p = SkipWsFrom(p + 1);
    goto value;

  after:
    // With no container open the value just read is the root, and it sits at the bottom of the
    // stack. Only white space may follow it.
    if (frames.empty()) {
      p_ = p;
      SkipWs();
      if (p_ != end_) Fail(p_, "text after the value");
      return stack_.p[0];
    }
    p = SkipWsFrom(p);
    if (p >= end_) Fail(p, "unexpected end of text");
    {
      Frame& f = frames.back();
      if (*p == ',') {
        p = SkipWsFrom(p + 1);
        if (f.object) goto name;
        goto value;
      }
      if (*p != (f.object ? '}' : ']')) Fail(p, f.object ? "expected ',' or '}'" : "expected ',' or ']'");
      ++p;
      // The container's items shrink to one word on the stack. `f` refers into `frames`, so it
      // must be used before the pop. The closed container is itself a finished value, hence the
      // jump back to `after`.
      sp = Close(f, sp);
      frames.pop_back();
      goto after;
    }
  }

  // To be called once, after Run: it passes ownership of the node array to the caller and reports
  // how to release it.
  uint64_t* TakeWords(size_t& bytes, bool& mapped) {
    // Give back the untouched tail of the node array.
    uint64_t* p = out_.p;
    // A lone scalar writes no node words. Counting at least one keeps a first page mapped, so the
    // block never shrinks to nothing.
    size_t used = std::max<size_t>(outLen_, 1) * sizeof(uint64_t);
    if (out_.mapped) {
      const size_t page = 4096;
      // Rounded up to whole pages, since only whole pages can be unmapped: 5000 bytes used keep
      // 8192.
      size_t keep = (used + page - 1) / page * page;
      if (keep < out_.bytes) platform::UnmapMemory(reinterpret_cast<char*>(p) + keep, out_.bytes - keep);
      bytes = std::min(keep, out_.bytes);
      mapped = true;
    } else {
      bytes = out_.bytes;
      mapped = false;
    }
    // Clearing the pointer stops the block's destructor from freeing what the caller now owns.
    out_.p = nullptr;
    return p;
  }

 private:
  struct Frame {
    bool object;
    uint64_t* start;
  };

  [[noreturn]] void Fail(const char* at, const char* what) {
    throw ParseError(std::string(what) + " at offset " + std::to_string(at - base_), static_cast<size_t>(at - base_));
  }

  void SkipWs() { p_ = SkipWsFrom(p_); }
  // May return `end_`, so callers compare with `end_` before they read the byte.
  const char* SkipWsFrom(const char* p) const {
    while (p < end_ && IsWs(static_cast<unsigned char>(*p))) ++p;
    return p;
  }

  const char* Literal(const char* p, const char* word, size_t n) {
    // The length is tested first so that memcmp cannot read past the text. What follows the word
    // is left to `after`: in `truex` the `x` is rejected there.
    if (static_cast<size_t>(end_ - p) < n || std::memcmp(p, word, n) != 0) Fail(p, "invalid literal");
    return p + n;
  }

  // p at the opening quote; leaves p after the closing quote.
  uint64_t ScanString(const char*& pRef) {
    const char* p = pRef + 1;
    const char* start = p;
    bool esc = false;
    for (;;) {
#if defined(__SSE2__)
      const __m128i quote = _mm_set1_epi8('"');
      const __m128i bslash = _mm_set1_epi8('\\');
      // There is no unsigned byte comparison in SSE2, so the maximum with 0x1F is compared with
      // 0x1F: it is equal just for bytes up to 0x1F. A line feed (0x0A) gives 0x1F and is flagged,
      // while 0xC3 stays 0xC3 and passes, so bytes of 0x80 and above are not taken for control
      // characters.
      const __m128i ctl = _mm_set1_epi8(0x1F);
      while (end_ - p >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i m = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, bslash)),
                                 _mm_cmpeq_epi8(_mm_max_epu8(v, ctl), ctl));
        int bits = _mm_movemask_epi8(m);
        if (bits != 0) {
          // Bit k of the mask stands for byte k, so the count of trailing zeros is the distance to
          // the first special byte: a mask of 0b1000 moves `p` by 3.
          p += __builtin_ctz(static_cast<unsigned>(bits));
          goto special;
        }
        p += 16;
      }
#endif
      // Handles the last bytes of the text, fewer than 16, or the whole string where SSE2 is
      // absent.
      while (p < end_) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\' || c < 0x20) goto special;
        ++p;
      }
      Fail(p, "unterminated text");
    special:
      unsigned char c = static_cast<unsigned char>(*p);
      if (c == '"') break;
      if (c < 0x20) Fail(p, "control character in text");
      // backslash
      esc = true;
      // Makes sure that `p[1]` exists, which the error message below reads.
      if (end_ - p < 2) Fail(p, "unterminated text");
      const size_t escape = EscapeLength(p, end_);
      if (escape == 0) Fail(p, p[1] == 'u' ? "invalid \\u escape" : "invalid escape");
      // The escape is skipped as a unit, so the quote in `\"` does not end the string. Nothing is
      // decoded here, the tag just records that decoding is needed.
      p += escape;
    }
    pRef = p + 1;
    // The length field is narrower than the longest possible string, so the length is capped at
    // kMaxLen. RawOf takes that value as a sign to look for the real end again.
    const uint64_t len = std::min<uint64_t>(static_cast<uint64_t>(p - start), kMaxLen);
    return MakeWord(esc ? TStringEsc : TString, static_cast<uint64_t>(start - base_), len);
  }

  uint64_t ScanNumber(const char*& pRef) {
    const char* p = pRef;
    const char* start = p;
    if (*p == '-') ++p;
    if (p >= end_) Fail(p, "invalid number");
    // A leading zero stands alone. For `01` the number ends after the 0, and the `1` is then
    // rejected in `after`.
    if (*p == '0') {
      ++p;
    } else if (IsDigit(static_cast<unsigned char>(*p))) {
      while (p < end_ && IsDigit(static_cast<unsigned char>(*p))) ++p;
    } else {
      Fail(p, "invalid number");
    }
    if (p < end_ && *p == '.') {
      ++p;
      if (p >= end_ || !IsDigit(static_cast<unsigned char>(*p))) Fail(p, "invalid number");
      while (p < end_ && IsDigit(static_cast<unsigned char>(*p))) ++p;
    }
    if (p < end_ && (*p == 'e' || *p == 'E')) {
      ++p;
      if (p < end_ && (*p == '+' || *p == '-')) ++p;
      if (p >= end_ || !IsDigit(static_cast<unsigned char>(*p))) Fail(p, "invalid number");
      while (p < end_ && IsDigit(static_cast<unsigned char>(*p))) ++p;
    }
    pRef = p;
    const uint64_t len = std::min<uint64_t>(static_cast<uint64_t>(p - start), kMaxLen);
    return MakeWord(TNumber, static_cast<uint64_t>(start - base_), len);
  }

  // Moves a container's finished items from the stack to the node array and puts the container's
  // word in place of the first. Inner containers close first, so their words already hold final
  // positions, and sorting members moves just the words. For `[1,[2,3]]` the inner items go to 0
  // and 1, the outer ones to 2 and 3, and the root word says position 2, count 2.
  uint64_t* Close(const Frame& f, uint64_t* sp) {
    uint64_t* first = f.start;
    size_t n = static_cast<size_t>(sp - first);
    if (f.object) {
      Pair* pairs = reinterpret_cast<Pair*>(first);
      size_t members = n / 2;
      // Sorting also drops repeated names, so the count may shrink. An object's word counts
      // members, while its items take twice as many words.
      if (sort_ && members > 1) members = sorter_.Sort(pairs, members);
      n = members * 2;
      const uint64_t at = outLen_;
      std::memcpy(out_.p + outLen_, first, n * sizeof(uint64_t));
      outLen_ += n;
      *first = MakeWord(TObject, at, members);
    } else {
      const uint64_t at = outLen_;
      std::memcpy(out_.p + outLen_, first, n * sizeof(uint64_t));
      outLen_ += n;
      *first = MakeWord(TArray, at, n);
    }
    return first + 1;
  }

  std::string_view text_;
  const char* base_;
  const char* p_;
  const char* end_;
  bool sort_;
  MemberSorter sorter_;
  WordBlock out_;
  size_t outLen_ = 0;
  WordBlock stack_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Document

Document::Document() = default;

// The members start from their default initializers, so the assignment finds no words to release.
Document::Document(Document&& o) noexcept { *this = std::move(o); }

// The text view stays valid after the move because an owned text lives on the heap and only its
// pointer changes hands. Nodes hold the address of their Document, however, so nodes taken from
// `o` still refer to `o` and must be fetched again.
Document& Document::operator=(Document&& o) noexcept {
  if (this != &o) {
    WordBlock::Release(words_, capacityBytes_, mapped_);
    text_ = o.text_;
    owned_ = std::move(o.owned_);
    words_ = o.words_;
    capacityBytes_ = o.capacityBytes_;
    mapped_ = o.mapped_;
    root_ = o.root_;
    sorted_ = o.sorted_;
    o.words_ = nullptr;
    o.capacityBytes_ = 0;
  }
  return *this;
}

Document::~Document() { WordBlock::Release(words_, capacityBytes_, mapped_); }

struct ParserAccess {
  static void Fill(Document& d, std::string_view text, ParseOptions options) {
    // Must come before parsing: a node word has 31 bits for an offset, and a larger text would not
    // fit.
    if (text.size() > kMaxText) throw ParseError("text too large", 0);
    Parser parser(text, options.sortMembers);
    // Run must finish before TakeWords. If it throws, the parser's blocks free themselves and `d`
    // still owns nothing.
    d.root_ = parser.Run();
    d.words_ = parser.TakeWords(d.capacityBytes_, d.mapped_);
    d.text_ = text;
    d.sorted_ = options.sortMembers;
  }
};

Document Parse(std::string_view text, ParseOptions options) {
  Document d;
  ParserAccess::Fill(d, text, options);
  return d;
}

Document ParseCopy(std::string text, ParseOptions options) {
  Document d;
  // The string gets its own heap object because a short string keeps its bytes inside itself:
  // moving it directly would leave the document's view pointing at the old place.
  auto owned = std::make_unique<std::string>(std::move(text));
  ParserAccess::Fill(d, *owned, options);
  d.owned_ = std::move(owned);
  return d;
}

std::optional<Document> TryParse(std::string_view text, ParseOptions options) {
  // Only a syntax or size error becomes nullopt. Running out of memory still reaches the caller as
  // an exception.
  try {
    return Parse(text, options);
  } catch (const ParseError&) {
    return std::nullopt;
  }
}

// ---------------------------------------------------------------------------
// Shared helpers

namespace detail {

namespace {

// The usual object: a few names without escapes. Their first eight bytes are
// compared as one number first (names hold no byte below 0x20, so padding
// with zeros keeps the byte order).
constexpr size_t kSmallObject = 32;

// `index` is the member's position in the unsorted array, so the sort moves small keys and leaves
// the pairs alone until the end.
struct Key {
  uint64_t prefix;
  uint32_t index;
};

// Returns the first eight bytes as a big-endian number, so that comparing numbers compares bytes
// in order: `ab` gives 0x6162000000000000.
uint64_t Prefix(std::string_view text, uint64_t w) {
  const size_t off = Field1(w);
  const size_t len = std::min<size_t>(Field2(w), 8);
  uint64_t v = 0;
  // Reads eight bytes at once when the text has them, even if the name is shorter. The mask then
  // clears the bytes beyond the name: for length 2 the top 16 bits stay. Length 8 skips the mask,
  // as a shift by 64 is undefined.
  if (off + 8 <= text.size()) {
    std::memcpy(&v, text.data() + off, 8);
    v = __builtin_bswap64(v);
    if (len < 8) v &= ~(~uint64_t{0} >> (8 * len));
  } else {
    for (size_t k = 0; k < len; ++k) v |= uint64_t(static_cast<unsigned char>(text[off + k])) << (56 - 8 * k);
  }
  return v;
}

int CompareKeys(std::string_view text, const Key& a, const Key& b, const Pair* m) {
  if (a.prefix != b.prefix) return a.prefix < b.prefix ? -1 : 1;
  const uint64_t la = Field2(m[a.index].name), lb = Field2(m[b.index].name);
  // With equal prefixes and at most eight bytes each, the names have been compared in full, so no
  // text needs to be read.
  if (la <= 8 && lb <= 8) return la == lb ? 0 : (la < lb ? -1 : 1);
  return CompareNames(text, m[a.index].name, m[b.index].name);
}

// Needs at most kSmallObject members, none with an escaped name, because the prefixes are taken
// from the raw bytes.
size_t SortSmall(std::string_view text, Pair* m, size_t n) {
  Key keys[kSmallObject];
  for (size_t i = 0; i < n; ++i) keys[i] = {Prefix(text, m[i].name), static_cast<uint32_t>(i)};
  bool sorted = true;
  // The test is strict, so two equal neighbours count as unsorted and the early return cannot let
  // a repeated name through.
  for (size_t i = 1; i < n && sorted; ++i) sorted = CompareKeys(text, keys[i - 1], keys[i], m) < 0;
  if (sorted) return n;
  for (size_t i = 1; i < n; ++i) {
    Key x = keys[i];
    size_t j = i;
    // Moving only past strictly greater keys keeps equal names in text order, which the loop below
    // relies on to find the last one. `b:1, a:2, a:3` becomes `a:2, a:3, b:1`, and then `a:3, b:1`
    // with a result of 2.
    while (j > 0 && CompareKeys(text, x, keys[j - 1], m) < 0) {
      keys[j] = keys[j - 1];
      --j;
    }
    keys[j] = x;
  }
  Pair tmp[kSmallObject];
  size_t w = 0;
  for (size_t i = 0; i < n; ++i) {
    if (i + 1 < n && CompareKeys(text, keys[i], keys[i + 1], m) == 0) continue;  // keep the last
    tmp[w++] = m[keys[i].index];
  }
  std::memcpy(m, tmp, w * sizeof(Pair));
  return w;
}

}  // namespace

size_t SortMembers(std::string_view text, Pair* m, size_t n) {
  if (n < 2) return n;
  bool escaped = false;
  for (size_t i = 0; i < n && !escaped; ++i) escaped = TagOf(m[i].name) == TStringEsc;
  if (!escaped && n <= kSmallObject) return SortSmall(text, m, n);
  auto less = [text](const Pair& a, const Pair& b) { return CompareNames(text, a.name, b.name) < 0; };
  // The sort must be stable: among equal names the last in the text has to stay last, since that
  // is the one kept.
  std::stable_sort(m, m + n, less);
  size_t w = 0;
  for (size_t i = 0; i < n; ++i) {
    if (i + 1 < n && CompareNames(text, m[i].name, m[i + 1].name) == 0) continue;
    // Writing in place is fine because `w` never passes `i`.
    m[w++] = m[i];
  }
  return w;
}

namespace {
// Bits 3 to 33 of a word hold the offset. Clearing them leaves tag and length, which are the same
// for the same name at another place in the text.
constexpr uint64_t kOffsetBits = ((uint64_t{1} << 31) - 1) << 3;
}

// Unlike the other Prefix this keeps the machine's byte order, so the result serves to test for
// equality and must not be used for ordering.
inline uint64_t MemberSorter::Prefix(uint64_t name) const {
  const size_t off = Field1(name), len = std::min<size_t>(Field2(name), 8);
  uint64_t x = 0;
  if (off + 8 <= text_.size()) {
    std::memcpy(&x, text_.data() + off, 8);
    return len == 8 ? x : x & ((uint64_t{1} << (8 * len)) - 1);
  }
  std::memcpy(&x, text_.data() + off, len);
  return x;
}

// True when the object has the same names, spelled the same way and in the same order, as the one
// that filled the shape. Tag, length and first bytes settle most differences cheaply; longer names
// are compared with the text at the remembered offsets, so the text must outlive the sorter.
bool MemberSorter::SameNames(const Shape& shape, const Pair* m, size_t n) const {
  if (shape.count != n) return false;
  for (size_t i = 0; i < n; ++i) {
    const uint64_t w = m[i].name;
    if ((w & ~kOffsetBits) != shape.tagLength[i] || Prefix(w) != shape.prefix[i]) return false;
    const size_t len = Field2(w);
    if (len > 8 && std::memcmp(text_.data() + Field1(w) + 8, text_.data() + shape.offset[i] + 8, len - 8) != 0)
      return false;
  }
  return true;
}

// Objects in a list tend to repeat their names, so the order worked out for one object is reused
// for the next. On a hit the members are just copied in the stored order, without sorting.
size_t MemberSorter::Sort(Pair* m, size_t n) {
  if (n < 2) return n;
  if (n > kMaxShape) return SortMembers(text_, m, n);
  // Two slots, chosen by the count and the first name's length and first
  // bytes; a new shape takes the one that served least recently.
  const uint64_t first = Prefix(m[0].name);
  // The top five bits of the product pick the slot, and `slot ^ 1` is its partner. Both are valid
  // indexes only while kShapes is even.
  const size_t slot =
      static_cast<size_t>(((first + n * 0x9E3779B97F4A7C15ull) * 0xFF51AFD7ED558CCDull) >> 59) % kShapes;
  Shape* const a = &shapes_[slot];
  Shape* const b = &shapes_[slot ^ 1];
  Shape* found = SameNames(*a, m, n) ? a : SameNames(*b, m, n) ? b : nullptr;
  Shape& shape = found != nullptr ? *found : b->used < a->used ? *b : *a;
  shape.used = ++clock_;
  Pair tmp[kMaxShape];
  if (found == nullptr) {
    // Sort the positions, then keep the order found for the next object
    // with these names.
    Pair tagged[kMaxShape];
    for (size_t i = 0; i < n; ++i) {
      const uint64_t w = m[i].name;
      tagged[i] = {w, i};  // the position rides in the value word, which the sort does not read
      shape.tagLength[i] = w & ~kOffsetBits;
      shape.prefix[i] = Prefix(w);
      shape.offset[i] = static_cast<uint32_t>(Field1(w));
    }
    shape.count = n;
    shape.kept = SortMembers(text_, tagged, n);
    // Keeps the text position of each surviving member. For names `b, a, b` the order is 1, 2 and
    // `kept` is 2, so later objects of this shape lose the repeated name too. Positions are stored
    // in one byte, which limits how far kMaxShape can grow.
    for (size_t i = 0; i < shape.kept; ++i) shape.order[i] = static_cast<uint8_t>(tagged[i].value);
  }
  // Goes through `tmp` because an order such as 1, 0 would overwrite a member before it was read.
  for (size_t i = 0; i < shape.kept; ++i) tmp[i] = m[shape.order[i]];
  std::memcpy(m, tmp, shape.kept * sizeof(Pair));
  return shape.kept;
}

std::string_view RawOf(std::string_view text, uint64_t w) {
  const size_t off = Field1(w);
  size_t len = Field2(w);
  if (len == kMaxLen) {
    // Saturated: find the end again.
    const char* p = text.data() + off;
    const char* end = text.data() + text.size();
    if (TagOf(w) == TNumber) {
      // In a parsed text a number is followed by white space, a comma, a closing bracket or the
      // end, so this loose set of characters stops at the right place.
      const char* q = p;
      while (q < end &&
             (IsDigit(static_cast<unsigned char>(*q)) || *q == '-' || *q == '+' || *q == '.' || *q == 'e' || *q == 'E'))
        ++q;
      len = static_cast<size_t>(q - p);
    } else {
      const char* q = p;
      while (q < end && *q != '"') q += (*q == '\\') ? 2 : 1;
      len = static_cast<size_t>(q - p);
    }
  }
  return text.substr(off, len);
}

// Spreads the code point's bits over one to four bytes, six bits in each continuation byte. U+20AC
// gives E2 82 AC.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// `raw` must not point into `out`, which is cleared first. Stretches without a backslash are
// copied whole.
void DecodeEscapes(std::string_view raw, std::string& out) {
  out.clear();
  out.reserve(raw.size());
  size_t i = 0;
  const size_t n = raw.size();
  while (i < n) {
    const size_t bs = raw.find('\\', i);
    if (bs == std::string_view::npos) {
      out.append(raw.substr(i));
      break;
    }
    out.append(raw.substr(i, bs - i));
    i = bs;
    const Escape e = DecodeEscape(raw.data() + i, raw.data() + n);
    if (e.length == 0) {  // cannot happen in a parsed text
      out += '\\';
      ++i;
      continue;
    }
    AppendUtf8(out, e.cp);
    i += e.length;
  }
}

// A later call with the same scratch overwrites the decoded text, so a view must be used up before
// the next call or given a scratch of its own.
std::string_view DecodedOf(std::string_view text, uint64_t w, std::string& scratch) {
  std::string_view raw = RawOf(text, w);
  if (TagOf(w) != TStringEsc) return raw;
  DecodeEscapes(raw, scratch);
  return scratch;
}

int CompareNames(std::string_view text, uint64_t a, uint64_t b) {
  if (TagOf(a) == TString && TagOf(b) == TString) {
    std::string_view x = RawOf(text, a), y = RawOf(text, b);
    return x.compare(y);
  }
  std::string sa, sb;
  std::string_view x = DecodedOf(text, a, sa);
  std::string_view y = DecodedOf(text, b, sb);
  return x.compare(y);
}

// Collects all bytes with OR and tests the high bits once at the end: one byte of 0x80 or more
// leaves its bit set.
bool IsAscii(std::string_view s) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size();
  uint64_t acc = 0;
  while (n >= 8) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    acc |= v;
    p += 8;
    n -= 8;
  }
  while (n > 0) {
    acc |= *p++;
    --n;
  }
  return (acc & 0x8080808080808080ull) == 0;
}

// Returns `s` itself when it is well formed, so `scratch` is filled only if something has to be
// replaced.
std::string_view SanitizeUtf8(std::string_view s, std::string& scratch) {
  if (IsAscii(s)) return s;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  // Find the first bad byte; most texts have none.
  while (i < n) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    size_t len = Utf8SeqLen(p + i, n - i);
    if (len == 0) break;
    i += len;
  }
  if (i == n) return s;
  // The good part is copied in one go and the loop goes on from the first bad byte. Each bad byte
  // becomes its own U+FFFD and reading resumes at the next byte, so `a`, 0xFF, `b` turns into `a`,
  // EF BF BD, `b`.
  scratch.assign(s.data(), i);
  while (i < n) {
    if (p[i] < 0x80) {
      scratch += static_cast<char>(p[i++]);
      continue;
    }
    size_t len = Utf8SeqLen(p + i, n - i);
    if (len == 0) {
      scratch += "\xEF\xBF\xBD";
      ++i;
    } else {
      scratch.append(s.data() + i, len);
      i += len;
    }
  }
  return scratch;
}

}  // namespace detail

// ---------------------------------------------------------------------------
// Node

namespace {
const char* kEmpty = "";
}

Kind Node::kind() const {
  switch (TagOf(w_)) {
    case TNull: return Kind::Null;
    case TFalse:
    case TTrue: return Kind::Bool;
    case TNumber: return Kind::Number;
    case TString:
    case TStringEsc: return Kind::String;
    case TArray: return Kind::Array;
    default: return Kind::Object;
  }
}

bool Node::AsBool() const { return TagOf(w_) == TTrue; }

std::string_view Node::NumberText() const {
  if (TagOf(w_) != TNumber || doc_ == nullptr) return std::string_view(kEmpty, 0);
  return RawOf(doc_->text(), w_);
}

std::optional<int64_t> Node::AsInt() const {
  std::string_view t = NumberText();
  // Decided by the spelling, not the value: `1.0` and `1e3` are no integers here.
  if (t.empty() || t.find_first_of(".eE") != std::string_view::npos) return std::nullopt;
  int64_t v = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  // Digits beyond the 64-bit range, such as 9223372036854775808, make from_chars report an error
  // and give nullopt.
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;
  return v;
}

bool Node::IsInteger() const { return AsInt().has_value(); }

double Node::AsDouble() const {
  std::string_view t = NumberText();
  if (t.empty()) return 0;
  double d = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), d);
  if (r.ec == std::errc()) return d;
  // from_chars leaves `d` unchanged when the value is out of range, while strtod gives infinity
  // for `1e999`. It needs a terminated string, hence the copy.
  std::string s(t);
  return std::strtod(s.c_str(), nullptr);
}

std::string Node::AsString() const {
  std::string scratch;
  std::string_view v = AsStringView(scratch);
  // Equal pointers mean that the text was decoded into `scratch`, which can be returned as it is
  // instead of being copied again.
  if (v.data() == scratch.data()) return scratch;
  return std::string(v);
}

std::string_view Node::AsStringView(std::string& scratch) const {
  if (!IsStringTag(TagOf(w_)) || doc_ == nullptr) return std::string_view(kEmpty, 0);
  return DecodedOf(doc_->text(), w_, scratch);
}

size_t Node::Size() const {
  if (!IsContainerTag(TagOf(w_))) return 0;
  return Field2(w_);
}

Node Node::operator[](size_t i) const {
  const uint64_t* words = doc_->words();
  const uint64_t first = Field1(w_);
  // An object's words alternate between name and value, so the value of member i is at 2i + 1.
  // Neither the index nor the document pointer is checked.
  if (TagOf(w_) == TObject) return Node(doc_, words[first + 2 * i + 1]);
  return Node(doc_, words[first + i]);
}

std::string_view Node::NameView(size_t i, std::string& scratch) const {
  const uint64_t* words = doc_->words();
  return DecodedOf(doc_->text(), words[Field1(w_) + 2 * i], scratch);
}

std::string Node::Name(size_t i) const {
  std::string scratch;
  std::string_view v = NameView(i, scratch);
  if (v.data() == scratch.data()) return scratch;
  return std::string(v);
}

std::optional<Node> Node::Get(std::string_view name) const {
  if (TagOf(w_) != TObject) return std::nullopt;
  const uint64_t* words = doc_->words();
  const uint64_t first = Field1(w_);
  const size_t n = Field2(w_);
  std::string scratch;
  // Sorted documents allow a binary search by decoded name, and each name occurs once there. With
  // names `a, b, c`, a search for `c` looks at `b`, then at `c`.
  if (doc_->sorted()) {
    size_t lo = 0, hi = n;
    while (lo < hi) {
      size_t mid = (lo + hi) / 2;
      int c = DecodedOf(doc_->text(), words[first + 2 * mid], scratch).compare(name);
      if (c == 0) return Node(doc_, words[first + 2 * mid + 1]);
      if (c < 0)
        lo = mid + 1;
      else
        hi = mid;
    }
    return std::nullopt;
  }
  // The scan runs to the end and does not stop at the first hit, so the last of several equal
  // names wins, as it does in a sorted document.
  std::optional<Node> found;
  for (size_t i = 0; i < n; ++i)
    if (DecodedOf(doc_->text(), words[first + 2 * i], scratch) == name) found = Node(doc_, words[first + 2 * i + 1]);
  return found;
}

}  // namespace qrn::json
