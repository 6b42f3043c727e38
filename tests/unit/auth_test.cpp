// Identity server discovery, the form bodies of the grants, and the expiry
// shown by `auth token`.
#include "auth/auth.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "qrn/auth/auth.hpp"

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
      qrn::commands::authcmd::ExpirationDate("h.eyJleHAiOjE3NDM1MDg4MDAsInByZWZlcnJlZF91c2VybmFtZSI6ImRlbW8ifQ.s"),
      "2025-04-01 14:00:00");
  // {"sub":"x"}: no "exp" reads as the epoch
  EXPECT_EQ(qrn::commands::authcmd::ExpirationDate("h.eyJzdWIiOiJ4In0.s"), "1970-01-01 02:00:00");
  // {"exp":1743508800.75}: a NumericDate may hold a fraction of a second
  EXPECT_EQ(qrn::commands::authcmd::ExpirationDate("h.eyJleHAiOjE3NDM1MDg4MDAuNzV9.s"), "2025-04-01 14:00:00");
  // A large token (many roles) is read like a small one.
  EXPECT_EQ(qrn::commands::authcmd::ExpirationDate("h.eyJleHAiOjE3NDM1MDg4MDB9." + std::string(200000, 's')),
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
    EXPECT_EQ(qrn::commands::authcmd::ExpirationDate(token), std::nullopt) << token;
}

// Only a token whose end can be read is kept between runs: without "exp" it
// has none, though `auth token` shows the epoch for it.
TEST_F(AuthTokenExpiry, ATokenWithoutExpHasNoExpiryToKeepItBy) {
  EXPECT_EQ(qrn::auth::JwtExpiry("h.eyJleHAiOjE3NDM1MDg4MDB9.s"), 1743508800);
  EXPECT_EQ(qrn::auth::JwtExpiry("h.eyJzdWIiOiJ4In0.s"), std::nullopt);
  EXPECT_EQ(qrn::auth::JwtExpiry("h.eyJzdWIiOiJ4In0.s", /*missingAsZero=*/true), 0);
  EXPECT_EQ(qrn::auth::JwtExpiry("opaque"), std::nullopt);
}

}  // namespace
