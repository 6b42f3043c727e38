// `qrn api METHOD PATH`: any request to the profile's platform, with what
// every command has (guard, confirmation, credentials, rendering), and never
// a request to anywhere else.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness.hpp"
#include "pty.hpp"

using qrn::e2e::Home;
using qrn::e2e::Json;
using qrn::e2e::Sandbox;

namespace {

using qrn::e2e::JournalHeader;
using qrn::e2e::kApiKeysRefused;
using qrn::e2e::kDeleteWarning;
using qrn::e2e::kReadOnly;
using qrn::e2e::kSuccess;
// Root of the paths as the journal shows them: a test types /admin/roles/ADMIN and expects kDm +
// /admin/roles/ADMIN on the wire.
const std::string& kDm = qrn::e2e::kDmRoot;

// The sandbox is shared, so its journal and faults outlive a command and even a test. Tests
// therefore reset or clear it before they count requests, while each test gets a home of its own.
class ApiCommand : public ::testing::Test {
 protected:
  // The profile is written anew for each test with the sandbox's address in it. Tests that need
  // another profile overwrite it.
  void SetUp() override {
    sb().Reset();
    home_.WriteConfig(qrn::e2e::ApiKeyProfileYaml(sb()));
  }
  static Sandbox& sb() { return qrn::e2e::SharedSandbox(); }
  // For URLs spelled out by hand, where the host or the scheme must differ from sb().Url() while
  // the port stays the same.
  static std::string port() { return std::to_string(sb().Port()); }
  // The one platform request of the last command (identity requests aside).
  static std::vector<Json> sent() { return qrn::e2e::PlatformRequests(sb()); }
  Home home_;
};

TEST_F(ApiCommand, SendsWhatIsTypedWithWhatACommandSends) {
  const auto body = home_.WriteFile("key.json", R"({"name":"k9"})");
  // `args` follow the word api and `input` is standard input. The fields from `method` to `body`
  // are what the journal must show, and `out` is the exact standard output.
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string input;
    std::string method, path, query, body;
    std::string out;
  };
  // The query row shows both steps of the re-encoding: parameters are sorted by name, so $x comes
  // before limit, and then form-encoded, so "$" becomes %24 and the space "+". The result is
  // %24x=a+b&limit=5.
  const Case cases[] = {
      {"a GET, rendered",
       {"GET", "/admin/roles/ADMIN", "--path", "$.name"},
       "",
       "GET",
       kDm + "/admin/roles/ADMIN",
       "",
       "",
       "ADMIN\n"},
      {"any letter case, a path without its first slash",
       {"get", "admin/roles/ADMIN", "--path", "$.name"},
       "",
       "GET",
       kDm + "/admin/roles/ADMIN",
       "",
       "",
       "ADMIN\n"},
      {"a query, re-encoded",
       {"GET", "/admin/roles?limit=5&$x=a b", "--path", "$[0].name"},
       "",
       "GET",
       kDm + "/admin/roles",
       "%24x=a+b&limit=5",
       "",
       "ADMIN\n"},
      {"POST with the input file",
       {"post", "/admin/api-keys", "-i", body.string(), "--path", "$.name"},
       "",
       "POST",
       kDm + "/admin/api-keys",
       "",
       R"({"name":"k9"})",
       "k9\n"},
      {"PUT with what is piped in",
       {"PUT", "/admin/roles/R2", "--path", "$.name"},
       R"({"name":"R2"})",
       "PUT",
       kDm + "/admin/roles/R2",
       "",
       R"({"name":"R2"})",
       "R2\n"},
      {"PATCH",
       {"Patch", "/admin/datasources/ds1", "--path", "$.name"},
       R"({"description":"d"})",
       "PATCH",
       kDm + "/admin/datasources/ds1",
       "",
       R"({"description":"d"})",
       "ds1\n"},
      {"DELETE with --force",
       {"DELETE", "/admin/datasources/warehouse", "--force"},
       "",
       "DELETE",
       kDm + "/admin/datasources/warehouse",
       "",
       "",
       ""},
      {"a full URL on the profile's platform (host in any case)",
       {"GET", "http://QDP.localhost:" + port() + kDm + "/admin/roles/ADMIN", "--path", "$.name"},
       "",
       "GET",
       kDm + "/admin/roles/ADMIN",
       "",
       "",
       "ADMIN\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row expects exactly one request, so those of the row before must be gone.
    sb().ClearJournal();
    std::vector<std::string> args = {"api"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = home_.Qrn(args, c.input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    // An exact match: it also shows that --force leaves no confirmation warning in the DELETE row.
    EXPECT_EQ(r.err, kSuccess);
    const auto s = sent();
    // Must stop the test here, as the checks below index the first entry.
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0]["method"], c.method);
    EXPECT_EQ(s[0]["path"], c.path);
    EXPECT_EQ(s[0]["query"], c.query);
    // An entry without a body and one with an empty body count as the same.
    EXPECT_EQ(s[0].value("body", ""), c.body);
    EXPECT_EQ(JournalHeader(s[0], "Api-Key"), qrn::e2e::kDemoApiKey);
    // The length of a UUID in text form: 32 hexadecimal digits and 4 hyphens. Only the length is
    // checked here.
    EXPECT_EQ(JournalHeader(s[0], "X-Request-ID").size(), 36u);
    EXPECT_EQ(JournalHeader(s[0], "Accept"), "application/json");
  }
}

TEST_F(ApiCommand, TheGuardsOfEveryCommandHold) {
  // The DELETE confirmation: asked before anything is sent.
  auto r = home_.Qrn({"api", "DELETE", "/admin/datasources/ds1"}, "\n");
  // An empty line is enough to confirm. The warning comes first on standard error, then the
  // outcome, and the request goes out once.
  EXPECT_EQ(r.err, kDeleteWarning + kSuccess);
  EXPECT_EQ(sb().Requests(kDm + "/admin/datasources/ds1", "DELETE").size(), 1u);

  // Drops the confirmed DELETE, so that the empty journal checked after the loop speaks for the
  // refused commands alone.
  sb().ClearJournal();
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::string otherPlatform =
      " is not on the platform of the current profile (" + sb().Url() + "): qrn sends its credentials nowhere else.\n";
  // The URL rows differ from the profile's platform in one respect each: another name for the same
  // machine, the scheme, the port, or a host that merely starts with the right text. In the last
  // row, what stands before the "@" is user information, so the real host is the one after it. The
  // %2e%2e row is ".." percent-encoded, which must be refused like the plain form.
  const Case cases[] = {
      {{"--read-only", "api", "POST", "/admin/repository/upgrade"}, kReadOnly},
      {{"--read-only", "api", "delete", "/admin/roles/ADMIN", "--force"}, kReadOnly},
      {{"api", "GET", "/x", "--root", "dg"}, kApiKeysRefused},
      {{"api", "GET", "/logs/search", "--root", "base"}, kApiKeysRefused},
      {{"api", "FETCH", "/admin/roles"}, "Unknown method FETCH: use GET, POST, PUT, PATCH or DELETE.\n"},
      {{"api", "GET", "/admin/roles", "--root", "elsewhere"}, "Unknown root elsewhere: use dm, dg or base.\n"},
      {{"api", "GET", "/admin/../users/judy"},
       "The name /admin/../users/judy cannot be used: it holds a \".\" or \"..\" path segment, which would make the "
       "request address another resource.\n"},
      {{"api", "GET", "/admin/roles/%2e%2e/x"},
       "The name /admin/roles/%2e%2e/x cannot be used: it holds a \".\" or \"..\" path segment, which would make "
       "the request address another resource.\n"},
      {{"api", "GET", "http://127.0.0.1:" + port() + kDm + "/admin/roles"},
       "The URL http://127.0.0.1:" + port() + kDm + "/admin/roles" + otherPlatform},
      {{"api", "GET", "https://qdp.localhost:" + port() + kDm + "/admin/roles"},
       "The URL https://qdp.localhost:" + port() + kDm + "/admin/roles" + otherPlatform},
      {{"api", "GET", "http://qdp.localhost:1" + kDm + "/admin/roles"},
       "The URL http://qdp.localhost:1" + kDm + "/admin/roles" + otherPlatform},
      {{"api", "GET", "http://qdp.localhost.attacker.example:" + port() + kDm},
       "The URL http://qdp.localhost.attacker.example:" + port() + kDm + otherPlatform},
      {{"api", "GET", "http://qdp.example.com.attacker.example/dm"},
       "The URL http://qdp.example.com.attacker.example/dm" + otherPlatform},
      {{"api", "GET", "http://qdp.localhost:" + port() + "@attacker.example/dm"},
       "The URL http://qdp.localhost:" + port() + "@attacker.example/dm" + otherPlatform},
  };
  for (const Case& c : cases) {
    // Names the row by its third argument: the path or URL, or the method where --read-only comes
    // first.
    SCOPED_TRACE(c.args[2]);
    r = home_.Qrn(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  // Looks at the whole journal and not at sent(), so even an identity request made before a
  // refusal would fail the test.
  EXPECT_TRUE(sb().Journal().empty()) << sb().Journal().dump();

  // A GET passes the read-only guard.
  EXPECT_EQ(home_.Qrn({"--read-only", "api", "GET", "/admin/roles/ADMIN"}).status, 0);
}

// A request that a command sends as well has that command's guards, however
// its path is written: the new API key masked in the trace and the debug
// rendering and its output file owner-only, the confirmation of a deleting
// POST first.
TEST_F(ApiCommand, AnEndpointKeepsTheGuardsOfItsCommand) {
  const auto key = home_.WriteFile("key.json", R"({"name":"k9"})");
  const auto out = home_.Path() / "k.yaml";
  // Fixes the mode an ordinary new file gets, 0666 without 022, which is 0644, whatever the
  // caller's umask is. Only then does 0600 below prove that the command narrowed it.
  const mode_t saved = ::umask(022);
  // Written in other ways that servers route alike, answered by a fault with
  // a key of its own: the path as sent.
  const std::string answer = R"({"name": "k9", "key": "qdp_0123456789abcdef", "keyPrefix": "qdp_0123"})";
  // Each pair is the path as typed and the path as the server receives it. An empty second part
  // means the plain endpoint, which the sandbox answers itself without a fault. %2D is an encoded
  // hyphen.
  for (const auto& [path, sent] :
       std::vector<std::pair<std::string, std::string>>{{"/admin/api-keys", ""},
                                                        {"//admin/api%2Dkeys/", kDm + "//admin/api%2Dkeys/"},
                                                        {"/admin/api-keys;v=1", kDm + "/admin/api-keys;v=1"},
                                                        {sb().Url() + kDm + "/admin/api-keys", ""}}) {
    SCOPED_TRACE(path);
    sb().Reset();
    // The file must be created by this run, or its permissions could be those left by the run
    // before.
    std::filesystem::remove(out);
    if (!sent.empty()) sb().Fault({{"path", sent}, {"content_type", "application/json"}, {"body", answer}});
    const auto r = home_.Qrn({"api", "POST", path, "-i", key.string(), "-d", "-o", out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // The added line break lets the search below find the key even on the first line. Searching
    // for a whole line start also keeps keyPrefix from matching.
    const std::string file = "\n" + qrn::e2e::ReadFile(out);
    const size_t at = file.find("\nkey: qdp_");
    ASSERT_NE(at, std::string::npos) << file;
    // `at` is the line break before the key, and "\nkey: " is 6 characters long. With `at` 0 and a
    // key of 20 characters, the next line break is at 26, and 26 - 0 - 6 gives the 20 to copy.
    const std::string secret = file.substr(at + 6, file.find('\n', at + 1) - at - 6);
    // The full key is in the output file, the one place the user asked for, and nowhere on
    // standard error. The next two checks make sure that it was masked there, in JSON and in YAML,
    // and not just left out.
    EXPECT_EQ(r.err.find(secret), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(R"("key": "****************")"), std::string::npos) << "the trace: " << r.err;
    EXPECT_NE(r.err.find("key: ****************\n"), std::string::npos) << "the rendered answer: " << r.err;
    EXPECT_EQ(std::filesystem::status(out).permissions() & std::filesystem::perms::all, std::filesystem::perms(0600));
  }
  // Another endpoint: an output file as usual.
  std::filesystem::remove(out);
  // Same path, but a GET: the method is part of what selects the guard, so the file gets the
  // ordinary mode.
  ASSERT_EQ(home_.Qrn({"api", "GET", "/admin/api-keys", "-o", out.string()}).status, 0);
  EXPECT_EQ(std::filesystem::status(out).permissions() & std::filesystem::perms::all, std::filesystem::perms(0644));
  ::umask(saved);

  // The delete of a data location is a POST its command confirms first.
  const auto drop = home_.WriteFile("drop.json", R"({ "dropSchema": "" })");
  const std::string deletes = kDm + "/data-locations/DL1/delete";
  sb().ClearJournal();
  // The body comes from a file, which leaves standard input free for the answer to the prompt.
  auto r = home_.Qrn({"api", "POST", "/data-locations/DL1/delete", "-i", drop.string()}, "\n");
  EXPECT_EQ(r.err, kDeleteWarning + kSuccess);
  EXPECT_EQ(sb().Requests(deletes, "POST").size(), 1u);
  // A body piped in would give the answer to the prompt: --force or --input
  // (a file; "-i -" is standard input again).
  sb().Reset();
  // No input option and "-i -" both take the body from standard input, so both must be refused
  // before anything is sent.
  for (const std::vector<std::string>& input : {std::vector<std::string>{}, std::vector<std::string>{"-i", "-"}}) {
    std::vector<std::string> args = {"api", "POST", "/data-locations/DL1/delete"};
    args.insert(args.end(), input.begin(), input.end());
    r = home_.Qrn(args, R"({ "dropSchema": "" })");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "This request deletes and is confirmed first, but standard input holds its body: give the body with "
              "--input, or confirm with --force.\n");
  }
  EXPECT_TRUE(sb().Journal().empty()) << sb().Journal().dump();
  // With --force there is no prompt, so standard input can carry the body.
  r = home_.Qrn({"api", "POST", "/data-locations/DL1/delete", "--force"}, R"({ "dropSchema": "" })");
  EXPECT_EQ(r.err, kSuccess);
  EXPECT_EQ(sb().Requests(deletes, "POST").size(), 1u);
  // The same path with another method, or another path, asks nothing.
  sb().Reset();
  EXPECT_EQ(home_.Qrn({"api", "GET", "/data-locations/DL1"}).err, kSuccess);
  EXPECT_EQ(home_.Qrn({"api", "POST", "/data-locations/DL1/upgrade"}, "").err, kSuccess);
}

TEST_F(ApiCommand, AFullUrlMustStayBelowTheBaseUrlsPath) {
  // A platform served below a path: a URL beside it is another application.
  home_.WriteConfig("profiles:\n  default:\n    authentication-method: api_key\n    base-url: " + sb().Url() +
                    "/platform\n    api-key: k\ndefault-profile: default\n");
  // The first path starts with the text /platform but not with that whole segment, the second has
  // it in the wrong place, and the empty one lies above it. A plain prefix comparison would let
  // the first one through.
  for (const std::string& path : {std::string("/platformx/dm"), std::string("/other/platform"), std::string("")}) {
    const auto r = home_.Qrn({"api", "GET", sb().Url() + path});
    EXPECT_EQ(r.status, 1) << path;
    EXPECT_NE(r.err.find("is not on the platform of the current profile"), std::string::npos) << r.err;
  }
  EXPECT_TRUE(sb().Journal().empty());
  // Only the journal is checked: the full path must arrive as typed, with no root added a second
  // time.
  home_.Qrn({"api", "GET", sb().Url() + "/platform/dm/api/rest/admin/roles"});
  EXPECT_EQ(sb().Requests("/platform/dm/api/rest/admin/roles").size(), 1u);
}

TEST_F(ApiCommand, HeadersAreAddedOrReplacedButNeverTheOnesQrnSets) {
  // One header is new and two replace defaults. The accept header is typed in lower case with
  // spare spaces, so names must match in any case and values be trimmed.
  auto r = home_.Qrn({"api", "GET", "/admin/roles/ADMIN", "-H", "X-Trace: t1", "-H", "accept:  text/plain ", "-H",
                      "Content-Type: application/xml"});
  ASSERT_EQ(sent().size(), 1u);
  // A copy, because the vector that sent() returns is gone at the end of the statement.
  const Json e = sent()[0];
  EXPECT_EQ(JournalHeader(e, "X-Trace"), "t1");
  EXPECT_EQ(JournalHeader(e, "Accept"), "text/plain");
  EXPECT_EQ(JournalHeader(e, "Content-Type"), "application/xml");
  // Reading one header by name would not reveal a duplicate, so the entries named Accept are
  // counted.
  int accepts = 0;
  for (const auto& h : e["headers"]) accepts += qrn::e2e::Json(h[0]).get<std::string>() == "Accept";
  EXPECT_EQ(accepts, 1) << "replaced, not sent twice";

  sb().ClearJournal();
  // Some names are in lower case: the refusal must not depend on the case, and the message repeats
  // the name as typed, for instance api-key.
  for (const std::string own : {"Authorization: Bearer x", "api-key: k", "X-Request-ID: 1", "Host: elsewhere",
                                "Content-Length: 3", "transfer-encoding: chunked"}) {
    r = home_.Qrn({"api", "GET", "/admin/roles", "-H", own});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "The header " + own.substr(0, own.find(':')) + " cannot be given: qrn sets it itself.\n");
  }
  // No colon, an empty name, and a space within the name.
  for (const std::string bad : {"NoColon", ": value", "Bad Name: v"}) {
    r = home_.Qrn({"api", "GET", "/admin/roles", "-H", bad});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "The header " + bad + " is not of the form \"Name: value\".\n");
  }
  EXPECT_TRUE(sb().Journal().empty());
}

TEST_F(ApiCommand, OtherRootsAndAnswersThatAreNotJson) {
  // The dg and base roots refuse API keys, so this test needs a profile that signs in with a
  // password and sends a bearer token.
  home_.WriteConfig(qrn::e2e::PasswordProfileYaml(sb()));
  auto r = home_.Qrn({"api", "GET", "/catalog/openapi/entities/v1/latest?urns=u1", "--root", "dg"});
  EXPECT_EQ(sb().Requests("/api/pqg/v1/catalog/openapi/entities/v1/latest").size(), 1u) << r.err;
  EXPECT_TRUE(JournalHeader(sent().back(), "Authorization").starts_with("Bearer "));

  // The base root adds nothing before the path, so the fault is set on /logs/anything itself. The
  // escape byte in the body would show any cleaning or rendering of the text.
  sb().Fault({{"path", "/logs/anything"}, {"content_type", "text/plain"}, {"body", "plain\x1b text"}});
  r = home_.Qrn({"api", "GET", "/logs/anything", "--root", "base", "--json"});
  EXPECT_EQ(r.out, "plain\x1b text") << "copied byte for byte to a pipe";
  EXPECT_EQ(r.err, kSuccess);
}

TEST_F(ApiCommand, ATerminalIsNeverWaitedOnForABody) {
  // At a terminal without --input, a POST goes without a body at once.
  const auto r = qrn::e2e::RunInPty(std::string(qrn::e2e::QrnBinary()) + " api POST /admin/repository/upgrade",
                                    {{"HOME", home_.Path().string()}}, std::chrono::seconds(20));
  // If the command waited for typed input, it would run into the 20 second limit, since the test
  // types nothing.
  EXPECT_FALSE(r.timedOut) << r.screen;
  EXPECT_EQ(r.status, 0) << r.screen;
  const auto s = sent();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].value("body", ""), "");
  // The empty body is announced as length zero, unlike a body read from a stream.
  EXPECT_EQ(JournalHeader(s[0], "Content-Length"), "0");
}

}  // namespace
