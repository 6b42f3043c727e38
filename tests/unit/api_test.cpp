// The request layer's own rules: the URL as sent, the debug trace's masking
// and cut, the multipart body, origins; and the guards, on a fake wire.
#include "api/api.hpp"

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "api/answer_buffer.hpp"
#include "api/trace.hpp"
#include "complete/dm.hpp"
#include "env/env.hpp"
#include "failure.hpp"
#include "fakes.hpp"
#include "http/http.hpp"
#include "json/render.hpp"
#include "pr/pr.hpp"
#include "utils/utils.hpp"

namespace fs = std::filesystem;
using namespace qrn;

namespace {

TEST(ApiUrl, QueryIsDecodedExtendedAndReencoded) {
  struct Case {
    std::string url;
    std::map<std::string, std::vector<std::string>> query;
    std::string sent;
  };
  const Case cases[] = {
      {"http://h/p", {}, "http://h/p"},
      {"http://h/p?", {}, "http://h/p"},
      {"http://h/p?sort=-timestamp&limit=1", {}, "http://h/p?limit=1&sort=-timestamp"},
      {"http://h/p", {{"$limit", {"5"}}}, "http://h/p?%24limit=5"},
      {"http://h/p?a=1&a=0", {{"a", {"2", "1"}}, {"B", {"x"}}}, "http://h/p?B=x&a=1&a=0&a=2&a=1"},
      {"http://h/p?sort=%2Btimestamp&q=a+b", {}, "http://h/p?q=a+b&sort=%2Btimestamp"},
      {"http://h/p?bad=%zz&ok=1&&flag", {}, "http://h/p?flag=&ok=1"},
      {"http://h/p?x=1", {{"v", {"é/&=~*"}}}, "http://h/p?v=%C3%A9%2F%26%3D~%2A&x=1"},
      // No fragment: a "#" belongs to the name or value it was typed in.
      {"http://h/roles/#", {}, "http://h/roles/%23"},
      {"http://h/roles/a#b?q=c#d", {}, "http://h/roles/a%23b?q=c%23d"},
      {"http://h:8080", {{"a", {""}}}, "http://h:8080?a="},
      // Paths go as typed; only bytes a path cannot hold are escaped.
      {"http://h/roles/my role/\"x\"", {}, "http://h/roles/my%20role/%22x%22"},
      {"http://h/a%2Fb/c:d@e/$&'()*+,;=", {}, "http://h/a%2Fb/c:d@e/$&'()*+,;="},
      {"http://h/r\xc3\xa9le", {}, "http://h/r%C3%A9le"},
  };
  for (const Case& c : cases) EXPECT_EQ(api::CanonicalUrl(c.url, c.query), c.sent) << c.url;
}

TEST(ApiUrl, PathValuesStayInTheirOwnSegments) {
  const std::string dot =
      " cannot be used: it holds a \".\" or \"..\" path segment, which would make the "
      "request address another resource.";
  struct Case {
    std::string value;
    std::optional<std::string> sent;  // nullopt: refused
  };
  const Case cases[] = {
      // Names that keep working, as typed.
      {"ADMIN", "ADMIN"},
      {"a/b", "a/b"},
      {"...", "..."},
      {".hidden", ".hidden"},
      {"a.b", "a.b"},
      {"..x", "..x"},
      {"x..", "x.."},
      {"%2e%2e%2e", "%2e%2e%2e"},
      {"a%20b", "a%20b"},
      {"%252e%252e", "%252e%252e"},
      {"100%", "100%"},  // the URL check reports it
      // "?" and "#" are part of the name.
      {"ADMIN?", "ADMIN%3F"},
      {"DL1?x=1", "DL1%3Fx=1"},
      {"a#b", "a%23b"},
      {"..?q=1", "..%3Fq=1"},
      {"?#?", "%3F%23%3F"},
      // So is ";": servlet containers drop a path parameter after any name.
      {"a;b", "a%3Bb"},
      {"ADMIN;jsessionid=1", "ADMIN%3Bjsessionid=1"},
      {";", "%3B"},
      {";..", "%3B.."},
      {"a/b;v=2/c", "a/b%3Bv=2/c"},
      {"a%3Bb", "a%3Bb"},
      // Dot segments, however they are written.
      {"..", std::nullopt},
      {".", std::nullopt},
      {"../users/judy", std::nullopt},
      {"a/..", std::nullopt},
      {"a/./b", std::nullopt},
      {"a//..", std::nullopt},
      {"%2e%2E", std::nullopt},
      {".%2e/x", std::nullopt},
      {"%2E", std::nullopt},
      {"..%2Fusers%2Fsomeone", std::nullopt},
      {"x%2F..", std::nullopt},
      {"x%2f%2e", std::nullopt},
      {"..\\x", std::nullopt},
      {"x\\..", std::nullopt},
      {"%5C..", std::nullopt},
      {"x%5c%2e%2e%5cy", std::nullopt},
      {"..;", std::nullopt},
      {"..;x", std::nullopt},
      {"x/..;/..;/users/someone", std::nullopt},
      {".;jsessionid=1", std::nullopt},
      {"..%3Bx", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(api::PathValue(c.value, false), c.sent);
    EXPECT_EQ(api::PathValue(c.value, true), c.sent);
    if (c.sent) {
      EXPECT_EQ(api::RequirePathValue(c.value, true), *c.sent);
    } else {
      EXPECT_EQ(qrn::testing::FailureOf([&] { api::RequirePathValue(c.value, false); }), "The name " + c.value + dot);
    }
  }
  // An empty name: refused where it would address the whole collection.
  EXPECT_EQ(api::PathValue("", false), "");
  EXPECT_EQ(api::PathValue("", true), std::nullopt);
  EXPECT_EQ(qrn::testing::FailureOf([] { api::RequirePathValue("", true); }),
            "An empty name cannot be used here: the request would address the whole collection.");
}

TEST(ApiUrl, BelowARootMeansOnASegmentBoundary) {
  const std::string root = "http://h:1/dm/api/rest";
  for (const char* url : {"http://h:1/dm/api/rest", "http://h:1/dm/api/rest/", "http://h:1/dm/api/rest/admin/roles",
                          "http://h:1/dm/api/rest?x=1"})
    EXPECT_TRUE(api::Below(url, root)) << url;
  EXPECT_TRUE(api::Below("http://h:1/dm/api/rest/x", root + "/"));
  for (const char* url : {"http://h:1/dm/api/rest-other/x", "http://h:1/dm/api/restx", "http://h:1/dm/api",
                          "http://h:10/dm/api/rest/x", "http://h:1/pqg/dm/api/rest"})
    EXPECT_FALSE(api::Below(url, root)) << url;
}

TEST(ApiUrl, UnparsableUrlsAreUnexpected) {
  for (const char* url : {"http://h/roles/100%", "http://h/a%zz", "http://h/a\nb", "no-scheme/p", "http:///p",
                          "ht tp://h/", "http://h h/p"})
    EXPECT_THROW(api::CanonicalUrl(url, {}), utils::Unexpected) << url;
}

// The answer grows in place whatever its length says: chunks of every size,
// across the move from ordinary memory into a mapping and its growth.
TEST(ApiAnswerBuffer, KeepsEveryByteInOrder) {
  struct Case {
    const char* what;
    std::optional<std::uint64_t> announced;
    size_t total;
  };
  const Case cases[] = {
      {"small, no length", std::nullopt, 3000},
      {"large, no length", std::nullopt, (size_t{5} << 20) + 7},
      {"large, right length", (size_t{5} << 20) + 7, (size_t{5} << 20) + 7},
      {"length that lies low", 1000, (size_t{3} << 20) + 1},
      {"length that lies high, capped", std::uint64_t{1} << 40, 70000},
      {"empty", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    api::AnswerBuffer buffer;
    if (c.announced) buffer.Expect(*c.announced);
    std::string want;
    for (size_t n = 1; want.size() < c.total; n = n * 3 + 1) {
      std::string chunk(std::min(n % 100000 + 1, c.total - want.size()), '\0');
      for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>('a' + (want.size() + i) % 23);
      buffer.Append(chunk);
      want += chunk;
    }
    EXPECT_EQ(buffer.Size(), want.size());
    EXPECT_TRUE(buffer.View() == want);
  }
}

// The nesting of an answer is followed as it arrives, in any cut into
// pieces: past the parser's 10000 levels it is refused, brackets inside
// strings (escaped quotes included) do not count. The validating pass reads
// whole blocks, so each answer goes on with a piece of white space after
// the brackets that matter.
TEST(ApiAnswerBuffer, NestingPastTheParsersLimitIsRefusedAsItArrives) {
  const std::string open(10000, '['), close(10000, ']'), pad(128, ' ');
  std::string pairs = "[[{}]";
  for (int i = 0; i < 20000; ++i) pairs += ",[{}]";
  pairs += "]";
  std::string keys;
  for (int i = 0; i < 10001; ++i) keys += "{\"a\":";
  struct Case {
    const char* what;
    std::vector<std::string> pieces;
    bool refused;
  };
  const Case cases[] = {
      {"at the limit", {open + close, pad}, false},
      {"one past it", {open + "[", pad}, true},
      {"one past it, a bracket a piece",
       [&] {
         std::vector<std::string> each(10001, "[");
         each.push_back(pad);
         return each;
       }(),
       true},
      {"closed brackets do not add up", {pairs, pad}, false},
      {"brackets in a string", {"[\"" + open + "[\"]", pad}, false},
      {"a string across pieces", {"[\"" + open, "[" + open + "\"]", pad}, false},
      {"an escaped quote does not end the string", {"\"\\\"" + open + "[\"", pad}, false},
      {"an escape across pieces", {"\"\\", "\"" + open + "[\"", pad}, false},
      {"an escaped backslash ends before the quote", {"[\"\\\\\",", open, pad}, true},
      {"objects as much as arrays", {keys, pad}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    api::AnswerBuffer buffer;
    bool refused = false;
    try {
      for (const std::string& piece : c.pieces) buffer.Append(piece);
    } catch (const pr::Failure&) {
      refused = true;
    }
    EXPECT_EQ(refused, c.refused);
  }
}

// What a refused answer's failure shows: its first 4 KiB, then "…".
TEST(ApiAnswerBuffer, TheOpeningOfARefusedAnswer) {
  const std::string ellipsis = "\xe2\x80\xa6";
  const std::string deep = std::string(10001, '[') + std::string(128, ' ');  // past a whole block
  const std::pair<std::string, std::string> cases[] = {
      {deep, std::string(4096, '[') + ellipsis},
      // A two-byte character across the cut is left out whole.
      {std::string(4094, '[') + "\"\xc3\xa9\"," + deep, std::string(4094, '[') + "\"" + ellipsis},
  };
  for (const auto& [answer, shown] : cases) {
    api::AnswerBuffer buffer;
    try {
      buffer.Append(answer);
      ADD_FAILURE() << "an answer too deep was taken";
    } catch (const pr::Failure& f) {
      EXPECT_NE(f.message.find(shown), std::string::npos);
      EXPECT_EQ(f.message.find(std::string(4097, '[')), std::string::npos);
    }
    EXPECT_EQ(buffer.Opening(), shown);
  }
}

TEST(ApiHeaders, NamesInTheirUsualCapitalisation) {
  EXPECT_EQ(api::CanonicalHeaderName("x-request-id"), "X-Request-Id");
  EXPECT_EQ(api::CanonicalHeaderName("API-KEY"), "Api-Key");
  api::CallParams p = api::DefaultCallParams();
  p.WithHeader("content-type", "application/octet-stream").WithHeader("accept", "*/*");
  EXPECT_EQ(p.headers,
            (std::map<std::string, std::string>{{"Accept", "*/*"}, {"Content-Type", "application/octet-stream"}}));
}

TEST(ApiTrace, CredentialsAreMaskedInAnyCaseAnywhere) {
  struct Case {
    std::string wire, shown;
  };
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nAuthorization: Bearer eyJ.x.y\r\nAccept: */*\r\n\r\n",
       "GET / HTTP/1.1\r\nAuthorization: ****************\nAccept: */*\r\n\r\n"},
      {"api-key: k1\nAPI-KEY: k2\nX-Api-Key: k3",
       "api-key: ****************\nAPI-KEY: ****************\nX-Api-Key: ****************"},
      {"{\"h\": \"authorization: secret\"}\n", "{\"h\": \"authorization: ****************\n"},
      {"Authorization: \n", "Authorization: ****************\n"},
      {"Authorization:none\nApi-Key:x\nAuthorisation: y\n", "Authorization:none\nApi-Key:x\nAuthorisation: y\n"},
      {"AuthAuthorization: z", "AuthAuthorization: ****************"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(api::TraceOf(c.wire, true), c.shown) << c.wire;
    // The same text fed one byte at a time: names split across pieces.
    api::TraceText t(true);
    for (char ch : c.wire) t.Feed(std::string_view(&ch, 1));
    EXPECT_EQ(t.Finish(), c.shown) << c.wire;
  }
  EXPECT_EQ(api::TraceOf("Authorization: x\n", false), "Authorization: x\n") << "responses are not masked";
}

// Secrets in bodies and queries: the value of a member or field whose name
// says secret is masked whole, on both sides of the exchange, however the
// text is cut into pieces.
TEST(ApiTrace, SecretsInBodiesAreMasked) {
  const std::string m = "\"****************\"";
  struct Case {
    std::string wire, shown;
  };
  const Case cases[] = {
      {R"({"username":"u","password":"hunter2"})", R"({"username":"u","password":)" + m + "}"},
      {"{\n  \"Password\" :\n \"p w\",\n  \"x\": 1\n}", "{\n  \"Password\" :\n " + m + ",\n  \"x\": 1\n}"},
      {R"({"client_secret":"a","clientSecret":"b","access_token":"c","refresh_token":"d"})",
       R"({"client_secret":)" + m + R"(,"clientSecret":)" + m + R"(,"access_token":)" + m + R"(,"refresh_token":)" + m +
           "}"},
      {R"({"api_key":"a","api-key":"b","APIKEY":"c","privateKey":"d","passwd":"e","dbPwd":"f","pass":"g"})",
       R"({"api_key":)" + m + R"(,"api-key":)" + m + R"(,"APIKEY":)" + m + R"(,"privateKey":)" + m + R"(,"passwd":)" +
           m + R"(,"dbPwd":)" + m + R"(,"pass":)" + m + "}"},
      {R"({"token":"a\"b\\","n":"x"})", R"({"token":)" + m + R"(,"n":"x"})"},
      {R"({"password":"x"})", R"({"password":)" + m + "}"},
      {R"({"secret": -12.5e3, "n": 5, "token": null, "apiKey": true})",
       R"({"secret": )" + m + R"(, "n": 5, "token": null, "apiKey": true})"},
      {R"({"credentials": {"user": "u", "list": ["a", 7, {"k": "v"}]}, "x": "y"})",
       R"({"credentials": {"user": )" + m + R"(, "list": [)" + m + ", " + m + R"(, {"k": )" + m + R"(}]}, "x": "y"})"},
      // Names are not secrets because a value mentions one.
      {R"({"description":"password reset","passwords":"x"})",
       R"({"description":"password reset","passwords":)" + m + "}"},
      // Queries and form bodies.
      {"GET /x?token=abc&b=1 HTTP/1.1\r\n", "GET /x?token=****************&b=1 HTTP/1.1\r\n"},
      {"POST / HTTP/1.1\r\n\r\npassword=hunter%202&user=u", "POST / HTTP/1.1\r\n\r\npassword=****************&user=u"},
      {R"({"url":"https://h/?a=1&apiKey=k1#top"})", R"({"url":"https://h/?a=1&apiKey=****************#top"})"},
      {"say password=x", "say password=x"},
      // An escaped quote inside a masked query value does not end the JSON string.
      {R"({"a":"x?token=ab\"cd","password":"S"})", R"({"a":"x?token=****************","password":)" + m + "}"},
      // A stray quote in a header line does not upset the body.
      {"ETag: \"abc\r\n\r\n{\"password\":\"x\"}", "ETag: \"abc\r\n\r\n{\"password\":" + m + "}"},
  };
  for (const Case& c : cases) {
    for (bool request : {true, false}) {
      EXPECT_EQ(api::TraceOf(c.wire, request), c.shown) << c.wire;
      for (size_t piece : {1, 7}) {
        api::TraceText t(request);
        for (size_t i = 0; i < c.wire.size(); i += piece) t.Feed(std::string_view(c.wire).substr(i, piece));
        EXPECT_EQ(t.Finish(), c.shown) << c.wire << " in pieces of " << piece;
      }
    }
  }
}

TEST(ApiTrace, SecretsNearTheCutStayMasked) {
  // The secret straddles the 1000th byte, and a long secret does not push
  // what follows out of the trace.
  const std::string head(990, 'a');
  const std::string shown = api::TraceOf(head + R"({"password":")" + std::string(50, 's') + "\"}", true);
  EXPECT_EQ(shown, (head + R"({"password":"******************)").substr(0, 1000) + "... (truncated)");
  const std::string body = R"({"token":")" + std::string(100000, 't') + R"(","next":"shown"})";
  EXPECT_EQ(api::TraceOf(body, false), R"({"token":"****************","next":"shown"})");
  EXPECT_TRUE(api::IsSecretName("X-Api-Key"));
  EXPECT_FALSE(api::IsSecretName("name"));
  EXPECT_FALSE(api::IsSecretName("passenger"));
}

// A command whose answer holds a secret under a plain name ("key") masks
// that member too, and only a member of exactly that name. A whole document
// is masked by the same rules, without a cut, with the value mask it is given.
TEST(ApiTrace, MembersNamedByTheCommandAndWholeDocuments) {
  const std::string wire = R"({"key":"qdp_abc","keyPrefix":"qdp_","keys":["k"],"name":"ci","token":"t"})";
  api::TraceText t(false, {"key"});
  t.Feed(wire);
  EXPECT_EQ(t.Finish(),
            R"({"key":"****************","keyPrefix":"qdp_","keys":["k"],"name":"ci","token":"****************"})");
  EXPECT_EQ(api::TraceOf(wire, false).find("\"key\":\"qdp_abc\""), 1u) << "only where the command says so";

  const std::string big =
      R"({"a":")" + std::string(5000, 'a') + R"(","secret":{"x":[1,"y",true]},"u":"h?token=v&w=1"})";
  EXPECT_EQ(
      api::TraceText::MaskDocument(big, {}, "\"M\""),
      R"({"a":")" + std::string(5000, 'a') + R"(","secret":{"x":["M","M",true]},"u":"h?token=****************&w=1"})");
}

TEST(ApiTrace, LongTextsAreCutAfterMasking) {
  EXPECT_EQ(api::TraceOf(std::string(1000, 'a'), true), std::string(1000, 'a'));
  EXPECT_EQ(api::TraceOf(std::string(1500, 'a'), false), std::string(1000, 'a') + "... (truncated)");
  // A long token is masked first, so the line fits.
  const std::string line = "Authorization: Bearer " + std::string(5000, 't') + "\nEnd";
  EXPECT_EQ(api::TraceOf(line, true), "Authorization: ****************\nEnd");
  // Fed in pieces, a huge body keeps only what is shown.
  api::TraceText t(true);
  const std::string piece(1 << 16, 'b');
  for (int i = 0; i < 64; ++i) t.Feed(piece);
  EXPECT_EQ(t.Finish(), std::string(1000, 'b') + "... (truncated)");
}

TEST(ApiMultiPart, FieldsThenFilesWithEscapedNames) {
  const fs::path dir = fs::temp_directory_path() / ("qrn-mp-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string file = (dir / "a\"b\\c.bin").string();
  std::ofstream(file, std::ios::binary) << std::string("\0\x01z", 3);
  const std::string body = api::MultiPartBody("BND", {{"k", "v"}, {"q\"", "w"}}, "files", {file});
  EXPECT_EQ(body,
            "--BND\r\nContent-Disposition: form-data; name=\"k\"\r\n\r\nv"
            "\r\n--BND\r\nContent-Disposition: form-data; name=\"q\\\"\"\r\n\r\nw"
            "\r\n--BND\r\nContent-Disposition: form-data; name=\"files\"; filename=\"" +
                (dir / "a\\\"b\\\\c.bin").string() + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" +
                std::string("\0\x01z", 3) + "\r\n--BND--\r\n");
  EXPECT_THROW(api::MultiPartBody("BND", {}, "files", {(dir / "missing").string()}), utils::Unexpected);
  fs::remove_all(dir);
}

TEST(HttpOrigin, SchemeHostAndPortWithDefaults) {
  struct Case {
    std::string url, origin;
  };
  const Case cases[] = {
      {"http://qdp.localhost:8080/dm?x", "http://qdp.localhost:8080"},
      {"HTTPS://Example.COM/a", "https://example.com:443"},
      {"http://example.com", "http://example.com:80"},
      {"http://user:pw@example.com:080/", "http://example.com:80"},
      {"http://[::1]:9/x", "http://[::1]:9"},
      {"/relative", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(http::Origin(c.url), c.origin) << c.url;
  EXPECT_EQ(http::FormEscape("a b&c=d+é~"), "a+b%26c%3Dd%2B%C3%A9~");
}

// ---- requests, on a fake wire ---------------------------------------------------

constexpr const char* kBase = "http://qdp.localhost:8080";
const std::string kDm = std::string(kBase) + "/dm/api/rest";

// An API-key profile on the fake wire: every exchange must be expected.
class ApiRequests : public ::testing::Test {
 protected:
  void useProfile(const std::string& extra) const {
    home_.Configure(std::string("profiles:\n  default:\n    authentication-method: api_key\n    base-url: ") + kBase +
                    "\n    api-key: demo-api-key\n" + extra + "default-profile: default\n");
  }
  qrn::testing::TempHome home_;
  qrn::testing::FakeWire wire_;
};

TEST_F(ApiRequests, ReadOnlyLetsOnlyGetAndIdempotentThrough) {
  useProfile("    read-only: true\n");
  wire_.Expect("GET", kDm + "/admin/roles/ADMIN", qrn::testing::JsonAnswer("{}")).WithHeader("Api-Key", "demo-api-key");
  // A search that changes nothing: sent as a plain POST.
  wire_.Expect("POST", kDm + "/admin/roles", qrn::testing::JsonAnswer("[]")).WithBody("{}");
  EXPECT_EQ(api::Call("GET", api::DM("/admin/roles/ADMIN"), {}).status, 200);
  api::Call("POST:idempotent", api::DM("/admin/roles"), api::Body(std::string("{}")));
  for (const char* method : {"PUT", "PATCH", "POST", "DELETE", "GET:other"})
    EXPECT_EQ(qrn::testing::FailureOf([&] { api::Call(method, api::DM("/admin/roles/X"), {}); }),
              "Read-only mode, the request is rejected.")
        << method;

  // --read-only on a writable profile refuses the same, before the prompt.
  useProfile("");
  env::Options().readOnly = true;
  EXPECT_EQ(qrn::testing::FailureOf([] { api::Call("DELETE", api::DM("/admin/roles/X"), {}); }),
            "Read-only mode, the request is rejected.");
  EXPECT_EQ(wire_.Sent().size(), 2u) << "nothing refused was sent";
}

TEST_F(ApiRequests, ApiKeyOnlyBelowTheDmRoot) {
  useProfile("");
  EXPECT_EQ(qrn::testing::FailureOf([] { api::Call("GET", api::LOG("/search"), {}); }),
            "For this command, API keys are not supported. Please use another authentication method.");
  EXPECT_EQ(qrn::testing::FailureOf([] { api::Call("GET", api::DG("/catalog"), {}); }),
            "For this command, API keys are not supported. Please use another authentication method.");
  wire_.Expect("GET", kDm + "/admin/roles", qrn::testing::JsonAnswer("[]")).WithHeader("Api-Key", "demo-api-key");
  EXPECT_EQ(api::Call("GET", api::DM("/admin/roles"), {}).status, 200);
}

TEST_F(ApiRequests, DotSegmentsNeverLeaveTheProgram) {
  useProfile("");
  // A path made without the commands' own check is still refused whole.
  EXPECT_EQ(qrn::testing::FailureOf([] { api::Call("GET", api::DM("/admin/roles/../users/judy"), {}); }),
            "The name /dm/api/rest/admin/roles/../users/judy cannot be used: it holds a \".\" or \"..\" path "
            "segment, which would make the request address another resource.");
  // Completion lists below a typed value stay silent and empty.
  for (const char* scope : {"..", ".", "DL1/..", "%2e%2e", ""})
    EXPECT_TRUE(complete::dm::KnownNamesAt("/data-locations/", scope, "/continuous-loads").empty()) << scope;
  EXPECT_TRUE(wire_.Sent().empty());
  wire_.Expect("GET", kDm + "/admin/roles", qrn::testing::JsonAnswer(R"([{"name":"ADMIN"},{"name":"USER"}])"))
      .WithHeader("Api-Key", "demo-api-key");
  EXPECT_EQ(complete::dm::KnownNamesAt("/admin/", "roles", ""), (std::vector<std::string>{"ADMIN", "USER"}));
}

// An archive asked for without -o while standard output is a terminal is
// refused before anything is sent; to a pipe it goes as always. The export
// runs in a child whose standard output is the terminal or the pipe; it
// tells its failure and the exchanges it sent.
TEST_F(ApiRequests, ArchivesAreNotPouredOntoATerminal) {
  useProfile("");
  const auto exportTo = [this](bool terminal) {
    int result[2], out[2], master = -1, slave = -1;
    if (pipe(result) != 0 || pipe(out) != 0 || openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
      return std::string("no pipe or pty");
    const pid_t child = fork();
    if (child == 0) {
      dup2(terminal ? slave : out[1], STDOUT_FILENO);
      if (!terminal)
        wire_.Expect("GET", kDm + "/admin/roles/ADMIN",
                     {200, {{"Content-Type", "application/octet-stream"}}, std::string("PK\3\4", 4), ""});
      std::string told;
      try {
        told = qrn::testing::FailureOf([] {
          api::CallAndAdaptP("GET", api::DM("/admin/roles/ADMIN"), {}, stdout,
                             api::DefaultCallParams().WithHeader("Accept", "application/octet-stream"));
        });
      } catch (const std::exception& e) {
        told = std::string("exception: ") + e.what();
      }
      std::fflush(stdout);
      for (const std::string& sent : wire_.Sent()) told += "\nsent " + sent;
      (void)!write(result[1], told.data(), told.size());
      _exit(0);
    }
    close(result[1]);
    close(out[1]);
    close(slave);
    std::string told;
    char c;
    while (read(result[0], &c, 1) == 1) told += c;
    waitpid(child, nullptr, 0);
    close(result[0]);
    close(out[0]);
    close(master);
    return told;
  };
  EXPECT_EQ(exportTo(true),
            "The answer is a binary file and standard output is a terminal: write it to a file with -o FILE, or pipe "
            "it to another command.");
  EXPECT_EQ(exportTo(false), "<no failure>\nsent GET " + kDm + "/admin/roles/ADMIN");
}

}  // namespace

// The validating pass runs over each piece as it arrives: an answer nested
// deeper than JSON answers may (10000 levels) is refused there, with the
// first 4 KiB of what arrived and "…"; a shallower one is kept whole.
TEST(ApiAnswerBuffer, RefusesAnOverDeepAnswerAsItArrives) {
  {
    api::AnswerBuffer buffer;
    const std::string piece(16 << 10, '[');
    try {
      buffer.Append(piece);
      FAIL() << "an answer 16384 levels deep was taken";
    } catch (const pr::Failure& f) {
      EXPECT_NE(f.message.find(std::string(4096, '[') + "…"), std::string::npos);
      EXPECT_EQ(f.message.find(std::string(4097, '[')), std::string::npos);
      EXPECT_NE(f.message.find("Unable to parse response as a JSON object"), std::string::npos);
    }
  }
  {
    // Too deep beyond the first MiBs: the validating thread finds it, and an
    // Append soon after ends the command.
    api::AnswerBuffer buffer;
    std::string head = "[";
    while (head.size() < (size_t{6} << 20)) head += "1,";
    head += std::string(10001, '[');
    try {
      for (size_t at = 0; at < head.size(); at += 65536) buffer.Append(std::string_view(head).substr(at, 65536));
      for (int i = 0; i < 20000; ++i) {
        buffer.Append(std::string(4096, ' '));
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
      FAIL() << "a large answer too deep was taken";
    } catch (const pr::Failure& f) {
      EXPECT_NE(f.message.find("1,1…"), std::string::npos);
    }
  }
  api::AnswerBuffer buffer;
  std::string deep = std::string(10000, '[') + std::string(10000, ']');
  for (size_t at = 0; at < deep.size(); at += 1000) buffer.Append(std::string_view(deep).substr(at, 1000));
  EXPECT_FALSE(buffer.Check().Refused());
  EXPECT_EQ(buffer.View(), deep);
}

// A large answer is validated on a thread of its own while it arrives, also
// while its mapping grows (and moves): the rendering then finds it JSON and
// writes the bytes of an answer validated whole.
TEST(ApiAnswerBuffer, ValidatesALargeAnswerBesideTheReceiving) {
  std::string text = "[";
  for (int i = 0; text.size() < (size_t{12} << 20); ++i)
    text += (i > 0 ? "," : "") + std::string("{\"id\":") + std::to_string(i) + ",\"name\":\"n" + std::to_string(i * 7) +
            "\",\"tags\":[\"a\",\"b\"],\"x\":1.50}";
  text += "]";
  for (const bool announced : {false, true}) {
    api::AnswerBuffer buffer;
    if (announced) buffer.Expect(text.size());
    for (size_t at = 0; at < text.size(); at += 100000) buffer.Append(std::string_view(text).substr(at, 100000));
    ASSERT_EQ(buffer.View(), text);
    std::string want;
    ASSERT_EQ(json::Render(text, {json::Mode::Yaml, "$"}, want), json::RenderStatus::Ok);
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(json::RenderTo(buffer.View(), {json::Mode::Yaml, "$"}, f, &buffer.Check()), json::RenderStatus::Ok);
    std::string got(static_cast<size_t>(std::ftell(f)), '\0');
    std::rewind(f);
    ASSERT_EQ(std::fread(got.data(), 1, got.size(), f), got.size());
    std::fclose(f);
    EXPECT_TRUE(got == want) << announced;
  }
  // Not JSON far into a large answer: known, and the answer kept whole.
  api::AnswerBuffer buffer;
  std::string bad = text;
  bad[bad.size() / 2] = '}';
  for (size_t at = 0; at < bad.size(); at += 100000) buffer.Append(std::string_view(bad).substr(at, 100000));
  EXPECT_EQ(buffer.View(), bad);
  FILE* f = std::tmpfile();
  EXPECT_EQ(json::RenderTo(buffer.View(), {json::Mode::Yaml, "$"}, f, &buffer.Check()), json::RenderStatus::NotJson);
  EXPECT_EQ(std::ftell(f), 0);
  std::fclose(f);
}
