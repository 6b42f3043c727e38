#include "auth/auth.hpp"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

#include "config/config.hpp"
#include "http/http.hpp"
#include "i18n/i18n.hpp"
#include "json/json.hpp"
#include "pr/pr.hpp"
#include "utils/utils.hpp"

namespace qrn::auth {
namespace {

const std::vector<http::Header> kFormHeaders = {{"Content-Type", "application/x-www-form-urlencoded"}};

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
  return http::Send("POST", url, kFormHeaders, body);
}

void sleepSeconds(std::int64_t seconds) {
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::seconds(seconds));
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
  const std::string_view realm = authority.substr(0, dot), server = authority.substr(dot + 1);
  return std::string(scheme) + "://" + std::string(server) + "/auth/realms/" + std::string(realm) +
         "/.well-known/openid-configuration";
}

KeycloakConfig InferKeycloakConfig(const std::string& baseUrl) {
  const auto url = DiscoveryUrl(baseUrl);
  if (!url) pr::Fail(i18n::GetP("error.invalid_url", {{"URL", baseUrl}}));
  const Answer a = decode("the discovery document of " + *url, http::Send("GET", *url, {}).body);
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
  } catch (const http::TransportError&) {
    pr::Fail(i18n::GetP("error.url_not_available", {{"URL", endpoint}}));
  }
  const TokenResponse t = decodeToken(std::move(r.body));
  return {t.refreshToken, username, t.errorDescription.empty() ? t.error : t.errorDescription};
}

std::string NewAccessToken() {
  const std::string baseUrl = config::RequireBaseUrl();
  const KeycloakConfig kc = InferKeycloakConfig(baseUrl);
  config::RequireToken();
  const std::string& endpoint = requireEndpoint(kc.TokenEndpoint, "token endpoint");
  // The server rotates refresh tokens: the next run must present the new one,
  // so the exchange happens under the configuration lock. A refused refresh
  // leaves no token, and the profile must log in again.
  return config::RotateToken([&](const std::string& refreshToken) {
    const std::string body =
        FormBody({{"grant_type", "refresh_token"}, {"client_id", kClientId}, {"refresh_token", refreshToken}});
    http::Response r = postForm(endpoint, body);
    TokenResponse t = decodeToken(std::move(r.body));
    // A server that does not rotate answers a refresh with an access token
    // alone; the token presented then stays valid and must be kept, or the
    // next run would find the profile logged out.
    if (t.refreshToken.empty() && !t.accessToken.empty()) t.refreshToken = refreshToken;
    // No token at all: only a grant the server declares dead costs the
    // login. Anything else (an outage, a proxy's error, a server busy for a
    // minute) keeps the token for the next run; throwing here leaves the
    // configuration as it was.
    const auto why = [](const TokenResponse& t) {
      return t.errorDescription.empty() ? std::string() : ": " + t.errorDescription;
    };
    if (t.refreshToken.empty() && !GrantIsDead(r.status, t.error))
      throw utils::Unexpected("the identity server answered the refresh with status " + std::to_string(r.status) +
                              " and no token" + (t.error.empty() ? "" : " (" + t.error + why(t) + ")"));
    return std::pair{std::move(t.refreshToken), std::move(t.accessToken)};
  });
}

std::pair<std::string, std::string> AuthorizationHeader() {
  const config::Method m = config::AuthenticationMethod();
  if (!m) pr::Fail(i18n::Get("error.not_authenticated"));
  if (m.method == "api_key") return {"Api-Key", config::RequireApiKey()};
  if (m.method == "password") return {"Authorization", "Bearer " + NewAccessToken()};
  throw utils::Unexpected("Unknown authentication method");
}

std::string getUsername(const KeycloakConfig& kc, const std::string& accessToken) {
  const std::string& endpoint = requireEndpoint(kc.UserInfoEndpoint, "userinfo endpoint");
  const Answer a = decode("the userinfo endpoint's answer",
                          http::Send("GET", endpoint, {{"Authorization", "Bearer " + accessToken}}).body);
  return a.Text("preferred_username");
}

Attempt attemptToGetToken(const KeycloakConfig& kc, const std::string& deviceCode) {
  const std::string body = FormBody({{"client_id", kClientId},
                                     {"device_code", deviceCode},
                                     {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                                     {"scope", "openid email"}});
  // The status is not looked at: pending and refused polls are error answers.
  const TokenResponse t = decodeToken(postForm(requireEndpoint(kc.TokenEndpoint, "token endpoint"), body).body);
  if (!t.refreshToken.empty()) return {{t.refreshToken, getUsername(kc, t.accessToken), ""}, ""};
  return {{}, t.error};
}

Login LoginWithDeviceAuthorizationGrant(const KeycloakConfig& kc) {
  const std::string& endpoint = requireEndpoint(kc.DeviceAuthEndpoint, "device authorization endpoint");
  http::Response r = postForm(endpoint, FormBody({{"client_id", kClientId}, {"scope", "openid email"}}));
  if (r.status != 200) {
    char head[32];
    std::snprintf(head, sizeof head, "error [%ld]: ", r.status);
    throw utils::Unexpected(head + r.body);
  }
  const Answer a = decode("the device authorization answer", std::move(r.body));
  const std::string deviceCode = a.Text("device_code");
  // Without "interval" a client waits 5 seconds between polls (RFC 8628,
  // 3.2): some servers send none, and polling without pause would hammer
  // them for as long as a person takes to sign in.
  const auto given = a.doc.Root().Get("interval");
  const std::int64_t interval = given && !given->IsNull() ? a.Int("interval") : kDefaultPollInterval;
  pr::Out(i18n::GetP("misc.device_authorization", {{"URL", a.Text("verification_uri_complete")},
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
      throw utils::Unexpected(at.error);
    }
  }
}

}  // namespace qrn::auth
