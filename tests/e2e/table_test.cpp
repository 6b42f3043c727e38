// --table end to end: lists as one line per item through a pipe, cut to the
// width of a real terminal, and no effect where the rendering options have
// none.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "harness.hpp"
#include "pty.hpp"

using qrn::e2e::Home;
using qrn::e2e::Sandbox;

namespace {

using qrn::e2e::kSuccess;

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Columns a line takes on a terminal (every character of these tests is one
// column wide).
size_t columns(const std::string& line) {
  size_t n = 0;
  for (const unsigned char c : line) n += (c & 0xC0) != 0x80;
  return n;
}

class Table : public ::testing::Test {
 protected:
  void SetUp() override {
    sb().Reset();
    home_.WriteConfig(qrn::e2e::ApiKeyProfileYaml(sb()));
  }
  static Sandbox& sb() { return qrn::e2e::SharedSandbox(); }
  Home home_;
};

TEST_F(Table, AListIsOneLinePerItemThroughAPipe) {
  const auto names = lines(home_.Qrn({"dm", "admin", "roles", "--path", "$[*].name"}).out);
  ASSERT_GT(names.size(), 3u);

  auto r = home_.Qrn({"dm", "admin", "roles", "--table"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, kSuccess);
  auto got = lines(r.out);
  ASSERT_EQ(got.size(), names.size() + 1);
  EXPECT_TRUE(got[0].starts_with("builtin  description")) << got[0];
  EXPECT_TRUE(got[0].ends_with("  name")) << got[0];
  const size_t nameAt = got[0].rfind("name");
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(got[i + 1].substr(nameAt), names[i]) << "aligned under its header";
    EXPECT_TRUE(got[i + 1].starts_with("true ") || got[i + 1].starts_with("false")) << got[i + 1];
  }

  // Columns as typed; a nested member; a selection of one object.
  r = home_.Qrn({"dm", "admin", "users", "--table", "--columns", "name,email,roles,missing"});
  got = lines(r.out);
  ASSERT_GT(got.size(), 1u);
  EXPECT_EQ(got[0].substr(0, got[0].find("  ")), "name");
  EXPECT_NE(got[0].find("email"), std::string::npos);
  EXPECT_NE(got[1].find("[\xe2\x80\xa6]"), std::string::npos) << "a list in a cell: " << got[1];
  r = home_.Qrn({"dm", "admin", "roles", "get", "ADMIN", "--table"});
  EXPECT_EQ(r.out, "member       value\nbuiltin      true\ndescription  Role admin\nname         ADMIN\n");
  // A scalar selection prints as YAML; a list of texts one a line.
  EXPECT_EQ(home_.Qrn({"dm", "admin", "roles", "get", "ADMIN", "--table", "--path", "$.name"}).out, "ADMIN\n");
  EXPECT_EQ(home_.Qrn({"dm", "admin", "roles", "--table", "--path", "$[0:2].name"}).out,
            names[0] + "\n" + names[1] + "\n");
}

TEST_F(Table, AWideTableIsCutToTheTerminalAndNothingElseIs) {
  sb().Fault({{"path", "/dm/api/rest/admin/roles"},
              {"content_type", "application/json"},
              {"body", R"([{"name":"A","description":"a description far longer than forty columns of a terminal"},)"
                       R"({"name":"B\u001b]0;owned\u0007","description":"evil\u202etxt.exe"}])"},
              {"times", -1}});
  const std::string qrn = std::string(qrn::e2e::QrnBinary()) + " dm admin roles --table --columns name,description";
  const auto pty = qrn::e2e::RunInPty("stty cols 40; " + qrn, {{"HOME", home_.Path().string()}});
  ASSERT_EQ(pty.status, 0) << pty.screen;
  std::string screen = pty.screen;
  for (size_t at; (at = screen.find("\r\n")) != std::string::npos;) screen.replace(at, 2, "\n");
  const auto shown = lines(screen);
  ASSERT_GE(shown.size(), 3u) << screen;
  for (size_t i = 0; i < 3; ++i) EXPECT_LE(columns(shown[i]), 40u) << shown[i];
  EXPECT_TRUE(shown[1].ends_with("\xe2\x80\xa6")) << "a cut cell ends in an ellipsis: " << shown[1];
  EXPECT_NE(shown[2].find("B\\x1b]0;owned\\x07"), std::string::npos) << shown[2];
  EXPECT_NE(shown[2].find("evil\\u202etxt.exe"), std::string::npos) << shown[2];
  EXPECT_EQ(screen.find('\x1b'), std::string::npos) << "no control reaches the terminal";

  // Through a pipe, nothing is cut; the cells show the same escapes.
  const auto piped = home_.Qrn({"dm", "admin", "roles", "--table", "--columns", "name,description"});
  EXPECT_NE(piped.out.find("far longer than forty columns of a terminal\n"), std::string::npos) << piped.out;
  EXPECT_NE(piped.out.find("B\\x1b]0;owned\\x07  evil\\u202etxt.exe\n"), std::string::npos) << piped.out;
}

// The columns of a table ask for the table: --columns alone is --table with them.
TEST_F(Table, ColumnsAloneMakeTheTable) {
  const auto alone = home_.Qrn({"dm", "admin", "roles", "--columns", "name,builtin"});
  EXPECT_EQ(alone.status, 0) << alone.err;
  EXPECT_TRUE(alone.out.starts_with("name                builtin\nADMIN               true\n")) << alone.out;
  EXPECT_EQ(alone.out, home_.Qrn({"dm", "admin", "roles", "--table", "--columns", "name,builtin"}).out);
}

TEST_F(Table, WhereRenderingHasNoEffectNeitherHasTable) {
  // Refused with the JSON outputs, by the parser: --table and --columns alike.
  for (const std::string json : {"json", "jsonr"}) {
    for (const std::vector<std::string>& table :
         {std::vector<std::string>{"--table"}, std::vector<std::string>{"--columns", "name"}}) {
      std::vector<std::string> args = {"dm", "admin", "roles", "--" + json};
      args.insert(args.end(), table.begin(), table.end());
      const std::string option = table[0].substr(2);
      const auto r = home_.Qrn(args);
      EXPECT_EQ(r.status, 1);
      const std::string group = option == "table" ? json + " table" : json + " columns";
      const std::string set = option == "table" ? json + " table" : "columns " + json;
      EXPECT_EQ(r.err, "Error: 'if any flags in the group [" + group + "] are set none of the others can be; [" + set +
                           "] were all set'\n");
    }
  }
  EXPECT_TRUE(sb().Journal().empty());
  // An answer that is not JSON is copied; one that does not parse fails as always.
  sb().Fault({{"path", "/dm/api/rest/admin/roles/T"}, {"content_type", "text/plain"}, {"body", "plain\ntext"}});
  EXPECT_EQ(home_.Qrn({"dm", "admin", "roles", "get", "T", "--table"}).out, "plain\ntext");
  sb().Fault({{"path", "/dm/api/rest/admin/roles/J"}, {"content_type", "application/json"}, {"body", "[{"}});
  const auto bad = home_.Qrn({"dm", "admin", "roles", "get", "J", "--table"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, "Unable to parse response as a JSON object, got:\n$[{\n");
  // The log reader prints its own lines.
  home_.WriteConfig(qrn::e2e::PasswordProfileYaml(sb()));
  const std::vector<std::string> logs = {"logs", "--after", "2025-03-29 12:00:00", "--before", "2025-03-29 12:30:00"};
  std::vector<std::string> table = logs;
  table.push_back("--table");
  EXPECT_EQ(home_.Qrn(table).out, home_.Qrn(logs).out);
}

}  // namespace
