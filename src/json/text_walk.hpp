#pragma once
// The two ways the writers walk an answer. Not for use outside src/json.
//
// A writer sees values as node words (internal.hpp): a scalar's word points
// into the text; a container's word says whether it is empty, and the walk
// gives its elements, or its members in ascending byte order of their names
// with a repeated name keeping its last value. `first` is true for the first
// element or member.
//
//  - TreeWalk reads a parsed Document (any JSONPath match);
//  - TextWalk reads a text that passed Valid() as it stands, without a
//    document: the whole answer (`--path` empty or "$"). A scalar's word is
//    made when the walk reaches it, exactly as the parser would make it. An
//    object's members are put in order through an index of their words
//    (16 bytes a member, for the objects being written at the time); to know
//    where each member's value ends, the walk goes over a container once, and
//    keeps where the containers inside it that are member values end, so
//    that no byte is gone over again whatever the nesting.
//
// A writer must walk every non-empty container it is given (TextWalk learns
// where a container ends by walking it).
#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "json/internal.hpp"

namespace qrn::json::detail {

class TreeWalk {
 public:
  explicit TreeWalk(const Document& doc) : text_(doc.text()), words_(doc.words()) {}
  std::string_view text() const { return text_; }

  template <class F>
  void Elements(uint64_t w, F&& f) {
    const uint64_t* c = words_ + Field1(w);
    const size_t n = Field2(w);
    for (size_t i = 0; i < n; ++i) f(c[i], i == 0);
  }
  template <class F>
  void Members(uint64_t w, F&& f) {
    const uint64_t* c = words_ + Field1(w);
    const size_t n = Field2(w);
    for (size_t i = 0; i < n; ++i) f(c[2 * i], c[2 * i + 1], i == 0);
  }

 private:
  std::string_view text_;
  const uint64_t* words_;
};

// Where a container that is a member value ends (offsets in the text).
struct TextWalkEnd {
  uint32_t start, end;
};

class TextWalk {
 public:
  // `text` has passed Valid().
  explicit TextWalk(std::string_view text, Isa isa = Isa::Best)
      : text_(text), base_(text.data()), isa_(isa), sorter_(text) {}
  TextWalk(const TextWalk&) = delete;
  TextWalk& operator=(const TextWalk&) = delete;

  std::string_view text() const { return text_; }
  // The word of the top-level value.
  uint64_t Root() {
    const char* p = SkipBlanks(base_);
    return ValueAt(p);
  }

  template <class F>
  void Elements(uint64_t w, F&& f) {
    const char* p = SkipBlanks(base_ + Field1(w) + 1);
    for (bool first = true;; first = false) {
      const uint64_t v = ValueAt(p);
      f(v, first);
      if (IsOpen(v)) p = base_ + end_;  // the writer has walked it
      p = SkipBlanks(p);
      if (*p != ',') break;
      p = SkipBlanks(p + 1);
    }
    end_ = static_cast<size_t>(p + 1 - base_);
  }

  // The elements of an array from `from` (after its bracket or a comma)
  // to `stop` (a comma or its closing bracket): a slice of it.
  template <class F>
  void ElementsBetween(size_t from, size_t stop, bool first, F&& f) {
    const char* p = SkipBlanks(base_ + from);
    for (;; first = false) {
      const uint64_t v = ValueAt(p);
      f(v, first);
      if (IsOpen(v)) p = base_ + end_;
      p = SkipBlanks(p);
      if (static_cast<size_t>(p - base_) >= stop || *p != ',') break;
      p = SkipBlanks(p + 1);
    }
  }
  // The members of the object w in order, as Members gives them, each with
  // about how many bytes of the text it takes; the walk is then past it.
  void MembersInOrder(uint64_t w, std::vector<Pair>& members, std::vector<size_t>& bytes);

  // The container just written ends at `end` (walked by others).
  void SetEnd(size_t end) { end_ = end; }
  // The container at `start` ends at `end`: it is never gone over to know.
  void Known(size_t start, size_t end) {
    knownStart_ = start;
    knownEnd_ = end;
  }

