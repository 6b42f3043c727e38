// The dm admin, dm dashboards and dm probes trees end to end, against one
// sandbox: for each command line, the one request that goes over the wire
// (or that nothing is sent) and what is printed; archives byte for byte; and
// the names that completion offers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "harness.hpp"
#include "wire_tables.hpp"

namespace fs = std::filesystem;

namespace qrn::e2e {
namespace {

// The command lines below "dm": the cases with "dm" put in front.
std::vector<WireCase> inDm(std::vector<WireCase> cases) {
  // Only the arguments change; the request and output a case expects stay as they are. An option
  // already at the front ends up behind "dm": {"--read-only", "admin", "repository", "upgrade"}
  // becomes dm --read-only admin repository upgrade. The list is a copy owned by this function, so
  // a vector handed in by name, as in the read-only test, keeps its old contents.
  for (WireCase& c : cases) c.args.insert(c.args.begin(), "dm");
  return cases;
}

}  // namespace

// Builds the table but runs nothing; RunWireTable does that in the first test below. The qualified
// name defines a function already declared in namespace wire, so it has to stand between the two
// unnamed namespaces, not inside one. The expected answers do not build on each other: one case
// gives user1 ADMIN and DM_ADMIN, and the next assigns A, B, A and expects DM_VIEWER,
// DATA_ANALYST, A, B, without the two roles from before. Write a new case against the sandbox's
// initial data, never against what an earlier row changed.
std::vector<WireCase> wire::DmAdmin(const Archives& archives) {
  // Used both as the content of props.json and as the expected request body, so the two cannot
  // drift apart when the text is edited. The same holds for `conf` and `key` and their files.
  const std::string props = R"({"dm.ui.theme": "dark"})";
  // Laid out over two lines with a newline at the end, unlike the compact bodies elsewhere, so the
  // expected request carries the file's own spacing. The answer is expected with its keys sorted:
  // pollingIntervalSeconds comes first here, but maxBatches: 2 is printed first.
  const std::string conf = "{\"pollingIntervalSeconds\": 5,\n \"maxBatches\": 2}\n";
  // The answer also contains a key that is not part of this body, so the case looks for the
  // beginning "key: qdp_" and does not spell out the rest.
  const std::string key = R"({"name":"nightly","description":"made by a test"})";
  // Holds no name on purpose: the case sends it to .../datasources/ds9 and expects "name: ds9" in
  // the answer, so the name has to come from the path.
  const std::string ds = R"({"type":"POSTGRESQL","url":"jdbc:postgresql://db9/x"})";
  // The cluster c1 is fixed in this path, so a case that uses it must also pass --cluster-name c1.
  // The case with an empty cluster name writes its path out in full, since there the segment
  // between the slashes is empty: clusters//queues/q1.
  const std::string queues = "{dm}/admin/execution-engine/clusters/c1/queues";
  return inDm({
      // API keys
      Sends({"admin", "api-keys"}, Get("{dm}/admin/api-keys")).Has("name: ci-pipeline\n"),
      Sends({"admin", "api-key", "get", "ci-pipeline", "--path", "$.description"},
            Get("{dm}/admin/api-keys/ci-pipeline"))
          .Out("Nightly CI jobs\n"),
      Sends({"admin", "api-keys", "create", "-i", "{home}/key.json"}, Post("{dm}/admin/api-keys", key))
          .Has("key: qdp_")
          .File("key.json", key),
      Sends({"admin", "api-keys", "set", "ci-pipeline"},
            Put("{dm}/admin/api-keys/ci-pipeline", R"({"description":"CI"})"))
          .In(R"({"description":"CI"})")
          .Out("description: CI\nname: ci-pipeline\n"),
      Sends({"admin", "api-keys", "replace-all"}, Put("{dm}/admin/api-keys", R"([{"name":"k2"}])"))
          .In(R"([{"name":"k2"}])")
          .Out("- name: k2\n"),
      Sends({"admin", "api-keys", "delete", "ci-pipeline", "--force"}, Delete("{dm}/admin/api-keys/ci-pipeline")),

      // Data sources
      Sends({"admin", "datasources"}, Get("{dm}/admin/datasources")).Has("name: lake-s3\n"),
      Sends({"admin", "datasource", "get", "ds1", "--path", "$.type"}, Get("{dm}/admin/datasources/ds1"))
          .Out("POSTGRESQL\n"),
      Sends({"admin", "datasources", "replace", "ds9"}, Put("{dm}/admin/datasources/ds9", ds))
          .In(ds)
          .Has("name: ds9\n"),
      Sends({"admin", "datasources", "update", "ds1", "--path", "$.poolSize"},
            Patch("{dm}/admin/datasources/ds1", R"({"poolSize":9})"))
          .In(R"({"poolSize":9})")
          .Out("9\n"),
      Sends({"admin", "datasources", "patch", "nowhere"}, Patch("{dm}/admin/datasources/nowhere", "{}"))
          .In("{}")
          .Fails(404),
      Sends({"admin", "datasources", "set-all"}, Put("{dm}/admin/datasources", "[]")).In("[]").Out("[]\n"),
      Sends({"admin", "datasources", "delete", "lake-s3", "--force"}, Delete("{dm}/admin/datasources/lake-s3")),
      Sends({"admin", "datasources", "test", "ds1"}, Post("{dm}/admin/datasources/ds1/test"))
          .Out("message: Connected to jdbc:POSTGRESQL://db0.example.com/ds1\nname: ds1\nstatus: SUCCESS\n"),
      Sends({"admin", "datasources", "test", "ds1", "--environment-id", ""}, Post("{dm}/admin/datasources/ds1/test"))
          .Has("status: SUCCESS\n"),
      Sends({"admin", "datasources", "test", "ds1", "--environment-id", "dev env"},
            Post("{dm}/admin/datasources/ds1/test").Query("environmentId=dev+env"))
          .Has("environmentId: dev env\n"),

      // Module information, logging, properties, repository, role mapping
      Sends({"admin", "info", "--path", "$.version"}, Get("{dm}/admin/info")).Out("2025.1.4\n"),
      Sends({"admin", "information"}, Get("{dm}/admin/info")).Has("module: DM\n"),
      Sends({"admin", "status", "--path", "$.status"}, Get("{dm}/admin/status")).Out("UP\n"),
      Sends({"admin", "job-definitions", "get", "0f0f"}, Get("{dm}/admin/job-definitions/0f0f"))
          .Err(Failed(404))
          .Out("error: Not Found\nmessage: \"\\\"0f0f\\\" not found\"\nstatus: 404\n"),
      Sends({"admin", "logging"}, Get("{dm}/admin/logging")).Has("rootLevel: INFO\n"),
      Sends({"admin", "logging", "replace", "--jsonr"}, Put("{dm}/admin/logging", R"({"rootLevel":"DEBUG"})"))
          .In(R"({"rootLevel":"DEBUG"})")
          .Out("{\n  \"rootLevel\": \"DEBUG\"\n}\n"),
      Sends({"admin", "logging", "reset", "--path", "$.rootLevel"}, Post("{dm}/admin/logging/reset")).Out("INFO\n"),
      Sends({"admin", "properties"}, Get("{dm}/admin/properties")).Has("dm.ui.theme: light\n"),
      Sends({"admin", "properties", "set", "-i", "{home}/props.json"}, Put("{dm}/admin/properties", props))
          .Out("dm.ui.theme: dark\n")
          .File("props.json", props),
      Sends({"admin", "repository", "--path", "$.upgradeAvailable"}, Get("{dm}/admin/repository")).Out("true\n"),
      Sends({"admin", "repository", "upgrade", "--path", "$.upgradeAvailable"}, Post("{dm}/admin/repository/upgrade"))
          .Out("false\n"),
      Sends({"admin", "role-mapping"}, Get("{dm}/admin/role-mapping")).Has("group: qdp-admins"),
      Sends({"admin", "role-mapping", "set"}, Put("{dm}/admin/role-mapping", R"({"mappings":[]})"))
          .In(R"({"mappings":[]})")
          .Out("mappings: []\n"),

      // Notification servers
      Sends({"admin", "notification-servers"}, Get("{dm}/admin/notification-servers")).Has("name: teams\n"),
      Sends({"admin", "notification-server", "get", "mail", "--path", "$.host"},
            Get("{dm}/admin/notification-servers/mail"))
          .Out("smtp.example.com\n"),
      Sends({"admin", "notification-servers", "test", "mail", "--path", "$.recipients"},
            Post("{dm}/admin/notification-servers/mail/test"))
          .Out("- admin@example.com\n"),
      Sends({"admin", "notification-servers", "test", "mail", "--recipient", "r1", "--recipient", "r2", "--path",
             "$.recipients"},
            Post("{dm}/admin/notification-servers/mail/test").Query("recipient=r1&recipient=r2"))
          .Out("- r1\n- r2\n"),
      Sends({"admin", "notification-servers", "test", "mail", "--recipient", "ops team,oncall@example.com", "--path",
             "$.recipients"},
            Post("{dm}/admin/notification-servers/mail/test").Query("recipient=ops+team%2Concall%40example.com"))
          .Out("- ops team,oncall@example.com\n"),
      Sends({"admin", "notification-servers", "set", "teams"},
            Put("{dm}/admin/notification-servers/teams", R"({"type":"WEBHOOK"})"))
          .In(R"({"type":"WEBHOOK"})")
          .Out("name: teams\ntype: WEBHOOK\n"),
      Sends({"admin", "notification-servers", "set-all"}, Put("{dm}/admin/notification-servers", "[]"))
          .In("[]")
          .Out("[]\n"),
      Sends({"admin", "notification-servers", "delete", "teams", "--force"},
            Delete("{dm}/admin/notification-servers/teams")),

      // Plugin bundles
      Sends({"admin", "plugin-bundles"}, Get("{dm}/admin/plugin-bundles")).Has("name: address-cleansing\n"),
      Sends({"admin", "plugins", "--path", "$[0].name"}, Get("{dm}/admin/plugin-bundles")).Out("jdbc-connectors\n"),
      Sends({"admin", "plugin", "get", "geo-functions", "--path", "$.version"},
            Get("{dm}/admin/plugin-bundles/geo-functions"))
          .Out("1.1.0\n"),
      Sends({"admin", "plugin-bundle", "delete", "geo-functions", "--force"},
            Delete("{dm}/admin/plugin-bundles/geo-functions")),
      Sends({"admin", "plugin-bundles", "export", "jdbc-connectors"},
            Download("{dm}/admin/plugin-bundles/jdbc-connectors/jar"))
          .Out(archives.bundle),
      Sends({"admin", "plugin-bundles", "import", "-i", "{home}/bundle.jar"},
            Upload("POST", "{dm}/admin/plugin-bundle-import", archives.bundle))
          .Has("name: jdbc-connectors\n")
          .File("bundle.jar", archives.bundle),

      // REST clients
      Sends({"admin", "rest-clients"}, Get("{dm}/admin/rest-clients")).Has("name: geocoder\n"),
      Sends({"admin", "rest-client", "get", "crm-api", "--path", "$.timeoutSeconds"},
            Get("{dm}/admin/rest-clients/crm-api"))
          .Out("30\n"),
      Sends({"admin", "rest-clients", "set", "crm-api"}, Put("{dm}/admin/rest-clients/crm-api", "{}"))
          .In("{}")
          .Out("name: crm-api\n"),
      Sends({"admin", "rest-clients", "replace-all"}, Put("{dm}/admin/rest-clients", "[]")).In("[]").Out("[]\n"),
      Sends({"admin", "rest-clients", "delete", "geocoder", "--force"}, Delete("{dm}/admin/rest-clients/geocoder")),
      Sends({"admin", "rest-clients", "test", "crm-api", "--path", "$.request.path"},
            Post("{dm}/admin/rest-clients/crm-api/test", "{\"method\": \"GET\",\n \"path\": \"/ping\"}\n"))
          .In("{\"method\": \"GET\",\n \"path\": \"/ping\"}\n")
          .Out("/ping\n"),
      // Without --input the body is standard input, here empty: the server refuses it.
      Sends({"admin", "rest-clients", "test", "crm-api"}, Post("{dm}/admin/rest-clients/crm-api/test")).Fails(400),

      // Roles and users
      Sends({"admin", "roles", "--path", "$[31].name"}, Get("{dm}/admin/roles")).Out("PUBLIC_READER\n"),
      Sends({"admin", "role", "get", "ADMIN", "--path", "$.builtin"}, Get("{dm}/admin/roles/ADMIN")).Out("true\n"),
      Sends({"admin", "roles", "set", "AUDITOR", "--path", "$.name"},
            Put("{dm}/admin/roles/AUDITOR", R"({"description":"reads"})"))
          .In(R"({"description":"reads"})")
          .Out("AUDITOR\n"),
      Sends({"admin", "roles", "replace-all"}, Put("{dm}/admin/roles", R"([{"name":"ONLY"}])"))
          .In(R"([{"name":"ONLY"}])")
          .Out("- name: ONLY\n"),
      Sends({"admin", "roles", "delete", "DATA_STEWARD", "--force"}, Delete("{dm}/admin/roles/DATA_STEWARD")),
      Sends({"admin", "users"}, Get("{dm}/admin/users")).Has("name: judy\n"),
      Sends({"admin", "user", "get", "user1", "--path", "$.roles"}, Get("{dm}/admin/users/user1"))
          .Out("- DM_VIEWER\n- DATA_ANALYST\n"),
      Sends({"admin", "users", "assign", "user1", "ADMIN", "DM_ADMIN", "--path", "$.roles"},
            Post("{dm}/admin/users/user1/assign", R"(["ADMIN","DM_ADMIN"])"))
          .Out("- DM_VIEWER\n- DATA_ANALYST\n- ADMIN\n- DM_ADMIN\n"),
      Sends({"admin", "users", "assign", "user1", "A", "B", "A", "--path", "$.roles"},
            Post("{dm}/admin/users/user1/assign", R"(["A","B","A"])"))
          .Out("- DM_VIEWER\n- DATA_ANALYST\n- A\n- B\n"),
      Sends({"admin", "users", "assign", "user1", "R\"1\\", "--path", "$.roles[2]"},
            Post("{dm}/admin/users/user1/assign", R"(["R\"1\\"])"))
          .Out("R\"1\\\n"),
      Sends({"admin", "users", "unassign", "user1", "DM_VIEWER", "--path", "$.roles"},
            Post("{dm}/admin/users/user1/unassign", R"(["DM_VIEWER"])"))
          .Out("- DATA_ANALYST\n"),

      // Variable providers
      Sends({"admin", "variable-providers"}, Get("{dm}/admin/variable-providers")).Has("name: vault\n"),
      Sends({"admin", "variable-provider", "get", "env", "--path", "$.type"}, Get("{dm}/admin/variable-providers/env"))
          .Out("ENVIRONMENT\n"),
      Sends({"admin", "variable-providers", "set", "env"}, Put("{dm}/admin/variable-providers/env", "{}"))
          .In("{}")
          .Out("name: env\n"),
      Sends({"admin", "variable-providers", "set-all"}, Put("{dm}/admin/variable-providers", "[]"))
          .In("[]")
          .Out("[]\n"),
      Sends({"admin", "variable-providers", "test", "vault", "--path", "$.status"},
            Post("{dm}/admin/variable-providers/vault/test"))
          .Out("SUCCESS\n"),
      // Delete asks first; ENTER goes on.
      Sends({"admin", "variable-providers", "delete", "vault"}, Delete("{dm}/admin/variable-providers/vault"))
          .In("\n")
          .Err(kDeleteWarning + kSuccess, 0),

      // Image libraries: a listing with --include, archives both ways
      Sends({"admin", "image-libraries", "--path", "$[*].name"}, Get("{dm}/admin/image-libraries"))
          .Out("lib1\ncorporate-logos\n"),
      Sends({"admin", "image-library", "--include", "ALL", "--path", "$[*].name"},
            Get("{dm}/admin/image-libraries", "include=ALL"))
          .Out("lib1\ncorporate-logos\nicons\nflags\n"),
      Sends({"admin", "image-libraries", "--include", "builtin"}, Get("{dm}/admin/image-libraries", "include=builtin"))
          .Fails(400),
      Sends({"admin", "image-libraries", "export", "lib1"}, Download("{dm}/admin/image-libraries/lib1"))
          .Out(archives.library),
      Sends({"admin", "image-libraries", "import", "lib1", "-i", "{home}/lib1.zip"},
            Upload("PUT", "{dm}/admin/image-libraries/lib1", archives.library))
          .Has("size: " + std::to_string(archives.library.size()) + "\nstatus: IMPORTED\n")
          .File("lib1.zip", archives.library),

      // Custom translations: the group itself is the export
      Sends({"admin", "translations"}, Download("{dm}/admin/translations")).Out(archives.translations),
      Sends({"admin", "translations", "replace"}, Upload("POST", "{dm}/admin/translations", archives.translations))
          .In(archives.translations)
          .Has("status: IMPORTED\n"),

      // Execution engine, clusters and queues
      Sends({"admin", "execution-engine", "--path", "$.status"}, Get("{dm}/admin/execution-engine")).Out("STARTED\n"),
      Sends({"admin", "execution-engine", "stop", "--path", "$.status"}, Post("{dm}/admin/execution-engine/stop"))
          .Out("STOPPED\n"),
      Sends({"admin", "execution-engine", "start", "--path", "$.status"}, Post("{dm}/admin/execution-engine/start"))
          .Out("STARTED\n"),
      Sends({"admin", "execution-engine", "clusters", "--path", "$[*].name"},
            Get("{dm}/admin/execution-engine/clusters"))
          .Out("c1\ndefault\n"),
      Sends({"admin", "execution-engine", "cluster", "get", "c1", "--path", "$.nodes"},
            Get("{dm}/admin/execution-engine/clusters/c1"))
          .Out("2\n"),
      Sends({"admin", "execution-engine", "clusters", "queues", "--cluster-name", "c1", "--path", "$[*].name"},
            Get(queues))
          .Out("q1\nq2\nbulk\n"),
      Sends(
          {"admin", "execution-engine", "clusters", "queue", "get", "q1", "--cluster-name", "c1", "--path", "$.status"},
          Get(queues + "/q1"))
          .Out("RUNNING\n"),
      Sends({"admin", "execution-engine", "clusters", "queues", "--cluster-name", "c1", "suspend", "q1", "--path",
             "$.status"},
            Post(queues + "/q1/suspend"))
          .Out("SUSPENDED\n"),
      Sends({"admin", "execution-engine", "clusters", "queues", "resume", "q2", "--cluster-name", "c1", "--path",
             "$.status"},
            Post(queues + "/q2/resume"))
          .Out("RUNNING\n"),
      Sends({"admin", "execution-engine", "clusters", "queues", "cancel", "bulk", "--cluster-name", "c1", "--path",
             "$.status"},
            Post(queues + "/bulk/cancel"))
          .Out("CANCELLED\n"),
      Sends({"admin", "execution-engine", "clusters", "queues", "enable-suspend-on-error", "q1", "--cluster-name", "c1",
             "--path", "$.suspendOnError"},
            Post(queues + "/q1/enable-suspend-on-error"))
          .Out("true\n"),
      Sends({"admin", "execution-engine", "clusters", "queues", "disable-suspend-on-error", "bulk", "--cluster-name",
             "c1", "--path", "$.suspendOnError"},
            Post(queues + "/bulk/disable-suspend-on-error"))
          .Out("false\n"),
      // An empty scope value passes the required check and leaves an empty segment.
      Sends({"admin", "execution-engine", "clusters", "queues", "get", "q1", "--cluster-name", ""},
            Get("{dm}/admin/execution-engine/clusters//queues/q1"))
          .Fails(404),
      SendsNothing({"admin", "execution-engine", "clusters", "queues"})
          .Err(UsageError("required flag(s) \"cluster-name\" not set")),
      SendsNothing({"admin", "execution-engine", "clusters", "queues", "suspend", "q1"})
          .Err(UsageError("required flag(s) \"cluster-name\" not set")),
      SendsNothing({"admin", "execution-engine", "clusters", "queues", "get", "q1", "--cluster-name", "../../info"})
          .Err(DotSegment("../../info")),

      // Integration batch poller
      Sends({"admin", "integration-batch-poller", "--path", "$.status"}, Get("{dm}/admin/integration-batch-poller"))
          .Out("STARTED\n"),
      Sends({"admin", "integration-batch-poller", "stop", "--path", "$.status"},
            Post("{dm}/admin/integration-batch-poller/stop"))
          .Out("STOPPED\n"),
      Sends({"admin", "integration-batch-poller", "start", "--path", "$.status"},
            Post("{dm}/admin/integration-batch-poller/start"))
          .Out("STARTED\n"),
      Sends({"admin", "integration-batch-poller", "config", "--path", "$.maxBatches"},
            Get("{dm}/admin/integration-batch-poller/configuration"))
          .Out("10\n"),
      Sends({"admin", "integration-batch-poller", "configuration", "replace", "-i", "{home}/conf.json"},
            Post("{dm}/admin/integration-batch-poller/configuration", conf))
          .Out("maxBatches: 2\npollingIntervalSeconds: 5\n")
          .File("conf.json", conf),

      // Dashboard applications (the server marks their answers experimental)
      Sends({"dashboards", "applications"}, Get("{dm}/dashboards/applications"))
          .Has("name: sales-overview\n")
          .Err(kSuccessExperimental, 0),
      Sends({"dashboard", "application", "get", "app1", "--path", "$.title"}, Get("{dm}/dashboards/applications/app1"))
          .Out("app1\n")
          .Err(kSuccessExperimental, 0),
      Sends({"dashboards", "applications", "set", "app1", "--path", "$.title"},
            Put("{dm}/dashboards/applications/app1", R"({"title":"First"})"))
          .In(R"({"title":"First"})")
          .Out("First\n")
          .Err(kSuccessExperimental, 0),
      Sends({"dashboards", "applications", "delete", "app1", "--force"}, Delete("{dm}/dashboards/applications/app1")),
      Sends({"dashboards", "applications", "export", "app1"}, Download("{dm}/dashboards/applications/app1/content"))
          .Out(archives.application),
      Sends({"dashboards", "applications", "import", "app1", "-i", "{home}/app1.zip"},
            Upload("POST", "{dm}/dashboards/applications/app1/content", archives.application))
          .Has("status: IMPORTED\n")
          .Err(kSuccessExperimental, 0)
          .File("app1.zip", archives.application),

      // Probes
      Sends({"probes", "started"}, Get("{dm}/probes/started")).Out("started: true\n"),
      Sends({"probe", "data-locations", "api", "--data-location-name", "DL1"},
            Get("{dm}/probes/data-locations/DL1/api"))
          .Out("ready: true\n"),
      Sends({"probes", "data-location", "--data-location-name", "FINANCE", "api"},
            Get("{dm}/probes/data-locations/FINANCE/api"))
          .Out("ready: false\n"),
      Sends({"probes", "data-locations", "applications", "app1", "--data-location-name", "DL1"},
            Get("{dm}/probes/data-locations/DL1/applications/app1"))
          .Out("name: app1\nready: true\n"),
      Sends({"probes", "data-locations", "application", "nope", "--data-location-name", "DL1"},
            Get("{dm}/probes/data-locations/DL1/applications/nope"))
          .Fails(404),
      SendsNothing({"probes", "data-locations", "api"})
          .Err(UsageError("required flag(s) \"data-location-name\" not set")),
      SendsNothing({"probes", "data-locations", "api", "--data-location-name", ".."}).Err(DotSegment("..")),
  });
}

namespace {

// GoogleTest builds a new fixture object for each test, so `home_` is new each time while the
// sandbox behind `sandbox_` is shared. The fixture has the same name as the table function, which
// is why the tests write wire::DmAdmin when they mean the table.
class DmAdmin : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tests here leave traces in the shared sandbox: one stores a new library and swaps lib1 for a
    // 40 MB archive, others set up faults. Without the reset, results would depend on the order in
    // which the tests run.
    sandbox_->Reset();
    // With an API key the client needs no token, so no grant request shows up in the journal. The
    // completion test relies on this, as it compares the whole journal with the listings it
    // expects. A test that needs another kind of profile overwrites this configuration itself.
    home_.WriteConfig(ApiKeyProfileYaml(*sandbox_));
  }

