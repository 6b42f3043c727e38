// The run's configuration: loading it at start-up, the current profile, and
// the operations that read profiles.
#include <string>
#include <utility>
#include <vector>

#include "config/internal.hpp"
#include "i18n/i18n.hpp"
#include "pr/pr.hpp"

namespace qrn::config {

namespace detail {

State& state() {
  static State s;
  return s;
}

Configuration fresh() {
  Configuration c;
  c.profiles.emplace("default", Profile{});
  c.defaultProfile = "default";
  return c;
}

Configuration& cfg() {
  if (!state().loaded) Load();
  return state().cfg;
}

Profile requireProfile(const Configuration& c, const std::string& name) {
  const auto it = c.profiles.find(name);
  if (it == c.profiles.end()) pr::Fail(i18n::GetP("error.profile_not_found", {{"Profile", name}}));
  return it->second;
}

void failInvalid(const std::string& path, const std::string& why) {
  pr::Fail(i18n::GetP("qrn.profiles.invalid-config", {{"File", path}, {"Error", why}}));
}

}  // namespace detail

using namespace detail;

namespace {

// The current profile, or one with every field empty when the current name
// names no profile.
Profile currentProfile() {
  const auto& c = cfg();
  const auto it = c.profiles.find(state().current);
  return it == c.profiles.end() ? Profile{} : it->second;
}

}  // namespace

// ---- start-up and profile selection -------------------------------------------

void Load() {
  State& s = state();
  s.loaded = true;
  const std::string path = ConfigPath();
  std::string text;
  if (!readFile(path, text)) {
    s.cfg = fresh();
  } else if (const std::string why = Parse(text, s.cfg); !why.empty()) {
    failInvalid(path, why);
  }
  s.current = s.cfg.defaultProfile;
}

void SelectProfile(const std::string& name) {
  requireProfile(cfg(), name);
  SetCurrentProfile(name);
}

void SetCurrentProfile(const std::string& name) { state().current = name; }
const std::string& CurrentProfile() { return state().current; }

// ---- reading --------------------------------------------------------------------

std::vector<std::string> KnownProfiles() {
  std::vector<std::string> names;
  for (const auto& [name, p] : cfg().profiles) names.push_back(name);
  return names;
}

std::vector<std::string> KnownBaseUrls() {
  std::vector<std::string> urls;
  for (const auto& [name, p] : cfg().profiles) urls.push_back(p.baseUrl);
  return urls;
}

const std::string& DefaultProfile() { return cfg().defaultProfile; }

std::optional<Profile> FindProfile(const std::string& name) {
  const auto it = cfg().profiles.find(name);
  if (it == cfg().profiles.end()) return std::nullopt;
  return it->second;
}

Method AuthenticationMethod() {
  Profile p = currentProfile();
  if (p.authenticationMethod.empty()) return {"", i18n::Get("error.no_authentication_method")};
  return {std::move(p.authenticationMethod), ""};
}

std::string AuthenticationMessage(const std::string& name) {
  const std::string profile = name.empty() ? state().current : name;
  const Profile p = requireProfile(cfg(), profile);
  if (p.authenticationMethod == "password" && !p.token.empty())
    return i18n::GetP("misc.authenticated_with_password",
                      {{"Profile", profile}, {"URL", p.baseUrl}, {"Username", p.username}});
  if (p.authenticationMethod == "api_key" && !p.apiKey.empty()) {
    // Never show the whole key: a short key is hidden entirely.
    const std::string masked = p.apiKey.size() > 4 ? p.apiKey.substr(0, 4) + "***" : "***";
    return i18n::GetP("misc.authenticated_with_api_key",
                      {{"Profile", profile}, {"URL", p.baseUrl}, {"APIKey", masked}});
  }
  if (!p.baseUrl.empty()) return i18n::GetP("misc.not_authenticated", {{"Profile", profile}, {"URL", p.baseUrl}});
  return i18n::GetP("misc.never_authenticated", {{"Profile", profile}});
}

std::string BaseUrl() { return currentProfile().baseUrl; }
bool ReadOnly() { return currentProfile().readOnly; }
std::string Username() { return currentProfile().username; }

std::string RequireBaseUrl() {
  std::string url = currentProfile().baseUrl;
  if (url.empty()) pr::Fail(i18n::Get("error.no_base_url"));
  return url;
}

std::string RequireDmApiUrl() {
  if (std::string dm = currentProfile().overriddenDMUrl; !dm.empty())
    return trimTrailingSlashes(std::move(dm)) + "/api/rest";
  return RequireBaseUrl() + "/dm/api/rest";
}

std::string RequireDgApiUrl() { return RequireBaseUrl() + "/api/pqg/v1"; }

std::string RequireToken() {
  std::string token = currentProfile().token;
  if (token.empty()) pr::Fail(i18n::Get("error.no_token"));
  return token;
}

std::string RequireApiKey() {
  std::string key = currentProfile().apiKey;
  if (key.empty()) pr::Fail(i18n::Get("error.no_api_key"));
  return key;
}

}  // namespace qrn::config
