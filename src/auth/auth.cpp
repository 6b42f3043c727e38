#include "auth/auth.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include "config/config.hpp"
#include "http/http.hpp"
#include "i18n/i18n.hpp"
#include "json/json.hpp"
#include "platform/platform.hpp"
#include "pr/pr.hpp"
#include "utils/clock.hpp"
#include "utils/utils.hpp"

namespace qrn::auth {
namespace {

const std::vector<http::Header> kFormHeaders = {{"Content-Type", "application/x-www-form-urlencoded"}};

// A request to the identity server. Its answers are small documents: one
// that grows past kIdentityAnswerLimit comes from a broken or hostile
// server and ends the exchange rather than fill the memory.
http::Response identityRequest(const std::string& method, const std::string& url,
                               const std::vector<http::Header>& headers, const std::string& body = "") {
  try {
    return http::Send(method, url, headers, body, kIdentityAnswerLimit);
  } catch (const http::AnswerTooLarge& e) {
    throw http::AnswerTooLarge(std::string(e.what()) + " from the identity server");
  }
}

// A decoded answer of the identity server.
struct Answer {
  std::string what;    // names the answer in failure texts
  json::Document doc;  // holds its own copy of the text

  // A text member; absent or null reads as empty, any other type is a fault
  // of the server.
  std::string Text(std::string_view name) const {
    const auto n = doc.Root().Get(name);
    if (!n || n->IsNull()) return "";
    if (!n->IsString()) throw utils::Unexpected(what + ": member \"" + std::string(name) + "\" is not a text");
    return n->AsString();
  }
  std::int64_t Int(std::string_view name) const {
    const auto n = doc.Root().Get(name);
    if (!n || n->IsNull()) return 0;
    const auto v = n->AsInt();
    if (!v) throw utils::Unexpected(what + ": member \"" + std::string(name) + "\" is not an integer");
    return *v;
  }
};

// The answer must be one JSON object. Its text never goes into the failure:
// token answers carry credentials, and failures end in crash reports.
Answer decode(std::string what, std::string body) {
  Answer a{std::move(what), {}};
  try {
    a.doc = json::ParseCopy(std::move(body));
  } catch (const json::ParseError&) {
    throw utils::Unexpected(a.what + " is not a JSON object");
  }
  if (!a.doc.Root().IsObject()) throw utils::Unexpected(a.what + " is not a JSON object");
  return a;
}

// The token endpoint's answer, as far as it is read.
struct TokenResponse {
  std::string accessToken;
  std::string refreshToken;
  std::string error;
  std::string errorDescription;
};

TokenResponse decodeToken(std::string body) {
  const Answer a = decode("the token endpoint's answer", std::move(body));
  return {a.Text("access_token"), a.Text("refresh_token"), a.Text("error"), a.Text("error_description")};
}

const std::string& requireEndpoint(const std::string& url, const char* member) {
  if (url.empty()) throw utils::Unexpected(std::string("the identity server's discovery document names no ") + member);
  return url;
}

http::Response postForm(const std::string& url, const std::string& body) {
  return identityRequest("POST", url, kFormHeaders, body);
}

// The longest pause in seconds, with room for the 5 seconds of a "slow_down".
constexpr std::int64_t kLongestPause = std::chrono::milliseconds::max().count() / 1000 - 5;

void sleepSeconds(std::int64_t seconds) { utils::Sleep(std::chrono::seconds(seconds)); }

std::int64_t now() { return utils::NowSeconds(); }

// base64url without padding; nullopt for a length no encoding can have or a
// byte outside the alphabet.
std::optional<std::string> decodeBase64Url(std::string_view text) {
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  unsigned buffer = 0;
  int bits = 0;
  for (const char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '-')
      v = 62;
    else if (c == '_')
      v = 63;
    else
      return std::nullopt;
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xff);
    }
  }
  return out;
}

