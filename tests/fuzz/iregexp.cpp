// I-Regexp: the lazy automaton answers as the plain Pike machine does, for
// match and search, on a fresh program and on one whose cache is already
// warm. Input: the pattern, a NUL byte, the text.
#include "json/iregexp.hpp"

#include <cstdint>
#include <string>

#include "fuzz.hpp"

namespace qrn::fuzz {

constexpr size_t kReferenceBudget = 1'000'000;

int IRegexp(const uint8_t* data, size_t size) {
  Input in(data, size);
  const std::string pattern = in.Until('\0');
  const std::string text = in.Rest();
  bool tooLarge = false;
  const auto re = json::iregexp::Compile(pattern, &tooLarge);
  if (!re) return 0;
  Check(json::iregexp::ProgramSize(*re) <= 2048, "programs stay within the limit", pattern);
  // The texts share the program's cache: later ones start from states the
  // earlier ones made.
  const std::string texts[] = {text, text.substr(0, text.size() / 2), text + text, ""};
  for (const std::string& t : texts) {
    const bool match = json::iregexp::FullMatch(*re, t), search = json::iregexp::Search(*re, t);
    // The reference costs a step over the whole program per character: a
    // large program on a long text is only run the fast way (which must not
    // time out).
    if (json::iregexp::ProgramSize(*re) * t.size() > kReferenceBudget) continue;
    Check(match == json::iregexp::ReferenceFullMatch(*re, t), "match agrees", pattern + "\n" + t);
    Check(search == json::iregexp::ReferenceSearch(*re, t), "search agrees", pattern + "\n" + t);
  }
  return 0;
}

}  // namespace qrn::fuzz

QRN_FUZZ_TARGET(qrn::fuzz::IRegexp)
