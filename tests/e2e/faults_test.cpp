// What a command does when the network or the server misbehaves: connections
// reset or stalled in the middle of an answer, server errors, oversized
// headers, redirect loops, nothing listening, a certificate that does not
// verify. Every case ends the command with exit status 1 (or the signal's
// status for CTRL+C), says what happened, renders nothing half-read, leaves
// an --output file as it was, keeps the bytes of an archive that did arrive
// on a standard output written as it comes, and leaves config.yaml whole.
// (tests/e2e/output_test.cpp has every way an --output file is kept.)
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.hpp"
#include "terminal.hpp"

namespace fs = std::filesystem;
using qrn::e2e::Failed;
using qrn::e2e::Home;
using qrn::e2e::Json;
using qrn::e2e::ReadFile;
using qrn::e2e::Sandbox;
using qrn::e2e::SharedSandbox;

namespace {

const std::string kRole = qrn::e2e::kDmRoot + "/admin/roles/X";
const std::string kArchive = qrn::e2e::kDmRoot + "/admin/image-libraries/LIB";
const std::string kToken = "/auth/realms/qdp/protocol/openid-connect/token";
const std::vector<std::string> kGetRole = {"dm", "admin", "roles", "get", "X"};

// The first `n` bytes of a body made of `fill` repeated.
std::string repeated(const std::string& fill, size_t n) {
  std::string out;
  while (out.size() < n) out += fill;
  out.resize(n);
  return out;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// A password profile of the shared sandbox, its file written once by qrn
// itself so that it is in the store's own layout: after any fault the file
// must read exactly so, with the newest refresh token in it.
class Faults : public ::testing::Test {
 protected:
  void SetUp() override {
    sandbox().Reset();
    home_.WriteConfig(qrn::e2e::PasswordProfileYaml(sandbox()));
    const auto r = home_.Qrn({"auth", "token"});
    ASSERT_EQ(r.status, 0) << r.err;
    token_ = newestToken();
    layout_ = home_.ReadConfig();
    ASSERT_FALSE(token_.empty());
    ASSERT_NE(layout_.find(token_), std::string::npos) << layout_;
  }

  static Sandbox& sandbox() { return SharedSandbox(); }

  // The refresh token the identity server issued last ("" when none).
  static std::string newestToken() {
    const Json all = sandbox().Refreshes();
    return all.empty() ? "" : all.back()["issued"].get<std::string>();
  }

  // The file as it was set up, with `token` in place of the first one.
  std::string layoutWith(const std::string& token) const { return replaced(layout_, token_, token); }

  // The file holds the newest refresh token (live: nobody presented it yet),
  // and the state folder holds no half-written temporary file.
  void expectConfigCurrent() const {
    const std::string newest = newestToken();
    EXPECT_FALSE(newest.empty()) << "the last refresh was refused";
    EXPECT_EQ(home_.ReadConfig(), layoutWith(newest));
    expectNoTemporaryFiles();
  }

  void expectNoTemporaryFiles() const {
    for (const auto& e : fs::directory_iterator(home_.Path() / ".qrn")) {
      const std::string name = e.path().filename().string();
      EXPECT_TRUE(name == "config.yaml" || name == "config.lock" || name == "token-cache.json" ||
                  name.starts_with("panic."))
          << "left in the state folder: " << name;
    }
  }

  // Waits until the sandbox has received a request on `path`.
  static void waitForRequest(const std::string& path) {
    for (int i = 0; i < 3000 && sandbox().Requests(path).empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(sandbox().Requests(path).empty()) << "no request on " << path;
  }

  Home home_;
  std::string token_, layout_;
};

TEST_F(Faults, EachEndsTheCommandAndKeepsTheFiles) {
  enum class Target { Sandbox, DeadPort, UntrustedTls };
  struct Case {
    const char* what = "";
    Json fault = nullptr;  // taken by the next request on its "path"
    std::vector<std::string> args = {};
    std::string out = "";   // standard output, exactly
    std::string err = "";   // a text standard error holds
    std::string also = "";  // another one
    Target target = Target::Sandbox;
    std::string kept = "";  // with an archive: the --output file, before and after
    size_t requests = 1;    // requests the fault's path receives
  };
  const std::string role = Json{{"name", "X"}, {"description", std::string(20000, 'd')}}.dump();
  const std::string html = "<html><body><h1>503 Service Unavailable</h1></body></html>\n";
  const std::vector<std::string> exportArchive = {"dm", "admin", "image-libraries", "export", "LIB", "--output"};
  const qrn::e2e::ReservedPort dead;
  const Case cases[] = {
      {.what = "a connection reset in the middle of a JSON answer renders nothing",
       .fault = {{"path", kRole}, {"status", 200}, {"body", role}, {"reset_after", 5000}},
       .args = kGetRole,
       .err = "Connection reset by peer"},
      {.what = "a connection reset in the middle of an archive leaves the output file as it was",
       .fault = {{"path", kArchive},
                 {"content_type", "application/octet-stream"},
                 {"body_size", 1000000},
                 {"body_fill", "0123456789"},
                 {"reset_after", 300001}},
       .args = exportArchive,
       .err = "Connection reset by peer",
       .kept = "the archive of yesterday"},
      {.what = "a 5xx with an HTML body is shown as it came, then the failure",
       .fault = {{"path", kRole}, {"status", 503}, {"content_type", "text/html"}, {"body", html}},
       .args = kGetRole,
       .out = html,
       .err = Failed(503)},
      {.what = "a header line of 1 MiB fails the request without rendering anything",
       .fault = {{"path", kRole},
                 {"status", 200},
                 {"body", "{\"a\":1}"},
                 {"headers", {{"X-Filler", std::string(1 << 20, 'h')}}}},
       .args = kGetRole,
       .err = "A fatal error occurred: GET http://"},
      {.what = "a redirect loop stops at the limit: the request and 20 redirects",
       .fault = {{"path", kRole}, {"redirect", kRole}, {"times", -1}},
       .args = kGetRole,
       .err = "stopped after 20 redirects",
       .requests = 21},
      {.what = "an identity server that is down keeps the login for the next run",
       .fault = {{"path", kToken},
                 {"status", 503},
                 {"body", R"({"error":"temporarily_unavailable","error_description":"down for maintenance"})"}},
       .args = kGetRole,
       .err = "status 503 and no token (temporarily_unavailable: down for maintenance)"},
      {.what = "an identity server answering HTML keeps the login",
       .fault = {{"path", kToken}, {"status", 502}, {"content_type", "text/html"}, {"body", "<h1>bad gateway</h1>"}},
       .args = kGetRole,
       .err = "the token endpoint's answer is not a JSON object"},
      // A transport failure names its cause and the next step.
      {.what = "a port where nothing listens",
       .args = kGetRole,
       .err = "cannot connect to localhost port " + std::to_string(dead.Port()) + " (Failed to connect",
       .also = "Couldn't connect to server): is the base URL of the profile right? \"qrn profiles\" shows it\n",
       .target = Target::DeadPort},
      {.what = "a certificate that does not verify",
       .args = kGetRole,
       .err = "cannot be verified (SSL certificate problem: unable to get local issuer certificate): when the "
              "platform's certificate authority is not in the system's store, set CURL_CA_BUNDLE",
       .target = Target::UntrustedTls},
  };
  Sandbox tls(Sandbox::Options{.tls = true});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sandbox().ClearFaults();
    sandbox().ClearJournal();
    if (!c.fault.is_null()) sandbox().Fault(c.fault);
    std::vector<std::string> args = c.args;
    const fs::path output = home_.Path() / "out.bin";
    if (!c.kept.empty()) {
      args.push_back(output.string());
      std::ofstream(output, std::ios::binary) << c.kept;
    }

    std::string before = home_.ReadConfig();
    if (c.target == Target::DeadPort)
      before = replaced(before, sandbox().Url(), "http://qdp.localhost:" + std::to_string(dead.Port()));
    if (c.target == Target::UntrustedTls) before = replaced(before, sandbox().Url(), tls.Url());
    home_.WriteConfig(before);
    home_.ForgetCachedTokens();  // each case meets the identity server too

    const auto r = home_.Qrn(args);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.also), std::string::npos) << r.err;
    if (!c.kept.empty()) {
      EXPECT_TRUE(ReadFile(output) == c.kept) << "the archive holds " << fs::file_size(output) << " bytes";
    }
    if (!c.fault.is_null()) {
      EXPECT_EQ(sandbox().Requests(c.fault["path"]).size(), c.requests);
    }

    if (c.target == Target::Sandbox) {
      expectConfigCurrent();
    } else {
      EXPECT_EQ(home_.ReadConfig(), before) << "nothing was sent, nothing may change";
      expectNoTemporaryFiles();
      home_.WriteConfig(layoutWith(newestToken()));
    }
  }
  // Every case kept the login: the next command runs.
  sandbox().ClearFaults();
  const auto after = home_.Qrn({"dm", "admin", "roles", "get", "ADMIN", "--path", "$.name"});
  EXPECT_EQ(after.status, 0) << after.err;
  EXPECT_EQ(after.out, "ADMIN\n");
}

