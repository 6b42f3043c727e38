#pragma once
// UTF-8 sequences, as the JSON and YAML writers and JSONPath read them (and
// the console and the configuration store, through utils/utf8.hpp).
#include <cstddef>

namespace qrn::json {

// Length of the well-formed UTF-8 sequence starting at p (at most n bytes
// available), or 0 when the byte at p does not start one.
inline size_t Utf8SeqLen(const unsigned char* p, size_t n) {
  const unsigned c = p[0];
  if (c < 0x80) return 1;
  if (c < 0xC2) return 0;
  if (c < 0xE0) return (n >= 2 && (p[1] & 0xC0) == 0x80) ? 2 : 0;
  if (c < 0xF0) {
    if (n < 3 || (p[2] & 0xC0) != 0x80) return 0;
    const unsigned c1 = p[1];
    if (c == 0xE0) return (c1 >= 0xA0 && c1 <= 0xBF) ? 3 : 0;
    if (c == 0xED) return (c1 >= 0x80 && c1 <= 0x9F) ? 3 : 0;
    return (c1 & 0xC0) == 0x80 ? 3 : 0;
  }
  if (c < 0xF5) {
    if (n < 4 || (p[2] & 0xC0) != 0x80 || (p[3] & 0xC0) != 0x80) return 0;
    const unsigned c1 = p[1];
    if (c == 0xF0) return (c1 >= 0x90 && c1 <= 0xBF) ? 4 : 0;
    if (c == 0xF4) return (c1 >= 0x80 && c1 <= 0x8F) ? 4 : 0;
    return (c1 & 0xC0) == 0x80 ? 4 : 0;
  }
  return 0;
}

}  // namespace qrn::json