  template <class F>
  void Members(uint64_t w, F&& f) {
    size_t objectEnd;
    const size_t mark = Index(w, objectEnd);
    const size_t stop = index_.size();
    for (size_t i = mark; i < stop; ++i) {
      const Pair m = index_[i];  // the index grows under nested objects
      f(m.name, m.value, i == mark);
    }
    index_.resize(mark);
    end_ = objectEnd;
  }

 private:
  static bool IsOpen(uint64_t w) { return IsContainerTag(TagOf(w)) && Field2(w) != 0; }

  // Outside texts, a valid text holds no byte below 0x20 but white space.
  static const char* SkipBlanks(const char* p) {
    while (static_cast<unsigned char>(*p) <= ' ') ++p;
    return p;
  }

  // The word of the value at p; p moves past it, except for a non-empty
  // container, where it stays on the bracket (its word's count is 1).
  uint64_t ValueAt(const char*& p) {
    switch (*p) {
      case '"': return StringAt(p);
      case '{':
      case '[': {
        const Tag tag = *p == '{' ? TObject : TArray;
        const uint64_t at = static_cast<uint64_t>(p - base_);
        const char* q = SkipBlanks(p + 1);
        if (*q == '}' || *q == ']') {
          p = q + 1;
          return MakeWord(tag, at, 0);
        }
        return MakeWord(tag, at, 1);
      }
      case 't': p += 4; return TTrue;
      case 'f': p += 5; return TFalse;
      case 'n': p += 4; return TNull;
      default: return NumberAt(p);
    }
  }

  // p at the opening quote.
  uint64_t StringAt(const char*& pRef) {
    const char* const start = pRef + 1;
    const char* p = start;
    const char* const end = base_ + text_.size();
    bool escaped = false;
    for (;;) {
#if defined(__SSE2__)
      while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')))));
        if (bits != 0) {
          p += __builtin_ctz(bits);
          goto found;
        }
        p += 16;
      }
#endif
      while (*p != '"' && *p != '\\') ++p;  // the text is valid: one of them comes
    found:
      if (*p == '"') break;
      escaped = true;
      p += 2;  // the escape's letter is never a quote that ends the text
    }
    pRef = p + 1;
    const uint64_t len = std::min<uint64_t>(static_cast<uint64_t>(p - start), kMaxLen);
    return MakeWord(escaped ? TStringEsc : TString, static_cast<uint64_t>(start - base_), len);
  }

  // p at the number's first byte.
  uint64_t NumberAt(const char*& pRef) {
    const char* const start = pRef;
    const char* const end = base_ + text_.size();
    const char* p = SkipDigits(start + (*start == '-'), end);
    if (p != end && *p == '.') p = SkipDigits(p + 1, end);
    if (p != end && (*p == 'e' || *p == 'E')) p = SkipDigits(p + 2 - (p[1] >= '0'), end);  // past a sign
    pRef = p;
    const uint64_t len = std::min<uint64_t>(static_cast<uint64_t>(p - start), kMaxLen);
    return MakeWord(TNumber, static_cast<uint64_t>(start - base_), len);
  }
  // Puts the members of the object w at the end of index_, in order;
  // returns where they start, and where the object ends.
  size_t Index(uint64_t w, size_t& objectEnd);
  // Where the non-empty container whose bracket is at `start` ends.
  size_t EndOf(size_t start);
  size_t Skip(size_t start, bool keep);
  bool FindEnd(size_t start, size_t& end);

  std::string_view text_;
  const char* base_;
  Isa isa_;
  size_t end_ = 0;  // where the container walked last ends
  size_t knownStart_ = ~size_t{0}, knownEnd_ = 0;
  std::vector<Pair> index_;
  MemberSorter sorter_;
  // Where the member values inside the object being written end, ordered by
  // their start; found while the object was indexed. regionEnd_ is where
  // that object ends: an object beyond it starts a new region.
  std::vector<TextWalkEnd> ends_;
  size_t regionEnd_ = 0;
  size_t hint_ = 0;
  std::vector<uint32_t> open_;  // Skip's open brackets
};

}  // namespace qrn::json::detail
