// A program run in a real pseudo-terminal, for what only a terminal shows:
// prompts, CTRL+C turned into SIGINT by the terminal driver, a shell's view of
// an interrupted command.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "harness.hpp"

namespace qrn::e2e {

class Terminal {
 public:
  // Starts `argv` as the session leader of a new pseudo-terminal, with an
  // environment made only of `env`.
  Terminal(const std::vector<std::string>& argv, const Env& env);
  // An interactive bash (no start-up files, prompt "$ ") with build/qrn first
  // on PATH and HOME set to `home`.
  static Terminal Bash(const Home& home, const Env& env = {});
  ~Terminal();
  Terminal(Terminal&& other) noexcept;
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Keys as typed: "\r" is ENTER, "\x03" is CTRL+C.
  void Type(const std::string& keys);
  // Reads the screen until `text` appears after the previous match (then the
  // next search starts after it); false when the time limit runs out first.
  bool WaitFor(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Everything the terminal has shown so far.
  const std::string& Screen() const { return screen_; }
  // Ends the terminal's program (SIGHUP, then SIGKILL) and returns its status.
  int Close();

 private:
  void readSome(int timeoutMs);
  pid_t pid_ = -1;
  int master_ = -1;
  std::string screen_;
  size_t mark_ = 0;
};

}  // namespace qrn::e2e
