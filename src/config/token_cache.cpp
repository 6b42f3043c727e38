// The access-token cache beside the configuration file: its format, the
// reads made without the lock, and the changes made under it.
#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>

#include "config/config.hpp"
#include "config/internal.hpp"
#include "env/env.hpp"
#include "json/json.hpp"
#include "pr/pr.hpp"
#include "utils/sha256.hpp"

namespace qrn::config {

using namespace detail;

namespace detail {
namespace {

// Turns the token cache into one line of JSON and back, and checks its entries against the
// profiles. Lookups decode the whole file and hand out one entry; changes go through updateCache,
// which takes the configuration lock, reads the file again, edits a copy and has it written only
// if it differs. An access token counts only while the base URL and refresh-token fingerprint
// stored with it match the profile, so a new refresh token makes the old entry unusable even
// before it is pruned.
constexpr int kVersion = 1;

// The text member `name` of an object node, or nullopt.
std::optional<std::string> text(const json::Node& object, std::string_view name) {
  const auto n = object.Get(name);
  if (!n || !n->IsString()) return std::nullopt;
  return n->AsString();
}

// A member of another type gives nullopt too: "expires": "12" is not read as 12.
std::optional<std::int64_t> integer(const json::Node& object, std::string_view name) {
  const auto n = object.Get(name);
  if (!n || !n->IsNumber()) return std::nullopt;
  return n->AsInt();
}

// The cache in `doc`, or nullopt when anything in it is not as written.
std::optional<TokenCache> decode(const json::Document& doc) {
  const json::Node root = doc.Root();
  // A missing version is nullopt, which compares unequal to kVersion, so it is refused just as
  // version 2 would be.
  if (!root.IsObject() || integer(root, "version") != kVersion) return std::nullopt;
  TokenCache cache;
  // Either section may be absent and then stays empty, but one malformed entry discards the whole
  // cache.
  if (const auto tokens = root.Get("tokens")) {
    if (!tokens->IsObject()) return std::nullopt;
    for (size_t i = 0; i < tokens->Size(); ++i) {
      const json::Node e = (*tokens)[i];
      if (!e.IsObject()) return std::nullopt;
      const auto url = text(e, "base_url"), print = text(e, "refresh_token_sha256"), access = text(e, "access_token");
      const auto expires = integer(e, "expires");
      if (!url || !print || !access || !expires) return std::nullopt;
      cache.tokens[tokens->Name(i)] = {*url, *print, {*access, *expires}};
    }
  }
  if (const auto found = root.Get("discovery")) {
    if (!found->IsObject()) return std::nullopt;
    for (size_t i = 0; i < found->Size(); ++i) {
      const json::Node d = (*found)[i];
      const auto fetched = d.IsObject() ? integer(d, "fetched") : std::nullopt;
      const auto members = d.IsObject() ? d.Get("members") : std::nullopt;
      if (!fetched || !members || !members->IsObject()) return std::nullopt;
      // The entry is in the map before its members are checked; a bad member returns nullopt for
      // everything, so a half-filled entry never gets out.
      CachedDiscovery& out = cache.discovery[found->Name(i)];
      out.fetched = *fetched;
      for (size_t m = 0; m < members->Size(); ++m) {
        const json::Node v = (*members)[m];
        if (!v.IsString()) return std::nullopt;
        out.members[members->Name(m)] = v.AsString();
      }
    }
  }
  return cache;
}

std::string encode(const TokenCache& cache) {
  json::Value::Object tokens, discovery;
  // decode looks for these same member names, so both must change together.
  for (const auto& [profile, e] : cache.tokens)
    tokens.emplace_back(profile, json::Value::Object{{"base_url", e.baseUrl},
                                                     {"refresh_token_sha256", e.fingerprint},
                                                     {"access_token", e.token.accessToken},
                                                     {"expires", e.token.expires}});
  for (const auto& [url, d] : cache.discovery) {
    json::Value::Object members;
    for (const auto& [name, value] : d.members) members.emplace_back(name, value);
    discovery.emplace_back(url, json::Value::Object{{"fetched", d.fetched}, {"members", std::move(members)}});
  }
  return json::ToCompactJsonText(json::Value::Object{
             {"version", kVersion}, {"tokens", std::move(tokens)}, {"discovery", std::move(discovery)}}) +
         "\n";
}

// Applies `change` to the cache on disk under the configuration lock.
template <class Change>
void updateCache(Change&& change) {
  bestEffort([&] {
    FileLock lock(ConfigPath());
    // Read only once the lock is held: a copy read earlier could undo what another run saved in
    // between.
    const TokenCache before = readTokenCache();
    TokenCache cache = before;
    change(cache);
    saveTokenCache(cache, before);
  });
}

}  // namespace

// Only NotWritable is swallowed; other exceptions, such as the one for a missing home folder,
// reach the caller.
void bestEffort(const std::function<void()>& write) {
  try {
    write();
  } catch (const NotWritable& e) {
    pr::Debug(std::string("The token cache is left as it is: ") + e.what());
  }
}

// Lets an entry be tied to its login without a second copy of the refresh token in the cache file.
std::string tokenFingerprint(const std::string& refreshToken) { return utils::Sha256Hex(refreshToken); }

// A file that is unreadable, not JSON or not as decode expects gives an empty cache, and the next
// change saved replaces it.
TokenCache readTokenCache() {
  std::string text;
  if (!readFile(TokenCachePath(), text)) return {};
  const auto doc = json::TryParse(text, {.sortMembers = false});
  if (!doc) return {};
  return decode(*doc).value_or(TokenCache{});
}

// `before` must be the cache as read under the same lock; erasing an absent entry leaves both
// equal and writes nothing.
void saveTokenCache(const TokenCache& cache, const TokenCache& before) {
  if (cache == before) return;
  bestEffort([&] { replaceFile(TokenCachePath(), encode(cache), /*durable=*/false); });
}

void pruneTokenCache(TokenCache& cache, const Configuration& c) {
  // The end() test must come first, as the others dereference `p`. After a rename from "dev" to
  // "prod", the entry under "dev" finds no profile and goes. Expiry plays no part.
  std::erase_if(cache.tokens, [&](const auto& item) {
    const auto& [profile, e] = item;
    const auto p = c.profiles.find(profile);
    return p == c.profiles.end() || p->second.authenticationMethod != "password" || p->second.token.empty() ||
           p->second.baseUrl != e.baseUrl || tokenFingerprint(p->second.token) != e.fingerprint;
  });
  // One profile with exactly this base URL keeps the answer, whatever its login method.
  std::erase_if(cache.discovery, [&](const auto& item) {
    for (const auto& [name, p] : c.profiles)
      if (p.baseUrl == item.first) return false;
    return true;
  });
}

}  // namespace detail

std::string TokenCachePath() { return env::QrnFolder() + "/token-cache.json"; }

std::string LockPath() { return detail::lockPathOf(ConfigPath()); }

// Applies the same tests as pruneTokenCache, because the file may not have been pruned yet. An
// expired token is returned too: the caller must check `expires`.
std::optional<CachedToken> CachedAccessToken() {
  const auto p = FindProfile(CurrentProfile());
  if (!p || p->authenticationMethod != "password" || p->token.empty()) return std::nullopt;
  TokenCache cache = readTokenCache();
  const auto e = cache.tokens.find(CurrentProfile());
  if (e == cache.tokens.end() || e->second.baseUrl != p->baseUrl || e->second.fingerprint != tokenFingerprint(p->token))
    return std::nullopt;
  return std::move(e->second.token);
}

void ForgetAccessToken() {
  const std::string name = CurrentProfile();
  updateCache([&](TokenCache& cache) { cache.tokens.erase(name); });
}

// The age is not judged here; `fetched` goes back to the caller with the members.
std::optional<CachedDiscovery> CachedDiscoveryOf(const std::string& baseUrl) {
  TokenCache cache = readTokenCache();
  const auto d = cache.discovery.find(baseUrl);
  if (d == cache.discovery.end()) return std::nullopt;
  return std::move(d->second);
}

// Nothing is pruned here: an entry whose base URL no profile has stays until a configuration
// change prunes it.
void RememberDiscovery(const std::string& baseUrl, const CachedDiscovery& discovery) {
  updateCache([&](TokenCache& cache) { cache.discovery[baseUrl] = discovery; });
}

void ForgetDiscovery(const std::string& baseUrl) {
  updateCache([&](TokenCache& cache) { cache.discovery.erase(baseUrl); });
}

}  // namespace qrn::config
