#pragma once
// I-Regexp (RFC 9485), for the JSONPath functions match and search.
// Matching runs over code points in time linear in the text, with no
// backtracking: an automaton is built lazily from the pattern's thread sets
// and cached in the program, so a byte usually costs one table look-up and
// never more than one step over the program's threads, whatever the pattern.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace qrn::json::iregexp {

struct Program;

// nullptr when `pattern` is not an I-Regexp, or when it is one beyond what
// we run (a count above 1000, groups nested deeper than 200, a program of
// more than 2048 instructions): `tooLarge` then says which.
std::shared_ptr<const Program> Compile(std::string_view pattern, bool* tooLarge = nullptr);

// Whether the whole text matches (match) or some part of it does (search).
// A byte of the text that is not well-formed UTF-8 counts as U+FFFD.
// A program caches what it learns while matching: use it from one thread
// at a time.
bool FullMatch(const Program& re, std::string_view text);
bool Search(const Program& re, std::string_view text);

// ---- internals, exposed for tests --------------------------------------------

// The same answers from the plain Pike machine (one step over every thread
// per character), the reference the automaton is checked against.
bool ReferenceFullMatch(const Program& re, std::string_view text);
bool ReferenceSearch(const Program& re, std::string_view text);

// Work done by a program's matching so far.
struct Stats {
  uint64_t steps = 0;     // threads visited while working out new states
  uint64_t misses = 0;    // transitions worked out (not found in the cache)
  uint64_t states = 0;    // states made
  uint64_t flushes = 0;   // times the cache outgrew its budget and was emptied
  size_t cacheBytes = 0;  // the most memory one cache held
};
const Stats& StatsOf(const Program& re);
// Instructions of the compiled program.
size_t ProgramSize(const Program& re);

}  // namespace qrn::json::iregexp