// The payload of a token of the shape ^([\w-]+)\.([\w-]+)\.([\w-]+)$
// (letters, digits, "_" and "-"), or nullopt. Matched by hand: std::regex
// recurses once per character and overflows the stack on a long token.
std::optional<std::string_view> jwtPayloadPart(std::string_view token) {
  std::string_view parts[3];
  size_t n = 0, start = 0;
  for (size_t i = 0; i <= token.size(); ++i) {
    if (i < token.size() && token[i] != '.') {
      const char c = token[i];
      if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
        return std::nullopt;
      continue;
    }
    if (i == start || n == 3) return std::nullopt;
    parts[n++] = token.substr(start, i - start);
    start = i + 1;
  }
  if (n != 3) return std::nullopt;
  return parts[1];
}

// Whether a cached access token still has time enough to live.
bool live(const config::CachedToken& t) { return t.expires - kExpiryMargin > now(); }

std::map<std::string, std::string> membersOf(const KeycloakConfig& kc) {
  return {{"issuer", kc.Issuer},
          {"authorization_endpoint", kc.AuthorizationEndpoint},
          {"token_endpoint", kc.TokenEndpoint},
          {"device_authorization_endpoint", kc.DeviceAuthEndpoint},
          {"userinfo_endpoint", kc.UserInfoEndpoint}};
}

KeycloakConfig fromMembers(const std::map<std::string, std::string>& m) {
  const auto get = [&m](const char* name) {
    const auto it = m.find(name);
    return it == m.end() ? std::string() : it->second;
  };
  return {get("issuer"), get("authorization_endpoint"), get("token_endpoint"), get("device_authorization_endpoint"),
          get("userinfo_endpoint")};
}

// The identity server of `baseUrl`: the cached discovery document while it
// is young enough (`fromCache` tells), else a fresh discovery, then cached.
KeycloakConfig discover(const std::string& baseUrl, bool& fromCache) {
  const std::int64_t t = now();
  if (const auto d = config::CachedDiscoveryOf(baseUrl); d && d->fetched <= t && t - d->fetched < kDiscoveryMaxAge) {
    fromCache = true;
    return fromMembers(d->members);
  }
  fromCache = false;
  KeycloakConfig kc = InferKeycloakConfig(baseUrl);
  config::RememberDiscovery(baseUrl, {t, membersOf(kc)});
  return kc;
}

// One refresh grant at `endpoint`: the token to store next, the access token
// and its expiry. Throws utils::Unexpected, keeping the stored token, for an
// answer without tokens that does not declare the grant dead.
config::Rotation refreshGrant(const std::string& endpoint, const std::string& refreshToken) {
  const std::string body =
      FormBody({{"grant_type", "refresh_token"}, {"client_id", kClientId}, {"refresh_token", refreshToken}});
  http::Response r = postForm(endpoint, body);
  TokenResponse t = decodeToken(std::move(r.body));
  // A server that does not rotate answers a refresh with an access token
  // alone; the token presented then stays valid and must be kept, or the
  // next run would find the profile logged out.
  if (t.refreshToken.empty() && !t.accessToken.empty()) t.refreshToken = refreshToken;
  // No token at all: only a grant the server declares dead costs the login.
  // Anything else (an outage, a proxy's error, a server busy for a minute)
  // keeps the token for the next run; throwing here leaves the
  // configuration as it was.
  if (t.refreshToken.empty() && !GrantIsDead(r.status, t.error)) {
    const std::string why =
        t.error.empty() ? ""
                        : " (" + pr::InlineText(t.error) +
                              (t.errorDescription.empty() ? "" : ": " + pr::InlineText(t.errorDescription)) + ")";
    throw utils::Unexpected("the identity server answered the refresh with status " + std::to_string(r.status) +
                            " and no token" + why);
  }
  const auto expires = JwtExpiry(t.accessToken);
  return {std::move(t.refreshToken), std::move(t.accessToken), expires};
}

