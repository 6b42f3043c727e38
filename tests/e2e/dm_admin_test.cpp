// The dm admin, dm dashboards and dm probes trees end to end, against one
// sandbox: for each command line, the one request that goes over the wire
// (or that nothing is sent) and what is printed; archives byte for byte; and
// the names that completion offers.
#include <gtest/gtest.h>
#include <strings.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "harness.hpp"

namespace fs = std::filesystem;
using qrn::e2e::Home;
using qrn::e2e::Json;
using qrn::e2e::Sandbox;

namespace {

const std::string kDm = "/dm/api/rest";
const std::string kOk = " \nREST API call successful\n";
const std::string kExperimental =
    kOk + "\n\nCAUTION: This is an experimental feature (subject to changes without further notice).\n";
const std::string kReadOnly = "Read-only mode, the request is rejected.\n";
const std::string kDeleteWarning =
    "WARNING: This command will delete the specified resource. Press ENTER to proceed or CTRL+C to cancel.\n";
const std::string kJson = "application/json";
const std::string kBytes = "application/octet-stream";

std::string failed(int status) { return " \nREST API call has failed: StatusCode = " + std::to_string(status) + "\n"; }

std::string base64Decode(const std::string& text) {
  static const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    const size_t v = digits.find(c);
    if (v == std::string::npos) continue;  // padding
    bits = (bits << 6) | static_cast<unsigned>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

// The body of a journal entry as bytes.
std::string bodyOf(const Json& entry) {
  if (entry.contains("body_base64")) return base64Decode(entry["body_base64"]);
  return entry.value("body", "");
}

std::string headerOf(const Json& entry, const std::string& name) {
  for (const auto& h : entry["headers"])
    if (strcasecmp(h[0].get<std::string>().c_str(), name.c_str()) == 0) return h[1];
  return "";
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// What goes over the wire for one command line.
struct Wire {
  std::string method;
  std::string path;        // below the DM REST root, raw
  std::string query = "";  // raw, as sent
  std::string body = "";   // the exact bytes
  std::string contentType = kJson;
  std::string accept = kJson;
};

struct Case {
  std::vector<std::string> args;  // after "dm"; "{home}" stands for the HOME folder
  std::optional<Wire> wire;       // the one request sent; none: nothing is sent
  std::string out = "";           // standard output, exactly (unless outHas is set)
  std::string outHas = "";        // a part of standard output
  std::string err = kOk;
  int status = 0;
  std::string input = "";  // standard input
  bool changes = false;    // the data is back to its seed after the case

  Case Out(std::string text) const {
    return with([&](Case& c) { c.out = std::move(text); });
  }
  Case Has(std::string text) const {
    return with([&](Case& c) { c.outHas = std::move(text); });
  }
  Case Err(std::string text, int exit = 1) const {
    return with([&](Case& c) {
      c.err = std::move(text);
      c.status = exit;
    });
  }
  Case Fails(int httpStatus) const {
    return Err(failed(httpStatus)).Has("status: " + std::to_string(httpStatus) + "\n");
  }
  Case In(std::string text) const {
    return with([&](Case& c) { c.input = std::move(text); });
  }
  Case Changes() const {
    return with([](Case& c) { c.changes = true; });
  }

 private:
  template <class F>
  Case with(F change) const {
    Case c = *this;
    change(c);
    return c;
  }
};

// A command line and the request it sends (none: nothing is sent).
Case C(std::vector<std::string> args, std::optional<Wire> wire = std::nullopt) {
  return Case{std::move(args), std::move(wire)};
}

class DmAdmin : public ::testing::Test {
 protected:
  void SetUp() override {
    sandbox_->Reset();
    home_.WriteConfig(qrn::e2e::ApiKeyProfileYaml(*sandbox_));
  }

  // An archive as the sandbox serves it to anyone who asks for bytes.
  std::string archive(const std::string& path) const {
    const auto r = sandbox_->Request("GET", kDm + path, "",
                                     {{"Api-Key", qrn::e2e::kDemoApiKey}, {"Accept", "application/octet-stream"}});
    EXPECT_EQ(r.status, 200) << path << ": " << r.body;
    EXPECT_TRUE(r.body.starts_with("PK\x03\x04")) << path;
    return r.body;
  }

  std::vector<std::string> withHome(const std::vector<std::string>& args) const {
    std::vector<std::string> out;
    for (std::string a : args) {
      for (size_t at; (at = a.find("{home}")) != std::string::npos;) a.replace(at, 6, home_.Path().string());
      out.push_back(a);
    }
    return out;
  }

  void runTable(const std::vector<Case>& cases) {
    bool dirty = false;
    for (const Case& c : cases) {
      std::vector<std::string> args = {"dm"};
      for (const auto& a : withHome(c.args)) args.push_back(a);
      std::string line;
      for (const auto& a : args) line += (line.empty() ? "" : " ") + (a.empty() ? "''" : a);
      SCOPED_TRACE("qrn " + line);
      if (dirty) {
        sandbox_->Reset();
      } else {
        sandbox_->ClearJournal();
      }
      dirty = c.changes;

      const auto r = home_.Qrn(args, c.input);
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.err, c.err);
      if (!c.outHas.empty()) {
        EXPECT_NE(r.out.find(c.outHas), std::string::npos) << r.out;
      } else {
        EXPECT_EQ(r.out, c.out);
      }

      const Json journal = sandbox_->Journal();
      if (!c.wire) {
        EXPECT_TRUE(journal.empty()) << journal.dump(1);
        continue;
      }
      ASSERT_EQ(journal.size(), 1u) << journal.dump(1);
      const Json& e = journal[0];
      EXPECT_EQ(e["method"], c.wire->method);
      EXPECT_EQ(e["path"], kDm + c.wire->path);
      EXPECT_EQ(e["query"], c.wire->query);
      EXPECT_EQ(bodyOf(e), c.wire->body);
      EXPECT_EQ(headerOf(e, "Content-Type"), c.wire->contentType);
      EXPECT_EQ(headerOf(e, "Accept"), c.wire->accept);
      EXPECT_EQ(headerOf(e, "Api-Key"), qrn::e2e::kDemoApiKey);
      EXPECT_EQ(headerOf(e, "X-Request-Id").size(), 36u);
    }
  }

  Sandbox* sandbox_ = &qrn::e2e::SharedSandbox();
  Home home_;
};

Wire get(const std::string& path, const std::string& query = "") { return {"GET", path, query}; }
Wire post(const std::string& path, const std::string& body = "") { return {"POST", path, "", body}; }
Wire put(const std::string& path, const std::string& body) { return {"PUT", path, "", body}; }
Wire patch(const std::string& path, const std::string& body) { return {"PATCH", path, "", body}; }
Wire del(const std::string& path) { return {"DELETE", path}; }
Wire download(const std::string& path) { return {"GET", path, "", "", kJson, kBytes}; }
Wire upload(const std::string& method, const std::string& path, const std::string& bytes) {
  return {method, path, "", bytes, kBytes, kJson};
}

TEST_F(DmAdmin, EachCommandSendsItsRequestAndPrintsTheAnswer) {
  const std::string libZip = archive("/admin/image-libraries/lib1");
  const std::string bundleJar = archive("/admin/plugin-bundles/jdbc-connectors/jar");
  const std::string appZip = archive("/dashboards/applications/app1/content");
  const std::string translationsZip = archive("/admin/translations");
  home_.WriteFile("lib1.zip", libZip);
  home_.WriteFile("bundle.jar", bundleJar);
  home_.WriteFile("app1.zip", appZip);
  const std::string props = R"({"dm.ui.theme": "dark"})";
  home_.WriteFile("props.json", props);
  const std::string conf = "{\"pollingIntervalSeconds\": 5,\n \"maxBatches\": 2}\n";
  home_.WriteFile("conf.json", conf);
  const std::string key = R"({"name":"nightly","description":"made by a test"})";
  home_.WriteFile("key.json", key);
  const std::string ds = R"({"type":"POSTGRESQL","url":"jdbc:postgresql://db9/x"})";
  const std::string queues = "/admin/execution-engine/clusters/c1/queues";

  runTable({
      // API keys
      C({"admin", "api-keys"}, get("/admin/api-keys")).Has("name: ci-pipeline\n"),
      C({"admin", "api-key", "get", "ci-pipeline", "--path", "$.description"}, get("/admin/api-keys/ci-pipeline"))
          .Out("Nightly CI jobs\n"),
      C({"admin", "api-keys", "create", "-i", "{home}/key.json"}, post("/admin/api-keys", key))
          .Has("key: qdp_")
          .Changes(),
      C({"admin", "api-keys", "set", "ci-pipeline"}, put("/admin/api-keys/ci-pipeline", R"({"description":"CI"})"))
          .In(R"({"description":"CI"})")
          .Out("description: CI\nname: ci-pipeline\n")
          .Changes(),
      C({"admin", "api-keys", "replace-all"}, put("/admin/api-keys", R"([{"name":"k2"}])"))
          .In(R"([{"name":"k2"}])")
          .Out("- name: k2\n")
          .Changes(),
      C({"admin", "api-keys", "delete", "ci-pipeline", "--force"}, del("/admin/api-keys/ci-pipeline")).Changes(),

      // Data sources
      C({"admin", "datasources"}, get("/admin/datasources")).Has("name: lake-s3\n"),
      C({"admin", "datasource", "get", "ds1", "--path", "$.type"}, get("/admin/datasources/ds1")).Out("POSTGRESQL\n"),
      C({"admin", "datasources", "replace", "ds9"}, put("/admin/datasources/ds9", ds))
          .In(ds)
          .Has("name: ds9\n")
          .Changes(),
      C({"admin", "datasources", "update", "ds1", "--path", "$.poolSize"},
        patch("/admin/datasources/ds1", R"({"poolSize":9})"))
          .In(R"({"poolSize":9})")
          .Out("9\n")
          .Changes(),
      C({"admin", "datasources", "patch", "nowhere"}, patch("/admin/datasources/nowhere", "{}")).In("{}").Fails(404),
      C({"admin", "datasources", "set-all"}, put("/admin/datasources", "[]")).In("[]").Out("[]\n").Changes(),
      C({"admin", "datasources", "delete", "lake-s3", "--force"}, del("/admin/datasources/lake-s3")).Changes(),
      C({"admin", "datasources", "test", "ds1"}, post("/admin/datasources/ds1/test"))
          .Out("message: Connected to jdbc:POSTGRESQL://db0.example.com/ds1\nname: ds1\nstatus: SUCCESS\n"),
      C({"admin", "datasources", "test", "ds1", "--environment-id", ""}, post("/admin/datasources/ds1/test"))
          .Has("status: SUCCESS\n"),
      C({"admin", "datasources", "test", "ds1", "--environment-id", "dev env"},
        Wire{"POST", "/admin/datasources/ds1/test", "environmentId=dev+env"})
          .Has("environmentId: dev env\n"),

      // Module information, logging, properties, repository, role mapping
      C({"admin", "info", "--path", "$.version"}, get("/admin/info")).Out("2025.1.4\n"),
      C({"admin", "information"}, get("/admin/info")).Has("module: DM\n"),
      C({"admin", "status", "--path", "$.status"}, get("/admin/status")).Out("UP\n"),
      C({"admin", "job-definitions", "get", "0f0f"}, get("/admin/job-definitions/0f0f"))
          .Err(failed(404))
          .Out("error: Not Found\nmessage: \"\\\"0f0f\\\" not found\"\nstatus: 404\n"),
      C({"admin", "logging"}, get("/admin/logging")).Has("rootLevel: INFO\n"),
      C({"admin", "logging", "replace", "--jsonr"}, put("/admin/logging", R"({"rootLevel":"DEBUG"})"))
          .In(R"({"rootLevel":"DEBUG"})")
          .Out("{\n  \"rootLevel\": \"DEBUG\"\n}\n")
          .Changes(),
      C({"admin", "logging", "reset", "--path", "$.rootLevel"}, post("/admin/logging/reset")).Out("INFO\n").Changes(),
      C({"admin", "properties"}, get("/admin/properties")).Has("dm.ui.theme: light\n"),
      C({"admin", "properties", "set", "-i", "{home}/props.json"}, put("/admin/properties", props))
          .Out("dm.ui.theme: dark\n")
          .Changes(),
      C({"admin", "repository", "--path", "$.upgradeAvailable"}, get("/admin/repository")).Out("true\n"),
      C({"admin", "repository", "upgrade", "--path", "$.upgradeAvailable"}, post("/admin/repository/upgrade"))
          .Out("false\n")
          .Changes(),
      C({"admin", "role-mapping"}, get("/admin/role-mapping")).Has("group: qdp-admins"),
      C({"admin", "role-mapping", "set"}, put("/admin/role-mapping", R"({"mappings":[]})"))
          .In(R"({"mappings":[]})")
          .Out("mappings: []\n")
          .Changes(),

      // Notification servers
      C({"admin", "notification-servers"}, get("/admin/notification-servers")).Has("name: teams\n"),
      C({"admin", "notification-server", "get", "mail", "--path", "$.host"}, get("/admin/notification-servers/mail"))
          .Out("smtp.example.com\n"),
      C({"admin", "notification-servers", "test", "mail", "--path", "$.recipients"},
        post("/admin/notification-servers/mail/test"))
          .Out("- admin@example.com\n"),
      C({"admin", "notification-servers", "test", "mail", "--recipient", "r1", "--recipient", "r2", "--path",
         "$.recipients"},
        Wire{"POST", "/admin/notification-servers/mail/test", "recipient=r1&recipient=r2"})
          .Out("- r1\n- r2\n"),
      C({"admin", "notification-servers", "test", "mail", "--recipient", "ops team,oncall@example.com", "--path",
         "$.recipients"},
        Wire{"POST", "/admin/notification-servers/mail/test", "recipient=ops+team%2Concall%40example.com"})
          .Out("- ops team,oncall@example.com\n"),
      C({"admin", "notification-servers", "set", "teams"},
        put("/admin/notification-servers/teams", R"({"type":"WEBHOOK"})"))
          .In(R"({"type":"WEBHOOK"})")
          .Out("name: teams\ntype: WEBHOOK\n")
          .Changes(),
      C({"admin", "notification-servers", "set-all"}, put("/admin/notification-servers", "[]"))
          .In("[]")
          .Out("[]\n")
          .Changes(),
      C({"admin", "notification-servers", "delete", "teams", "--force"}, del("/admin/notification-servers/teams"))
          .Changes(),

      // Plugin bundles
      C({"admin", "plugin-bundles"}, get("/admin/plugin-bundles")).Has("name: address-cleansing\n"),
      C({"admin", "plugins", "--path", "$[0].name"}, get("/admin/plugin-bundles")).Out("jdbc-connectors\n"),
      C({"admin", "plugin", "get", "geo-functions", "--path", "$.version"}, get("/admin/plugin-bundles/geo-functions"))
          .Out("1.1.0\n"),
      C({"admin", "plugin-bundle", "delete", "geo-functions", "--force"}, del("/admin/plugin-bundles/geo-functions"))
          .Changes(),
      C({"admin", "plugin-bundles", "export", "jdbc-connectors"}, download("/admin/plugin-bundles/jdbc-connectors/jar"))
          .Out(bundleJar),
      C({"admin", "plugin-bundles", "import", "-i", "{home}/bundle.jar"},
        upload("POST", "/admin/plugin-bundle-import", bundleJar))
          .Has("name: jdbc-connectors\n")
          .Changes(),

      // REST clients
      C({"admin", "rest-clients"}, get("/admin/rest-clients")).Has("name: geocoder\n"),
      C({"admin", "rest-client", "get", "crm-api", "--path", "$.timeoutSeconds"}, get("/admin/rest-clients/crm-api"))
          .Out("30\n"),
      C({"admin", "rest-clients", "set", "crm-api"}, put("/admin/rest-clients/crm-api", "{}"))
          .In("{}")
          .Out("name: crm-api\n")
          .Changes(),
      C({"admin", "rest-clients", "replace-all"}, put("/admin/rest-clients", "[]")).In("[]").Out("[]\n").Changes(),
      C({"admin", "rest-clients", "delete", "geocoder", "--force"}, del("/admin/rest-clients/geocoder")).Changes(),
      C({"admin", "rest-clients", "test", "crm-api", "--path", "$.request.path"},
        post("/admin/rest-clients/crm-api/test", "{\"method\": \"GET\",\n \"path\": \"/ping\"}\n"))
          .In("{\"method\": \"GET\",\n \"path\": \"/ping\"}\n")
          .Out("/ping\n"),
      // Without --input the body is standard input, here empty: the server refuses it.
      C({"admin", "rest-clients", "test", "crm-api"}, post("/admin/rest-clients/crm-api/test")).Fails(400),

      // Roles and users
      C({"admin", "roles", "--path", "$[31].name"}, get("/admin/roles")).Out("PUBLIC_READER\n"),
      C({"admin", "role", "get", "ADMIN", "--path", "$.builtin"}, get("/admin/roles/ADMIN")).Out("true\n"),
      C({"admin", "users"}, get("/admin/users")).Has("name: judy\n"),
      C({"admin", "user", "get", "user1", "--path", "$.roles"}, get("/admin/users/user1"))
          .Out("- DM_VIEWER\n- DATA_ANALYST\n"),
      C({"admin", "users", "assign", "user1", "ADMIN", "DM_ADMIN", "--path", "$.roles"},
        post("/admin/users/user1/assign", R"(["ADMIN","DM_ADMIN"])"))
          .Out("- DM_VIEWER\n- DATA_ANALYST\n- ADMIN\n- DM_ADMIN\n")
          .Changes(),
      C({"admin", "users", "assign", "user1", "A", "B", "A", "--path", "$.roles"},
        post("/admin/users/user1/assign", R"(["A","B","A"])"))
          .Out("- DM_VIEWER\n- DATA_ANALYST\n- A\n- B\n")
          .Changes(),
      C({"admin", "users", "assign", "user1", "R\"1\\", "--path", "$.roles[2]"},
        post("/admin/users/user1/assign", R"(["R\"1\\"])"))
          .Out("R\"1\\\n")
          .Changes(),
      C({"admin", "users", "unassign", "user1", "DM_VIEWER", "--path", "$.roles"},
        post("/admin/users/user1/unassign", R"(["DM_VIEWER"])"))
          .Out("- DATA_ANALYST\n")
          .Changes(),

      // Variable providers
      C({"admin", "variable-providers"}, get("/admin/variable-providers")).Has("name: vault\n"),
      C({"admin", "variable-provider", "get", "env", "--path", "$.type"}, get("/admin/variable-providers/env"))
          .Out("ENVIRONMENT\n"),
      C({"admin", "variable-providers", "set", "env"}, put("/admin/variable-providers/env", "{}"))
          .In("{}")
          .Out("name: env\n")
          .Changes(),
      C({"admin", "variable-providers", "set-all"}, put("/admin/variable-providers", "[]"))
          .In("[]")
          .Out("[]\n")
          .Changes(),
      C({"admin", "variable-providers", "test", "vault", "--path", "$.status"},
        post("/admin/variable-providers/vault/test"))
          .Out("SUCCESS\n"),
      // Delete asks first; ENTER goes on.
      C({"admin", "variable-providers", "delete", "vault"}, del("/admin/variable-providers/vault"))
          .In("\n")
          .Err(kDeleteWarning + kOk, 0)
          .Changes(),

      // Image libraries: a listing with --include, archives both ways
      C({"admin", "image-libraries", "--path", "$[*].name"}, get("/admin/image-libraries"))
          .Out("lib1\ncorporate-logos\n"),
      C({"admin", "image-library", "--include", "ALL", "--path", "$[*].name"},
        get("/admin/image-libraries", "include=ALL"))
          .Out("lib1\ncorporate-logos\nicons\nflags\n"),
      C({"admin", "image-libraries", "--include", "builtin"}, get("/admin/image-libraries", "include=builtin"))
          .Fails(400),
      C({"admin", "image-libraries", "export", "lib1"}, download("/admin/image-libraries/lib1")).Out(libZip),
      C({"admin", "image-libraries", "import", "lib1", "-i", "{home}/lib1.zip"},
        upload("PUT", "/admin/image-libraries/lib1", libZip))
          .Has("size: " + std::to_string(libZip.size()) + "\nstatus: IMPORTED\n")
          .Changes(),

      // Custom translations: the group itself is the export
      C({"admin", "translations"}, download("/admin/translations")).Out(translationsZip),
      C({"admin", "translations", "replace"}, upload("POST", "/admin/translations", translationsZip))
          .In(translationsZip)
          .Has("status: IMPORTED\n")
          .Changes(),

      // Execution engine, clusters and queues
      C({"admin", "execution-engine", "--path", "$.status"}, get("/admin/execution-engine")).Out("STARTED\n"),
      C({"admin", "execution-engine", "stop", "--path", "$.status"}, post("/admin/execution-engine/stop"))
          .Out("STOPPED\n")
          .Changes(),
      C({"admin", "execution-engine", "start", "--path", "$.status"}, post("/admin/execution-engine/start"))
          .Out("STARTED\n")
          .Changes(),
      C({"admin", "execution-engine", "clusters", "--path", "$[*].name"}, get("/admin/execution-engine/clusters"))
          .Out("c1\ndefault\n"),
      C({"admin", "execution-engine", "cluster", "get", "c1", "--path", "$.nodes"},
        get("/admin/execution-engine/clusters/c1"))
          .Out("2\n"),
      C({"admin", "execution-engine", "clusters", "queues", "--cluster-name", "c1", "--path", "$[*].name"}, get(queues))
          .Out("q1\nq2\nbulk\n"),
      C({"admin", "execution-engine", "clusters", "queue", "get", "q1", "--cluster-name", "c1", "--path", "$.status"},
        get(queues + "/q1"))
          .Out("RUNNING\n"),
      C({"admin", "execution-engine", "clusters", "queues", "--cluster-name", "c1", "suspend", "q1", "--path",
         "$.status"},
        post(queues + "/q1/suspend"))
          .Out("SUSPENDED\n")
          .Changes(),
      C({"admin", "execution-engine", "clusters", "queues", "resume", "q2", "--cluster-name", "c1", "--path",
         "$.status"},
        post(queues + "/q2/resume"))
          .Out("RUNNING\n")
          .Changes(),
      C({"admin", "execution-engine", "clusters", "queues", "cancel", "bulk", "--cluster-name", "c1", "--path",
         "$.status"},
        post(queues + "/bulk/cancel"))
          .Out("CANCELLED\n")
          .Changes(),
      C({"admin", "execution-engine", "clusters", "queues", "enable-suspend-on-error", "q1", "--cluster-name", "c1",
         "--path", "$.suspendOnError"},
        post(queues + "/q1/enable-suspend-on-error"))
          .Out("true\n")
          .Changes(),
      C({"admin", "execution-engine", "clusters", "queues", "disable-suspend-on-error", "bulk", "--cluster-name", "c1",
         "--path", "$.suspendOnError"},
        post(queues + "/bulk/disable-suspend-on-error"))
          .Out("false\n")
          .Changes(),
      // An empty scope value passes the required check and leaves an empty segment.
      C({"admin", "execution-engine", "clusters", "queues", "get", "q1", "--cluster-name", ""},
        get("/admin/execution-engine/clusters//queues/q1"))
          .Fails(404),
      C({"admin", "execution-engine", "clusters", "queues"})
          .Err("Error: 'required flag(s) \"cluster-name\" not set'\n"),
      C({"admin", "execution-engine", "clusters", "queues", "suspend", "q1"})
          .Err("Error: 'required flag(s) \"cluster-name\" not set'\n"),
      C({"admin", "execution-engine", "clusters", "queues", "get", "q1", "--cluster-name", "../../info"})
          .Err("The name ../../info cannot be used: it holds a \".\" or \"..\" path segment, "
               "which would make the request address another resource.\n"),

      // Integration batch poller
      C({"admin", "integration-batch-poller", "--path", "$.status"}, get("/admin/integration-batch-poller"))
          .Out("STARTED\n"),
      C({"admin", "integration-batch-poller", "stop", "--path", "$.status"},
        post("/admin/integration-batch-poller/stop"))
          .Out("STOPPED\n")
          .Changes(),
      C({"admin", "integration-batch-poller", "start", "--path", "$.status"},
        post("/admin/integration-batch-poller/start"))
          .Out("STARTED\n")
          .Changes(),
      C({"admin", "integration-batch-poller", "config", "--path", "$.maxBatches"},
        get("/admin/integration-batch-poller/configuration"))
          .Out("10\n"),
      C({"admin", "integration-batch-poller", "configuration", "replace", "-i", "{home}/conf.json"},
        post("/admin/integration-batch-poller/configuration", conf))
          .Out("maxBatches: 2\npollingIntervalSeconds: 5\n")
          .Changes(),

      // Dashboard applications (the server marks their answers experimental)
      C({"dashboards", "applications"}, get("/dashboards/applications"))
          .Has("name: sales-overview\n")
          .Err(kExperimental, 0),
      C({"dashboard", "application", "get", "app1", "--path", "$.title"}, get("/dashboards/applications/app1"))
          .Out("app1\n")
          .Err(kExperimental, 0),
      C({"dashboards", "applications", "set", "app1", "--path", "$.title"},
        put("/dashboards/applications/app1", R"({"title":"First"})"))
          .In(R"({"title":"First"})")
          .Out("First\n")
          .Err(kExperimental, 0)
          .Changes(),
      C({"dashboards", "applications", "delete", "app1", "--force"}, del("/dashboards/applications/app1")).Changes(),
      C({"dashboards", "applications", "export", "app1"}, download("/dashboards/applications/app1/content"))
          .Out(appZip),
      C({"dashboards", "applications", "import", "app1", "-i", "{home}/app1.zip"},
        upload("POST", "/dashboards/applications/app1/content", appZip))
          .Has("status: IMPORTED\n")
          .Err(kExperimental, 0)
          .Changes(),

      // Probes
      C({"probes", "started"}, get("/probes/started")).Out("started: true\n"),
      C({"probe", "data-locations", "api", "--data-location-name", "DL1"}, get("/probes/data-locations/DL1/api"))
          .Out("ready: true\n"),
      C({"probes", "data-location", "--data-location-name", "FINANCE", "api"},
        get("/probes/data-locations/FINANCE/api"))
          .Out("ready: false\n"),
      C({"probes", "data-locations", "applications", "app1", "--data-location-name", "DL1"},
        get("/probes/data-locations/DL1/applications/app1"))
          .Out("name: app1\nready: true\n"),
      C({"probes", "data-locations", "application", "nope", "--data-location-name", "DL1"},
        get("/probes/data-locations/DL1/applications/nope"))
          .Fails(404),
      C({"probes", "data-locations", "api"}).Err("Error: 'required flag(s) \"data-location-name\" not set'\n"),
      C({"probes", "data-locations", "api", "--data-location-name", ".."})
          .Err("The name .. cannot be used: it holds a \".\" or \"..\" path segment, "
               "which would make the request address another resource.\n"),
  });
}

TEST_F(DmAdmin, ArgumentErrorsAndGroupsSendNothing) {
  const auto error = [](const std::string& text) { return "Error: '" + text + "'\n"; };
  const auto missing = [](const std::string& group) {
    return "Missing subcommand for " + group + ". Use --help to see available subcommands.\n";
  };
  runTable({
      C({"admin", "api-keys", "create", "x"}).Err(error("accepts 0 arg(s), received 1")),
      C({"admin", "datasources", "test"}).Err(error("accepts 1 arg(s), received 0")),
      C({"admin", "execution-engine", "clusters", "get", "a", "b"}).Err(error("accepts 1 arg(s), received 2")),
      C({"admin", "users", "assign", "user1"}).Err(error("requires at least 2 arg(s), only received 1")),
      C({"admin", "users", "unassign"}).Err(error("requires at least 2 arg(s), only received 0")),
      C({"admin", "plugin-bundles", "import", "x"})
          .Err(error("unknown command \"x\" for \"qrn dm admin plugin-bundles import\"")),
      C({"admin", "repository", "upgrade", "now"})
          .Err(error("unknown command \"now\" for \"qrn dm admin repository upgrade\"")),
      C({"admin", "translations", "x"}).Err(error("unknown command \"x\" for \"qrn dm admin translations\"")),
      C({"probes", "data-locations", "applications", "--data-location-name", "DL1"})
          .Err(error("accepts 1 arg(s), received 0")),
      C({"probes"}).Err(missing("probes")),
      C({"dashboards"}).Err(missing("dashboards")),
      C({"admin", "job-definitions"}).Err(missing("job-definitions")),
      C({"probes", "data-locations"}).Err(error("required flag(s) \"data-location-name\" not set")),
      C({"probes", "data-locations", "--data-location-name", "DL1"}).Err(missing("data-locations")),
      C({"admin", "roles", "set", "R", "-i", "{home}/missing.json"})
          .Err("Cannot open file " + home_.Path().string() + "/missing.json\n"),
  });
}

TEST_F(DmAdmin, ReadOnlyRefusesChangesBeforeSendingAndLetsReadsThrough) {
  home_.WriteFile("x.zip", "PK\x05\x06" + std::string(18, '\0'));
  home_.WriteFile("c.json", "{}");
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
  std::vector<Case> cases;
  for (auto args : refused) {
    args.insert(args.begin(), "--read-only");
    cases.push_back(C(args).Err(kReadOnly));
  }
  // Reads run, the exports among them.
  cases.push_back(C({"--read-only", "admin", "integration-batch-poller", "configuration", "--path", "$.maxBatches"},
                    get("/admin/integration-batch-poller/configuration"))
                      .Out("10\n"));
  cases.push_back(C({"--read-only", "admin", "translations", "-o", "{home}/t.zip"}, download("/admin/translations")));
  cases.push_back(C({"--read-only", "dashboards", "applications", "export", "app1", "-o", "{home}/app1.zip"},
                    download("/dashboards/applications/app1/content")));
  runTable(cases);
  EXPECT_EQ(slurp(home_.Path() / "app1.zip"), archive("/dashboards/applications/app1/content"));

  // A profile marked read-only refuses just the same.
  std::string yaml = qrn::e2e::ApiKeyProfileYaml(*sandbox_);
  yaml.insert(yaml.find("\ndefault-profile"), "\n    read-only: true");
  home_.WriteConfig(yaml);
  runTable({C({"admin", "execution-engine", "stop"}).Err(kReadOnly),
            C({"admin", "execution-engine", "--path", "$.status"}, get("/admin/execution-engine")).Out("STARTED\n")});
}

// The output file is made before the request: empty when the request is
// refused, the rendered error when it fails, the archive when it succeeds; an
// input that cannot be opened stops the command before the output is touched.
TEST_F(DmAdmin, OutputFilesOfRefusedFailedAndDoneTransfers) {
  const fs::path out = home_.Path() / "out";
  const std::string libZip = archive("/admin/image-libraries/lib1");
  home_.WriteFile("lib1.zip", libZip);

  auto r = home_.Qrn({"--read-only", "-o", out.string(), "dm", "admin", "image-libraries", "import", "lib1", "-i",
                      (home_.Path() / "lib1.zip").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(fs::exists(out));
  EXPECT_EQ(fs::file_size(out), 0u);

  fs::remove(out);
  r = home_.Qrn({"-o", out.string(), "dm", "admin", "image-libraries", "import", "lib1", "-i",
                 (home_.Path() / "none.zip").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Cannot open file " + (home_.Path() / "none.zip").string() + "\n");
  EXPECT_FALSE(fs::exists(out));

  // A failed export leaves the rendered error document, in JSON when asked.
  home_.WriteFile("out", "old content, emptied first");
  sandbox_->Fault({{"path", kDm + "/admin/image-libraries/lib1"},
                   {"status", 404},
                   {"content_type", "application/json"},
                   {"body", R"({"status":404,"message":"no such library"})"}});
  r = home_.Qrn({"dm", "admin", "image-libraries", "export", "lib1", "-o", out.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, failed(404));
  EXPECT_EQ(slurp(out), "message: no such library\nstatus: 404\n");
  sandbox_->Fault({{"path", kDm + "/admin/image-libraries/lib1"},
                   {"status", 404},
                   {"content_type", "application/json"},
                   {"body", R"({"status":404,"message":"no such library"})"}});
  r = home_.Qrn({"--json", "dm", "admin", "image-libraries", "export", "lib1", "-o", out.string()});
  EXPECT_EQ(slurp(out), "{\n  \"message\": \"no such library\",\n  \"status\": 404\n}\n");

  // Done: the archive byte for byte, nothing on standard output; the
  // rendering options do not touch bytes.
  r = home_.Qrn({"--json", "--path", "$.x", "dm", "admin", "image-libraries", "export", "lib1", "-o", out.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, kOk);
  EXPECT_EQ(slurp(out), libZip);
}

// What an import sends is what the platform stores, and an export gives it
// back: byte for byte, also for an archive larger than any buffer on the way.
TEST_F(DmAdmin, ArchivesRoundTripByteForByte) {
  // A small archive: imported, stored whole, exported again.
  const std::string jar = archive("/admin/plugin-bundles/geo-functions/jar");
  ASSERT_NE(jar.find("Bundle-SymbolicName: geo-functions"), std::string::npos);
  auto r = home_.Qrn({"dm", "admin", "image-libraries", "import", "new-lib", "-i",
                      home_.WriteFile("new.zip", archive("/admin/image-libraries/icons")).string()});
  EXPECT_EQ(r.status, 0) << r.err;
  const Json stored = sandbox_->Request("GET", "/_sandbox/archives").JsonBody();
  const Json& lib = stored[kDm + "/admin/image-libraries/new-lib"];
  EXPECT_EQ(base64Decode(lib["bytes_base64"]), archive("/admin/image-libraries/icons"));
  EXPECT_EQ(lib["content_type"], kBytes);
  r = home_.Qrn({"dm", "admin", "image-libraries", "export", "new-lib"});
  EXPECT_EQ(r.out, archive("/admin/image-libraries/icons"));
  r = home_.Qrn({"dm", "admin", "image-libraries", "--path", "$[?@.name == 'new-lib'].type"});
  EXPECT_EQ(r.out, "USER\n");

  // A large one (beyond what the journal keeps), made by the platform as it
  // sends it; its hash on both sides.
  const size_t size = 40u << 20;
  const std::string path = kDm + "/admin/image-libraries/lib1";
  ASSERT_EQ(sandbox_->Request("POST", "/_sandbox/archives", Json{{"path", path}, {"size", size}}.dump()).status, 200);
  const fs::path big = home_.Path() / "big.zip";
  r = home_.Qrn({"dm", "admin", "image-libraries", "export", "lib1", "-o", big.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(fs::file_size(big), size);
  const auto unzip = qrn::e2e::RunProcess("/usr/bin/python3", {"-m", "zipfile", "-t", big.string()}, {});
  EXPECT_EQ(unzip.status, 0) << unzip.out << unzip.err;
  const auto sum = qrn::e2e::RunProcess("/usr/bin/sha256sum", {big.string()}, {});
  const std::string sha = sum.out.substr(0, 64);

  sandbox_->ClearJournal();
  r = home_.Qrn({"dm", "dashboards", "applications", "import", "app1", "-i", big.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  const auto sent = sandbox_->Requests(kDm + "/dashboards/applications/app1/content");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["body_size"], size);
  EXPECT_EQ(sent[0]["body_sha256"], sha);
  EXPECT_EQ(headerOf(sent[0], "Content-Type"), kBytes);
  EXPECT_NE(r.out.find("sha256: " + sha + "\n"), std::string::npos) << r.out;
}

// `__complete <line>`: the names offered, the directive, and the listings sent.
struct Completion {
  std::vector<std::string> line;  // after "dm"; the last word is the one being completed
  std::string out;                // candidates, one per line, then ":<directive>"
  std::vector<std::string> sent;  // paths listed, below the DM REST root
};

TEST_F(DmAdmin, CompletionOffersTheServersNames) {
  // user1 holds DM_VIEWER and DATA_ANALYST: assign offers every other role in
  // the server's order, those typed already included.
  std::string notHeld;
  for (const auto& role :
       sandbox_->Request("GET", kDm + "/admin/roles", "", {{"Api-Key", qrn::e2e::kDemoApiKey}}).JsonBody()) {
    const std::string name = role["name"];
    if (name != "DM_VIEWER" && name != "DATA_ANALYST") notHeld += name + "\n";
  }
  const std::string users = "demo\nuser1\nalice\nbob\ncarol\ndave\nerin\nfrank\ngrace\nheidi\nivan\njudy\n";
  const std::string clusters = "/admin/execution-engine/clusters";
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
    std::vector<std::string> args = {"__completeNoDesc", "dm"};
    args.insert(args.end(), c.line.begin(), c.line.end());
    std::string line;
    for (const auto& a : c.line) line += " " + (a.empty() ? "''" : a);
    SCOPED_TRACE("dm" + line);
    sandbox_->ClearJournal();
    const auto r = home_.Qrn(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    std::vector<std::string> sent;
    for (const auto& e : sandbox_->Journal()) sent.push_back(e["path"].get<std::string>().substr(kDm.size()));
    EXPECT_EQ(sent, c.sent);
  }

  // Subcommand names come with their descriptions, without asking the server.
  sandbox_->ClearJournal();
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
      {{"path", kDm + "/admin/users/user1"}, {"status", 500}, {"body", "oops"}, {"content_type", "text/plain"}});
  const auto all = home_.Qrn({"__completeNoDesc", "dm", "admin", "users", "assign", "user1", ""});
  EXPECT_EQ(std::count(all.out.begin(), all.out.end(), '\n'), 33) << all.out;
}

// Completion lists with the default profile's credentials: a password
// profile gets a fresh token first; a --profile on the line being completed
// is not applied yet.
TEST_F(DmAdmin, CompletionUsesTheDefaultProfile) {
  home_.WriteConfig(qrn::e2e::PasswordProfileYaml(*sandbox_));
  std::string config = home_.ReadConfig();
  config.insert(config.find("default-profile"),
                "  other:\n    authentication-method: api_key\n    base-url: http://qdp.localhost:1\n"
                "    api-key: k\n");
  home_.WriteConfig(config);
  sandbox_->ClearJournal();
  const auto r = home_.Qrn({"__completeNoDesc", "--profile", "other", "dm", "admin", "api-keys", "get", ""});
  EXPECT_EQ(r.out, "ci-pipeline\n:4\n") << r.err;
  const auto listed = sandbox_->Requests(kDm + "/admin/api-keys");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_TRUE(headerOf(listed[0], "Authorization").starts_with("Bearer ")) << listed[0].dump();
  EXPECT_EQ(headerOf(listed[0], "Api-Key"), "");
  EXPECT_NE(home_.ReadConfig(), config) << "the rotated refresh token is saved";
}

// The same names through the completion script in a real bash, with the
// words bash would have split the line into.
TEST_F(DmAdmin, BashCompletesServerNames) {
  const std::string bin = fs::path(qrn::e2e::QrnBinary()).parent_path().string();
  const std::string script = R"(source <(qrn completion bash)
t() { COMP_LINE="$1"; COMP_POINT=${#COMP_LINE}; read -ra COMP_WORDS <<<"$1"; [[ $1 == *" " ]] && COMP_WORDS+=("");
     COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 )); COMPREPLY=(); __qrn_complete; echo "${COMPREPLY[*]}"; }
t "qrn dm admin users unassign user1 "; t "qrn dm admin users assign user1 DM_V"; t "qrn dm admin execution-engine clusters queues cancel --cluster-name default b"; t "qrn dm probes data-locations api --data-location-name S")";
  const auto r = qrn::e2e::RunProcess("/bin/bash", {"-c", script},
                                      {{"HOME", home_.Path().string()}, {"PATH", bin + ":/usr/bin:/bin"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "DM_VIEWER DATA_ANALYST\n\nbulk\nSALES\n");
}

}  // namespace
