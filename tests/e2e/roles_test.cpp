// The first DM road end to end: the roles collection against the sandbox.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "harness.hpp"

namespace fs = std::filesystem;

namespace qrn::e2e {
namespace {

// One sandbox for the suite, back to its seed before each test: some of
// them change the roles.
class Roles : public ::testing::Test {
 protected:
  // The home is new for each test but the sandbox is not. The exact request counts in the tests
  // below hold only because the reset comes first.
  void SetUp() override {
    sandbox_->Reset();
    home_.WriteConfig(ApiKeyProfileYaml(*sandbox_));
  }
  // Takes what follows the collection's path: "" for the collection itself, "/ADMIN" for one role.
  // The whole path must match: SetSendsTheInputUnchanged counts one request for "" although
  // /NEW_ROLE was sent before.
  std::vector<Json> sent(const std::string& path) const { return sandbox_->Requests(kDmRoot + "/admin/roles" + path); }

  // Borrowed from the harness, not owned, so the fixture must not end it.
  Sandbox* sandbox_ = &SharedSandbox();
  Home home_;
};

// The success message goes to standard error, which leaves standard output with nothing but the
// data.
TEST_F(Roles, ListAndGetRender) {
  auto r = home_.Qrn({"dm", "admin", "roles"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("name: ADMIN\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, kSuccess);

  // The singular "role" reaches the same command. A string picked by --path is printed bare, but
  // with --json it stays a JSON value, quotes included.
  r = home_.Qrn({"dm", "admin", "role", "get", "ADMIN", "--path", "$.name"});
  EXPECT_EQ(r.out, "ADMIN\n");
  r = home_.Qrn({"--json", "dm", "admin", "roles", "get", "ADMIN", "--path", "$.name"});
  EXPECT_EQ(r.out, "\"ADMIN\"\n");
  const auto got = sent("/ADMIN");
  // The two get runs count here; the list went to the collection's own path.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]["method"], "GET");
}

// The groups dm and admin need a further word, while roles alone is a command that lists. A stray
// word after it is therefore reported as an unknown command and not taken for a role name.
TEST_F(Roles, ArgumentRulesAndGroups) {
  RunWireTable(
      {
          SendsNothing({"dm", "admin", "roles", "get"}).Err(UsageError("accepts 1 arg(s), received 0")),
          SendsNothing({"dm", "admin", "roles", "get", "a", "b"}).Err(UsageError("accepts 1 arg(s), received 2")),
          SendsNothing({"dm", "admin", "roles", "extra"})
              .Err(UsageError("unknown command \"extra\" for \"qrn dm admin roles\"")),
          SendsNothing({"dm", "admin", "roles", "set-all", "x"})
              .Err(UsageError("unknown command \"x\" for \"qrn dm admin roles set-all\"")),
          SendsNothing({"dm"}).Err(MissingSubcommand("dm")),
          SendsNothing({"dm", "admin"}).Err(MissingSubcommand("admin")),
      },
      home_);
}

// The slash is not encoded, so a/b becomes two path segments. The sandbox has no such resource,
// hence the 404 and the exit status 1.
TEST_F(Roles, NamesGoIntoThePathAsTyped) {
  const auto r = home_.Qrn({"dm", "admin", "roles", "get", "a/b"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(sent("/a/b").size(), 1u);
  EXPECT_EQ(r.err, Failed(404));
}

TEST_F(Roles, ATypedNameNeverAddressesAnotherResource) {
  // "." and ".." segments (also written %2E) would be resolved by the
  // server or a proxy: refused before anything is sent or asked.
  const std::vector<std::string> refused[] = {
      {"delete", "../users/judy", "--force"},
      {"delete", "../users/judy"},
      {"get", ".."},
      {"get", "."},
      {"get", "a/./b"},
      {"set", "x/.."},
      {"get", "%2e%2E"},
  };
  // In each row words[1] is the typed name, which the error text must repeat as it was written.
  for (const auto& words : refused) {
    std::vector<std::string> args = {"dm", "admin", "roles"};
    args.insert(args.end(), words.begin(), words.end());
    // The {} on standard input gives set a valid body, so the name is the only thing left to
    // refuse. Comparing the whole error text also shows that delete printed no question first.
    const auto r = home_.Qrn(args, "{}");
    EXPECT_EQ(r.status, 1) << words[1];
    EXPECT_EQ(r.err, DotSegment(words[1]));
    EXPECT_EQ(r.out, "");
  }
  // The whole journal is checked, not sent(), because a resolved ../users/judy would have landed
  // outside the roles path.
  EXPECT_TRUE(sandbox_->Journal().empty()) << sandbox_->Journal().dump();
  // This request is itself recorded in the journal, so it has to come after the check that the
  // journal is empty.
  EXPECT_EQ(sandbox_->Request("GET", kDmRoot + "/admin/users/judy", "", {{"Api-Key", kDemoApiKey}}).status, 200)
      << "judy is still there";

  // A "#" is part of the name, not the end of the path.
  auto r = home_.Qrn({"dm", "admin", "roles", "delete", "#", "--force"});
  EXPECT_EQ(r.status, 1);
  // Left unencoded, the "#" would start a URL fragment and the DELETE would go to the path ending
  // in "/", which the next check rules out.
  EXPECT_EQ(sent("/%23").size(), 1u);
  EXPECT_TRUE(sent("/").empty());
  r = home_.Qrn({"dm", "admin", "roles", "get", "a#b"});
  EXPECT_EQ(sent("/a%23b").size(), 1u);
  // Names that only look like dots go as typed.
  for (const std::string name : {"...", ".hidden", "a..b"}) {
    // Only the path that was sent matters here; whether a role of that name exists does not.
    home_.Qrn({"dm", "admin", "roles", "get", name});
    EXPECT_EQ(sent("/" + name).size(), 1u) << name;
  }
}

// Bodies are compared as text, not as parsed JSON, so a change in spacing or key order would fail.
// The word replace does the same as set.
TEST_F(Roles, SetSendsTheInputUnchanged) {
  const std::string doc = R"({"name":"NEW_ROLE","description":"made by a test"})";
  const auto file = home_.WriteFile("role.json", doc);
  auto r = home_.Qrn({"dm", "admin", "roles", "replace", "NEW_ROLE", "-i", file.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  auto put = sent("/NEW_ROLE");
  ASSERT_EQ(put.size(), 1u);
  EXPECT_EQ(put[0]["method"], "PUT");
  EXPECT_EQ(put[0]["body"], doc);

  // From standard input when --input is not given.
  r = home_.Qrn({"dm", "admin", "roles", "set-all"}, "[" + doc + "]");
  EXPECT_EQ(r.status, 0) << r.err;
  put = sent("");
  ASSERT_EQ(put.size(), 1u);
  EXPECT_EQ(put[0]["body"], "[" + doc + "]");

  // The input has to be opened before the output file is created, or a mistyped input name would
  // leave an empty out.yaml behind.
  r = home_.Qrn({"-o", (home_.Path() / "out.yaml").string(), "dm", "admin", "roles", "set", "X", "--input",
                 (home_.Path() / "missing.json").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, CannotOpen((home_.Path() / "missing.json").string()));
  EXPECT_FALSE(fs::exists(home_.Path() / "out.yaml"));
}

// An empty line as the answer means yes: the role is deleted. The warning is checked only as a
// prefix because more text may follow it.
TEST_F(Roles, DeleteAsksUnlessForced) {
  auto r = home_.Qrn({"dm", "admin", "roles", "delete", "DATA_STEWARD"}, "\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.err.starts_with(kDeleteWarning));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(sent("/DATA_STEWARD").size(), 1u);

  r = home_.Qrn({"dm", "admin", "roles", "delete", "DM_ADMIN", "--force"});
  EXPECT_EQ(r.status, 0) << r.err;
  // An exact match, so with --force no warning comes before the success message.
  EXPECT_EQ(r.err, kSuccess);
}

// The input file exists and is readable, so the read-only flag is the only reason for the refusal.
// Reading still works under the same flag.
TEST_F(Roles, ReadOnlyRefusesChanges) {
  const auto file = home_.WriteFile("r.json", "{}");
  const auto out = home_.Path() / "out.yaml";
  auto r = home_.Qrn({"--read-only", "-o", out.string(), "dm", "admin", "roles", "set", "R", "-i", file.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, kReadOnly);
  EXPECT_FALSE(fs::exists(out));  // a failed command creates no output file
  r = home_.Qrn({"--read-only", "dm", "admin", "roles", "get", "ADMIN"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(sent("/R").size(), 0u);
}

TEST_F(Roles, CompletionListsTheServersNames) {
  // The last, empty word is the one being completed.
  auto r = home_.Qrn({"__completeNoDesc", "dm", "admin", "roles", "get", ""});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.starts_with("ADMIN\n")) << r.out;
  EXPECT_TRUE(r.out.ends_with("\n:4\n"));
  // Descriptions would follow a tab after each name; this form of completion must leave them out.
  EXPECT_EQ(r.out.find("\t"), std::string::npos);
  // Listing is a plain request: the platform sees only the credentials.
  const auto list = sent("");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_FALSE(HasJournalHeader(list[0], "X-Request-ID")) << list[0].dump();

  // Get takes one name, so nothing is offered once ADMIN is there.
  r = home_.Qrn({"__completeNoDesc", "dm", "admin", "roles", "get", "ADMIN", ""});
  EXPECT_EQ(r.out, ":4\n");

  // Names as the array gives them; anything that is not such an array gives none.
  const std::pair<std::string, std::string> answers[] = {
      {R"([{"name":"B"},{"x":1},{"name":null},{"name":"B"}])", "B\n\n\nB\n:4\n"},
      {R"({"error":"boom"})", ":4\n"},
      {R"([{"name":"A"},{"name":5}])", ":4\n"},
      {R"([{"name":"A"},"B"])", ":4\n"},
      {"not json", ":4\n"},
  };
  // A name that is absent or null gives an empty line, and duplicates stay: B, two empty lines, B.
  // A name of another type drops the whole list, even the A before it.
  for (const auto& [body, want] : answers) {
    // The status is 500 in each round, yet the first body still yields names: completion goes by
    // the body, not the status.
    sandbox_->Fault(
        {{"path", kDmRoot + "/admin/roles"}, {"status", 500}, {"body", body}, {"content_type", "application/json"}});
    r = home_.Qrn({"__completeNoDesc", "dm", "admin", "roles", "delete", ""});
    EXPECT_EQ(r.out, want) << body;
    EXPECT_EQ(r.status, 0);
  }

  // With a platform that cannot be reached, completion still exits with 0 and prints only the
  // directive, so the user's shell line is not disturbed.
  Home elsewhere;
  elsewhere.WriteConfig(
      "profiles:\n    default:\n        authentication-method: api_key\n"
      "        base-url: http://qdp.localhost:1\n        api-key: k\ndefault-profile: default\n");
  r = elsewhere.Qrn({"__completeNoDesc", "dm", "admin", "roles", "get", ""});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, ":4\n");
}

// Names are listed with the profile the line would run with: --profile on
// the line, else QRN_PROFILE, else the default; a name that is no profile
// lists nothing and says nothing.
TEST_F(Roles, CompletionListsWithTheProfileOfTheLine) {
  // Both profiles point at the same sandbox and differ only in their key, so the Api-Key header in
  // the journal tells which one was used.
  home_.WriteConfig("profiles:\n  ak:\n    authentication-method: api_key\n    base-url: " + sandbox_->Url() +
                    "\n    api-key: " + kDemoApiKey +
                    "\n  default:\n    authentication-method: api_key\n    base-url: " + sandbox_->Url() +
                    "\n    api-key: default-key\ndefault-profile: default\n");
  struct Case {
    std::vector<std::string> before;  // words before "dm admin roles get"
    std::string fromEnv;              // QRN_PROFILE; empty: unset
    std::string key;                  // the Api-Key sent; empty: nothing sent
  };
  // The last row shows that a wrong name on the line is not replaced by a good one from
  // QRN_PROFILE.
  const Case cases[] = {
      {{}, "", "default-key"},
      {{}, "ak", kDemoApiKey},
      {{"--profile", "ak"}, "", kDemoApiKey},
      {{"-p=ak"}, "", kDemoApiKey},
      {{"--profile", "default"}, "ak", "default-key"},
      {{}, "nope", ""},
      {{"--profile", "nope"}, "ak", ""},
  };
  for (const auto& c : cases) {
    // Each row expects exactly one request or none, so entries of the row before must go.
    sandbox_->ClearJournal();
    std::vector<std::string> line = {"__completeNoDesc"};
    line.insert(line.end(), c.before.begin(), c.before.end());
    line.insert(line.end(), {"dm", "admin", "roles", "get", ""});
    Env env;
    if (!c.fromEnv.empty()) env["QRN_PROFILE"] = c.fromEnv;
    const auto r = home_.Qrn(line, "", env);
    const std::string label = testing::PrintToString(c.before) + " QRN_PROFILE=" + c.fromEnv;
    EXPECT_EQ(r.status, 0) << label << r.err;
    // An unknown profile leaves just this line too, whereas an ordinary run would print "Profile
    // nope not found."
    EXPECT_EQ(r.err, "Completion ended with directive: ShellCompDirectiveNoFileComp\n") << label;
    const auto list = sent("");
    if (c.key.empty()) {
      EXPECT_EQ(list.size(), 0u) << label;
      EXPECT_EQ(r.out, ":4\n") << label;
      continue;
    }
    ASSERT_EQ(list.size(), 1u) << label;
    EXPECT_EQ(JournalHeader(list[0], "Api-Key"), c.key) << label;
    // Rows that send default-key are judged by the header alone; names are expected only with the
    // demo key.
    if (c.key == kDemoApiKey) EXPECT_TRUE(r.out.starts_with("ADMIN\n")) << label << r.out;
  }
}

// The link begins with the base URL of the profile. The line breaks and "Usage:" in the searched
// text pin its place in the help as well.
TEST_F(Roles, HelpShowsTheDocumentationLinkOfTheProfile) {
  const auto r = home_.Qrn({"dm", "admin", "roles", "get", "--help"});
  EXPECT_NE(r.out.find("\n\n\nREST API documentation:\n  " + sandbox_->Url() +
                       "/dm/api/rest/api-ui/index.html?domain=admin\n\nUsage:"),
            std::string::npos)
      << r.out;
}

}  // namespace
}  // namespace qrn::e2e
