#pragma once
// UTF-8 sequences for the layers that print and store texts: the JSON
// library's rule, so that a sequence is well formed in one sense only.
#include "json/utf8.hpp"

namespace qrn::utils {
using json::Utf8SeqLen;
}  // namespace qrn::utils
