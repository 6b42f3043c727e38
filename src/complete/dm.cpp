#include "complete/dm.hpp"

#include <exception>
#include <optional>
#include <utility>

#include "api/api.hpp"
#include "auth/auth.hpp"
#include "config/config.hpp"
#include "http/http.hpp"
#include "json/json.hpp"

namespace qrn::complete::dm {
namespace {

// The profile asked for names no profile: listings give nothing.
bool& noSuchProfile() {
  static bool value = false;
  return value;
}

// The answer to GET `path` below the DM REST root with the profile's
// credentials and no other header, parsed; nullopt on any failure.
std::optional<json::Document> fetch(const std::string& path) {
  if (noSuchProfile()) return std::nullopt;
  const std::string url = config::RequireDmApiUrl() + path;
  // Only the identity server's own failures are swallowed here, the profile
  // checks end the run as usual. A kept token the platform refuses is
  // dropped and the list asked once more (auth's rule).
  auth::Credential credential;
  try {
    credential = auth::AuthorizationHeader();
  } catch (const std::exception&) {
    return std::nullopt;
  }
  try {
    http::Response r = auth::SendRetryingRefusedToken(
        credential,
        [&url](const auth::Credential& c, bool) {
          return http::Send("GET", url, {{c.name, c.value}});
        },
        [] { return true; });
    return json::ParseCopy(std::move(r.body), {.sortMembers = false});
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

void ListWithProfile(const std::string& name) {
  noSuchProfile() = false;
  if (name.empty()) return;
  if (config::FindProfile(name)) {
    config::SetCurrentProfile(name);
  } else {
    noSuchProfile() = true;
  }
}

void Reset() {
  noSuchProfile() = false;
  for (std::string* scope :
       {&DataLocationScope(), &ProbesDataLocationScope(), &WorkflowsDataLocationScope(), &ClusterScope()})
    scope->clear();
}

std::string& DataLocationScope() {
  static std::string value;
  return value;
}
std::string& ProbesDataLocationScope() {
  static std::string value;
  return value;
}
std::string& WorkflowsDataLocationScope() {
  static std::string value;
  return value;
}
std::string& ClusterScope() {
  static std::string value;
  return value;
}

std::vector<std::string> KnownNames(const std::string& path) {
  const auto doc = fetch(path);
  if (!doc || !doc->Root().IsArray()) return {};
  std::vector<std::string> names;
  const json::Node list = doc->Root();
  for (size_t i = 0; i < list.Size(); ++i) {
    const json::Node item = list[i];
    if (!item.IsObject()) return {};
    // A missing or null name is an empty one; a name that is not a text
    // means the answer is not a list of these records at all.
    const auto name = item.Get("name");
    if (name && !name->IsString() && !name->IsNull()) return {};
    names.push_back(name && name->IsString() ? name->AsString() : std::string());
  }
  return names;
}

std::vector<std::string> KnownNamesAt(const std::string& prefix, const std::string& value, const std::string& suffix) {
  const auto inPath = api::PathValue(value, true);
  if (!inPath) return {};
  return KnownNames(prefix + *inPath + suffix);
}

using namespace collection;

std::vector<std::string> KnownApiKeys() { return KnownNames(kApiKeys); }
std::vector<std::string> KnownContinuousLoads() {
  return KnownNamesAt(std::string(kDataLocations) + "/", DataLocationScope(), kContinuousLoads);
}
std::vector<std::string> KnownDashboardApplications() { return KnownNames(kDashboardApplications); }
std::vector<std::string> KnownDataLocations() { return KnownNames(kDataLocations); }
std::vector<std::string> KnownDataNotifications() {
  return KnownNamesAt(std::string(kDataLocations) + "/", DataLocationScope(), kDataNotifications);
}
std::vector<std::string> KnownDatasources() { return KnownNames(kDatasources); }
std::vector<std::string> KnownExecutionEngineClusters() { return KnownNames(kClusters); }
std::vector<std::string> KnownExecutionEngineQueues() {
  return KnownNamesAt(std::string(kClusters) + "/", ClusterScope(), kQueues);
}
// Libraries are listed with the API key record: only "name" is read.
std::vector<std::string> KnownImageLibraries() { return KnownNames(kImageLibraries); }
std::vector<std::string> KnownNotificationPolicies() {
  return KnownNamesAt(std::string(kDataLocations) + "/", DataLocationScope(), kNotificationPolicies);
}
std::vector<std::string> KnownNotificationServers() { return KnownNames(kNotificationServers); }
std::vector<std::string> KnownPluginBundles() { return KnownNames(kPluginBundles); }
std::vector<std::string> KnownRestClients() { return KnownNames(kRestClients); }
std::vector<std::string> KnownRoles() { return KnownNames(kRoles); }
std::vector<std::string> KnownUsers() { return KnownNames(kUsers); }
std::vector<std::string> KnownVariableProviders() { return KnownNames(kVariableProviders); }

std::vector<std::string> KnownAssignedRoles(const std::string& user) {
  const auto inPath = api::PathValue(user, true);
  if (!inPath) return {};
  const auto doc = fetch(std::string(kUsers) + "/" + *inPath);
  if (!doc || !doc->Root().IsObject()) return {};
  const auto roles = doc->Root().Get("roles");
  if (!roles || !roles->IsArray()) return {};
  std::vector<std::string> out;
  for (size_t i = 0; i < roles->Size(); ++i) {
    const json::Node role = (*roles)[i];
    if (!role.IsString()) return {};
    out.push_back(role.AsString());
  }
  return out;
}

std::vector<std::string> JobTypes() { return {"INSTALL_DDL_JOB", "INTEGRATION_JOB", "PURGE_JOB"}; }
std::vector<std::string> JobStatus() {
  return {"DONE", "ERROR", "RUNNING", "STOPPED", "STARTING", "SUSPENDED", "WARNING"};
}

}  // namespace qrn::complete::dm
