#pragma once
// The text 64 bytes at a time: one bit per byte for the characters that
// matter, and which of them lie inside texts. Shared by the validating pass
// and by the walk that finds where a container ends. Not for use outside
// src/json.
//
// The masks come from four 16-byte SSE2 compares (a byte loop elsewhere).
// Texts are followed across blocks with two carries: whether the first byte
// of the next block is escaped by a backslash run, and whether it lies in a
// text.
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qrn::json::detail {

constexpr size_t kBlockBytes = 64;

// A block at p; when fewer than 64 bytes are left before `end`, the rest is
// copied to `pad` and filled with spaces (white space outside a text, plain
// bytes inside one).
inline const char* BlockAt(const char* p, const char* end, char (&pad)[kBlockBytes]) {
  if (end - p >= static_cast<std::ptrdiff_t>(kBlockBytes)) return p;
  std::memset(pad, ' ', kBlockBytes);
  std::memcpy(pad, p, static_cast<size_t>(end - p));
  return pad;
}

#if defined(__SSE2__)
inline uint64_t Bits(__m128i a, __m128i b, __m128i c, __m128i d) {
  return uint64_t{static_cast<uint32_t>(_mm_movemask_epi8(a))} |
         uint64_t{static_cast<uint32_t>(_mm_movemask_epi8(b))} << 16 |
         uint64_t{static_cast<uint32_t>(_mm_movemask_epi8(c))} << 32 |
         uint64_t{static_cast<uint32_t>(_mm_movemask_epi8(d))} << 48;
}
#endif

// What the validating pass looks at.
struct TokenMasks {
  uint64_t quote, backslash, structural, blank, control;
};

inline TokenMasks ClassifyTokens(const char* p) {
  TokenMasks m;
#if defined(__SSE2__)
  __m128i q[4], b[4], s[4], w[4], c[4];
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    q[k] = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
    b[k] = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
    // '[' ']' '{' '}' differ from each other in bits 0x20 and 0x06 only.
    const __m128i folded = _mm_or_si128(v, _mm_set1_epi8(0x20));
    const __m128i bracket =
        _mm_or_si128(_mm_cmpeq_epi8(folded, _mm_set1_epi8('{')), _mm_cmpeq_epi8(folded, _mm_set1_epi8('}')));
    s[k] = _mm_or_si128(bracket,
                        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(',')), _mm_cmpeq_epi8(v, _mm_set1_epi8(':'))));
    w[k] = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
                        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\t'))));
    c[k] = _mm_cmpeq_epi8(_mm_max_epu8(v, _mm_set1_epi8(0x1F)), _mm_set1_epi8(0x1F));
  }
  m.quote = Bits(q[0], q[1], q[2], q[3]);
  m.backslash = Bits(b[0], b[1], b[2], b[3]);
  m.structural = Bits(s[0], s[1], s[2], s[3]);
  m.blank = Bits(w[0], w[1], w[2], w[3]);
  m.control = Bits(c[0], c[1], c[2], c[3]);
#else
  m = {};
  for (size_t i = 0; i < kBlockBytes; ++i) {
    const unsigned char x = static_cast<unsigned char>(p[i]);
    const uint64_t bit = uint64_t{1} << i;
    if (x == '"') m.quote |= bit;
    if (x == '\\') m.backslash |= bit;
    if (x == '{' || x == '}' || x == '[' || x == ']' || x == ',' || x == ':') m.structural |= bit;
    if (x == ' ' || x == '\n' || x == '\r' || x == '\t') m.blank |= bit;
    if (x < 0x20) m.control |= bit;
  }
#endif
  return m;
}

// What the search for the end of a container looks at.
struct BracketMasks {
  uint64_t quote, backslash, open, close;
};

inline BracketMasks ClassifyBrackets(const char* p) {
  BracketMasks m;
#if defined(__SSE2__)
  __m128i q[4], b[4], o[4], c[4];
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    q[k] = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
    b[k] = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
    const __m128i folded = _mm_or_si128(v, _mm_set1_epi8(0x20));  // '[' as '{', ']' as '}'
    o[k] = _mm_cmpeq_epi8(folded, _mm_set1_epi8('{'));
    c[k] = _mm_cmpeq_epi8(folded, _mm_set1_epi8('}'));
  }
  m.quote = Bits(q[0], q[1], q[2], q[3]);
  m.backslash = Bits(b[0], b[1], b[2], b[3]);
  m.open = Bits(o[0], o[1], o[2], o[3]);
  m.close = Bits(c[0], c[1], c[2], c[3]);
#else
  m = {};
  for (size_t i = 0; i < kBlockBytes; ++i) {
    const char x = p[i];
    const uint64_t bit = uint64_t{1} << i;
    if (x == '"') m.quote |= bit;
    if (x == '\\') m.backslash |= bit;
    if (x == '{' || x == '[') m.open |= bit;
    if (x == '}' || x == ']') m.close |= bit;
  }
#endif
  return m;
}

// The bytes escaped by a backslash: those that follow a run of an odd number
// of backslashes. `carry` says whether the block's first byte is escaped
// (a run ended the block before) and is updated for the next block.
//
// A run that starts on an even bit, shifted by one and added to the odd bits,
// carries through the run and leaves its parity in the byte after it; the
// same for runs starting on odd bits with the roles of the bits exchanged.
inline uint64_t EscapedBytes(uint64_t backslash, uint64_t& carry) {
  if (backslash == 0) {
    const uint64_t escaped = carry;
    carry = 0;
    return escaped;
  }
  constexpr uint64_t kOddBits = 0xAAAAAAAAAAAAAAAAull;
  const uint64_t starts = backslash & ~carry;  // a backslash that is itself escaped escapes nothing
  const uint64_t code = (((starts << 1) | kOddBits) - starts) ^ kOddBits;
  const uint64_t escaped = code ^ (backslash | carry);
  carry = (code & backslash) >> 63;
  return escaped;
}

// Bit i set when an odd number of bits at or below i are set in x.
inline uint64_t PrefixXor(uint64_t x) {
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x;
}

// The bytes inside texts: an opening quote and what follows it, up to and
// without the closing quote. `quotes` are the unescaped quotes; `inText` is
// all ones when the block starts inside a text, and is updated.
inline uint64_t TextBytes(uint64_t quotes, uint64_t& inText) {
  const uint64_t inside = PrefixXor(quotes) ^ inText;
  inText = static_cast<uint64_t>(static_cast<int64_t>(inside) >> 63);
  return inside;
}

}  // namespace qrn::json::detail
