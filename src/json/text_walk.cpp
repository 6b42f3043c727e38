// The walk of a validated text (text_walk.hpp): scalars' words, object
// indexes, and where containers end.
#include "json/text_walk.hpp"

#include <algorithm>
#include <bit>

#include "json/blocks.hpp"

namespace qrn::json::detail {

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
    if (IsOpen(value))
      p = base_ + (Field1(value) == knownStart_ ? knownEnd_ : fresh ? Skip(Field1(value), true) : EndOf(Field1(value)));
    index_.push_back({name, value});
    p = SkipBlanks(p);
    if (*p != ',') break;
    p = SkipBlanks(p + 1);
  }
  objectEnd = static_cast<size_t>(p + 1 - base_);
  if (fresh) regionEnd_ = objectEnd;
  index_.resize(mark + sorter_.Sort(index_.data() + mark, index_.size() - mark));
  return mark;
}

void TextWalk::MembersInOrder(uint64_t w, std::vector<Pair>& members, std::vector<size_t>& bytes) {
  size_t objectEnd;
  const size_t mark = Index(w, objectEnd);
  members.assign(index_.begin() + static_cast<std::ptrdiff_t>(mark), index_.end());
  index_.resize(mark);
  end_ = objectEnd;
  bytes.clear();
  for (const Pair& m : members) {
    size_t n = 8 + Field2(m.name);
    if (!IsContainerTag(TagOf(m.value)))
      n += Field2(m.value);
    else if (size_t end; IsOpen(m.value) && FindEnd(Field1(m.value), end))
      n += end - Field1(m.value);
    bytes.push_back(n);
  }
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
  const TextWalkEnd* found = std::lower_bound(ends_.data() + lo, ends_.data() + hi, start,
                                              [](const TextWalkEnd& e, size_t s) { return e.start < s; });
  if (found == ends_.data() + hi || found->start != start) return false;
  hint_ = static_cast<size_t>(found - ends_.data());
  end = found->end;
  return true;
}

namespace {

// Where the container whose bracket is at `start` ends (the byte after its
// closing bracket), in a valid text. With `keep`, the non-empty containers
// inside it that are member values are added to `ends` (in the order of
// their opening brackets). `open` has room for kMaxDepth + 1 positions.
template <class Isa>
size_t SkipWith(std::string_view text, size_t start, bool keep, uint32_t* open, std::vector<TextWalkEnd>& ends) {
  const char* const base = text.data();
  const char* const end = base + text.size();
  const size_t kept = ends.size();
  size_t depth = 0;
  uint64_t escapeCarry = 0, inText = 0;
  char pad[kBlockBytes];
  for (size_t at = start;; at += kBlockBytes) {
    const BracketMasks m = Isa::Brackets(BlockAt(base + at, end, pad));
    const uint64_t quotes = m.quote & ~EscapedBytes(m.backslash, escapeCarry);
    const uint64_t outside = ~TextBytes(quotes, inText);
    const uint64_t opening = m.open & outside, closing = m.close & outside;
    // Without anything kept, a block whose closing brackets cannot end the
    // container is counted whole.
    if (!keep && depth > static_cast<size_t>(std::popcount(closing))) {
      depth += static_cast<size_t>(std::popcount(opening) - std::popcount(closing));
      continue;
    }
    for (uint64_t b = opening | closing; b != 0; b &= b - 1) {
      const size_t bit = static_cast<size_t>(std::countr_zero(b));
      const size_t pos = at + bit;
      if ((opening >> bit) & 1) {
        open[depth++] = static_cast<uint32_t>(pos);
        continue;
      }
      const size_t from = open[--depth];
      if (depth == 0) {
        // Kept in the order of their closing brackets: put them in order of
        // their opening ones.
        if (ends.size() - kept > 1)
          std::sort(ends.begin() + static_cast<std::ptrdiff_t>(kept), ends.end(),
                    [](const TextWalkEnd& x, const TextWalkEnd& y) { return x.start < y.start; });
        return pos + 1;
      }
      if (keep && pos - from > 1) {
        // A member value: its colon is the byte before it, blanks aside.
        size_t k = from - 1;
        while (base[k] == ' ' || base[k] == '\n' || base[k] == '\r' || base[k] == '\t') --k;
        if (base[k] == ':') ends.push_back({static_cast<uint32_t>(from), static_cast<uint32_t>(pos + 1)});
      }
    }
  }
}

}  // namespace

size_t TextWalk::Skip(size_t start, bool keep) {
  if (open_.empty()) open_.resize(kMaxDepth + 1);
#if QRN_JSON_AVX2
  if (isa_ == Isa::Best && HasAvx2()) return SkipWith<Avx2>(text_, start, keep, open_.data(), ends_);
#endif
  return SkipWith<Baseline>(text_, start, keep, open_.data(), ends_);
}

}  // namespace qrn::json::detail
