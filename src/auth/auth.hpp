#pragma once
// The program's side of the platform's identity server (Keycloak): discovery
// of the server from a platform base URL, the password, refresh and device
// authorization grants, the user's name from the userinfo endpoint, and the
// authorization header of every platform request.
//
// Requests to the identity server go through the plain HTTP client: they are
// never traced (their bodies carry the password and the refresh token) and
// carry no request identifier. Failures the user can act on print one catalog
// message and end the process with status 1; anything else (transport
// failure, an answer that is not the expected JSON object) throws
// utils::Unexpected for the crash handler.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qrn::auth {

// The program is a public OAuth client: an identifier, no secret.
inline constexpr const char* kClientId = "fkv-wcy-dhy";

// The discovery document, as far as the program reads it.
struct KeycloakConfig {
  std::string Issuer;
  std::string AuthorizationEndpoint;
  std::string TokenEndpoint;
  std::string DeviceAuthEndpoint;
  std::string UserInfoEndpoint;
};

// The discovery URL of the identity server serving `baseUrl`, or nullopt when
// the URL does not have the shape "scheme://label.rest[/]": the realm is the
// first host label and the server is the rest of the authority (port kept).
// A host that is an IP address has no such label and is refused as well.
std::optional<std::string> DiscoveryUrl(std::string_view baseUrl);

// The most of an identity server's answer that is read (discovery, token,
// device and userinfo answers are small documents); past it the request is
// an unexpected failure whose text names the bound.
inline constexpr size_t kIdentityAnswerLimit = size_t{1} << 20;

// Discovery: fails with "error.invalid_url" for a URL of the wrong shape.
KeycloakConfig InferKeycloakConfig(const std::string& baseUrl);

// The outcome of a login: a refresh token (empty when the server refused)
// and the username; after a refusal, `error` holds the server's reason (its
// error description, else its error code) when it gave one.
struct Login {
  std::string refreshToken;
  std::string username;
  std::string error;
  std::string accessToken;  // the access token the login was answered with
};

// Password grant: the username returned is the one given. Fails with
// "error.url_not_available" when the token endpoint cannot be reached.
Login LoginWithPasswordGrant(const KeycloakConfig& kc, const std::string& username, const std::string& password);

// Refresh grant for the current profile: a fresh access token, always (the
// cache is not consulted, but it keeps what the refresh gave); the rotated
// refresh token is written back to the profile. When the server declares the
// refresh token dead (GrantIsDead) the profile's token is emptied and the
// access token returned is empty; any other answer without a token throws
// utils::Unexpected and keeps the stored token. A CTRL+C from the sending of
// the grant until the rotated token is saved takes effect after the save (a
// second one at once): the server may already have revoked the old token.
std::string NewAccessToken();

// An access token is used from the cache while it has more than this many
// seconds to live: a request must not arrive with a token that expired on
// the way.
inline constexpr std::int64_t kExpiryMargin = 30;
// A cached discovery document is used for this long, then fetched again.
inline constexpr std::int64_t kDiscoveryMaxAge = 24 * 60 * 60;

// The authorization header of a platform request: ("Authorization",
// "Bearer <access token>") for a password profile, or ("Api-Key", <key>) for
// an API-key profile; fails with "error.not_authenticated" when the profile
// never logged in. A password profile uses a cached access token while it is
// live (`cached` then says so: a platform that refuses it may have revoked
// it, and the caller may ForgetCachedToken and ask again, once), and
// otherwise refreshes.
struct Credential {
  std::string name;
  std::string value;
  bool cached = false;
};
Credential AuthorizationHeader();
// Drops the current profile's cached access token.
void ForgetCachedToken();

// The one rule for a kept access token that the platform refuses (401: it
// may have been revoked before it expired), for every request sent with a
// credential of AuthorizationHeader. `send(credential, retryable)` sends the
// request and returns the answer (with a `status`); when `retryable` is true
// a 401 will not be the outcome, so the caller keeps that answer's body to
// itself. After such a refusal the kept token is dropped and, when `again()`
// makes the request ready to go a second time, the credential is asked anew
// and the request sent once more: never more than once.
template <class Send, class Again>
auto SendRetryingRefusedToken(Credential& credential, Send send, Again again) {
  const bool retryable = credential.cached;
  auto response = send(credential, retryable);
  if (!retryable || response.status != 401) return response;
  ForgetCachedToken();
  if (!again()) return response;
  credential = AuthorizationHeader();
  return send(credential, false);
}

// The "exp" of a JWT (whole seconds), nullopt when the token is not a JWT
// whose payload is a JSON object with a numeric "exp". `missingAsZero`: a
// readable payload without "exp" gives 0.
std::optional<std::int64_t> JwtExpiry(std::string_view token, bool missingAsZero = false);

// Device authorization login: prints the verification address, polls until
// the user grants (returns), denies or lets the code expire (both exit 1).
// Polls wait the answer's "interval", kDefaultPollInterval seconds when it
// has none, and 5 seconds more once after each "slow_down".
inline constexpr int kDefaultPollInterval = 5;
Login LoginWithDeviceAuthorizationGrant(const KeycloakConfig& kc);

// ---- internals, exposed for tests -------------------------------------------

// The "preferred_username" of the userinfo endpoint for an access token.
std::string getUsername(const KeycloakConfig& kc, const std::string& accessToken);

// One poll of the device flow: the login on success, else the OAuth error
// code of the answer (possibly empty).
struct Attempt {
  Login login;        // refreshToken non-empty on success
  std::string error;  // OAuth error code otherwise
};
Attempt attemptToGetToken(const KeycloakConfig& kc, const std::string& deviceCode);

// Whether a token endpoint's refusal (status, OAuth error code) says the
// refresh token itself is invalid or revoked, so that keeping it is useless.
bool GrantIsDead(long status, std::string_view error);

// application/x-www-form-urlencoded body of the fields, in the given order.
std::string FormBody(const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace qrn::auth
