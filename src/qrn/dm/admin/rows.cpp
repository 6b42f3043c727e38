// The "dm admin" tree: configuration resources, archives, the execution
// engine and the integration batch poller. One row per command, in the words
// of the platform's API reference; a collection of the usual shape is one
// Collection line.
#include "qrn/dm/admin/rows.hpp"

#include <algorithm>
#include <string>

#include "api/api.hpp"
#include "complete/dm.hpp"
#include "qrn/dm/admin/job_executions.hpp"

namespace qrn::commands::dm::admin {
namespace {

using namespace rows;
using namespace complete::dm;
using namespace complete::dm::collection;

// The URL template of a collection whose names are listed for completion.
// The roles a user does not hold yet, in the server's order. A user name
// that could not be sent offers nothing (not every role).
std::vector<std::string> rolesNotAssigned(const std::vector<std::string>& args) {
  // Checked before either lookup, because an empty list of assigned roles would let every role
  // through the filter below.
  if (!api::PathValue(args[0], true)) return {};
  const std::vector<std::string> roles = KnownRoles();
  const std::vector<std::string> assigned = KnownAssignedRoles(args[0]);
  std::vector<std::string> out;
  // Walks the full list and not the assigned one, which keeps the server's order: roles A, B, C
  // with B assigned give A, C. Only args[0] is read, so roles typed as later arguments are not
  // taken out here.
  for (const std::string& role : roles)
    if (std::find(assigned.begin(), assigned.end(), role) == assigned.end()) out.push_back(role);
  return out;
}

// Nothing is subtracted here, so an empty lookup offers nothing and the name needs no check like
// the one in rolesNotAssigned.
std::vector<std::string> rolesAssigned(const std::vector<std::string>& args) { return KnownAssignedRoles(args[0]); }

}  // namespace

const Row& Group() {
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // for callers.
  static const Row group = {.path = "dm admin"};
  return group;
}

void AddRows(std::vector<Row>& t) {
  const Scope cluster = Scope::Cluster;

  // clang-format off
  Append(t, Expand({.path = "dm admin api-keys", .aliases = {"api-key"}, .url = InDm(kApiKeys), .item = "<key-name>",
              .known = KnownApiKeys, .members = "get set set-all delete"}));
  Append(t, {
    // The answer is the only copy of the new key the platform ever gives.
    {.path = "dm admin api-keys create", .args = Exactly(0), .request = "POST " + InDm(kApiKeys), .body = Input(),
     .secretMembers = {"key"}},
  });

  Append(t, Expand({.path = "dm admin datasources", .aliases = {"datasource"}, .url = InDm(kDatasources),
              .item = "<datasource-name>", .known = KnownDatasources, .members = "get set update set-all delete"}));
  Append(t, {
    {.path = "dm admin datasources test", .usage = "<datasource-name>", .args = Exactly(1),
     .complete = {From(KnownDatasources)}, .request = "POST " + InDm(kDatasources) + "/{1}/test",
     .options = {Text("environment-id")}, .query = {{"environmentId", "--environment-id"}}},

    {.path = "dm admin info", .aliases = {"information"}, .request = "GET {dm}/admin/info"},

    {.path = "dm admin job-definitions", .aliases = {"job-definition"}},
    {.path = "dm admin job-definitions get", .usage = "<uuid>", .args = Exactly(1),
     .request = "GET {dm}/admin/job-definitions/{1}"},

    {.path = "dm admin logging", .request = "GET {dm}/admin/logging"},
    {.path = "dm admin logging set", .aliases = {"replace"}, .request = "PUT {dm}/admin/logging", .body = Input()},
    {.path = "dm admin logging reset", .request = "POST {dm}/admin/logging/reset"},
  });
  Append(t, Expand({.path = "dm admin notification-servers", .aliases = {"notification-server"},
              .url = InDm(kNotificationServers), .item = "<notification-server-name>",
              .known = KnownNotificationServers, .members = "get set set-all delete"}));
  Append(t, {
    {.path = "dm admin notification-servers test", .usage = "<notification-server-name>", .args = Exactly(1),
     .complete = {From(KnownNotificationServers)}, .request = "POST " + InDm(kNotificationServers) + "/{1}/test",
     .options = {Texts("recipient")}, .query = {{"recipient", "--recipient"}}},
  });
  Append(t, Expand({.path = "dm admin plugin-bundles", .aliases = {"plugins", "plugin", "plugin-bundle"},
              .url = InDm(kPluginBundles), .item = "<plugin-name>", .known = KnownPluginBundles,
              .members = "get delete"}));
  Append(t, {
    {.path = "dm admin plugin-bundles export", .usage = "<plugin-name>", .args = Exactly(1),
     .complete = {From(KnownPluginBundles)}, .request = "GET " + InDm(kPluginBundles) + "/{1}/jar",
     .transfer = Transfer::Download},
    {.path = "dm admin plugin-bundles import", .request = "POST {dm}/admin/plugin-bundle-import", .body = Input(),
     .transfer = Transfer::Upload},

    {.path = "dm admin properties", .request = "GET {dm}/admin/properties"},
    {.path = "dm admin properties set", .aliases = {"replace"}, .request = "PUT {dm}/admin/properties",
     .body = Input()},

    {.path = "dm admin repository", .request = "GET {dm}/admin/repository"},
    {.path = "dm admin repository upgrade", .request = "POST {dm}/admin/repository/upgrade"},
  });
  Append(t, Expand({.path = "dm admin rest-clients", .aliases = {"rest-client"}, .url = InDm(kRestClients),
              .item = "<rest-client-name>", .known = KnownRestClients, .members = "get set set-all delete"}));
  Append(t, {
    {.path = "dm admin rest-clients test", .usage = "<rest-client-name>", .args = Exactly(1),
     .complete = {From(KnownRestClients)}, .request = "POST " + InDm(kRestClients) + "/{1}/test", .body = Input()},

    {.path = "dm admin role-mapping", .request = "GET {dm}/admin/role-mapping"},
    {.path = "dm admin role-mapping set", .aliases = {"replace"}, .request = "PUT {dm}/admin/role-mapping",
     .body = Input()},
  });
  Append(t, Expand({.path = "dm admin roles", .aliases = {"role"}, .url = InDm(kRoles), .item = "<role-name>",
              .known = KnownRoles, .members = "get set set-all delete"}));
  Append(t, {
    {.path = "dm admin status", .request = "GET {dm}/admin/status"},

    {.path = "dm admin users", .aliases = {"user"}, .request = "GET " + InDm(kUsers)},
    {.path = "dm admin users get", .usage = "<user-name>", .args = Exactly(1), .complete = {From(KnownUsers)},
     .request = "GET " + InDm(kUsers) + "/{1}"},
    {.path = "dm admin users assign", .usage = "<user-name> <role-name> [<role-name>]", .args = AtLeast(2),
     .complete = {From(KnownUsers), rolesNotAssigned}, .completeRest = true,
     .request = "POST " + InDm(kUsers) + "/{1}/assign", .body = ArgsArray(2)},
    {.path = "dm admin users unassign", .usage = "<user-name> <role-name> [<role-name>]", .args = AtLeast(2),
     .complete = {From(KnownUsers), rolesAssigned}, .completeRest = true,
     .request = "POST " + InDm(kUsers) + "/{1}/unassign", .body = ArgsArray(2)},
  });
  Append(t, Expand({.path = "dm admin variable-providers", .aliases = {"variable-provider"},
              .url = InDm(kVariableProviders), .item = "<provider-name>", .known = KnownVariableProviders,
              .members = "get set set-all delete test"}));

  // Archives: raw bytes both ways.
  Append(t, {
    {.path = "dm admin image-libraries", .aliases = {"image-library"}, .request = "GET " + InDm(kImageLibraries),
     .options = {TextIn("include", {"ALL", "USER", "BUILTIN"})}, .query = {{"include", "--include"}}},
    {.path = "dm admin image-libraries export", .usage = "<library-name>", .args = Exactly(1),
     .complete = {From(KnownImageLibraries)}, .request = "GET " + InDm(kImageLibraries) + "/{1}",
     .transfer = Transfer::Download},
    {.path = "dm admin image-libraries import", .usage = "<library-name>", .args = Exactly(1),
     .complete = {From(KnownImageLibraries)}, .request = "PUT " + InDm(kImageLibraries) + "/{1}", .body = Input(),
     .transfer = Transfer::Upload},

    {.path = "dm admin translations", .request = "GET {dm}/admin/translations", .transfer = Transfer::Download},
    {.path = "dm admin translations set", .aliases = {"replace"}, .request = "POST {dm}/admin/translations",
     .body = Input(), .transfer = Transfer::Upload},
  });

  // The execution engine and its clusters' queues, and the batch poller.
  Append(t, {
    {.path = "dm admin execution-engine", .request = "GET {dm}/admin/execution-engine"},
    {.path = "dm admin execution-engine start", .request = "POST {dm}/admin/execution-engine/start"},
    {.path = "dm admin execution-engine stop", .request = "POST {dm}/admin/execution-engine/stop"},
    {.path = "dm admin execution-engine clusters", .aliases = {"cluster"},
     .request = "GET " + InDm(kClusters)},
    {.path = "dm admin execution-engine clusters get", .usage = "<cluster-name>", .args = Exactly(1),
     .complete = {From(KnownExecutionEngineClusters)}, .request = "GET " + InDm(kClusters) + "/{1}"},
    {.path = "dm admin execution-engine clusters queues", .aliases = {"queue"},
     .request = "GET " + InDm(kClusters) + "/{--cluster-name}" + kQueues, .options = {ScopeOption(cluster)}},
  });
  const std::string queue = InDm(kClusters) + "/{--cluster-name}" + kQueues + "/{1}";
  const std::vector<Position> queues = {From(KnownExecutionEngineQueues)};
  Append(t, {
    {.path = "dm admin execution-engine clusters queues get", .usage = "<queue-name>", .args = Exactly(1),
     .complete = queues, .request = "GET " + queue},
    {.path = "dm admin execution-engine clusters queues enable-suspend-on-error", .usage = "<queue-name>",
     .args = Exactly(1), .complete = queues, .request = "POST " + queue + "/enable-suspend-on-error"},
    {.path = "dm admin execution-engine clusters queues disable-suspend-on-error", .usage = "<queue-name>",
     .args = Exactly(1), .complete = queues, .request = "POST " + queue + "/disable-suspend-on-error"},
    {.path = "dm admin execution-engine clusters queues cancel", .usage = "<queue-name>",
     .args = Exactly(1), .complete = queues, .request = "POST " + queue + "/cancel"},
    {.path = "dm admin execution-engine clusters queues suspend", .usage = "<queue-name>",
     .args = Exactly(1), .complete = queues, .request = "POST " + queue + "/suspend"},
    {.path = "dm admin execution-engine clusters queues resume", .usage = "<queue-name>",
     .args = Exactly(1), .complete = queues, .request = "POST " + queue + "/resume"},
  });
  Append(t, {
    {.path = "dm admin integration-batch-poller", .request = "GET {dm}/admin/integration-batch-poller"},
    {.path = "dm admin integration-batch-poller start", .request = "POST {dm}/admin/integration-batch-poller/start"},
    {.path = "dm admin integration-batch-poller stop", .request = "POST {dm}/admin/integration-batch-poller/stop"},
    {.path = "dm admin integration-batch-poller configuration", .aliases = {"config"},
     .request = "GET {dm}/admin/integration-batch-poller/configuration"},
    // Replaced with POST, not the PUT of the other "set" commands.
    {.path = "dm admin integration-batch-poller configuration set", .aliases = {"replace"},
     .request = "POST {dm}/admin/integration-batch-poller/configuration", .body = Input()},
  });
  // clang-format on

  // The search and purge of job executions, with their body builders.
  AddJobExecutionRows(t);
}

}  // namespace qrn::commands::dm::admin
