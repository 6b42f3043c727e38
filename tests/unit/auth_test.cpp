// Identity server discovery, the form bodies of the grants, the expiry
// shown by `auth token`; on a fake wire and a fake clock, the schedule of a
// device login and how long kept tokens and discovery documents are trusted.
#include "auth/auth.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "failure.hpp"
#include "fakes.hpp"
#include "qrn/auth_command/auth.hpp"

namespace {

TEST(AuthDiscovery, UrlDerivedFromBaseUrl) {
  const std::string wk = "/.well-known/openid-configuration";
  struct Case {
    const char* base;
    std::optional<std::string> discovery;
  };
  const Case cases[] = {
      // realm = first host label, server = the rest of the authority
      {"https://acme.example.com", "https://example.com/auth/realms/acme" + wk},
      {"https://acme.example.com/", "https://example.com/auth/realms/acme" + wk},
      {"http://qdp.localhost:8080", "http://localhost:8080/auth/realms/qdp" + wk},
      {"http://qdp.localhost:8080/", "http://localhost:8080/auth/realms/qdp" + wk},
      {"https://a.b.c.d:443", "https://b.c.d:443/auth/realms/a" + wk},
      // no path, one trailing "/" at most, lower-case http(s), a "." in the host
      {"https://acme.example.com/dm", std::nullopt},
      {"https://acme.example.com//", std::nullopt},
      {"https://acme.example.com/?x=1", std::nullopt},
      {"https://localhost:8080", std::nullopt},
      {"HTTPS://acme.example.com", std::nullopt},
      {"ftp://acme.example.com", std::nullopt},
      {"acme.example.com", std::nullopt},
      {"", std::nullopt},
      {"https://acme.example.com/dm/", std::nullopt},
      {"https://acme", std::nullopt},
      {"https//acme.example.com", std::nullopt},
      {"http://.example.com", "http://example.com/auth/realms/" + wk},
      // an address names no realm: IPv4 in the forms libcurl reads, IPv6
      {"http://127.0.0.1:18080", std::nullopt},
      {"https://10.0.0.7", std::nullopt},
      {"http://127.1", std::nullopt},
      {"http://0x7f.1/", std::nullopt},
      {"http://127.0.0.1.:80", std::nullopt},
      {"http://user@192.168.1.2", std::nullopt},
      {"http://[::ffff:127.0.0.1]:8080", std::nullopt},
      // a number may still be a label, only not the last one
      {"https://v2.123.example.com", "https://123.example.com/auth/realms/v2" + wk},
      {"https://qdp.7x.io:8443", "https://7x.io:8443/auth/realms/qdp" + wk},
  };
  for (const auto& c : cases) EXPECT_EQ(qrn::auth::DiscoveryUrl(c.base), c.discovery) << c.base;
  // A very long URL is judged like any other, not by exhausting the stack.
  const std::string longHost(200000, 'b');
  EXPECT_EQ(qrn::auth::DiscoveryUrl("http://a." + longHost), "http://" + longHost + "/auth/realms/a" + wk);
}

TEST(AuthForm, FieldsEncodedInTheGivenOrder) {
  EXPECT_EQ(qrn::auth::FormBody({{"grant_type", "password"},
                                 {"client_id", qrn::auth::kClientId},
                                 {"username", "ann o'neil"},
                                 {"password", "a&b+c%d e~_.-=\xc3\xa9"}}),
            "grant_type=password&client_id=fkv-wcy-dhy&username=ann+o%27neil"
            "&password=a%26b%2Bc%25d+e~_.-%3D%C3%A9");
  EXPECT_EQ(qrn::auth::FormBody({{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"}}),
            "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code");
}

// The expiry is shown in the local time zone; a fixed offset makes it exact.
class AuthTokenExpiry : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    setenv("TZ", "UTC-2", 1);  // POSIX sign: two hours east of UTC
    tzset();
  }
  void TearDown() override {
    if (saved_)
      setenv("TZ", saved_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  std::optional<std::string> saved_;
};

TEST_F(AuthTokenExpiry, LocalTimeOfExp) {
  // {"exp":1743508800,...}: 2025-04-01T12:00:00Z
  EXPECT_EQ(
      qrn::commands::auth_command::ExpirationDate("h.eyJleHAiOjE3NDM1MDg4MDAsInByZWZlcnJlZF91c2VybmFtZSI6ImRlbW8ifQ.s"),
      "2025-04-01 14:00:00");
  // {"sub":"x"}: no "exp" reads as the epoch
  EXPECT_EQ(qrn::commands::auth_command::ExpirationDate("h.eyJzdWIiOiJ4In0.s"), "1970-01-01 02:00:00");
  // {"exp":1743508800.75}: a NumericDate may hold a fraction of a second
  EXPECT_EQ(qrn::commands::auth_command::ExpirationDate("h.eyJleHAiOjE3NDM1MDg4MDAuNzV9.s"), "2025-04-01 14:00:00");
  // A large token (many roles) is read like a small one.
  EXPECT_EQ(qrn::commands::auth_command::ExpirationDate("h.eyJleHAiOjE3NDM1MDg4MDB9." + std::string(200000, 's')),
            "2025-04-01 14:00:00");
}

// Servers may issue opaque access tokens: their expiry cannot be read, and
// that is no failure.
TEST_F(AuthTokenExpiry, TokensThatAreNotJwtsHaveNoReadableExpiry) {
  for (const char* token : {
           "not-a-jwt", "", "a..c", "a.b.c.d", "a.b.c.", ".b.c", "a.b c.d",
           "a.e+J9.c",                 // "+" is not base64url
           "a.abcde.c",                // no encoding has this length
           "a.bm90IGpzb24.c",          // "not json"
           "a.WzFd.c",                 // [1]
           "a.eyJleHAiOiJzb29uIn0.c",  // {"exp":"soon"}
           "a.eyJleHAiOjFlOTl9.c",     // {"exp":1e99}: beyond any date
       })
    EXPECT_EQ(qrn::commands::auth_command::ExpirationDate(token), std::nullopt) << token;
}

// Only a token whose end can be read is kept between runs: without "exp" it
// has none, though `auth token` shows the epoch for it.
TEST_F(AuthTokenExpiry, ATokenWithoutExpHasNoExpiryToKeepItBy) {
  EXPECT_EQ(qrn::auth::JwtExpiry("h.eyJleHAiOjE3NDM1MDg4MDB9.s"), 1743508800);
  EXPECT_EQ(qrn::auth::JwtExpiry("h.eyJzdWIiOiJ4In0.s"), std::nullopt);
  EXPECT_EQ(qrn::auth::JwtExpiry("h.eyJzdWIiOiJ4In0.s", /*missingAsZero=*/true), 0);
  EXPECT_EQ(qrn::auth::JwtExpiry("opaque"), std::nullopt);
}

// ---- on a fake wire and a fake clock --------------------------------------------

using qrn::testing::FakeClock;
using qrn::testing::FakeWire;
using qrn::testing::JsonAnswer;
using qrn::testing::MakeJwt;

constexpr const char* kBase = "http://qdp.localhost:8080";
const std::string kRealm = "http://localhost:8080/auth/realms/qdp";
const std::string kDiscovery = kRealm + "/.well-known/openid-configuration";
const std::string kTokenEndpoint = kRealm + "/protocol/openid-connect/token";
const std::string kDeviceEndpoint = kRealm + "/protocol/openid-connect/auth/device";
const std::string kUserInfo = kRealm + "/protocol/openid-connect/userinfo";

const qrn::auth::KeycloakConfig kIdentity = {kRealm, kRealm + "/protocol/openid-connect/auth", kTokenEndpoint,
                                             kDeviceEndpoint, kUserInfo};

std::string accessToken(std::int64_t expires) {
  return MakeJwt(R"({"exp":)" + std::to_string(expires) + R"(,"preferred_username":"demo"})");
}

// The device login's polls: the first at once, then after the server's
// "interval" (5 seconds without one), 5 seconds more after a "slow_down"
// for that pause alone, until a grant, a refusal or the code's expiry.
TEST(AuthDeviceSchedule, PollsWhenTheServerSaysAndEndsAsItSays) {
  const std::string pending = R"({"error":"authorization_pending"})", slowDown = R"({"error":"slow_down"})";
  const std::string granted = R"({"access_token":"AT","refresh_token":"rt-1","token_type":"Bearer"})";
  const auto device = [](const std::string& interval) {
    return R"({"device_code":"dc-1","user_code":"WDJB-MJHT","verification_uri_complete":")" + kRealm +
           R"(/device?user_code=WDJB-MJHT","expires_in":600)" + (interval.empty() ? "" : ",\"interval\":" + interval) +
           "}";
  };
  struct Case {
    const char* what;
    std::string device;              // the device authorization answer
    std::vector<std::string> polls;  // the token endpoint's answers, one per poll
    std::vector<int> at;             // when each poll goes, in seconds after the device answer
    std::string failure;             // "" for a login
  };
  const Case cases[] = {
      {"the first poll at once, then every interval", device("3"), {pending, pending, granted}, {0, 3, 6}, ""},
      {"without an interval, every 5 seconds", device(""), {pending, pending, granted}, {0, 5, 10}, ""},
      {"a null interval is none", device("null"), {pending, granted}, {0, 5}, ""},
      {"slow_down adds 5 seconds to that pause alone", device("2"), {slowDown, pending, granted}, {0, 7, 9}, ""},
      {"each slow_down adds them once", device("2"), {slowDown, slowDown, pending, granted}, {0, 7, 14, 16}, ""},
      {"granted at once", device("2"), {granted}, {0}, ""},
      {"an expired code ends it",
       device("2"),
       {pending, R"({"error":"expired_token"})"},
       {0, 2},
       "Authorization code expired."},
      {"a refusal ends it",
       device("2"),
       {pending, pending, R"({"error":"access_denied"})"},
       {0, 2, 4},
       "Authorization denied by the user."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeClock clock;
    FakeWire wire;
    wire.Expect("POST", kDeviceEndpoint, JsonAnswer(c.device))
        .WithBody("client_id=fkv-wcy-dhy&scope=openid+email")
        .WithHeader("Content-Type", "application/x-www-form-urlencoded");
    for (const std::string& answer : c.polls)
      wire.Expect("POST", kTokenEndpoint, JsonAnswer(answer, answer == granted ? 200 : 400))
          .WithBody(
              "client_id=fkv-wcy-dhy&device_code=dc-1&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code"
              "&scope=openid+email");
    if (c.failure.empty())
      wire.Expect("GET", kUserInfo, JsonAnswer(R"({"preferred_username":"demo"})"))
          .WithHeader("Authorization", "Bearer AT");

    ::testing::internal::CaptureStdout();
    qrn::auth::Login login;
    const std::string failure =
        qrn::testing::FailureOf([&] { login = qrn::auth::LoginWithDeviceAuthorizationGrant(kIdentity); });
    const std::string out = ::testing::internal::GetCapturedStdout();
    wire.Verify();

    EXPECT_EQ(out, "Please open " + kRealm +
                       "/device?user_code=WDJB-MJHT in your browser to grant access to the Quarnel Data Platform "
                       "API.\nThe code is valid for 600 seconds.\n");
    EXPECT_EQ(failure, c.failure.empty() ? "<no failure>" : c.failure);
    if (c.failure.empty()) {
      EXPECT_EQ(login.refreshToken, "rt-1");
      EXPECT_EQ(login.accessToken, "AT");
      EXPECT_EQ(login.username, "demo");
    }
    const auto start = wire.Exchanges().front().at;
    std::vector<int> at;
    for (size_t i = 1; i <= c.polls.size(); ++i)
      at.push_back(
          static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(wire.Exchanges()[i].at - start).count()));
    EXPECT_EQ(at, c.at);
    EXPECT_EQ(clock.Pauses().size(), c.polls.size() - 1) << "a pause between two polls, none after the last";
  }
}

// A server error the flow does not know ends it as an unexpected failure; an
// answer with neither a token nor an error is a login that failed.
TEST(AuthDeviceSchedule, UnknownErrorsAndEmptyAnswers) {
  FakeClock clock;
  FakeWire wire;
  const std::string device = R"({"device_code":"dc-1","verification_uri_complete":"u","expires_in":60,"interval":1})";
  wire.Expect("POST", kDeviceEndpoint, JsonAnswer(device));
  wire.Expect("POST", kTokenEndpoint, JsonAnswer(R"({"error":"invalid_client"})", 401));
  ::testing::internal::CaptureStdout();
  EXPECT_THROW(qrn::auth::LoginWithDeviceAuthorizationGrant(kIdentity), qrn::utils::Unexpected);
  wire.Expect("POST", kDeviceEndpoint, JsonAnswer(device));
  wire.Expect("POST", kTokenEndpoint, JsonAnswer("{}", 400));
  EXPECT_EQ(qrn::auth::LoginWithDeviceAuthorizationGrant(kIdentity).refreshToken, "");
  ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(clock.Pauses().empty());
}

// A password profile whose refresh token is "rt-1", on a fake wire and clock.
class AuthKept : public ::testing::Test {
 protected:
  void SetUp() override {
    qrn::config::Load();  // no file yet: the fresh configuration
  }
  // Logs in, keeping `access` (an access token living until `expires`) when given.
  void login(const std::optional<std::int64_t>& expires) const {
    std::optional<qrn::config::CachedToken> kept;
    if (expires) kept = qrn::config::CachedToken{accessToken(*expires), *expires};
    qrn::config::LoginWithToken("demo", "rt-1", kBase, kept);
  }
  void rememberDiscovery(std::int64_t fetched) const {
    qrn::config::RememberDiscovery(kBase, {fetched, {{"issuer", kRealm}, {"token_endpoint", kTokenEndpoint}}});
  }
  // The refresh grant presenting `presented`, answered with `issued` and an
  // access token living until `expires`.
  void expectRefresh(const std::string& presented, const std::string& issued, std::int64_t expires) {
    wire_
        .Expect("POST", kTokenEndpoint,
                JsonAnswer(R"({"access_token":")" + accessToken(expires) + R"(","refresh_token":")" + issued + "\"}"))
        .WithBody("grant_type=refresh_token&client_id=fkv-wcy-dhy&refresh_token=" + presented);
  }

