// The file named by --output: replaced only when the command succeeds (a
// temporary file beside it, renamed over it at the end), left byte for byte
// as it was by every failure (an error status, a cut-off or invalid answer,
// a refused request, a signal), never one of qrn's own files, and "-" is
// standard output. No case leaves a temporary file behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "harness.hpp"
#include "pty.hpp"

namespace fs = std::filesystem;
using qrn::e2e::Failed;
using qrn::e2e::Home;
using qrn::e2e::Json;
using qrn::e2e::kDmRoot;
using qrn::e2e::kReadOnly;
using qrn::e2e::kSuccess;
using qrn::e2e::ProcessResult;
using qrn::e2e::ReadFile;

namespace {

const std::string kLib = kDmRoot + "/admin/image-libraries/lib1";
const std::string kAdmin = kDmRoot + "/admin/roles/ADMIN";
// What a file held before the command: not text qrn would write.
const std::string kOld = std::string("the user's own file\n\x01\xff\n", 23);

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

mode_t modeOf(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

ino_t inodeOf(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

void writeFile(const fs::path& path, const std::string& content, mode_t mode) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  ::chmod(path.c_str(), mode);
}

// The mode a new file gets from the umask qrn inherits from this process.
mode_t created(mode_t mode) {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mode & ~mask;
}

class Output : public qrn::e2e::OwnSandboxTest {
 protected:
  void SetUp() override {
    sb().Reset();
    home_.WriteConfig(qrn::e2e::ApiKeyProfileYaml(sb()));
    fs::create_directories(work());
  }

  fs::path work() const { return home_.Path() / "work"; }

  // `args` with "{out}" as the path of `out` in the work folder, "{home}" as HOME.
  std::vector<std::string> expand(std::vector<std::string> args, const std::string& out = "out.yaml") const {
    for (std::string& a : args) {
      a = replaced(a, "{out}", (work() / out).string());
      a = replaced(a, "{home}", home_.Path().string());
    }
    return args;
  }

  // qrn run from the folder `cwd`.
  ProcessResult qrnIn(const fs::path& cwd, const std::vector<std::string>& args) const {
    std::vector<std::string> all = {"-c", "cd \"$0\" && exec \"$@\"", cwd.string(), qrn::e2e::QrnBinary()};
    all.insert(all.end(), args.begin(), args.end());
    return qrn::e2e::RunProcess("/bin/sh", all, {{"HOME", home_.Path().string()}});
  }

  // The answer qrn renders for `args` on standard output.
  std::string rendered(const std::vector<std::string>& args) const {
    const auto r = home_.Qrn(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }

  // Waits until a temporary output in the work folder holds some bytes.
  bool temporaryFileFilled() const {
    return qrn::e2e::Eventually([&] {
      for (const auto& e : fs::directory_iterator(work()))
        if (e.path().filename().string().find(".qrn-") != std::string::npos && fs::file_size(e.path()) > 0) return true;
      return false;
    });
  }

  Home home_;
};

TEST_F(Output, EveryFailureLeavesTheFileAsItWas) {
  const std::string html = "<html><body><h1>503 Service Unavailable</h1></body></html>\n";
  const std::string notFound = "error: Not Found\nmessage: \"\\\"NOPE\\\" not found\"\nstatus: 404\n";
  const Json stalled = {{"path", kLib},
                        {"content_type", "application/octet-stream"},
                        {"body_size", 1000000},
                        {"body_fill", "0123456789"},
                        {"stall_after", 100000}};
  const std::vector<std::string> exportLib = {"dm", "admin", "image-libraries", "export", "lib1", "-o", "{out}"};
  struct Case {
    const char* what;
    std::vector<std::string> args;
    Json fault = nullptr;
    std::string err = "";     // standard error, exactly, unless `errHas` is set
    std::string errHas = "";  // a text standard error holds
    std::string errLacks = "";
    int signal = 0;  // sent once the download has started
  };
  const Case cases[] = {
      {.what = "a failed export: the error document on standard error",
       .args = {"dm", "admin", "image-libraries", "export", "NOPE", "-o", "{out}"},
       .err = notFound + Failed(404)},
      {.what = "a 404 of a JSON answer, in JSON when asked",
       .args = {"--json", "dm", "admin", "roles", "get", "NOPE", "-o", "{out}"},
       .err = "{\n  \"error\": \"Not Found\",\n  \"message\": \"\\\"NOPE\\\" not found\",\n  \"status\": 404\n}\n" +
              Failed(404)},
      {.what = "a 404 through qrn api",
       .args = {"api", "GET", "/admin/roles/NOPE", "-o", "{out}"},
       .err = notFound + Failed(404)},
      {.what = "a 503 with an HTML page, copied to standard error",
       .args = exportLib,
       .fault = {{"path", kLib}, {"status", 503}, {"content_type", "text/html"}, {"body", html}},
       .err = html + Failed(503)},
      {.what = "a download cut off after 9 of 1000 bytes shows nothing of it",
       .args = exportLib,
       .fault = {{"path", kLib},
                 {"content_type", "application/octet-stream"},
                 {"body_size", 1000},
                 {"body_fill", "0123456789"},
                 {"reset_after", 9}},
       .errHas = "Connection reset by peer",
       .errLacks = "012345678"},
      {.what = "an error document cut off shows nothing of it",
       .args = {"dm", "admin", "roles", "get", "ADMIN", "-o", "{out}"},
       .fault = {{"path", kAdmin},
                 {"status", 500},
                 {"content_type", "text/plain"},
                 {"body", "half of the error document, then the rest"},
                 {"reset_after", 12}},
       .errHas = "Connection reset by peer",
       .errLacks = "half of the"},
      {.what = "an answer that is not JSON",
       .args = {"dm", "admin", "roles", "get", "ADMIN", "-o", "{out}"},
       .fault = {{"path", kAdmin}, {"status", 200}, {"body", "{\"name\": "}},
       .err = "Unable to parse response as a JSON object, got:\n${\"name\": \n"},
      {.what = "a request refused before it is sent",
       .args = {"--read-only", "dm", "admin", "roles", "set", "R", "-i", "/dev/null", "-o", "{out}"},
       .err = kReadOnly},
      {.what = "SIGINT in the middle of a download", .args = exportLib, .fault = stalled, .signal = SIGINT},
      {.what = "SIGTERM in the middle of a download", .args = exportLib, .fault = stalled, .signal = SIGTERM},
      {.what = "SIGHUP in the middle of a download", .args = exportLib, .fault = stalled, .signal = SIGHUP},
  };
  for (const Case& c : cases) {
    for (const bool existed : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (existed ? ", over a file" : ", to a new name"));
      const fs::path out = work() / "out.yaml";
      fs::remove(out);
      if (existed) writeFile(out, kOld, 0640);
      sb().ClearFaults();
      if (!c.fault.is_null()) sb().Fault(c.fault);
      ProcessResult r;
      if (c.signal == 0) {
        r = home_.Qrn(expand(c.args));
        EXPECT_EQ(r.status, 1);
      } else {
        auto run = home_.StartQrn(expand(c.args));
        EXPECT_TRUE(temporaryFileFilled());
        run->Signal(c.signal);
        r = run->Wait();
        EXPECT_EQ(r.status, 128 + c.signal);
      }
      EXPECT_FALSE(r.timedOut);
      EXPECT_EQ(r.out, "");
      if (c.errHas.empty() && c.signal == 0) EXPECT_EQ(r.err, c.err);
      if (!c.errHas.empty()) EXPECT_NE(r.err.find(c.errHas), std::string::npos) << r.err;
      if (!c.errLacks.empty()) EXPECT_EQ(r.err.find(c.errLacks), std::string::npos) << r.err;
      if (existed) {
        EXPECT_TRUE(ReadFile(out) == kOld) << ReadFile(out);
        EXPECT_EQ(modeOf(out), 0640u);
        EXPECT_EQ(namesIn(work()), std::vector<std::string>{"out.yaml"});
      } else {
        EXPECT_EQ(namesIn(work()), std::vector<std::string>{});
      }
    }
  }
}

// A success replaces the file: its mode kept, a new one made as creating it
// gives (owner-only for a secret), a link followed and kept, a file with a
// second name written in place (a rename would part the names).
TEST_F(Output, ASuccessReplacesTheFileThroughItsLinks) {
  const std::vector<std::string> getAdmin = {"dm", "admin", "roles", "get", "ADMIN"};
  const std::string admin = rendered(getAdmin);
  const std::string lib = rendered({"dm", "admin", "image-libraries", "export", "lib1"});
  home_.WriteFile("key1.json", R"({"name":"nightly"})");
  home_.WriteFile("key2.json", R"({"name":"weekly"})");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::function<void(const fs::path& dir)> before;
    std::string out;    // the file named by -o, in the work folder
    std::string wrote;  // the file that must hold the answer (the link's target)
    mode_t mode;
    std::vector<std::string> names;  // the work folder after the command
    std::string expected = "";       // the answer ("" for `admin`)
  };
  const std::vector<Case> cases = {
      {"an existing file keeps its mode",
       getAdmin,
       [](const fs::path& d) { writeFile(d / "out", kOld, 0640); },
       "out",
       "out",
       0640,
       {"out"}},
      {"a new file gets the mode of a new file", getAdmin, nullptr, "out", "out", created(0666), {"out"}},
      {"an archive replaces a file",
       {"dm", "admin", "image-libraries", "export", "lib1"},
       [](const fs::path& d) { writeFile(d / "lib.zip", kOld, 0600); },
       "lib.zip",
       "lib.zip",
       0600,
       {"lib.zip"},
       lib},
      {"a new secret is readable by its owner only",
       {"dm", "admin", "api-keys", "create", "-i", "{home}/key1.json"},
       nullptr,
       "key.yaml",
       "key.yaml",
       created(0600),
       {"key.yaml"},
       "*"},
      {"a secret over a file readable by others takes that away",
       {"dm", "admin", "api-keys", "create", "-i", "{home}/key2.json"},
       [](const fs::path& d) { writeFile(d / "key.yaml", kOld, 0644); },
       "key.yaml",
       "key.yaml",
       0600,
       {"key.yaml"},
       "*"},
      {"a symbolic link stays and its target is replaced",
       getAdmin,
       [](const fs::path& d) {
         fs::create_directories(d / "real");
         writeFile(d / "real" / "target", kOld, 0604);
         fs::create_symlink("real/target", d / "link");
       },
       "link",
       "real/target",
       0604,
       {"link", "real"}},
      {"a link to a name that does not exist yet creates it",
       getAdmin,
       [](const fs::path& d) { fs::create_symlink("made", d / "link"); },
       "link",
       "made",
       created(0666),
       {"link", "made"}},
      {"a file with two names is written in place",
       getAdmin,
       [](const fs::path& d) {
         writeFile(d / "out", kOld, 0640);
         fs::create_hard_link(d / "out", d / "second-name");
       },
       "out",
       "second-name",
       0640,
       {"out", "second-name"}},
      {"a file of another owner is written in place (the suite runs as root)",
       getAdmin,
       [](const fs::path& d) {
         writeFile(d / "theirs", kOld, 0666);
         EXPECT_EQ(::chown((d / "theirs").c_str(), 65534, 65534), 0) << "cannot give the file away";
       },
       "theirs",
       "theirs",
       0666,
       {"theirs"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(work());
    fs::create_directories(work());
    if (c.before) c.before(work());
    const ino_t inode = inodeOf(work() / c.wrote);
    std::vector<std::string> args = expand(c.args);
    args.insert(args.end(), {"-o", (work() / c.out).string()});
    sb().ClearJournal();
    const auto r = home_.Qrn(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kSuccess);
    const std::string got = ReadFile(work() / c.wrote);
    if (c.expected == "*") {
      EXPECT_NE(got.find("key: qdp_"), std::string::npos) << got;
    } else {
      EXPECT_TRUE(got == (c.expected.empty() ? admin : c.expected)) << got.substr(0, 200);
    }
    EXPECT_EQ(modeOf(work() / c.wrote), c.mode);
    EXPECT_EQ(namesIn(work()), c.names);
    if (c.out == "link") EXPECT_TRUE(fs::is_symlink(work() / "link"));
    if (c.wrote == "second-name" || c.wrote == "theirs") {
      EXPECT_EQ(inodeOf(work() / c.out), inode);  // not replaced: written in place
      EXPECT_TRUE(ReadFile(work() / c.out) == admin);
    }
    if (c.wrote == "theirs") {
      struct stat st {};
      EXPECT_EQ(::stat((work() / "theirs").c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, 65534u);
    }
  }
}

// As before: a file with a second name is written in place, so a failure
// leaves the error document in it (a rename would part its names).
TEST_F(Output, AFileWithTwoNamesIsWrittenInPlaceAlsoOnAFailure) {
  writeFile(work() / "out", kOld, 0640);
  fs::create_hard_link(work() / "out", work() / "second-name");
  const auto r = home_.Qrn({"dm", "admin", "roles", "get", "NOPE", "-o", (work() / "out").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, Failed(404));
  EXPECT_EQ(ReadFile(work() / "second-name"), "error: Not Found\nmessage: \"\\\"NOPE\\\" not found\"\nstatus: 404\n");
  EXPECT_EQ(namesIn(work()), (std::vector<std::string>{"out", "second-name"}));
}

// A folder that takes no new file (here another user's, 0755, with qrn run
// without the capabilities that let root write anywhere) holding a file
// the user may write: no temporary file can be made beside it, so the file
// is written in place, the answer on a success and the error document on a
// failure, and nothing else appears in the folder.
TEST_F(Output, AFileInAFolderThatTakesNoNewFileIsWrittenInPlace) {
  const std::string admin = rendered({"dm", "admin", "roles", "get", "ADMIN"});
  const auto inFolderTakingNoNewFile = [&](const std::vector<std::string>& args) {
    std::vector<std::string> line = {"--bounding-set=-dac_override,-dac_read_search", "--", qrn::e2e::QrnBinary()};
    line.insert(line.end(), args.begin(), args.end());
    line.insert(line.end(), {"-o", (work() / "out").string()});
    return qrn::e2e::RunProcess("/usr/bin/setpriv", line, {{"HOME", home_.Path().string()}});
  };
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string err, file;
  };
  const std::vector<Case> cases = {
      {"a success", {"dm", "admin", "roles", "get", "ADMIN"}, 0, kSuccess, admin},
      {"a failure",
       {"dm", "admin", "roles", "get", "NOPE"},
       1,
       Failed(404),
       "error: Not Found\nmessage: \"\\\"NOPE\\\" not found\"\nstatus: 404\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(work());
    fs::create_directories(work());
    writeFile(work() / "out", kOld, 0644);
    ASSERT_EQ(::chown(work().c_str(), 65534, 65534), 0) << "cannot give the folder away";
    ::chmod(work().c_str(), 0755);
    const ino_t inode = inodeOf(work() / "out");
    const auto r = inFolderTakingNoNewFile(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(ReadFile(work() / "out") == c.file) << ReadFile(work() / "out").substr(0, 200);
    EXPECT_EQ(inodeOf(work() / "out"), inode);
    EXPECT_EQ(modeOf(work() / "out"), 0644u);
    EXPECT_EQ(namesIn(work()), std::vector<std::string>{"out"});
  }
  // Without the capabilities the folder refuses a new file (else this
  // proves nothing about qrn).
  const auto probe = qrn::e2e::RunProcess(
      "/usr/bin/setpriv",
      {"--bounding-set=-dac_override,-dac_read_search", "--", "/bin/sh", "-c", ": > \"$0/new\"", work().string()}, {});
  EXPECT_NE(probe.status, 0);
}

TEST_F(Output, QrnsOwnFilesAreRefusedBeforeAnythingIsSent) {
  const fs::path state = home_.Path() / ".qrn";
  writeFile(state / "token-cache.json", "{}", 0600);
  writeFile(state / "config.lock", "", 0600);
  fs::create_hard_link(state / "config.yaml", work() / "config-link");
  fs::create_hard_link(state / "token-cache.json", work() / "cache-link");
  fs::create_hard_link(state / "config.lock", work() / "lock-link");
  fs::create_symlink("../.qrn/config.yaml", work() / "config-symlink");
  struct Case {
    const char* what;
    std::string output;  // as typed
    fs::path cwd;
  };
  const Case cases[] = {
      {"the configuration file", (state / "config.yaml").string(), home_.Path()},
      {"the token cache", (state / "token-cache.json").string(), home_.Path()},
      {"the lock file", (state / "config.lock").string(), home_.Path()},
      {"a new file in the state folder", (state / "new.yaml").string(), home_.Path()},
      {"a new file in a new folder of the state folder", (state / "sub" / "new.yaml").string(), home_.Path()},
      {"the state folder itself", state.string(), home_.Path()},
      {"a relative name after cd", "config.yaml", state},
      {"a relative name through ..", "../.qrn/config.yaml", work()},
      {"a name through the state folder's parent", "./../.qrn/./token-cache.json", state},
      {"a hard link of the configuration file", "config-link", work()},
      {"a hard link of the token cache", "cache-link", work()},
      {"a hard link of the lock file", "lock-link", work()},
      {"a symbolic link to the configuration file", "config-symlink", work()},
  };
  const std::vector<std::vector<std::string>> commands = {
      {"dm", "admin", "roles", "get", "ADMIN"},
      {"dm", "admin", "image-libraries", "export", "lib1"},
      {"api", "GET", "/admin/roles"},
      {"dm", "admin", "roles", "set", "R", "-i", "/dev/null"},
  };
  const std::string config = home_.ReadConfig();
  const std::vector<std::string> stateNames = namesIn(state);
  const std::vector<std::string> workNames = namesIn(work());
  for (const Case& c : cases) {
    for (const auto& command : commands) {
      SCOPED_TRACE(std::string(c.what) + ": " + command[2]);
      sb().ClearJournal();
      std::vector<std::string> args = command;
      args.insert(args.end(), {"-o", c.output});
      const auto r = qrnIn(c.cwd, args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "The output file " + c.output + " is one of qrn's own files in " + state.string() +
                           ", which hold the profiles and logins: writing the answer there would destroy them. "
                           "Choose another output file.\n");
      EXPECT_EQ(sb().Journal().size(), 0u) << sb().Journal().dump();
      EXPECT_EQ(home_.ReadConfig(), config);
      EXPECT_EQ(namesIn(state), stateNames);
      EXPECT_EQ(namesIn(work()), workNames);
    }
  }
}

// CTRL+C while a token refresh is in flight is held until the rotated token
// is saved, then ends the command as an interrupt: the file is as it was,
// the temporary file gone, the login kept.
TEST_F(Output, AnInterruptHeldOverATokenRefreshKeepsFileAndLogin) {
  home_.WriteConfig(qrn::e2e::PasswordProfileYaml(sb()));
  writeFile(work() / "out", kOld, 0640);
  const std::string token = "/auth/realms/" + sb().Realm() + "/protocol/openid-connect/token";
  sb().ClearRefreshes();
  sb().ClearJournal();
  sb().Fault({{"path", token}, {"method", "POST"}, {"delay_ms", 1000}});
  auto run = home_.StartQrn({"dm", "admin", "roles", "get", "ADMIN", "-o", (work() / "out").string()});
  ASSERT_TRUE(qrn::e2e::Eventually([&] { return !sb().Requests(token, "POST").empty(); }));
  run->Signal(SIGINT);
  const auto r = run->Wait();
  EXPECT_EQ(r.status, 128 + SIGINT) << r.err;
  EXPECT_TRUE(ReadFile(work() / "out") == kOld);
  EXPECT_EQ(namesIn(work()), std::vector<std::string>{"out"});
  const Json refreshes = sb().Refreshes();
  ASSERT_EQ(refreshes.size(), 1u) << refreshes.dump();
  EXPECT_NE(home_.ReadConfig().find(refreshes[0]["issued"].get<std::string>()), std::string::npos);
  EXPECT_TRUE(sb().Requests(kAdmin).empty());
}

// A non-JSON error document shown on a terminal in place of the file goes
// through the escaping of every console text: the server's controls are
// shown, not obeyed.
TEST_F(Output, AnErrorDocumentOnATerminalShowsItsControls) {
  writeFile(work() / "out", kOld, 0640);
  sb().Fault({{"path", kLib},
              {"status", 500},
              {"content_type", "text/plain"},
              {"body",
               "boom \x1b]0;owned\x07 \xc2\x9b"
               "2J \xe2\x80\xae end\n"}});
  const auto r = qrn::e2e::RunInPty(
      "\"$QRN\" dm admin image-libraries export lib1 -o \"$OUT\"",
      {{"HOME", home_.Path().string()}, {"QRN", qrn::e2e::QrnBinary()}, {"OUT", (work() / "out").string()}});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.screen.find("boom \\x1b]0;owned\\x07 \\u009b2J \\u202e end\r\n"), std::string::npos) << r.screen;
  EXPECT_EQ(r.screen.find('\x1b'), r.screen.find("\x1b[")) << "only the meter's own escapes: " << r.screen;
  EXPECT_NE(r.screen.find("REST API call has failed: StatusCode = 500"), std::string::npos);
  EXPECT_TRUE(ReadFile(work() / "out") == kOld);
  EXPECT_EQ(namesIn(work()), std::vector<std::string>{"out"});
}

// "-" is standard output, for answers and archives alike: no file named "-".
TEST_F(Output, DashIsStandardOutput) {
  for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
           {"dm", "admin", "roles", "get", "ADMIN"}, {"dm", "admin", "image-libraries", "export", "lib1"}}) {
    SCOPED_TRACE(command[2]);
    const std::string expected = rendered(command);
    std::vector<std::string> args = command;
    args.insert(args.end(), {"-o", "-"});
    const auto r = qrnIn(work(), args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == expected);
    EXPECT_EQ(r.err, kSuccess);
    EXPECT_EQ(namesIn(work()), std::vector<std::string>{});
  }
}

}  // namespace
