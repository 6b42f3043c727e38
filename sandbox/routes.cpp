// The platform's resource paths. Serving a new collection or singleton is one
// line here; only actions with an effect on the stored documents need code.
#include "store.hpp"

namespace sandbox {

namespace {

const std::string DM = "/dm/api/rest";

// An action that sets one member of the document it runs on.
Effect setMember(std::string member, json value) {
  return [member, value](ActionCall& c) {
    c.doc[member] = value;
    return Answer{200, c.doc};
  };
}

// The role list of a user: the body is a JSON array of role names.
Effect changeRoles(bool assign) {
  return [assign](ActionCall& c) -> Answer {
    if (!c.body.is_array() || !std::all_of(c.body.begin(), c.body.end(), [](const json& r) { return r.is_string(); }))
      return {400, json{{"status", 400}, {"error", "Bad Request"}, {"message", "Expected a JSON array of role names"}}};
    json& roles = c.doc["roles"];
    if (!roles.is_array()) roles = json::array();
    for (const auto& role : c.body) {
      auto at = std::find(roles.begin(), roles.end(), role);
      if (assign && at == roles.end()) roles.push_back(role);
      if (!assign && at != roles.end()) roles.erase(at);
    }
    return {200, c.doc};
  };
}

Answer removeItem(ActionCall& c) {
  c.remove = true;
  return {200, json{{"name", c.name}, {"status", "DELETED"}}};
}

Answer setStatusFromBody(ActionCall& c) {
  if (!c.body.is_object() || !c.body.contains("status") || !c.body["status"].is_string())
    return {400, json{{"status", 400}, {"error", "Bad Request"}, {"message", "Expected {\"status\": ...}"}}};
  c.doc["status"] = c.body["status"];
  return {200, c.doc};
}

// The image libraries the "include" parameter selects: USER (also without
// it), BUILTIN or ALL; the server knows no other value.
Answer listLibraries(ActionCall& c) {
  std::string include = "USER";
  for (const auto& [name, value] : c.query)
    if (name == "include") include = value;
  if (include != "USER" && include != "BUILTIN" && include != "ALL")
    return {400, json{{"status", 400},
                      {"error", "Bad Request"},
                      {"message", "include must be one of ALL, USER, BUILTIN, not \"" + include + "\""}}};
  json out = json::array();
  for (const auto& library : c.collection)
    if (include == "ALL" || library.value("type", "USER") == include) out.push_back(library);
  return {200, out};
}

// A connection test of a data source, in one of its environments when the
// query names one.
Answer testDatasource(ActionCall& c) {
  json answer{{"name", c.name}, {"status", "SUCCESS"}, {"message", "Connected to " + c.doc.value("url", c.name)}};
  const std::string environment = FieldValue(c.query, "environmentId");
  if (!environment.empty()) answer["environmentId"] = environment;
  return {200, answer};
}

// A test message, to the recipients of the query (the server's default
// recipients when there is none).
Answer testNotificationServer(ActionCall& c) {
  json recipients = json::array();
  for (const auto& r : FieldValues(c.query, "recipient")) recipients.push_back(r);
  if (recipients.empty()) recipients.push_back("admin@example.com");
  return {200, json{{"name", c.name}, {"status", "SENT"}, {"recipients", recipients}}};
}

// A REST client tried with the request the body describes.
Answer testRestClient(ActionCall& c) {
  if (!c.body.is_object())
    return {400,
            json{{"status", 400}, {"error", "Bad Request"}, {"message", "Expected the test request as a JSON object"}}};
  return {200, json{{"name", c.name},
                    {"status", "SUCCESS"},
                    {"request", c.body},
                    {"response", {{"status", 200}, {"baseUrl", c.doc.value("baseUrl", "")}}}}};
}

// The loggers configuration back to the module's defaults.
Answer resetLogging(ActionCall& c) {
  c.doc = json{{"rootLevel", "INFO"}, {"loggers", {{"com.quarnel.dm", "INFO"}, {"com.quarnel.integration", "WARN"}}}};
  return {200, c.doc};
}

Answer upgradeRepository(ActionCall& c) {
  c.doc["schemaVersion"] = c.doc.value("latestSchemaVersion", c.doc.value("schemaVersion", ""));
  c.doc["upgradeAvailable"] = false;
  return {200, c.doc};
}

// A job-execution search: paging over the records, newest first.
Answer searchExecutions(ActionCall& c) {
  json results = json::array();
  size_t offset = c.body.is_object() ? c.body.value("offset", 0) : 0;
  size_t limit = c.body.is_object() ? c.body.value("limit", 0) : 0;
  for (size_t i = offset; i < c.collection.size() && (limit == 0 || results.size() < limit); ++i)
    results.push_back(c.collection[c.collection.size() - 1 - i]);
  return {200, json{{"totalCount", c.collection.size()}, {"results", results}}};
}

// A generated API key is shown once, in the creation answer; the stored item
// keeps only its first characters.
Answer createApiKey(ActionCall& c) {
  std::string key = "qdp_" + RandomToken(24);
  c.doc["keyPrefix"] = key.substr(0, 8);
  c.doc["createdAt"] = IsoTime(NowSeconds());
  json answer = c.doc;
  answer["key"] = key;
  return {201, answer};
}

// A user task taken by the user the body names.
Answer assignTask(ActionCall& c) {
  if (!c.body.is_object() || !c.body.contains("username") || !c.body["username"].is_string())
    return {400, json{{"status", 400}, {"error", "Bad Request"}, {"message", "Expected {\"username\": ...}"}}};
  c.doc["assignee"] = c.body["username"];
  c.doc["userTaskStatus"] = "ASSIGNED";
  return {200, c.doc};
}

}  // namespace

const std::vector<Route>& Routes() {
  static const std::vector<Route> routes = {
      {.pattern = DM + "/admin/api-keys", .create = createApiKey},
      {.pattern = DM + "/admin/datasources", .actions = {{"test", testDatasource}}},
      {.pattern = DM + "/admin/execution-engine",
       .shape = Shape::Singleton,
       .actions = {{"start", setMember("status", "STARTED")}, {"stop", setMember("status", "STOPPED")}},
       .flags = ReadOnly},
      {.pattern = DM + "/admin/execution-engine/clusters", .flags = ReadOnly},
      {.pattern = DM + "/admin/execution-engine/clusters/{cluster}/queues",
       .actions = {{"enable-suspend-on-error", setMember("suspendOnError", true)},
                   {"disable-suspend-on-error", setMember("suspendOnError", false)},
                   {"cancel", setMember("status", "CANCELLED")},
                   {"suspend", setMember("status", "SUSPENDED")},
                   {"resume", setMember("status", "RUNNING")}},
       .scope = DM + "/admin/execution-engine/clusters",
       .flags = ReadOnly},
      {.pattern = DM + "/admin/image-libraries",
       .list = listLibraries,
       .archive = Archive{.import = "PUT", .fresh = {{"type", "USER"}}}},
      {.pattern = DM + "/admin/info", .shape = Shape::Singleton, .flags = ReadOnly},
      {.pattern = DM + "/admin/integration-batch-poller",
       .shape = Shape::Singleton,
       .actions = {{"start", setMember("status", "STARTED")}, {"stop", setMember("status", "STOPPED")}},
       .flags = ReadOnly},
      {.pattern = DM + "/admin/integration-batch-poller/configuration",
       .shape = Shape::Singleton,
       .flags = PostReplaces},
      {.pattern = DM + "/admin/job-definitions", .key = "uuid", .flags = ReadOnly},
      {.pattern = DM + "/admin/job-executions",
       .collectionActions = {{"search", searchExecutions}, {"purge"}},
       .key = "uuid",
       .flags = ReadOnly},
      {.pattern = DM + "/admin/logging", .shape = Shape::Singleton, .actions = {{"reset", resetLogging}}},
      {.pattern = DM + "/admin/notification-servers", .actions = {{"test", testNotificationServer}}},
      {.pattern = DM + "/admin/plugin-bundles", .archive = Archive{.suffix = "/jar", .kind = ArchiveKind::Jar}},
      {.pattern = DM + "/admin/plugin-bundle-import",
       .shape = Shape::Singleton,
       .flags = ReadOnly,
       .archive = Archive{.exports = false,
                          .import = "POST",
                          .kind = ArchiveKind::Jar,
                          .fresh = {{"enabled", true}},
                          .into = DM + "/admin/plugin-bundles"}},
      {.pattern = DM + "/admin/properties", .shape = Shape::Singleton},
      {.pattern = DM + "/admin/repository",
       .shape = Shape::Singleton,
       .actions = {{"upgrade", upgradeRepository}},
       .flags = ReadOnly},
      {.pattern = DM + "/admin/rest-clients", .actions = {{"test", testRestClient}}},
      {.pattern = DM + "/admin/role-mapping", .shape = Shape::Singleton},
      {.pattern = DM + "/admin/roles"},
      {.pattern = DM + "/admin/status", .shape = Shape::Singleton, .flags = ReadOnly},
      {.pattern = DM + "/admin/translations",
       .shape = Shape::Singleton,
       .flags = ReadOnly,
       .archive = Archive{.import = "POST"}},
      {.pattern = DM + "/admin/users", .actions = {{"assign", changeRoles(true)}, {"unassign", changeRoles(false)}}},
      {.pattern = DM + "/admin/variable-providers", .actions = {{"test"}}},
      {.pattern = DM + "/dashboards/applications",
       .flags = Experimental,
       .archive = Archive{.suffix = "/content", .import = "POST", .fresh = {{"published", false}}}},
      {.pattern = DM + "/data-locations",
       .actions = {{"delete", removeItem},
                   {"set-status", setStatusFromBody},
                   {"upgrade"},
                   {"purge-deployment-history"},
                   {"purge-jobs"}}},
      {.pattern = DM + "/data-locations/{dl}/continuous-loads", .scope = DM + "/data-locations"},
      {.pattern = DM + "/data-locations/{dl}/data-notifications",
       .actions = {{"status", nullptr, "GET"},
                   {"logs", nullptr, "GET"},
                   {"kill", setMember("processingStatus", "KILLED")},
                   {"resume", setMember("processingStatus", "PROCESSING")},
                   {"send"}},
       .scope = DM + "/data-locations"},
      {.pattern = DM + "/data-locations/{dl}/deployments",
       .key = "uuid",
       .scope = DM + "/data-locations",
       .flags = ReadOnly},
      {.pattern = DM + "/data-locations/{dl}/integration-batches",
       .key = "id",
       .scope = DM + "/data-locations",
       .flags = ReadOnly},
      {.pattern = DM + "/data-locations/{dl}/jobs", .scope = DM + "/data-locations", .flags = ReadOnly},
      {.pattern = DM + "/data-locations/{dl}/loads", .key = "id", .scope = DM + "/data-locations", .flags = ReadOnly},
      {.pattern = DM + "/data-locations/{dl}/notification-policies",
       .actions = {{"test"}},
       .scope = DM + "/data-locations"},
      {.pattern = DM + "/data-locations/{dl}/purge-schedule",
       .shape = Shape::Singleton,
       .scope = DM + "/data-locations"},
      {.pattern = DM + "/probes/started", .shape = Shape::Singleton, .flags = ReadOnly},
      {.pattern = DM + "/probes/data-locations/{dl}/api",
       .shape = Shape::Singleton,
       .scope = DM + "/data-locations",
       .flags = ReadOnly},
      {.pattern = DM + "/probes/data-locations/{dl}/applications", .scope = DM + "/data-locations", .flags = ReadOnly},
      {.pattern = DM + "/workflows/{dl}/workflow-definitions",
       .actions = {{"start"}},
       .scope = DM + "/data-locations",
       .flags = ReadOnly},
      {.pattern = DM + "/workflows/{dl}/workflow-instances",
       .actions = {{"kill", setMember("status", "KILLED")}, {"retry"}},
       .key = "id",
       .scope = DM + "/data-locations",
       .flags = ReadOnly},
      {.pattern = DM + "/workflows/{dl}/user-task-instances",
       .actions = {{"assign", assignTask},
                   {"release", setMember("userTaskStatus", "UNASSIGNED")},
                   {"refresh-candidates"}},
       .key = "id",
       .scope = DM + "/data-locations",
       .flags = ReadOnly},
      // Deployments go to the module's internal API, beside the REST root.
      {.pattern = "/dm/api/internal-datahub-manager/deployments", .key = "uuid"},
  };
  return routes;
}

}  // namespace sandbox
