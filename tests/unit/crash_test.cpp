/*
 * Checks crash reporting by what it leaves behind: files named "panic." plus a stamp, text on
 * standard error and an exit status. Clean-up, path escaping and argument masking are called
 * directly in the test process. Whatever ends the process runs in a forked child, which can change
 * its own HOME, umask, user and stderr without touching the parent. The parent waits for the
 * child, then reads the folder it wrote to.
 */
#include "crash/crash.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

TEST(Crash, CleanUpRemovesOnlyReportsOlderThanTheStampRule) {
  const fs::path dir = fs::temp_directory_path() / ("qrn-crash-" + std::to_string(getpid()));
  fs::create_directories(dir);
  // Against the limit 20250730136909, the 120000 stamp is below and goes, while 140000 is above
  // and stays. "panic.-5" parses as a number below the limit and goes too; "x" and a value too
  // large for 64 bits must be left alone.
  for (const char* name : {"panic.20250730120000", "panic.20250730140000", "panic.x", "notes.txt", "panic.-5",
                           "panic.99999999999999999999"}) {
    std::ofstream(dir / name) << "x";
  }
  // 20250730140509 - 3600 = 20250730136909: a plain number, not a time.
  qrn::crash::CleanUp(dir.string(), 20250730140509);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
  // Directory iteration has no defined order, so the names are sorted before comparing.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left,
            (std::vector<std::string>{"notes.txt", "panic.20250730140000", "panic.99999999999999999999", "panic.x"}));
  fs::remove_all(dir);
  qrn::crash::CleanUp((dir / "missing").string(), 20250730140509);  // no folder: nothing happens
  EXPECT_FALSE(fs::exists(dir));
}

TEST(Crash, FileUriEscapesThePath) {
  EXPECT_EQ(qrn::crash::FileUri("/home/u/.qrn/panic.20250730140509"), "file:///home/u/.qrn/panic.20250730140509");
  // Slashes stay as separators, "%" itself becomes %25, and "é" is escaped as its two UTF-8 bytes,
  // C3 and A9.
  EXPECT_EQ(qrn::crash::FileUri("/home/a b/100%/é?#"), "file:///home/a%20b/100%25/%C3%A9%3F%23");
}

TEST(Crash, ArgsHideSecretValues) {
  // A secret can be the next argument or follow "=" in the same one; both are masked, and the
  // ordinary "-u bob" stays readable.
  EXPECT_EQ(qrn::crash::MaskedArgs({"qrn", "auth", "login", "--password", "s3cret", "--api-key=k", "-u", "bob"}),
            "qrn auth login --password **** --api-key=**** -u bob");
}

TEST(Crash, FatalSignalLeavesAReportAndExitsOne) {
  const fs::path home = fs::temp_directory_path() / ("qrn-signal-" + std::to_string(getpid()));
  fs::create_directories(home / ".qrn");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("HOME", home.c_str(), 1);
    // Status 3 marks a failed set-up, distinct from the expected 1; _exit also skips the exit
    // handlers and stdio buffers copied from the parent.
    if (freopen("/dev/null", "w", stderr) == nullptr) _exit(3);
    qrn::crash::SetArgs({"qrn", "dm", "--api-key", "k"});
    qrn::crash::InstallSignalHandlers();
    raise(SIGSEGV);
    _exit(2);  // not reached: the handler ends the process
  }
  int status = 0;
  waitpid(child, &status, 0);
  // A child killed by the signal itself would fail here: the handler has to turn it into a normal
  // exit.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  std::string report;
  // With no report written the string stays empty, and the prefix check below fails.
  for (const auto& e : fs::directory_iterator(home / ".qrn")) {
    std::ifstream in(e.path());
    report.assign((std::istreambuf_iterator<char>(in)), {});
  }
  EXPECT_TRUE(
      report.starts_with("Error: fatal signal: Segmentation fault\nVersion: 0.0.27\nArgs: qrn dm --api-key ****\n"
                         "Stack:\n\t"))
      << report;
  fs::remove_all(home);
}

