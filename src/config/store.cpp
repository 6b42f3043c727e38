// The run's configuration: loading it at start-up, the current profile, and
// the operations that read profiles.
#include <string>
#include <utility>
#include <vector>

#include "config/config.hpp"
#include "config/internal.hpp"
#include "i18n/i18n.hpp"
#include "pr/pr.hpp"
#include "utils/utf8.hpp"

namespace qrn::config {

namespace detail {

// Holds the run's single State in a function-local static and answers configuration reads from it.
// Readers that go through cfg() load the file on first use, and Load() also sets the current
// profile name. currentProfile() looks that name up and hands out a copy, from which the small
// readers take one field. The Require functions end in pr::Fail when the field they need is empty,
// so their callers get a usable value.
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

// Returns a copy, so a caller such as RenameProfile() can erase the entry and still hold its
// profile. The last line relies on pr::Fail not returning.
Profile requireProfile(const Configuration& c, const std::string& name) {
  const auto it = c.profiles.find(name);
  if (it == c.profiles.end()) pr::Fail(i18n::GetP("error.profile_not_found", {{"Profile", name}}));
  return it->second;
}

size_t firstNonUtf8(std::string_view text) { return utils::FirstNonUtf8(text); }

void failInvalid(const std::string& path, const std::string& why) {
  pr::Fail(i18n::GetP("qrn.profiles.invalid-config", {{"File", path}, {"Error", why}}));
}

}  // namespace detail

using namespace detail;

namespace {

// The current profile, or one with every field empty when the current name
// names no profile.
Profile currentProfile() {
  // cfg() comes first because a first load sets the current name used by the lookup below.
  const auto& c = cfg();
  const auto it = c.profiles.find(state().current);
  return it == c.profiles.end() ? Profile{} : it->second;
}

// The API key as the status line shows it: its first four characters and
// "***" when it has more than four, else "***" alone; never the whole key.
// Characters are UTF-8 sequences (a byte outside one counts as one), so the
// cut never splits a character.
std::string maskApiKey(const std::string& key) {
  const auto* p = reinterpret_cast<const unsigned char*>(key.data());
  size_t end = 0, chars = 0;
  for (size_t i = 0; i < key.size(); ++chars) {
    // Set when a fifth character begins. For "abcdef" this happens at i = 4 and chars ends at 6,
    // giving "abcd***"; "abcd" ends with chars at 4 and shows "***".
    if (chars == 4) end = i;
    const size_t len = utils::Utf8SeqLen(p + i, key.size() - i);
    i += len == 0 ? 1 : len;
  }
  return chars > 4 ? key.substr(0, end) + "***" : "***";
}

}  // namespace

// ---- start-up and profile selection -------------------------------------------

void Load() {
  State& s = state();
  // Set before the work, so a cfg() call made during loading returns instead of starting another
  // load.
  s.loaded = true;
  const std::string path = ConfigPath();
  std::string text;
  // Any failed read, not just a missing file, gives the fresh configuration, in memory only.
  // update() reads the file again before it saves.
  if (!readFile(path, text)) {
    s.cfg = fresh();
  } else if (const std::string why = Parse(text, s.cfg); !why.empty()) {
    failInvalid(path, why);
  }
  // Replaces any name set earlier, so a profile has to be chosen after loading.
  s.current = s.cfg.defaultProfile;
}

void SelectProfile(const std::string& name) {
  // Called for its failure on an unknown name; the copy is dropped. Its cfg() argument also forces
  // the load before the name is set.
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

// Gives one entry per profile, so shared and empty URLs appear as they are.
std::vector<std::string> KnownBaseUrls() {
  std::vector<std::string> urls;
  for (const auto& [name, p] : cfg().profiles) urls.push_back(p.baseUrl);
  return urls;
}

const std::string& DefaultProfile() { return cfg().defaultProfile; }

// Tells a missing profile from an empty one, which currentProfile() does not.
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
  // The user name may be the identity server's, the URL anything typed: each
  // stays on the status line.
  const std::string shownProfile = pr::InlineText(profile), url = pr::InlineText(p.baseUrl);
  if (p.authenticationMethod == "password" && !p.token.empty())
    return i18n::GetP("misc.authenticated_with_password",
                      {{"Profile", shownProfile}, {"URL", url}, {"Username", pr::InlineText(p.username)}});
  if (p.authenticationMethod == "api_key" && !p.apiKey.empty()) {
    return i18n::GetP("misc.authenticated_with_api_key",
                      {{"Profile", shownProfile}, {"URL", url}, {"APIKey", maskApiKey(p.apiKey)}});
  }
  if (!p.baseUrl.empty()) return i18n::GetP("misc.not_authenticated", {{"Profile", shownProfile}, {"URL", url}});
  return i18n::GetP("misc.never_authenticated", {{"Profile", shownProfile}});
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
  // An override needs no base URL: "host/" becomes "host/api/rest". Without one, base URL "host"
  // gives "host/dm/api/rest".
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
