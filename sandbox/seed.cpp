/*
 * Fills an empty sandbox with demo data: JSON documents stored under REST-style paths in a Store,
 * and a batch of log entries handed to a LogStore. SeedDefaults is the entry point and passes one
 * Rng through the admin, job, data location and log steps in turn. Since these share a single
 * number stream, an added, removed or moved draw changes the random values that come after it.
 * Most lists are built by named, which turns a list of names into an array of objects, while the
 * workflow data is fixed and uses no random values. Names, ids and positions are reused between
 * the steps, so related documents have to be edited together.
 */
#include "seed.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "datalocations.hpp"
#include "util.hpp"

namespace sandbox {

namespace {

// Prefix of the paths built in this code. The notification log path is the exception, because
// datalocations::NotificationLogPath supplies it whole.
const std::string DM = "/dm/api/rest";

// A small deterministic generator, so every run starts with the same data.
struct Rng {
  // The fixed start value makes the stream repeatable; changing it changes every drawn value.
  uint64_t s = 0x5eed5eedULL;
  uint32_t Next() {
    // Unsigned arithmetic wraps modulo 2^64, which is the modulus this linear congruential step
    // relies on.
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    // The low bits of such a generator repeat after short periods, so the lower 33 are dropped.
    // That leaves 31 bits, so results run from 0 to 2147483647.
    return static_cast<uint32_t>(s >> 33);
  }
  // Gives 0 to n - 1. n must not be zero, since the remainder would then be a division by zero.
  size_t Below(size_t n) { return Next() % n; }
  template <class T>
  const T& Pick(const std::vector<T>& v) {
    // The vector must not be empty, because Below would get zero. The result refers to an element
    // of v, so it is valid only as long as v is alive and unchanged.
    return v[Below(v.size())];
  }
  std::string Uuid() {
    // Room for the 36 characters of a UUID, that is 32 hex digits and 4 hyphens, plus the
    // terminating null.
    char b[37];
    // The literal 4 and a fill the version and variant digits of a random UUID. The masks matter
    // because a width such as %04x is only a minimum: a larger value would print more digits and
    // the text would be cut off at the buffer's end. Each call uses six draws.
    std::snprintf(b, sizeof b, "%08x-%04x-4%03x-a%03x-%08x%04x", Next(), Next() & 0xFFFF, Next() & 0xFFF,
                  Next() & 0xFFF, Next(), Next() & 0xFFFF);
    return b;
  }
};

// Builds one object per name, in the order given; an empty list gives an empty array. The callback
// receives the name and its index and must return a JSON object, since update merges objects only.
json named(const std::vector<std::string>& names, const std::function<json(const std::string&, size_t)>& make) {
  json out = json::array();
  for (size_t i = 0; i < names.size(); ++i) {
    json item{{"name", names[i]}};
    // Fields from the callback are merged over the item, so a "name" returned by it would replace
    // the one set above.
    item.update(make(names[i], i));
    out.push_back(item);
  }
  return out;
}

// Besides being stored as documents, these are the pool for the random user roles. Changing the
// number of entries changes which roles are picked, but not how many draws are made, so later data
// stays the same.
const std::vector<std::string> kRoles = {"ADMIN",
                                         "DM_ADMIN",
                                         "DM_OPERATOR",
                                         "DM_VIEWER",
                                         "DATA_STEWARD",
                                         "DATA_ENGINEER",
                                         "DATA_ANALYST",
                                         "MODEL_DESIGNER",
                                         "MODEL_PUBLISHER",
                                         "INTEGRATION_ADMIN",
                                         "INTEGRATION_USER",
                                         "WORKFLOW_ADMIN",
                                         "WORKFLOW_USER",
                                         "DASHBOARD_AUTHOR",
                                         "DASHBOARD_VIEWER",
                                         "PROBE_READER",
                                         "LOG_READER",
                                         "API_KEY_MANAGER",
                                         "USER_MANAGER",
                                         "ROLE_MANAGER",
                                         "DG_ADMIN",
                                         "DG_CURATOR",
                                         "DG_VIEWER",
                                         "HARVEST_OPERATOR",
                                         "NOTIFICATION_ADMIN",
                                         "SCHEDULER",
                                         "AUDITOR",
                                         "SUPPORT",
                                         "SALES_EDITOR",
                                         "FINANCE_EDITOR",
                                         "HR_RESTRICTED",
                                         "PUBLIC_READER"};

// The order carries meaning: seedDataLocations derives status, data source and version from the
// index, and seedJobs picks from the list at random. Every entry also gets its own subtree of
// documents, including workflows.
const std::vector<std::string> kDataLocations = {"DL1", "DL2", "SALES", "FINANCE"};
const std::vector<std::string> kModules = {"DM", "DG", "WORKFLOW", "INTEGRATION", "AUTH"};

// Only the user roles draw from rng here; the other documents are fixed.
void seedAdmin(Store& store, Rng& rng) {
  store.Put(DM + "/admin/roles", named(kRoles, [](const std::string& n, size_t) {
              std::string d = n;
              // Works on the copy d, so that n keeps its original spelling for the builtin test.
              // DM_ADMIN becomes "dm admin".
              for (auto& c : d) c = c == '_' ? ' ' : static_cast<char>(std::tolower(c));
              // rfind with position 0 can only match at the start, which makes it a prefix test:
              // DM_VIEWER is builtin, INTEGRATION_ADMIN is not.
              return json{{"description", "Role " + d}, {"builtin", n == "ADMIN" || n.rfind("DM_", 0) == 0}};
            }));
  const std::vector<std::string> users = {"demo", "user1", "alice", "bob",   "carol", "dave",
                                          "erin", "frank", "grace", "heidi", "ivan",  "judy"};
  // Users are enabled except at index 6, 13 and so on; with twelve names that leaves only erin
  // disabled.
  store.Put(DM + "/admin/users", named(users, [&](const std::string& n, size_t i) {
              json roles = json::array();
              // The first two accounts get fixed roles and use no draws, so their rights stay the
              // same whatever happens to the generator. Each further user takes one draw for the
              // count and one per pick, so adding a user shifts all later random data.
              if (n == "demo")
                roles = {"ADMIN", "DM_ADMIN", "WORKFLOW_USER"};
              else if (n == "user1")
                roles = {"DM_VIEWER", "DATA_ANALYST"};
              else
                for (size_t k = 0, count = 1 + rng.Below(4); k < count; ++k) {
                  const auto& r = rng.Pick(kRoles);
                  // Repeated picks are dropped, so a user ends up with one to four different
                  // roles, possibly fewer than count.
                  if (std::find(roles.begin(), roles.end(), r) == roles.end()) roles.push_back(r);
                }
              return json{{"email", n + "@example.com"}, {"enabled", i % 7 != 6}, {"roles", roles}};
            }));
  store.Put(DM + "/admin/datasources",
            named({"ds1", "warehouse", "crm-postgres", "erp-oracle", "lake-s3"}, [](const std::string& n, size_t i) {
              // Read by index, so it needs one entry for each name in the list above, in the same
              // order.
              static const char* kinds[] = {"POSTGRESQL", "SNOWFLAKE", "POSTGRESQL", "ORACLE", "S3"};
              return json{{"type", kinds[i]},
                          {"url", "jdbc:" + std::string(kinds[i]) + "://db" + std::to_string(i) + ".example.com/" + n},
                          {"username", "svc_" + n},
                          {"poolSize", 5 + i}};
            }));
  // The notification policies of each data location refer to these servers by name.
  store.Put(DM + "/admin/notification-servers", named({"mail", "teams"}, [](const std::string& n, size_t) {
              return n == "mail" ? json{{"type", "SMTP"}, {"host", "smtp.example.com"}, {"port", 587}}
                                 : json{{"type", "WEBHOOK"}, {"url", "https://hooks.example.com/qdp"}};
            }));
  store.Put(DM + "/admin/plugin-bundles",
            named({"jdbc-connectors", "geo-functions", "address-cleansing"}, [](const std::string&, size_t i) {
              return json{{"version", "1." + std::to_string(i) + ".0"}, {"enabled", true}};
            }));
  store.Put(DM + "/admin/rest-clients", named({"crm-api", "geocoder"}, [](const std::string& n, size_t) {
              return json{{"baseUrl", "https://" + n + ".example.com/v1"}, {"timeoutSeconds", 30}};
            }));
  store.Put(DM + "/admin/variable-providers", named({"env", "vault"}, [](const std::string& n, size_t) {
              return json{{"type", n == "env" ? "ENVIRONMENT" : "HASHICORP_VAULT"}};
            }));
  store.Put(DM + "/admin/image-libraries",
            named({"lib1", "corporate-logos", "icons", "flags"}, [](const std::string&, size_t i) {
              return json{{"type", i < 2 ? "USER" : "BUILTIN"}, {"imageCount", 12 + 30 * i}};
            }));
  // A nested braced list becomes a JSON object when each element is a pair starting with a string,
  // as here. Otherwise it becomes an array, as with the plain lists of role names.
  store.Put(DM + "/admin/translations",
            json{{"messages_fr", {{"app.title", "Plateforme de données"}, {"menu.jobs", "Tâches"}}},
                 {"messages_de", {{"app.title", "Datenplattform"}, {"menu.jobs", "Aufträge"}}}});
  store.Put(DM + "/admin/api-keys", named({"ci-pipeline"}, [](const std::string&, size_t) {
              return json{
                  {"description", "Nightly CI jobs"}, {"keyPrefix", "qdp_ci01"}, {"createdAt", "2025-03-01T09:00:00Z"}};
            }));
  store.Put(DM + "/admin/properties",
            json{{"dm.session.timeout", "30m"}, {"dm.ui.theme", "light"}, {"dm.jobs.maxParallel", 4}});
  store.Put(DM + "/admin/repository",
            json{{"schemaVersion", "2024.4"}, {"latestSchemaVersion", "2025.1"}, {"upgradeAvailable", true}});
  // The mappings value is an array, because its elements are objects and not key and value pairs.
  store.Put(DM + "/admin/role-mapping",
            json{{"mappings",
                  {{{"group", "qdp-admins"}, {"roles", {"ADMIN"}}},
                   {{"group", "qdp-analysts"}, {"roles", {"DATA_ANALYST", "DM_VIEWER"}}}}}});
  store.Put(
      DM + "/admin/logging",
      json{{"rootLevel", "INFO"}, {"loggers", {{"com.quarnel.dm", "INFO"}, {"com.quarnel.integration", "WARN"}}}});
  store.Put(DM + "/admin/info", json{{"module", "DM"}, {"version", "2025.1.4"}, {"build", "8f3c2d1"}});
  store.Put(DM + "/admin/status", json{{"status", "UP"}, {"components", {{"database", "UP"}, {"engine", "UP"}}}});
  // The cluster count has to agree with the list stored under execution-engine/clusters below.
  store.Put(DM + "/admin/execution-engine", json{{"status", "STARTED"}, {"clusters", 2}});
  store.Put(DM + "/admin/integration-batch-poller", json{{"status", "STARTED"}});
  store.Put(DM + "/admin/integration-batch-poller/configuration",
            json{{"pollingIntervalSeconds", 30}, {"maxBatches", 10}});
  store.Put(DM + "/admin/execution-engine/clusters", named({"c1", "default"}, [](const std::string&, size_t i) {
              return json{{"nodes", 2 + i}, {"status", "RUNNING"}};
            }));
  // Repeats the cluster names from the list above; a cluster added there needs an entry here to
  // get its queues. Only bulk, at index 2, suspends on error, and the pending counts are 0, 3 and
  // 6.
  for (const std::string c : {"c1", "default"})
    store.Put(DM + "/admin/execution-engine/clusters/" + c + "/queues",
              named({"q1", "q2", "bulk"}, [](const std::string&, size_t i) {
                return json{{"status", "RUNNING"}, {"suspendOnError", i == 2}, {"pendingTasks", 3 * i}};
              }));
  store.Put(DM + "/dashboards/applications",
            named({"app1", "sales-overview", "data-quality"}, [](const std::string& n, size_t) {
              return json{{"title", n}, {"published", true}};
            }));
  store.Put(DM + "/probes/started", json{{"started", true}});
}

void seedJobs(Store& store, Rng& rng) {
  static const std::vector<std::string> types = {"INSTALL_DDL_JOB", "INTEGRATION_JOB", "PURGE_JOB"};
  // The repeated DONE weights the random choice: three picks in seven finish normally.
  static const std::vector<std::string> statuses = {"DONE", "DONE", "DONE", "ERROR", "RUNNING", "WARNING", "STOPPED"};
  json defs = json::array(), execs = json::array();
  for (const auto& t : types) defs.push_back(json{{"uuid", rng.Uuid()}, {"name", t}, {"type", t}});
  store.Put(DM + "/admin/job-definitions", defs);
  int64_t start;
  ParseIsoTime("2025-03-25T00:00:00Z", start);
  for (int i = 0; i < 40; ++i) {
    const auto& type = rng.Pick(types);
    // Each job gets its own four-hour slot and starts within the slot's first hour. The last one,
    // i = 39, begins 156 hours after start, on 2025-03-31 between 12:00 and 13:00. Jobs last 60 to
    // 1859 seconds, so they end inside their slot and the list stays in time order without
    // overlaps.
    int64_t begin = start + i * 4 * 3600 + static_cast<int64_t>(rng.Below(3600));
    // Elements of a braced list are evaluated from left to right, so the field order fixes the
    // order of the draws. An INTEGRATION_JOB uses one draw more than the other types, for the
    // location in its name.
    execs.push_back(json{{"uuid", rng.Uuid()},
                         {"jobType", type},
                         {"jobName", type == "INTEGRATION_JOB" ? "load_" + rng.Pick(kDataLocations) : type},
                         {"jobOwner", i % 3 ? "demo" : "alice"},
                         {"jobStatus", rng.Pick(statuses)},
                         {"dataLocation", rng.Pick(kDataLocations)},
                         {"batchId", std::to_string(100 + i)},
                         {"startDate", IsoTime(begin)},
                         {"endDate", IsoTime(begin + 60 + static_cast<int64_t>(rng.Below(1800)))}});
  }
  store.Put(DM + "/admin/job-executions", execs);
}

// The workflows of one data location: two definitions, six instances in
// every state a list may filter on (one with a failed step to retry), and a
// user task per instance with its candidates.
void seedWorkflows(Store& store, const std::string& dl) {
  // The location enters only through this path. Instance and task ids are therefore the same in
  // every data location and are unique only within one.
  const std::string wf = DM + "/workflows/" + dl;
  store.Put(wf + "/workflow-definitions",
            json::array({json{{"name", "WF"}, {"startEvents", {"Begin"}}},
                         json{{"name", "approval"}, {"startEvents", {"Begin", "Escalate"}}}}));
  // This list, initiators, taskStatus and assignees are parallel: entry i of each describes
  // instance i and its task, so all four must keep six entries.
  static const std::vector<std::string> status = {"IN_PROGRESS", "COMPLETED",  "KILLED", "IN_PROGRESS_WITH_ERRORS",
                                                  "COMPLETED",   "IN_PROGRESS"};
  static const std::vector<std::string> initiators = {"demo", "alice", "alice", "bob", "demo", "carol"};
  static const std::vector<std::string> taskStatus = {"UNASSIGNED", "COMPLETED", "KILLED",
                                                      "ASSIGNED",   "COMPLETED", "STARTED"};
  static const std::vector<std::string> assignees = {"", "alice", "bob", "bob", "carol", "dave"};
  json instances = json::array(), tasks = json::array();
  for (int i = 0; i < 6; ++i) {
    const int id = 40 + i;
    const std::string definition = i % 2 ? "approval" : "WF";
    // Step ids are the instance id times ten plus the position, so they cannot collide between
    // instances while there are at most ten steps. Instance 43, at i = 3, has steps 430 and 431,
    // and its review step is the FAILED one. COMPLETED and KILLED instances both show a COMPLETED
    // review.
    json steps = json::array({json{{"id", id * 10}, {"name", "Begin"}, {"status", "COMPLETED"}},
                              json{{"id", id * 10 + 1},
                                   {"name", "review"},
                                   {"status", status[i] == "IN_PROGRESS_WITH_ERRORS" ? "FAILED"
                                              : status[i] == "IN_PROGRESS"           ? "RUNNING"
                                                                                     : "COMPLETED"}}});
    // The start date is pieced together from i: 0 to 2 fall on 2025-03-30 and 3 to 5 on
    // 2025-03-31, at hour i. Six is the limit for this scheme, as i = 6 would give March 32.
    instances.push_back(json{{"id", id},
                             {"workflowDefinitionName", definition},
                             {"status", status[i]},
                             {"initiatorName", initiators[i]},
                             {"startupApplicationName", i < 3 ? "stewardship" : "app1"},
                             {"startDate", "2025-03-3" + std::to_string(i / 3) + "T0" + std::to_string(i) + ":00:00Z"},
                             {"steps", steps}});
    // The task points to its instance through workflowInstanceId: task 13 belongs to instance 43.
    tasks.push_back(
        json{{"id", 10 + i},
             {"workflowInstanceId", id},
             {"workflowDefinitionName", definition},
             {"stepName", i == 5 ? "approve" : "review"},
             {"userTaskStatus", taskStatus[i]},
             {"assignee", assignees[i]},
             {"candidates", i % 2 ? json::array({"alice", "bob"}) : json::array({"bob", "carol", "dave"})}});
  }
  store.Put(wf + "/workflow-instances", instances);
  store.Put(wf + "/user-task-instances", tasks);
}

void seedDataLocations(Store& store, Rng& rng) {
  // DL1 and DL2 sit on ds1, the other two on warehouse. Only DL1 carries the current platform
  // version, and FINANCE, at index 3, is in maintenance.
  store.Put(DM + "/data-locations", named(kDataLocations, [](const std::string& n, size_t i) {
              return json{{"status", i == 3 ? "MAINTENANCE" : "DL_READY"},
                          {"dataSource", i < 2 ? "ds1" : "warehouse"},
                          {"schema", "dl_" + n},
                          {"modelVersion", "1." + std::to_string(i)},
                          {"version", i == 0 ? datalocations::kPlatformVersion : "2024.4"}};
            }));
  for (const auto& dl : kDataLocations) {
    const std::string base = DM + "/data-locations/" + dl;
    store.Put(base + "/continuous-loads", named({"customers-cl", "orders-cl"}, [](const std::string&, size_t i) {
                return json{{"entity", i ? "Order" : "Customer"}, {"enabled", true}};
              }));
    store.Put(base + "/notification-policies", named({"on-error", "daily-digest"}, [](const std::string&, size_t i) {
                return json{{"server", i ? "mail" : "teams"}, {"recipients", {"ops@example.com"}}};
              }));
    // N1 runs, crm-sync was stopped with notifications piling up, erp-export waits.
    const std::vector<std::string> notifications = {"N1", "crm-sync", "erp-export"};
    // The st array is read by index and must follow the order of notifications.
    store.Put(
        base + "/data-notifications", named(notifications, [](const std::string&, size_t i) {
          static const char* st[] = {"PROCESSING", "SUSPENDED", "WAITING"};
          return json{{"processingStatus", st[i]}, {"lastBatchId", 100 + i}, {"pendingNotifications", i == 1 ? 3 : 0}};
        }));
    // The path comes from the shared helper instead of being joined by hand, so the seeded logs
    // follow any change to it.
    for (const auto& n : notifications)
      store.Put(datalocations::NotificationLogPath(dl, n),
                json::array({json{{"timestamp", "2025-04-01T11:00:00Z"}, {"level", "INFO"}, {"message", "Started"}}}));
    json deployments = json::array(), batches = json::array(), loads = json::array();
    // The three deployment UUIDs are the only random values per location, so adding a location
    // shifts the log data seeded afterwards. The month is a single digit after a zero, which works
    // up to i = 8.
    for (int i = 0; i < 3; ++i)
      deployments.push_back(json{{"uuid", rng.Uuid()},
                                 {"modelVersion", "1." + std::to_string(i)},
                                 {"deploymentDate", "2025-0" + std::to_string(1 + i) + "-15T10:00:00Z"},
                                 {"status", "DONE"}});
    // Batches and loads are built side by side so that load 500 + i refers to batch 100 + i. For i
    // = 4 that is load 504 in batch 104, the one still RUNNING, with 5000 records.
    for (int i = 0; i < 5; ++i) {
      batches.push_back(json{{"id", 100 + i}, {"status", i == 4 ? "RUNNING" : "DONE"}, {"records", 1000 * (i + 1)}});
      loads.push_back(json{{"id", 500 + i}, {"entity", i % 2 ? "Order" : "Customer"}, {"batchId", 100 + i}});
    }
    store.Put(base + "/deployments", deployments);
    store.Put(base + "/integration-batches", batches);
    store.Put(base + "/loads", loads);
    store.Put(base + "/jobs", named({"install-model", "load-customers", "purge-old"}, [](const std::string&, size_t i) {
                static const char* t[] = {"INSTALL_DDL_JOB", "INTEGRATION_JOB", "PURGE_JOB"};
                return json{{"jobType", t[i]}};
              }));
    store.Put(base + "/purge-schedule", json{{"enabled", true}, {"cron", "0 0 3 * * ?"}, {"retentionDays", 30}});
    // FINANCE is matched by name here but by index for its MAINTENANCE status, so reordering
    // kDataLocations would make the two disagree.
    store.Put(DM + "/probes/data-locations/" + dl + "/api", json{{"ready", dl != "FINANCE"}});
    store.Put(DM + "/probes/data-locations/" + dl + "/applications",
              named({"app1", "stewardship"}, [](const std::string&, size_t) {
                return json{{"ready", true}};
              }));
    seedWorkflows(store, dl);
  }
}

void seedLogs(LogStore& logs, Rng& rng) {
  // INFO fills four of the six places, so about two thirds of the entries get that level.
  static const std::vector<std::string> levels = {"INFO", "INFO", "INFO", "INFO", "WARN", "ERROR"};
  static const std::vector<std::string> messages = {"Job execution finished",
                                                    "Integration batch committed",
                                                    "User logged in",
                                                    "Slow query detected",
                                                    "Harvest run started",
                                                    "Connection pool exhausted",
                                                    "Workflow step completed",
                                                    "Cache refreshed",
                                                    "Retrying request",
                                                    "Deployment applied",
                                                    "Login failed for user alice",
                                                    "Disk usage above 90% on /data",
                                                    "Timeout calling https://erp.example/api after 30 s"};
  // Some instants carry a fraction of a second, in the lengths servers write.
  static const std::vector<std::string> fractions = {"", "", "", "", ".5", ".250", ".123456", ".999999999"};
  int64_t newest;
  ParseIsoTime(kNewestSeedLog, newest);
  json entries = json::array();
  // Appends one entry. The number i gives both the id and the suffix of the message, so callers
  // must not reuse it.
  auto add = [&](int64_t t, int i, bool fraction) {
    std::string stamp = IsoTime(t);
    // Inserts the fraction before the last character, which relies on IsoTime ending in a
    // one-character zone mark: 11:00:00Z with .5 becomes 11:00:00.5Z.
    if (fraction) stamp.insert(stamp.size() - 1, rng.Pick(fractions));
    entries.push_back(json{{"id", "log-" + std::to_string(100000 + i)},
                           {"timestamp", stamp},
                           {"module", rng.Pick(kModules)},
                           {"level", rng.Pick(levels)},
                           {"message", rng.Pick(messages) + " (#" + std::to_string(i) + ")"}});
  };
  // Three days of sparse entries (about one every eight minutes), then six
  // dense hours (about one every 36 seconds); the last one lands exactly on
  // the newest instant.
  const int sparse = 500, dense = 600;
  const int64_t denseStart = newest - 6 * 3600;
  // Jitter stays below the 475-second step, so entries remain in ascending order, at least 76
  // seconds apart. The last sparse entry falls no later than 76 seconds before denseStart, so the
  // two ranges do not mix.
  for (int i = 0; i < sparse; ++i) add(denseStart - (sparse - i) * 475 + static_cast<int64_t>(rng.Below(400)), i, true);
  for (int i = 0; i < dense; ++i) {
    const bool last = i + 1 == dense;
    // Steps of 36 seconds with at most 29 of jitter keep the order here too. The last entry gets
    // neither jitter nor fraction, and the one before it lies at least six seconds earlier even
    // with the longest fraction, so nothing passes newest. Numbering goes on from the sparse part,
    // giving ids log-100500 to log-101099.
    add(newest - (dense - 1 - i) * 36 + static_cast<int64_t>(last ? 0 : rng.Below(30)), sparse + i, !last);
  }
  logs.Add(entries);
}

}  // namespace

// The order of these calls is part of the seeded data, because all four share rng. Call this only
// once static initialization is over, as it reads namespace-scope strings and vectors that have to
// be constructed first.
void SeedDefaults(Store& store, LogStore& logs) {
  Rng rng;
  seedAdmin(store, rng);
  seedJobs(store, rng);
  seedDataLocations(store, rng);
  seedLogs(logs, rng);
}

}  // namespace sandbox
