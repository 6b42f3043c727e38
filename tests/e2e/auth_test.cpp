// The auth commands against the sandbox's identity server: discovery, the
// password, refresh and device grants, what is stored, and what is shown.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qrn::e2e::Env;
using qrn::e2e::Home;
using qrn::e2e::Json;
using qrn::e2e::ProcessResult;
using qrn::e2e::Sandbox;

namespace {

// The value of one key of the (only) profile in the configuration file,
// whatever its indentation.
std::string stored(const Home& home, const std::string& key) {
  std::istringstream lines(home.ReadConfig());
  for (std::string line; std::getline(lines, line);) {
    const auto start = line.find_first_not_of(' ');
    if (start != std::string::npos && start > 2 && line.compare(start, key.size() + 2, key + ": ") == 0)
      return line.substr(start + key.size() + 2);
  }
  return "";
}

std::string identityPath(const Sandbox& s, const std::string& rest) { return "/auth/realms/" + s.Realm() + "/" + rest; }
std::string tokenPath(const Sandbox& s) { return identityPath(s, "protocol/openid-connect/token"); }
std::string devicePath(const Sandbox& s) { return identityPath(s, "protocol/openid-connect/auth/device"); }

class Auth : public ::testing::Test {
 protected:
  ProcessResult qrn(const std::vector<std::string>& args, const Env& env = {}) const {
    return home_.Qrn(args, "", env);
  }
  Sandbox sandbox_;
  Home home_;
};

}  // namespace

