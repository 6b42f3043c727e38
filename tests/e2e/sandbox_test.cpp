// The sandbox is the platform every end-to-end test runs against: these tests
// check the behaviour the client relies on, straight over HTTP.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "harness.hpp"

using namespace qrn::e2e;

namespace {

// Added to requests whose body is a form, such as those to the token and device endpoints.
const Env kForm = {{"Content-Type", "application/x-www-form-urlencoded"}};

// Adds token and form helpers to a running sandbox. SetUp drops only faults and journal entries;
// it does not restore resources that a test has changed.
class SandboxTest : public OwnSandboxTest {
 protected:
  // A fault left over would answer another test's request, and old entries would break the exact
  // journal size expected below.
  void SetUp() override {
    sb().ClearFaults();
    sb().ClearJournal();
  }
  // Each call makes a new password grant. Tests with several requests therefore keep the result in
  // a variable.
  Env Bearer() { return {{"Authorization", "Bearer " + sb().PasswordGrant()["access_token"].get<std::string>()}}; }
  std::string TokenPath() { return "/auth/realms/" + sb().Realm() + "/protocol/openid-connect/token"; }
  // The form goes out as given, so callers must percent-encode special characters themselves.
  HttpResponse PostForm(const std::string& path, const std::string& form) {
    return sb().Request("POST", path, form, kForm);
  }
};

// The base URL is on qdp.localhost, but the issuer and its endpoints are on the origin from
// LocalOrigin(). A client must follow the addresses in the document instead of building them from
// the base URL.
TEST_F(SandboxTest, PrintsItsBaseUrlAndServesDiscoveryOnTheParentHost) {
  EXPECT_EQ(sb().Url(), "http://qdp.localhost:" + std::to_string(sb().Port()));
  auto r = sb().Request("GET", "/auth/realms/qdp/.well-known/openid-configuration");
  ASSERT_EQ(r.status, 200);
  Json doc = r.JsonBody();
  const std::string realm = sb().LocalOrigin() + "/auth/realms/qdp";
  EXPECT_EQ(doc["issuer"], realm);
  // rfind with position 0 can match only at the start, so it serves as a prefix test.
  for (const char* key :
       {"authorization_endpoint", "token_endpoint", "device_authorization_endpoint", "userinfo_endpoint"})
    EXPECT_EQ(doc[key].get<std::string>().rfind(realm + "/protocol/openid-connect/", 0), 0u) << key;
  EXPECT_EQ(sb().Request("GET", "/auth/realms/other/.well-known/openid-configuration").status, 404);
}

// The invalid_client row uses correct credentials, so only the client can be the cause. A wrong
// password and an unknown user get the same answer, which does not reveal whether the user exists.
TEST_F(SandboxTest, PasswordGrantChecksClientAndCredentials) {
  struct Case {
    std::string form;
    int status;
    std::string error;
  };
  const Case cases[] = {
      {"grant_type=password&client_id=fkv-wcy-dhy&username=demo&password=demo", 200, ""},
      {"grant_type=password&client_id=fkv-wcy-dhy&username=demo&password=wrong", 401, "invalid_grant"},
      {"grant_type=password&client_id=fkv-wcy-dhy&username=nobody&password=demo", 401, "invalid_grant"},
      {"grant_type=password&client_id=other&username=demo&password=demo", 401, "invalid_client"},
      {"grant_type=magic&client_id=fkv-wcy-dhy", 400, "unsupported_grant_type"},
  };
  for (const auto& c : cases) {
    auto r = PostForm(TokenPath(), c.form);
    EXPECT_EQ(r.status, c.status) << c.form;
    Json body = r.JsonBody();
    if (c.status == 200) {
      EXPECT_FALSE(body["refresh_token"].get<std::string>().empty());
      EXPECT_FALSE(body["access_token"].get<std::string>().empty());
    } else {
      EXPECT_EQ(body["error"], c.error) << c.form;
      // A refused grant must not carry a token beside its error.
      EXPECT_FALSE(body.contains("refresh_token"));
    }
  }
}

TEST_F(SandboxTest, AccessTokensAreJwtShapedWithExpiryAndUsername) {
  std::string token = sb().PasswordGrant()["access_token"];
  // Exactly two dots split the token into header, payload and signature; the next two checks rule
  // out fewer and more.
  auto first = token.find('.'), second = token.find('.', first + 1);
  ASSERT_NE(second, std::string::npos);
  EXPECT_EQ(token.find('.', second + 1), std::string::npos);
  std::string payload = token.substr(first + 1, second - first - 1);
  // The payload is in the URL form of base64. Its two special characters are mapped to the
  // standard alphabet, which the lookup below uses.
  for (char& c : payload) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (payload.size() % 4) payload += '=';
  // Decode with the standard alphabet via a tiny table.
  std::string decoded;
  // bits is the number of collected bits not yet written, minus 8, so a byte is ready at 0 or
  // above. Four characters give three bytes: -8, then -2, then 4 (write, -4), 2 (write, -6) and 0
  // (write, -8).
  int val = 0, bits = -8;
  for (char c : payload) {
    auto pos = std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/").find(c);
    // The padding character is not in the alphabet, so it ends the decoding.
    if (pos == std::string::npos) break;
    val = (val << 6) + static_cast<int>(pos);
    bits += 6;
    // The shift puts the oldest unwritten bits at the bottom, and the mask cuts off those already
    // written.
    if (bits >= 0) decoded.push_back(static_cast<char>((val >> bits) & 0xFF)), bits -= 8;
  }
  Json claims = Json::parse(decoded);
  EXPECT_EQ(claims["preferred_username"], "demo");
  // Compares the two claims with each other and not with the clock, so the test does not depend on
  // the machine's time.
  EXPECT_GT(claims["exp"].get<int64_t>(), claims["iat"].get<int64_t>());
}

// Walks a chain of tokens: first buys second, second buys third, and presenting either of the used
// ones again fails with 400.
TEST_F(SandboxTest, RefreshGrantRotatesAndRevokesThePresentedToken) {
  std::string first = sb().PasswordGrant()["refresh_token"];
  auto refresh = [&](const std::string& token) {
    return PostForm(TokenPath(), "grant_type=refresh_token&client_id=fkv-wcy-dhy&refresh_token=" + token);
  };
  auto r = refresh(first);
  ASSERT_EQ(r.status, 200);
  std::string second = r.JsonBody()["refresh_token"];
  EXPECT_NE(second, first);
  auto stale = refresh(first);
  EXPECT_EQ(stale.status, 400);
  EXPECT_EQ(stale.JsonBody()["error"], "invalid_grant");
  EXPECT_FALSE(stale.JsonBody().contains("access_token"));
  // Drops the grants made so far, so the history compared at the end holds just the two that
  // follow.
  sb().ClearRefreshes();
  auto third = refresh(second);
  EXPECT_EQ(third.status, 200);
  // This refused grant is recorded as well, with an empty "issued"; ParallelRefresh relies on that
  // to spot a refusal.
  EXPECT_EQ(refresh(second).status, 400);
  // The history a test reads: what each grant presented and issued.
  EXPECT_EQ(sb().Refreshes(), Json::parse(R"([{"presented":")" + second + R"(","issued":")" +
                                          third.JsonBody()["refresh_token"].get<std::string>() +
                                          R"("},{"presented":")" + second + R"(","issued":""}])"));
}

