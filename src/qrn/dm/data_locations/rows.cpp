// The "dm data-locations" tree: the data locations themselves and their
// lifecycle (deploy, upgrade, status, delete, purges), and the resources
// that live inside one data location, named by the required
// --data-location-name of each scoped group.
#include "qrn/dm/data_locations/rows.hpp"

#include <string>
#include <utility>

#include "complete/dm.hpp"
#include "qrn/dm/admin/job_executions.hpp"
#include "qrn/dm/data_locations/bodies.hpp"

namespace qrn::commands::dm::data_locations {
namespace {

using namespace rows;
using namespace complete::dm;

const std::string kScoped = InDm(collection::kDataLocations) + "/{--data-location-name}";

}  // namespace

const Row& Group() {
  static const Row group = {
      .path = "dm data-locations", .aliases = {"data-location"}, .request = "GET " + InDm(collection::kDataLocations)};
  return group;
}

void AddRows(std::vector<Row>& t) {
  const std::vector<Position> dataLocation = {From(KnownDataLocations)};
  const Opt scope = ScopeOption(Scope::DataLocations);

  // clang-format off
  Append(t, {
    {.path = "dm data-locations get", .usage = "<data-location-name>", .args = Exactly(1),
     .complete = dataLocation, .request = "GET {dm}/data-locations/{1}"},
    {.path = "dm data-locations upgrade", .usage = "<data-location-name>", .args = Exactly(1),
     .complete = dataLocation, .request = "POST {dm}/data-locations/{1}/upgrade"},
    // The warning comes before anything else, the read-only refusal included.
    {.path = "dm data-locations delete", .usage = "<data-location-name>", .args = Exactly(1),
     .complete = dataLocation, .request = "POST {dm}/data-locations/{1}/delete",
     .body = Json(R"({ "dropSchema": {--drop-schema} })"), .options = {Text("drop-schema")}, .confirm = true},
    // Deployments go to the module's internal API beside the REST root.
    {.path = "dm data-locations deploy", .usage = "<data-location-name>", .args = Exactly(1),
     .complete = dataLocation, .request = "POST {dm-api}/internal-datahub-manager/deployments",
     .body = Built(DeployBodyOf), .options = {Required(Text("data-source")), Required(Text("schema-version"))},
     .hidden = true},
    // The status list is offered, not enforced.
    {.path = "dm data-locations set-status", .usage = "<data-location-name> <status>", .args = Exactly(2),
     .complete = {From(KnownDataLocations), Fixed({"DL_READY", "MAINTENANCE"})},
     .request = "POST {dm}/data-locations/{1}/set-status", .body = Json(R"({ "status": {2} })")},
    {.path = "dm data-locations purge-jobs", .usage = "<data-location-name>", .args = Exactly(1),
     .complete = dataLocation, .request = "POST {dm}/data-locations/{1}/purge-jobs",
     .body = Built(admin::PurgeBodyOf), .options = admin::PurgeOptions(false), .confirm = true},
    {.path = "dm data-locations purge-deployment-history", .usage = "<data-location-name>", .args = Exactly(1),
     .complete = dataLocation, .request = "POST {dm}/data-locations/{1}/purge-deployment-history",
     .body = Built(DeploymentHistoryBodyOf),
     .options = {Text("min-deployment-date"), Text("max-deployment-date")}, .confirm = true},
  });

  Append(t, Expand({.path = "dm data-locations notification-policies", .aliases = {"notification-policy"},
              .url = kScoped + collection::kNotificationPolicies, .item = "<policy-name>", .known = KnownNotificationPolicies,
              .members = "get set set-all delete", .options = {scope}}));
  Append(t, {
    // Its texts live under a key of its own, which has no documentation link.
    {.path = "dm data-locations notification-policies test", .usage = "<policy-name>", .args = Exactly(1),
     .complete = {From(KnownNotificationPolicies)}, .request = "POST " + kScoped + collection::kNotificationPolicies + "/{1}/test",
     .key = "qrn.dm.data_locations.notification_policies.test"},
  });
  Append(t, Expand({.path = "dm data-locations continuous-loads", .aliases = {"continuous-load"},
              .url = kScoped + collection::kContinuousLoads, .item = "<load-name>", .known = KnownContinuousLoads,
              .members = "get set set-all delete", .options = {scope}}));
  Append(t, {
    {.path = "dm data-locations purge-schedule", .request = "GET " + kScoped + "/purge-schedule",
     .options = {scope}},
    {.path = "dm data-locations purge-schedule set", .aliases = {"replace"},
     .request = "PUT " + kScoped + "/purge-schedule", .body = Input()},
  });

  // Data notifications: configuration as a collection, and their run-time
  // control. --processing-status belongs to the listing alone.
  Append(t, Expand({.path = "dm data-locations data-notifications", .aliases = {"data-notification"},
              .url = kScoped + collection::kDataNotifications, .item = "<data-notification-name>",
              .known = KnownDataNotifications, .members = "get set set-all delete",
              .options = {scope, TextIn("processing-status", {"PROCESSING", "SUSPENDED", "SUSPENDING", "WAITING"})},
              .query = {{"$processingStatus", "--processing-status"}}}));
  const std::string notification = kScoped + collection::kDataNotifications + "/{1}";
  const std::vector<Position> notificationName = {From(KnownDataNotifications)};
  Append(t, {
    {.path = "dm data-locations data-notifications status", .usage = "<data-notification-name>",
     .aliases = {"get-status"}, .args = Exactly(1), .complete = notificationName,
     .request = "GET " + notification + "/status"},
    {.path = "dm data-locations data-notifications kill", .usage = "<data-notification-name>", .args = Exactly(1),
     .complete = notificationName, .request = "POST " + notification + "/kill"},
    {.path = "dm data-locations data-notifications resume", .usage = "<data-notification-name>", .args = Exactly(1),
     .complete = notificationName, .request = "POST " + notification + "/resume",
     .body = Json(R"({ "pendingNotificationsBehavior": {--pending-notifications-behavior} })"),
     .options = {Required(TextIn("pending-notifications-behavior", {"SKIP", "PROCESS_IN_ONE_BATCH"}))}},
    // send and logs declare the scope option again: their help lists it as
    // their own. It is the same value and still required.
    {.path = "dm data-locations data-notifications send", .usage = "<data-notification-name>", .args = Exactly(1),
     .complete = notificationName, .request = "POST " + notification + "/send", .body = Built(SendBodyOf),
     .options = {scope, Required(Int("low-batch-id")), Required(Int("high-batch-id")), Text("timestamp")}},
    {.path = "dm data-locations data-notifications logs", .usage = "<data-notification-name>", .aliases = {"log"},
     .args = Exactly(1), .complete = notificationName, .request = "GET " + notification + "/logs",
     .options = {scope}},
  });

  Append(t, {
    {.path = "dm data-locations jobs", .aliases = {"job-definition"}, .request = "GET " + kScoped + "/jobs",
     .options = {scope, TextsIn("job-type", JobTypes())}, .query = {{"jobType", "--job-type"}}},

    // The data location narrows the search through the path, as for every
    // other scoped command; the body is the admin search's.
    {.path = "dm data-locations job-executions", .aliases = {"job-execution"},
     .request = "POST:idempotent " + kScoped + "/job-executions/search", .body = Built(admin::SearchBodyOf),
     .options = [&] {
       std::vector<Opt> o = {scope};
       for (Opt& s : admin::SearchOptions()) o.push_back(std::move(s));
       return o;
     }()},

    {.path = "dm data-locations loads", .aliases = {"load"}, .request = "GET " + kScoped + "/loads",
     .options = {scope}},
    {.path = "dm data-locations loads get", .usage = "<load-id>", .args = Exactly(1),
     .request = "GET " + kScoped + "/loads/{1}"},

    {.path = "dm data-locations integration-batches", .aliases = {"integration-batch"},
     .request = "GET " + kScoped + "/integration-batches", .options = {scope}},
    {.path = "dm data-locations integration-batches get", .usage = "<batch-id>", .args = Exactly(1),
     .request = "GET " + kScoped + "/integration-batches/{1}"},

    {.path = "dm data-locations deployments", .aliases = {"deployment"},
     .request = "GET " + kScoped + "/deployments", .options = {scope}},
    {.path = "dm data-locations deployments get", .usage = "<uuid>", .args = Exactly(1),
     .request = "GET " + kScoped + "/deployments/{1}"},
  });
  // clang-format on
}

}  // namespace qrn::commands::dm::data_locations
