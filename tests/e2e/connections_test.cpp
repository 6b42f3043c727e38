// The HTTP client's connection pool, in this process against the sandbox:
// the identity server's discovery and grant share one connection, the
// platform requests to one host share another, and nothing else is opened.
#include <gtest/gtest.h>

#include <string>

#include "harness.hpp"
#include "http/http.hpp"

namespace {

TEST(ConnectionPool, OneConnectionPerHost) {
  const qrn::e2e::Sandbox& sandbox = qrn::e2e::SharedSandbox();
  const std::string identity = "http://127.0.0.1:" + std::to_string(sandbox.Port()) + "/auth/realms/qdp/";
  // A host name no other test of this process has used, so no connection of
  // theirs is in the pool.
  const std::string platform = "http://pool.localhost:" + std::to_string(sandbox.Port()) + "/dm/api/rest/admin/roles";
  const long before = qrn::http::ConnectionsOpened();
  // Discovery and a refresh grant to the identity server, then two platform requests.
  EXPECT_EQ(qrn::http::Send("GET", identity + ".well-known/openid-configuration", {}).status, 200);
  qrn::http::Send("POST", identity + "protocol/openid-connect/token",
                  {{"Content-Type", "application/x-www-form-urlencoded"}}, "grant_type=refresh_token&refresh_token=x");
  EXPECT_EQ(qrn::http::ConnectionsOpened() - before, 1);
  for (const std::string& url : {platform, platform + "/ADMIN"})
    EXPECT_EQ(qrn::http::Send("GET", url, {{"Api-Key", qrn::e2e::kDemoApiKey}}).status, 200) << url;
  EXPECT_EQ(qrn::http::ConnectionsOpened() - before, 2);
}

}  // namespace
