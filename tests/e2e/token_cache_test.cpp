// Access tokens kept between runs of a password profile: which requests a
// command sends with and without a live token kept, when the identity server
// is asked again, the retry after a refused token, and what makes a kept
// token unusable.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "harness.hpp"

namespace fs = std::filesystem;
using qrn::e2e::Home;
using qrn::e2e::Json;
using qrn::e2e::ProcessResult;
using qrn::e2e::Sandbox;
using qrn::e2e::SharedSandbox;

namespace {

const std::string kRole = qrn::e2e::kDmRoot + "/admin/roles/ADMIN";
const std::vector<std::string> kGetRole = {"dm", "admin", "roles", "get", "ADMIN"};
const std::string kRoleYaml = "builtin: true\ndescription: Role admin\nname: ADMIN\n";

std::string discoveryLine(const Sandbox& s) {
  return "GET /auth/realms/" + s.Realm() + "/.well-known/openid-configuration";
}
std::string tokenLine(const Sandbox& s) { return "POST /auth/realms/" + s.Realm() + "/protocol/openid-connect/token"; }

// What the sandbox received since the journal was last cleared, one
// "METHOD path" per request.
std::vector<std::string> received(const Sandbox& s) {
  std::vector<std::string> lines;
  for (const auto& e : s.Journal())
    lines.push_back(e["method"].get<std::string>() + " " + e["path"].get<std::string>());
  return lines;
}

// The kept tokens as the file holds them.
Json cacheFile(const Home& home) { return Json::parse(qrn::e2e::ReadFile(home.TokenCacheFile())); }

class TokenCache : public ::testing::Test {
 protected:
  void SetUp() override {
    sandbox().Reset();
    home_.WriteConfig(qrn::e2e::PasswordProfileYaml(sandbox()));
  }
  static Sandbox& sandbox() { return SharedSandbox(); }

  // Runs a command that must succeed and clears the journal first.
  ProcessResult run(const std::vector<std::string>& args, const std::string& input = "") const {
    sandbox().ClearJournal();
    ProcessResult r = home_.Qrn(args, input);
    EXPECT_EQ(r.status, 0) << r.err;
    return r;
  }

