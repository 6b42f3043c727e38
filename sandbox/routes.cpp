// The platform's resource paths. Serving a new collection or singleton is one
// line here; only actions with an effect on the stored documents need code.
#include "datalocations.hpp"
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
      {.pattern = DM + "/admin/datasources", .actions = {{"test"}}},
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
      {.pattern = DM + "/admin/image-libraries"},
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
       .collectionActions = {{"search", datalocations::SearchExecutions}, {"purge", datalocations::PurgeExecutions}},
       .key = "uuid",
       .flags = ReadOnly},
      {.pattern = DM + "/admin/logging", .shape = Shape::Singleton, .actions = {{"reset"}}},
      {.pattern = DM + "/admin/notification-servers", .actions = {{"test"}}},
      {.pattern = DM + "/admin/plugin-bundles"},
      {.pattern = DM + "/admin/properties", .shape = Shape::Singleton},
      {.pattern = DM + "/admin/repository", .shape = Shape::Singleton, .actions = {{"upgrade"}}, .flags = ReadOnly},
      {.pattern = DM + "/admin/rest-clients", .actions = {{"test"}}},
      {.pattern = DM + "/admin/role-mapping", .shape = Shape::Singleton},
      {.pattern = DM + "/admin/roles"},
      {.pattern = DM + "/admin/status", .shape = Shape::Singleton, .flags = ReadOnly},
      {.pattern = DM + "/admin/users", .actions = {{"assign", changeRoles(true)}, {"unassign", changeRoles(false)}}},
      {.pattern = DM + "/admin/variable-providers", .actions = {{"test"}}},
      {.pattern = DM + "/dashboards/applications", .flags = Experimental},
      {.pattern = DM + "/data-locations",
       .actions = {{"delete", datalocations::DeleteDataLocation},
                   {"set-status", datalocations::SetDataLocationStatus},
                   {"upgrade", datalocations::UpgradeDataLocation},
                   {"purge-deployment-history", datalocations::PurgeDeploymentHistory},
                   {"purge-jobs", datalocations::PurgeJobs}}},
      {.pattern = DM + "/data-locations/{dl}/continuous-loads", .scope = DM + "/data-locations"},
      {.pattern = DM + "/data-locations/{dl}/data-notifications",
       .actions = {{"status", datalocations::NotificationStatus, "GET"},
                   {"logs", datalocations::NotificationLogs, "GET"},
                   {"kill", datalocations::KillNotification},
                   {"resume", datalocations::ResumeNotification},
                   {"send", datalocations::SendNotification}},
       .scope = DM + "/data-locations"},
      // The executions of one data location: a search over the module's records.
      {.pattern = DM + "/data-locations/{dl}/job-executions",
       .collectionActions = {{"search", datalocations::SearchExecutions}},
       .key = "uuid",
       .scope = DM + "/data-locations",
       .flags = ReadOnly},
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
      {.pattern = "/dm/api/internal-datahub-manager/deployments", .key = "uuid", .create = datalocations::Deploy},
  };
  return routes;
}

}  // namespace sandbox
