#pragma once
// The text 64 bytes at a time: one bit per byte for the characters that
// matter, and which of them lie inside texts. Shared by the validating pass
// and by the walk that finds where a container ends. Not for use outside
// src/json.
//
// The masks come from AVX2 where the processor has it, else from SSE2 (a
// byte loop on other processors): Baseline and Avx2 below, chosen once by
// the callers, whose loops are compiled for each.
// Texts are followed across blocks with two carries: whether the first byte
// of the next block is escaped by a backslash run, and whether it lies in a
// text.
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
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

// What the search for the end of a container looks at.
struct BracketMasks {
  uint64_t quote, backslash, open, close;
};

// The masks by the instructions every x86-64 has (SSE2), or byte by byte
// elsewhere.
struct Baseline {
  static void Tokens(const char* p, size_t blocks, TokenMasks* out) {
    for (size_t k = 0; k < blocks; ++k) out[k] = Tokens(p + k * kBlockBytes);
  }

  static TokenMasks Tokens(const char* p) {
    TokenMasks m;
#if defined(__SSE2__)
    __m128i q[4], b[4], s[4], w[4], c[4];
    for (int k = 0; k < 4; ++k) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
      q[k] = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
      b[k] = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
      // '[' and ']' with the bit 0x20 set are '{' and '}'.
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

  static BracketMasks Brackets(const char* p) {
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
};

#if defined(__x86_64__)
#define QRN_JSON_AVX2 1
// The masks 32 bytes at a time, each byte classified by two table look-ups
// (its low and its high four bits). Only where HasAvx2(); the functions are
// compiled for AVX2 on their own, so the loops that call them are not.
struct Avx2 {
  [[gnu::target("avx2"), gnu::always_inline]] static inline uint64_t Bits(__m256i a, __m256i b) {
    return uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(a))} |
           uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(b))} << 32;
  }

  // The masks of `blocks` blocks from p on (a loop here, so that a call
  // serves many blocks).
  [[gnu::target("avx2")]] static void Tokens(const char* p, size_t blocks, TokenMasks* out) {
    // Class bits: 1 ',', 2 ':', 4 a bracket, 8 a space, 16 tab, line feed or
    // carriage return, 32 below 0x20. A byte's class is the AND of the entry
    // of its low four bits and the entry of its high four bits.
    const __m256i low = _mm256_setr_epi8(8 | 32, 32, 32, 32, 32, 32, 32, 32, 32, 16 | 32, 2 | 16 | 32, 4 | 32, 1 | 32,
                                         4 | 16 | 32, 32, 32, 8 | 32, 32, 32, 32, 32, 32, 32, 32, 32, 16 | 32,
                                         2 | 16 | 32, 4 | 32, 1 | 32, 4 | 16 | 32, 32, 32);
    const __m256i high = _mm256_setr_epi8(16 | 32, 32, 1 | 8, 2, 0, 4, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 16 | 32, 32, 1 | 8,
                                          2, 0, 4, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i quote = _mm256_set1_epi8('"'), backslash = _mm256_set1_epi8('\\');
    const __m256i structural = _mm256_set1_epi8(1 | 2 | 4), blank = _mm256_set1_epi8(8 | 16),
                  control = _mm256_set1_epi8(32);
    const __m256i zero = _mm256_setzero_si256();
    for (size_t k = 0; k < blocks; ++k, p += kBlockBytes) {
      const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
      const __m256i c0 =
          _mm256_and_si256(_mm256_shuffle_epi8(low, _mm256_and_si256(v0, nibble)),
                           _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(v0, 4), nibble)));
      const __m256i c1 =
          _mm256_and_si256(_mm256_shuffle_epi8(low, _mm256_and_si256(v1, nibble)),
                           _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(v1, 4), nibble)));
      out[k].quote = Bits(_mm256_cmpeq_epi8(v0, quote), _mm256_cmpeq_epi8(v1, quote));
      out[k].backslash = Bits(_mm256_cmpeq_epi8(v0, backslash), _mm256_cmpeq_epi8(v1, backslash));
      out[k].structural = ~Bits(_mm256_cmpeq_epi8(_mm256_and_si256(c0, structural), zero),
                                _mm256_cmpeq_epi8(_mm256_and_si256(c1, structural), zero));
      out[k].blank = ~Bits(_mm256_cmpeq_epi8(_mm256_and_si256(c0, blank), zero),
                           _mm256_cmpeq_epi8(_mm256_and_si256(c1, blank), zero));
      out[k].control = ~Bits(_mm256_cmpeq_epi8(_mm256_and_si256(c0, control), zero),
                             _mm256_cmpeq_epi8(_mm256_and_si256(c1, control), zero));
    }
  }

  [[gnu::target("avx2"), gnu::noinline]] static BracketMasks Brackets(const char* p) {
    __m256i q[2], b[2], o[2], c[2];
    for (int k = 0; k < 2; ++k) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * k));
      q[k] = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('"'));
      b[k] = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\\'));
      const __m256i folded = _mm256_or_si256(v, _mm256_set1_epi8(0x20));  // '[' as '{', ']' as '}'
      o[k] = _mm256_cmpeq_epi8(folded, _mm256_set1_epi8('{'));
      c[k] = _mm256_cmpeq_epi8(folded, _mm256_set1_epi8('}'));
    }
    BracketMasks m;
    m.quote = Bits(q[0], q[1]);
    m.backslash = Bits(b[0], b[1]);
    m.open = Bits(o[0], o[1]);
    m.close = Bits(c[0], c[1]);
    return m;
  }
};

// Whether this processor has AVX2 (asked once).
inline bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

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
