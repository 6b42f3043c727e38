// Program entry: builds the command tree, runs the command line, and turns
// every unexpected failure (an exception, a fatal signal) into one message on
// standard error plus a crash report in the state folder. Exit status is
// always 0 or 1.
#include <dirent.h>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cxxabi.h>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "config/config.hpp"
#include "env/env.hpp"
#include "i18n/i18n.hpp"
#include "pr/pr.hpp"
#include "qrn/root.hpp"
#include "utils/utils.hpp"

namespace {

std::vector<std::string> gArgs;

constexpr int kMaxFrames = 64;

}  // namespace

namespace {

// The local time as the 14-digit number YYYYMMDDhhmmss.
std::int64_t now() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return (tm.tm_year + 1900) * 10000000000LL + (tm.tm_mon + 1) * 100000000LL + tm.tm_mday * 1000000LL +
         tm.tm_hour * 10000LL + tm.tm_min * 100LL + tm.tm_sec;
}

bool parseStamp(const std::string& text, std::int64_t& out) {
  size_t i = 0;
  bool neg = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) neg = text[i++] == '-';
  if (i == text.size()) return false;
  __int128 n = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    n = n * 10 + (text[i] - '0');
    if (n > (static_cast<__int128>(1) << 63)) return false;
  }
  if (neg) n = -n;
  if (n > INT64_MAX || n < INT64_MIN) return false;
  out = static_cast<std::int64_t>(n);
  return true;
}

// Removes crash reports whose stamp, taken as a plain number, is below the
// current stamp minus 3600.
void cleanUp() {
  const std::int64_t limit = now() - 3600;
  std::string folder;
  try {
    folder = qrn::env::QrnFolder();
  } catch (...) {
    return;
  }
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> old;
  while (const dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (!name.starts_with("panic.")) continue;
    std::int64_t stamp;
    if (parseStamp(name.substr(6), stamp) && stamp < limit) old.push_back(folder + "/" + name);
  }
  closedir(dir);
  for (const auto& path : old) unlink(path.c_str());
}

// The arguments with the values of secret options hidden.
std::string maskedArgs() {
  static const char* const secret[] = {"--password", "--api-key"};
  std::string out;
  bool hideNext = false;
  for (const auto& a : gArgs) {
    std::string shown = a;
    if (hideNext) {
      shown = "****";
      hideNext = false;
    } else {
      for (const char* s : secret) {
        if (a == s) hideNext = true;
        if (a.starts_with(std::string(s) + "=")) shown = std::string(s) + "=****";
      }
    }
    out += (out.empty() ? "" : " ") + shown;
  }
  return out;
}

// file:///path with the path percent-escaped as a URI path.
std::string fileUri(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string abs = path;
  if (!abs.empty() && abs[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) != nullptr) abs = std::string(cwd) + "/" + abs;
  }
  std::string out = "file://";
  for (unsigned char c : abs) {
    if (std::isalnum(c) || std::strchr("-_.~$&+,/:;=@", c) != nullptr) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string demangledFrames(void* const* frames, int depth) {
  std::string out;
  char** symbols = backtrace_symbols(frames, depth);
  for (int i = 0; i < depth; ++i) {
    std::string line = symbols != nullptr ? symbols[i] : "?";
    // "binary(mangled+0x12) [0xaddr]": show the readable function name.
    const auto open = line.find('(');
    const auto plus = line.find('+', open);
    if (open != std::string::npos && plus != std::string::npos && plus > open + 1) {
      const std::string mangled = line.substr(open + 1, plus - open - 1);
      int status = 0;
      char* name = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
      if (status == 0 && name != nullptr) line = line.substr(0, open + 1) + name + line.substr(plus);
      std::free(name);
    }
    out += "\t" + line + "\n";
  }
  std::free(symbols);
  return out;
}

std::string thrownStack() {
  void* const* frames = nullptr;
  const int depth = qrn::utils::LastThrowFrames(&frames);
  return demangledFrames(frames, depth);
}

std::string reportPath(const std::string& stamp) {
  try {
    return qrn::env::QrnFolder() + "/panic." + stamp;
  } catch (...) {
    return "panic." + stamp;  // no home folder: the report goes to standard error
  }
}

// The crash handler: message, report, exit status 1.
[[noreturn]] void onPanic(const std::string& error, const std::string& stack) {
  const std::string path = reportPath(std::to_string(now()));
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  std::fflush(stdout);
  const std::string message =
      qrn::i18n::GetP("error.unexpected", {{"Error", error}, {"File", fileUri(path)}}) + "\n";
  (void)!write(STDERR_FILENO, message.data(), message.size());
  const std::string report = "Error: " + error + "\nVersion: " QRN_VERSION "\nArgs: " + maskedArgs() +
                             "\nStack:\n" + stack;
  const int to = fd >= 0 ? fd : STDERR_FILENO;
  (void)!write(to, report.data(), report.size());
  if (fd >= 0) close(fd);
  std::_Exit(1);
}

void onSignal(int sig) {
  void* frames[kMaxFrames];
  const int depth = backtrace(frames, kMaxFrames);
  onPanic(std::string("fatal signal: ") + strsignal(sig), demangledFrames(frames, depth));
}

void installSignalHandlers() {
  static std::vector<char> altStack(1 << 16);
  stack_t ss{};
  ss.ss_sp = altStack.data();
  ss.ss_size = altStack.size();
  sigaltstack(&ss, nullptr);
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sa.sa_flags = SA_ONSTACK | SA_RESETHAND;
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(sig, &sa, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  gArgs.assign(argv, argv + argc);
  installSignalHandlers();
  try {
    cleanUp();
    qrn::config::Load();
    auto root = qrn::commands::BuildRoot();
    const auto error = qrn::cli::Execute(*root, {gArgs.begin() + 1, gArgs.end()});
    if (error) qrn::pr::Fail("Error: '" + *error + "'");
    qrn::utils::Exit(0);
  } catch (const std::exception& e) {
    onPanic(e.what(), thrownStack());
  } catch (...) {
    onPanic("unknown failure", thrownStack());
  }
}