  // An archive as the sandbox serves it to anyone who asks for bytes.
  std::string archive(const std::string& path) const {
    // Asks the sandbox directly instead of running qrn, so the expected bytes do not come from the
    // client under test. `path` is given below the DM root, for example
    // "/admin/image-libraries/lib1". A fault set on that same path could answer this request as
    // well, so fetch an archive before setting one.
    const auto r = sandbox_->Request("GET", kDmRoot + path, "", {{"Api-Key", kDemoApiKey}, {"Accept", kBytes}});
    // EXPECT, not ASSERT: GoogleTest's ASSERT macros return without a value and so cannot be used
    // in a function that returns a string. After a failure the body is still returned and the
    // calling test goes on with it.
    EXPECT_EQ(r.status, 200) << path << ": " << r.body;
    // A ZIP archive with at least one entry starts with the signature of a local file header. This
    // catches an error document or an empty archive before it is used as the expected bytes; an
    // empty archive starts with PK\x05\x06 instead.
    EXPECT_TRUE(r.body.starts_with("PK\x03\x04")) << path;
    return r.body;
  }

  // Points to the shared sandbox and does not own it. The initializer runs while the fixture is
  // constructed, so the pointer is set before SetUp uses it.
  Sandbox* sandbox_ = &SharedSandbox();
  // Stands behind the "{home}" in the case tables: a file written as "{home}/app1.zip" is read
  // back as home_.Path() / "app1.zip".
  Home home_;
};

