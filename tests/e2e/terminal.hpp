// Programs on a real pseudo-terminal for the end-to-end tests, for what only
// a terminal shows: prompts, CTRL+C turned into SIGINT by the terminal
// driver, an interactive shell that is sent keystrokes (TAB included) and
// whose line being edited can be read back, for completion as users meet it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "harness.hpp"

namespace qrn::e2e {

// A program started on a new pseudo-terminal (its controlling terminal),
// ended with the object.
class Terminal {
 public:
  // Starts `program` with `args` in an environment made only of `env`.
  Terminal(const std::string& program, const std::vector<std::string>& args, const Env& env);
  // An interactive bash (no start-up files, prompt "$ ") with build/qrn first
  // on PATH and HOME set to `home`, ready at its first prompt.
  static Terminal Bash(const Home& home, const Env& env = {});
  ~Terminal();
  Terminal(Terminal&& other) noexcept;
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Writes keystrokes as if typed: "\r" is ENTER, "\x03" is CTRL+C.
  void Type(const std::string& keys);
  // Waits until `text` appears in the output at or after offset `from` and
  // returns the offset just after it. Throws, with the output so far, when
  // `limit` runs out or the program ends first.
  size_t WaitFor(const std::string& text, size_t from, std::chrono::milliseconds limit = std::chrono::seconds(60));
  // Waits until `text` appears after the previous match of this form (the
  // next search starts after it); false when `limit` runs out first.
  bool WaitFor(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Everything the program wrote to the terminal so far.
  const std::string& Output() const { return out_; }
  // Ends the program (SIGHUP, then SIGKILL) and returns its exit status
  // (128 + the signal when a signal ended it).
  int Close();
  // Waits for the program to end by itself and returns its status as Close
  // does; ends it with Close when `limit` runs out first.
  int Wait(std::chrono::milliseconds limit = std::chrono::seconds(20));

 private:
  bool read(int timeoutMs);  // false once the program has closed the terminal
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string out_;
  size_t mark_ = 0;  // where the next WaitFor(text, limit) looks from
};

// An interactive shell on a pseudo-terminal with a key (Ctrl-X Ctrl-P) that
// prints the line being edited between markers and then empties it.
class InteractiveShell {
 public:
  enum Kind { Bash, Zsh, Fish };
  // Starts the shell without start-up files (`bash --norc --noprofile -i`,
  // `zsh -f -i`, `fish --no-config -i`) with HOME and PATH as given. With
  // `startupFiles` it reads the system's and HOME's start-up files as a
  // user's shell does, and `env` is added to its environment.
  InteractiveShell(Kind kind, const std::string& home, const std::string& path, bool startupFiles = false,
                   const Env& env = {});

  // Types a command line and waits until it has run.
  void Run(const std::string& command);
  // Types `keys` (TAB for completion), then reads the line being edited and
  // empties it for the next case.
  std::string Line(const std::string& keys);
  // The output since the last Run or Line began.
  std::string Recent() const { return term_.Output().substr(mark_); }

 private:
  Terminal term_;
  int runs_ = 0, lines_ = 0;  // commands run and lines read so far
  size_t mark_ = 0;
};

}  // namespace qrn::e2e
