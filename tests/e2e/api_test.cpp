// The request layer seen from outside: what goes on the wire (journal), what
// the user reads (output, outcome line, debug trace) and the exit status.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "harness.hpp"

namespace fs = std::filesystem;

namespace qrn::e2e {
namespace {

class Api : public OwnSandboxTest {
 protected:
  void SetUp() override {
    home_.WriteConfig(ApiKeyProfileYaml(sb()));
    sb().ClearJournal();
    sb().ClearFaults();
  }
  Home home_;
};

TEST_F(Api, AnswersAreRenderedOrCopiedAndJudgedByStatus) {
  const std::vector<std::string> get = {"dm", "admin", "roles", "get", "X"};
  const auto answer = [](Json fault) {
    fault["path"] = "{dm}/admin/roles/X";
    return fault;
  };
  const auto flags = [&](std::vector<std::string> more) {
    more.insert(more.begin(), get.begin(), get.end());
    return more;
  };
  const Wire sent = Get("{dm}/admin/roles/X");
  RunWireTable(
      {
          // 404 with a JSON body: the body in YAML, then the failure.
          Sends(get, sent)
              .Fault(answer({{"status", 404},
                             {"content_type", "application/json"},
                             {"body", R"({"error":"Not Found","status":404})"}}))
              .Out("error: Not Found\nstatus: 404\n")
              .Err(Failed(404)),
          // 204 without body: nothing out, success.
          Sends(get, sent).Fault(answer({{"status", 204}, {"body", ""}})),
          // text/plain is copied unchanged, even with --json and --path.
          Sends(flags({"--json", "--path", "$.a"}), sent)
              .Fault(answer(
                  {{"status", 200}, {"content_type", "text/plain"}, {"body", "{\"a\": 1}\nno newline at the end"}}))
              .Out("{\"a\": 1}\nno newline at the end"),
          // An error that is not JSON is copied too.
          Sends(get, sent)
              .Fault(answer({{"status", 502}, {"content_type", "text/html"}, {"body", "<h1>bad gateway</h1>"}}))
              .Out("<h1>bad gateway</h1>")
              .Err(Failed(502)),
          // An experimental service adds the note after the success line.
          Sends(get, sent)
              .Fault(answer(
                  {{"status", 200}, {"content_type", "application/json;status=experimental"}, {"body", "{\"a\":1}"}}))
              .Out("a: 1\n")
              .Err(kSuccessExperimental, 0),
      },
      home_, sb());

  // A redirect's own body never reaches the output (two requests: the
  // redirected one and the one it points at).
  sb().Fault({{"path", kRoles + "/X"}, {"redirect", kRoles + "/ADMIN"}, {"status", 302}});
  const auto r = home_.Qrn(flags({"--path", "$.name"}));
  EXPECT_EQ(r.out, "ADMIN\n");
  EXPECT_EQ(r.err, kSuccess);
  EXPECT_EQ(r.status, 0);
}

TEST_F(Api, EveryRequestCarriesCredentialsTypesAndItsOwnId) {
  ASSERT_EQ(home_.Qrn({"dm", "admin", "roles", "get", "ADMIN"}).status, 0);
  ASSERT_EQ(home_.Qrn({"dm", "admin", "roles", "get", "ADMIN"}).status, 0);
  const auto sent = sb().Requests(kRoles + "/ADMIN");
  ASSERT_EQ(sent.size(), 2u);
  const std::regex uuid4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  for (const auto& e : sent) {
    EXPECT_TRUE(std::regex_match(JournalHeader(e, "X-Request-ID"), uuid4)) << JournalHeader(e, "X-Request-ID");
    EXPECT_EQ(JournalHeader(e, "Api-Key"), kDemoApiKey);
    EXPECT_EQ(JournalHeader(e, "Accept"), "application/json");
    EXPECT_EQ(JournalHeader(e, "Content-Type"), "application/json");
  }
  EXPECT_NE(JournalHeader(sent[0], "X-Request-ID"), JournalHeader(sent[1], "X-Request-ID"));
}

TEST_F(Api, QueryIsReencodedInCanonicalForm) {
  // Query values go out sorted by name and form-encoded; a "?" typed in a
  // name is part of the name, never the start of a query.
  struct Case {
    std::vector<std::string> args;
    std::string path, query;
  };
  const Case cases[] = {
      {{"dm", "admin", "notification-servers", "test", "N", "--recipient", "b x&y=1", "--recipient", "a+%"},
       "/dm/api/rest/admin/notification-servers/N/test",
       "recipient=b+x%26y%3D1&recipient=a%2B%25"},
      {{"dm", "data-locations", "data-notifications", "--data-location-name", "DL1", "--processing-status", "WAITING"},
       "/dm/api/rest/data-locations/DL1/data-notifications",
       "%24processingStatus=WAITING"},
      {{"dm", "admin", "roles", "get", "R?sort=-timestamp&limit=1"}, kRoles + "/R%3Fsort=-timestamp&limit=1", ""},
      {{"dm", "admin", "roles", "get", "R?"}, kRoles + "/R%3F", ""},
  };
  for (const Case& c : cases) {
    sb().ClearJournal();
    home_.Qrn(c.args);
    const auto sent = sb().Requests(c.path);
    ASSERT_EQ(sent.size(), 1u) << c.path << "\n" << sb().Journal().dump();
    EXPECT_EQ(sent[0]["query"], c.query) << c.path;
  }
}

TEST_F(Api, DebugTraceMasksCredentialsAndCutsLongDumps) {
  auto r = home_.Qrn({"--debug", "dm", "admin", "roles", "get", "ADMIN"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(
      r.err.starts_with("Version: 0.0.27\nUsed profile: default\nRequest: GET " + kRoles + "/ADMIN HTTP/1.1\r\n"))
      << r.err;
  EXPECT_NE(r.err.find("\nApi-Key: ****************\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\nX-Request-Id: "), std::string::npos) << "headers libcurl and we add are shown";
  EXPECT_NE(r.err.find("\nResponse: HTTP/1.1 200 OK\r\n"), std::string::npos);
  EXPECT_NE(r.err.find("\nout: standard output\nResponse: builtin: true\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(kDemoApiKey), std::string::npos) << "the key never shows";

  // A request of 1500 bytes shows as its first 1000 and the marker.
  const std::string doc = "{\"name\":\"BIG\",\"description\":\"" + std::string(1400, 'd') + "\"}";
  r = home_.Qrn({"--debug", "dm", "admin", "roles", "set", "BIG"}, doc);
  EXPECT_EQ(r.status, 0) << r.err;
  const size_t start = r.err.find("Request: ") + 9;
  const size_t end = r.err.find("... (truncated)\n", start);
  ASSERT_NE(end, std::string::npos) << r.err;
  EXPECT_EQ(end - start, 1000u);
}

TEST_F(Api, DebugTraceMasksSecretsInBodies) {
  sb().Fault({{"path", kRoles + "/SVC"},
              {"status", 200},
              {"content_type", "application/json"},
              {"body", R"({"name":"SVC","access_token":"tok-in-answer"})"}});
  const auto r =
      home_.Qrn({"--debug", "dm", "admin", "roles", "set", "SVC"}, R"({"name":"SVC","password":"pw-in-request"})");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("pw-in-request"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(R"({"name":"SVC","password":"****************"})"), std::string::npos) << r.err;
  // The wire trace of the answer; the rendered answer after "out:" is the
  // command's own result.
  const size_t wire = r.err.find("\nResponse: HTTP/1.1 200");
  const size_t rendered = r.err.find("\nout: ");
  ASSERT_LT(wire, rendered) << r.err;
  const std::string answer = r.err.substr(wire, rendered - wire);
  EXPECT_EQ(answer.find("tok-in-answer"), std::string::npos) << answer;
  EXPECT_NE(answer.find(R"("access_token":"****************")"), std::string::npos) << answer;
  const auto sent = sb().Requests(kRoles + "/SVC", "PUT");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["body"], R"({"name":"SVC","password":"pw-in-request"})") << "only the trace is masked";
}

TEST_F(Api, DebugTraceOfAPasswordProfileShowsNoToken) {
  home_.WriteConfig(PasswordProfileYaml(sb()));
  const auto r = home_.Qrn({"--debug", "dm", "admin", "roles", "get", "ADMIN"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("\nAuthorization: ****************\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Bearer"), std::string::npos);
  EXPECT_EQ(r.err.find("refresh_token"), std::string::npos) << "identity requests are not traced";
  EXPECT_EQ(r.err.find("grant_type"), std::string::npos);
  // One Request line: only the platform request was traced.
  EXPECT_EQ(r.err.find("Request: ", r.err.find("Request: ") + 1), std::string::npos);
}

TEST_F(Api, BodiesFromAStreamGoChunked) {
  const std::string doc = R"({"name":"S1"})";
  const auto file = home_.WriteFile("role.json", doc);
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"dm", "admin", "roles", "set", "S1"}, {"dm", "admin", "roles", "set", "S1", "-i", file.string()}}) {
    sb().ClearJournal();
    const auto r = home_.Qrn(args, doc);
    EXPECT_EQ(r.status, 0) << r.err;
    const auto sent = sb().Requests(kRoles + "/S1", "PUT");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(JournalHeader(sent[0], "Transfer-Encoding"), "chunked");
    EXPECT_FALSE(HasJournalHeader(sent[0], "Content-Length"));
    EXPECT_EQ(sent[0]["body"], doc);
  }
}

// Peak resident memory in KiB of one qrn run, from /usr/bin/time; whether the
// server accepted what was sent is the caller's to check.
long peakKiB(const Home& home, const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-f", "maxrss=%M", QrnBinary()};
  all.insert(all.end(), args.begin(), args.end());
  const auto r = RunProcess("/usr/bin/time", all, {{"HOME", home.Path().string()}}, "", std::chrono::seconds(120));
  const size_t at = r.err.find("maxrss=");
  if (at == std::string::npos) {
    ADD_FAILURE() << r.err;
    return 0;
  }
  return std::stol(r.err.substr(at + 7));
}

// Memory must not grow with the size of what is transferred: a large
// transfer may cost at most a fixed amount over a small one by the same
// program (which, under the sanitizers, starts from a much larger base).
TEST_F(Api, LargeNonJsonAnswerStreamsInConstantMemory) {
  const auto out = home_.Path() / "export.bin";
  const auto exportOf = [&](size_t size) {
    sb().Fault({{"path", kRoles + "/EXPORT"},
                {"content_type", "application/octet-stream"},
                {"body_size", size},
                {"body_fill", "0123456789abcdef"}});
    const long peak = peakKiB(home_, {"-o", out.string(), "dm", "admin", "roles", "get", "EXPORT"});
    EXPECT_EQ(fs::file_size(out), size);
    return peak;
  };
  const long small = exportOf(16);
  const long large = exportOf(256u << 20);  // 256 MiB
  EXPECT_LT(large - small, 48 * 1024) << "peak RSS in KiB: " << small << " then " << large;
}

TEST_F(Api, LargeUploadStreamsInConstantMemory) {
  const auto uploadOf = [&](size_t size) {
    sb().ClearJournal();
    const auto in = home_.WriteFile("bundle.jar", std::string(size, 'j'));
    const long peak = peakKiB(home_, {"-i", in.string(), "dm", "admin", "roles", "set", "JAR"});
    const auto sent = sb().Requests(kRoles + "/JAR", "PUT");
    EXPECT_EQ(sent.size(), 1u);
    if (!sent.empty()) {
      EXPECT_EQ(sent[0]["body_size"], size);
    }
    return peak;
  };
  const long small = uploadOf(16);
  const long large = uploadOf(80u << 20);  // 80 MiB
  EXPECT_LT(large - small, 28 * 1024) << "peak RSS in KiB: " << small << " then " << large;
}

TEST_F(Api, LargeJsonAnswersAreRenderedWholeOrNotAtAll) {
  // A document of some megabytes, announced or not, arrives whole.
  std::string doc = "[";
  for (int i = 0; i < 40000; ++i)
    doc += (i ? ",{\"n\":" : "{\"n\":") + std::to_string(i) + ",\"t\":\"" + std::string(60, 'x') + "\"}";
  doc += "]";
  sb().Fault({{"path", kRoles + "/BIG"}, {"content_type", "application/json"}, {"body", doc}});
  auto r = home_.Qrn({"dm", "admin", "roles", "get", "BIG", "--path", "$[-1].n"});
  EXPECT_EQ(r.status, 0) << r.err.substr(0, 200);
  EXPECT_EQ(r.out, "39999\n");

  // Not JSON: nothing is written, and the message holds the whole body.
  const size_t size = 3u << 20;
  sb().Fault({{"path", kRoles + "/BAD"},
              {"content_type", "application/json"},
              {"body_size", size},
              {"body_fill", "0123456789abcdef"}});
  const auto out = home_.Path() / "out.yaml";
  r = home_.Qrn({"-o", out.string(), "dm", "admin", "roles", "get", "BAD"});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(fs::exists(out));  // not even created: the command failed
  const std::string head = "Unable to parse response as a JSON object, got:\n$";
  ASSERT_TRUE(r.err.starts_with(head)) << r.err.substr(0, 200);
  EXPECT_EQ(r.err.size(), head.size() + size + 1);
  EXPECT_TRUE(r.err.ends_with("0123456789abcdef\n"));
}

TEST_F(Api, AnOutputThatCannotTakeTheAnswerIsAFailure) {
  // A small answer sits in the stream's buffer: the full device only refuses
  // it when it is flushed, which must still happen before the outcome line.
  sb().Fault({{"path", kRoles + "/TXT"}, {"content_type", "text/plain"}, {"body", "plain"}});
  for (const std::string name : {"ADMIN", "TXT"}) {
    SCOPED_TRACE(name);
    const auto r = home_.Qrn({"-o", "/dev/full", "dm", "admin", "roles", "get", name});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("A fatal error occurred: cannot write the output")) << r.err;
    EXPECT_EQ(r.err.find("successful"), std::string::npos) << r.err;
  }
}

TEST_F(Api, AnInvalidPathStopsTheRequestBeforeItIsSent) {
  const auto file = home_.WriteFile("r.json", R"({"name":"P"})");
  sb().Fault({{"path", kRoles + "/TXT"}, {"content_type", "text/plain"}, {"body", "plain"}});
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"dm", "admin", "roles", "set", "P", "-i", file.string(), "--path", "$["},
           {"dm", "admin", "roles", "get", "ADMIN", "--path", "name"},
           {"dm", "admin", "roles", "get", "TXT", "--path", "$.."},  // a text answer too
       }) {
    const auto r = home_.Qrn(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Unable to parse JSONPath: $" + args.back() + "\n");
    EXPECT_EQ(r.out, "");
  }
  EXPECT_TRUE(sb().Journal().empty()) << sb().Journal().dump();
  // Commands that render nothing do not read the option.
  const auto r = home_.Qrn({"version", "--path", "$["});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Version: 0.0.27\n");
}

