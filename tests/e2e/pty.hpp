// Running a shell command in a real pseudo-terminal, for the behaviour that
// depends on one (what is shown on a terminal, lines redrawn in place).
#pragma once

#include <chrono>
#include <string>

#include "harness.hpp"

namespace qrn::e2e {

struct PtyResult {
  int status = -1;     // the shell's exit status (128 + signal when killed)
  std::string screen;  // every byte the terminal received, escapes included
  bool timedOut = false;
};

// Runs `script` with bash -c in a new session whose controlling terminal is
// a fresh pseudo-terminal of 120 columns (standard input, output and error
// are the terminal unless the script redirects them), in an environment made
// of PATH (inherited) and `env`. The terminal is left as it opens, so the
// screen holds "\r\n" where a program wrote "\n".
PtyResult RunInPty(const std::string& script, const Env& env,
                   std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace qrn::e2e