// libcurl refuses a header line above 100 KiB with CURLE_OUT_OF_MEMORY and
// no text of its own: the message must point at the answer's head, not at
// the memory of the user's machine.
TEST_F(Faults, AnOversizedHeaderIsReportedAsSuch) {
  sandbox().Fault({{"path", kRole},
                   {"status", 200},
                   {"body", "{\"a\":1}"},
                   {"headers", {{"X-Filler", std::string(1 << 20, 'h')}}}});
  const auto r = home_.Qrn(kGetRole);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.find("Out of memory"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("header"), std::string::npos) << r.err;
}

// Sends SIGINT to `p` again and again until it has ended: while a refresh
// token is rotated the first one is held, and a second one sent before the
// first was handled would be the same pending signal.
void interruptUntilEnded(const qrn::e2e::Process& p) {
  for (int i = 0; i < 80; ++i) {
    p.Signal(SIGINT);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    std::ifstream stat("/proc/" + std::to_string(p.Pid()) + "/stat");
    std::string text;
    std::getline(stat, text);
    const size_t close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z') return;
  }
}

// CTRL+C while an answer has stopped arriving ends the command at once, with
// the status of the signal; the configuration stays whole even when the
// signal comes while the refresh holds its lock (there the first one is held
// until the rotated token is saved, and a second one ends the run).
TEST_F(Faults, InterruptEndsAStalledAnswer) {
  struct Case {
    const char* what;
    Json fault;
    std::vector<std::string> args;
    bool refreshed;  // the refresh had finished when the answer stalled
  };
  const std::string role = Json{{"name", "X"}, {"description", std::string(20000, 'd')}}.dump();
  const Case cases[] = {
      {"a JSON answer", {{"path", kRole}, {"status", 200}, {"body", role}, {"stall_after", 5000}}, kGetRole, true},
      {"the refresh, under the configuration lock",
       {{"path", kToken},
        {"status", 200},
        {"body", R"({"access_token":"a","refresh_token":"b"})"},
        {"stall_after", 10}},
       kGetRole,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sandbox().ClearJournal();
    sandbox().Fault(c.fault);
    home_.ForgetCachedTokens();  // the run refreshes first
    const std::string before = home_.ReadConfig();
    auto run = home_.StartQrn(c.args);
    waitForRequest(c.fault["path"]);
    interruptUntilEnded(*run);
    // The stall lasts two minutes: only the signal can end the run sooner.
    const auto r = run->Wait(std::chrono::seconds(20));
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 128 + SIGINT);
    EXPECT_EQ(r.out, "");
    if (c.refreshed) {
      expectConfigCurrent();
    } else {
      EXPECT_EQ(home_.ReadConfig(), before);
    }
  }
  // The lock died with the process: the next run takes it.
  sandbox().ClearFaults();
  const auto after = home_.Qrn({"dm", "admin", "roles", "get", "ADMIN"});
  EXPECT_EQ(after.status, 0) << after.err;
  expectConfigCurrent();
}