  qrn::testing::TempHome home_;
  FakeClock clock_;
  FakeWire wire_;
};

// A kept access token is used while it has more than 30 seconds to live;
// then the refresh gives one that is kept in turn.
TEST_F(AuthKept, AccessTokensAreUsedWhileTheyHaveMoreThanTheMarginToLive) {
  struct Case {
    std::int64_t left;  // seconds the kept token has to live
    bool used;
  };
  for (const Case c : {Case{31, true}, Case{3600, true}, Case{30, false}, Case{1, false}, Case{-60, false}}) {
    SCOPED_TRACE("lives " + std::to_string(c.left) + " s more");
    const std::int64_t now = clock_.Seconds();
    login(now + c.left);
    rememberDiscovery(now);
    if (!c.used) expectRefresh("rt-1", "rt-2", now + 300);
    const qrn::auth::Credential credential = qrn::auth::AuthorizationHeader();
    wire_.Verify();
    EXPECT_EQ(credential.name, "Authorization");
    EXPECT_EQ(credential.value, "Bearer " + accessToken(c.used ? now + c.left : now + 300));
    EXPECT_EQ(credential.cached, c.used);
    EXPECT_EQ(qrn::config::FindProfile("default")->token, c.used ? "rt-1" : "rt-2");
    if (c.used) continue;
    // The refreshed token is kept and serves the next requests until it
    // comes within the margin of its end; then the next refresh presents the
    // rotated token.
    clock_.Advance(std::chrono::seconds(300 - 31));
    EXPECT_TRUE(qrn::auth::AuthorizationHeader().cached);
    clock_.Advance(std::chrono::seconds(1));
    expectRefresh("rt-2", "rt-3", now + 900);
    EXPECT_EQ(qrn::auth::AuthorizationHeader().value, "Bearer " + accessToken(now + 900));
    wire_.Verify();
  }
}