// The name comes from the token, so a request without one cannot be answered and gets 401.
TEST_F(SandboxTest, UserinfoNamesTheTokensUser) {
  auto r = sb().Request("GET", "/auth/realms/qdp/protocol/openid-connect/userinfo", "", Bearer());
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.JsonBody()["preferred_username"], "demo");
  EXPECT_EQ(sb().Request("GET", "/auth/realms/qdp/protocol/openid-connect/userinfo").status, 401);
}

TEST_F(SandboxTest, PlatformAcceptsLiveTokensAndApiKeysOnlyOnDmPaths) {
  // The 300 seconds keep the token alive through the whole table; the expired row asks for a
  // lifetime of -1 instead.
  std::string live = sb().MintAccessToken("demo", 300);
  // The signature's last base64url character carries two padding bits, so a
  // change there may decode to the same bytes: alter its first one instead.
  std::string forged = live;
  // A reference into forged: the character after the last dot is the first one of the signature.
  char& sig = forged[forged.rfind('.') + 1];
  // Choosing between two letters makes sure the character really changes, even when it was already
  // an A.
  sig = sig == 'A' ? 'B' : 'A';
  struct Case {
    const char* what;
    std::string path;
    Env headers;
    int status;
  };
  // A bearer token opens both the DM and the log paths, an API key only the DM ones: the same key
  // gives 200 on roles and 401 on logs.
  const Case cases[] = {
      {"no credentials", kDmRoot + "/admin/roles", {}, 401},
      {"live token", kDmRoot + "/admin/roles", {{"Authorization", "Bearer " + live}}, 200},
      {"live token on logs", "/logs/search?limit=1", {{"Authorization", "Bearer " + live}}, 200},
      {"expired token",
       kDmRoot + "/admin/roles",
       {{"Authorization", "Bearer " + sb().MintAccessToken("demo", -1)}},
       401},
      {"forged token", kDmRoot + "/admin/roles", {{"Authorization", "Bearer " + forged}}, 401},
      {"empty bearer", kDmRoot + "/admin/roles", {{"Authorization", "Bearer "}}, 401},
      {"api key on DM", kDmRoot + "/admin/roles", {{"Api-Key", kDemoApiKey}}, 200},
      {"api key on logs", "/logs/search?limit=1", {{"Api-Key", kDemoApiKey}}, 401},
      {"unknown api key", kDmRoot + "/admin/roles", {{"Api-Key", "guess"}}, 401},
  };
  for (const auto& c : cases) {
    auto r = sb().Request("GET", c.path, "", c.headers);
    EXPECT_EQ(r.status, c.status) << c.what;
    if (c.status == 401) {
      // The error body repeats the HTTP status, so a client can show it from the JSON alone.
      EXPECT_EQ(r.JsonBody()["status"], 401) << c.what;
    }
  }
}