TEST_F(Api, AnUnreadableBodyIsNamedWithItsCause) {
  const auto dir = home_.Path() / "folder";
  fs::create_directories(dir);
  // A folder opens but does not read: refused before the request's head
  // (credentials included) is sent.
  auto r = home_.Qrn({"dm", "admin", "roles", "set", "X", "-i", dir.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, CannotOpen(dir.string()));
  EXPECT_TRUE(sb().Journal().empty()) << sb().Journal().dump();
  // Started with standard input closed: reading it fails as such, and it is
  // never some file or socket opened meanwhile.
  r = RunProcess("/bin/sh", {"-c", std::string(QrnBinary()) + " dm admin roles set X <&-"},
                 {{"HOME", home_.Path().string()}});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with(
      "A fatal error occurred: cannot read the request body from standard input: Bad file descriptor\n"))
      << r.err;
  for (const auto& e : sb().Requests(kRoles + "/X")) EXPECT_EQ(e["body_size"], 0) << e.dump();
}

TEST_F(Api, TransportErrorEndsInACrashReport) {
  Home home;
  home.WriteConfig(
      "profiles:\n  default:\n    authentication-method: api_key\n"
      "    base-url: http://qdp.localhost:1\n    api-key: k\ndefault-profile: default\n");
  const auto r = home.Qrn({"dm", "admin", "roles", "get", "ADMIN"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("A fatal error occurred: GET http://qdp.localhost:1" + kRoles + "/ADMIN: ")) << r.err;
  EXPECT_NE(r.err.find("\nSee details in file://"), std::string::npos);
  bool report = false;
  for (const auto& e : fs::directory_iterator(home.Path() / ".qrn"))
    report = report || e.path().filename().string().starts_with("panic.");
  EXPECT_TRUE(report);
}

TEST_F(Api, TlsWithTheSandboxCa) {
  Sandbox tls({.tls = true});
  home_.WriteConfig(ApiKeyProfileYaml(tls));
  auto r =
      home_.Qrn({"dm", "admin", "roles", "get", "ADMIN", "--path", "$.name"}, "", {{"CURL_CA_BUNDLE", tls.CaFile()}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ADMIN\n");
  // Without the CA the certificate is not trusted: a transport failure.
  r = home_.Qrn({"dm", "admin", "roles", "get", "ADMIN"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("SSL certificate problem"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace qrn::e2e
