#pragma once
// The escaping of texts inside JSON strings, shared by the JSON writer of
// src/json and utils::JsonQuote. It lives at the bottom layer
// (src/utils/json_string.cpp) so that utils needs nothing from json.
#include <cstddef>

namespace qrn::utils {

// Writes the JSON string content of the n bytes at `in` (no quotes) at `out`
// and returns the end of what was written. `out` must have room for 6 * n
// bytes. Escapes: \" \\ \n \r \t \b \f, other control characters as \u00xx,
// "<" ">" "&" as \u003c \u003e \u0026, U+2028 and U+2029 as \u2028 \u2029,
// every byte that is not part of a well-formed UTF-8 sequence as \ufffd;
// everything else as it is. A well-formed sequence cut by the end of the
// input counts as bad bytes, so cut long texts before a lead byte (see
// JsonEscapeCut).
char* EscapeJsonText(const char* in, size_t n, char* out);

// A cut point at or before `n` (and after 0 when n >= 4) that does not split
// a UTF-8 sequence; `in` holds more than n bytes (the cut is inside a text).
size_t JsonEscapeCut(const char* in, size_t n);

}  // namespace qrn::utils