// Follows one role through its life: created (201), read, patched, deleted (204), then 404 for
// reading it and for deleting it again.
TEST_F(SandboxTest, CollectionsServeTheResourceShape) {
  Env h = Bearer();
  const std::string roles = kDmRoot + "/admin/roles";
  auto list = sb().Request("GET", roles, "", h);
  ASSERT_EQ(list.status, 200);
  EXPECT_EQ(list.Header("Content-Type"), "application/json");
  EXPECT_GE(list.JsonBody().size(), 20u);

  EXPECT_EQ(sb().Request("PUT", roles + "/NEW_ROLE", R"({"description":"new"})", h).status, 201);
  EXPECT_EQ(sb().Request("GET", roles + "/NEW_ROLE", "", h).JsonBody()["description"], "new");
  // A patch merges: description stays and builtin is added. The name in the body is ignored in
  // favour of the one in the path, so the role remains NEW_ROLE and the later requests still find
  // it.
  auto patched = sb().Request("PATCH", roles + "/NEW_ROLE", R"({"builtin":false,"name":"MOVED"})", h);
  EXPECT_EQ(patched.JsonBody(), Json({{"description", "new"}, {"name", "NEW_ROLE"}, {"builtin", false}}));
  EXPECT_EQ(sb().Request("DELETE", roles + "/NEW_ROLE", "", h).status, 204);

  auto missing = sb().Request("GET", roles + "/NEW_ROLE", "", h);
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.Header("Content-Type"), "application/json");
  EXPECT_EQ(missing.JsonBody()["status"], 404);
  EXPECT_EQ(sb().Request("DELETE", roles + "/NEW_ROLE", "", h).status, 404);
  EXPECT_EQ(sb().Request("GET", roles + "/a/b", "", h).status, 404);

  // set-all replaces the collection; scoped paths follow their data location.
  const std::string loads = kDmRoot + "/data-locations/DL2/continuous-loads";
  EXPECT_EQ(sb().Request("PUT", loads, R"([{"name":"only"}])", h).status, 200);
  EXPECT_EQ(sb().Request("GET", loads, "", h).JsonBody(), Json::parse(R"([{"name":"only"}])"));
  // An unknown data location gives 404 and not an empty list.
  EXPECT_EQ(sb().Request("GET", kDmRoot + "/data-locations/NOPE/continuous-loads", "", h).status, 404);
}

