// The escaping of texts inside JSON strings, as answers are written: the
// JSON writer's, and utils::JsonQuote's through json::JsonQuote.
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "json/internal.hpp"

namespace qrn::json::detail {
namespace {

// Bytes written as they are.
struct PlainTable {
  // Indexed by unsigned byte value. Bytes from 0x80 up stay false, so a multi-byte sequence ends
  // the run and EscapeJsonText checks it.
  bool plain[256];
  constexpr PlainTable() : plain() {
    for (int c = 0x20; c < 0x80; ++c) plain[c] = true;
    plain[static_cast<unsigned char>('"')] = false;
    plain[static_cast<unsigned char>('\\')] = false;
    plain[static_cast<unsigned char>('<')] = false;
    plain[static_cast<unsigned char>('>')] = false;
    plain[static_cast<unsigned char>('&')] = false;
  }
};
constexpr PlainTable kPlain;
constexpr char kHex[] = "0123456789abcdef";

// End of the run of bytes written as they are that starts at i.
inline size_t PlainRun(const unsigned char* p, size_t i, size_t n) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i bslash = _mm_set1_epi8('\\');
  const __m128i lt = _mm_set1_epi8('<');
  const __m128i gt = _mm_set1_epi8('>');
  const __m128i amp = _mm_set1_epi8('&');
  const __m128i ctl = _mm_set1_epi8(0x1F);
  // Loads only whole 16-byte blocks, never past n; the table loop below takes the tail. Both must
  // stop at the same bytes, or the output would depend on a byte's position.
  while (i + 16 <= n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    __m128i m = _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, bslash));
    m = _mm_or_si128(m, _mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, gt)));
    // SSE2 has no unsigned byte comparison, so max(v, 0x1F) == 0x1F stands for v <= 0x1F: 0x0A
    // gives 0x1F and stops, 0x20 stays 0x20 and passes.
    m = _mm_or_si128(m, _mm_or_si128(_mm_cmpeq_epi8(v, amp), _mm_cmpeq_epi8(_mm_max_epu8(v, ctl), ctl)));
    const unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(m) | _mm_movemask_epi8(v));  // v: bytes >= 0x80
    // Bit k belongs to byte k, so the lowest set bit is the first stop: bits 0x0048 give i + 3.
    // The zero test matters because __builtin_ctz(0) is undefined.
    if (bits != 0) return i + static_cast<size_t>(__builtin_ctz(bits));
    i += 16;
  }
#endif
  while (i < n && kPlain.plain[p[i]]) ++i;
  return i;
}

}  // namespace

char* EscapeJsonText(const char* in, size_t n, char* out) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(in);
  size_t i = 0;
  while (i < n) {
    size_t j = PlainRun(p, i, n);
    if (j > i) {
      std::memcpy(out, in + i, j - i);
      out += j - i;
      i = j;
      // Without this, p[i] below would read past the input.
      if (i == n) break;
    }
    const unsigned char c = p[i];
    if (c < 0x80) {
      *out++ = '\\';
      switch (c) {
        case '"': *out++ = '"'; break;
        case '\\': *out++ = '\\'; break;
        case '\n': *out++ = 'n'; break;
        case '\r': *out++ = 'r'; break;
        case '\t': *out++ = 't'; break;
        case '\b': *out++ = 'b'; break;
        case '\f': *out++ = 'f'; break;
        default:  // other control characters, < > &
          *out++ = 'u';
          *out++ = '0';
          *out++ = '0';
          *out++ = kHex[c >> 4];
          *out++ = kHex[c & 15];
      }
      ++i;
      continue;
    }
    const size_t len = Utf8SeqLen(p + i, n - i);
    if (len == 0) {
      std::memcpy(out, "\\ufffd", 6);
      out += 6;
      // Skips one byte only, so the next one is tried as the start of a sequence.
      ++i;
    } else if (len == 3 && c == 0xE2 && p[i + 1] == 0x80 && (p[i + 2] == 0xA8 || p[i + 2] == 0xA9)) {
      std::memcpy(out, p[i + 2] == 0xA8 ? "\\u2028" : "\\u2029", 6);
      out += 6;
      i += 3;
    } else {
      std::memcpy(out, in + i, len);
      out += len;
      i += len;
    }
  }
  return out;
}

size_t JsonEscapeCut(const char* in, size_t n) {
  size_t k = n;
  // A sequence has at most three continuation bytes, so three steps back reach its lead byte. With
  // E2 82 AC at 3 to 5 and n = 5, k goes 5, 4, 3.
  for (int back = 0; back < 3 && k > 0 && (static_cast<unsigned char>(in[k]) & 0xC0) == 0x80; ++back) --k;
  // Falling back to n keeps the cut from being empty when n > 0, even if it splits a sequence.
  return k == 0 ? n : k;
}

}  // namespace qrn::json::detail
