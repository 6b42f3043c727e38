#include "qrn/auth_command/auth.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "auth/auth.hpp"
#include "cmd/cmd.hpp"
#include "config/config.hpp"
#include "env/env.hpp"
#include "i18n/i18n.hpp"
#include "io/io.hpp"
#include "json/json.hpp"
#include "platform/platform.hpp"
#include "pr/pr.hpp"

namespace qrn::commands::auth_command {
namespace {

void printLine(const std::string& line) { pr::Out(line + "\n"); }

void status(cli::Command&, const std::vector<std::string>&) { printLine(config::AuthenticationMessage()); }

// ---- login --------------------------------------------------------------------

struct LoginOptions {
  std::string apiKey, username, password;
};
LoginOptions gLogin;

// An explicit option always wins over its environment variable.
void fallBack(std::string& value, const char* variable) {
  if (!value.empty()) return;
  if (const char* v = std::getenv(variable)) value = v;
}

void login(cli::Command&, const std::vector<std::string>& args) {
  const std::string url = args.empty() ? config::RequireBaseUrl() : args[0];
  // Discovery runs for every kind of login: the URL must lead to an identity
  // server even when an API key needs none of its endpoints.
  const qrn::auth::KeycloakConfig kc = qrn::auth::InferKeycloakConfig(url);
  LoginOptions o = gLogin;
  fallBack(o.apiKey, "QRN_API_KEY");
  fallBack(o.username, "QRN_USERNAME");
  fallBack(o.password, "QRN_PASSWORD");

  if (!o.apiKey.empty()) {
    config::LoginWithApiKey(o.apiKey, url);  // the key is not checked here
  } else {
    const qrn::auth::Login l = !o.username.empty() && !o.password.empty()
                                   ? qrn::auth::LoginWithPasswordGrant(kc, o.username, o.password)
                                   : qrn::auth::LoginWithDeviceAuthorizationGrant(kc);
    // A refused login must not cost the profile the login it already has.
    if (l.refreshToken.empty())
      pr::Fail(i18n::GetP("qrn.auth.login.refused", {{"Reason", l.error.empty() ? i18n::Get("qrn.auth.login.no-reason")
                                                                                : pr::InlineText(l.error)},
                                                     {"Profile", pr::InlineText(config::CurrentProfile())}}));
    // The access token that came with the login serves the next commands
    // while it lives.
    std::optional<config::CachedToken> access;
    if (const auto exp = qrn::auth::JwtExpiry(l.accessToken)) access = config::CachedToken{l.accessToken, *exp};
    config::LoginWithToken(l.username, l.refreshToken, url, access);
  }
  printLine(config::AuthenticationMessage());
}

// The stored base URLs, each once, without the profiles that have none.
std::vector<std::string> storedBaseUrls() {
  std::vector<std::string> urls = config::KnownBaseUrls();
  std::erase(urls, std::string());
  std::sort(urls.begin(), urls.end());
  urls.erase(std::unique(urls.begin(), urls.end()), urls.end());
  return urls;
}

// ---- logout -------------------------------------------------------------------

void logout(cli::Command&, const std::vector<std::string>&) {
  config::LogOut();  // the refresh token is only forgotten locally
  printLine(i18n::Get("misc.logout"));
}

// ---- token --------------------------------------------------------------------

void token(cli::Command&, const std::vector<std::string>&) {
  const config::Method m = config::AuthenticationMethod();
  if (!m) pr::Fail(i18n::Get("error.not_authenticated"));
  if (m.method == "api_key") pr::Fail(i18n::Get("error.api_key_auth_not_supported"));
  // With --output the token goes into that file, readable by its owner
  // only, and nothing onto standard output (a CI log, say). Opened first:
  // a file that cannot be made costs no refresh.
  std::FILE* out = env::Options().output.empty() ? nullptr : io::Output({.ownerOnly = true});
  const std::string accessToken = qrn::auth::NewAccessToken();
  // A refused refresh has just emptied the profile's token: say so rather
  // than print an empty token.
  if (accessToken.empty()) pr::Fail(i18n::Get("error.no_token"));
  // The token alone on standard output, so that redirecting it captures
  // nothing else; the details go to standard error.
  if (out != nullptr) {
    io::Write(out, accessToken + "\n");
    io::Flush(out);
  } else {
    printLine(accessToken);
  }
  const std::optional<std::string> expiry = ExpirationDate(accessToken);
  pr::Err((expiry ? i18n::GetP("misc.token_details", {{"ExpirationDate", *expiry}})
                  : i18n::Get("misc.token_expiry_unknown")) +
          "\n");
}

}  // namespace

std::optional<std::string> ExpirationDate(const std::string& token) {
  const auto exp = qrn::auth::JwtExpiry(token, /*missingAsZero=*/true);
  if (!exp) return std::nullopt;
  const std::time_t t = static_cast<std::time_t>(*exp);
  std::tm tm{};
  if (!platform::LocalTime(t, tm)) return std::nullopt;
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

std::unique_ptr<cli::Command> Build() {
  gLogin = {};  // a tree built again in one process starts from the defaults
  auto loginCmd = cmd::New("login [url]", "qrn.auth.login.short", "qrn.auth.login.long", cli::MaximumNArgs(1), login);
  cmd::FlagString(*loginCmd, "api-key", gLogin.apiKey, "qrn.auth.login.--api-key");
  cmd::FlagString(*loginCmd, "username", gLogin.username, "qrn.auth.login.--username");
  cmd::FlagString(*loginCmd, "password", gLogin.password, "qrn.auth.login.--password");
  loginCmd->validArgsFunction = cmd::FirstArgFrom(storedBaseUrls);
  cmd::Init(*loginCmd);

  auto logoutCmd = cmd::New("logout", "qrn.auth.logout.short", "qrn.auth.logout.long", cli::NoArgs(), logout);
  cmd::Init(*logoutCmd);

  auto tokenCmd = cmd::New("token", "qrn.auth.token.short", "qrn.auth.token.long", cli::ExactArgs(0), token);
  cmd::Init(*tokenCmd);

  std::vector<std::unique_ptr<cli::Command>> children;
  children.push_back(std::move(loginCmd));
  children.push_back(std::move(logoutCmd));
  children.push_back(std::move(tokenCmd));
  auto group = cmd::New("auth", "qrn.auth.short", "qrn.auth.long", cli::NoArgs(), status);
  cmd::Init(*group, std::move(children));
  return group;
}

}  // namespace qrn::commands::auth_command