TEST_F(DmAdmin, EachCommandSendsItsRequestAndPrintsTheAnswer) {
  // The four archives are fetched while the argument is being built, so these requests are over
  // before the first command runs. The fields are named with designated initializers, which C++
  // requires to be in the order of their declaration; a new archive has to be added at the
  // matching place.
  RunWireTable(wire::DmAdmin({.library = archive("/admin/image-libraries/lib1"),
                              .bundle = archive("/admin/plugin-bundles/jdbc-connectors/jar"),
                              .application = archive("/dashboards/applications/app1/content"),
                              .translations = archive("/admin/translations")}),
               home_);
}

// These cases pin down which check speaks first. "probes data-locations" without its option
// reports the missing flag; once --data-location-name DL1 is given, the same line reports the
// missing subcommand, and with "applications" added, the missing argument. An input file that
// cannot be opened also ends the command before a request goes out.
TEST_F(DmAdmin, ArgumentErrorsAndGroupsSendNothing) {
  // The wording depends on the command, not just on the number of words: a surplus word after
  // "api-keys create" is an argument count error, but after "plugin-bundles import" it is an
  // unknown command. For assign and unassign the minimum is 2, the user and at least one role, so
  // "assign user1" has received 1.
  RunWireTable(
      inDm({
          SendsNothing({"admin", "api-keys", "create", "x"}).Err(UsageError("accepts 0 arg(s), received 1")),
          SendsNothing({"admin", "datasources", "test"}).Err(UsageError("accepts 1 arg(s), received 0")),
          SendsNothing({"admin", "execution-engine", "clusters", "get", "a", "b"})
              .Err(UsageError("accepts 1 arg(s), received 2")),
          SendsNothing({"admin", "users", "assign", "user1"})
              .Err(UsageError("requires at least 2 arg(s), only received 1")),
          SendsNothing({"admin", "users", "unassign"}).Err(UsageError("requires at least 2 arg(s), only received 0")),
          SendsNothing({"admin", "plugin-bundles", "import", "x"})
              .Err(UsageError("unknown command \"x\" for \"qrn dm admin plugin-bundles import\"")),
          SendsNothing({"admin", "repository", "upgrade", "now"})
              .Err(UsageError("unknown command \"now\" for \"qrn dm admin repository upgrade\"")),
          SendsNothing({"admin", "translations", "x"})
              .Err(UsageError("unknown command \"x\" for \"qrn dm admin translations\"")),
          SendsNothing({"probes", "data-locations", "applications", "--data-location-name", "DL1"})
              .Err(UsageError("accepts 1 arg(s), received 0")),
          SendsNothing({"probes"}).Err(MissingSubcommand("probes")),
          SendsNothing({"dashboards"}).Err(MissingSubcommand("dashboards")),
          SendsNothing({"admin", "job-definitions"}).Err(MissingSubcommand("job-definitions")),
          SendsNothing({"probes", "data-locations"}).Err(UsageError("required flag(s) \"data-location-name\" not set")),
          SendsNothing({"probes", "data-locations", "--data-location-name", "DL1"})
              .Err(MissingSubcommand("data-locations")),
          SendsNothing({"admin", "roles", "set", "R", "-i", "{home}/missing.json"})
              .Err(CannotOpen("{home}/missing.json")),
      }),
      home_);
}

