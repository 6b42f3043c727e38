// The wire tables (wire_tables.hpp) run in this process, the network replaced
// by the fake of the unit tests (tests/unit/fakes.hpp): every case's command
// line runs through the program's own tree, and the one request it makes is
// checked as the sandbox's journal checks it (method, path, query, body,
// content type, accept, credentials, request id), or that nothing is sent.
// No sandbox, no child process: the whole tables take a second or two, so
// the quick loop (ctest -LE slow) sees a request that changed. The answers
// here are the fake's, not the platform's, so what a command prints is left
// to the end-to-end run of each table against the sandbox, as are the wire,
// TLS and the terminal; only what does not depend on the answer is checked:
// the exit status and standard error of the lines refused before anything is
// sent, and of the answers whose status the case names (success or a refusal
// with its status code).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "config/config.hpp"
#include "fakes.hpp"
#include "harness.hpp"
#include "io/io.hpp"
#include "pr/pr.hpp"
#include "qrn/root.hpp"
#include "wire_tables.hpp"

namespace fs = std::filesystem;

namespace qrn::e2e {
namespace {

const std::string kBase = "http://qdp.localhost:8080";  // no such host: only the fake answers
const std::string kRefreshToken = "rt-in-process";

std::string withHome(std::string text, const std::string& home) {
  for (size_t at; (at = text.find("{home}")) != std::string::npos;) text.replace(at, 6, home);
  return text;
}

void writeFile(const fs::path& file, const std::string& content) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
}

// The profile of `c` as the current one: an API key (read-only when asked),
// or a password profile whose access token is cached and live, so that no
// identity exchange comes before the request.
void configure(const testing::TempHome& home, Profile profile) {
  if (profile == Profile::Password) {
    home.Configure(
        "profiles:\n  default:\n    authentication-method: password\n    username: " + std::string(kDemoUser) +
        "\n    base-url: " + kBase + "\n    token: " + kRefreshToken + "\ndefault-profile: default\n");
    config::LoginWithToken(kDemoUser, kRefreshToken, kBase,
                           config::CachedToken{testing::MakeJwt(R"({"sub":"in-process"})"),
                                               static_cast<std::int64_t>(std::time(nullptr)) + 3600});
    return;
  }
  home.Configure("profiles:\n  default:\n    authentication-method: api_key\n    base-url: " + kBase +
                 "\n    api-key: " + kDemoApiKey + (profile == Profile::ReadOnlyApiKey ? "\n    read-only: true" : "") +
                 "\ndefault-profile: default\n");
}

// The HTTP status that `c` says its answer has: the one of its failure line,
// else a success.
long answerStatus(const WireCase& c) {
  for (long status = 300; status < 600; ++status)
    if (c.err.starts_with(Failed(static_cast<int>(status)))) return status;
  return 200;
}

// Whether the standard error of `c` follows from its request and the status
// of the answer alone (not from what the platform's answer holds).
bool errIsTheFakes(const WireCase& c) {
  if (!c.wire) return true;
  if (c.err == kSuccess || c.err == kSuccessExperimental) return true;
  return answerStatus(c) != 200 && c.err == Failed(static_cast<int>(answerStatus(c)));
}

testing::Answer answerFor(const WireCase& c) {
  const long status = answerStatus(c);
  if (status != 200)
    return testing::JsonAnswer(R"({"status":)" + std::to_string(status) + R"(,"error":"refused by the fake"})", status);
  if (c.wire->accept == kBytes)
    return {200, {{"Content-Type", "application/octet-stream"}}, std::string("PK\x03\x04 fake\0bytes", 16), ""};
  testing::Answer json = testing::JsonAnswer("{}");
  // What an experimental endpoint answers, and the caution it brings.
  if (c.err == kSuccessExperimental) json.headers = {{"Content-Type", "application/json; status=experimental"}};
  return json;
}

struct Outcome {
  int status = 0;
  std::string out, err;
};

// Runs the command line as main does: the tree (built from the state of a
// fresh process), the parser's error as a failure line, a failure's message
// and exit status 1; the outputs kept on success only, discarded otherwise.
Outcome runInProcess(const std::vector<std::string>& args, const std::string& stdinFile) {
  Outcome o;
  if (std::freopen(stdinFile.c_str(), "rb", stdin) == nullptr) ADD_FAILURE() << "cannot read " << stdinFile;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  try {
    auto root = commands::BuildRoot();
    const auto error = cli::Execute(*root, args);
    if (error) pr::Fail("Error: '" + *error + "'");
    std::fflush(stdout);
    io::Close();
  } catch (const pr::Failure& failure) {
    pr::Err(failure.message + "\n");
    o.status = 1;
  } catch (const testing::UnexpectedExchange&) {
    o.status = -1;  // the fake has failed the test already
  } catch (const std::exception& e) {
    ADD_FAILURE() << "the command ended with an exception: " << e.what();
    o.status = -1;
  }
  if (o.status != 0) io::Discard();
  std::fflush(stdout);
  std::fflush(stderr);
  o.err = ::testing::internal::GetCapturedStderr();
  o.out = ::testing::internal::GetCapturedStdout();
  std::freopen("/dev/null", "rb", stdin);
  return o;
}

void runCase(const WireCase& c) {
  testing::TempHome home;
  std::vector<std::string> args;
  for (const std::string& a : c.args) args.push_back(withHome(a, home.Path()));
  for (const auto& [relative, content] : c.files) writeFile(fs::path(home.Path()) / relative, content);
  configure(home, c.profile);
  const std::string stdinFile = home.Path() + "/.stdin";
  writeFile(stdinFile, c.input);

  testing::FakeWire wire;
  if (c.wire) {
    const Wire& w = *c.wire;
    wire.Expect(w.method, kBase + ExpandRoot(w.path) + (w.query.empty() ? "" : "?" + w.query), answerFor(c))
        .WithBody(w.body)
        .WithHeader("Content-Type", w.contentType)
        .WithHeader("Accept", w.accept);
  }
  const ::testing::TestResult& result = *::testing::UnitTest::GetInstance()->current_test_info()->result();
  const int failuresBefore = result.total_part_count();
  const Outcome o = runInProcess(args, stdinFile);
  if (result.total_part_count() != failuresBefore) {
    // What the fake said while the output was captured: its messages.
    ADD_FAILURE() << "the run printed:\n" << o.out << o.err;
  }
  if (o.status < 0) return;
  if (errIsTheFakes(c)) {
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.err, withHome(c.err, home.Path()));
  }
  if (!c.wire) return;
  const testing::Exchange& e = wire.Exchanges().front();
  if (!e.happened) return;  // Verify says so
  if (c.profile == Profile::Password) {
    EXPECT_TRUE(e.Sent("Authorization").starts_with("Bearer ")) << e.Sent("Authorization");
    EXPECT_EQ(e.Sent("Api-Key"), "");
  } else {
    EXPECT_EQ(e.Sent("Api-Key"), kDemoApiKey);
    EXPECT_EQ(e.Sent("Authorization"), "");
  }
  EXPECT_EQ(e.Sent("X-Request-Id").size(), 36u);
}

