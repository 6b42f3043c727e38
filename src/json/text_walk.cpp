// The walk of a validated text (text_walk.hpp): scalars' words, object
// indexes, and where containers end.
#include "json/text_walk.hpp"

#include <algorithm>
#include <bit>

#include "json/blocks.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qrn::json::detail {

uint64_t TextWalk::StringAt(const char*& pRef) {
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
        p += std::countr_zero(bits);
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

uint64_t TextWalk::NumberAt(const char*& pRef) {
  const char* const start = pRef;
  const char* p = start;
  const char* const end = base_ + text_.size();
  while (p != end && ((*p >= '0' && *p <= '9') || *p == '-' || *p == '+' || *p == '.' || *p == 'e' || *p == 'E')) ++p;
  pRef = p;
  const uint64_t len = std::min<uint64_t>(static_cast<uint64_t>(p - start), kMaxLen);
  return MakeWord(TNumber, static_cast<uint64_t>(start - base_), len);
}

size_t TextWalk::Index(uint64_t w, size_t& objectEnd) {
  const size_t at = Field1(w);
  // An object beyond the region whose ends are known begins a new one: its
  // member values are gone over once here, and the ends of the member values
  // inside them kept for the objects written after it.
  const bool fresh = at >= regionEnd_;
  if (fresh) {
    ends_.clear();
    hint_ = 0;
  }
  const size_t mark = index_.size();
  const char* p = SkipBlanks(base_ + at + 1);
  for (;;) {
    const uint64_t name = StringAt(p);
    p = SkipBlanks(SkipBlanks(p) + 1);  // the colon
    const uint64_t value = ValueAt(p);
    if (IsOpen(value)) p = base_ + (fresh ? Skip(Field1(value), true) : EndOf(Field1(value)));
    index_.push_back({name, value});
    p = SkipBlanks(p);
    if (*p != ',') break;
    p = SkipBlanks(p + 1);
  }
  objectEnd = static_cast<size_t>(p + 1 - base_);
  if (fresh) regionEnd_ = objectEnd;
  index_.resize(mark + SortMembers(text_, index_.data() + mark, index_.size() - mark));
  return mark;
}

size_t TextWalk::EndOf(size_t start) {
  size_t end;
  if (FindEnd(start, end)) return end;
  return Skip(start, false);  // not kept: cannot happen inside a region, but costs only time
}

bool TextWalk::FindEnd(size_t start, size_t& end) {
  const size_t n = ends_.size();
  if (n == 0) return false;
  // Objects are indexed close to the one before: search from the last find
  // outwards, by doubling steps, then halve.
  size_t lo, hi;  // the entry is in [lo, hi)
  size_t i = std::min(hint_, n - 1);
  if (ends_[i].start < start) {
    size_t step = 1;
    lo = i + 1;
    while (lo + step < n && ends_[lo + step - 1].start < start) {
      lo += step;
      step *= 2;
    }
    hi = std::min(n, lo + step);
  } else {
    size_t step = 1;
    hi = i + 1;
    while (hi > step && ends_[hi - step - 1].start >= start) {
      hi -= step;
      step *= 2;
    }
    lo = hi > step ? hi - step : 0;
  }
  const End* found =
      std::lower_bound(ends_.data() + lo, ends_.data() + hi, start, [](const End& e, size_t s) { return e.start < s; });
  if (found == ends_.data() + hi || found->start != start) return false;
  hint_ = static_cast<size_t>(found - ends_.data());
  end = found->end;
  return true;
}

size_t TextWalk::Skip(size_t start, bool keep) {
  if (open_.empty()) open_.resize(kMaxDepth + 1);
  const size_t kept = ends_.size();
  const char* const end = base_ + text_.size();
  size_t depth = 0;
  uint64_t escapeCarry = 0, inText = 0;
  char pad[kBlockBytes];
  for (size_t at = start;; at += kBlockBytes) {
    const BracketMasks m = ClassifyBrackets(BlockAt(base_ + at, end, pad));
    const uint64_t quotes = m.quote & ~EscapedBytes(m.backslash, escapeCarry);
    const uint64_t outside = ~TextBytes(quotes, inText);
    const uint64_t open = m.open & outside, close = m.close & outside;
    // Without anything kept, a block whose closing brackets cannot end the
    // container is counted whole.
    if (!keep && depth > static_cast<size_t>(std::popcount(close))) {
      depth += static_cast<size_t>(std::popcount(open) - std::popcount(close));
      continue;
    }
    for (uint64_t b = open | close; b != 0; b &= b - 1) {
      const size_t bit = static_cast<size_t>(std::countr_zero(b));
      const size_t pos = at + bit;
      if ((open >> bit) & 1) {
        open_[depth++] = static_cast<uint32_t>(pos);
        continue;
      }
      const size_t from = open_[--depth];
      if (depth == 0) {
        // Kept in the order of their closing brackets: put them in order of
        // their opening ones.
        std::sort(ends_.begin() + static_cast<std::ptrdiff_t>(kept), ends_.end(),
                  [](const End& x, const End& y) { return x.start < y.start; });
        return pos + 1;
      }
      if (keep && pos - from > 1) {
        // A member value: its colon is the byte before it, blanks aside.
        size_t k = from - 1;
        while (base_[k] == ' ' || base_[k] == '\n' || base_[k] == '\r' || base_[k] == '\t') --k;
        if (base_[k] == ':') ends_.push_back({static_cast<uint32_t>(from), static_cast<uint32_t>(pos + 1)});
      }
    }
  }
}

}  // namespace qrn::json::detail