TEST_F(DmAdmin, ReadOnlyRefusesChangesBeforeSendingAndLetsReadsThrough) {
  // The smallest valid ZIP file: the 4-byte signature of the end record and 18 zero bytes, 22
  // bytes in all. The zeros are added as a std::string with a length because a plain literal would
  // be cut at its first NUL. Since the file exists, the imports below can only be stopped by the
  // read-only check and not by a missing input.
  home_.WriteFile("x.zip", "PK\x05\x06" + std::string(18, '\0'));
  // Exists for the same reason as x.zip: the commands that take a JSON body must not fail on
  // opening their input.
  home_.WriteFile("c.json", "{}");
  // The "test" commands belong here although they sound harmless, because they go out as POST
  // requests. "roles delete ADMIN" is given without --force and without any input: the refusal has
  // to come before the confirmation question, so the delete warning is not expected either. When a
  // command that changes or triggers something on the server is added to the tree, add it to this
  // list.
  const std::vector<std::vector<std::string>> refused = {
      {"admin", "datasources", "test", "ds1"},
      {"admin", "notification-servers", "test", "mail", "--recipient", "r"},
      {"admin", "variable-providers", "test", "env"},
      {"admin", "rest-clients", "test", "crm-api", "-i", "{home}/c.json"},
      {"admin", "repository", "upgrade"},
      {"admin", "logging", "reset"},
      {"admin", "api-keys", "create", "-i", "{home}/c.json"},
      {"admin", "users", "assign", "user1", "ADMIN"},
      {"admin", "roles", "delete", "ADMIN"},
      {"admin", "execution-engine", "start"},
      {"admin", "execution-engine", "clusters", "queues", "suspend", "q1", "--cluster-name", "c1"},
      {"admin", "integration-batch-poller", "configuration", "set", "-i", "{home}/c.json"},
      {"admin", "image-libraries", "import", "lib1", "-i", "{home}/x.zip"},
      {"admin", "plugin-bundles", "import", "-i", "{home}/x.zip"},
      {"admin", "translations", "set", "-i", "{home}/x.zip"},
      {"dashboards", "applications", "import", "app1", "-i", "{home}/x.zip"},
  };
  // Collects the refused commands first and the permitted reads after them, so that one run of the
  // table covers both.
  std::vector<WireCase> cases;
  // Taken by value, as `refused` is const and the option still has to be inserted.
  for (auto args : refused) {
    // Goes in before inDm adds "dm", so the option ends up between "dm" and the group: dm
    // --read-only admin logging reset. Other tests put it in front of "dm", so both positions are
    // covered.
    args.insert(args.begin(), "--read-only");
    cases.push_back(SendsNothing(args).Err(kReadOnly));
  }
  // Reads run, the exports among them.
  cases.push_back(Sends({"--read-only", "admin", "integration-batch-poller", "configuration", "--path", "$.maxBatches"},
                        Get("{dm}/admin/integration-batch-poller/configuration"))
                      .Out("10\n"));
  // Read-only is about the platform, not the local disk: writing the download to a file with -o is
  // still allowed.
  cases.push_back(
      Sends({"--read-only", "admin", "translations", "-o", "{home}/t.zip"}, Download("{dm}/admin/translations")));
  // Gives no expected output because the bytes go to the file, which is compared after the table
  // has run.
  cases.push_back(Sends({"--read-only", "dashboards", "applications", "export", "app1", "-o", "{home}/app1.zip"},
                        Download("{dm}/dashboards/applications/app1/content")));
  RunWireTable(inDm(cases), home_);
  // Shows that the download was carried out in full and not merely requested. The comparison has
  // to follow RunWireTable, which is what creates the file.
  EXPECT_EQ(ReadFile(home_.Path() / "app1.zip"), archive("/dashboards/applications/app1/content"));

  // A profile marked read-only refuses just the same.
  RunWireTable(inDm({SendsNothing({"admin", "execution-engine", "stop"}).Err(kReadOnly).As(Profile::ReadOnlyApiKey),
                     Sends({"admin", "execution-engine", "--path", "$.status"}, Get("{dm}/admin/execution-engine"))
                         .Out("STARTED\n")
                         .As(Profile::ReadOnlyApiKey)}),
               home_);
}

