// The identity server: OpenID Connect discovery, the token endpoint (password,
// refresh and device-code grants), device authorization with an approval page,
// and userinfo, all below /auth/realms/<realm>/.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "settings.hpp"
#include "util.hpp"

namespace sandbox {

class Identity {
 public:
  // `origin` is where clients reach us, e.g. "http://localhost:8080".
  Identity(const Settings& settings, std::string origin);

  // Handles a request below /auth/; returns false for any other path.
  bool Handle(const httplib::Request& req, httplib::Response& res, const std::string& rawPath);

  // The user an access token was issued to, when it is ours and still live.
  std::optional<std::string> VerifyAccessToken(const std::string& token) const;

  // Test support: the pending device codes, and approving or denying one as a
  // known user. Returns an error text, empty on success.
  json PendingDeviceCodes();
  std::string DecideDeviceCode(const std::string& userCode, bool approve, const std::string& username);

  // Test support: the refresh grants served so far, oldest first, as
  // {"presented", "issued"} (issued is "" when the grant was refused), so a
  // test can check that parallel clients passed the rotated token along.
  json RefreshHistory();
  void ClearRefreshHistory();

  // Mints an access token directly (for tests of expiry and of the platform).
  std::string MintAccessToken(const std::string& username, int64_t lifetimeSeconds) const;

 private:
  enum class DeviceState { Pending, Approved, Denied };
  struct DeviceCode {
    std::string userCode;
    int64_t expiresAt = 0;
    int64_t lastPollMs = 0;
    DeviceState state = DeviceState::Pending;
    std::string username;
  };
  struct RefreshToken {
    std::string username;
    int64_t expiresAt;
  };

  std::string realmUrl() const;
  void discovery(httplib::Response& res) const;
  void token(const httplib::Request& req, httplib::Response& res);
  void deviceAuthorization(const httplib::Request& req, httplib::Response& res);
  void devicePage(const httplib::Request& req, httplib::Response& res, const Fields& query);
  void userInfo(const httplib::Request& req, httplib::Response& res) const;
  json issueTokens(const std::string& username);  // caller holds mu_

  const Settings& settings_;
  std::string origin_;
  std::string signingKey_;  // per run: tokens of an earlier run are not accepted
  std::mutex mu_;
  std::map<std::string, RefreshToken> refreshTokens_;
  std::map<std::string, DeviceCode> deviceCodes_;  // by device code
  json refreshHistory_ = json::array();
};

}  // namespace sandbox