  Home home_;
};

// The first command asks the identity server and keeps the access token; the
// commands after it, completion included, send their own request alone.
TEST_F(TokenCache, ALiveTokenSavesTheIdentityServerRoundTrips) {
  const Sandbox& s = sandbox();
  const std::string config = home_.ReadConfig();
  EXPECT_EQ(run(kGetRole).out, kRoleYaml);
  EXPECT_EQ(received(s), (std::vector<std::string>{discoveryLine(s), tokenLine(s), "GET " + kRole}));
  const std::string afterRefresh = home_.ReadConfig();
  EXPECT_NE(afterRefresh, config) << "the rotated refresh token is stored";

  EXPECT_EQ(run(kGetRole).out, kRoleYaml);
  EXPECT_EQ(received(s), std::vector<std::string>{"GET " + kRole});
  run({"__complete", "dm", "admin", "roles", "get", "AD"});
  EXPECT_EQ(received(s), std::vector<std::string>{"GET /dm/api/rest/admin/roles"});
  EXPECT_EQ(home_.ReadConfig(), afterRefresh) << "nothing to save without a refresh";

  // The token is kept owner-only, beside the configuration and not in it.
  struct stat st {};
  ASSERT_EQ(stat(home_.TokenCacheFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const Json cache = cacheFile(home_);
  const std::string access = cache["tokens"]["default"]["access_token"];
  EXPECT_FALSE(access.empty());
  EXPECT_EQ(afterRefresh.find(access), std::string::npos);
  EXPECT_EQ(cache["tokens"]["default"]["base_url"], s.Url());

  // `auth token` exists to hand out a fresh token: it always refreshes.
  const auto first = run({"auth", "token"}), second = run({"auth", "token"});
  EXPECT_NE(first.out, second.out);
  EXPECT_EQ(received(s), (std::vector<std::string>{tokenLine(s)})) << "the discovery document is kept too";
}

// A login keeps the access token it was answered with.
TEST_F(TokenCache, ALoginKeepsItsAccessToken) {
  const Sandbox& s = sandbox();
  Home home;
  const auto login = home.Qrn({"auth", "login", s.Url(), "--username", "demo"}, "", {{"QRN_PASSWORD", "demo"}});
  ASSERT_EQ(login.status, 0) << login.err;
  s.ClearJournal();
  EXPECT_EQ(home.Qrn(kGetRole).out, kRoleYaml);
  EXPECT_EQ(received(s), std::vector<std::string>{"GET " + kRole});
}

// A token with 30 seconds or less to live, or already expired, is not used:
// the command refreshes.
TEST_F(TokenCache, ATokenNearItsEndIsRefreshed) {
  Sandbox shortLived(Sandbox::Options{.args = {"--access-token-lifetime", "30"}});
  Home home;
  home.WriteConfig(qrn::e2e::PasswordProfileYaml(shortLived));
  for (int i = 0; i < 2; ++i) {
    shortLived.ClearJournal();
    const auto r = home.Qrn(kGetRole);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(received(shortLived).size(), i == 0 ? 3u : 2u) << "a refresh each time, the discovery once";
  }
  EXPECT_EQ(shortLived.Refreshes().size(), 2u);

  // An entry whose expiry has passed.
  run(kGetRole);
  std::string text = qrn::e2e::ReadFile(home_.TokenCacheFile());
  text = std::regex_replace(text, std::regex("\"expires\":[0-9]+"),
                            "\"expires\":" + std::to_string(std::time(nullptr) - 10));
  home_.WriteFile(".qrn/token-cache.json", text);
  run(kGetRole);
  EXPECT_EQ(received(sandbox()), (std::vector<std::string>{tokenLine(sandbox()), "GET " + kRole}));
}

// A platform that refuses a kept token (revoked before its end): the token
// is dropped, the identity server asked, the request sent once more; never a
// second retry, and a body that cannot be sent twice is not retried.
TEST_F(TokenCache, ARefusedTokenIsReplacedAndTheRequestSentOnceMore) {
  const Sandbox& s = sandbox();
  const Json refused = {
      {"path", kRole}, {"status", 401}, {"content_type", "application/json"}, {"body", R"({"error":"invalid_token"})"}};
  run(kGetRole);

  s.Fault(refused);
  EXPECT_EQ(run(kGetRole).out, kRoleYaml);
  EXPECT_EQ(received(s), (std::vector<std::string>{"GET " + kRole, tokenLine(s), "GET " + kRole}));

  // Refused again with the fresh token: that answer is the outcome.
  Json twice = refused;
  twice["times"] = 2;
  s.Fault(twice);
  s.ClearJournal();
  const auto r = home_.Qrn(kGetRole);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "error: invalid_token\n");
  EXPECT_NE(r.err.find("401"), std::string::npos) << r.err;
  EXPECT_EQ(received(s), (std::vector<std::string>{"GET " + kRole, tokenLine(s), "GET " + kRole}));

  // A body from a file is read again; one from a pipe cannot be.
  const std::string doc = R"({"name":"S1","description":"again"})";
  const auto file = home_.WriteFile("role.json", doc);
  const std::string set = qrn::e2e::kDmRoot + "/admin/roles/S1";
  run(kGetRole);
  s.Fault({{"path", set}, {"method", "PUT"}, {"status", 401}, {"body", "{}"}, {"content_type", "application/json"}});
  run({"dm", "admin", "roles", "set", "S1", "-i", file.string()});
  const auto puts = s.Requests(set, "PUT");
  ASSERT_EQ(puts.size(), 2u);
  EXPECT_EQ(puts[1]["body"], doc);

  s.Fault({{"path", set}, {"method", "PUT"}, {"status", 401}, {"body", "{}"}, {"content_type", "application/json"}});
  s.ClearJournal();
  const auto piped = home_.Qrn({"dm", "admin", "roles", "set", "S1"}, doc);
  EXPECT_EQ(piped.status, 1);
  EXPECT_EQ(piped.out, "");
  EXPECT_NE(piped.err.find("run the command again"), std::string::npos) << piped.err;
  EXPECT_EQ(received(s), std::vector<std::string>{"PUT " + set});
  run({"dm", "admin", "roles", "set", "S1"}, doc);
  EXPECT_EQ(received(s), (std::vector<std::string>{tokenLine(s), "PUT " + set})) << "the refused token was dropped";
}

// Completion lists ask once more too, silently.
TEST_F(TokenCache, CompletionReplacesARefusedToken) {
  const Sandbox& s = sandbox();
  run(kGetRole);
  s.Fault({{"path", "/dm/api/rest/admin/roles"}, {"status", 401}, {"body", "{}"}});
  const auto r = run({"__complete", "dm", "admin", "roles", "get", ""});
  EXPECT_NE(r.out.find("\nDM_ADMIN\n"), std::string::npos) << r.out;
  EXPECT_EQ(received(s),
            (std::vector<std::string>{"GET /dm/api/rest/admin/roles", tokenLine(s), "GET /dm/api/rest/admin/roles"}));
}

// What ends a kept token: a logout, a new login, a rename, a refresh token
// changed by another run; and a damaged file is only a missing one.
TEST_F(TokenCache, ChangesToTheLoginMakeAKeptTokenUnusable) {
  const Sandbox& s = sandbox();
  const auto refreshesOf = [&](const std::vector<std::string>& args) {
    run(args);
    int n = 0;
    for (const auto& line : received(s)) n += line == tokenLine(s);
    return n;
  };
  run(kGetRole);

  run({"profiles", "rename", "default", "other"});
  EXPECT_FALSE(cacheFile(home_)["tokens"].contains("default"));
  EXPECT_EQ(refreshesOf(kGetRole), 1) << "a renamed profile starts afresh";
  EXPECT_TRUE(cacheFile(home_)["tokens"].contains("other"));

  // Another run (here: the sandbox directly) refreshed and stored its token.
  std::string config = home_.ReadConfig();
  const Json grant = s.PasswordGrant();
  config =
      std::regex_replace(config, std::regex("token: [^\n]+"), "token: " + grant["refresh_token"].get<std::string>());
  home_.WriteConfig(config);
  EXPECT_EQ(refreshesOf(kGetRole), 1);
  EXPECT_EQ(refreshesOf(kGetRole), 0);

  run({"auth", "logout"});
  EXPECT_TRUE(cacheFile(home_)["tokens"].empty()) << qrn::e2e::ReadFile(home_.TokenCacheFile());
  const auto after = home_.Qrn(kGetRole);
  EXPECT_EQ(after.status, 1);
  EXPECT_NE(after.err.find("No token"), std::string::npos) << after.err;

  const auto login = home_.Qrn({"auth", "login", "--username", "demo"}, "", {{"QRN_PASSWORD", "demo"}});
  ASSERT_EQ(login.status, 0) << login.err;
  EXPECT_EQ(refreshesOf(kGetRole), 0);

  for (const char* damaged : {"", "{", "[]", R"({"version":1,"tokens":{"other":{"access_token":3}}})"}) {
    SCOPED_TRACE(damaged);
    home_.WriteFile(".qrn/token-cache.json", damaged);
    EXPECT_EQ(refreshesOf(kGetRole), 1);
    EXPECT_TRUE(cacheFile(home_)["tokens"].contains("other")) << "rewritten whole";
  }
}

}  // namespace

namespace {

// Runs qrn with `args` in a mount namespace of its own, where `script` (sh,
// the folder as $0) has first made the state folder of `home` unwritable.
ProcessResult inNamespace(const Home& home, const std::string& script, const std::vector<std::string>& args) {
  std::vector<std::string> line = {
      "-r", "-m", "sh", "-c", script, (home.Path() / ".qrn").string(), qrn::e2e::QrnBinary()};
  line.insert(line.end(), args.begin(), args.end());
  return qrn::e2e::RunProcess("/usr/bin/unshare", line, {{"HOME", home.Path().string()}});
}

const std::string kBoundReadOnly = "mount --bind -o ro \"$0\" \"$0\" && exec \"$@\"";

}  // namespace

// A state folder that cannot be written, made so for one run of qrn in a
// mount namespace of its own: bound read-only over itself, or replaced by a
// copy on a file system that is full. Either works as root, whom the
// permission bits do not stop, and for a user with user namespaces. A live
// kept token still serves; a profile whose token needs a refresh sends no
// refresh grant (the identity server would revoke the stored token, which
// could not be replaced) and ends with one message, no crash report.
TEST_F(TokenCache, AStateFolderThatCannotBeWritten) {
  const fs::path folder = home_.Path() / ".qrn";
  const std::string full =
      "cp -a \"$0\" \"$0.copy\" && mount -t tmpfs -o size=16k,mode=0700 tmpfs \"$0\" && cp -a \"$0.copy/.\" \"$0\" && "
      "rm -r \"$0.copy\" && { dd if=/dev/zero of=\"$0/filler\" bs=512 2>/dev/null; true; } && exec \"$@\"";
  // The folder takes files, the lock file alone is read-only.
  const std::string lockOnly = "mount --bind -o ro \"$0/config.lock\" \"$0/config.lock\" && exec \"$@\"";
  const std::string renewal =
      "so the login of the profile default was not renewed: the identity server would "
      "replace its token with one that could not be kept, so no refresh was sent. ";
  const std::string folderMessage = "The state folder " + folder.string() + " cannot be written (";
  const std::string folderAdvice = "Make the folder writable (or free some space) and run the command again.\n";
  struct Variant {
    const char* what;
    std::string script, message;
  };
  const Variant variants[] = {
      {"read-only", kBoundReadOnly, folderMessage + "Read-only file system), " + renewal + folderAdvice},
      {"full", full, folderMessage + "No space left on device), " + renewal + folderAdvice},
      {"lock file", lockOnly,
       "The file " + (folder / "config.lock").string() + " cannot be opened for writing (Read-only file system), " +
           renewal + "Make the file writable and run the command again.\n"},
  };
  for (const auto& [what, script, message] : variants) {
    SCOPED_TRACE(what);
    // Runs qrn with the state folder as `script` makes it.
    auto locked = [&](const std::vector<std::string>& args) {
      sandbox().ClearJournal();
      return inNamespace(home_, script, args);
    };
    run({"auth", "token"});  // a live token kept, and the discovery document
    const std::string config = home_.ReadConfig();

    const ProcessResult live = locked(kGetRole);
    EXPECT_EQ(live.status, 0) << live.err;
    EXPECT_EQ(live.out, kRoleYaml);
    EXPECT_EQ(received(sandbox()), std::vector<std::string>{"GET " + kRole});

    home_.ForgetCachedTokens();
    for (const std::vector<std::string>& args : {kGetRole, std::vector<std::string>{"auth", "token"}}) {
      const ProcessResult stale = locked(args);
      EXPECT_EQ(stale.status, 1);
      EXPECT_EQ(stale.out, "");
      EXPECT_EQ(stale.err, message);
      const auto sent = received(sandbox());
      EXPECT_EQ(std::count(sent.begin(), sent.end(), tokenLine(sandbox())), 0) << "a refresh grant was sent";
    }
    // With --debug, the discovery document that could not be kept says so.
    const ProcessResult debug = locked({"auth", "token", "--debug"});
    EXPECT_NE(debug.err.find("The token cache is left as it is: "), std::string::npos) << debug.err;
    EXPECT_EQ(home_.ReadConfig(), config);
    for (const auto& e : fs::directory_iterator(folder))
      EXPECT_FALSE(e.path().filename().string().starts_with("panic.")) << e.path();
    // The login is whole: once the folder can be written, the command works.
    run(kGetRole);
  }
}

// An unexpected failure (here a refused connection) with a state folder
// that cannot be written: the message says that no report was written, and
// the details follow it on standard error.
TEST_F(TokenCache, ACrashReportThatCannotBeWritten) {
  home_.WriteConfig(
      "profiles:\n  default:\n    authentication-method: api_key\n    base-url: http://127.0.0.1:1\n"
      "    api-key: k\ndefault-profile: default\n");
  const fs::path folder = home_.Path() / ".qrn";
  const ProcessResult r = inNamespace(home_, kBoundReadOnly, kGetRole);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(std::regex_search(r.err, std::regex("^A fatal error occurred: [^\n]+\nNo crash report could be written "
                                                  "\\(cannot create " +
                                                  folder.string() +
                                                  "/panic\\.[0-9]{14}: Read-only file system\\); its details "
                                                  "follow\\.\nError: [^\n]+\nVersion: [^\n]+\nArgs: [^\n]+\nStack:\n")))
      << r.err;
  EXPECT_EQ(r.err.find("See details in"), std::string::npos) << r.err;
  for (const auto& e : fs::directory_iterator(folder))
    EXPECT_FALSE(e.path().filename().string().starts_with("panic.")) << e.path();
}
