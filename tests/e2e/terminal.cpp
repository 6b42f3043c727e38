/*
 * Runs programs on a pseudo-terminal and drives them as a person at the keyboard would. Typed keys
 * go to the master side, and whatever the program shows is appended to one buffer, which the
 * waiting calls search for expected text. Output is pumped by the same small read step in every
 * loop that waits, since a program whose terminal fills up would stop. The child and the
 * descriptor are owned until a close or a finished wait sets both to -1. The interactive shells
 * build on this: a key binding is installed first, then numbered markers in the output delimit
 * each answer.
 */
#include "terminal.hpp"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <utility>
#include <vector>

#include "harness.hpp"

namespace qrn::e2e {

using Clock = std::chrono::steady_clock;

Terminal::Terminal(const std::string& program, const std::vector<std::string>& args, const Env& env) {
  const ExecLine line(program, args, env, false);

  // Wide enough that no line of the tests wraps.
  winsize size{};
  // The size is set at creation, so the program sees it from its first query.
  size.ws_row = 50;
  size.ws_col = 250;
  pid_ = forkpty(&fd_, nullptr, nullptr, &size);
  if (pid_ < 0) throw std::runtime_error(std::string("forkpty failed: ") + std::strerror(errno));
  if (pid_ == 0) line.Exec();
}

// These four entries replace the caller's own. The fixed PS1, with startup files off, is what
// makes the first wait find "$ "; the search mark then stands just past that prompt.
Terminal Terminal::Bash(const Home& home, const Env& env) {
  Env all = env;
  all["PATH"] = std::filesystem::path(QrnBinary()).parent_path().string() + ":/usr/bin:/bin";
  all["HOME"] = home.Path().string();
  all["PS1"] = "$ ";
  all["TERM"] = "dumb";
  Terminal t("/bin/bash", {"--norc", "--noprofile", "-i"}, all);
  if (!t.WaitFor("$ ")) throw std::runtime_error("bash showed no prompt: " + t.Output());
  return t;
}

Terminal::Terminal(Terminal&& other) noexcept
    : pid_(other.pid_), fd_(other.fd_), out_(std::move(other.out_)), mark_(other.mark_) {
  // Without this the destructor of the moved-from object would hang up the program and close the
  // descriptor now held by the new one.
  other.pid_ = -1;
  other.fd_ = -1;
}

Terminal::~Terminal() { Close(); }

// Gives the exit status, 128 plus the signal number (129 for a program ended by the SIGHUP), or -1
// when no child is left, so a second call is harmless.
int Terminal::Close() {
  int raw = 0;
  if (pid_ > 0) {
    kill(pid_, SIGHUP);
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (waitpid(pid_, &raw, WNOHANG) == 0) {
      if (Clock::now() >= deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &raw, 0);
        break;
      }
      read(10);  // a program blocked writing to its terminal must be able to go on
    }
  }
  const bool ran = pid_ > 0;
  pid_ = -1;
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!ran) return -1;
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

// Sends no signal until the limit has passed; after that the result is that of Close.
int Terminal::Wait(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return -1;
  const auto deadline = Clock::now() + limit;
  int raw = 0;
  while (waitpid(pid_, &raw, WNOHANG) == 0) {
    if (Clock::now() >= deadline) return Close();
    read(20);  // it may be writing its last lines
  }
  // What it wrote last is still in the terminal's queue.
  for (pollfd p{fd_, POLLIN, 0}; poll(&p, 1, 0) > 0 && read(0);) {
  }
  // The child is reaped and its number may be reused, so a later Close must not signal it.
  pid_ = -1;
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

// Each match moves the mark past itself, so waiting twice for "$ " needs two prompts. A failed
// wait leaves the mark where it was.
bool Terminal::WaitFor(const std::string& text, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    if (const size_t at = out_.find(text, mark_); at != std::string::npos) {
      mark_ = at + text.size();
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // The check for time left comes first because a negative timeout would make poll block without
    // end.
    if (left <= 0 || !read(static_cast<int>(std::min<long>(left, 50)))) return false;
  }
}

void Terminal::Type(const std::string& keys) {
  size_t done = 0;
  while (done < keys.size()) {
    const ssize_t n = write(fd_, keys.data() + done, keys.size() - done);
    if (n < 0 && errno != EINTR && errno != EAGAIN) throw std::runtime_error("cannot type on the terminal");
    if (n > 0) done += static_cast<size_t>(n);
    if (n <= 0) read(10);  // the input queue is full: let the program catch up
  }
}

// True means the terminal is still open, not that output came: a timeout gives true too, so
// callers need their own deadline.
bool Terminal::read(int timeoutMs) {
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) <= 0) return true;
  char buf[4096];
  const ssize_t n = ::read(fd_, buf, sizeof buf);
  if (n > 0) {
    out_.append(buf, static_cast<size_t>(n));
    return true;
  }
  return n < 0 && (errno == EINTR || errno == EAGAIN);  // EIO: the program closed the terminal
}