// ---- A stop signal while a rotated token is in flight --------------------------
//
// Once the identity server has the refresh grant it may have revoked the
// token presented, and until the token of its answer is saved that answer is
// the only valid login: a process ended in between costs the user a new
// login. From the moment the grant is sent until the rotated token is saved,
// every signal that asks a process to stop (CTRL+C's SIGINT, SIGTERM from
// `timeout`, service managers and CI cancellation, SIGHUP from a closed
// terminal, SIGQUIT) is therefore held and takes effect as soon as the save
// is done; a second one ends the process at once (a person who insists on
// leaving is not held by a hung identity server). Either way the process
// ends by that signal as it would have ended without the hold, through the
// handling it had before (restored first, so a handler of another part of
// the program, one that removes a temporary output file, still runs), so a
// calling shell sees an interrupted command (status 128 + the signal) and
// stops its script. Every command and every completion list refreshes
// through here. A signal the process was started with ignored (in the
// background, under nohup) stays ignored.

// The first stop signal held (0: none); the platform layer keeps the
// handling of each stop signal from before the hold, which the handler puts
// back for a second signal.
volatile std::sig_atomic_t gSignalHeld = 0;

extern "C" void onStopSignalDuringRotation(int sig) {
  if (gSignalHeld != 0) {  // the second: at once, by the handling from before
    platform::RestoreStopSignal(sig);
    platform::RaiseSignal(sig);  // delivered as soon as this handler returns
    return;
  }
  gSignalHeld = sig;
}

class StopSignalHold {
 public:
  StopSignalHold() {
    gSignalHeld = 0;
    // One handler runs at a time: a second signal of another kind waits for
    // the first to be recorded.
    platform::HoldStopSignals(onStopSignalDuringRotation);
  }
  // The handling from before comes back first, so a signal that comes now
  // is handled by it; one that was held is then raised for it to handle.
  ~StopSignalHold() {
    platform::ReleaseStopSignals();
    const int held = gSignalHeld;
    if (held == 0) return;
    gSignalHeld = 0;
    std::fflush(stdout);  // what was printed before stays printed
    platform::RaiseSignal(held);
  }
  StopSignalHold(const StopSignalHold&) = delete;
  StopSignalHold& operator=(const StopSignalHold&) = delete;
};

// The refresh grant behind NewAccessToken and AuthorizationHeader; with
// `useCache`, a live token another run cached meanwhile is taken instead.
config::Access refreshAccess(bool useCache) {
  const std::string baseUrl = config::RequireBaseUrl();
  bool fromCache = false;
  const KeycloakConfig kc = discover(baseUrl, fromCache);
  config::RequireToken();
  // Held from the grant's sending until RotateToken has saved its answer
  // (or failed): it ends after the save, whichever way this returns.
  std::optional<StopSignalHold> hold;
  try {
    const std::string& endpoint = requireEndpoint(kc.TokenEndpoint, "token endpoint");
    // The server rotates refresh tokens: the next run must present the new
    // one, so the exchange happens under the configuration lock. A refused
    // refresh leaves no token, and the profile must log in again.
    config::Access access =
        config::RotateToken(useCache ? std::function<bool(const config::CachedToken&)>(live) : nullptr,
                            [&](const std::string& refreshToken) {
                              hold.emplace();
                              return refreshGrant(endpoint, refreshToken);
                            });
    hold.reset();
    return access;
  } catch (const utils::Unexpected&) {
    // The identity server may have moved its endpoints: the next run asks
    // it again rather than trust a document that led here.
    if (fromCache) config::ForgetDiscovery(baseUrl);
    throw;
  }
}

