// The platform's resource paths. Serving a new collection or singleton is one
// line here; only actions with an effect on the stored documents need code.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "datalocations.hpp"
#include "store.hpp"
#include "util.hpp"

namespace sandbox {

namespace {

const std::string DM = "/dm/api/rest";

// An action that sets one member of the document it runs on.
Effect setMember(std::string member, json value) {
  // Captures by value: the returned effect lives on in the static route table, long after the
  // parameters of this call are gone.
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
    // Indexing creates a null member when the user has no roles yet, and the next line turns that,
    // or any other value that is not an array, into an empty list.
    json& roles = c.doc["roles"];
    if (!roles.is_array()) roles = json::array();
    for (const auto& role : c.body) {
      // The search is repeated for each name against the list as changed so far, so duplicates in
      // the body do no harm: assigning ["B", "B"] to ["A"] gives ["A", "B"]. Unassigning a role
      // the user lacks changes nothing and is no error.
      auto at = std::find(roles.begin(), roles.end(), role);
      if (assign && at == roles.end()) roles.push_back(role);
      if (!assign && at != roles.end()) roles.erase(at);
    }
    return {200, c.doc};
  };
}

// The image libraries the "include" parameter selects: USER (also without
// it), BUILTIN or ALL; the server knows no other value.
Answer listLibraries(ActionCall& c) {
  // When the parameter is repeated, the last value wins, because the loop does not stop at the
  // first match. The comparison is case-sensitive, so "all" is a 400.
  std::string include = "USER";
  for (const auto& [name, value] : c.query)
    if (name == "include") include = value;
  if (include != "USER" && include != "BUILTIN" && include != "ALL")
    return {400, json{{"status", 400},
                      {"error", "Bad Request"},
                      {"message", "include must be one of ALL, USER, BUILTIN, not \"" + include + "\""}}};
  json out = json::array();
  // A library stored without a type counts as USER, so it is listed under USER and ALL but not
  // under BUILTIN.
  for (const auto& library : c.collection)
    if (include == "ALL" || library.value("type", "USER") == include) out.push_back(library);
  return {200, out};
}

// A connection test of a data source, in one of its environments when the
// query names one.
Answer testDatasource(ActionCall& c) {
  // Nothing is contacted: the answer is a fixed success, built from the stored document. The
  // message names the URL, or the data source itself when the document has none.
  json answer{{"name", c.name}, {"status", "SUCCESS"}, {"message", "Connected to " + c.doc.value("url", c.name)}};
  const std::string environment = FieldValue(c.query, "environmentId");
  if (!environment.empty()) answer["environmentId"] = environment;
  return {200, answer};
}

// A test message, to the recipients of the query (the server's default
// recipients when there is none).
Answer testNotificationServer(ActionCall& c) {
  json recipients = json::array();
  // Repeated "recipient" parameters are all collected, in the order FieldValues returns them.
  for (const auto& r : FieldValues(c.query, "recipient")) recipients.push_back(r);
  if (recipients.empty()) recipients.push_back("admin@example.com");
  return {200, json{{"name", c.name}, {"status", "SENT"}, {"recipients", recipients}}};
}

// A REST client tried with the request the body describes.
Answer testRestClient(ActionCall& c) {
  if (!c.body.is_object())
    return {400,
            json{{"status", 400}, {"error", "Bad Request"}, {"message", "Expected the test request as a JSON object"}}};
  // No request is sent. The answer echoes the body and reports a fixed status 200 with the
  // client's base URL, or "" when the document has none.
  return {200, json{{"name", c.name},
                    {"status", "SUCCESS"},
                    {"request", c.body},
                    {"response", {{"status", 200}, {"baseUrl", c.doc.value("baseUrl", "")}}}}};
}

// The loggers configuration back to the module's defaults.
Answer resetLogging(ActionCall& c) {
  // Replaces the whole document instead of merging, so loggers and members added since are
  // dropped.
  c.doc = json{{"rootLevel", "INFO"}, {"loggers", {{"com.quarnel.dm", "INFO"}, {"com.quarnel.integration", "WARN"}}}};
  return {200, c.doc};
}

Answer upgradeRepository(ActionCall& c) {
  // Without a latestSchemaVersion the current version stays, and without either the member becomes
  // "". For example, schemaVersion "1" with latestSchemaVersion "2" becomes "2", and running the
  // action again leaves it there.
  c.doc["schemaVersion"] = c.doc.value("latestSchemaVersion", c.doc.value("schemaVersion", ""));
  c.doc["upgradeAvailable"] = false;
  return {200, c.doc};
}

// A generated API key is shown once, in the creation answer; the stored item
// keeps only its first characters.
Answer createApiKey(ActionCall& c) {
  std::string key = "qdp_" + RandomToken(24);
  // The eight characters are the fixed "qdp_" and the first four of the random token, enough to
  // recognise a key in a list but not to use it.
  c.doc["keyPrefix"] = key.substr(0, 8);
  c.doc["createdAt"] = IsoTime(NowSeconds());
  // The copy is taken before the key is added, which keeps the full key out of c.doc. Setting it
  // on c.doc instead would leave the secret in the document.
  json answer = c.doc;
  answer["key"] = key;
  return {201, answer};
}

// ---- workflows ------------------------------------------------------------------

Answer badRequest(const std::string& message) {
  return {400, json{{"status", 400}, {"error", "Bad Request"}, {"message", message}}};
}
Answer conflict(const std::string& message) {
  return {409, json{{"status", 409}, {"error", "Conflict"}, {"message", message}}};
}

// The path of a collection beside this one: ".../workflow-definitions" ->
// ".../workflow-instances".
std::string sibling(const std::string& path, const std::string& name) {
  // Expects the path of the collection, without an item after it, as only the last segment is
  // exchanged. For a path without a slash, rfind gives npos, npos + 1 wraps to 0, and the result
  // is the bare name.
  return path.substr(0, path.rfind('/') + 1) + name;
}

// Gives a JSON value the form it has in a path or query, so that both can be compared as strings:
// the number 7 becomes "7", true becomes "true", and a string stays without quotes. A null becomes
// "null".
std::string text(const json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

// One more than the highest integer id in the list: ids 3 and 7 give 8, an empty list gives 1.
// Items without an integer id are passed over. As nothing else is remembered, an id becomes free
// again once the item with the highest one is removed.
int64_t nextId(const json& items) {
  int64_t id = 0;
  for (const json& i : items)
    if (i.is_object() && i.contains("id") && i["id"].is_number_integer()) id = std::max(id, i["id"].get<int64_t>());
  return id + 1;
}

// A query parameter of a list and the member it filters on (a member that is
// an array matches when it holds the value).
struct Filter {
  std::string param;
  // The two names may differ: the query's "candidate" looks into the member "candidates", an
  // array, and matches when one of its elements is the value.
  std::string member;
};

// A list with its filters, "$orderBy" ("member [asc|desc]", comma-separated),
// "$offset" and "$limit" applied; an unknown parameter or a bad value is a
// 400, as the platform answers them.
Effect filteredList(std::vector<Filter> filters) {
  return [filters](ActionCall& c) -> Answer {
    // Values for one member are alternatives, while different members must all match:
    // status=A&status=B&initiatorName=x selects items of x whose status is A or B.
    std::vector<std::pair<std::string, std::vector<std::string>>> wanted;  // member -> accepted values
    std::vector<std::pair<std::string, bool>> order;                       // member, descending
    size_t offset = 0, limit = 0;
    for (const auto& [name, value] : c.query) {
      if (name == "$offset" || name == "$limit") {
        size_t n = 0;
        // Checked before std::stoul, which would throw on text without digits and accept a minus
        // sign. Nine digits at most, 999999999, fit an unsigned long on every platform, so the
        // conversion cannot overflow.
        if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos || value.size() > 9)
          return badRequest(name + " must be a non-negative integer, not \"" + value + "\"");
        n = std::stoul(value);
        (name == "$offset" ? offset : limit) = n;
        continue;
      }
      if (name == "$orderBy") {
        size_t start = 0;
        // With <=, an empty value and the empty clause after a trailing comma are still visited
        // and rejected for lack of a member. "startDate desc, id" yields startDate descending,
        // then id ascending.
        while (start <= value.size()) {
          size_t comma = std::min(value.find(',', start), value.size());
          std::istringstream words(value.substr(start, comma - start));
          std::string member, direction, extra;
          // Extraction skips blanks and leaves a word empty when the clause has run out; a third
          // word lands in extra and makes the clause invalid.
          words >> member >> direction >> extra;
          for (char& ch : direction) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
          if (member.empty() || !extra.empty() || (!direction.empty() && direction != "asc" && direction != "desc"))
            return badRequest("Invalid $orderBy clause \"" + value + "\"");
          order.emplace_back(member, direction == "desc");
          start = comma + 1;
        }
        continue;
      }
      auto f = std::find_if(filters.begin(), filters.end(), [&](const Filter& x) { return x.param == name; });
      // Names are checked against this route's own filters, so a parameter that one list knows can
      // be a 400 on another.
      if (f == filters.end()) return badRequest("Unknown query parameter \"" + name + "\"");
      // Looked up by member, not by parameter, so a repeated parameter adds to the existing group.
      // A second group for the same member would have to match as well, turning the alternatives
      // into a conjunction.
      auto w = std::find_if(wanted.begin(), wanted.end(), [&](const auto& x) { return x.first == f->member; });
      if (w == wanted.end()) w = wanted.insert(wanted.end(), {f->member, {}});
      w->second.push_back(value);
    }
    std::vector<json> items;
    for (const json& item : c.collection) {
      bool keep = std::all_of(wanted.begin(), wanted.end(), [&](const auto& w) {
        // An item that lacks the member never matches, whatever value was asked for. With no
        // filters at all, all_of over an empty list is true and every item stays.
        if (!item.contains(w.first)) return false;
        const json& v = item[w.first];
        auto accepts = [&](const json& x) { return std::count(w.second.begin(), w.second.end(), text(x)) > 0; };
        return v.is_array() ? std::any_of(v.begin(), v.end(), accepts) : accepts(v);
      });
      if (keep) items.push_back(item);
    }
    // Stable, so items equal in all clauses keep the order of the collection; without $orderBy
    // every pair is equal and the order does not change.
    std::stable_sort(items.begin(), items.end(), [&](const json& a, const json& b) {
      for (const auto& [member, descending] : order) {
        // A missing member is compared as null, which the JSON library orders before every other
        // type: such items come first when ascending and last when descending. Numbers are
        // compared as numbers, not as text.
        const json& x = a.contains(member) ? a[member] : json();
        const json& y = b.contains(member) ? b[member] : json();
        if (x == y) continue;
        return descending ? y < x : x < y;
      }
      return false;
    });
    json out = json::array();
    // Paging comes after filtering and sorting, so it counts matching items only. Of five matches,
    // $offset=2 and $limit=2 return the third and fourth. A limit of 0, given or by default, means
    // no limit, and an offset past the end gives an empty array.
    for (size_t i = offset; i < items.size() && (limit == 0 || out.size() < limit); ++i) out.push_back(items[i]);
    return {200, out};
  };
}

// A start: a new instance of the definition, through one of its start
// events, with the files a multipart start brought (their names, sizes and
// digests); a next task assignee gets the instance's first user task.
Answer startWorkflow(ActionCall& c) {
  static const std::vector<std::string> fields = {"startEventName",  "startupApplicationName",
                                                  "selectionFilter", "parentRecordSelectionFilter",
                                                  "priority",        "dueDate",
                                                  "comment",         "description",
                                                  "nextTaskAssignee"};
  static const std::vector<std::string> priorities = {"LOW", "NORMAL", "HIGH", "CRITICAL"};
  const json& b = c.body;
  // Every check stands before the first docAt, so a rejected start leaves neither an instance nor
  // a task behind.
  if (!b.is_object()) return badRequest("Expected a JSON object or a multipart form");
  for (const auto& [name, value] : b.items()) {
    // This list also protects the instance built below: its names are copied in as members, and
    // none of them is one that this function sets itself, such as "id", "status" or "steps". A new
    // field must keep clear of those.
    if (std::find(fields.begin(), fields.end(), name) == fields.end())
      return badRequest("Unknown start field \"" + name + "\"");
    if (!value.is_string()) return badRequest("The start field \"" + name + "\" must be a text");
  }
  if (!b.contains("startEventName")) return badRequest("\"startEventName\" is required");
  const std::string event = b["startEventName"];
  // A definition without "startEvents" has an empty list here, so each start of it is refused with
  // a 400.
  const json events = c.doc.value("startEvents", json::array());
  if (std::find(events.begin(), events.end(), event) == events.end())
    return badRequest("The workflow definition \"" + c.name + "\" has no start event \"" + event + "\"");
  if (b.contains("priority") && std::count(priorities.begin(), priorities.end(), b["priority"].get<std::string>()) == 0)
    return badRequest("Unknown priority \"" + b["priority"].get<std::string>() + "\"");

  json& instances = c.docAt(sibling(c.path, "workflow-instances"));
  const int64_t id = nextId(instances);
  json instance{{"id", id}, {"workflowDefinitionName", c.name}, {"status", "IN_PROGRESS"}};
  for (const auto& [name, value] : b.items()) instance[name] = value;
  instance["startDate"] = IsoTime(NowSeconds());
  // The start event is recorded as a step already completed. Its id derives from the instance's:
  // instance 7 gets step 70.
  instance["steps"] = json::array({json{{"id", id * 10}, {"name", event}, {"status", "COMPLETED"}}});
  // The pointer is null when the request brought no attachment list; the member is then an empty
  // array, so readers find it in either case.
  instance["attachments"] = c.attachments ? *c.attachments : json::array();
  instances.push_back(instance);
  // The task is tied to the new instance by workflowInstanceId, the member killWorkflow searches.
  // It starts out assigned, with the assignee as its only candidate.
  if (b.contains("nextTaskAssignee")) {
    json& tasks = c.docAt(sibling(c.path, "user-task-instances"));
    const std::string user = b["nextTaskAssignee"];
    tasks.push_back(json{{"id", nextId(tasks)},
                         {"workflowInstanceId", id},
                         {"workflowDefinitionName", c.name},
                         {"stepName", "review"},
                         {"userTaskStatus", "ASSIGNED"},
                         {"assignee", user},
                         {"candidates", json::array({user})}});
  }
  return {200, instance};
}

// Killing ends an instance that still runs, and its open user tasks.
Answer killWorkflow(ActionCall& c) {
  const std::string status = c.doc.value("status", "");
  // An instance with any other status, a missing one included, is a 409, so killing twice fails
  // the second time.
  if (status != "IN_PROGRESS" && status != "IN_PROGRESS_WITH_ERRORS")
    return conflict("The workflow instance " + c.name + " is " + status + " and cannot be killed");
  c.doc["status"] = status == "IN_PROGRESS" ? "KILLED" : "KILLED_WITH_ERRORS";
  for (json& task : c.docAt(sibling(c.path, "user-task-instances"))) {
    const std::string st = task.value("userTaskStatus", "");
    // c.name is text while the stored id is a number, hence the conversion. A task without the
    // member yields "null" and so matches no numeric id. Completed tasks keep their status as a
    // record of work done.
    if (text(task.value("workflowInstanceId", json())) == c.name && st != "COMPLETED")
      task["userTaskStatus"] = "KILLED";
  }
  return {200, c.doc};
}

// A retry runs a failed step again; the instance is back in progress once no
// step has failed.
Answer retryWorkflow(ActionCall& c) {
  if (!c.body.is_object() || !c.body.contains("stepInstanceId") || !c.body["stepInstanceId"].is_number_integer())
    return badRequest("Expected {\"stepInstanceId\": <integer>}");
  const int64_t step = c.body["stepInstanceId"];
  // Points into the document's own array, so the status set through it below changes the stored
  // step. It stays valid because no step is added or removed in between.
  json* found = nullptr;
  for (json& s : c.doc["steps"])
    if (s.value("id", int64_t{-1}) == step) found = &s;
  if (!found)
    return {404, json{{"status", 404},
                      {"error", "Not Found"},
                      {"message", "No step instance " + std::to_string(step) + " in workflow instance " + c.name}}};
  if (found->value("status", "") != "FAILED")
    return conflict("The step instance " + std::to_string(step) + " has not failed");
  (*found)["status"] = "RUNNING";
  // Evaluated after the step was set to RUNNING, so that step no longer counts. With steps 70 and
  // 71 both failed, retrying 70 leaves IN_PROGRESS_WITH_ERRORS, and retrying 71 then brings back
  // IN_PROGRESS.
  const bool failing = std::any_of(c.doc["steps"].begin(), c.doc["steps"].end(),
                                   [](const json& s) { return s.value("status", "") == "FAILED"; });
  if (!failing && c.doc.value("status", "") == "IN_PROGRESS_WITH_ERRORS") c.doc["status"] = "IN_PROGRESS";
  return {200, c.doc};
}

// Open means neither completed nor killed; a task with no status counts as open too.
bool taskOpen(const json& task) {
  const std::string st = task.value("userTaskStatus", "");
  return st != "COMPLETED" && st != "KILLED";
}

// Assigning takes a user of the platform and an open task.
Answer assignTaskToUser(ActionCall& c) {
  if (!c.body.is_object() || !c.body.contains("username") || !c.body["username"].is_string())
    return badRequest("Expected {\"username\": ...}");
  const std::string user = c.body["username"];
  const json& users = c.docAt(DM + "/admin/users");
  if (std::none_of(users.begin(), users.end(), [&](const json& u) { return u.value("name", "") == user; }))
    return {404, json{{"status", 404}, {"error", "Not Found"}, {"message", "No user \"" + user + "\""}}};
  // Checked last: a malformed body is a 400 and an unknown user a 404 even when the task is
  // closed. A task that already has an assignee is still open, so it can be handed to someone
  // else.
  if (!taskOpen(c.doc)) return conflict("The user task " + c.name + " is " + c.doc.value("userTaskStatus", ""));
  c.doc["assignee"] = user;
  // Also takes a STARTED task back to ASSIGNED, since the new assignee has not begun it.
  c.doc["userTaskStatus"] = "ASSIGNED";
  return {200, c.doc};
}

Answer releaseTask(ActionCall& c) {
  const std::string st = c.doc.value("userTaskStatus", "");
  // Stricter than taskOpen: an unassigned task is open but has nobody to release it from, so it is
  // a 409 like a closed one.
  if (st != "ASSIGNED" && st != "STARTED") return conflict("The user task " + c.name + " is " + st);
  // Only the assignee is cleared; the candidates remain, and the task can be assigned again.
  c.doc["assignee"] = "";
  c.doc["userTaskStatus"] = "UNASSIGNED";
  return {200, c.doc};
}

// The candidates are the users who hold the workflow user role today.
Answer refreshCandidates(ActionCall& c) {
  if (!taskOpen(c.doc)) return conflict("The user task " + c.name + " is " + c.doc.value("userTaskStatus", ""));
  // Built anew instead of added to, so users who have lost the role drop out. The current assignee
  // is left alone, even when no longer among the candidates.
  json candidates = json::array();
  for (const json& u : c.docAt(DM + "/admin/users")) {
    const json roles = u.value("roles", json::array());
    if (std::find(roles.begin(), roles.end(), "WORKFLOW_USER") != roles.end())
      candidates.push_back(u.value("name", ""));
  }
  c.doc["candidates"] = candidates;
  return {200, c.doc};
}

}  // namespace

