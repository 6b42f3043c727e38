// The layers of src/: each folder may include only its own headers and those
// of the layers above it in this table, so that a layer can be understood
// (and tested) with the ones above it alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Top to bottom; a layer uses only the rows above it (and its own row).
// The operating system comes first (src/platform): every layer may use it.
// The JSON library is self-contained: next, it uses nothing of the rest.
// clang-format off
const std::vector<std::vector<std::string>> kLayers = {
    {"platform"},
    {"json"},
    {"env", "utils", "pr"},
    {"i18n"},
    {"cli"},
    {"cmd"},
    {"crash"},
    {"http"},
    {"io"},
    {"config"},
    {"auth"},
    {"api"},
    {"complete"},
    {"qrn"},
    {"main.cpp"},
};
// clang-format on

int rankOf(const std::string& layer) {
  for (size_t i = 0; i < kLayers.size(); ++i)
    for (const auto& name : kLayers[i])
      if (name == layer) return static_cast<int>(i);
  return -1;
}

TEST(Layers, IncludesReachOnlyUpward) {
  const fs::path src = fs::path(QRN_SOURCE_DIR) / "src";
  ASSERT_TRUE(fs::is_directory(src)) << src;
  const std::regex include(R"re(^\s*#\s*include\s+"([^/"]+)/)re");
  int files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    if (!entry.is_regular_file()) continue;
    const std::string ext = entry.path().extension().string();
    if (ext != ".cpp" && ext != ".hpp" && ext != ".inc") continue;
    const fs::path rel = fs::relative(entry.path(), src);
    const std::string layer = rel.begin()->string();
    const int own = rankOf(layer);
    ASSERT_GE(own, 0) << rel << ": a folder of src/ that is not in the table of layers";
    ++files;
    std::ifstream in(entry.path());
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
      std::smatch m;
      if (!std::regex_search(line, m, include)) continue;
      const int used = rankOf(m[1]);
      ASSERT_GE(used, 0) << rel << ":" << n << " includes from an unknown folder: " << line;
      EXPECT_LE(used, own) << rel << ":" << n << ": layer " << layer << " uses " << m[1]
                           << ", which lies below it: " << line;
    }
  }
  EXPECT_GT(files, 50);
}

// The operating system is reached through src/platform alone: no other file
// includes a system header of POSIX or of Windows. The C++ and C standard
// headers (<cstdio>, <ctime>) and the compiler's own (<cxxabi.h>,
// <emmintrin.h>) are everyone's.
TEST(Layers, SystemHeadersOnlyInPlatform) {
  const fs::path src = fs::path(QRN_SOURCE_DIR) / "src";
  const std::regex include(R"re(^\s*#\s*include\s+<([^>]+)>)re");
  const std::regex system(
      R"re(^(unistd|fcntl|dirent|dlfcn|execinfo|pwd|grp|poll|signal|termios|spawn|glob|netdb|pthread|semaphore|sched)\.h$|^(sys|arpa|netinet|linux|asm)/|^(windows|winbase|winnt|winsock2|ws2tcpip|io|direct|process|conio|shlobj|shellapi|tlhelp32|psapi|dbghelp|aclapi|sddl|accctrl|wincrypt|bcrypt|ntsecapi|lmcons)\.h$)re",
      std::regex::icase);
  int checked = 0;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    if (!entry.is_regular_file()) continue;
    const std::string ext = entry.path().extension().string();
    if (ext != ".cpp" && ext != ".hpp" && ext != ".inc") continue;
    const fs::path rel = fs::relative(entry.path(), src);
    if (rel.begin()->string() == "platform") continue;
    ++checked;
    std::ifstream in(entry.path());
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
      std::smatch m;
      if (!std::regex_search(line, m, include)) continue;
      const std::string header = m[1];
      EXPECT_FALSE(std::regex_search(header, system))
          << rel << ":" << n << " includes a system header outside src/platform: " << line;
    }
  }
  EXPECT_GT(checked, 50);
}

}  // namespace
