// The profile commands run as the real program, with HOME in a fresh folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "harness.hpp"

namespace fs = std::filesystem;
using qrn::e2e::ProcessResult;
using qrn::e2e::UsageError;

namespace {

// GoogleTest builds a new fixture object for each test, so each one gets its own home_ and starts
// without a configuration file. Nothing one test stores reaches the next, but the steps inside one
// test share the same file and build on each other.
class Profiles : public ::testing::Test {
 protected:
  ProcessResult run(const std::vector<std::string>& args) const { return home_.Qrn(args); }
  std::string configPath() const { return home_.ConfigFile().string(); }
  void writeConfig(const std::string& text) const { home_.WriteConfig(text); }
  std::string readConfig() const { return home_.ReadConfig(); }

  qrn::e2e::Home home_;
};

// Runs a command and checks all that it shows.
#define EXPECT_RUN(args, wantStatus, wantOut, wantErr) \
  do {                                                 \
    const ProcessResult r_ = run args;                 \
    EXPECT_EQ(r_.status, wantStatus) << #args;         \
    EXPECT_EQ(r_.out, wantOut) << #args;               \
    EXPECT_EQ(r_.err, wantErr) << #args;               \
  } while (0)

}  // namespace

// The profile called default is shown even though no file names it. The last check looks for the
// .qrn folder itself, so a reading command that merely created an empty folder would fail here
// too.
TEST_F(Profiles, FreshListWritesNothing) {
  EXPECT_RUN(({"profiles"}), 0, "* [default] not authenticated\n", "");
  EXPECT_RUN(({"profile"}), 0, "* [default] not authenticated\n", "");
  // Without a name, use only prints the name of the stored default, not its status line, and
  // changes nothing.
  EXPECT_RUN(({"profiles", "use"}), 0, "default\n", "");
  EXPECT_FALSE(fs::exists(home_.Path() / ".qrn"));
}

// Byte order puts "B" (0x42) before "a" (0x61), and a10 before a9 because '1' sorts below '9'.
// Sorting without regard to case, or by number, would give another list.
TEST_F(Profiles, ListSortsByBytesWithMarkerAndReadOnly) {
  // The entries cover the forms of a status line: a10 has a base URL but no token, so the URL
  // follows in parentheses, and a9 has no URL to show. Of an API key only the start is printed:
  // secret-key becomes secr***.
  writeConfig(
      "profiles:\n"
      "  b: {authentication-method: password, username: ann, base-url: http://b.localhost, token: t}\n"
      "  B: {authentication-method: api_key, base-url: http://k.localhost, api-key: secret-key}\n"
      "  a10: {authentication-method: password, base-url: http://a.localhost, read-only: true}\n"
      "  a9: {read-only: true}\n"
      "default-profile: a9\n");
  // The marker shows the stored default, not the profile chosen for this run.
  EXPECT_RUN(({"profiles", "-p", "b"}), 0,
             "  [B] authenticated to http://k.localhost with API Key secr***\n"
             "  [a10] not authenticated (http://a.localhost), read-only\n"
             "* [a9] not authenticated, read-only\n"
             "  [b] authenticated to http://b.localhost as ann\n",
             "");
}

// The order of the steps matters: p2 is created, becomes p10, is refused deletion while it is the
// default, and can go only after the default has moved elsewhere.
TEST_F(Profiles, UseRenameDeleteAndProtect) {
  // Use creates a profile that does not exist yet and makes it the stored default.
  EXPECT_RUN(({"profiles", "use", "p2"}), 0, "[p2] not authenticated\n", "");
  // Renaming the default takes default-profile along. The refused delete on the next line shows
  // it, since p10 is now the default.
  EXPECT_RUN(({"profiles", "rename", "p2", "p10"}), 0, "[p10] not authenticated\n", "");
  EXPECT_RUN(({"profiles", "delete", "p10"}), 1, "", "Cannot delete the default profile.\n");
  // Without a name, read-only acts on the stored default, whatever --profile says.
  EXPECT_RUN(({"profiles", "read-only", "--profile", "default"}), 0, "[p10] not authenticated\n", "");
  // Only the list mentions read-only; the single status line printed by the command before it does
  // not.
  EXPECT_RUN(({"profiles"}), 0, "  [default] not authenticated\n* [p10] not authenticated, read-only\n", "");
  // The whole text is compared, so the layout is pinned as well: four spaces of indent, {} for a
  // profile without settings, and default-profile at the end.
  EXPECT_EQ(readConfig(), "profiles:\n    default: {}\n    p10:\n        read-only: true\ndefault-profile: p10\n");
  EXPECT_RUN(({"profiles", "read-write", "p10"}), 0, "[p10] not authenticated\n", "");
  // Moving the default away from p10 is what lets the delete below succeed.
  EXPECT_RUN(({"profiles", "use", "default"}), 0, "[default] not authenticated\n", "");
  EXPECT_RUN(({"profiles", "delete", "p10"}), 0, "", "");
  // Deleting a name that is not there counts as success and prints nothing, unlike rename and
  // read-only, which fail on an unknown name.
  EXPECT_RUN(({"profiles", "delete", "never-was"}), 0, "", "");
  EXPECT_EQ(readConfig(), "profiles:\n    default: {}\ndefault-profile: default\n");
}

