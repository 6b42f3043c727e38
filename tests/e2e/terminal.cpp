#include "terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace qrn::e2e {

Terminal::Terminal(const std::vector<std::string>& argv, const Env& env) {
  std::vector<std::string> envText;
  for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  winsize size{};
  size.ws_row = 50;
  size.ws_col = 200;
  pid_ = forkpty(&master_, nullptr, nullptr, &size);
  if (pid_ < 0) throw std::runtime_error(std::string("forkpty failed: ") + std::strerror(errno));
  if (pid_ == 0) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGINT, SIGPIPE, SIGQUIT, SIGTERM}) signal(sig, SIG_DFL);
    execve(args[0], args.data(), envp.data());
    dprintf(2, "cannot run %s: %s\n", args[0], std::strerror(errno));
    _exit(127);
  }
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

Terminal Terminal::Bash(const Home& home, const Env& env) {
  Env all = env;
  all["PATH"] = std::filesystem::path(QRN_BIN).parent_path().string() + ":/usr/bin:/bin";
  all["HOME"] = home.Path().string();
  all["PS1"] = "$ ";
  all["TERM"] = "dumb";
  Terminal t({"/bin/bash", "--norc", "--noprofile", "-i"}, all);
  if (!t.WaitFor("$ ")) throw std::runtime_error("bash showed no prompt: " + t.Screen());
  return t;
}

Terminal::Terminal(Terminal&& other) noexcept
    : pid_(other.pid_), master_(other.master_), screen_(std::move(other.screen_)), mark_(other.mark_) {
  other.pid_ = -1;
  other.master_ = -1;
}

Terminal::~Terminal() { Close(); }

void Terminal::Type(const std::string& keys) {
  size_t done = 0;
  while (done < keys.size()) {
    ssize_t n = write(master_, keys.data() + done, keys.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      throw std::runtime_error(std::string("cannot type into the terminal: ") + std::strerror(errno));
    } else {
      readSome(10);  // let the program drain what it was shown
    }
  }
}

void Terminal::readSome(int timeoutMs) {
  pollfd fd{master_, POLLIN, 0};
  if (poll(&fd, 1, timeoutMs) <= 0) return;
  char buf[65536];
  ssize_t n;
  while ((n = read(master_, buf, sizeof buf)) > 0) screen_.append(buf, static_cast<size_t>(n));
}

bool Terminal::WaitFor(const std::string& text, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    if (size_t at = screen_.find(text, mark_); at != std::string::npos) {
      mark_ = at + text.size();
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    readSome(50);
  }
}

int Terminal::Close() {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGHUP);
  int raw = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (waitpid(pid_, &raw, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &raw, 0);
      break;
    }
    readSome(20);
  }
  pid_ = -1;
  close(master_);
  master_ = -1;
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

}  // namespace qrn::e2e