TEST_F(SandboxTest, ActionsAndBadBodies) {
  Env h = Bearer();
  auto test = sb().Request("POST", kDmRoot + "/admin/datasources/ds1/test?environmentId=dev", "", h);
  EXPECT_EQ(test.status, 200);
  EXPECT_EQ(sb().Request("POST", kDmRoot + "/admin/datasources/nope/test", "", h).status, 404);
  // The same role is sent twice but must appear once in the user's list.
  auto assigned = sb().Request("POST", kDmRoot + "/admin/users/judy/assign", R"(["AUDITOR","AUDITOR"])", h);
  ASSERT_EQ(assigned.status, 200);
  auto roles = assigned.JsonBody()["roles"];
  EXPECT_EQ(std::count(roles.begin(), roles.end(), "AUDITOR"), 1);
  // The queue's state is read before the suspend, to show that the action is what changes it.
  EXPECT_EQ(sb().Request("GET", kDmRoot + "/admin/execution-engine/clusters/c1/queues/q1", "", h).JsonBody()["status"],
            "RUNNING");
  EXPECT_EQ(sb().Request("POST", kDmRoot + "/admin/execution-engine/clusters/c1/queues/q1/suspend", "", h)
                .JsonBody()["status"],
            "SUSPENDED");
  // Text that is not JSON gives 400. The next request has a valid body but the wrong content type,
  // which gives 415, so a client can tell the two apart.
  EXPECT_EQ(sb().Request("PUT", kDmRoot + "/admin/roles/X", "{not json", h).status, 400);
  Env plain = h;
  // plain is a copy of h, so the bearer token is still sent and only the content type differs.
  plain["Content-Type"] = "text/plain";
  EXPECT_EQ(sb().Request("PUT", kDmRoot + "/admin/roles/X", "{}", plain).status, 415);
  EXPECT_EQ(sb().Request("PUT", kDmRoot + "/admin/info", "{}", h).status, 405);
  // The header is compared in full, parameter included: a client that expects exactly
  // application/json would not recognise this answer.
  EXPECT_EQ(sb().Request("GET", kDmRoot + "/dashboards/applications", "", h).Header("Content-Type"),
            "application/json;status=experimental");
}

TEST_F(SandboxTest, JournalRecordsRequestsButNotTestSupport) {
  // Sent without credentials, yet it must be recorded, so tests can also examine requests the
  // platform turns down.
  sb().Request("POST", kDmRoot + "/admin/roles/R/x?b=2&a=1%20", "payload", {{"X-Request-ID", "abc"}});
  // Setting a fault is test support and leaves no entry, hence the journal size of 1 below.
  sb().Fault({{"path", "/nowhere"}});
  Json journal = sb().Journal();
  ASSERT_EQ(journal.size(), 1u);
  const Json& e = journal[0];
  EXPECT_EQ(e["method"], "POST");
  EXPECT_EQ(e["path"], kDmRoot + "/admin/roles/R/x");
  // The query is kept raw: the order of its parameters and the %20 are as the client sent them, so
  // tests can check the encoding.
  EXPECT_EQ(e["query"], "b=2&a=1%20");
  EXPECT_EQ(e["body"], "payload");
  EXPECT_EQ(e["version"], "HTTP/1.1");
  EXPECT_TRUE(std::any_of(e["headers"].begin(), e["headers"].end(),
                          [](const Json& h) { return h[0] == "X-Request-ID" && h[1] == "abc"; }));
  sb().ClearJournal();
  EXPECT_TRUE(sb().Journal().empty());
}