std::string lineOf(const WireCase& c) {
  std::string line = "qrn";
  for (const std::string& a : c.args) line += " " + (a.empty() ? "''" : a);
  return line;
}

void runTable(const std::vector<WireCase>& cases) {
  for (size_t n = 0; n < cases.size(); ++n) {
    SCOPED_TRACE("case " + std::to_string(n + 1) + ": " + lineOf(cases[n]));
    runCase(cases[n]);
  }
}

// Archives as the dm admin cases send and expect them back: bytes that are
// no text (a NUL, a byte above 0x7f), so that a body taken for text shows.
wire::Archives fakeArchives() {
  const std::string bytes("PK\x03\x04\x00\xff", 6);
  return {bytes + "library", bytes + "bundle", bytes + "application", bytes + "translations"};
}

// Every table, as the check that every row has a case reads them.
TEST(WireTablesInProcess, EveryTable) {
  for (const std::vector<WireCase>& table : wire::All()) runTable(table);
}

// The dm admin cases that send or fetch an archive, with archives to send:
// the uploads byte for byte.
TEST(WireTablesInProcess, ArchivesGoOutByteForByte) {
  std::vector<WireCase> archives;
  for (const WireCase& c : wire::DmAdmin(fakeArchives()))
    if (c.wire && (c.wire->contentType == kBytes || c.wire->accept == kBytes)) archives.push_back(c);
  EXPECT_FALSE(archives.empty());
  runTable(archives);
}

// Runs in one process keep nothing of each other: options with values (the
// api command's --root and -H, the global --profile) start from their
// defaults, and a failed run leaves its -o file as it was.
TEST(WireTablesInProcess, EachRunStartsAsAFreshProcess) {
  testing::TempHome home;
  const std::string stdinFile = home.Path() + "/.stdin";
  writeFile(stdinFile, "");
  const auto run = [&](const std::vector<std::string>& args, const std::string& url, long status) {
    configure(home, Profile::Password);
    testing::FakeWire wire;
    if (!url.empty()) {
      wire.Expect("GET", kBase + ExpandRoot(url),
                  testing::JsonAnswer(R"({"status":)" + std::to_string(status) + "}", status));
    }
    const Outcome o = runInProcess(args, stdinFile);
    return std::pair{o, url.empty() ? std::string() : wire.Exchanges().front().Sent("X-Trace")};
  };
  auto [first, traced] =
      run({"--profile", "default", "api", "GET", "/x", "--root", "dg", "-H", "X-Trace: t1"}, "{dg}/x", 200);
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(traced, "t1");
  auto [second, tracedAgain] = run({"api", "GET", "/x"}, "{dm}/x", 200);
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(tracedAgain, "") << "-H of the run before";
  // Without --profile on this line, QRN_PROFILE decides.
  ::setenv("QRN_PROFILE", "nope", 1);
  const auto third = run({"api", "GET", "/x"}, "", 0).first;
  ::unsetenv("QRN_PROFILE");
  EXPECT_EQ(third.status, 1);
  EXPECT_EQ(third.err, "Profile nope not found.\n");

  const fs::path out = fs::path(home.Path()) / "kept.yaml";
  writeFile(out, "old: true\n");
  const auto failed = run({"api", "GET", "/missing", "-o", out.string()}, "{dm}/missing", 404).first;
  EXPECT_EQ(failed.status, 1) << failed.err;
  std::ifstream in(out, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old: true\n");
}

}  // namespace
}  // namespace qrn::e2e