// The exit status of a child that sets itself up with `setUp` (false: it
// could not) and then fails with "boom" for `qrn version`.
int panicInChild(const std::function<bool()>& setUp) {
  const pid_t child = fork();
  if (child == 0) {
    if (!setUp()) _exit(3);
    qrn::crash::SetArgs({"qrn", "version"});
    qrn::crash::OnPanic("boom", "\tframe\n");
  }
  int status = 0;
  // -1 cannot be mistaken for a child's exit status, which lies between 0 and 255.
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Reports hold the command line and the stack: their owner's alone, and a
// report of the same second never replaces another.
TEST(Crash, ReportsAreCreatedPrivateAndNeverOverwritten) {
  const fs::path home = fs::temp_directory_path() / ("qrn-report-" + std::to_string(getpid()));
  fs::create_directories(home / ".qrn");
  // Read before the fork, so the child's own stamp cannot be expected to be earlier.
  const std::int64_t now = qrn::crash::Now();
  // The stamps of this second and the next two are taken (one by a link).
  for (int i = 0; i < 2; ++i) std::ofstream(home / ".qrn" / ("panic." + std::to_string(now + i))) << "earlier";
  // The link dangles: an existence check that follows it would call the name free, and a plain
  // open for writing would create "target".
  fs::create_symlink(home / "target", home / ".qrn" / ("panic." + std::to_string(now + 2)));
  EXPECT_EQ(panicInChild([&] {
              umask(0);  // the mode alone must keep the report private
              setenv("HOME", home.c_str(), 1);
              return freopen("/dev/null", "w", stderr) != nullptr;
            }),
            1);
  std::vector<std::string> fresh;
  for (const auto& e : fs::directory_iterator(home / ".qrn")) {
    std::ifstream in(e.path());
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    if (e.is_symlink()) continue;
    if (text == "earlier") continue;
    fresh.push_back(e.path().filename().string());
    EXPECT_TRUE(text.starts_with("Error: boom\n")) << text;
    EXPECT_EQ(fs::status(e.path()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  }
  // Stops the test here otherwise, since fresh[0] is read next.
  ASSERT_EQ(fresh.size(), 1u);
  // The next free stamp: still "panic." and a plain number for the clean-up.
  const std::int64_t stamp = std::stoll(fresh[0].substr(6));
  // now, now + 1 and now + 2 are taken, so a child starting within the same second must move on to
  // now + 3.
  EXPECT_GE(stamp, now + 3);
  EXPECT_LE(stamp, now + 4);
  EXPECT_FALSE(fs::exists(home / "target")) << "the link was not followed";
  fs::remove_all(home);
}

TEST(Crash, NoHomeFolderSendsTheReportToStandardError) {
  if (geteuid() != 0) GTEST_SKIP() << "needs a user without a home folder";
  const fs::path dir = fs::temp_directory_path() / ("qrn-nohome-" + std::to_string(getpid()));
  fs::create_directories(dir);
  // The child gives up root, so it needs write access here for stderr.txt; it also means a stray
  // report could be created and would be noticed below.
  fs::permissions(dir, fs::perms::all);
  const fs::path errFile = dir / "stderr.txt";
  EXPECT_EQ(panicInChild([&] {
              // A user id with no account and no HOME: nothing names a home folder.
              if (chdir(dir.c_str()) != 0 || setgid(54321) != 0 || setuid(54321) != 0) return false;
              unsetenv("HOME");
              return freopen(errFile.c_str(), "w", stderr) != nullptr;
            }),
            1);
  std::ifstream in(errFile);
  const std::string err((std::istreambuf_iterator<char>(in)), {});
  EXPECT_TRUE(
      err.starts_with("A fatal error occurred: boom\nNo crash report could be written (no home folder); its "
                      "details follow.\nError: boom\n"))
      << err;
  // The leading newline pins the report to the start of a line, after the notice.
  EXPECT_NE(err.find("\nError: boom\nVersion: 0.0.27\nArgs: qrn version\nStack:\n\tframe\n"), std::string::npos) << err;
  for (const auto& e : fs::directory_iterator(dir)) {
    EXPECT_FALSE(e.path().filename().string().starts_with("panic.")) << "no report in the working folder";
  }
  fs::remove_all(dir);
}
