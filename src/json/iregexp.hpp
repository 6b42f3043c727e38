#pragma once
// I-Regexp (RFC 9485), for the JSONPath functions match and search.
// Matching runs over code points in time linear in the text (a Pike
// machine: no backtracking), so a pattern cannot blow up on long texts.
#include <memory>
#include <string_view>

namespace qrn::json::iregexp {

struct Program;

// nullptr when `pattern` is not an I-Regexp (or needs an absurd program).
std::shared_ptr<const Program> Compile(std::string_view pattern);

// Whether the whole text matches (match) or some part of it does (search).
// A byte of the text that is not well-formed UTF-8 counts as U+FFFD.
bool FullMatch(const Program& re, std::string_view text);
bool Search(const Program& re, std::string_view text);

}  // namespace qrn::json::iregexp
