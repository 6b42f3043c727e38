#pragma once
// Names that exist on the server, for shell completion, and the scope values
// that name the data location or cluster a subtree of commands works on.
//
// A listing never fails loudly: anything that goes wrong gives an empty list
// (only the profile and authentication checks may end the run). Nothing is
// cached: every completion lists afresh.
#include <string>
#include <vector>

namespace qrn::complete::dm {

// ---- the profile listed with ---------------------------------------------------
// A completion request lists with the profile the command would run with:
// `name` (empty: the current one). A name that is no profile makes every
// listing empty, without a word: completion never fails loudly.
void ListWithProfile(const std::string& name);

// Every scope value empty and the current profile listed with, as at start.
void Reset();

// ---- scope values ------------------------------------------------------------
// Each is empty until its option is read from the command line; the parser
// writes them, run steps and the scoped lists below read them.

// --data-location-name of the `dm data-locations` groups.
std::string& DataLocationScope();
// --data-location-name of `dm probes data-locations`.
std::string& ProbesDataLocationScope();
// --data-location-name of `dm workflows`.
std::string& WorkflowsDataLocationScope();
// --cluster-name of `dm admin execution-engine clusters queues`.
std::string& ClusterScope();

// ---- the collections listed ------------------------------------------------------
// Paths below the DM REST root of the collections whose names are listed.
// The rows of these collections take their URLs from here ("{dm}" and the
// path), so that a list asks the very collection its commands address.
namespace collection {
inline constexpr char kApiKeys[] = "/admin/api-keys";
inline constexpr char kDatasources[] = "/admin/datasources";
inline constexpr char kClusters[] = "/admin/execution-engine/clusters";
inline constexpr char kQueues[] = "/queues";  // below a cluster
inline constexpr char kImageLibraries[] = "/admin/image-libraries";
inline constexpr char kNotificationServers[] = "/admin/notification-servers";
inline constexpr char kPluginBundles[] = "/admin/plugin-bundles";
inline constexpr char kRestClients[] = "/admin/rest-clients";
inline constexpr char kRoles[] = "/admin/roles";
inline constexpr char kUsers[] = "/admin/users";
inline constexpr char kVariableProviders[] = "/admin/variable-providers";
inline constexpr char kDashboardApplications[] = "/dashboards/applications";
inline constexpr char kDataLocations[] = "/data-locations";
// Below a data location.
inline constexpr char kContinuousLoads[] = "/continuous-loads";
inline constexpr char kDataNotifications[] = "/data-notifications";
inline constexpr char kNotificationPolicies[] = "/notification-policies";
}  // namespace collection

// ---- listings -----------------------------------------------------------------

std::vector<std::string> KnownApiKeys();
std::vector<std::string> KnownContinuousLoads();  // of the data location in DataLocationScope()
std::vector<std::string> KnownDashboardApplications();
std::vector<std::string> KnownDataLocations();
std::vector<std::string> KnownDataNotifications();  // of the data location in DataLocationScope()
std::vector<std::string> KnownDatasources();
std::vector<std::string> KnownExecutionEngineClusters();
std::vector<std::string> KnownExecutionEngineQueues();  // of the cluster in ClusterScope()
std::vector<std::string> KnownImageLibraries();
std::vector<std::string> KnownNotificationPolicies();  // of the data location in DataLocationScope()
std::vector<std::string> KnownNotificationServers();
std::vector<std::string> KnownPluginBundles();
std::vector<std::string> KnownRestClients();
std::vector<std::string> KnownRoles();
std::vector<std::string> KnownUsers();
// The "roles" of one user.
std::vector<std::string> KnownAssignedRoles(const std::string& user);
std::vector<std::string> KnownVariableProviders();

// The "name" of every element of the JSON array answered for `path` below the
// DM REST root, in the server's order (duplicates and empty names kept).
std::vector<std::string> KnownNames(const std::string& path);

// KnownNames of `prefix` + `value` + `suffix`, where `value` came from the
// user (a scope option, a user name): no names and no request when it is
// empty or may not go into a path (api::PathValue).
std::vector<std::string> KnownNamesAt(const std::string& prefix, const std::string& value, const std::string& suffix);

// ---- fixed lists ------------------------------------------------------------------

std::vector<std::string> JobTypes();
std::vector<std::string> JobStatus();

}  // namespace qrn::complete::dm