TEST_F(Auth, LoginRefusesMalformedUrlsAndSendsNothing) {
  const std::string port = std::to_string(sandbox_.Port());
  for (const std::string& url :
       {"http://qdp.localhost:" + port + "/dm", "HTTP://qdp.localhost:" + port, "http://localhost:" + port,
        "http://qdp.localhost:" + port + "//", "http://127.0.0.1:" + port}) {
    const ProcessResult r = qrn({"auth", "login", url, "--username", "demo", "--password", "demo"});
    EXPECT_EQ(r.status, 1) << url;
    EXPECT_EQ(r.out, "") << url;
    EXPECT_EQ(r.err, "Invalid URL (" + url + ").\n");
  }
  // Without argument the stored URL is used, and there is none yet.
  const ProcessResult r = qrn({"auth", "login", "--api-key", "k"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "No base URL for the current profile. Please log in with an explicit URL.\n");
  EXPECT_TRUE(sandbox_.Journal().empty());
  EXPECT_FALSE(fs::exists(home_.ConfigFile()));
}

TEST(AuthPassword, SpecialCharactersReachTheServerDecoded) {
  const std::string password = "a&b+c%d e";
  Sandbox sandbox({.env = {{"QRN_SANDBOX_USERS", "ann:" + password}}});
  Home home;
  // The password comes from the environment; the URL's trailing "/" is dropped when stored.
  const ProcessResult r =
      home.Qrn({"auth", "login", sandbox.Url() + "/", "--username", "ann"}, "", {{"QRN_PASSWORD", password}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "[default] authenticated to " + sandbox.Url() + " as ann\n");
  EXPECT_EQ(r.err, "");

  const Json journal = sandbox.Journal();
  ASSERT_EQ(journal.size(), 2u) << journal.dump();
  // Discovery at the parent domain, port kept, realm from the first label.
  EXPECT_EQ(journal[0]["method"], "GET");
  EXPECT_EQ(journal[0]["path"], identityPath(sandbox, ".well-known/openid-configuration"));
  EXPECT_EQ(qrn::e2e::JournalHeader(journal[0], "Host"), "localhost:" + std::to_string(sandbox.Port()));
  EXPECT_EQ(journal[1]["method"], "POST");
  EXPECT_EQ(journal[1]["path"], tokenPath(sandbox));
  EXPECT_EQ(qrn::e2e::JournalHeader(journal[1], "Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(journal[1]["body"], "grant_type=password&client_id=fkv-wcy-dhy&username=ann&password=a%26b%2Bc%25d+e");
  for (const auto& entry : journal) EXPECT_FALSE(qrn::e2e::HasJournalHeader(entry, "X-Request-ID"));

  EXPECT_EQ(stored(home, "authentication-method"), "password");
  EXPECT_EQ(stored(home, "username"), "ann");
  EXPECT_EQ(stored(home, "base-url"), sandbox.Url());
  EXPECT_NE(stored(home, "token"), "");
}

TEST_F(Auth, RefusedPasswordLeavesTheProfileAsItWas) {
  home_.WriteConfig(qrn::e2e::PasswordProfileYaml(sandbox_));
  const std::string before = home_.ReadConfig();
  const ProcessResult r = qrn({"auth", "login", sandbox_.Url(), "--username", "demo", "--password", "wrong"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Login refused by the identity server: Invalid user credentials. The profile default is unchanged.\n");
  EXPECT_EQ(home_.ReadConfig(), before);
}

// Values of the identity server (or typed) shown inside the program's own
// lines keep their line breaks and control characters escaped: a user name
// "ev" + line break + "il" never prints a line of its own.
TEST_F(Auth, ValuesOfTheServerStayOnTheirLine) {
  const std::string tokens = R"({"access_token":"a","refresh_token":"b"})";
  const std::string status = "[default] authenticated to " + sandbox_.Url() + " as ev\\nil\\x1b[2J\n";

  // A password login: the name as typed.
  sandbox_.Fault(
      {{"path", tokenPath(sandbox_)}, {"status", 200}, {"content_type", "application/json"}, {"body", tokens}});
  ProcessResult r = qrn({"auth", "login", sandbox_.Url(), "--username", "ev\nil\x1b[2J", "--password", "demo"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, status);
  EXPECT_EQ(qrn({"auth"}).out, status);
  EXPECT_EQ(qrn({"profiles"}).out, "* " + status);

  // A refused one: the server's reason.
  sandbox_.ClearFaults();
  sandbox_.Fault({{"path", tokenPath(sandbox_)},
                  {"status", 401},
                  {"content_type", "application/json"},
                  {"body", R"({"error":"invalid_grant","error_description":"bad\nline\r\tend"})"}});
  r = qrn({"auth", "login", sandbox_.Url(), "--username", "demo", "--password", "demo"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Login refused by the identity server: bad\\nline\\r\\tend. The profile default is unchanged.\n");

  // A device login: the address to open and the server's name for the user.
  sandbox_.ClearFaults();
  sandbox_.Fault({{"path", devicePath(sandbox_)},
                  {"status", 200},
                  {"content_type", "application/json"},
                  {"body", R"({"device_code":"d","verification_uri_complete":"http://x/\nevil","expires_in":600})"}});
  sandbox_.Fault(
      {{"path", tokenPath(sandbox_)}, {"status", 200}, {"content_type", "application/json"}, {"body", tokens}});
  sandbox_.Fault({{"path", identityPath(sandbox_, "protocol/openid-connect/userinfo")},
                  {"status", 200},
                  {"content_type", "application/json"},
                  {"body", R"({"preferred_username":"ev\nil\u001b[2J"})"}});
  r = qrn({"auth", "login", sandbox_.Url()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Please open http://x/\\nevil in your browser to grant access to the Quarnel Data Platform API.\n"
            "The code is valid for 600 seconds.\n" +
                status);
}

TEST_F(Auth, UnreachableTokenEndpointIsReported) {
  const std::string discovery = identityPath(sandbox_, ".well-known/openid-configuration");
  sandbox_.Fault({{"path", discovery},
                  {"status", 200},
                  {"content_type", "application/json"},
                  {"body", R"({"token_endpoint":"http://127.0.0.1:1/token"})"}});
  const ProcessResult r = qrn({"auth", "login", sandbox_.Url(), "--username", "demo", "--password", "demo"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "The URL http://127.0.0.1:1/token is not available.\n");
  EXPECT_FALSE(fs::exists(home_.ConfigFile()));
}

TEST_F(Auth, ApiKeyWinsOverUsernameAndPassword) {
  home_.WriteConfig(qrn::e2e::PasswordProfileYaml(sandbox_));
  const std::string token = stored(home_, "token");
  sandbox_.ClearJournal();

  // The variable turns the login into an API-key login even with both options given.
  ProcessResult r = qrn({"auth", "login", sandbox_.Url(), "--username", "demo", "--password", "demo"},
                        {{"QRN_API_KEY", "env-key-123"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "[default] authenticated to " + sandbox_.Url() + " with API Key env-***\n");
  EXPECT_EQ(stored(home_, "authentication-method"), "api_key");
  EXPECT_EQ(stored(home_, "api-key"), "env-key-123");
  EXPECT_EQ(stored(home_, "token"), token);  // kept, just not used
  // Discovery only: the key is not checked.
  const Json journal = sandbox_.Journal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0]["method"], "GET");

  // An explicit option wins over its variable.
  r = qrn({"auth", "login", "--api-key", "opt-key"}, {{"QRN_API_KEY", "env-key-123"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(stored(home_, "api-key"), "opt-key");
}

TEST_F(Auth, RefreshTokenRotatesAcrossRunsUntilRefused) {
  home_.WriteConfig(qrn::e2e::PasswordProfileYaml(sandbox_));
  const std::string first = home_.ReadConfig();
  std::vector<std::string> tokens = {stored(home_, "token")};
  sandbox_.ClearJournal();
  for (int run = 0; run < 2; ++run) {
    const ProcessResult r = qrn({"auth", "token"});
    ASSERT_EQ(r.status, 0) << r.err;
    tokens.push_back(stored(home_, "token"));
    EXPECT_NE(tokens.back(), "");
    EXPECT_NE(tokens.back(), tokens[run]);
  }
  const auto refreshes = sandbox_.Requests(tokenPath(sandbox_), "POST");
  ASSERT_EQ(refreshes.size(), 2u);
  for (int run = 0; run < 2; ++run)  // each run presents the token the previous one stored
    EXPECT_EQ(refreshes[run]["body"], "grant_type=refresh_token&client_id=fkv-wcy-dhy&refresh_token=" + tokens[run]);
  EXPECT_EQ(stored(home_, "username"), "demo");

  // The first token was revoked by the rotation: the refresh is refused and
  // the profile loses its token, so this run and the next say so.
  home_.WriteConfig(first);
  for (int run = 0; run < 2; ++run) {
    const ProcessResult r = qrn({"auth", "token"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "No token for the current profile. Please log in.\n");
    EXPECT_EQ(home_.ReadConfig().find("token:"), std::string::npos);
  }
  EXPECT_EQ(sandbox_.Requests(tokenPath(sandbox_), "POST").size(), 3u);  // the last run sent no refresh
}

// A server that does not rotate answers the refresh with an access token
// alone: the presented refresh token stays valid and stays stored.
TEST_F(Auth, RefreshAnsweredWithoutANewRefreshTokenKeepsTheLogin) {
  home_.WriteConfig(qrn::e2e::PasswordProfileYaml(sandbox_));
  const std::string token = stored(home_, "token");
  const std::string access = sandbox_.MintAccessToken();
  sandbox_.Fault({{"path", tokenPath(sandbox_)},
                  {"method", "POST"},
                  {"status", 200},
                  {"content_type", "application/json"},
                  {"body", Json{{"access_token", access}, {"token_type", "Bearer"}}.dump()}});
  ProcessResult r = qrn({"auth", "token"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, access + "\n");
  EXPECT_EQ(stored(home_, "token"), token);
  r = qrn({"auth", "token"});  // the real server still accepts it
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(Auth, TokenOnStandardOutputExpiryInLocalTimeOnStandardError) {
  home_.WriteConfig(qrn::e2e::PasswordProfileYaml(sandbox_));
  const ProcessResult r = qrn({"auth", "token"}, {{"TZ", "UTC-3"}});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_FALSE(r.out.empty());
  const std::string token = r.out.substr(0, r.out.size() - 1);
  EXPECT_EQ(r.out, token + "\n");

  // The expiry computed here from the token's own payload, three hours east of UTC.
  const auto dot1 = token.find('.'), dot2 = token.find('.', dot1 + 1);
  std::string payload = token.substr(dot1 + 1, dot2 - dot1 - 1);
  for (char& c : payload) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (payload.size() % 4) payload += '=';
  std::string decoded;
  {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    unsigned buf = 0;
    int bits = 0;
    for (char c : payload) {
      if (c == '=') break;
      buf = (buf << 6) | static_cast<unsigned>(alphabet.find(c));
      bits += 6;
      if (bits >= 8) bits -= 8, decoded += static_cast<char>((buf >> bits) & 0xff);
    }
  }
  const std::time_t exp = Json::parse(decoded)["exp"].get<std::int64_t>() + 3 * 3600;
  std::tm tm{};
  gmtime_r(&exp, &tm);
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
  EXPECT_EQ(r.err, std::string("\n\nThis token will expire at ") + when +
                       ".\nBe careful to store it in a safe place and not share it with anyone.\n");
}

// Servers may issue opaque access tokens: the token is printed and the
// details say its expiry cannot be read.
TEST_F(Auth, TokenThatIsNotAJwtIsPrintedWithoutExpiry) {
  for (const char* accessToken : {"not-a-jwt", "h.bm90IGpzb24.s" /* payload "not json" */}) {
    home_.WriteConfig(qrn::e2e::PasswordProfileYaml(sandbox_));
    sandbox_.Fault({{"path", tokenPath(sandbox_)},
                    {"method", "POST"},
                    {"status", 200},
                    {"content_type", "application/json"},
                    {"body", Json{{"access_token", accessToken}, {"refresh_token", "rotated"}}.dump()}});
    const ProcessResult r = qrn({"auth", "token"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string(accessToken) + "\n");
    EXPECT_EQ(r.err,
              "\n\nThe expiry date of this token cannot be read: it is not a JSON Web Token with an expiry.\n"
              "Be careful to store it in a safe place and not share it with anyone.\n");
    EXPECT_EQ(stored(home_, "token"), "rotated");
  }
}

// Only an answer that declares the refresh token dead costs the login; an
// outage or any other answer without tokens keeps it for the next run.
TEST_F(Auth, RefreshRefusalsEmptyTheTokenOnlyWhenTheGrantIsDead) {
  struct Case {
    int status;
    std::string body;
    bool kept;
  };
  const Case cases[] = {
      {503, R"({"error":"temporarily_unavailable"})", true},
      {500, R"({"error":"server_error","error_description":"db down"})", true},
      {200, "{}", true},
      {429, R"({"error":"slow_down"})", true},
      {400, R"({"error":"invalid_request"})", true},
      {401, R"({"error":"invalid_client"})", true},
      {400, R"({"error":"invalid_grant","error_description":"Token is not active"})", false},
      {401, R"({"error":"invalid_grant"})", false},
      {401, R"({"error":"invalid_token"})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    home_.WriteConfig(qrn::e2e::PasswordProfileYaml(sandbox_));
    const std::string token = stored(home_, "token");
    sandbox_.Fault({{"path", tokenPath(sandbox_)},
                    {"method", "POST"},
                    {"status", c.status},
                    {"content_type", "application/json"},
                    {"body", c.body}});
    ProcessResult r = qrn({"auth", "token"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    if (c.kept) {
      EXPECT_TRUE(r.err.starts_with("A fatal error occurred: the identity server answered the refresh with status " +
                                    std::to_string(c.status) + " and no token"))
          << r.err;
      EXPECT_EQ(r.err.find(token), std::string::npos) << "no credential in the failure";
      EXPECT_EQ(stored(home_, "token"), token);
      r = qrn({"auth", "token"});  // the server is back: the same login goes on
      EXPECT_EQ(r.status, 0) << r.err;
    } else {
      EXPECT_EQ(r.err, "No token for the current profile. Please log in.\n");
      EXPECT_EQ(home_.ReadConfig().find("token:"), std::string::npos);
    }
  }
}

TEST_F(Auth, TokenNeedsAPasswordLogin) {
  EXPECT_EQ(qrn({"auth", "token"}).err, "You are not authenticated. Please log in first.\n");
  home_.WriteConfig(qrn::e2e::ApiKeyProfileYaml(sandbox_));
  const ProcessResult r = qrn({"auth", "token"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "For this command, API keys are not supported. Please use another authentication method.\n");
  EXPECT_TRUE(sandbox_.Journal().empty());
  EXPECT_EQ(qrn({"auth", "token", "x"}).err, "Error: 'accepts 0 arg(s), received 1'\n");
}

TEST_F(Auth, StatusLogoutAndCompletionOfStoredUrls) {
  EXPECT_EQ(qrn({"auth"}).out, "[default] not authenticated\n");
  home_.WriteConfig(qrn::e2e::PasswordProfileYaml(sandbox_));
  EXPECT_EQ(qrn({"auth"}).out, "[default] authenticated to " + sandbox_.Url() + " as demo\n");

  const ProcessResult r = qrn({"auth", "logout"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "You have been successfully logged out\n");
  EXPECT_EQ(qrn({"auth"}).out, "[default] not authenticated (" + sandbox_.Url() + ")\n");
  EXPECT_EQ(home_.ReadConfig().find("token:"), std::string::npos);
  EXPECT_EQ(stored(home_, "username"), "demo");
  EXPECT_TRUE(sandbox_.Requests(tokenPath(sandbox_), "POST").size() == 1);  // the fixture's own grant only

  // Base URLs of every profile, each once; none once the argument is typed.
  ASSERT_EQ(qrn({"profiles", "use", "other"}).status, 0);
  ASSERT_EQ(qrn({"-p", "other", "auth", "login", sandbox_.Url() + "/", "--api-key", "k"}).status, 0);
  ASSERT_EQ(qrn({"profiles", "use", "empty"}).status, 0);
  EXPECT_EQ(qrn({"__complete", "auth", "login", ""}).out, sandbox_.Url() + "\n:4\n");
  EXPECT_EQ(qrn({"__complete", "auth", "login", "x", ""}).out, ":4\n");
}

// ---- device login ------------------------------------------------------------

namespace {

class AuthDevice : public ::testing::Test {
 protected:
  explicit AuthDevice(std::vector<std::string> args = {"--device-interval", "1"}) : sandbox_({.args = args}) {}

  // Starts `qrn auth login URL extra...` in the background.
  std::future<ProcessResult> start(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"auth", "login", sandbox_.Url()};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::async(std::launch::async, [this, args] { return home_.Qrn(args); });
  }

  // The pending user code, once the program asked for one.
  std::string userCode() const {
    for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
      if (const auto codes = sandbox_.PendingUserCodes(); !codes.empty()) return codes.front();
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "no device code was requested";
    return "";
  }

  // Waits until the program has polled the token endpoint `n` times; returns
  // when the sandbox took the n-th poll, in seconds on its own clock. The
  // sandbox's clock, not the moment this test happened to look: on a loaded
  // machine the test may look late, and only the client's pauses matter.
  double polls(size_t n) const {
    for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
      if (const auto seen = sandbox_.Requests(tokenPath(sandbox_), "POST"); seen.size() >= n)
        return seen[n - 1]["at_ms"].get<double>() / 1000;
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "fewer than " << n << " polls";
    return 0;
  }

  std::string openLine() const {
    return "Please open " + sandbox_.LocalOrigin() + "/auth/realms/" + sandbox_.Realm() +
           "/device?user_code=" + userCode() + " in your browser";
  }

  Sandbox sandbox_;
  Home home_;
};

class AuthDeviceExpiry : public AuthDevice {
 protected:
  AuthDeviceExpiry() : AuthDevice({"--device-interval", "1", "--device-code-lifetime", "1"}) {}
};

}  // namespace

TEST_F(AuthDevice, UsernameAlonePollsUntilApprovedAndStoresTheServersName) {
  auto run = start({"--username", "bob"});  // no password anywhere: device login
  const std::string code = userCode();
  const std::string open = openLine();
  // The immediate poll and one after the interval, both pending. The
  // schedule itself is checked in-process (unit tests, on a fake clock);
  // here, that the program really waits: a loaded machine may delay a poll,
  // never hasten it.
  const double first = polls(1), second = polls(2);
  EXPECT_GT(second - first, 0.9);
  sandbox_.DecideDevice(code, true, "demo");
  const ProcessResult r = run.get();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with(open)) << r.out;
  EXPECT_NE(
      r.out.find("\nThe code is valid for 600 seconds.\n[default] authenticated to " + sandbox_.Url() + " as demo\n"),
      std::string::npos)
      << r.out;
  EXPECT_EQ(stored(home_, "username"), "demo");

  const auto device = sandbox_.Requests(devicePath(sandbox_), "POST");
  ASSERT_EQ(device.size(), 1u);
  EXPECT_EQ(device[0]["body"], "client_id=fkv-wcy-dhy&scope=openid+email");
  const auto tokenPolls = sandbox_.Requests(tokenPath(sandbox_), "POST");
  ASSERT_GE(tokenPolls.size(), 3u);
  const std::string body = tokenPolls[0]["body"];
  EXPECT_TRUE(body.starts_with("client_id=fkv-wcy-dhy&device_code=")) << body;
  EXPECT_TRUE(body.ends_with("&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code&scope=openid+email"))
      << body;
}

TEST_F(AuthDevice, DeniedEndsWithoutChangingTheProfile) {
  auto run = start();
  sandbox_.DecideDevice(userCode(), false);
  const ProcessResult r = run.get();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Authorization denied by the user.\n");
  EXPECT_FALSE(fs::exists(home_.ConfigFile()));
}

TEST_F(AuthDevice, RefusedDeviceAuthorizationIsUnexpected) {
  sandbox_.Fault({{"path", devicePath(sandbox_)},
                  {"status", 401},
                  {"content_type", "application/json"},
                  {"body", R"({"error":"unauthorized_client"})"}});
  const ProcessResult r = start().get();
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with(R"(A fatal error occurred: error [401]: {"error":"unauthorized_client"})")) << r.err;
  EXPECT_TRUE(sandbox_.Requests(tokenPath(sandbox_)).empty());
}

TEST_F(AuthDeviceExpiry, ExpiredCodeEnds) {
  const ProcessResult r = start().get();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Authorization code expired.\n");
  EXPECT_FALSE(fs::exists(home_.ConfigFile()));
}
