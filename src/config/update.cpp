// Changes to the configuration: each one is made under the file's lock,
// applied to the file as it is on disk at that moment, and saved at once.
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "config/config.hpp"
#include "config/internal.hpp"
#include "env/env.hpp"
#include "i18n/i18n.hpp"
#include "pr/pr.hpp"
#include "utils/utils.hpp"

namespace qrn::config {

using namespace detail;

namespace {

// Applies one change to the configuration as it is on disk now, under the
// lock, saves it, and makes the result the run's configuration. `change` may
// end the process with a message; nothing is written then. A change that
// also takes the token cache may edit it; either way the cache loses the
// entries the new configuration has made unusable (a logout, a new login, a
// profile renamed or deleted), so no stale access token outlives its login.
template <class Change>
void update(Change&& change) {
  const std::string path = ConfigPath();
  FileLock lock(path);
  Configuration c;
  std::string text;
  const bool existed = readFile(path, text);
  if (existed) {
    if (const std::string why = Parse(text, c); !why.empty()) failInvalid(path, why);
  } else if (errno == ENOENT) {
    c = fresh();
  } else {
    // Saving over a file we could not read would throw its profiles away.
    throw utils::Unexpected("cannot read " + path + ": " + std::strerror(errno));
  }
  const Configuration onDisk = c;
  const TokenCache before = readTokenCache();
  TokenCache cache = before;
  if constexpr (std::is_invocable_v<Change, Configuration&, TokenCache&>) {
    change(c, cache);
  } else {
    change(c);
  }
  // A change that changed nothing (a token another run had just cached)
  // leaves the file alone.
  if (!existed || c != onDisk) replaceFile(path, Render(c));
  pruneTokenCache(cache, c);
  saveTokenCache(cache, before);
  cfg() = std::move(c);
}

// A new profile name must be UTF-8 text: the file is YAML, which cannot hold
// a stray byte, and writing it as U+FFFD would give the profile another name
// than the one the user typed.
void requireWritableName(const std::string& name) {
  if (firstNonUtf8(name) != std::string_view::npos)
    pr::Fail(i18n::GetP("qrn.profiles.invalid-name", {{"Profile", name}}));
}

}  // namespace

void SetDefaultProfile(const std::string& name) {
  requireWritableName(name);
  update([&](Configuration& c) {
    c.profiles.try_emplace(name);
    c.defaultProfile = name;
  });
}

void SetReadOnly(const std::string& name, bool readOnly) {
  update([&](Configuration& c) {
    requireProfile(c, name);
    c.profiles[name].readOnly = readOnly;
  });
}

void DeleteProfile(const std::string& name) {
  update([&](Configuration& c) {
    if (name == c.defaultProfile) pr::Fail(i18n::Get("error.cannot_delete_default_profile"));
    c.profiles.erase(name);
  });
}

void RenameProfile(const std::string& oldName, const std::string& newName) {
  requireWritableName(newName);
  update([&](Configuration& c) {
    if (c.profiles.count(newName) != 0) pr::Fail(i18n::GetP("error.profile_already_exists", {{"Profile", newName}}));
    Profile p = requireProfile(c, oldName);
    c.profiles.erase(oldName);
    c.profiles.emplace(newName, std::move(p));
    if (c.defaultProfile == oldName) c.defaultProfile = newName;
  });
}

void LoginWithApiKey(const std::string& apiKey, const std::string& url) {
  const std::string name = state().current;
  update([&](Configuration& c) {
    Profile p = requireProfile(c, name);
    p.authenticationMethod = "api_key";
    p.apiKey = apiKey;
    p.baseUrl = trimTrailingSlashes(url);
    c.profiles[name] = std::move(p);
  });
}

void LoginWithToken(const std::string& username, const std::string& token, const std::string& url,
                    const std::optional<CachedToken>& access) {
  const std::string name = state().current;
  update([&](Configuration& c, TokenCache& cache) {
    Profile p = requireProfile(c, name);
    p.authenticationMethod = "password";
    p.username = username;
    p.token = token;
    p.baseUrl = trimTrailingSlashes(url);
    if (access && !token.empty()) cache.tokens[name] = {p.baseUrl, tokenFingerprint(token), *access};
    c.profiles[name] = std::move(p);
  });
}

Access RotateToken(const std::function<bool(const CachedToken&)>& reuse,
                   const std::function<Rotation(const std::string&)>& refresh) {
  const std::string name = state().current;
  Access access;
  bool sent = false;
  try {
    update([&](Configuration& c, TokenCache& cache) {
      // The token on disk now, not the one read at start-up: another run of
      // this profile may have rotated it meanwhile, and cached what it got.
      const auto it = c.profiles.find(name);
      Profile p = it == c.profiles.end() ? Profile{} : it->second;
      if (p.token.empty()) pr::Fail(i18n::Get("error.no_token"));
      const std::string fingerprint = tokenFingerprint(p.token);
      if (const auto e = cache.tokens.find(name); reuse && e != cache.tokens.end() && e->second.baseUrl == p.baseUrl &&
                                                  e->second.fingerprint == fingerprint && reuse(e->second.token)) {
        access = {e->second.token.accessToken, true};
        return;
      }
      // The identity server revokes the token it is shown as it issues the
      // next one: a file that could not take the new token would leave the
      // profile with neither. Room for a longer token is asked for too.
      requireWritable(ConfigPath(), Render(c).size() + 4096);
      sent = true;
      Rotation r = refresh(p.token);
      access = {std::move(r.accessToken), false};
      p.authenticationMethod = "password";
      p.token = std::move(r.refreshToken);
      if (r.expires && !p.token.empty() && !access.accessToken.empty()) {
        cache.tokens[name] = {p.baseUrl, tokenFingerprint(p.token), {access.accessToken, *r.expires}};
      } else {
        cache.tokens.erase(name);
      }
      c.profiles[name] = std::move(p);
    });
  } catch (const NotWritable& e) {
    if (sent) throw;  // the grant was sent: what it gave is lost, a crash report says where
    if (!e.file.empty()) {
      pr::Fail(
          i18n::GetP("error.state_file_not_writable", {{"File", e.file}, {"Reason", e.reason}, {"Profile", name}}));
    }
    pr::Fail(i18n::GetP("error.state_folder_not_writable",
                        {{"Folder", env::QrnFolder()}, {"Reason", e.reason}, {"Profile", name}}));
  }
  return access;
}

void LogOut() {
  const std::string name = state().current;
  update([&](Configuration& c) {
    Profile p = requireProfile(c, name);
    p.token.clear();
    p.apiKey.clear();
    p.authenticationMethod = "password";
    c.profiles[name] = std::move(p);
  });
}

}  // namespace qrn::config