// The output file is replaced only when the command succeeds: not created
// when the request is refused, left as it was when it fails (the rendered
// error document on standard error instead), the archive when it succeeds;
// an input that cannot be opened stops the command before the output is
// touched.
TEST_F(DmAdmin, OutputFilesOfRefusedFailedAndDoneTransfers) {
  // Nothing exists at this path yet, and the first two runs must leave it that way. It is the same
  // file that WriteFile("out", ...) fills later, so keep the two names equal.
  const fs::path out = home_.Path() / "out";
  // Fetched once at the start, before any fault is set on this very path, and used both as the
  // import's input and as the expected result of the last export.
  const std::string libZip = archive("/admin/image-libraries/lib1");
  home_.WriteFile("lib1.zip", libZip);

  // The input file exists, so the failure can only come from --read-only. The options stand in
  // front of "dm" here, while the exports below give -o at the end of the line.
  auto r = home_.Qrn({"--read-only", "-o", out.string(), "dm", "admin", "image-libraries", "import", "lib1", "-i",
                      (home_.Path() / "lib1.zip").string()});
  EXPECT_EQ(r.status, 1);
  // A client that opened its output at the start would leave an empty file behind, and the exit
  // status alone would not reveal that.
  EXPECT_FALSE(fs::exists(out));

  // The same import without --read-only but with an input that does not exist. This separates the
  // order of opening the files from the read-only check.
  r = home_.Qrn({"-o", out.string(), "dm", "admin", "image-libraries", "import", "lib1", "-i",
                 (home_.Path() / "none.zip").string()});
  EXPECT_EQ(r.status, 1);
  // Compares the whole of standard error, so the message must name the input as it was typed and
  // nothing may be printed besides it.
  EXPECT_EQ(r.err, CannotOpen((home_.Path() / "none.zip").string()));
  EXPECT_FALSE(fs::exists(out));

  // A failed export leaves the file as it was and shows the rendered error
  // document before the failure line, in JSON when asked.
  home_.WriteFile("out", "old content, kept");
  // A fault answers one request and is then used up. This one is taken by the export that follows,
  // the next one by the JSON run, and the last export of the test gets the real archive again
  // without anything being cleared. Each failing run therefore needs its own fault set just before
  // it.
  sandbox_->Fault({{"path", kDmRoot + "/admin/image-libraries/lib1"},
                   {"status", 404},
                   {"content_type", "application/json"},
                   {"body", R"({"status":404,"message":"no such library"})"}});
  r = home_.Qrn({"dm", "admin", "image-libraries", "export", "lib1", "-o", out.string()});
  EXPECT_EQ(r.status, 1);
  // The document is rendered, not copied: the body has status before message, the output has the
  // keys sorted. The failure line comes last.
  EXPECT_EQ(r.err, "message: no such library\nstatus: 404\n" + Failed(404));
  // Standard output must stay empty on failure, since a caller who redirects an export would
  // otherwise store the error text as if it were the archive.
  EXPECT_EQ(r.out, "");
  // The request was sent and answered before it failed, so this checks that the old file is
  // neither truncated nor replaced by the error body.
  EXPECT_EQ(ReadFile(out), "old content, kept");
  sandbox_->Fault({{"path", kDmRoot + "/admin/image-libraries/lib1"},
                   {"status", 404},
                   {"content_type", "application/json"},
                   {"body", R"({"status":404,"message":"no such library"})"}});
  // The same failure with --json: only the form of the error document changes, to JSON indented by
  // two spaces. The failure line after it stays plain text.
  r = home_.Qrn({"--json", "dm", "admin", "image-libraries", "export", "lib1", "-o", out.string()});
  EXPECT_EQ(r.err, "{\n  \"message\": \"no such library\",\n  \"status\": 404\n}\n" + Failed(404));
  EXPECT_EQ(ReadFile(out), "old content, kept");

  // Done: the archive byte for byte, nothing on standard output; the
  // rendering options do not touch bytes.
  r = home_.Qrn({"--json", "--path", "$.x", "dm", "admin", "image-libraries", "export", "lib1", "-o", out.string()});
  // The path $.x selects something from a document, which an archive is not. If the options were
  // applied to the download, this export would fail or write something other than the archive.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, kSuccess);
  // This also shows that the old text is gone entirely, with nothing of it left after the end of
  // the new content.
  EXPECT_EQ(ReadFile(out), libZip);
}