// A discovery document is asked for again once it is a day old, or when it
// claims to come from the future (the clock was set back).
TEST_F(AuthKept, DiscoveryDocumentsAreTrustedForADay) {
  struct Case {
    std::int64_t age;  // seconds since it was fetched
    bool used;
  };
  for (const Case c : {Case{0, true}, Case{24 * 3600 - 1, true}, Case{24 * 3600, false}, Case{-1, false}}) {
    SCOPED_TRACE("fetched " + std::to_string(c.age) + " s ago");
    const std::int64_t now = clock_.Seconds();
    login(std::nullopt);
    rememberDiscovery(now - c.age);
    if (!c.used)
      wire_.Expect("GET", kDiscovery,
                   JsonAnswer(R"({"issuer":")" + kRealm + R"(","token_endpoint":")" + kTokenEndpoint + R"("})"));
    expectRefresh("rt-1", "rt-2", now + 300);
    EXPECT_EQ(qrn::auth::AuthorizationHeader().value, "Bearer " + accessToken(now + 300));
    wire_.Verify();
    EXPECT_EQ(qrn::config::CachedDiscoveryOf(kBase)->fetched, c.used ? now - c.age : now);
  }
}

}  // namespace

// ---- stop signals while a rotated token is in flight ----------------------------
// POSIX signals and their handlers (the Windows console events have no
// handler of the process to hand on to).
#ifndef _WIN32

