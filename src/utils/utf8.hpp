#pragma once
// UTF-8 sequences, as the JSON and YAML writers and JSONPath read them.
#include <cstddef>
#include <string_view>

namespace qrn::utils {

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

// The offset of the first byte of `s` that is not part of well-formed UTF-8,
// or npos.
inline size_t FirstNonUtf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  for (size_t i = 0; i < s.size();) {
    const size_t len = Utf8SeqLen(p + i, s.size() - i);
    if (len == 0) return i;
    i += len;
  }
  return std::string_view::npos;
}

}  // namespace qrn::utils