// Unlike the other overload, this leaves the mark alone, returns the offset just past the match
// and throws on failure.
size_t Terminal::WaitFor(const std::string& text, size_t from, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    if (const auto at = out_.find(text, std::min(from, out_.size())); at != std::string::npos) return at + text.size();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || !read(static_cast<int>(std::min<long>(left, 200)))) {
      throw std::runtime_error("the terminal never showed \"" + text + "\"; it shows:\n" + out_.substr(from));
    }
  }
}

namespace {

// Ctrl-X Ctrl-P prints the line being edited between numbered markers and empties it, so it is
// never executed.
const char* kBashSetup =
    "__probe() { printf '\\n<<line %d:%s:line>>\\n' $((++__probe_n)) \"$READLINE_LINE\"; READLINE_LINE=; "
    "READLINE_POINT=0; }; bind -x '\"\\C-x\\C-p\": __probe'";
const char* kZshSetup =
    "__probe() { zle -I; print -r -- \"<<line $((++__probe_n)):${BUFFER}:line>>\"; BUFFER=; }; zle -N __probe; "
    "bindkey '^X^P' __probe";
const char* kFishSetup =
    "set -g __probe_n 0; function __probe; set -g __probe_n (math $__probe_n + 1); "
    "printf '\\n<<line %s:%s:line>>\\n' $__probe_n (commandline); commandline ''; end; bind \\cx\\cp __probe";

Terminal start(InteractiveShell::Kind kind, const std::string& home, const std::string& path, bool startupFiles,
               const Env& extra) {
  Env env = extra;
  // insert keeps entries already present, so the caller's HOME or PATH wins over these.
  env.insert({{"HOME", home}, {"PATH", path}, {"TERM", "dumb"}, {"LANG", "C.UTF-8"}});
  using Args = std::vector<std::string>;
  switch (kind) {
    case InteractiveShell::Bash:
      return Terminal("/bin/bash", startupFiles ? Args{"-i"} : Args{"--norc", "--noprofile", "-i"}, env);
    case InteractiveShell::Zsh:
      env["TERM"] = "xterm";  // the line editor needs a terminal that can move the cursor
      return Terminal("/usr/bin/zsh", startupFiles ? Args{"-i"} : Args{"-f", "-i"}, env);
    case InteractiveShell::Fish:
      return Terminal("/usr/bin/fish", startupFiles ? Args{"--private", "-i"} : Args{"--no-config", "--private", "-i"},
                      env);
  }
  throw std::logic_error("unknown shell");
}

}  // namespace

InteractiveShell::InteractiveShell(Kind kind, const std::string& home, const std::string& path, bool startupFiles,
                                   const Env& env)
    : term_(start(kind, home, path, startupFiles, env)) {
  // Going through Run means the key is bound before the constructor returns.
  Run(kind == Bash ? kBashSetup : kind == Zsh ? kZshSetup : kFishSetup);
}

void InteractiveShell::Run(const std::string& command) {
  mark_ = term_.Output().size();
  // The marker as printed differs from the marker as typed (and echoed).
  const std::string n = std::to_string(++runs_);
  // The first run types "__ready_ 1" with a space but prints "__ready_1", so the echo cannot
  // match.
  term_.Type(command + "; printf '%s%s\\n' __ready_ " + n + "\n");
  term_.WaitFor("__ready_" + n, mark_);
}

std::string InteractiveShell::Line(const std::string& keys) {
  mark_ = term_.Output().size();
  // This count must stay in step with the shell's own __probe_n, one key press per call.
  const std::string open = "<<line " + std::to_string(++lines_) + ":";
  term_.Type(keys + "\x18\x10");
  const size_t begin = term_.WaitFor(open, mark_);
  const size_t end = term_.WaitFor(":line>>", begin);
  return term_.Output().substr(begin, end - begin - 7);
}

}  // namespace qrn::e2e