// One copy of the file is taken before the first command and compared after the last, so a write
// by any refused command in between shows up.
TEST_F(Profiles, Failures) {
  writeConfig("profiles:\n    default: {}\n    other: {}\ndefault-profile: default\n");
  const std::string before = readConfig();
  EXPECT_RUN(({"profiles", "use", "a", "b"}), 1, "", UsageError("accepts at most 1 arg(s), received 2"));
  EXPECT_RUN(({"profiles", "read-write", "a", "b"}), 1, "", UsageError("accepts at most 1 arg(s), received 2"));
  EXPECT_RUN(({"profiles", "delete"}), 1, "", UsageError("accepts 1 arg(s), received 0"));
  EXPECT_RUN(({"profiles", "rename", "other"}), 1, "", UsageError("accepts 2 arg(s), received 1"));
  // Each rename row has a single reason to fail: here the source exists and the target is taken,
  // in the next the target is free and the source is unknown.
  EXPECT_RUN(({"profiles", "rename", "other", "default"}), 1, "", "Profile default already exists.\n");
  EXPECT_RUN(({"profiles", "rename", "nope", "new"}), 1, "", "Profile nope not found.\n");
  EXPECT_RUN(({"profiles", "read-only", "nope"}), 1, "", "Profile nope not found.\n");
  // A bad --profile stops the run before the command does its work, even for help and version,
  // which could answer without a profile.
  EXPECT_RUN(({"profiles", "--profile", "nope"}), 1, "", "Profile nope not found.\n");
  EXPECT_RUN(({"profiles", "use", "--help", "--profile", "nope"}), 1, "", "Profile nope not found.\n");
  EXPECT_RUN(({"version", "-p", "nope"}), 1, "", "Profile nope not found.\n");
  EXPECT_EQ(readConfig(), before);
}

// The debug line goes to standard error, so a script reading standard output still gets only the
// version. Completion prints one name per line and closes with the directive line :4, which tells
// the shell not to offer file names.
TEST_F(Profiles, DebugLineAndCompletion) {
  writeConfig("profiles:\n    default: {}\n    other: {}\ndefault-profile: default\n");
  EXPECT_RUN(({"version", "-d", "-p", "other"}), 0, "Version: 0.0.27\n", "Setting current profile to other\n");
  for (const char* sub : {"use", "delete", "rename", "read-only", "read-write"}) {
    const ProcessResult first = run({"__completeNoDesc", "profiles", sub, ""});
    EXPECT_EQ(first.out, "default\nother\n:4\n") << sub;
    // A second word gets no suggestions, not even for rename, where it must be a new name.
    const ProcessResult second = run({"__completeNoDesc", "profiles", sub, "other", ""});
    EXPECT_EQ(second.out, ":4\n") << sub;
  }
  // The value of --profile is completed also after version, a command that offers no names of its
  // own.
  EXPECT_EQ(run({"__completeNoDesc", "version", "--profile", ""}).out, "default\nother\n:4\n");
}

