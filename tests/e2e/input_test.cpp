// Request bodies from --input: a YAML file of a JSON body goes as the same
// data in JSON (and a document that cannot go so sends nothing), every
// other file byte for byte, and "-i -" reads standard input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.hpp"

namespace qrn::e2e {
namespace {

// Runs the qrn program with request bodies given by -i or --input and compares what the shared
// sandbox received with what the input should have become. Each test gets a home of its own with
// an API key profile, while the sandbox and its journal outlive the test, so SetUp resets the
// sandbox and loops that count requests clear the journal before each run. The conversion cases go
// through a table of command lines and expected requests; the others start the program themselves
// and read the journal, standard error or exit status.
class BodyInput : public ::testing::Test {
 protected:
  void SetUp() override {
    sb().Reset();
    home_.WriteConfig(ApiKeyProfileYaml(sb()));
  }
  static Sandbox& sb() { return SharedSandbox(); }
  Home home_;
};

// The values probe typing: the quoted "yes" must stay a text, while the plain false and 12 must
// become a JSON boolean and number. The leading comment has no place in JSON and must vanish
// there, yet it must survive where the file goes byte for byte.
const std::string kRoleYaml = "# edited by hand\nname: AUDITOR\ndescription: \"yes\"\nbuiltin: false\nlevel: 12\n";
const std::string kRoleJson = R"({"name":"AUDITOR","description":"yes","builtin":false,"level":12})";

// `qrn api` sending the YAML file `name` with -H 'Content-Type: `type`': the
// sandbox takes neither type (415), the request is what counts.
WireCase withType(Wire wire, const std::string& type, const std::string& name, const std::string& yaml) {
  // The same type goes into the expected request and into the -H option, so the two cannot drift
  // apart; `wire` is a copy, so the caller's value keeps its own.
  wire.contentType = type;
  return Sends({"api", wire.method, "/admin/roles/AUDITOR", "-i", "{home}/" + name, "-H", "Content-Type: " + type},
               wire)
      .AnyOut()
      .Err(Failed(415))
      .File(name, yaml);
}

// The same YAML text appears with different outcomes on purpose: under application/yaml kRoleYaml
// goes unchanged, elsewhere it becomes kRoleJson. Role.YML shows that the case of the extension
// does not matter, and fr.yaml that a YAML extension alone does not cause a conversion.
TEST_F(BodyInput, AYamlFileOfAJsonBodyGoesAsJsonAndAnyOtherAsItIs) {
  const std::string model = "entities:\n  - name: Customer\n    keys: [id]\n";
  RunWireTable(
      {
          Sends({"dm", "admin", "roles", "set", "AUDITOR", "-i", "{home}/role.yaml"},
                Put("{dm}/admin/roles/AUDITOR", kRoleJson))
              .AnyOut()
              .File("role.yaml", kRoleYaml),
          Sends({"dm", "admin", "roles", "set", "AUDITOR", "-i", "{home}/Role.YML"},
                Put("{dm}/admin/roles/AUDITOR", kRoleJson))
              .AnyOut()
              .File("Role.YML", kRoleYaml),
          // The JSON inside a body built from options.
          Sends({"dm", "data-locations", "deploy", "NEWDL", "--data-source", "warehouse", "--schema-version", "3.1",
                 "-i", "{home}/model.yaml"},
                Post("{dm-api}/internal-datahub-manager/deployments",
                     R"({ "dataSourceName": "warehouse", "dataHubModelSchemaVersion": "3.1", "dataLocationName": )"
                     R"("NEWDL", "dataHubModel": {"entities":[{"name":"Customer","keys":["id"]}]} })"))
              .AnyOut()
              .File("model.yaml", model)
              .As(Profile::Password),
          Sends({"api", "PUT", "/admin/roles/AUDITOR", "-i", "{home}/role.yaml"},
                Put("{dm}/admin/roles/AUDITOR", kRoleJson))
              .AnyOut()
              .File("role.yaml", kRoleYaml),
          // qrn api with a Content-Type of its own: as JSON when it is a JSON type.
          withType(Patch("{dm}/admin/roles/AUDITOR", R"({"description":"partial"})"), "application/merge-patch+json",
                   "patch.yaml", "description: partial\n"),
          withType(Put("{dm}/admin/roles/AUDITOR", kRoleYaml), "application/yaml", "role.yaml", kRoleYaml),
          // An archive, and a JSON body from a file of another name: byte for byte.
          Sends({"dm", "admin", "translations", "set", "-i", "{home}/fr.yaml"},
                Upload("POST", "{dm}/admin/translations", "greeting: bonjour\n"))
              .AnyOut()
              .Err(Failed(400))  // not an archive
              .File("fr.yaml", "greeting: bonjour\n"),
          Sends({"dm", "admin", "roles", "set", "AUDITOR", "-i", "{home}/role.txt"},
                Put("{dm}/admin/roles/AUDITOR", "{\"name\": \"AUDITOR\"}\n"))
              .AnyOut()
              .File("role.txt", "{\"name\": \"AUDITOR\"}\n"),
      },
      home_);
}

// What qrn printed, edited, sent back: chunked, as every stream body is.
TEST_F(BodyInput, WhatIsPrintedComesBackAfterAnEdit) {
  // The extension matters for the way back: the same file is later given to -i, where .yaml marks
  // it for conversion.
  const auto file = home_.Path() / "auditor.yaml";
  auto r = home_.Qrn({"dm", "admin", "roles", "get", "ADMIN", "-o", file.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string yaml = ReadFile(file);
  const size_t at = yaml.find("name: ADMIN");
  ASSERT_NE(at, std::string::npos) << yaml;
  // 11 is the length of "name: ADMIN". The assertion before it has to stop the test on a miss,
  // because replace at npos throws std::out_of_range.
  yaml.replace(at, 11, "name: AUDITOR");
  home_.WriteFile("auditor.yaml", yaml);
  const std::string shown = home_.Qrn({"dm", "admin", "roles", "get", "ADMIN", "--json"}).out;

  // The expected body comes from the program's --json output with the same edit, so the check
  // holds whatever members the role has. Parsed values are compared, so spacing plays no part.
  Json want = Json::parse(shown);
  want["name"] = "AUDITOR";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"dm", "admin", "roles", "set", "AUDITOR", "-i", file.string()},
        std::vector<std::string>{"api", "PUT", "/admin/roles/AUDITOR", "-i", file.string()}}) {
    // Without this the second command would find the first one's PUT as well, and the count of one
    // below would fail.
    sb().ClearJournal();
    r = home_.Qrn(args);
    EXPECT_EQ(r.status, 0) << r.err;
    const auto sent = sb().Requests(kRoles + "/AUDITOR", "PUT");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(JournalHeader(sent[0], "Transfer-Encoding"), "chunked") << args[0];
    EXPECT_FALSE(HasJournalHeader(sent[0], "Content-Length"));
    EXPECT_EQ(Json::parse(JournalBody(sent[0])), want) << JournalBody(sent[0]);
  }
}

TEST_F(BodyInput, AYamlDocumentThatCannotGoAsJsonSendsNothing) {
  struct Case {
    const char* what;
    std::string yaml;
    std::string where;  // "line L, column C: reason"
  };
  const Case cases[] = {
      {"a syntax error", "name: AUDITOR\ndescription: a: b\n", "line 2, column 15: illegal map value"},
      {"an anchor", "name: &n AUDITOR\n",
       "line 1, column 7: anchors and aliases are not taken: write the value out where it is used"},
      {"an alias", "a: &n 1\nb: *n\n",
       "line 1, column 4: anchors and aliases are not taken: write the value out where it is used"},
      {"a tag", "name: AUDITOR\nlevel: !!int 12\n",
       "line 2, column 8: tags (!!int) are not taken: JSON has texts, numbers, true, false, null, lists and objects "
       "only"},
      {"a merge key", "name: AUDITOR\n<<: {builtin: false}\n",
       "line 2, column 1: merge keys (<<) are not taken: write the members out in the mapping"},
      {"a plain value of no single type", "name: AUDITOR\nenabled: on\n",
       "line 2, column 10: the plain value on reads as a different type in different YAML readers: write it in "
       "double quotes for a text, or as JSON writes a number, true, false or null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto file = home_.WriteFile("role.yaml", c.yaml);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"dm", "admin", "roles", "set", "AUDITOR", "-i", file.string()},
          std::vector<std::string>{"api", "PUT", "/admin/roles/AUDITOR", "-i", file.string()}}) {
      const auto r = home_.Qrn(args);
      // Refusal means exit status 1, nothing on standard output and exactly this one message, the
      // same for both commands.
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "Cannot read " + file.string() + " as YAML, " + c.where + ". Nothing was sent.\n");
    }
  }
  // One check covers all twelve runs, since nothing clears the journal inside the loops. It looks
  // at the whole journal, not just PUTs, so a request of any kind sent before the refusal would
  // show.
  EXPECT_TRUE(sb().Journal().empty()) << sb().Journal().dump();
}

