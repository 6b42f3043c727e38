// The platform layer where POSIX and Windows differ in what they mean: the
// same file, the file URI's path, the filter stream, owner-only access and
// the start from the graphical file manager. Built for both; the Windows
// cases run under Wine (scripts/test-windows.sh).
#include "platform/platform.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "cli/scripts.hpp"
#include "env/env.hpp"

namespace fs = std::filesystem;
namespace platform = qrn::platform;

namespace {

std::string utf8(const fs::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

fs::path fromUtf8(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

class PlatformFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("qrn-platform-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string make(const std::string& name, const std::string& text) {
    const fs::path p = dir_ / fromUtf8(name);
    std::ofstream(p, std::ios::binary) << text;
    return utf8(p);
  }
  fs::path dir_;
};

// Two names are one file when the system says so (device and file id; on
// Windows the volume serial number and the file index, as st_ino is 0
// there), not because their texts match; two files are never one.
TEST_F(PlatformFiles, TheSameFileByIdentityNotByName) {
  const std::string a = make("a.json", "{}");
  const std::string b = make("b.json", "{}");
  platform::FileInfo ia, ib, again, viaFd;
  ASSERT_TRUE(platform::StatPath(a, ia));
  ASSERT_TRUE(platform::StatPath(b, ib));
  EXPECT_TRUE(ia.IsRegular());
  EXPECT_EQ(ia.size, 2);
  EXPECT_FALSE(platform::SameFile(ia, ib));
  ASSERT_TRUE(platform::StatPath(utf8(dir_ / "." / "a.json"), again));
  EXPECT_TRUE(platform::SameFile(ia, again));
  const int fd = platform::Open(a, platform::kRead);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(platform::StatDescriptor(fd, viaFd));
  platform::Close(fd);
  EXPECT_TRUE(platform::SameFile(ia, viaFd));
  platform::FileInfo folder;
  ASSERT_TRUE(platform::StatPath(utf8(dir_), folder));
  EXPECT_TRUE(folder.IsFolder());
}

// Names in any language: a UTF-8 name is created, found, read and replaced.
TEST_F(PlatformFiles, Utf8NamesRoundTrip) {
  const std::string path = make("\xC3\xA9t\xC3\xA9.json", "old");  // été.json
  std::FILE* f = platform::OpenFile(path, "rb");
  ASSERT_NE(f, nullptr);
  char text[8] = {};
  EXPECT_EQ(std::fread(text, 1, sizeof text, f), 3u);
  std::fclose(f);
  std::string tmp = path + ".tmp-XXXXXX";
  const int fd = platform::MakeTemporary(tmp);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(platform::Write(fd, "new", 3), 3);
  ASSERT_EQ(platform::Close(fd), 0);
  ASSERT_EQ(platform::RenameOver(tmp, path), 0);
  std::ifstream in(fromUtf8(path), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new");
  std::vector<std::string> names;
  ASSERT_TRUE(platform::FolderEntries(utf8(dir_), names));
  EXPECT_EQ(names, std::vector<std::string>{"\xC3\xA9t\xC3\xA9.json"});
}

// ReadAt reads where it is told and leaves the position alone, as pread does.
TEST_F(PlatformFiles, ReadAtKeepsThePosition) {
  const int fd = platform::Open(make("f.bin", "0123456789"), platform::kRead);
  ASSERT_GE(fd, 0);
  char c[4] = {};
  ASSERT_EQ(platform::Read(fd, c, 2), 2);
  ASSERT_EQ(platform::ReadAt(fd, c, 1, 7), 1);
  EXPECT_EQ(c[0], '7');
  ASSERT_EQ(platform::Read(fd, c, 2), 2);
  EXPECT_EQ(std::string(c, 2), "23");
  EXPECT_EQ(platform::SeekStart(fd, 0), 0);
  platform::Close(fd);
}

TEST(Platform, FilterStreamHandsOnEveryByte) {
  std::string seen;
  const auto write = [](void* cookie, const char* data, std::size_t size) -> std::ptrdiff_t {
    static_cast<std::string*>(cookie)->append(data, size);
    return static_cast<std::ptrdiff_t>(size);
  };
  std::FILE* f = platform::OpenFilter(&seen, write);
  ASSERT_NE(f, nullptr);
  std::setvbuf(f, nullptr, _IONBF, 0);
  const std::string big(300000, 'x');
  ASSERT_EQ(std::fwrite(big.data(), 1, big.size(), f), big.size());
  std::fputs("end", f);
  EXPECT_EQ(platform::CloseFilter(f), 0);
  EXPECT_EQ(seen, big + "end");
}

TEST(Platform, MemoryStreamReadsItsBytes) {
  std::string text = "{\"a\": 1}\n";
  std::FILE* f = platform::OpenMemory(text.data(), text.size());
  ASSERT_NE(f, nullptr);
  char buffer[64] = {};
  EXPECT_EQ(std::fread(buffer, 1, sizeof buffer, f), text.size());
  EXPECT_EQ(std::string(buffer, text.size()), text);
  EXPECT_NE(std::feof(f), 0);
  std::fclose(f);
}

#ifdef _WIN32

// The file URI's path: forward slashes, a slash ahead of the drive letter.
TEST(PlatformWindows, UriPaths) {
  EXPECT_EQ(platform::UriPath("C:\\Users\\ann\\.qrn/panic.20250101120000"), "/C:/Users/ann/.qrn/panic.20250101120000");
  EXPECT_EQ(platform::UriPath("D:/x y/z"), "/D:/x y/z");
  EXPECT_EQ(platform::UriPath("\\\\server\\share\\f"), "//server/share/f");
  const std::string relative = platform::UriPath("panic.1");
  EXPECT_EQ(relative.substr(0, 1), "/");
  EXPECT_EQ(relative.substr(2, 2), ":/");
  EXPECT_TRUE(relative.ends_with("/panic.1")) << relative;
}

// What qrn asks for owner-only files and folders: a protected list (nothing
// inherited) with one entry, full access for the current user. Wine adds
// SYSTEM and drops the protection when a list is read back, and cannot show
// whether it is enforced: the request is what is checked.
TEST(PlatformWindows, OwnerOnlyAccessListRequested) {
  const std::string sddl = platform::OwnerOnlyAccessList();
  ASSERT_TRUE(sddl.starts_with("D:P(A;")) << sddl;
  EXPECT_EQ(sddl.find('(', 1), sddl.rfind('(')) << "one entry: " << sddl;
  EXPECT_NE(sddl.find(";GA;;;S-1-5-"), std::string::npos) << sddl;
}

TEST(PlatformWindows, StartedFromTheFileManagerIsDecidedByTheParentsName) {
  for (const char* parent : {"explorer.exe", "EXPLORER.EXE", "C:\\Windows\\explorer.exe"})
    EXPECT_TRUE(platform::StartedFromFileManager(parent)) << parent;
  for (const char* parent : {"cmd.exe", "powershell.exe", "pwsh.exe", "WindowsTerminal.exe", "bash.exe", ""})
    EXPECT_FALSE(platform::StartedFromFileManager(parent)) << parent;
  // Under the test runner the parent is no file manager.
  EXPECT_FALSE(platform::StartedFromFileManager(platform::ParentProgram()));
}

// PowerShell completes the program whether it is typed qrn or qrn.exe, and
// asks the program it was typed as.
TEST(PlatformWindows, PowerShellCompletionCallsTheExe) {
  const std::string script = qrn::cli::detail::CompletionScript("powershell", "qrn", true);
  EXPECT_NE(script.find("-CommandName 'qrn', 'qrn.exe' -Native"), std::string::npos) << script;
  EXPECT_NE(script.find("& $program __complete @rest"), std::string::npos) << script;
}

TEST(PlatformWindows, StateFolderIsUnderUserProfile) {
  _putenv_s("USERPROFILE", "C:\\Users\\ann");
  EXPECT_EQ(platform::HomeFolder(), "C:\\Users\\ann");
  EXPECT_STREQ(platform::HomeVariable(), "%USERPROFILE%");
}

#else

TEST(PlatformPosix, NoFileManagerCheck) {
  EXPECT_EQ(platform::ExecutableSuffix(), "");
  EXPECT_NE(qrn::cli::detail::CompletionScript("powershell", "qrn", true).find("-CommandName 'qrn' -Native"),
            std::string::npos);
  EXPECT_FALSE(platform::StartedFromFileManager("explorer.exe"));
  EXPECT_EQ(platform::ParentProgram(), "");
  EXPECT_EQ(platform::OwnerOnlyAccessList(), "");
}

// A backslash ends a folder's name only where the system says so: here it is
// a letter of the name, and the state folder goes below it.
TEST(PlatformPosix, ABackslashIsALetterOfTheHomeFolder) {
  const char* was = std::getenv("HOME");
  const std::string saved = was != nullptr ? was : "";
  const std::pair<const char*, const char*> cases[] = {
      {"/tmp/a\\", "/tmp/a\\/.qrn"}, {"/tmp/a/", "/tmp/a/.qrn"}, {"/tmp/a", "/tmp/a/.qrn"}};
  for (const auto& [home, folder] : cases) {
    setenv("HOME", home, 1);
    EXPECT_EQ(qrn::env::QrnFolder(), folder) << home;
  }
  setenv("HOME", saved.c_str(), 1);
}

#endif

}  // namespace