// Each fault is spent before the next one is set, so the steps do not mix.
TEST_F(SandboxTest, FaultsAnswerTheNextRequestsOnAPath) {
  Env h = Bearer();
  const std::string roles = kDmRoot + "/admin/roles";
  // With times 2 the fault answers two requests; the third gets the normal list again.
  sb().Fault({{"path", roles}, {"status", 503}, {"content_type", "application/json"}, {"body", "{oops"}, {"times", 2}});
  for (int i = 0; i < 2; ++i) {
    auto r = sb().Request("GET", roles, "", h);
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.body, "{oops");
  }
  EXPECT_EQ(sb().Request("GET", roles, "", h).status, 200);

  // 3 << 20 is 3145728 bytes. That is an even number, so the two-byte filler ends on a whole "ab".
  sb().Fault({{"path", roles},
              {"method", "GET"},
              {"body_size", 3 << 20},
              {"body_fill", "ab"},
              {"content_type", "application/octet-stream"}});
  auto big = sb().Request("GET", roles, "", h);
  ASSERT_EQ(big.body.size(), 3u << 20);
  EXPECT_EQ(big.body.substr(big.body.size() - 4), "abab");

  // A redirect without a status of its own answers 307. The harness must not follow it, or the
  // Location header could not be checked.
  sb().Fault({{"path", roles}, {"redirect", "http://127.0.0.1:1/elsewhere"}});
  auto moved = sb().Request("GET", roles, "", h);
  EXPECT_EQ(moved.status, 307);
  EXPECT_EQ(moved.Header("Location"), "http://127.0.0.1:1/elsewhere");

  // A delay alone slows the normal answer down.
  sb().Fault({{"path", roles}, {"delay_ms", 300}});
  // The clock starts after the fault is set, so the time for setting it does not count towards the
  // 300 ms.
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(sb().Request("GET", roles, "", h).status, 200);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));

  // A fault needs a path. The rows below break one further rule each: a negative count, a count
  // that is not a number, two endings at once, and a stall of no length.
  EXPECT_EQ(sb().Request("POST", "/_sandbox/faults", R"({"status":500})").status, 400);
  for (const char* bad :
       {R"({"path":"/x","reset_after":-1})", R"({"path":"/x","stall_after":"many"})",
        R"({"path":"/x","reset_after":1,"stall_after":1})", R"({"path":"/x","stall_after":1,"stall_ms":0})"})
    EXPECT_EQ(sb().Request("POST", "/_sandbox/faults", bad).status, 400) << bad;
}

TEST_F(SandboxTest, LogSearchPagesWithCursorsAndFilters) {
  Env h = Bearer();
  // %2B is an encoded plus sign, since a bare + in a query may be read as a space. +timestamp
  // sorts oldest first, -timestamp newest first.
  auto page = sb().Request("GET", "/logs/search?sort=%2Btimestamp&limit=50&level=ERROR&module=DM", "", h).JsonBody();
  // The loop below would pass on an empty page without checking anything, so this has to stop the
  // test first.
  ASSERT_FALSE(page["results"].empty());
  for (const auto& e : page["results"]) {
    EXPECT_EQ(e["level"], "ERROR");
    EXPECT_EQ(e["module"], "DM");
  }
  auto newest = sb().Request("GET", "/logs/search?sort=-timestamp&limit=1", "", h).JsonBody();
  EXPECT_EQ(newest["results"][0]["timestamp"], "2025-04-01T12:00:00Z");
  // Entries added later are found from the cursor of the last page.
  auto last =
      sb().Request("GET", "/logs/search?sort=%2Btimestamp&limit=50&start_time=2025-04-01T11:59:00Z", "", h).JsonBody();
  // Five seconds later than the newest seeded entry, so it sorts behind the cursor. Exactly one
  // result can follow only because the page before already held the other entries from 11:59 on,
  // within its limit of 50.
  sb().AddLogs(Json::array({{{"timestamp", "2025-04-01T12:00:05Z"}, {"message", "fresh"}}}));
  auto next = sb().Request("GET",
                           "/logs/search?sort=%2Btimestamp&limit=50&start_time=2025-04-01T11:59:00Z&cursor=" +
                               last["next_cursor"].get<std::string>(),
                           "", h)
                  .JsonBody();
  ASSERT_EQ(next["results"].size(), 1u);
  EXPECT_EQ(next["results"][0]["message"], "fresh");
}

