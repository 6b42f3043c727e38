/*
 * Starts a bash script as a child on a new pseudo-terminal and collects everything it shows until
 * the terminal closes or the time is up. The parent reads from the master side, then reaps the
 * child and turns its wait status into one number. On a timeout the shell is killed first, so that
 * the wait can end.
 */
#include "pty.hpp"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace qrn::e2e {

PtyResult RunInPty(const std::string& script, const Env& env, std::chrono::milliseconds timeout) {
  std::vector<std::string> envText;
  if (const char* path = std::getenv("PATH")) envText.push_back(std::string("PATH=") + path);
  envText.push_back("TERM=xterm");
  for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
  // These pointers lead into envText, so they are taken only once it has stopped growing.
  std::vector<char*> envp;
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);

  winsize size{};
  size.ws_row = 40;
  size.ws_col = 120;
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) throw std::runtime_error(std::string("forkpty failed: ") + std::strerror(errno));
  if (pid == 0) {
    // A blocked signal mask and ignored signals would survive execve, so the child resets them.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    const char* argv[] = {"/bin/bash", "-c", script.c_str(), nullptr};
    execve(argv[0], const_cast<char* const*>(argv), envp.data());
    _exit(127);
  }

  PtyResult result;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buffer[65536];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timedOut = true;
      kill(pid, SIGKILL);
      break;
    }
    pollfd p{master, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n > 0) {
      result.screen.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;  // EIO: every process of the terminal has closed it
    }
  }
  // Closing the master before the wait could hang up a shell that still runs and change its
  // status.
  int raw = 0;
  waitpid(pid, &raw, 0);
  close(master);
  // A shell killed by SIGKILL (9) gives 137.
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : -1;
  return result;
}

}  // namespace qrn::e2e
