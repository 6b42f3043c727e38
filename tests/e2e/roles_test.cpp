// The first DM road end to end: the roles collection against the sandbox.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "harness.hpp"

namespace fs = std::filesystem;
using qrn::e2e::Home;
using qrn::e2e::Json;
using qrn::e2e::Sandbox;

namespace {

// One sandbox for the suite, back to its seed before each test: some of
// them change the roles.
class Roles : public ::testing::Test {
 protected:
  void SetUp() override {
    sandbox_->Reset();
    home_.WriteConfig(qrn::e2e::ApiKeyProfileYaml(*sandbox_));
  }
  std::vector<Json> sent(const std::string& path) const {
    return sandbox_->Requests("/dm/api/rest/admin/roles" + path);
  }

  Sandbox* sandbox_ = &qrn::e2e::SharedSandbox();
  Home home_;
};

TEST_F(Roles, ListAndGetRender) {
  auto r = home_.Qrn({"dm", "admin", "roles"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("name: ADMIN\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, " \nREST API call successful\n");

  r = home_.Qrn({"dm", "admin", "role", "get", "ADMIN", "--path", "$.name"});
  EXPECT_EQ(r.out, "ADMIN\n");
  r = home_.Qrn({"--json", "dm", "admin", "roles", "get", "ADMIN", "--path", "$.name"});
  EXPECT_EQ(r.out, "\"ADMIN\"\n");
  const auto got = sent("/ADMIN");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]["method"], "GET");
}

TEST_F(Roles, ArgumentRulesAndGroups) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"dm", "admin", "roles", "get"}, "Error: 'accepts 1 arg(s), received 0'\n"},
      {{"dm", "admin", "roles", "get", "a", "b"}, "Error: 'accepts 1 arg(s), received 2'\n"},
      {{"dm", "admin", "roles", "extra"}, "Error: 'unknown command \"extra\" for \"qrn dm admin roles\"'\n"},
      {{"dm", "admin", "roles", "set-all", "x"}, "Error: 'unknown command \"x\" for \"qrn dm admin roles set-all\"'\n"},
      {{"dm"}, "Missing subcommand for dm. Use --help to see available subcommands.\n"},
      {{"dm", "admin"}, "Missing subcommand for admin. Use --help to see available subcommands.\n"},
  };
  for (const auto& c : cases) {
    const auto r = home_.Qrn(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_TRUE(sandbox_->Journal().empty()) << "nothing was sent";
}

TEST_F(Roles, NamesGoIntoThePathAsTyped) {
  const auto r = home_.Qrn({"dm", "admin", "roles", "get", "a/b"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(sent("/a/b").size(), 1u);
  EXPECT_NE(r.err.find("REST API call has failed: StatusCode = 404"), std::string::npos);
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
  for (const auto& words : refused) {
    std::vector<std::string> args = {"dm", "admin", "roles"};
    args.insert(args.end(), words.begin(), words.end());
    const auto r = home_.Qrn(args, "{}");
    EXPECT_EQ(r.status, 1) << words[1];
    EXPECT_EQ(r.err, "The name " + words[1] +
                         " cannot be used: it holds a \".\" or \"..\" path segment, "
                         "which would make the request address another resource.\n");
    EXPECT_EQ(r.out, "");
  }
  EXPECT_TRUE(sandbox_->Journal().empty()) << sandbox_->Journal().dump();
  EXPECT_EQ(sandbox_->Request("GET", "/dm/api/rest/admin/users/judy", "", {{"Api-Key", qrn::e2e::kDemoApiKey}}).status,
            200)
      << "judy is still there";

  // A "#" is part of the name, not the end of the path.
  auto r = home_.Qrn({"dm", "admin", "roles", "delete", "#", "--force"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(sent("/%23").size(), 1u);
  EXPECT_TRUE(sent("/").empty());
  r = home_.Qrn({"dm", "admin", "roles", "get", "a#b"});
  EXPECT_EQ(sent("/a%23b").size(), 1u);
  // Names that only look like dots go as typed.
  for (const std::string name : {"...", ".hidden", "a..b"}) {
    home_.Qrn({"dm", "admin", "roles", "get", name});
    EXPECT_EQ(sent("/" + name).size(), 1u) << name;
  }
}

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

  r = home_.Qrn({"-o", (home_.Path() / "out.yaml").string(), "dm", "admin", "roles", "set", "X", "--input",
                 (home_.Path() / "missing.json").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Cannot open file " + (home_.Path() / "missing.json").string() + "\n");
  EXPECT_FALSE(fs::exists(home_.Path() / "out.yaml"));
}

TEST_F(Roles, DeleteAsksUnlessForced) {
  auto r = home_.Qrn({"dm", "admin", "roles", "delete", "DATA_STEWARD"}, "\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(
      r.err.starts_with("WARNING: This command will delete the specified resource. Press ENTER to proceed "
                        "or CTRL+C to cancel.\n"));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(sent("/DATA_STEWARD").size(), 1u);

  r = home_.Qrn({"dm", "admin", "roles", "delete", "DM_ADMIN", "--force"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, " \nREST API call successful\n");
}

TEST_F(Roles, ReadOnlyRefusesChanges) {
  const auto file = home_.WriteFile("r.json", "{}");
  const auto out = home_.Path() / "out.yaml";
  auto r = home_.Qrn({"--read-only", "-o", out.string(), "dm", "admin", "roles", "set", "R", "-i", file.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Read-only mode, the request is rejected.\n");
  EXPECT_TRUE(fs::exists(out));
  EXPECT_EQ(fs::file_size(out), 0u);
  r = home_.Qrn({"--read-only", "dm", "admin", "roles", "get", "ADMIN"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(sent("/R").size(), 0u);
}

TEST_F(Roles, CompletionListsTheServersNames) {
  auto r = home_.Qrn({"__completeNoDesc", "dm", "admin", "roles", "get", ""});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.starts_with("ADMIN\n")) << r.out;
  EXPECT_TRUE(r.out.ends_with("\n:4\n"));
  EXPECT_EQ(r.out.find("\t"), std::string::npos);
  // Listing is a plain request: the platform sees only the credentials.
  const auto list = sent("");
  ASSERT_EQ(list.size(), 1u);
  for (const auto& h : list[0]["headers"]) EXPECT_NE(h[0].get<std::string>(), "X-Request-ID");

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
  for (const auto& [body, want] : answers) {
    sandbox_->Fault(
        {{"path", "/dm/api/rest/admin/roles"}, {"status", 500}, {"body", body}, {"content_type", "application/json"}});
    r = home_.Qrn({"__completeNoDesc", "dm", "admin", "roles", "delete", ""});
    EXPECT_EQ(r.out, want) << body;
    EXPECT_EQ(r.status, 0);
  }

  Home elsewhere;
  elsewhere.WriteConfig(
      "profiles:\n    default:\n        authentication-method: api_key\n"
      "        base-url: http://qdp.localhost:1\n        api-key: k\ndefault-profile: default\n");
  r = elsewhere.Qrn({"__completeNoDesc", "dm", "admin", "roles", "get", ""});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, ":4\n");
}

TEST_F(Roles, HelpShowsTheDocumentationLinkOfTheProfile) {
  const auto r = home_.Qrn({"dm", "admin", "roles", "get", "--help"});
  EXPECT_NE(r.out.find("\n\n\nREST API documentation:\n  " + sandbox_->Url() +
                       "/dm/api/rest/api-ui/index.html?domain=admin\n\nUsage:"),
            std::string::npos)
      << r.out;
}

}  // namespace