// Whether the host of an authority ("user@host:port") is an address rather
// than a domain name: an IPv6 literal, or a host whose last label is a
// number, decimal or "0x" hexadecimal, which URL parsers and libcurl read as
// an IPv4 address ("127.0.0.1", "10.1", "0x7f.1").
bool addressHost(std::string_view authority) {
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.starts_with('[')) return true;
  std::string_view host = authority.substr(0, authority.rfind(':'));
  if (host.ends_with('.')) host.remove_suffix(1);  // "127.0.0.1." is the same address
  std::string_view label = host.substr(host.rfind('.') + 1);
  if (label.empty()) return false;
  if (label.size() >= 2 && label[0] == '0' && (label[1] == 'x' || label[1] == 'X')) {
    label.remove_prefix(2);
    return std::all_of(label.begin(), label.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
  }
  return std::all_of(label.begin(), label.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string FormBody(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string body;
  for (const auto& [name, value] : fields) {
    if (!body.empty()) body += '&';
    body += http::FormEscape(name);
    body += '=';
    body += http::FormEscape(value);
  }
  return body;
}

bool GrantIsDead(long status, std::string_view error) {
  // invalid_grant: the refresh token is invalid, expired or revoked (RFC 6749,
  // 5.2); invalid_token: the same said by servers that follow RFC 6750.
  return (status == 400 || status == 401) && (error == "invalid_grant" || error == "invalid_token");
}

std::optional<std::string> DiscoveryUrl(std::string_view baseUrl) {
  // The shape ^(https?)://([^./]*)\.([^/]*)/?$ : scheme, first host label (the
  // realm), the rest of the authority (the identity server, port included);
  // at most one trailing "/", no path. Matched by hand: std::regex recurses
  // once per character and overflows the stack on a long text.
  std::string_view scheme;
  for (const std::string_view s : {"http", "https"})
    if (baseUrl.starts_with(s) && baseUrl.substr(s.size()).starts_with("://")) scheme = s;
  if (scheme.empty()) return std::nullopt;
  std::string_view authority = baseUrl.substr(scheme.size() + 3);
  if (authority.ends_with('/')) authority.remove_suffix(1);
  const size_t dot = authority.find('.');
  if (dot == std::string_view::npos || authority.find('/') != std::string_view::npos) return std::nullopt;
  // An address has no first label to name a realm: "127.0.0.1" would give
  // the realm "127" on the host "0.0.1".
  if (addressHost(authority)) return std::nullopt;
  const std::string_view realm = authority.substr(0, dot), server = authority.substr(dot + 1);
  return std::string(scheme) + "://" + std::string(server) + "/auth/realms/" + std::string(realm) +
         "/.well-known/openid-configuration";
}

KeycloakConfig InferKeycloakConfig(const std::string& baseUrl) {
  const auto url = DiscoveryUrl(baseUrl);
  if (!url) pr::Fail(i18n::GetP("error.invalid_url", {{"URL", baseUrl}}));
  const Answer a = decode("the discovery document of " + *url, identityRequest("GET", *url, {}).body);
  return {a.Text("issuer"), a.Text("authorization_endpoint"), a.Text("token_endpoint"),
          a.Text("device_authorization_endpoint"), a.Text("userinfo_endpoint")};
}

Login LoginWithPasswordGrant(const KeycloakConfig& kc, const std::string& username, const std::string& password) {
  const std::string& endpoint = requireEndpoint(kc.TokenEndpoint, "token endpoint");
  const std::string body =
      FormBody({{"grant_type", "password"}, {"client_id", kClientId}, {"username", username}, {"password", password}});
  http::Response r;
  try {
    r = postForm(endpoint, body);
  } catch (const http::AnswerTooLarge&) {
    throw;  // the server was reached: its answer is at fault
  } catch (const http::TransportError&) {
    pr::Fail(i18n::GetP("error.url_not_available", {{"URL", endpoint}}));
  }
  const TokenResponse t = decodeToken(std::move(r.body));
  return {t.refreshToken, username, t.errorDescription.empty() ? t.error : t.errorDescription, t.accessToken};
}

std::string NewAccessToken() { return refreshAccess(false).accessToken; }

Credential AuthorizationHeader() {
  const config::Method m = config::AuthenticationMethod();
  if (!m) pr::Fail(i18n::Get("error.not_authenticated"));
  if (m.method == "api_key") return {"Api-Key", config::RequireApiKey()};
  if (m.method == "password") {
    if (const auto t = config::CachedAccessToken(); t && live(*t))
      return {"Authorization", "Bearer " + t->accessToken, true};
    config::Access a = refreshAccess(true);
    return {"Authorization", "Bearer " + a.accessToken, a.cached};
  }
  throw utils::Unexpected("Unknown authentication method");
}

void ForgetCachedToken() { config::ForgetAccessToken(); }

std::optional<std::int64_t> JwtExpiry(std::string_view token, bool missingAsZero) {
  const auto part = jwtPayloadPart(token);
  if (!part) return std::nullopt;
  const auto payload = decodeBase64Url(*part);
  if (!payload) return std::nullopt;
  const auto doc = json::TryParse(*payload);
  if (!doc || !doc->Root().IsObject()) return std::nullopt;
  const auto n = doc->Root().Get("exp");
  if (!n || n->IsNull()) return missingAsZero ? std::optional<std::int64_t>(0) : std::nullopt;
  if (!n->IsNumber()) return std::nullopt;
  if (const auto v = n->AsInt()) return v;
  // A NumericDate may carry a fraction of a second.
  const double d = std::floor(n->AsDouble());
  if (!(d >= -9.2e18 && d <= 9.2e18)) return std::nullopt;
  return static_cast<std::int64_t>(d);
}

std::string getUsername(const KeycloakConfig& kc, const std::string& accessToken) {
  const std::string& endpoint = requireEndpoint(kc.UserInfoEndpoint, "userinfo endpoint");
  const Answer a = decode("the userinfo endpoint's answer",
                          identityRequest("GET", endpoint, {{"Authorization", "Bearer " + accessToken}}).body);
  return a.Text("preferred_username");
}

Attempt attemptToGetToken(const KeycloakConfig& kc, const std::string& deviceCode) {
  const std::string body = FormBody({{"client_id", kClientId},
                                     {"device_code", deviceCode},
                                     {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                                     {"scope", "openid email"}});
  // The status is not looked at: pending and refused polls are error answers.
  const TokenResponse t = decodeToken(postForm(requireEndpoint(kc.TokenEndpoint, "token endpoint"), body).body);
  if (!t.refreshToken.empty()) return {{t.refreshToken, getUsername(kc, t.accessToken), "", t.accessToken}, ""};
  return {{}, t.error};
}

Login LoginWithDeviceAuthorizationGrant(const KeycloakConfig& kc) {
  const std::string& endpoint = requireEndpoint(kc.DeviceAuthEndpoint, "device authorization endpoint");
  http::Response r = postForm(endpoint, FormBody({{"client_id", kClientId}, {"scope", "openid email"}}));
  if (r.status != 200) {
    char head[32];
    std::snprintf(head, sizeof head, "error [%ld]: ", r.status);
    throw utils::Unexpected(head + pr::InlineText(r.body));
  }
  const Answer a = decode("the device authorization answer", std::move(r.body));
  const std::string deviceCode = a.Text("device_code");
  // Without "interval" a client waits 5 seconds between polls (RFC 8628,
  // 3.2): some servers send none, and polling without pause would hammer
  // them for as long as a person takes to sign in.
  const auto given = a.doc.Root().Get("interval");
  // An interval longer than the pause can hold is as good as forever.
  const std::int64_t interval =
      std::min(given && !given->IsNull() ? a.Int("interval") : kDefaultPollInterval, kLongestPause);
  pr::Out(i18n::GetP("misc.device_authorization", {{"URL", pr::InlineText(a.Text("verification_uri_complete"))},
                                                   {"ExpiresIn", std::to_string(a.Int("expires_in"))}}) +
          "\n");
  std::fflush(stdout);  // the user needs the address while we wait

  // The first poll goes at once; the server's "expired_token" ends the wait.
  for (;;) {
    Attempt at = attemptToGetToken(kc, deviceCode);
    if (!at.login.refreshToken.empty()) return at.login;
    if (at.error == "authorization_pending") {
      sleepSeconds(interval);
    } else if (at.error == "slow_down") {
      sleepSeconds(interval + 5);  // this once; later waits are "interval" again
    } else if (at.error == "access_denied") {
      pr::Fail(i18n::Get("misc.device_authorization_denied"));
    } else if (at.error == "expired_token") {
      pr::Fail(i18n::Get("misc.device_authorization_expired"));
    } else if (at.error.empty()) {
      return {};  // no token and no reason: the caller reports the failed login
    } else {
      throw utils::Unexpected(pr::InlineText(at.error));
    }
  }
}

}  // namespace qrn::auth