// Authorize starts a login and returns the grant. The client polls with its device_code, while the
// person approves with its user_code, so the two halves meet only in the sandbox.
class DeviceLogin : public SandboxTest {
 protected:
  Json Authorize() {
    auto r =
        PostForm("/auth/realms/qdp/protocol/openid-connect/auth/device", "client_id=fkv-wcy-dhy&scope=openid+email");
    EXPECT_EQ(r.status, 200);
    return r.JsonBody();
  }
  // Each call is one poll, and the order of calls counts, because the answer depends on the polls
  // and decisions before it. The %3A are the encoded colons of the grant type.
  HttpResponse Poll(const Json& grant) {
    return PostForm(TokenPath(),
                    "client_id=fkv-wcy-dhy&device_code=" + grant["device_code"].get<std::string>() +
                        "&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code&scope=openid+email");
  }
};

TEST_F(DeviceLogin, PendingUntilApprovedThenTokensForTheApprover) {
  Json grant = Authorize();
  EXPECT_NE(grant["verification_uri_complete"].get<std::string>().find(grant["user_code"].get<std::string>()),
            std::string::npos);
  EXPECT_EQ(Poll(grant).JsonBody()["error"], "authorization_pending");
  EXPECT_EQ(Poll(grant).JsonBody()["error"], "slow_down");  // polled again at once
  // After the decision the next poll succeeds at once; the slow_down before it does not delay the
  // tokens.
  sb().DecideDevice(grant["user_code"], true, "demo");
  auto done = Poll(grant);
  ASSERT_EQ(done.status, 200);
  Json tokens = done.JsonBody();
  auto who = sb().Request("GET", "/auth/realms/qdp/protocol/openid-connect/userinfo", "",
                          {{"Authorization", "Bearer " + tokens["access_token"].get<std::string>()}});
  EXPECT_EQ(who.JsonBody()["preferred_username"], "demo");
  EXPECT_EQ(Poll(grant).JsonBody()["error"], "invalid_grant");  // a code is good once
}

TEST_F(DeviceLogin, DeniedCodeAnswersAccessDenied) {
  Json grant = Authorize();
  // The code has to be listed as pending before it is decided.
  auto pending = sb().PendingUserCodes();
  EXPECT_NE(std::find(pending.begin(), pending.end(), grant["user_code"]), pending.end());
  // No user is named, as a denial issues no tokens.
  sb().DecideDevice(grant["user_code"], false);
  EXPECT_EQ(Poll(grant).JsonBody()["error"], "access_denied");
}

TEST_F(DeviceLogin, ApprovalPageNeedsTheUsersPasswordAndEscapesTheCode) {
  Json grant = Authorize();
  // The query decodes to <script>. The page must not contain it in that form, or a link could
  // bring its own markup into the login page.
  auto page = sb().Request("GET", "/auth/realms/qdp/device?user_code=%3Cscript%3E");
  EXPECT_EQ(page.body.find("<script>"), std::string::npos);
  const std::string form = "action=approve&username=demo&user_code=" + grant["user_code"].get<std::string>();
  // A wrong password must not use up the code: the next line approves the same one, and the poll
  // then gets its tokens.
  EXPECT_EQ(PostForm("/auth/realms/qdp/device", form + "&password=bad").status, 401);
  EXPECT_EQ(PostForm("/auth/realms/qdp/device", form + "&password=demo").status, 200);
  EXPECT_EQ(Poll(grant).status, 200);
}

