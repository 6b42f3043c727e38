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
// kEndsScalar or the end of the text.
[[gnu::always_inline]] inline bool ValidScalar(const char* p, const char* end) {
  const char* q = p;
  switch (*p) {
    case 't': q = end - p >= 4 && std::memcmp(p, "true", 4) == 0 ? p + 4 : p; break;
    case 'f': q = end - p >= 5 && std::memcmp(p, "false", 5) == 0 ? p + 5 : p; break;
    case 'n': q = end - p >= 4 && std::memcmp(p, "null", 4) == 0 ? p + 4 : p; break;
    default: {
      if (*q == '-') ++q;
      if (q == end || !IsDigit(*q)) return false;
      q = *q == '0' ? q + 1 : SkipDigits(q, end);
      if (q != end && *q == '.') {
        ++q;
        if (q == end || !IsDigit(*q)) return false;
        q = SkipDigits(q, end);
      }
      if (q != end && (*q == 'e' || *q == 'E')) {
        ++q;
        if (q != end && (*q == '+' || *q == '-')) ++q;
        if (q == end || !IsDigit(*q)) return false;
        q = SkipDigits(q, end);
      }
    }
  }
  return q != p && (q == end || kEndsScalar[static_cast<unsigned char>(*q)]);
}

template <class Isa>
bool ValidWith(std::string_view text) {
  if (text.size() > kMaxText) return false;
  const char* const base = text.data();
  const size_t n = text.size();

  enum State : uint8_t {
    kValue,         // a value (after ':' or ',' in an array, or at the start)
    kValueOrClose,  // after '['
    kNameOrClose,   // after '{'
    kName,          // after ',' in an object
    kColon,         // after a member name
    kAfter,         // after a value inside a container
    kDone,          // after the top-level value
  };
  State state = kValue;
  // Bit d: whether the container at depth d (0 the outermost) is an object;
  // `object` is that bit for the innermost one.
  uint64_t objects[kMaxDepth / 64 + 1];
  size_t depth = 0;
  bool object = false;

  // The masks are made for a batch of blocks at a time, then read.
  constexpr size_t kBatch = 16;
  TokenMasks batch[kBatch];
  size_t inBatch = 0, next = 0;
  uint64_t escapeCarry = 0, inText = 0, scalarCarry = 0;
  char pad[kBlockBytes];
  for (size_t at = 0; at < n; at += kBlockBytes) {
    if (next == inBatch) {
      const size_t whole = (n - at) / kBlockBytes;
      if (whole > 0) {
        inBatch = std::min(whole, kBatch);
        Isa::Tokens(base + at, inBatch, batch);
      } else {
        inBatch = 1;
        Isa::Tokens(BlockAt(base + at, base + n, pad), 1, batch);
      }
      next = 0;
    }
    const TokenMasks& m = batch[next++];
    const uint64_t escaped = EscapedBytes(m.backslash, escapeCarry);
    const uint64_t quotes = m.quote & ~escaped;
    const uint64_t inside = TextBytes(quotes, inText);
    if ((m.control & inside) != 0) return false;
    for (uint64_t e = escaped & inside; e != 0; e &= e - 1)
      if (EscapeLength(base + at + static_cast<size_t>(std::countr_zero(e)) - 1, base + n) == 0) return false;
    // Outside texts: brackets, commas and colons; the first byte of each
    // run of other bytes (a number or a word, or something invalid).
    const uint64_t outside = ~(inside | quotes);
    const uint64_t scalar = outside & ~(m.blank | m.structural);
    const uint64_t scalarStart = scalar & ~((scalar << 1) | scalarCarry);
    scalarCarry = scalar >> 63;
    const char* const block = base + at;
    for (uint64_t t = (m.structural & outside) | (quotes & inside) | scalarStart; t != 0; t &= t - 1) {
      const char* const p = block + std::countr_zero(t);
      const char c = *p;
      switch (state) {
        case kAfter:
          if (c == ',') {
            state = object ? kName : kValue;
            continue;
          }
          if (c != (object ? '}' : ']')) return false;
          goto close;
        case kName:
          if (c != '"') return false;
          state = kColon;
          continue;
        case kColon:
          if (c != ':') return false;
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
            if (depth >= kMaxDepth) return false;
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
          if (c == '}' || c == ']' || c == ',' || c == ':' || !ValidScalar(p, base + n)) return false;
          state = depth == 0 ? kDone : kAfter;
          continue;
        case kNameOrClose:
          if (c == '}') goto close;
          if (c != '"') return false;
          state = kColon;
          continue;
        case kDone: return false;
      }
    close:
      if (--depth == 0) {
        state = kDone;
      } else {
        state = kAfter;
        object = (objects[(depth - 1) / 64] >> ((depth - 1) % 64)) & 1;
      }
    }
  }
  return state == kDone && inText == 0;
}

}  // namespace

bool Valid(std::string_view text, Isa isa) {
#if QRN_JSON_AVX2
  if (isa == Isa::Best && HasAvx2()) return ValidWith<Avx2>(text);
#endif
  return ValidWith<Baseline>(text);
}

}  // namespace qrn::json::detail