namespace {

// The signals a stop signal handler of the test recorded, in order.
std::vector<int> gHandled;
extern "C" void recordSignal(int sig) { gHandled.push_back(sig); }

// The signal the wire raises while the grant is out, before answering.
int gRaisedOnTheWire = 0;
qrn::http::Wire gFakeWire = nullptr;
size_t gHandledOnTheWire = 0;  // how many had been handled when raise() returned there
qrn::http::Response raisingWire(const qrn::http::Hop& hop, std::string& location) {
  if (gRaisedOnTheWire != 0) {
    raise(gRaisedOnTheWire);
    gHandledOnTheWire = gHandled.size();
  }
  return gFakeWire(hop, location);
}

// A stop signal that comes while the refresh grant is out waits until the
// rotated token is saved, then reaches the handling the process had before
// (a handler of another part of the program, here), which comes back too.
TEST_F(AuthKept, AStopSignalDuringTheGrantReachesTheHandlerFromBeforeOnceTheTokenIsSaved) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(sig));
    struct sigaction record {
    }, before{};
    record.sa_handler = recordSignal;
    sigemptyset(&record.sa_mask);
    ASSERT_EQ(sigaction(sig, &record, &before), 0);
    gHandled.clear();
    login(std::nullopt);
    rememberDiscovery(clock_.Seconds());
    expectRefresh("rt-1", "rt-2", clock_.Seconds() + 300);
    gFakeWire = qrn::http::gWire;
    gRaisedOnTheWire = sig;
    {
      qrn::testing::ScopedHook<qrn::http::Wire> raising(qrn::http::gWire, raisingWire);
      qrn::auth::AuthorizationHeader();
    }
    gRaisedOnTheWire = 0;
    wire_.Verify();
    EXPECT_EQ(gHandledOnTheWire, 0u) << "not held while the grant was out";
    EXPECT_EQ(gHandled, std::vector<int>{sig}) << "raised once after the save";
    EXPECT_EQ(qrn::config::FindProfile("default")->token, "rt-2");
    struct sigaction after {};
    sigaction(sig, nullptr, &after);
    EXPECT_EQ(after.sa_handler, recordSignal) << "the handler from before is back";
    sigaction(sig, &before, nullptr);
  }
}

}  // namespace
#endif  // _WIN32
