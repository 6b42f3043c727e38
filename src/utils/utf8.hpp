#pragma once
// UTF-8 sequences for the layers that print and store texts: the JSON
// library's rule, so that a sequence is well formed in one sense only.
#include <cstddef>
#include <string_view>

#include "json/utf8.hpp"

namespace qrn::utils {
using json::Utf8SeqLen;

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
