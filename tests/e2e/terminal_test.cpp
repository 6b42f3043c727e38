// What a terminal shows, in a real pseudo-terminal and a real shell: the
// server's control characters (C0 and C1 controls, bidirectional overrides)
// made visible in every output mode, the progress line of long
// transfers (drawn, redrawn in place, erased), and none of it through pipes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness.hpp"
#include "pty.hpp"

namespace fs = std::filesystem;
using qrn::e2e::Home;
using qrn::e2e::Json;
using qrn::e2e::kRoles;
using qrn::e2e::kSuccess;

namespace {

// The screen with the terminal's "\r\n" for each line feed turned back.
std::string lines(std::string screen) {
  for (size_t at = 0; (at = screen.find("\r\n", at)) != std::string::npos; ++at) screen.replace(at, 2, "\n");
  return screen;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class Terminal : public qrn::e2e::OwnSandboxTest {
 protected:
  void SetUp() override {
    home_.WriteConfig(qrn::e2e::ApiKeyProfileYaml(sb()));
    sb().ClearFaults();
  }
  // `script` run by bash in a pseudo-terminal, with "qrn" the program under test.
  qrn::e2e::PtyResult inTerminal(const std::string& script) const {
    const std::string bin = fs::path(qrn::e2e::QrnBinary()).parent_path().string();
    return qrn::e2e::RunInPty("PATH=" + bin + ":$PATH; " + script, {{"HOME", home_.Path().string()}});
  }
  Home home_;
};

// Title change, screen clear, a C1 CSI, a lone CR that would hide text; the
// tab, CRLF and line feeds stay.
const std::string kHostile =
    "title\x1b]0;pwned\x07 clear\x1b[2J tab\there\r\nnext \xc2\x9b"
    "1m over\rwrite é\n";
const std::string kShown = "title\\x1b]0;pwned\\x07 clear\\x1b[2J tab\there\r\nnext \\u009b1m over\\x0dwrite é\n";

TEST_F(Terminal, ServerTextIsMadeVisibleOnATerminalOnly) {
  sb().Fault({{"path", kRoles + "/TXT"}, {"times", 2}, {"content_type", "text/plain"}, {"body", kHostile}});
  auto r = inTerminal("qrn dm admin roles get TXT");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(lines(r.screen), kShown + kSuccess);
  // Through a pipe the bytes are the server's.
  const auto piped = home_.Qrn({"dm", "admin", "roles", "get", "TXT"});
  EXPECT_EQ(piped.out, kHostile);

  // The body shown with a JSON parsing error, on standard error.
  sb().Fault({{"path", kRoles + "/BAD"}, {"content_type", "application/json"}, {"body", "oops\x1b[2J"}});
  r = inTerminal("qrn dm admin roles get BAD");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(lines(r.screen), "Unable to parse response as a JSON object, got:\n$oops\\x1b[2J\n");
}

TEST_F(Terminal, IdentityServerTextsInMessagesAreMadeVisible) {
  const std::string token = "/auth/realms/" + sb().Realm() + "/protocol/openid-connect/token";
  sb().Fault({{"path", token},
              {"method", "POST"},
              {"status", 401},
              {"content_type", "application/json"},
              {"body", Json{{"error", "invalid_grant"}, {"error_description", "no\x1b]52;c;cm0gLXJm\x07"}}.dump()}});
  const auto r = inTerminal("qrn auth login " + sb().Url() + " --username demo --password bad");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.screen.find("no\\x1b]52;c;cm0gLXJm\\x07"), std::string::npos) << r.screen;
  EXPECT_EQ(r.screen.find('\x1b'), std::string::npos) << r.screen;
}

// C1 controls (U+009B is a one-character CSI) and bidirectional overrides
// (a name that displays as another) are shown as escapes on a terminal in
// every output mode and in the log reader; a pipe gets the bytes as they came.
TEST_F(Terminal, ServerTextCannotDisguiseItselfOnATerminal) {
  const std::string name =
      "a\xc2\x9b"
      "1m\xe2\x80\xaegnp.exe\xe2\x81\xa6";
  sb().Fault({{"path", kRoles + "/EVIL"},
              {"times", -1},
              {"status", 200},
              {"content_type", "application/json"},
              {"body", Json{{"name", name}}.dump()}});
  struct Case {
    std::vector<std::string> flags;
    std::string shown, piped;
  };
  const Case cases[] = {
      {{}, "name: \"a\\x9B1m\\u202egnp.exe\\u2066\"\n", "name: \"a\\x9B1m\xe2\x80\xaegnp.exe\xe2\x81\xa6\"\n"},
      {{"--json"}, "{\n  \"name\": \"a\\u009b1m\\u202egnp.exe\\u2066\"\n}\n", "{\n  \"name\": \"" + name + "\"\n}\n"},
      {{"--jsonr", "--path", "$.name"}, "a\\u009b1m\\u202egnp.exe\\u2066\n", name + "\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"dm", "admin", "roles", "get", "EVIL"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    std::string script = "qrn";
    for (const std::string& a : args) script += " '" + a + "'";
    SCOPED_TRACE(script);
    const auto r = inTerminal(script + " 2>/dev/null");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(lines(r.screen), c.shown);
    EXPECT_EQ(home_.Qrn(args).out, c.piped);
  }

  home_.WriteConfig(qrn::e2e::PasswordProfileYaml(sb()));
  sb().AddLogs(Json::array({{{"timestamp", "2021-03-04T05:06:07Z"}, {"level", "INFO"}, {"message", name}}}));
  const std::string window = "--after '2021-03-04 00:00:00' --before '2021-03-05 00:00:00'";
  const auto r = inTerminal("qrn logs " + window);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(lines(r.screen), "2021-03-04 05:06:07 I: a\\u009b1m\\u202egnp.exe\\u2066\n");
  const auto piped = home_.Qrn({"logs", "--after", "2021-03-04 00:00:00", "--before", "2021-03-05 00:00:00"});
  EXPECT_EQ(piped.out, "2021-03-04 05:06:07 I: " + name + "\n");
}

// A download that lasts: the reader takes its time, so the transfer does too.
const std::string kSlowReader =
    "(sleep 0.8; head -c 8M >/dev/null; sleep 0.4; head -c 8M >/dev/null; sleep 0.4; cat >/dev/null)";

TEST_F(Terminal, LongDownloadShowsOneLineRedrawnThenErased) {
  sb().Fault({{"path", kRoles + "/EXPORT"},
              {"times", 2},
              {"content_type", "application/zip"},
              {"body_size", 48u << 20},
              {"body_fill", "PK0123456789abcdef"}});
  const auto r = inTerminal("set -o pipefail; qrn dm admin roles get EXPORT | " + kSlowReader);
  EXPECT_EQ(r.status, 0);
  const std::string& s = r.screen;
  // Drawn from the start of the line, at least twice, with the total.
  EXPECT_GE(count(s, "\rReceiving "), 2u) << s;
  EXPECT_NE(s.find(" of 48.0 MiB ("), std::string::npos) << s;
  EXPECT_EQ(count(s, "\n"), 2u) << "the progress never adds a line: " << s;
  // Erased before the outcome line, which ends the screen.
  const size_t last = s.rfind("\rReceiving ");
  const size_t erase = s.find("\r\x1b[K", last);
  ASSERT_NE(erase, std::string::npos) << s;
  EXPECT_EQ(s.substr(erase + 4), " \r\nREST API call successful\r\n");

  // Nothing of it when standard error is not a terminal.
  const auto piped = qrn::e2e::RunProcess(
      "/bin/bash",
      {"-c", "set -o pipefail; " + std::string(qrn::e2e::QrnBinary()) +
                 " dm admin roles get EXPORT 2>\"$HOME/err.txt\" | " + kSlowReader + "; cat \"$HOME/err.txt\""},
      {{"HOME", home_.Path().string()}});
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.out, kSuccess);
}

TEST_F(Terminal, LongUploadShowsWhatWasSent) {
  // From a pipe that delivers slowly: no total.
  auto r = inTerminal(
      "(head -c 1M /dev/zero; sleep 0.8; head -c 1M /dev/zero; sleep 0.4; head -c 1M /dev/zero) | "
      "qrn -o /dev/null dm admin roles set UP");
  EXPECT_EQ(r.status, 1) << "the sandbox refuses the zeros";
  EXPECT_NE(r.screen.find("\rSending "), std::string::npos) << r.screen;
  EXPECT_EQ(r.screen.find(" of "), std::string::npos) << r.screen;
  EXPECT_NE(r.screen.find("\r\x1b[K \r\nREST API call has failed: StatusCode = 400\r\n"), std::string::npos)
      << r.screen;

  // From a file, to a server slow to answer: the total is the file's size.
  const auto file = home_.WriteFile("big.json", "[" + std::string(3u << 20, ' ') + "]");
  sb().Fault({{"path", kRoles + "/UP"}, {"method", "PUT"}, {"delay_ms", 1500}});
  r = inTerminal("qrn -o /dev/null dm admin roles set UP -i " + file.string());
  EXPECT_NE(r.screen.find("\rSending 3.0 MiB of 3.0 MiB (100%) at "), std::string::npos) << r.screen;

  // A small body waits as long without a line.
  sb().Fault({{"path", kRoles + "/UP"}, {"method", "PUT"}, {"delay_ms", 1500}});
  r = inTerminal("echo '{}' | qrn -o /dev/null dm admin roles set UP");
  EXPECT_EQ(r.screen.find("Sending"), std::string::npos) << r.screen;
}

}  // namespace