// QRN_PROFILE selects the profile when --profile is not given, exactly as
// --profile with that name would: the debug line, the help's base URL, and
// the failure of a name that is not a profile.
TEST_F(Profiles, QrnProfileFromTheEnvironment) {
  // The two base URLs differ, so a status line shows which profile was really used, not just which
  // name was printed.
  writeConfig(
      "profiles:\n"
      "    default: {base-url: http://a.localhost}\n"
      "    other: {base-url: http://b.localhost}\n"
      "default-profile: default\n");
  const std::string before = readConfig();
  auto withEnv = [this](const std::vector<std::string>& args, const std::string& value) {
    return home_.Qrn(args, "", {{"QRN_PROFILE", value}});
  };
  // One run: its words, the value of QRN_PROFILE, and the exact status and output expected.
  struct Case {
    std::vector<std::string> args;
    std::string value;
    int status;
    std::string out, err;
  };
  // An empty --profile= still counts as given: it shuts out QRN_PROFILE=other and ends at the
  // stored default. An empty QRN_PROFILE acts as if unset. With -p other the value nope is not
  // even looked up, so that run succeeds.
  const Case cases[] = {
      {{"auth"}, "other", 0, "[other] not authenticated (http://b.localhost)\n", ""},
      {{"auth", "--profile", "default"}, "other", 0, "[default] not authenticated (http://a.localhost)\n", ""},
      {{"auth", "--profile="}, "other", 0, "[default] not authenticated (http://a.localhost)\n", ""},
      {{"auth"}, "", 0, "[default] not authenticated (http://a.localhost)\n", ""},
      {{"auth"}, "nope", 1, "", "Profile nope not found.\n"},
      {{"version"}, "nope", 1, "", "Profile nope not found.\n"},
      {{"auth", "-p", "other"}, "nope", 0, "[other] not authenticated (http://b.localhost)\n", ""},
      {{"version", "-d"}, "other", 0, "Version: 0.0.27\n", "Setting current profile to other\n"},
      {{"dm", "admin", "roles", "--help"}, "nope", 1, "", "Profile nope not found.\n"},
  };
  for (const auto& c : cases) {
    const ProcessResult r = withEnv(c.args, c.value);
    EXPECT_EQ(r.status, c.status) << c.args[0] << " QRN_PROFILE=" << c.value;
    EXPECT_EQ(r.out, c.out) << c.args[0] << " QRN_PROFILE=" << c.value;
    EXPECT_EQ(r.err, c.err) << c.args[0] << " QRN_PROFILE=" << c.value;
  }
  // Only the link is searched for in the long help text; the stored default would have given
  // a.localhost.
  const ProcessResult help = withEnv({"dm", "admin", "roles", "--help"}, "other");
  EXPECT_NE(help.out.find("  http://b.localhost/dm/api/rest/api-ui/index.html?domain=admin"), std::string::npos)
      << help.out;
  // The variable selects a profile for one run only and is not stored as the new default.
  EXPECT_EQ(readConfig(), before);
}

// The option forms are compared with the command's own output, so they cannot drift apart; the
// literal at the end pins the text itself.
TEST_F(Profiles, VersionOption) {
  const ProcessResult version = run({"version"});
  for (const char* word : {"--version", "-v"}) {
    const ProcessResult r = run({word});
    EXPECT_EQ(r.status, 0) << word;
    EXPECT_EQ(r.out, version.out) << word;
    EXPECT_EQ(r.err, "") << word;
  }
  EXPECT_EQ(version.out, "Version: 0.0.27\n");
}

// A file that exists but is empty is an error, while an absent one is fine
// (FreshListWritesNothing). The command is one that would write, so the unchanged text proves that
// the run stopped first.
TEST_F(Profiles, InvalidFileStopsBeforeAnyCommand) {
  for (const std::string text : {"", "profiles: [\n"}) {
    writeConfig(text);
    const ProcessResult r = run({"profiles", "use", "x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("configuration file " + configPath() + " cannot be used"), std::string::npos) << r.err;
    EXPECT_EQ(readConfig(), text);
  }
}

// Parallel runs each change a different profile; every change survives and
// the file stays readable.
TEST_F(Profiles, ParallelChangesAreNeverLost) {
  // The q profiles must be in the file beforehand, because read-only fails on an unknown name. The
  // p profiles are created by use.
  constexpr int kRuns = 12;
  std::string text = "profiles:\n";
  for (int i = 0; i < kRuns; ++i) text += "    q" + std::to_string(i) + ": {}\n";
  writeConfig(text + "default-profile: q0\n");

  // The size is fixed before any thread starts, so each thread writes only its own element: i = 3
  // fills 6 and 7. Growing the vector meanwhile would move elements under running threads.
  std::vector<ProcessResult> results(2 * kRuns);
  std::vector<std::thread> threads;
  for (int i = 0; i < kRuns; ++i) {
    const std::string n = std::to_string(i);
    // i and n are captured by copy because both change or end with the loop pass while the thread
    // may still be running.
    threads.emplace_back([&, i, n] { results[2 * i] = run({"profiles", "read-only", "q" + n}); });
    threads.emplace_back([&, i, n] { results[2 * i + 1] = run({"profiles", "use", "p" + n}); });
  }
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r.status, 0) << r.err;
  // Which p profile ends up as the default depends on the run that came last, so the searches
  // below start at the bracket and ignore the marker before it.
  const ProcessResult list = run({"profiles"});
  ASSERT_EQ(list.status, 0) << list.err;
  for (int i = 0; i < kRuns; ++i) {
    const std::string n = std::to_string(i);
    EXPECT_NE(list.out.find("[p" + n + "] not authenticated\n"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("[q" + n + "] not authenticated, read-only\n"), std::string::npos) << list.out;
  }
}
