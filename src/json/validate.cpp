// The validating pass: whether a text is one JSON value as the parser reads
// it, without building anything. It lets an answer be written straight from
// its text once the whole of it is known to be JSON.
//
// The text is classified 64 bytes at a time (blocks.hpp); what is left is a
// walk over the bytes that begin something outside texts (a bracket, a
// comma or colon, an opening quote, the first byte of a number or a word)
// through a small state machine. Texts are checked in the masks (no control
// character inside one) and at each escaped byte; numbers and words at their
// first byte. The nesting is kept as one bit per level in a fixed array, so
// nothing is allocated.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "json/blocks.hpp"
#include "json/internal.hpp"

namespace qrn::json::detail {

namespace {

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The bytes that may follow a number or a word: white space, a bracket, a
// comma, a colon or a quote (what follows then decides).
constexpr std::array<bool, 256> kEndsScalar = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : std::string_view(" \n\r\t,:[]{}\"")) t[c] = true;
  return t;
}();

// Whether a number or a word starts at p and is followed by one of
// kEndsScalar or the end of the text: 1 yes, 0 no, 2 not known yet (the
// scalar reaches `end`, and more of the text may follow; never when kFinal).
template <bool kFinal>
[[gnu::always_inline]] inline int CheckScalar(const char* p, const char* end) {
  constexpr int kCut = kFinal ? 0 : 2;
  const char* q = p;
  switch (*p) {
    case 't':
      if (!kFinal && end - p < 5) return 2;
      q = end - p >= 4 && std::memcmp(p, "true", 4) == 0 ? p + 4 : p;
      break;
    case 'f':
      if (!kFinal && end - p < 6) return 2;
      q = end - p >= 5 && std::memcmp(p, "false", 5) == 0 ? p + 5 : p;
      break;
    case 'n':
      if (!kFinal && end - p < 5) return 2;
      q = end - p >= 4 && std::memcmp(p, "null", 4) == 0 ? p + 4 : p;
      break;
    default: {
      if (*q == '-') ++q;
      if (q == end) return kCut;
      if (!IsDigit(*q)) return 0;
      q = *q == '0' ? q + 1 : SkipDigits(q, end);
      if (q != end && *q == '.') {
        ++q;
        if (q == end) return kCut;
        if (!IsDigit(*q)) return 0;
        q = SkipDigits(q, end);
      }
      if (q != end && (*q == 'e' || *q == 'E')) {
        ++q;
        if (q != end && (*q == '+' || *q == '-')) ++q;
        if (q == end) return kCut;
        if (!IsDigit(*q)) return 0;
        q = SkipDigits(q, end);
      }
    }
  }
  if (q == p) return 0;
  if (q == end) return kFinal ? 1 : 2;
  return kEndsScalar[static_cast<unsigned char>(*q)] ? 1 : 0;
}

enum State : uint8_t {
  kValue,         // a value (after ':' or ',' in an array, or at the start)
  kValueOrClose,  // after '['
  kNameOrClose,   // after '{'
  kName,          // after ',' in an object
  kColon,         // after a member name
  kAfter,         // after a value inside a container
  kDone,          // after the top-level value
};