TEST(SandboxSettings, CredentialsLifetimesAndSeedComeFromSettings) {
  Home dir;
  auto seed = dir.WriteFile("seed.json", R"({"/dm/api/rest/admin/roles": [{"name": "ONLY"}]})");
  // The password holds &, +, % and a space, characters with a meaning of their own in a form, so
  // the login works only if both sides encode and decode it properly.
  Sandbox sb({.args = {"--user", "ann:p&ss+w%rd 1", "--api-key", "k1", "--device-code-lifetime", "1", "--seed",
                       seed.string()}});
  EXPECT_EQ(sb.PasswordGrant("ann", "p&ss+w%rd 1")["token_type"], "Bearer");
  // The settings replace the defaults and do not add to them: neither the demo user nor the demo
  // API key works any more.
  EXPECT_THROW(sb.PasswordGrant("demo", "demo"), std::runtime_error);
  EXPECT_EQ(sb.Request("GET", kDmRoot + "/admin/roles", "", {{"Api-Key", kDemoApiKey}}).status, 401);
  auto roles = sb.Request("GET", kDmRoot + "/admin/roles", "", {{"Api-Key", "k1"}});
  EXPECT_EQ(roles.JsonBody(), Json::parse(R"([{"name":"ONLY"}])"));

  // A device code that runs out answers expired_token.
  auto grant =
      sb.Request("POST", "/auth/realms/qdp/protocol/openid-connect/auth/device", "client_id=fkv-wcy-dhy", kForm)
          .JsonBody();
  const std::string poll =
      "client_id=fkv-wcy-dhy&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code&device_code=" +
      grant["device_code"].get<std::string>();
  std::string error;
  // The code lives one second, and until then a poll gets some other error. The deadline of five
  // seconds ends the loop if the expected answer does not come, and the check after it then fails.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (error != "expired_token" && std::chrono::steady_clock::now() < deadline)
    error = sb.Request("POST", "/auth/realms/qdp/protocol/openid-connect/token", poll, kForm).JsonBody()["error"];
  EXPECT_EQ(error, "expired_token");
  EXPECT_EQ(sb.Stop(), 0);  // SIGTERM ends it cleanly
}

// A bad command line exits with 2, a taken port with 1, so a script can tell them apart. The
// message must name the option at fault.
TEST(SandboxSettings, RefusesABadCommandLine) {
  auto r = RunProcess(QRN_SANDBOX_BIN, {"--port", "x"}, {});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--port"), std::string::npos);
  EXPECT_TRUE(r.out.empty());
}

// A port already taken ends the sandbox at once with a message, whether a
// sandbox (whose server library asks the kernel to share ports) or another
// program holds it; the first one keeps every connection.
TEST(SandboxSettings, RefusesAPortThatIsTaken) {
  // Holds its port as a running sandbox, while bound holds another without one, which covers both
  // cases of the loop.
  Sandbox first;
  qrn::e2e::ReservedPort bound;
  for (const int port : {first.Port(), bound.Port()}) {
    SCOPED_TRACE(port);
    // The time limit turns a second sandbox that did start into a failed check instead of a test
    // that hangs.
    auto r = RunProcess(QRN_SANDBOX_BIN, {"--port", std::to_string(port)}, {}, "", std::chrono::seconds(20));
    EXPECT_FALSE(r.timedOut) << "the second sandbox kept running";
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_EQ(r.err, "qrn-sandbox: cannot listen on 127.0.0.1:" + std::to_string(port) +
                         ": Address already in use (another process listens there: choose another --port, or 0 for "
                         "a free one)\n");
  }
  // Had the port been shared, the kernel could have handed some connections to another listener.
  // Twenty logins in a row make it unlikely that this goes unnoticed.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(first.PasswordGrant("demo", "demo")["token_type"], "Bearer");
}

// With TLS on, the endpoints in the discovery document must be https too, or a client that follows
// them would send its credentials unencrypted.
TEST(SandboxTls, ServesHttpsVerifiedByTheWrittenCa) {
  Sandbox sb({.tls = true});
  EXPECT_EQ(sb.Url().rfind("https://qdp.localhost:", 0), 0u);
  auto r = sb.Request("GET", "/auth/realms/qdp/.well-known/openid-configuration");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.JsonBody()["token_endpoint"].get<std::string>().rfind("https://localhost:", 0), 0u);
}

}  // namespace
