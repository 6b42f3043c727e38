/*
 * Serves the OpenID Connect endpoints of one realm and keeps its refresh tokens and device codes
 * in memory. Handle picks the endpoint by path and method, and every grant that token() accepts
 * ends in issueTokens. Access tokens are not stored: MintAccessToken signs them with signingKey_,
 * and VerifyAccessToken computes the signature again. A device login starts in
 * deviceAuthorization, is decided through DecideDeviceCode, and yields tokens when the client next
 * polls token(). mu_ guards the token and code maps and the refresh history; it is not recursive,
 * so code holding it must not call a method that locks it.
 */
#include "identity.hpp"

#include <httplib.h>

#include <chrono>
#include <utility>

namespace sandbox {

namespace {

// The steady clock never steps back, so the gap between two polls stays right when the wall clock
// is changed. Its zero point is arbitrary: never compare these values with NowSeconds, which the
// expiry times use.
int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// OAuth error answers, as the token endpoint writes them.
void sendOAuthError(httplib::Response& res, int status, const std::string& error, const std::string& description) {
  SendJson(res, status, json{{"error", error}, {"error_description", description}});
}

std::string newUserCode() {
  // Letters that cannot be mistaken for one another or for digits.
  static const char kLetters[] = "BCDFGHJKLMNPQRSTVWXZ";
  std::string raw = RandomToken(8);
  std::string code;
  for (size_t i = 0; i < 8; ++i) {
    if (i == 4) code.push_back('-');
    // The 20 is the number of letters without the terminating zero, and has to change with the
    // alphabet. A raw 'A' (65) gives 65 % 20 = 5, which is 'H'. The cast keeps the index from
    // going negative.
    code.push_back(kLetters[static_cast<unsigned char>(raw[i]) % 20]);
  }
  return code;
}

// A charset parameter after the media type is accepted, since only the start is compared. A
// missing header reads as empty text and is refused.
bool isFormRequest(const httplib::Request& req) {
  return req.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0;
}

}  // namespace

// settings_ is a reference, so the Settings object must outlive this one.
Identity::Identity(const Settings& settings, std::string origin)
    : settings_(settings), origin_(std::move(origin)), signingKey_(RandomToken(32)) {}

std::string Identity::realmUrl() const { return origin_ + "/auth/realms/" + settings_.realm; }

bool Identity::Handle(const httplib::Request& req, httplib::Response& res, const std::string& rawPath) {
  auto segs = SplitPath(rawPath);
  // False leaves the request to the caller; from here on every path is answered, if only with a
  // 404.
  if (segs.size() < 2 || segs[0] != "auth") return false;
  if (segs[1] != "realms" || segs.size() < 3) {
    SendError(res, 404, "Unknown identity path");
    return true;
  }
  if (PercentDecode(segs[2], false) != settings_.realm) {
    SendJson(res, 404, json{{"error", "Realm does not exist"}});
    return true;
  }
  // What follows the realm is joined again for exact comparison: "/auth/realms/<realm>/device"
  // leaves "/device". A known path with a method it does not take falls through to the final 404,
  // not to a 405.
  std::string rest;
  for (size_t i = 3; i < segs.size(); ++i) rest += "/" + segs[i];
  const std::string& m = req.method;
  if (rest == "/.well-known/openid-configuration" && m == "GET")
    discovery(res);
  else if (rest == "/protocol/openid-connect/token" && m == "POST")
    token(req, res);
  else if (rest == "/protocol/openid-connect/auth/device" && m == "POST")
    deviceAuthorization(req, res);
  else if (rest == "/protocol/openid-connect/userinfo" && (m == "GET" || m == "POST"))
    userInfo(req, res);
  else if (rest == "/device" && (m == "GET" || m == "POST"))
    devicePage(req, res, ParseForm(SplitTarget(req.target).second));
  else if (rest == "/protocol/openid-connect/auth")
    sendOAuthError(res, 400, "unsupported_response_type",
                   "The sandbox supports no browser redirect flow; use the device flow");
  else
    SendError(res, 404, "Unknown identity path");
  return true;
}

// The addresses must agree with the paths Handle compares, and the grant types with the branches
// of token(). The issuer is the same realmUrl() that MintAccessToken writes as "iss".
void Identity::discovery(httplib::Response& res) const {
  const std::string oidc = realmUrl() + "/protocol/openid-connect";
  SendJson(
      res, 200,
      json{{"issuer", realmUrl()},
           {"authorization_endpoint", oidc + "/auth"},
           {"token_endpoint", oidc + "/token"},
           {"device_authorization_endpoint", oidc + "/auth/device"},
           {"userinfo_endpoint", oidc + "/userinfo"},
           {"grant_types_supported", {"password", "refresh_token", "urn:ietf:params:oauth:grant-type:device_code"}},
           {"response_types_supported", {"code"}},
           {"token_endpoint_auth_methods_supported", {"none"}},
           {"id_token_signing_alg_values_supported", {"HS256"}}});
}

// Builds a JWT: header, payload and signature, each Base64url-encoded and joined by dots. The
// signature covers the encoded text, so it can be checked before anything is decoded. The random
// "jti" makes two tokens differ even for the same user in the same second. A lifetime of zero or
// less gives a token that is already expired. No lock is taken, which lets issueTokens call this
// while mu_ is held.
std::string Identity::MintAccessToken(const std::string& username, int64_t lifetimeSeconds) const {
  int64_t now = NowSeconds();
  json header{{"alg", "HS256"}, {"typ", "JWT"}, {"kid", "sandbox"}};
  json payload{{"exp", now + lifetimeSeconds},
               {"iat", now},
               {"jti", RandomToken(12)},
               {"iss", realmUrl()},
               {"aud", "account"},
               {"sub", username},
               {"typ", "Bearer"},
               {"azp", settings_.clientId},
               {"scope", "openid email profile"},
               {"preferred_username", username}};
  std::string signingInput = Base64UrlEncode(header.dump()) + "." + Base64UrlEncode(payload.dump());
  return signingInput + "." + Base64UrlEncode(HmacSha256(signingKey_, signingInput));
}

// Exactly two dots are required. For "h.p.s", a is 1 and b is 3: "h.p" is the signed text, "p" the
// payload and "s" the signature.
std::optional<std::string> Identity::VerifyAccessToken(const std::string& token) const {
  size_t a = token.find('.');
  size_t b = a == std::string::npos ? a : token.find('.', a + 1);
  if (b == std::string::npos || token.find('.', b + 1) != std::string::npos) return std::nullopt;
  std::string signature;
  // The signature is checked first, so the payload is parsed only if it was signed with this
  // object's key.
  if (!Base64UrlDecode(token.substr(b + 1), signature) ||
      !SecureEquals(signature, HmacSha256(signingKey_, token.substr(0, b))))
    return std::nullopt;
  std::string payloadText;
  if (!Base64UrlDecode(token.substr(a + 1, b - a - 1), payloadText)) return std::nullopt;
  json payload = json::parse(payloadText, nullptr, false);
  if (!payload.is_object() || !payload.contains("exp") || !payload["exp"].is_number_integer()) return std::nullopt;
  // A token whose "exp" equals the current second already counts as expired.
  if (payload["exp"].get<int64_t>() <= NowSeconds()) return std::nullopt;
  return payload.value("preferred_username", "");
}

// Returns a copy made under the lock, so the caller can read it while token() goes on appending.
json Identity::RefreshHistory() {
  std::lock_guard lock(mu_);
  return refreshHistory_;
}

void Identity::ClearRefreshHistory() {
  std::lock_guard lock(mu_);
  refreshHistory_ = json::array();
}

// Changes refreshTokens_ without locking, relying on token() to hold mu_. The "id_token" is minted
// like the access token, in a call of its own, so the two differ in "jti".
json Identity::issueTokens(const std::string& username) {
  std::string refresh = RandomToken(32);
  refreshTokens_[refresh] = {username, NowSeconds() + settings_.refreshTokenLifetime};
  return json{{"access_token", MintAccessToken(username, settings_.accessTokenLifetime)},
              {"expires_in", settings_.accessTokenLifetime},
              {"refresh_expires_in", settings_.refreshTokenLifetime},
              {"refresh_token", refresh},
              {"token_type", "Bearer"},
              {"id_token", MintAccessToken(username, settings_.accessTokenLifetime)},
              {"not-before-policy", 0},
              {"session_state", RandomToken(12)},
              {"scope", "openid email profile"}};
}

void Identity::token(const httplib::Request& req, httplib::Response& res) {
  if (!isFormRequest(req))
    return sendOAuthError(res, 400, "invalid_request", "Content-Type must be application/x-www-form-urlencoded");
  Fields form = ParseForm(req.body);
  const std::string grant = FieldValue(form, "grant_type");
  // The client is checked before the grant type, so an unknown client gets a 401 whatever grant it
  // asks for.
  if (FieldValue(form, "client_id") != settings_.clientId)
    return sendOAuthError(res, 401, "invalid_client", "Invalid client or Invalid client credentials");

  // Held for the whole grant, so finding, erasing and issuing are one step. Of two parallel
  // requests with the same refresh token, the second finds it gone.
  std::lock_guard lock(mu_);
  if (grant == "password") {
    const std::string user = FieldValue(form, "username");
    // An unknown user and a wrong password get the same answer.
    auto it = settings_.users.find(user);
    if (user.empty() || it == settings_.users.end() || !SecureEquals(it->second, FieldValue(form, "password")))
      return sendOAuthError(res, 401, "invalid_grant", "Invalid user credentials");
    return SendJson(res, 200, issueTokens(user));
  }
  if (grant == "refresh_token") {
    const std::string presented = FieldValue(form, "refresh_token");
    // Recorded before any check, so refused grants show up with an empty "issued". The reference
    // stays valid until "issued" is filled in below, because nothing else can be appended while
    // mu_ is held.
    json& entry = refreshHistory_.emplace_back(json{{"presented", presented}, {"issued", ""}});
    auto it = refreshTokens_.find(presented);
    if (it == refreshTokens_.end()) return sendOAuthError(res, 400, "invalid_grant", "Token is not active");
    // Copied, since the erase below destroys the element.
    RefreshToken old = it->second;
    // The token is rotated: the one presented is spent whatever happens next,
    // so a copy kept by someone else stops working.
    refreshTokens_.erase(it);
    if (old.expiresAt <= NowSeconds()) return sendOAuthError(res, 400, "invalid_grant", "Token is not active");
    if (!settings_.users.count(old.username)) return sendOAuthError(res, 400, "invalid_grant", "User not found");
    json answer = issueTokens(old.username);
    entry["issued"] = answer["refresh_token"];
    return SendJson(res, 200, answer);
  }
  if (grant == "urn:ietf:params:oauth:grant-type:device_code") {
    auto it = deviceCodes_.find(FieldValue(form, "device_code"));
    if (it == deviceCodes_.end()) return sendOAuthError(res, 400, "invalid_grant", "Device code not valid");
    DeviceCode& dc = it->second;
    const int64_t now = nowMs();
    // Expiry is tested before the state, so an approval not collected in time is lost. Expired,
    // denied and approved codes are erased as they are answered: each outcome is told once, and a
    // later poll gets "invalid_grant".
    if (dc.expiresAt <= NowSeconds()) {
      deviceCodes_.erase(it);
      return sendOAuthError(res, 400, "expired_token", "Device code is expired");
    }
    if (dc.state == DeviceState::Denied) {
      deviceCodes_.erase(it);
      return sendOAuthError(res, 400, "access_denied", "The end user denied the authorization request");
    }
    if (dc.state == DeviceState::Approved) {
      // dc refers into the map, so the name must be copied before the erase.
      std::string user = dc.username;
      deviceCodes_.erase(it);
      return SendJson(res, 200, issueTokens(user));
    }
    // Pending. A client polling faster than told is asked to slow down; a
    // quarter of a second of slack absorbs timer jitter on the client side.
    bool tooFast = dc.lastPollMs != 0 && settings_.deviceInterval > 0 &&
                   now - dc.lastPollMs < settings_.deviceInterval * 1000 - 250;
    // Each pending poll moves the mark, even one that came too fast. With an interval of 5 the
    // limit is 4750 ms: a poll 4000 ms after the last is told to slow down, and one 4800 ms after
    // that is not. A lastPollMs of 0 means no poll yet, so the first is never too fast.
    dc.lastPollMs = now;
    if (tooFast) return sendOAuthError(res, 400, "slow_down", "Slow down");
    return sendOAuthError(res, 400, "authorization_pending", "The authorization request is still pending");
  }
  if (grant.empty()) return sendOAuthError(res, 400, "invalid_request", "Missing form parameter: grant_type");
  sendOAuthError(res, 400, "unsupported_grant_type", "Unsupported grant_type");
}

void Identity::deviceAuthorization(const httplib::Request& req, httplib::Response& res) {
  if (!isFormRequest(req))
    return sendOAuthError(res, 400, "invalid_request", "Content-Type must be application/x-www-form-urlencoded");
  Fields form = ParseForm(req.body);
  if (FieldValue(form, "client_id") != settings_.clientId)
    return sendOAuthError(res, 401, "invalid_client", "Invalid client or Invalid client credentials");
  std::lock_guard lock(mu_);
  std::string deviceCode = RandomToken(32);
  DeviceCode dc;
  dc.userCode = newUserCode();
  dc.expiresAt = NowSeconds() + settings_.deviceCodeLifetime;
  // Keyed by the device code, which the client polls with; DecideDeviceCode finds the user code by
  // going through the map.
  deviceCodes_[deviceCode] = dc;
  const std::string page = realmUrl() + "/device";
  SendJson(res, 200,
           json{{"device_code", deviceCode},
                {"user_code", dc.userCode},
                {"verification_uri", page},
                {"verification_uri_complete", page + "?user_code=" + dc.userCode},
                {"expires_in", settings_.deviceCodeLifetime},
                {"interval", settings_.deviceInterval}});
}

// Expired codes are only left out here, not erased; that happens when the client polls with them.
json Identity::PendingDeviceCodes() {
  std::lock_guard lock(mu_);
  json out = json::array();
  for (const auto& [code, dc] : deviceCodes_)
    if (dc.state == DeviceState::Pending && dc.expiresAt > NowSeconds())
      out.push_back(json{{"user_code", dc.userCode}, {"expires_at", IsoTime(dc.expiresAt)}});
  return out;
}

// Only marks the code; the tokens are issued when the client polls again. A code can be decided
// once: a second decision, or one after expiry, returns an error text. The user code must match
// exactly, dash included.
std::string Identity::DecideDeviceCode(const std::string& userCode, bool approve, const std::string& username) {
  std::lock_guard lock(mu_);
  // The name matters only for an approval, since a denial issues no tokens.
  if (approve && !settings_.users.count(username)) return "unknown user";
  for (auto& [code, dc] : deviceCodes_) {
    if (dc.userCode != userCode) continue;
    if (dc.state != DeviceState::Pending || dc.expiresAt <= NowSeconds()) return "code is no longer pending";
    dc.state = approve ? DeviceState::Approved : DeviceState::Denied;
    dc.username = username;
    return "";
  }
  return "unknown user code";
}

void Identity::devicePage(const httplib::Request& req, httplib::Response& res, const Fields& query) {
  // Puts `inner` into the page as it is, so callers must escape whatever comes from the request.
  auto page = [&](int status, const std::string& inner) {
    res.status = status;
    res.set_content("<!doctype html><html><head><meta charset=\"utf-8\"><title>Sign in to " +
                        HtmlEscape(settings_.realm) + "</title></head><body><h1>Device login</h1>" + inner +
                        "</body></html>",
                    "text/html; charset=utf-8");
  };
  if (req.method == "GET") {
    // The code comes from the URL and goes into an attribute, hence the escaping. This fills in
    // the form for whoever opens "verification_uri_complete".
    std::string code = HtmlEscape(FieldValue(query, "user_code"));
    return page(200, "<form method=\"post\"><p><label>Code <input name=\"user_code\" value=\"" + code +
                         "\"></label></p><p><label>Username <input name=\"username\"></label></p>"
                         "<p><label>Password <input name=\"password\" type=\"password\"></label></p>"
                         "<p><button name=\"action\" value=\"approve\">Grant access</button> "
                         "<button name=\"action\" value=\"deny\">Deny</button></p></form>");
  }
  Fields form = ParseForm(req.body);
  const std::string user = FieldValue(form, "username");
  // Whatever is not "deny", a missing action included, counts as an approval.
  bool approve = FieldValue(form, "action") != "deny";
  {
    // The block ends the lock before DecideDeviceCode takes mu_ itself; still holding it there
    // would deadlock. The password is checked for a denial too.
    std::lock_guard lock(mu_);
    auto it = settings_.users.find(user);
    if (it == settings_.users.end() || !SecureEquals(it->second, FieldValue(form, "password")))
      return page(401, "<p>Invalid username or password.</p>");
  }
  std::string err = DecideDeviceCode(FieldValue(form, "user_code"), approve, user);
  if (!err.empty()) return page(400, "<p>" + HtmlEscape(err) + ".</p>");
  page(200, approve ? "<p>Access granted. You may close this window.</p>" : "<p>Access denied.</p>");
}

void Identity::userInfo(const httplib::Request& req, httplib::Response& res) const {
  const std::string auth = req.get_header_value("Authorization");
  std::optional<std::string> user;
  // Seven is the length of "Bearer " with its space. A missing header or another scheme leaves
  // user empty and ends in the 401 below.
  if (auth.rfind("Bearer ", 0) == 0) user = VerifyAccessToken(auth.substr(7));
  if (!user) {
    res.set_header("WWW-Authenticate", "Bearer realm=\"" + settings_.realm + "\", error=\"invalid_token\"");
    return sendOAuthError(res, 401, "invalid_token", "Token verification failed");
  }
  SendJson(
      res, 200,
      json{{"sub", *user}, {"email_verified", true}, {"preferred_username", *user}, {"email", *user + "@example.com"}});
}

}  // namespace sandbox