// What an import sends is what the platform stores, and an export gives it
// back: byte for byte, also for an archive larger than any buffer on the way.
TEST_F(DmAdmin, ArchivesRoundTripByteForByte) {
  // A small archive: imported, stored whole, exported again.
  const std::string jar = archive("/admin/plugin-bundles/geo-functions/jar");
  // The search runs over the raw bytes of the jar, so it can only match while the manifest is
  // stored uncompressed. ASSERT ends the test here if the sandbox's data no longer has that form.
  ASSERT_NE(jar.find("Bundle-SymbolicName: geo-functions"), std::string::npos);
  // The archive of an existing library, icons, is sent under the new name new-lib, so the import
  // has to create an entry. WriteFile returns the path of the file it wrote, which is passed on as
  // the input.
  auto r = home_.Qrn({"dm", "admin", "image-libraries", "import", "new-lib", "-i",
                      home_.WriteFile("new.zip", archive("/admin/image-libraries/icons")).string()});
  EXPECT_EQ(r.status, 0) << r.err;
  // Looks at what the platform stored without going through qrn, so a mistake made in both import
  // and export cannot cancel itself out.
  const Json stored = sandbox_->Request("GET", "/_sandbox/archives").JsonBody();
  // Entries are keyed by the full path, DM root included. `lib` refers into `stored`, which must
  // therefore stay alive as long as it is used.
  const Json& lib = stored[kDmRoot + "/admin/image-libraries/new-lib"];
  // The content is in base64 because a JSON string cannot carry arbitrary bytes; it is decoded
  // before the comparison.
  EXPECT_EQ(Base64Decode(lib["bytes_base64"]), archive("/admin/image-libraries/icons"));
  EXPECT_EQ(lib["content_type"], kBytes);
  r = home_.Qrn({"dm", "admin", "image-libraries", "export", "new-lib"});
  // Without -o the archive itself goes to standard output, NUL bytes included, and nothing may be
  // added to it, not even a final newline.
  EXPECT_EQ(r.out, archive("/admin/image-libraries/icons"));
  // The filter picks the new entry out of the listing by its name. No shell is involved, so the
  // quotes inside the expression are passed on as they are.
  r = home_.Qrn({"dm", "admin", "image-libraries", "--path", "$[?@.name == 'new-lib'].type"});
  EXPECT_EQ(r.out, "USER\n");

  // A large one (beyond what the journal keeps), made by the platform as it
  // sends it; its hash on both sides.
  const size_t size = 40u << 20;
  const std::string path = kDmRoot + "/admin/image-libraries/lib1";
  // From here on lib1 is an archive of 40u << 20 = 41,943,040 bytes. The steps after this depend
  // on it, so a refusal ends the test. The path is the full one, because that is how the sandbox
  // keys its archives.
  ASSERT_EQ(sandbox_->Request("POST", "/_sandbox/archives", Json{{"path", path}, {"size", size}}.dump()).status, 200);
  const fs::path big = home_.Path() / "big.zip";
  r = home_.Qrn({"dm", "admin", "image-libraries", "export", "lib1", "-o", big.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  // The exact size is required before the hash is taken: a shortened download would otherwise
  // supply its own hash as the expected value for the upload and go unnoticed there.
  ASSERT_EQ(fs::file_size(big), size);
  // Lets an independent reader open the file. A ZIP keeps its directory at the end, so a file
  // whose tail is missing or damaged cannot be opened and Python exits with an error.
  const auto unzip = RunProcess("/usr/bin/python3", {"-m", "zipfile", "-t", big.string()}, {});
  EXPECT_EQ(unzip.status, 0) << unzip.out << unzip.err;
  const auto sum = RunProcess("/usr/bin/sha256sum", {big.string()}, {});
  // sha256sum prints the digest first and then the file name. A SHA-256 digest has 256 bits, four
  // to a hex digit, which makes 64 characters.
  const std::string sha = sum.out.substr(0, 64);

  // Removes the download from the journal, so the entries read next belong to the import.
  sandbox_->ClearJournal();
  r = home_.Qrn({"dm", "dashboards", "applications", "import", "app1", "-i", big.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  // ASSERT on the count protects the use of sent[0] below, and it also shows that the upload was
  // not sent twice.
  const auto sent = sandbox_->Requests(kDmRoot + "/dashboards/applications/app1/content");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["body_size"], size);
  // The journal gives the size and the hash of the body, which is enough to compare 40 MB without
  // holding the content a second time. The hash was computed from the downloaded file, so equality
  // covers the whole way down and up again.
  EXPECT_EQ(sent[0]["body_sha256"], sha);
  EXPECT_EQ(JournalHeader(sent[0], "Content-Type"), kBytes);
  // The platform reports the hash of what it received in its answer as well, so this checks the
  // printed result and the line before it the request.
  EXPECT_NE(r.out.find("sha256: " + sha + "\n"), std::string::npos) << r.out;
}

// `__complete <line>`: the names offered, the directive, and the listings sent.
struct Completion {
  std::vector<std::string> line;  // after "dm"; the last word is the one being completed
  std::string out;                // candidates, one per line, then ":<directive>"
  std::vector<std::string> sent;  // paths listed, below the DM REST root
};

// The names are offered without regard to the letters already typed: "datasources test w" returns
// all five data sources, and picking those that match is left to the shell script. Where no
// further argument is accepted, or a name could leave its place in the path, only the directive is
// printed and nothing is sent.
TEST_F(DmAdmin, CompletionOffersTheServersNames) {
  // user1 holds DM_VIEWER and DATA_ANALYST: assign offers every other role in
  // the server's order, those typed already included.
  std::string notHeld;
  // Reads the roles from the sandbox, so the expected list follows its order and content without a
  // copy in this test. The journal is cleared before each case, so this request is not counted
  // among the listings.
  for (const auto& role :
       sandbox_->Request("GET", kDmRoot + "/admin/roles", "", {{"Api-Key", kDemoApiKey}}).JsonBody()) {
    const std::string name = role["name"];
    // Leaves out the two roles user1 already holds. What remains is expected both with and without
    // ADMIN on the line, as roles typed earlier are not removed from the offer.
    if (name != "DM_VIEWER" && name != "DATA_ANALYST") notHeld += name + "\n";
  }
  // In the server's order, which is not alphabetical: demo and user1 come before alice.
  const std::string users = "demo\nuser1\nalice\nbob\ncarol\ndave\nerin\nfrank\ngrace\nheidi\nivan\njudy\n";
  // Begins below the DM root, like the other paths in the `sent` lists, because the root is cut
  // off the journal's paths before they are compared.
  const std::string clusters = "/admin/execution-engine/clusters";
  // A few rows differ from the plain pattern. The values of --include are fixed and need no
  // request. Unassign reads just the user, while assign reads the roles and then the user. An
  // unknown user such as "nobody" is asked for, but the failed answer yields no names and no
  // error. Both spellings of an option, --cluster-name c1 and --cluster-name=default, must reach
  // the queue listing. Data location names come from /data-locations, not from a path below
  // probes.
  const Completion cases[] = {
      {{"admin", "api-keys", "get", ""}, "ci-pipeline\n:4\n", {"/admin/api-keys"}},
      {{"admin", "api-keys", "delete", "ci-pipeline", ""}, ":4\n", {}},
      {{"admin", "api-keys", "set-all", ""}, ":4\n", {}},
      {{"admin", "datasources", "test", "w"},
       "ds1\nwarehouse\ncrm-postgres\nerp-oracle\nlake-s3\n:4\n",
       {"/admin/datasources"}},
      {{"admin", "datasources", "update", ""},
       "ds1\nwarehouse\ncrm-postgres\nerp-oracle\nlake-s3\n:4\n",
       {"/admin/datasources"}},
      {{"admin", "notification-servers", "test", ""}, "mail\nteams\n:4\n", {"/admin/notification-servers"}},
      {{"admin", "plugin-bundles", "export", ""},
       "jdbc-connectors\ngeo-functions\naddress-cleansing\n:4\n",
       {"/admin/plugin-bundles"}},
      {{"admin", "plugin-bundles", "import", ""}, ":4\n", {}},
      {{"admin", "rest-clients", "test", ""}, "crm-api\ngeocoder\n:4\n", {"/admin/rest-clients"}},
      {{"admin", "variable-providers", "delete", ""}, "env\nvault\n:4\n", {"/admin/variable-providers"}},
      {{"admin", "image-libraries", "import", ""}, "lib1\ncorporate-logos\n:4\n", {"/admin/image-libraries"}},
      {{"admin", "image-libraries", "--include", ""}, "ALL\nUSER\nBUILTIN\n:4\n", {}},
      {{"admin", "job-definitions", "get", ""}, ":4\n", {}},
      {{"dashboards", "applications", "export", ""},
       "app1\nsales-overview\ndata-quality\n:4\n",
       {"/dashboards/applications"}},
      {{"admin", "users", "get", ""}, users + ":4\n", {"/admin/users"}},
      {{"admin", "users", "assign", ""}, users + ":4\n", {"/admin/users"}},
      {{"admin", "users", "assign", "user1", ""}, notHeld + ":4\n", {"/admin/roles", "/admin/users/user1"}},
      {{"admin", "users", "assign", "user1", "ADMIN", ""}, notHeld + ":4\n", {"/admin/roles", "/admin/users/user1"}},
      {{"admin", "users", "unassign", "user1", ""}, "DM_VIEWER\nDATA_ANALYST\n:4\n", {"/admin/users/user1"}},
      {{"admin", "users", "unassign", "user1", "DM_VIEWER", "D"},
       "DM_VIEWER\nDATA_ANALYST\n:4\n",
       {"/admin/users/user1"}},
      {{"admin", "users", "unassign", "nobody", ""}, ":4\n", {"/admin/users/nobody"}},
      // A user name that would step out of its place is never sent.
      {{"admin", "users", "assign", "..", ""}, ":4\n", {}},
      {{"admin", "users", "unassign", "x/../demo", ""}, ":4\n", {}},
      {{"admin", "execution-engine", "clusters", "get", ""}, "c1\ndefault\n:4\n", {clusters}},
      {{"admin", "execution-engine", "clusters", "queues", "--cluster-name", ""}, "c1\ndefault\n:4\n", {clusters}},
      {{"admin", "execution-engine", "clusters", "queues", "cancel", "--cluster-name", "d"},
       "c1\ndefault\n:4\n",
       {clusters}},
      // Without a cluster there are no queue names: the missing option is offered instead.
      {{"admin", "execution-engine", "clusters", "queues", "cancel", ""}, "--cluster-name\n:4\n", {}},
      {{"admin", "execution-engine", "clusters", "queues", "--cluster-name", "c1", "cancel", ""},
       "q1\nq2\nbulk\n:4\n",
       {clusters + "/c1/queues"}},
      {{"admin", "execution-engine", "clusters", "queues", "suspend", "--cluster-name=default", ""},
       "q1\nq2\nbulk\n:4\n",
       {clusters + "/default/queues"}},
      {{"admin", "execution-engine", "clusters", "queues", "get", "q1", "--cluster-name", "c1", ""}, ":4\n", {}},
      {{"admin", "execution-engine", "clusters", "queues", "resume", "--cluster-name", "", ""}, ":4\n", {}},
      {{"admin", "execution-engine", "clusters", "queues", "resume", "--cluster-name", "..", ""}, ":4\n", {}},
      {{"admin", "execution-engine", "clusters", "queues", "resume", "--cluster-name", "c1/..", ""}, ":4\n", {}},
      {{"probes", "data-locations", "api", "--data-location-name", ""},
       "DL1\nDL2\nSALES\nFINANCE\n:4\n",
       {"/data-locations"}},
      {{"probes", "data-locations", "--data-location-name", "DL1", "applications", ""}, ":4\n", {}},
  };
  for (const Completion& c : cases) {
    // This variant leaves out the descriptions, so the output can be compared as bare names. The
    // variant with descriptions is checked once after the loop.
    std::vector<std::string> args = {"__completeNoDesc", "dm"};
    // The last word is passed even when it is empty. It tells the client that a new word is being
    // started; without it, "get" itself would be the word to complete.
    args.insert(args.end(), c.line.begin(), c.line.end());
    std::string line;
    // Used just for the failure message. An empty word is shown as '' so that it can be seen: dm
    // admin api-keys get ''.
    for (const auto& a : c.line) line += " " + (a.empty() ? "''" : a);
    SCOPED_TRACE("dm" + line);
    // Makes the journal hold the requests of this one case; otherwise the listings of earlier rows
    // would be compared as well.
    sandbox_->ClearJournal();
    const auto r = home_.Qrn(args);
    // Completion must exit with 0 even when there is nothing to offer or the server refused the
    // listing.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    std::vector<std::string> sent;
    // Cuts off as many characters as the DM root has, without checking what they are: the root
    // followed by /admin/users becomes /admin/users. The cases must therefore stick to commands
    // whose requests go below that root.
    for (const auto& e : sandbox_->Journal()) sent.push_back(e["path"].get<std::string>().substr(kDmRoot.size()));
    // Compares the complete list in order, so an additional request, a repeated one or a different
    // sequence fails the case, even if the names offered are right.
    EXPECT_EQ(sent, c.sent);
  }

  // Subcommand names come with their descriptions, without asking the server.
  sandbox_->ClearJournal();
  // The required option that is not yet on the line is listed after the subcommands. A tab
  // separates each name from its description.
  const auto r = home_.Qrn({"__complete", "dm", "admin", "execution-engine", "clusters", "queues", ""});
  EXPECT_EQ(r.out,
            "cancel\tCancel the tasks of a queue\n"
            "disable-suspend-on-error\tKeep a queue running when a task fails\n"
            "enable-suspend-on-error\tSuspend a queue when a task fails\n"
            "get\tShow a queue\n"
            "resume\tResume a queue\n"
            "suspend\tSuspend a queue\n"
            "--cluster-name\tname of the cluster whose queues are addressed (required)\n"
            ":4\n");
  EXPECT_TRUE(sandbox_->Journal().empty());

  // When only the assigned roles cannot be read, assign offers every role.
  sandbox_->Fault(
      {{"path", kDmRoot + "/admin/users/user1"}, {"status", 500}, {"body", "oops"}, {"content_type", "text/plain"}});
  // The fault covers the request for user1 and leaves the role listing alone, so the client knows
  // the roles but not which of them are taken.
  const auto all = home_.Qrn({"__completeNoDesc", "dm", "admin", "users", "assign", "user1", ""});
  // Each candidate ends in a newline and so does the directive line: 32 roles and one directive
  // make 33. This matches the wire table, which reads a role at index 31. The number has to change
  // along with the sandbox's roles.
  EXPECT_EQ(std::count(all.out.begin(), all.out.end(), '\n'), 33) << all.out;
}

// Completion lists with the default profile's credentials: a password
// profile gets a fresh token first; a --profile on the line being completed
// is not applied yet.
// Completion lists with the profile of the line: "other" reaches no
// server; the default one, a password profile, lists with a fresh token.
TEST_F(DmAdmin, CompletionUsesTheProfileOfTheLine) {
  // Replaces the API key profile from SetUp, because a token is only needed with a password
  // profile.
  home_.WriteConfig(PasswordProfileYaml(*sandbox_));
  std::string config = home_.ReadConfig();
  // The text is inserted just before the default-profile key, which puts "other" at the end of the
  // profiles and leaves the default as it was. Its two-space indentation makes it a sibling of the
  // existing profile. If the key were missing, find would return npos and insert would throw.
  config.insert(config.find("default-profile"),
                "  other:\n    authentication-method: api_key\n    base-url: http://qdp.localhost:1\n"
                "    api-key: k\n");
  home_.WriteConfig(config);
  sandbox_->ClearJournal();
  // The --profile on the line is honoured. Its base URL points to port 1 and not to the sandbox,
  // so an empty journal proves that the client did not fall back to the default profile. The
  // failed listing gives no names, just the directive.
  auto r = home_.Qrn({"__completeNoDesc", "--profile", "other", "dm", "admin", "api-keys", "get", ""});
  EXPECT_EQ(r.out, ":4\n") << r.err;
  EXPECT_EQ(sandbox_->Journal().size(), 0u);
  // The same line without --profile goes to the sandbox with the default profile and gets the
  // name.
  r = home_.Qrn({"__completeNoDesc", "dm", "admin", "api-keys", "get", ""});
  EXPECT_EQ(r.out, "ci-pipeline\n:4\n") << r.err;
  const auto listed = sandbox_->Requests(kDmRoot + "/admin/api-keys");
  ASSERT_EQ(listed.size(), 1u);
  // The token must have been obtained before the listing was sent, since a password profile has no
  // other credentials to send. The next check makes sure that no API key goes along with it.
  EXPECT_TRUE(JournalHeader(listed[0], "Authorization").starts_with("Bearer ")) << listed[0].dump();
  EXPECT_EQ(JournalHeader(listed[0], "Api-Key"), "");
  // `config` is the text written before both runs, so any difference comes from the client.
  // Completion has to save the new refresh token like other commands do, or the next command would
  // present one that has already been exchanged.
  EXPECT_NE(home_.ReadConfig(), config) << "the rotated refresh token is saved";
}

// The same names through the completion script in a real bash, with the
// words bash would have split the line into.
TEST_F(DmAdmin, BashCompletesServerNames) {
  // The directory of the binary under test is put first in PATH, so the bare "qrn" in the script,
  // and in the completion code it loads, resolves to this build and not to an installed one.
  const std::string bin = fs::path(QrnBinary()).parent_path().string();
  // t sets the variables that bash provides to a completion function. read drops the trailing
  // blank, so an empty word is added for it: "qrn dm admin users unassign user1 " gives 6 words
  // plus the empty one, and COMP_CWORD is 6. Each call prints its candidates on one line, joined
  // by spaces. The script must not contain a closing parenthesis directly followed by a double
  // quote, which would end the raw string.
  const std::string script = R"(source <(qrn completion bash)
t() { COMP_LINE="$1"; COMP_POINT=${#COMP_LINE}; read -ra COMP_WORDS <<<"$1"; [[ $1 == *" " ]] && COMP_WORDS+=("");
     COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 )); COMPREPLY=(); __qrn_complete; echo "${COMPREPLY[*]}"; }
t "qrn dm admin users unassign user1 "; t "qrn dm admin users assign user1 DM_V"; t "qrn dm admin execution-engine clusters queues cancel --cluster-name default b"; t "qrn dm probes data-locations api --data-location-name S")";
  // HOME makes qrn find the configuration of this test. The PATH also needs the system directories
  // for the tools the script calls.
  const auto r =
      RunProcess("/bin/bash", {"-c", script}, {{"HOME", home_.Path().string()}, {"PATH", bin + ":/usr/bin:/bin"}});
  EXPECT_EQ(r.status, 0) << r.err;
  // One line for each call of t. The second is empty because user1 already holds DM_VIEWER and no
  // other role begins with DM_V. Here the typed prefix does filter: "b" leaves bulk out of q1, q2
  // and bulk, and "S" leaves SALES out of the four data locations.
  EXPECT_EQ(r.out, "DM_VIEWER DATA_ANALYST\n\nbulk\nSALES\n");
}

}  // namespace
}  // namespace qrn::e2e