// An export of 1 MB that stalls after `stallAfter` bytes, interrupted with
// CTRL+C once `written` bytes are in the file that standard output was
// opened on (by a shell, as `> lib.zip` does: written as the bytes arrive,
// unlike an --output file, which a failure leaves as it was), or after ten
// seconds; returns the file.
std::string interruptStalledExport(const Home& home, size_t stallAfter, size_t written) {
  SharedSandbox().Fault({{"path", kArchive},
                         {"content_type", "application/octet-stream"},
                         {"body_size", 1000000},
                         {"body_fill", "0123456789"},
                         {"stall_after", stallAfter}});
  const fs::path output = home.Path() / "lib.zip";
  qrn::e2e::Process run(
      "/bin/sh",
      {"-c", "exec \"$0\" \"$@\" > \"$OUT\"", qrn::e2e::QrnBinary(), "dm", "admin", "image-libraries", "export", "LIB"},
      {{"HOME", home.Path().string()}, {"OUT", output.string()}});
  for (int i = 0; i < 1000 && (!fs::exists(output) || fs::file_size(output) < written); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  run.Signal(SIGINT);
  const auto r = run.Wait(std::chrono::seconds(20));
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 128 + SIGINT);
  return ReadFile(output);
}

TEST_F(Faults, InterruptOfAStalledArchiveKeepsWhatWasWritten) {
  const std::string got = interruptStalledExport(home_, 100000, 1);
  EXPECT_GT(got.size(), 0u);
  EXPECT_TRUE(got == repeated("0123456789", got.size())) << "the file is not the start of the archive";
  expectConfigCurrent();
}

// An archive that stalls within its first kilobytes: the bytes that arrived
// are in the file, not lost in an output buffer.
TEST_F(Faults, InterruptOfAStalledArchiveKeepsEveryByteReceived) {
  EXPECT_EQ(interruptStalledExport(home_, 1000, 1000), repeated("0123456789", 1000));
}

// The same in a real terminal: CTRL+C typed in an interactive bash reaches
// the command in the foreground, and the shell reports the interrupt.
TEST_F(Faults, CtrlCInATerminalEndsAStalledCommand) {
  sandbox().Fault({{"path", kRole}, {"status", 200}, {"body", "{\"name\":\"X\"}"}, {"stall_after", 5}});
  qrn::e2e::Terminal term("/bin/bash", {"--norc", "--noprofile", "-i"},
                          {{"HOME", home_.Path().string()},
                           {"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"},
                           {"TERM", "dumb"},
                           {"PS1", "prompt> "}});
  size_t at = term.WaitFor("prompt> ", 0);
  term.Type(std::string(qrn::e2e::QrnBinary()) + " dm admin roles get X\n");
  waitForRequest(kRole);
  term.Type("\x03");
  at = term.WaitFor("prompt> ", at);
  term.Type("echo status=$?\n");
  term.WaitFor("status=130", at);
  expectConfigCurrent();
}

}  // namespace
