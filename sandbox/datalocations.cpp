/*
 * Carries out actions on data locations, their job executions, deployments and notifications by
 * reading and editing JSON documents. Each handler gets the request in c.body, the record acted on
 * in c.doc and a store of documents keyed by path in c.docs, and returns a status with a JSON
 * answer. A handler that can refuse does so before it changes c.doc. Searches and purges of
 * executions share one path: the criteria are parsed, turned into record positions, then used to
 * page or to erase. Notification handlers move processingStatus between states, and those that
 * change it also append to a log document.
 */
#include "datalocations.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "util.hpp"

namespace sandbox::datalocations {

namespace {

const std::string DM = "/dm/api/rest";
// Must stay below DM: strings at namespace scope in one source file are initialised in the order
// they are defined.
const std::string kExecutions = DM + "/admin/job-executions";

const std::vector<std::string> kJobTypes = {"INSTALL_DDL_JOB", "INTEGRATION_JOB", "PURGE_JOB"};
const std::vector<std::string> kJobStatus = {"DONE", "ERROR", "RUNNING", "STOPPED", "STARTING", "SUSPENDED", "WARNING"};
// The members of an execution record, the fields a search may sort on.
const std::vector<std::string> kExecutionFields = {"uuid",         "jobType", "jobName",   "jobOwner", "jobStatus",
                                                   "dataLocation", "batchId", "startDate", "endDate"};

Answer refuse(int status, const std::string& message) {
  // at() throws for a status without a reason here, so a new status passed to refuse needs its
  // entry in this map first.
  static const std::map<int, std::string> reasons = {{400, "Bad Request"}, {404, "Not Found"}, {409, "Conflict"}};
  return {status, json{{"status", status}, {"error", reasons.at(status)}, {"message", message}}};
}
Answer bad(const std::string& message) { return refuse(400, message); }

bool contains(const std::vector<std::string>& list, const std::string& v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

// A missing member, a member that is not a string and a record that is not an object all give "".
// Callers use this to validate and look up in one step, and cannot tell those cases from an empty
// string.
std::string text(const json& record, const std::string& member) {
  return record.is_object() && record.contains(member) && record[member].is_string() ? record[member].get<std::string>()
                                                                                     : std::string();
}

// SQL LIKE without an escape character: "_" is one character, "%" any run.
bool like(std::string_view pattern, std::string_view s) {
  // Walks both strings once and remembers only the latest "%". On a mismatch that "%" takes one
  // more character and matching restarts behind it. For "a%c" on "abcc", "%" first takes "b"; the
  // pattern then ends too early, so "%" takes "bc" and the last "c" matches. A "%" left at the end
  // of the pattern matches nothing and is skipped.
  size_t p = 0, i = 0, starP = std::string_view::npos, starI = 0;
  while (i < s.size()) {
    if (p < pattern.size() && (pattern[p] == '_' || pattern[p] == s[i])) {
      ++p;
      ++i;
    } else if (p < pattern.size() && pattern[p] == '%') {
      starP = p++;
      starI = i;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      i = ++starI;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '%') ++p;
  return p == pattern.size();
}

// "after 3 days", "before 10 executions".
struct Period {
  // True keeps the newer side of the limit, false the older side.
  bool after = false;
  int64_t count = 0;
  int64_t unitSeconds = 0;  // 0: counted in executions
};

// Splits at every single space, so a doubled space yields an empty word and the count of three
// fails.
std::optional<Period> parsePeriod(const std::string& s) {
  std::vector<std::string> words;
  size_t start = 0;
  for (;;) {
    const size_t sp = s.find(' ', start);
    words.push_back(s.substr(start, sp == std::string::npos ? sp : sp - start));
    if (sp == std::string::npos) break;
    start = sp + 1;
  }
  if (words.size() != 3 || (words[0] != "after" && words[0] != "before")) return std::nullopt;
  // Nine digits at most keep std::stoll in range, and even 999999999 months in seconds fit in 64
  // bits.
  if (words[1].empty() || words[1].size() > 9 || words[1].find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  // A month counts as 30 days. Singular and plural are equal, so "after 1 days" is accepted. Zero
  // marks a count of executions rather than a span of time.
  static const std::map<std::string, int64_t> units = {
      {"execution", 0},    {"executions", 0},    {"second", 1},         {"seconds", 1},
      {"minute", 60},      {"minutes", 60},      {"day", 86400},        {"days", 86400},
      {"week", 7 * 86400}, {"weeks", 7 * 86400}, {"month", 30 * 86400}, {"months", 30 * 86400},
  };
  const auto unit = units.find(words[2]);
  if (unit == units.end()) return std::nullopt;
  // "before 3 months" becomes after = false, count = 3, unitSeconds = 2592000.
  return Period{words[0] == "after", std::stoll(words[1]), unit->second};
}

// A list that is not set does not filter. A list that is set but empty matches no execution,
// because select() looks for at least one matching value.
struct Criteria {
  std::optional<std::vector<std::string>> jobTypes, jobNames, jobOwners, jobStatus, batchIds;
  std::optional<Period> period;
  std::string dataLocation;  // empty: every data location
};

// Reads a criteria object; an error text when it is not one.
std::string readCriteria(const json& j, Criteria& out) {
  // An empty return text means success. Null counts as no criteria at all and leaves out as it
  // was. After an error out may be partly filled, so callers return without using it.
  if (j.is_null()) return "";
  if (!j.is_object()) return "The search criteria must be a JSON object";
  const std::vector<std::pair<std::string, std::optional<std::vector<std::string>>*>> lists = {
      {"jobTypes", &out.jobTypes},
      {"jobNames", &out.jobNames},
      {"jobOwners", &out.jobOwners},
      {"jobStatus", &out.jobStatus},
      {"batchIds", &out.batchIds}};
  for (const auto& [member, value] : j.items()) {
    if (member == "period") {
      if (!value.is_string()) return "\"period\" must be a string";
      out.period = parsePeriod(value.get<std::string>());
      if (!out.period)
        return "Invalid period \"" + value.get<std::string>() +
               "\": expected \"after <number> <unit>\" or \"before <number> <unit>\"";
      continue;
    }
    // Unknown members are refused rather than ignored: a misspelt filter would otherwise widen a
    // purge.
    auto list = std::find_if(lists.begin(), lists.end(), [&](const auto& l) { return l.first == member; });
    if (list == lists.end()) return "Unknown search criterion \"" + member + "\"";
    if (!value.is_array() || !std::all_of(value.begin(), value.end(), [](const json& v) { return v.is_string(); }))
      return "\"" + member + "\" must be an array of strings";
    *list->second = value.get<std::vector<std::string>>();
  }
  // Types and statuses come from fixed sets and are checked exactly, case included. Names, owners
  // and batch ids are free text, so an unknown one simply finds nothing.
  for (const auto& t : out.jobTypes.value_or(std::vector<std::string>{}))
    if (!contains(kJobTypes, t)) return "Unknown job type \"" + t + "\"";
  for (const auto& s : out.jobStatus.value_or(std::vector<std::string>{}))
    if (!contains(kJobStatus, s)) return "Unknown job status \"" + s + "\"";
  return "";
}

int64_t startOf(const json& record) {
  int64_t t = 0;
  ParseIsoTime(text(record, "startDate"), t);
  return t;
}

// The positions in `records` of the executions the criteria select.
std::vector<size_t> select(const json& records, const Criteria& c) {
  // One matching value in a list is enough, but every list that is set must match. Only job names
  // and owners are treated as LIKE patterns; the other lists compare whole values.
  auto anyOf = [](const std::optional<std::vector<std::string>>& values, const std::string& v, bool wildcards) {
    if (!values) return true;
    return std::any_of(values->begin(), values->end(),
                       [&](const std::string& want) { return wildcards ? like(want, v) : want == v; });
  };
  std::vector<size_t> out;
  for (size_t i = 0; i < records.size(); ++i) {
    const json& r = records[i];
    if (!c.dataLocation.empty() && text(r, "dataLocation") != c.dataLocation) continue;
    if (!anyOf(c.jobTypes, text(r, "jobType"), false) || !anyOf(c.jobNames, text(r, "jobName"), true) ||
        !anyOf(c.jobOwners, text(r, "jobOwner"), true) || !anyOf(c.jobStatus, text(r, "jobStatus"), false) ||
        !anyOf(c.batchIds, text(r, "batchId"), false))
      continue;
    out.push_back(i);
  }
  // The period comes last, so a count of executions refers to those that passed the other filters.
  if (!c.period) return out;
  const Period& p = *c.period;
  if (p.unitSeconds == 0) {  // counted from the newest execution backwards
    std::stable_sort(out.begin(), out.end(),
                     [&](size_t a, size_t b) { return startOf(records[a]) > startOf(records[b]); });
    // The count is capped at the number found. With five matches, "after 2 executions" keeps the
    // two newest and "before 2 executions" keeps the other three.
    const size_t n = static_cast<size_t>(std::min<int64_t>(p.count, static_cast<int64_t>(out.size())));
    if (p.after)
      out.resize(n);
    else
      out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
    // Back to ascending positions: purge erases from the end and relies on this order.
    std::sort(out.begin(), out.end());
    return out;
  }
  int64_t now = 0;
  // Time periods are measured back from kNow, not from NowSeconds(), which stamps log entries and
  // deployments.
  ParseIsoTime(kNow, now);
  const int64_t limit = now - p.count * p.unitSeconds;
  // Drops an execution when its side of the limit is not the side asked for. "after 1 day" keeps
  // starts at or later than now - 86400; "before 1 day" keeps the strictly earlier ones.
  std::erase_if(out, [&](size_t i) { return p.after != (startOf(records[i]) >= limit); });
  return out;
}

// Creates an empty array when there is no document yet and leaves an existing one alone. The
// reference points at the stored document, so what purge erases is gone from the store.
json& executions(ActionCall& c) { return c.docs->try_emplace(kExecutions, json::array()).first->second; }

// A search: filters, then order, then the page.
Answer search(ActionCall& c, const std::string& dataLocation) {
  if (!c.body.is_object()) return bad("Expected a JSON search body");
  int64_t offset = 0, limit = 20;
  for (const auto& [member, value] : {std::pair<const char*, int64_t*>{"offset", &offset}, {"limit", &limit}}) {
    if (!c.body.contains(member)) continue;
    if (!c.body[member].is_number_integer() || c.body[member].get<int64_t>() < 0)
      return bad(std::string("\"") + member + "\" must be a non-negative integer");
    *value = c.body[member].get<int64_t>();
  }
  // A limit of zero means the default, and the answer then reports 20.
  if (limit == 0) limit = 20;
  Criteria criteria;
  criteria.dataLocation = dataLocation;
  // Missing criteria arrive as null, which selects every execution in scope.
  if (std::string err = readCriteria(c.body.value("searchCriteria", json()), criteria); !err.empty()) return bad(err);

  std::vector<std::pair<std::string, bool>> order;  // field, descending
  const json sort = c.body.value("sortOptions", json::array());
  if (!sort.is_array()) return bad("\"sortOptions\" must be an array");
  for (const json& item : sort) {
    // An item that is not an object yields an empty field name and is refused just below as
    // unknown.
    const std::string field = text(item, "field"), direction = text(item, "direction");
    if (!contains(kExecutionFields, field)) return bad("Unknown sort field \"" + field + "\"");
    if (direction != "asc" && direction != "desc")
      return bad("Unknown sort direction \"" + direction + "\": expected asc or desc");
    order.emplace_back(field, direction == "desc");
  }
  // Newest first unless the request names an order.
  if (order.empty()) order.emplace_back("startDate", true);

  const json& records = executions(c);
  std::vector<size_t> found = select(records, criteria);
  // The first field that differs decides; full ties keep the order of the records. Values compare
  // as text, which puts ISO dates of one layout in time order.
  std::stable_sort(found.begin(), found.end(), [&](size_t a, size_t b) {
    for (const auto& [field, desc] : order) {
      const std::string x = text(records[a], field), y = text(records[b], field);
      if (x != y) return desc ? x > y : x < y;
    }
    return false;
  });
  json results = json::array();
  // With 45 found, offset 40 and limit 20 give five results, while totalCount stays 45. An offset
  // past the end gives an empty page, not an error.
  for (size_t i = static_cast<size_t>(offset); i < found.size() && results.size() < static_cast<size_t>(limit); ++i)
    results.push_back(records[found[i]]);
  return {200, json{{"totalCount", found.size()}, {"offset", offset}, {"limit", limit}, {"results", results}}};
}

Answer purge(ActionCall& c, const std::string& dataLocation) {
  if (!c.body.is_object()) return bad("Expected the search criteria of the executions to purge");
  Criteria criteria;
  criteria.dataLocation = dataLocation;
  if (std::string err = readCriteria(c.body, criteria); !err.empty()) return bad(err);
  // The period is mandatory, so an empty object cannot erase every execution in scope.
  if (!criteria.period) return bad("A purge needs a period, such as \"before 3 months\"");
  json& records = executions(c);
  const std::vector<size_t> found = select(records, criteria);
  // Erases from the highest position down, because each erase shifts the records behind it. For
  // positions 1 and 3, erasing 1 first would make 3 point at the record that was at 4.
  for (auto it = found.rbegin(); it != found.rend(); ++it) records.erase(records.begin() + static_cast<ptrdiff_t>(*it));
  return {200, json{{"purgedCount", found.size()}}};
}

// The first parameter names the data location. Without one the result is empty, which a search
// takes as all data locations.
std::string scopeOf(const ActionCall& c) { return c.params && !c.params->empty() ? c.params->front() : ""; }

// "2024-01-01" or "2024-01-01T10:00:00Z"; a day alone stands for its first
// second, or its last one when `endOfDay`.
std::optional<int64_t> parseDate(const std::string& s, bool endOfDay) {
  int64_t t = 0;
  // 86399 seconds lead to 23:59:59, so an upper bound of "2024-01-01" includes that whole day. Any
  // other text must parse as a full timestamp.
  if (s.size() == 10 && ParseIsoTime(s + "T00:00:00Z", t)) return endOfDay ? t + 86399 : t;
  if (ParseIsoTime(s, t)) return t;
  return std::nullopt;
}

void appendLog(ActionCall& c, const std::string& level, const std::string& message) {
  // Indexing creates the document on first use as null; the next line turns that, or anything else
  // that is not an array, into an empty log.
  json& log = (*c.docs)[NotificationLogPath(scopeOf(c), c.name)];
  if (!log.is_array()) log = json::array();
  log.push_back(json{{"timestamp", IsoTime(NowSeconds())}, {"level", level}, {"message", message}});
}

// Fields the record lacks get defaults, so the answer has the same shape before the first run.
// Handlers call it after their changes, and it then shows the new state.
json statusOf(const ActionCall& c) {
  return json{{"name", c.name},
              {"processingStatus", c.doc.value("processingStatus", "WAITING")},
              {"pendingNotifications", c.doc.value("pendingNotifications", 0)},
              {"lastBatchId", c.doc.value("lastBatchId", 0)}};
}

}  // namespace

// The one place that forms the key, so the handlers that write a log and the one that reads it
// agree. The key lies below the data location's path, and deleting the data location removes the
// log too.
std::string NotificationLogPath(const std::string& dataLocation, const std::string& name) {
  return DM + "/data-locations/" + dataLocation + "/data-notifications/" + name + "/logs";
}

// The three entries differ only in scope: a search takes the data location from the parameters,
// PurgeExecutions covers all of them, and PurgeJobs uses the name of the resource called.
Answer SearchExecutions(ActionCall& c) { return search(c, scopeOf(c)); }
Answer PurgeExecutions(ActionCall& c) { return purge(c, ""); }
Answer PurgeJobs(ActionCall& c) { return purge(c, c.name); }

Answer DeleteDataLocation(ActionCall& c) {
  std::string drop;
  if (c.body.is_object() && c.body.contains("dropSchema")) {
    if (!c.body["dropSchema"].is_string()) return bad("\"dropSchema\" must be a string");
    drop = c.body["dropSchema"].get<std::string>();
  } else if (!c.body.is_null() && !c.body.is_object()) {
    return bad("Expected {\"dropSchema\": ...}");
  }
  // Only the exact word DROP counts as a request to drop the schema. A missing body or member is
  // the same as an empty value: the data location is deleted and schemaDropped is false.
  if (!drop.empty() && drop != "DROP") return bad("\"dropSchema\" must be empty or DROP, not \"" + drop + "\"");
  // The record itself is not erased here; this flag passes the request on to the caller.
  c.remove = true;
  // Its nested resources go with it.
  const std::string prefix = DM + "/data-locations/" + c.name + "/";
  // The prefix ends in a slash, so deleting "dl1" leaves the documents of "dl10" in place. Job
  // executions are stored under another path and stay.
  std::erase_if(*c.docs, [&](const auto& d) { return d.first.starts_with(prefix); });
  return {200, json{{"name", c.name}, {"status", "DELETED"}, {"schemaDropped", drop == "DROP"}}};
}

Answer SetDataLocationStatus(ActionCall& c) {
  const std::string status = text(c.body, "status");
  // A missing body or a status that is not a string reads as "" and is refused here as well.
  if (status != "DL_READY" && status != "MAINTENANCE")
    return bad("Unknown data location status \"" + status + "\": expected DL_READY or MAINTENANCE");
  c.doc["status"] = status;
  return {200, c.doc};
}

Answer UpgradeDataLocation(ActionCall& c) {
  // Read before the version is overwritten: the answer reports the old value, and upgraded is
  // false when both are equal.
  const std::string previous = text(c.doc, "version");
  c.doc["version"] = kPlatformVersion;
  return {200, json{{"name", c.name},
                    {"previousVersion", previous},
                    {"version", kPlatformVersion},
                    {"upgraded", previous != kPlatformVersion}}};
}

Answer PurgeDeploymentHistory(ActionCall& c) {
  if (!c.body.is_null() && !c.body.is_object()) return bad("Expected a JSON object");
  // A bound that is not given stays at the limit of the type, so without a body every dated
  // deployment but the newest is purged.
  int64_t from = INT64_MIN, to = INT64_MAX;
  for (const auto& [member, bound, end] :
       {std::tuple{"minDeploymentDate", &from, false}, std::tuple{"maxDeploymentDate", &to, true}}) {
    if (!c.body.is_object() || !c.body.contains(member)) continue;
    const std::string value = text(c.body, member);
    const auto t = parseDate(value, end);
    if (!t) return bad(std::string("Invalid ") + member + " \"" + value + "\": expected a date such as 2024-01-01");
    *bound = *t;
  }
  json& deployments = (*c.docs)[DM + "/data-locations/" + c.name + "/deployments"];
  if (!deployments.is_array()) deployments = json::array();
  // The newest deployment is what the data location runs: it stays.
  size_t newest = 0;
  // Compares the dates as text; with equal dates the earlier position wins. For an empty list
  // newest stays 0, but nothing is indexed, as neither loop runs.
  for (size_t i = 1; i < deployments.size(); ++i)
    if (text(deployments[i], "deploymentDate") > text(deployments[newest], "deploymentDate")) newest = i;
  json kept = json::array();
  size_t purged = 0;
  for (size_t i = 0; i < deployments.size(); ++i) {
    // A deployment whose date cannot be read is kept. Both bounds are inclusive.
    const auto t = parseDate(text(deployments[i], "deploymentDate"), false);
    if (i != newest && t && *t >= from && *t <= to)
      ++purged;
    else
      kept.push_back(deployments[i]);
  }
  // Copied rather than moved, since kept.size() is still needed for the answer.
  deployments = kept;
  return {200, json{{"name", c.name}, {"purgedCount", purged}, {"remaining", kept.size()}}};
}

// A body that is not an object fails at the first member, so the code below may call contains() on
// it.
Answer Deploy(ActionCall& c) {
  for (const char* member : {"dataSourceName", "dataHubModelSchemaVersion", "dataLocationName"})
    if (text(c.body, member).empty()) return bad(std::string("\"") + member + "\" must be a non-empty string");
  if (!c.body.contains("dataHubModel") || !c.body["dataHubModel"].is_object())
    return bad("\"dataHubModel\" must be the model definition, a JSON object");
  const std::string source = text(c.body, "dataSourceName"), version = text(c.body, "dataHubModelSchemaVersion"),
                    name = text(c.body, "dataLocationName");
  // If no data sources are stored this is null, which iterates as empty, and each name is then
  // refused as unknown.
  const json& sources = (*c.docs)[DM + "/admin/datasources"];
  if (!std::any_of(sources.begin(), sources.end(), [&](const json& s) { return text(s, "name") == source; }))
    return bad("Unknown data source \"" + source + "\"");

  json& locations = (*c.docs)[DM + "/data-locations"];
  if (!locations.is_array()) locations = json::array();
  // push_back below may invalidate this iterator, so it is used only in the branch that adds
  // nothing to the array.
  auto dl = std::find_if(locations.begin(), locations.end(), [&](const json& l) { return text(l, "name") == name; });
  const std::string base = DM + "/data-locations/" + name;
  if (dl == locations.end()) {
    // A data location "Sales" gets the schema "dl_sales". The lambda takes unsigned char because
    // std::tolower is undefined for negative values.
    std::string schema = "dl_" + name;
    std::transform(schema.begin(), schema.end(), schema.begin(), [](unsigned char ch) { return std::tolower(ch); });
    locations.push_back(json{{"name", name},
                             {"status", "DL_READY"},
                             {"dataSource", source},
                             {"schema", schema},
                             {"modelVersion", version},
                             {"version", kPlatformVersion}});
    // A new data location starts with empty collections under its path. Deploying to an existing
    // one skips this and so keeps its history, loads and jobs.
    for (const char* nested : {"/continuous-loads", "/notification-policies", "/data-notifications", "/deployments",
                               "/integration-batches", "/loads", "/jobs"})
      (*c.docs)[base + nested] = json::array();
    (*c.docs)[base + "/purge-schedule"] = json{{"enabled", false}};
  } else {
    (*dl)["dataSource"] = source;
    (*dl)["modelVersion"] = version;
  }
  const json deployment{{"uuid", text(c.doc, "uuid")},
                        {"modelVersion", version},
                        {"deploymentDate", IsoTime(NowSeconds())},
                        {"status", "DONE"}};
  (*c.docs)[base + "/deployments"].push_back(deployment);
  // The record kept here is the deployment, not the whole model.
  c.doc.erase("dataHubModel");
  c.doc["status"] = "DONE";
  return {201, c.doc};
}

Answer NotificationStatus(ActionCall& c) { return {200, statusOf(c)}; }

Answer NotificationLogs(ActionCall& c) {
  // Uses find rather than indexing, so reading a log that does not exist creates no document and
  // answers with an empty array.
  const auto log = c.docs->find(NotificationLogPath(scopeOf(c), c.name));
  return {200, log == c.docs->end() ? json::array() : log->second};
}

Answer KillNotification(ActionCall& c) {
  const std::string status = c.doc.value("processingStatus", "WAITING");
  // Any other status can be stopped, WAITING included. The pending count is not touched, so that
  // ResumeNotification can still skip or process it.
  if (status == "SUSPENDED" || status == "SUSPENDING")
    return refuse(409, "Data notification \"" + c.name + "\" is not running (" + status + ")");
  c.doc["processingStatus"] = "SUSPENDED";
  appendLog(c, "WARN", "Processing stopped on request; notifications due meanwhile are kept pending");
  return {200, statusOf(c)};
}

Answer ResumeNotification(ActionCall& c) {
  // The body is checked before the state: a wrong behavior gives 400 even if the notification is
  // not suspended, which alone would give 409.
  const std::string behavior = text(c.body, "pendingNotificationsBehavior");
  if (behavior != "SKIP" && behavior != "PROCESS_IN_ONE_BATCH")
    return bad("Unknown pendingNotificationsBehavior \"" + behavior + "\": expected SKIP or PROCESS_IN_ONE_BATCH");
  if (c.doc.value("processingStatus", "WAITING") != "SUSPENDED")
    return refuse(409, "Data notification \"" + c.name + "\" is not suspended");
  // Read before it is reset, as both branches report it. The int64_t default also fixes the type
  // value() returns; a plain 0 would narrow it to int.
  const int64_t pending = c.doc.value("pendingNotifications", int64_t{0});
  c.doc["pendingNotifications"] = 0;
  if (behavior == "SKIP") {
    // Skipped notifications add up over several resumes: 3 pending and 2 skipped earlier give 5.
    // The status returns to WAITING, whereas the other behavior sets PROCESSING.
    c.doc["skippedNotifications"] = c.doc.value("skippedNotifications", int64_t{0}) + pending;
    c.doc["processingStatus"] = "WAITING";
    appendLog(c, "INFO", "Resumed; " + std::to_string(pending) + " pending notification(s) skipped");
  } else {
    c.doc["processingStatus"] = "PROCESSING";
    appendLog(c, "INFO", "Resumed; " + std::to_string(pending) + " pending notification(s) processed in one batch");
  }
  return {200, statusOf(c)};
}

Answer SendNotification(ActionCall& c) {
  if (!c.body.is_object() || !c.body.contains("lowBatchId") || !c.body.contains("highBatchId") ||
      !c.body["lowBatchId"].is_number_integer() || !c.body["highBatchId"].is_number_integer())
    return bad("Expected {\"lowBatchId\": <integer>, \"highBatchId\": <integer>}");
  const int64_t low = c.body["lowBatchId"].get<int64_t>(), high = c.body["highBatchId"].get<int64_t>();
  // Equal ids are valid and stand for a single batch.
  if (low < 0 || high < low) return bad("Invalid batch range " + std::to_string(low) + ".." + std::to_string(high));
  std::string trigger = IsoTime(NowSeconds());
  if (c.body.contains("notificationTriggerTimestamp")) {
    int64_t t = 0;
    // A timestamp that is present must parse; one that is not a string reads as "" and is handed
    // to the same check. Only an absent member falls back to the current time.
    trigger = text(c.body, "notificationTriggerTimestamp");
    if (!ParseIsoTime(trigger, t)) return bad("Invalid notificationTriggerTimestamp \"" + trigger + "\"");
  }
  if (c.doc.value("processingStatus", "WAITING") == "SUSPENDED")
    return refuse(409, "Data notification \"" + c.name + "\" is suspended: resume it first");
  // Takes the larger id, so sending old batches again does not move the mark back: with 12 stored,
  // sending 3 to 5 leaves 12.
  c.doc["lastBatchId"] = std::max(c.doc.value("lastBatchId", int64_t{0}), high);
  c.doc["lastTriggerTimestamp"] = trigger;
  appendLog(c, "INFO", "Sent for batches " + std::to_string(low) + " to " + std::to_string(high));
  return {200, json{{"name", c.name},
                    {"lowBatchId", low},
                    {"highBatchId", high},
                    {"notificationTriggerTimestamp", trigger},
                    {"status", "SENT"}}};
}

}  // namespace sandbox::datalocations
