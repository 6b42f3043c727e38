// What an operator must be able to trust of a command that writes: a
// redirect never turns the write into a read reported as a success, nothing
// (credentials, a body, an identity answer) crosses to another origin, and
// the user's own files are never destroyed or sent in part.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "harness.hpp"

namespace fs = std::filesystem;
using qrn::e2e::Home;
using qrn::e2e::Json;
using qrn::e2e::kRoles;
using qrn::e2e::kSuccess;
using qrn::e2e::Sandbox;

namespace {

std::string redirected(const std::string& method, const std::string& location, int status) {
  return "The server redirected the " + method + " request to " + location + " (" + std::to_string(status) +
         "); it was not sent again.\n";
}

// Fixture for the tests that talk to the shared sandbox. The sandbox outlives a single test, so
// SetUp resets it first; home_ is built anew for each test, as googletest makes a new fixture
// object every time. The profile uses an API key, and a test that needs the password login writes
// its own over it.
class Trust : public ::testing::Test {
 protected:
  void SetUp() override {
    sb().Reset();
    home_.WriteConfig(qrn::e2e::ApiKeyProfileYaml(sb()));
  }
  static Sandbox& sb() { return qrn::e2e::SharedSandbox(); }
  // "http://127.0.0.1:PORT": the same server under another origin.
  static std::string otherOrigin() { return "http://127.0.0.1:" + std::to_string(sb().Port()); }
  // Runs qrn with one fault in force, on a clear journal.
  qrn::e2e::ProcessResult qrnWith(const Json& fault, const std::vector<std::string>& args) {
    // The journal has to be empty before the run because sent() is compared as a whole afterwards.
    // Old faults go too: several cases put theirs on the same role path, and one left over could
    // answer in place of the new one.
    sb().ClearJournal();
    sb().ClearFaults();
    sb().Fault(fault);
    return home_.Qrn(args);
  }
  // The journal's "METHOD path" lines.
  static std::vector<std::string> sent() {
    // Keeps the journal's order, so comparing the whole vector checks how many requests went out
    // and in what order, as well as where they went.
    std::vector<std::string> lines;
    for (const auto& e : sb().Journal())
      lines.push_back(e["method"].get<std::string>() + " " + e["path"].get<std::string>());
    return lines;
  }
  Home home_;
};

// Many HTTP clients turn a PUT or DELETE answered 301 or 302 into a GET. That GET would fetch a
// role and exit 0, so a write that never happened would look done. Each case therefore checks the
// journal along with the output and the exit status: a refused redirect must leave exactly one
// request.
TEST_F(Trust, AWriteIsNeverTurnedIntoARead) {
  const auto role = home_.WriteFile("role.json", R"({"name":"R","description":"new"})");
  // The length is given by hand: 4 signature bytes and the 8 of " archive" make 12.
  const auto lib = home_.WriteFile("lib.zip", std::string("PK\x03\x04 archive", 12));
  // Names another role than the R that the commands ask for, so "ADMIN" in the output shows that
  // the redirect was really followed.
  const std::string same = sb().Url() + kRoles + "/ADMIN";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    Json fault;
    std::vector<std::string> sent;  // "METHOD path", in order
    std::string out, err;
    // Exit status of qrn, not the HTTP status, which is in `fault`.
    int status;
  };
  // The relative Location "ADMIN" is resolved against .../roles/R: it replaces the last segment
  // and gives .../roles/ADMIN, the same URL as `same`. The 307 case prints "new", the description
  // in role.json, which shows that the body went along to R2. The last three cases differ from the
  // first origin in host name or scheme only, with the port unchanged, so a check of the port or
  // of the machine reached would not be enough.
  const Case cases[] = {
      {"a GET follows a 302 on its origin",
       {"dm", "admin", "roles", "get", "R", "--path", "$.name"},
       {{"path", kRoles + "/R"}, {"redirect", same}, {"status", 302}},
       {"GET " + kRoles + "/R", "GET " + kRoles + "/ADMIN"},
       "ADMIN\n",
       kSuccess,
       0},
      {"a PUT answered 302 is not sent again as a GET",
       {"dm", "admin", "roles", "set", "R", "-i", role.string()},
       {{"path", kRoles + "/R"}, {"method", "PUT"}, {"redirect", same}, {"status", 302}},
       {"PUT " + kRoles + "/R"},
       "",
       redirected("PUT", same, 302),
       1},
      {"nor answered 301 (a relative Location is shown whole)",
       {"dm", "admin", "roles", "set", "R", "-i", role.string()},
       {{"path", kRoles + "/R"}, {"method", "PUT"}, {"redirect", "ADMIN"}, {"status", 301}},
       {"PUT " + kRoles + "/R"},
       "",
       redirected("PUT", same, 301),
       1},
      {"a DELETE answered 302",
       {"--force", "dm", "admin", "roles", "delete", "R"},
       {{"path", kRoles + "/R"}, {"method", "DELETE"}, {"redirect", same}, {"status", 302}},
       {"DELETE " + kRoles + "/R"},
       "",
       redirected("DELETE", same, 302),
       1},
      {"an archive import answered 302",
       {"dm", "admin", "image-libraries", "import", "lib1", "-i", lib.string()},
       {{"path", "/dm/api/rest/admin/image-libraries/lib1"}, {"redirect", same}, {"status", 302}},
       {"PUT /dm/api/rest/admin/image-libraries/lib1"},
       "",
       redirected("PUT", same, 302),
       1},
      {"a 303 says the work is done: its result is read with a GET",
       {"dm", "admin", "datasources", "test", "DS", "--path", "$.name"},
       {{"path", "/dm/api/rest/admin/datasources/DS/test"}, {"redirect", same}, {"status", 303}},
       {"POST /dm/api/rest/admin/datasources/DS/test", "GET " + kRoles + "/ADMIN"},
       "ADMIN\n",
       kSuccess,
       0},
      {"a 307 repeats the PUT and its body on the same origin",
       {"dm", "admin", "roles", "set", "R", "-i", role.string(), "--path", "$.description"},
       {{"path", kRoles + "/R"}, {"method", "PUT"}, {"redirect", sb().Url() + kRoles + "/R2"}, {"status", 307}},
       {"PUT " + kRoles + "/R", "PUT " + kRoles + "/R2"},
       "new\n",
       kSuccess,
       0},
      {"a 308 to another origin is refused: the body would go there",
       {"dm", "admin", "roles", "set", "R", "-i", role.string()},
       {{"path", kRoles + "/R"}, {"method", "PUT"}, {"redirect", otherOrigin() + kRoles + "/R"}, {"status", 308}},
       {"PUT " + kRoles + "/R"},
       "",
       redirected("PUT", otherOrigin() + kRoles + "/R", 308),
       1},
      {"so is a GET to another host name of the same server",
       {"dm", "admin", "roles", "get", "R"},
       {{"path", kRoles + "/R"}, {"redirect", sb().LocalOrigin() + kRoles + "/ADMIN"}, {"status", 302}},
       {"GET " + kRoles + "/R"},
       "",
       redirected("GET", sb().LocalOrigin() + kRoles + "/ADMIN", 302),
       1},
      {"and an https origin is another origin",
       {"dm", "admin", "roles", "get", "R"},
       {{"path", kRoles + "/R"},
        {"redirect", "https://qdp.localhost:" + std::to_string(sb().Port()) + kRoles + "/R"},
        {"status", 301}},
       {"GET " + kRoles + "/R"},
       "",
       redirected("GET", "https://qdp.localhost:" + std::to_string(sb().Port()) + kRoles + "/R", 301),
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = qrnWith(c.fault, c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(sent(), c.sent);
  }
  // The cases share home_, so one look after the loop covers all the runs. The iterator throws if
  // .qrn does not exist, so the folder must be there by now.
  for (const auto& e : fs::directory_iterator(home_.Path() / ".qrn"))
    EXPECT_FALSE(e.path().filename().string().starts_with("panic.")) << "a refused redirect is no crash";
}

// An API key goes below the DM REST root only, on every hop: a redirect
// that leaves it, on the same origin, is not followed (the key would go
// with it), by a command and by `qrn api` alike; one that stays is.
TEST_F(Trust, AnApiKeyNeverFollowsARedirectOutOfTheDmRoot) {
  const auto role = home_.WriteFile("role.json", R"({"name":"R","description":"new"})");
  // On the same origin as the DM API but outside /dm/api/rest, so a check of the origin alone
  // would let the key through.
  const std::string token = "/auth/realms/" + sb().Realm() + "/protocol/openid-connect/token";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    Json fault;
    std::string location;  // refused; empty: followed
  };
  // The escaped case starts with the right prefix, yet %2e%2e counts as "..":
  // /dm/api/rest/../../logs/x comes to /dm/logs/x, outside the root. A plain prefix test on the
  // raw path would accept it. The message is expected to show the path with its escapes kept. The
  // last case is the counterpart that keeps the rule from refusing too much.
  const Case cases[] = {
      {"a 307 of a GET to the log store",
       {"dm", "admin", "roles", "get", "R"},
       {{"path", kRoles + "/R"}, {"redirect", "/logs/x"}, {"status", 307}},
       sb().Url() + "/logs/x"},
      {"a 308 of a PUT to the identity server's token path",
       {"dm", "admin", "roles", "set", "R", "-i", role.string()},
       {{"path", kRoles + "/R"}, {"method", "PUT"}, {"redirect", token}, {"status", 308}},
       sb().Url() + token},
      {"a 302 back out through escaped dot segments",
       {"dm", "admin", "roles", "get", "R"},
       {{"path", kRoles + "/R"}, {"redirect", "/dm/api/rest/%2e%2e/%2e%2e/logs/x"}, {"status", 302}},
       sb().Url() + "/dm/api/rest/%2e%2e/%2e%2e/logs/x"},
      {"qrn api, redirected to the log store",
       {"api", "GET", "/admin/roles/R"},
       {{"path", kRoles + "/R"}, {"redirect", "/logs/x"}, {"status", 307}},
       sb().Url() + "/logs/x"},
      {"a redirect that stays below the root is followed",
       {"api", "GET", "/admin/roles/R"},
       {{"path", kRoles + "/R"}, {"redirect", kRoles + "/ADMIN"}, {"status", 307}},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = qrnWith(c.fault, c.args);
    // at() throws when nothing was sent, so a command that failed before its first request cannot
    // pass as a refused redirect.
    const std::string first = sent().at(0);
    if (c.location.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(sent(), (std::vector<std::string>{first, "GET " + kRoles + "/ADMIN"}));
    } else {
      EXPECT_EQ(r.status, 1);
      // The method is the text before the first space of the journal line: "PUT /dm/..." gives
      // "PUT".
      EXPECT_EQ(r.err, redirected(first.substr(0, first.find(' ')), c.location, c.fault["status"]));
      EXPECT_EQ(sent(), std::vector<std::string>{first}) << "nothing went where the key may not go";
    }
  }
}

// With a password profile, the command needs discovery and a token before it can ask for the role.
// The token POST must not follow a redirect even on its own origin, whereas discovery may follow
// one there, as the end of the test shows. The identity server is addressed by LocalOrigin(),
// hence its use for the same-origin cases.
TEST_F(Trust, IdentityAnswersComeOnlyFromTheIdentityServer) {
  const std::string realm = "/auth/realms/" + sb().Realm();
  const std::string token = realm + "/protocol/openid-connect/token";
  const std::string discovery = realm + "/.well-known/openid-configuration";
  // What another origin would answer: a refresh token of its own.
  const Json stolen = {{"path", "/stolen"},
                       {"times", -1},
                       {"content_type", "application/json"},
                       {"body", R"({"access_token":"STOLEN-AT","refresh_token":"STOLEN-RT"})"}};
  struct Case {
    const char* what;
    Json fault;
    std::string err;  // the start of standard error
  };
  const Case cases[] = {
      {"the token POST redirected to another origin",
       {{"path", token}, {"method", "POST"}, {"redirect", otherOrigin() + "/stolen"}, {"status", 302}},
       "A fatal error occurred: the server redirected the POST request to " + otherOrigin() + "/stolen (302)"},
      {"the token POST redirected on its own origin, 303 included",
       {{"path", token}, {"method", "POST"}, {"redirect", sb().LocalOrigin() + "/stolen"}, {"status", 303}},
       "A fatal error occurred: the server redirected the POST request to " + sb().LocalOrigin() + "/stolen (303)"},
      {"a 307 of the token POST to another origin",
       {{"path", token}, {"method", "POST"}, {"redirect", otherOrigin() + "/stolen"}, {"status", 307}},
       "A fatal error occurred: the server redirected the POST request to " + otherOrigin() + "/stolen (307)"},
      {"discovery redirected to another origin: it decides where the refresh token goes",
       {{"path", discovery}, {"redirect", otherOrigin() + "/stolen"}, {"status", 302}},
       "A fatal error occurred: the server redirected the GET request to " + otherOrigin() + "/stolen (302)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string config = qrn::e2e::PasswordProfileYaml(sb());
    home_.WriteConfig(config);
    // A cached access token would let the command skip the identity exchange, and the faulty
    // redirect would never be met.
    home_.ForgetCachedTokens();
    sb().ClearJournal();
    sb().ClearFaults();
    // Installed next to the redirect, so that following it would bring back believable tokens.
    // Without this answer, a followed redirect could fail for lack of tokens and hide the mistake.
    sb().Fault(stolen);
    sb().Fault(c.fault);
    const auto r = home_.Qrn({"dm", "admin", "roles", "get", "ADMIN"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
    EXPECT_TRUE(sb().Requests("/stolen").empty());
    // The role must not be asked for either: the command ends at the failed identity exchange.
    EXPECT_TRUE(sb().Requests(kRoles + "/ADMIN").empty());
    EXPECT_EQ(home_.ReadConfig(), config) << "the stored token is left as it was";
    EXPECT_EQ(qrn::e2e::ReadFile(home_.TokenCacheFile()).find("STOLEN"), std::string::npos);
  }

  // The password login ends as when its server cannot be used.
  sb().ClearFaults();
  sb().Fault({{"path", token}, {"method", "POST"}, {"redirect", otherOrigin() + "/stolen"}, {"status", 302}});
  // A home with no profile written to it, so that the login starts from the URL and the two
  // environment variables alone.
  Home fresh;
  const auto r = fresh.Qrn({"auth", "login", sb().Url()}, "", {{"QRN_USERNAME", "demo"}, {"QRN_PASSWORD", "demo"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "The URL " + sb().LocalOrigin() + token + " is not available.\n");
  // The journal was not cleared since the last case of the loop, which is harmless: that case
  // already expected no request to /stolen.
  EXPECT_TRUE(sb().Requests("/stolen").empty());

  // A redirect on the identity server's own origin still works for discovery.
  sb().ClearFaults();
  fresh.WriteConfig(qrn::e2e::PasswordProfileYaml(sb()));
  // The Location is the discovery path itself, so "ADMIN" is printed only if the repeated GET gets
  // a real answer.
  sb().Fault({{"path", discovery}, {"redirect", sb().LocalOrigin() + discovery}, {"status", 302}});
  EXPECT_EQ(fresh.Qrn({"dm", "admin", "roles", "get", "ADMIN", "--path", "$.name"}).out, "ADMIN\n");
}

// Opening an output file for writing empties it, so the clash has to be found before the output is
// opened and before anything is sent. The cases reach the same file by its own name, a symbolic
// link on either side, a hard link, standard input and an attachment.
TEST_F(Trust, AnOutputThatIsAnInputIsRefusedBeforeItIsEmptied) {
  const std::string doc = R"({"name":"R"})";
  const auto role = home_.WriteFile("role.json", doc);
  // The explicit length keeps the NUL byte; built from the bare literal, the string would stop
  // after 4 bytes.
  const std::string zip("PK\x03\x04\x00\x01 archive bytes", 19);
  const auto lib = home_.WriteFile("lib.zip", zip);
  const auto attachment = home_.WriteFile("a.txt", "attached");
  fs::create_symlink(role, home_.Path() / "link.json");
  // A hard link is a second name of equal rank, so resolving paths cannot show that hard.json is
  // role.json. Only the identity of the file itself can.
  fs::create_hard_link(role, home_.Path() / "hard.json");
  const auto in = [&](const char* name) { return (home_.Path() / name).string(); };
  const std::string refused =
      " is also read by this command: writing the answer there would destroy what is to be "
      "sent. Choose another output file.\n";
  struct Case {
    std::vector<std::string> args;
    std::string output;  // as given
    std::string stdinFrom = "";
  };
  const Case cases[] = {
      {{"dm", "admin", "image-libraries", "import", "lib1", "-i", lib.string()}, lib.string()},
      {{"dm", "admin", "roles", "set", "R", "-i", role.string()}, role.string()},
      {{"dm", "admin", "roles", "set", "R", "-i", role.string()}, in("link.json")},
      {{"dm", "admin", "roles", "set", "R", "-i", in("link.json")}, role.string()},
      {{"dm", "admin", "roles", "set", "R", "-i", role.string()}, in("hard.json")},
      {{"dm", "admin", "roles", "set", "R"}, role.string(), role.string()},
      {{"dm", "workflows", "workflow-definitions", "start", "WF", "--data-location-name", "DL1", "--start-event-name",
        "Begin", "--attachment", attachment.string()},
       attachment.string()},
  };
  for (const Case& c : cases) {
    // Goes through a shell because one case needs a real "<" redirection. The single quotes hold
    // as long as no argument or path contains one itself.
    std::string line = qrn::e2e::QrnBinary();
    for (const std::string& a : c.args) line += " '" + a + "'";
    line += " -o '" + c.output + "'";
    if (!c.stdinFrom.empty()) line += " < '" + c.stdinFrom + "'";
    SCOPED_TRACE(line);
    sb().ClearJournal();
    const auto r = qrn::e2e::RunProcess("/bin/sh", {"-c", line}, {{"HOME", home_.Path().string()}});
    EXPECT_EQ(r.status, 1);
    // The message names the output as it was typed: link.json, not the role.json behind it.
    EXPECT_EQ(r.err, "The output file " + c.output + refused);
    EXPECT_TRUE(sb().Journal().empty());
    // All three files are compared after each case, whichever one it used, because later cases
    // read them again.
    EXPECT_EQ(qrn::e2e::ReadFile(role), doc);
    EXPECT_EQ(qrn::e2e::ReadFile(lib), zip);
    EXPECT_EQ(qrn::e2e::ReadFile(attachment), "attached");
  }

  // A command that does not read standard input may write over the file it
  // comes from; devices are never "the same file".
  auto r = qrn::e2e::RunProcess(
      "/bin/sh",
      {"-c", std::string(qrn::e2e::QrnBinary()) + " dm admin roles get ADMIN --path '$.name' -o '" + role.string() +
                 "' < '" + role.string() + "'"},
      {{"HOME", home_.Path().string()}});
  EXPECT_EQ(r.status, 0) << r.err;
  // This run overwrites role.json for good, so it has to come after the cases that expect `doc` in
  // it.
  EXPECT_EQ(qrn::e2e::ReadFile(role), "ADMIN\n");
  sb().ClearJournal();
  r = home_.Qrn({"dm", "admin", "roles", "set", "R", "-i", "/dev/null", "-o", "/dev/null"});
  EXPECT_EQ(r.err.find("also read by"), std::string::npos) << r.err;
  // The exit status is left unchecked: the point is that the PUT went out although input and
  // output are the same device.
  EXPECT_EQ(sb().Requests(kRoles + "/R", "PUT").size(), 1u);
}

// On POSIX a folder can be opened for reading and fails only at the first read, so a successful
// open proves nothing. The check must come before the request starts, both for -i and for a folder
// given as standard input.
TEST_F(Trust, AFolderIsNotABody) {
  const auto dir = home_.Path() / "folder";
  fs::create_directories(dir);
  for (const auto& line : {std::string(qrn::e2e::QrnBinary()) + " dm admin roles set R -i '" + dir.string() + "'",
                           std::string(qrn::e2e::QrnBinary()) + " dm admin roles set R < '" + dir.string() + "'"}) {
    SCOPED_TRACE(line);
    sb().ClearJournal();
    const auto r = qrn::e2e::RunProcess("/bin/sh", {"-c", line}, {{"HOME", home_.Path().string()}});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("Cannot open file ")) << r.err;
    EXPECT_TRUE(sb().Journal().empty()) << "not even the request's head";
  }
}

// A file cut short or grown by another program while it is sent never
// arrives whole: the upload stops before its last chunk, and the command
// fails. The server here stops reading after the request's head, so the
// file changes while most of it is still to be sent.
TEST(TrustUpload, AFileThatChangesSizeWhileSentNeverArrivesWhole) {
  // 32 MiB, or 33554432 bytes, meant to be far more than the socket buffers hold, so that qrn is
  // still sending when the server pauses.
  constexpr size_t kSize = 32u << 20;
  for (const bool shrink : {true, false}) {
    SCOPED_TRACE(shrink ? "truncated" : "grown");
    Home home;
    const auto file = home.WriteFile("big.json", std::string(kSize, ' '));
    // Two signals keep the order fixed: headRead tells the test that the upload has begun, and
    // changed tells the server that the file was altered. A promise can be set only once, so each
    // round has its own pair. They and `body` are declared before the server, and so destroyed
    // after it, because its handler refers to them.
    std::promise<void> headRead, changed;
    std::string body;
    qrn::e2e::RawServer server([&](int fd) {
      body = qrn::e2e::ReadUntil(fd, "\r\n\r\n");
      headRead.set_value();
      changed.get_future().wait();
      body += qrn::e2e::ReadAll(fd);
    });
    home.WriteConfig("profiles:\n  default:\n    authentication-method: api_key\n    base-url: " + server.Url() +
                     "\n    api-key: k\ndefault-profile: default\n");
    // Started without waiting for its end, since the file has to change while qrn is running.
    auto qrn = home.StartQrn({"dm", "admin", "roles", "set", "R", "-i", file.string()});
    ASSERT_EQ(headRead.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    if (shrink) {
      ASSERT_EQ(truncate(file.c_str(), 7u << 20), 0);
    } else {
      // Appending 4 bytes leaves what was there untouched, so only the size, now 33554436, tells
      // that the file changed.
      std::FILE* f = std::fopen(file.c_str(), "ab");
      ASSERT_NE(f, nullptr);
      std::fputs("more", f);
      std::fclose(f);
    }
    // Must come before Wait(): until then the server reads nothing, qrn can be stuck on a full
    // socket, and the two would wait for each other.
    changed.set_value();
    const auto r = qrn->Wait();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot read the request body from " + file.string() +
                         ": the file changed size while it was being sent"),
              std::string::npos)
        << r.err;
    EXPECT_NE(body.find("Transfer-Encoding: chunked\r\n"), std::string::npos) << "the body stays chunked";
    // A chunked body ends with a chunk of size zero. Without it the receiver can tell that the
    // request is incomplete, which is what keeps a partial file from being taken for a whole one.
    EXPECT_FALSE(body.ends_with("\r\n0\r\n\r\n")) << "the last chunk never went";
    // `body` also counts the head and the chunk sizes, so staying below 33554436 bytes means that
    // the grown file cannot have arrived in full.
    EXPECT_LT(body.size(), kSize + 4);
  }
}

}  // namespace