// The table is built on the first call, not during static initialization, so DM is ready for
// callers that run after main has begun. Initialization of a local static is thread-safe, and the
// reference stays valid for the life of the program.
const std::vector<Route>& Routes() {
  // Each pattern with a placeholder such as {dl} names in .scope the collection that the
  // placeholder's value belongs to. The three workflow collections must keep a common parent path
  // and their last segments, because startWorkflow and killWorkflow reach the others through
  // sibling(). Likewise the task actions look up users under "/admin/users". Instances and tasks
  // use "id" as key, the number that nextId hands out.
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
       .collectionActions = {{"search", datalocations::SearchExecutions}, {"purge", datalocations::PurgeExecutions}},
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
       .actions = {{"start", startWorkflow}},
       .scope = DM + "/data-locations",
       .flags = ReadOnly},
      {.pattern = DM + "/workflows/{dl}/workflow-instances",
       .actions = {{"kill", killWorkflow}, {"retry", retryWorkflow}},
       .key = "id",
       .scope = DM + "/data-locations",
       .flags = ReadOnly,
       .list = filteredList({{"workflowDefinitionName", "workflowDefinitionName"},
                             {"initiatorName", "initiatorName"},
                             {"startupApplicationName", "startupApplicationName"},
                             {"status", "status"}})},
      {.pattern = DM + "/workflows/{dl}/user-task-instances",
       .actions = {{"assign", assignTaskToUser}, {"release", releaseTask}, {"refresh-candidates", refreshCandidates}},
       .key = "id",
       .scope = DM + "/data-locations",
       .flags = ReadOnly,
       .list = filteredList({{"workflowInstanceId", "workflowInstanceId"},
                             {"workflowDefinitionName", "workflowDefinitionName"},
                             {"stepName", "stepName"},
                             {"userTaskStatus", "userTaskStatus"},
                             {"assignee", "assignee"},
                             {"candidate", "candidates"}})},
      // Deployments go to the module's internal API, beside the REST root.
      {.pattern = "/dm/api/internal-datahub-manager/deployments", .key = "uuid", .create = datalocations::Deploy},
  };
  return routes;
}

}  // namespace sandbox