TEST_F(BodyInput, ADashReadsStandardInputFromAPipe) {
  const std::string doc = R"({"name":"AUDITOR","description":"piped"})";
  // The second form also puts the option ahead of the command and joins its value with an equals
  // sign.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"dm", "admin", "roles", "set", "AUDITOR", "-i", "-"},
        std::vector<std::string>{"--input=-", "api", "PUT", "/admin/roles/AUDITOR"}}) {
    sb().ClearJournal();
    const auto r = home_.Qrn(args, doc);
    EXPECT_EQ(r.status, 0) << r.err;
    const auto sent = sb().Requests(kRoles + "/AUDITOR", "PUT");
    ASSERT_EQ(sent.size(), 1u);
    // Compared as raw text, not as parsed JSON: piped input must arrive unchanged.
    EXPECT_EQ(JournalBody(sent[0]), doc);
    EXPECT_EQ(JournalHeader(sent[0], "Transfer-Encoding"), "chunked");
  }
  // A file named "-" is still reached by its path.
  home_.WriteFile("-", doc);
  // A shell is needed to change into the home folder, so that ./- names the file there. Standard
  // input is /dev/null, so the document can come only from that file.
  const auto r = RunProcess(
      "/bin/sh",
      {"-c", "cd \"$HOME\" && " + std::string(QrnBinary()) + " dm admin roles set AUDITOR -i ./- </dev/null"},
      {{"HOME", home_.Path().string()}});
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
}  // namespace qrn::e2e