// The pass over the blocks of text[s.seen, avail): all of them when kFinal
// (the text ends at avail), else the whole blocks that leave at least one
// block after them (so that an escape or a word is always whole; a number
// that reaches avail is checked again on the next call).
template <class Isa, bool kFinal>
void RunWith(CheckState& s, const char* const base, const size_t n) {
  if (s.verdict != CheckState::kGoing) return;
  const auto refuse = [&](CheckState::Verdict v, size_t at) {
    s.verdict = v;
    s.failedAt = at;
  };
  if (n > kMaxText) return refuse(CheckState::kNotJson, kMaxText);
  if (s.pendingScalar != CheckState::kNone) {
    const int r = CheckScalar<kFinal>(base + s.pendingScalar, base + n);
    if (r == 0) return refuse(CheckState::kNotJson, s.pendingScalar);
    if (r == 1) s.pendingScalar = CheckState::kNone;
  }
  const size_t limit = kFinal ? n : (n >= 2 * kBlockBytes ? (n - kBlockBytes) / kBlockBytes * kBlockBytes : 0);
  if (s.seen >= limit) {
    if (kFinal)
      s.verdict = s.state == kDone && s.inText == 0 && s.pendingScalar == CheckState::kNone ? CheckState::kJson
                                                                                            : CheckState::kNotJson;
    if (kFinal && s.verdict == CheckState::kNotJson) s.failedAt = n;
    return;
  }

  State state = static_cast<State>(s.state);
  size_t depth = s.depth;
  bool object = s.object;
  uint64_t* const objects = s.objects;
  uint64_t escapeCarry = s.escapeCarry, inText = s.inText, scalarCarry = s.scalarCarry;
  size_t open2 = s.open2;
  size_t nextSplit1 = s.nextSplit1, nextSplit2 = s.nextSplit2;
  const size_t sliceBytes = s.sliceBytes;
  const char* const end = base + n;

  // The masks are made for a batch of blocks at a time, then read.
  constexpr size_t kBatch = 16;
  TokenMasks batch[kBatch];
  size_t inBatch = 0, next = 0;
  char pad[kBlockBytes];
  size_t at = s.seen;
  bool failed = false;
  CheckState::Verdict why = CheckState::kNotJson;
  const char* where = nullptr;
  for (; at < limit; at += kBlockBytes) {
    if (next == inBatch) {
      const size_t whole = (limit - at) / kBlockBytes;
      if (whole > 0) {
        inBatch = std::min(whole, kBatch);
        Isa::Tokens(base + at, inBatch, batch);
      } else {
        inBatch = 1;
        Isa::Tokens(BlockAt(base + at, end, pad), 1, batch);
      }
      next = 0;
    }
    const TokenMasks& m = batch[next++];
    const uint64_t escaped = EscapedBytes(m.backslash, escapeCarry);
    const uint64_t quotes = m.quote & ~escaped;
    const uint64_t inside = TextBytes(quotes, inText);
    const char* const block = base + at;
    if ((m.control & inside) != 0) {
      failed = true;
      where = block + std::countr_zero(m.control & inside);
      break;
    }
    for (uint64_t e = escaped & inside; e != 0; e &= e - 1) {
      const char* const b = block + std::countr_zero(e) - 1;
      if (EscapeLength(b, end) == 0) {
        failed = true;
        where = b;
        break;
      }
    }
    if (failed) break;
    // Outside texts: brackets, commas and colons; the first byte of each
    // run of other bytes (a number or a word, or something invalid).
    const uint64_t outside = ~(inside | quotes);
    const uint64_t scalar = outside & ~(m.blank | m.structural);
    const uint64_t scalarStart = scalar & ~((scalar << 1) | scalarCarry);
    scalarCarry = scalar >> 63;
    for (uint64_t t = (m.structural & outside) | (quotes & inside) | scalarStart; t != 0; t &= t - 1) {
      const char* const p = block + std::countr_zero(t);
      const char c = *p;
      switch (state) {
        case kAfter:
          if (c == ',') {
            state = object ? kName : kValue;
            // Where the elements of the top-level container, and of an
            // array inside it, may be cut into slices for rendering.
            if (depth <= 2) [[unlikely]] {
              const size_t pos = static_cast<size_t>(p - base);
              if (depth == 1) {
                if (pos >= nextSplit1) {
                  s.splits.push_back({static_cast<uint32_t>(s.rootOpen), static_cast<uint32_t>(pos)});
                  nextSplit1 = pos + sliceBytes;
                }
              } else if (!object && pos >= nextSplit2) {
                s.splits.push_back({static_cast<uint32_t>(open2), static_cast<uint32_t>(pos)});
                nextSplit2 = pos + sliceBytes;
              }
            }
            continue;
          }
          if (c != (object ? '}' : ']')) goto bad;
          goto close;
        case kName:
          if (c != '"') goto bad;
          state = kColon;
          continue;
        case kColon:
          if (c != ':') goto bad;
          state = kValue;
          continue;
        case kValueOrClose:
          if (c == ']') goto close;
          [[fallthrough]];
        case kValue:
          if (c == '"') {
            state = depth == 0 ? kDone : kAfter;
            continue;
          }
          if (c == '{' || c == '[') {
            if (depth >= kMaxDepth) {
              why = CheckState::kTooDeep;
              goto bad;
            }
            if (depth <= 1) [[unlikely]] {
              if (depth == 0)
                s.rootOpen = static_cast<size_t>(p - base);
              else
                open2 = static_cast<size_t>(p - base);
            }
            const uint64_t bit = uint64_t{1} << (depth % 64);
            object = c == '{';
            if (object) {
              objects[depth / 64] |= bit;
              state = kNameOrClose;
            } else {
              objects[depth / 64] &= ~bit;
              state = kValueOrClose;
            }
            ++depth;
            continue;
          }
          if (c == '}' || c == ']' || c == ',' || c == ':') goto bad;
          if (const int r = CheckScalar<kFinal>(p, end); r != 1) {
            if (r == 0) goto bad;
            s.pendingScalar = static_cast<size_t>(p - base);
          }
          state = depth == 0 ? kDone : kAfter;
          continue;
        case kNameOrClose:
          if (c == '}') goto close;
          if (c != '"') goto bad;
          state = kColon;
          continue;
        case kDone: goto bad;
      }
    close:
      if (--depth == 0) {
        state = kDone;
        s.rootEnd = static_cast<size_t>(p - base) + 1;
      } else {
        state = kAfter;
        object = (objects[(depth - 1) / 64] >> ((depth - 1) % 64)) & 1;
        if (depth == 1) [[unlikely]] {
          const size_t pos = static_cast<size_t>(p - base) + 1;
          if (pos - open2 >= sliceBytes) s.large.push_back({static_cast<uint32_t>(open2), static_cast<uint32_t>(pos)});
        }
      }
      continue;
    bad:
      failed = true;
      where = p;
      break;
    }
    if (failed) break;
  }
  if (failed) return refuse(why, static_cast<size_t>(where - base));
  s.seen = at;
  s.state = state;
  s.depth = depth;
  s.object = object;
  s.escapeCarry = escapeCarry;
  s.inText = inText;
  s.scalarCarry = scalarCarry;
  s.open2 = open2;
  s.nextSplit1 = nextSplit1;
  s.nextSplit2 = nextSplit2;
  if (kFinal) {
    const bool json = state == kDone && inText == 0 && s.pendingScalar == CheckState::kNone;
    s.verdict = json ? CheckState::kJson : CheckState::kNotJson;
    if (!json) s.failedAt = n;
  }
}

constexpr size_t kNoSlices = ~size_t{0} >> 1;

template <bool kFinal>
void Run(CheckState& s, std::string_view text) {
#if QRN_JSON_AVX2
  if (s.isa == Isa::Best && HasAvx2()) return RunWith<Avx2, kFinal>(s, text.data(), text.size());
#endif
  RunWith<Baseline, kFinal>(s, text.data(), text.size());
}

}  // namespace

bool Valid(std::string_view text, Isa isa) {
  CheckState s;
  s.isa = isa;
  s.sliceBytes = s.nextSplit1 = s.nextSplit2 = kNoSlices;
  Run<true>(s, text);
  return s.verdict == CheckState::kJson;
}

void CheckState::Feed(std::string_view text) { Run<false>(*this, text); }
void CheckState::Finish(std::string_view text) { Run<true>(*this, text); }

}  // namespace qrn::json::detail
