#include "pr/pr.hpp"

#include <cstdio>

#include "env/env.hpp"
#include "utils/utils.hpp"

namespace qrn::pr {

void Out(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void Err(std::string_view text) {
  std::fflush(stdout);
  std::fwrite(text.data(), 1, text.size(), stderr);
}

bool DebugEnabled() { return env::Options().debug; }

void Debug(std::string_view line) {
  if (!DebugEnabled()) return;
  std::string s(line);
  s += '\n';
  Err(s);
}

void Prompt(std::string_view message) {
  std::string s(message);
  s += '\n';
  Err(s);
  // One byte and no more: ENTER continues, and so does a closed or failing
  // input. Whatever follows stays unread for the command.
  (void)std::fgetc(stdin);
}

void Fail(std::string_view message) { throw Failure{std::string(message)}; }

}  // namespace qrn::pr
