#include "crash/crash.hpp"

#include <cxxabi.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include "env/env.hpp"
#include "i18n/i18n.hpp"
#include "platform/platform.hpp"
#include "pr/pr.hpp"
#include "utils/utils.hpp"

namespace qrn::crash {
namespace {

constexpr int kMaxFrames = 64;
std::vector<std::string> gArgs;
void (*volatile gOnCrash)() = nullptr;

bool parseStamp(const std::string& text, std::int64_t& out) {
  size_t i = 0;
  bool neg = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) neg = text[i++] == '-';
  if (i == text.size()) return false;
  unsigned __int128 n = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    n = n * 10 + static_cast<unsigned>(text[i] - '0');
    if (n > (static_cast<unsigned __int128>(1) << 63)) return false;
  }
  if (!neg && n > static_cast<unsigned __int128>(INT64_MAX)) return false;
  out = neg ? static_cast<std::int64_t>(-static_cast<__int128>(n)) : static_cast<std::int64_t>(n);
  return true;
}

std::string demangledFrames(void* const* frames, int depth) {
  std::string out;
  const std::vector<std::string> symbols = platform::FrameNames(frames, depth);
  for (int i = 0; i < depth; ++i) {
    std::string line = i < static_cast<int>(symbols.size()) ? symbols[i] : "?";
    // "binary(mangled+0x12) [0xaddr]": show the readable function name.
    const auto open = line.find('(');
    const auto plus = open == std::string::npos ? open : line.find('+', open);
    if (plus != std::string::npos && plus > open + 1) {
      const std::string mangled = line.substr(open + 1, plus - open - 1);
      int status = 0;
      char* name = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
      if (status == 0 && name != nullptr) line = line.substr(0, open + 1) + name + line.substr(plus);
      std::free(name);
    }
    out += "\t" + line + "\n";
  }
  return out;
}

// The report's path in the state folder; empty when no home folder can be named.
std::string reportPath(const std::string& stamp) {
  try {
    return env::QrnFolder() + "/panic." + stamp;
  } catch (...) {
    return {};
  }
}

void onSignal(const char* what) {
  void* frames[kMaxFrames];
  const int depth = platform::Backtrace(frames, kMaxFrames);
  OnPanic(what, demangledFrames(frames, depth));
}

}  // namespace

std::int64_t Now() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  platform::LocalTime(t, tm);
  return (tm.tm_year + 1900) * 10000000000LL + (tm.tm_mon + 1) * 100000000LL + tm.tm_mday * 1000000LL +
         tm.tm_hour * 10000LL + tm.tm_min * 100LL + tm.tm_sec;
}

void CleanUp(const std::string& folder, std::int64_t now) {
  const std::int64_t limit = now - 3600;
  std::vector<std::string> names;
  if (!platform::FolderEntries(folder, names)) return;
  std::vector<std::string> old;
  for (const std::string& name : names) {
    if (!name.starts_with("panic.")) continue;
    std::int64_t stamp;
    if (parseStamp(name.substr(6), stamp) && stamp < limit) old.push_back(folder + "/" + name);
  }
  for (const auto& path : old) platform::RemoveFile(path);
}

std::string FileUri(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  const std::string abs = platform::UriPath(path);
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

std::string MaskedArgs(const std::vector<std::string>& args) {
  static const char* const secret[] = {"--password", "--api-key"};
  std::string out;
  bool hideNext = false;
  for (const auto& a : args) {
    std::string shown = a;
    if (hideNext) {
      shown = "****";
      hideNext = false;
    } else {
      for (const std::string s : secret) {
        if (a == s) hideNext = true;
        if (a.starts_with(s + "=")) shown = s + "=****";
      }
    }
    out += (out.empty() ? "" : " ") + shown;
  }
  return out;
}

int CreateReport(std::int64_t stamp, std::string& path) {
  // The report holds the command line and the stack: readable by its owner
  // only. Created, never opened: a report of the same second (another run,
  // a crash while reporting) or a link planted under the name is never
  // written over; the next free stamp is taken instead, so the name stays
  // "panic." and a number, as the clean-up reads it.
  constexpr int kTries = 100;
  for (int i = 0; i < kTries; ++i, ++stamp) {
    path = reportPath(std::to_string(stamp));
    if (path.empty()) break;
    const int fd = platform::Open(
        path, platform::kReadWrite | platform::kCreate | platform::kExclusive | platform::kNoFollow, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  if (path.empty()) path = "panic." + std::to_string(stamp);
  return -1;
}

std::string ThrownStack() {
  void* const* frames = nullptr;
  const int depth = utils::LastThrowFrames(&frames);
  return demangledFrames(frames, depth);
}

void SetArgs(std::vector<std::string> args) { gArgs = std::move(args); }

void InstallSignalHandlers() { platform::InstallFaultHandler(onSignal); }

void OnCrash(void (*step)()) { gOnCrash = step; }

void OnPanic(const std::string& error, const std::string& stack) {
  if (void (*step)() = gOnCrash; step != nullptr) step();
  std::string path;
  const int fd = CreateReport(Now(), path);
  const int why = errno;
  // A report that has no place (no home folder, a state folder that cannot
  // be written) follows the message on standard error rather than landing
  // in the folder the command was started from, and the message says so.
  const bool homeless = path.find('/') == std::string::npos;
  const std::string reason = homeless ? "no home folder" : "cannot create " + path + ": " + std::strerror(why);
  std::fflush(stdout);
  pr::ClearStatus();
  // The failure's text may quote the server: on a terminal its control
  // characters are shown, not obeyed. The report file keeps the bytes.
  const auto shown = [](const std::string& text) { return pr::ErrIsTerminal() ? pr::EscapeControls(text) : text; };
  const std::string message =
      shown((fd >= 0 ? i18n::GetP("error.unexpected", {{"Error", error}, {"File", FileUri(path)}})
                     : i18n::GetP("error.unexpected_unreported", {{"Error", error}, {"Reason", reason}})) +
            "\n");
  (void)!platform::Write(platform::kStderr, message.data(), message.size());
  std::string report =
      "Error: " + error + "\nVersion: " QRN_VERSION "\nArgs: " + MaskedArgs(gArgs) + "\nStack:\n" + stack;
  if (fd < 0) report = shown(report);
  const int to = fd >= 0 ? fd : platform::kStderr;
  (void)!platform::Write(to, report.data(), report.size());
  if (fd >= 0) platform::Close(fd);
  std::_Exit(1);
}

}  // namespace qrn::crash
