// The manual pages and completion scripts as the build makes them
// (cmake/generate.cmake), run here from a HOME that holds a builder's own
// profile and crash report: one page for qrn and for every visible command
// with subcommands or options of its own, none for hidden commands, no groff
// warning, and nothing of the builder's HOME read or touched.
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "harness.hpp"

namespace fs = std::filesystem;
using qrn::e2e::Home;
using qrn::e2e::ReadFile;

namespace {

// The pages the reference export implies: qrn itself, and every exported
// command with children or options of its own.
void expectedPages(const YAML::Node& command, const std::string& page, std::set<std::string>& out) {
  if (page == "qrn" || command["commands"] || command["flags"] || command["persistentFlags"]) out.insert(page);
  if (!command["commands"]) return;
  for (const auto& child : command["commands"]) {
    expectedPages(child.second, page + "-" + child.first.as<std::string>(), out);
  }
}

qrn::e2e::ProcessResult generate(const Home& home, const fs::path& out, const qrn::e2e::Env& extra = {}) {
  qrn::e2e::Env env = extra;
  env["HOME"] = home.Path().string();
  return qrn::e2e::RunProcess(QRN_CMAKE_COMMAND,
                              {"-DQRN=" + std::string(qrn::e2e::QrnBinary()), "-DMANPAGES=" QRN_MANPAGES_BIN,
                               "-DOUT=" + out.string(), "-P", QRN_GENERATE_SCRIPT},
                              env, "", std::chrono::seconds(60));
}

TEST(ManPages, MadeFromTheTreeWithoutTheBuildersHome) {
  Home builder;
  const std::string secret = "https://builders-own.example.invalid";
  builder.WriteConfig("profiles:\n    default:\n        base-url: " + secret + "\n        api-key: k\n" +
                      "        authentication-method: api_key\ndefault-profile: default\n");
  const fs::path oldReport = builder.WriteFile(".qrn/panic.20000101000000", "an old crash report");
  const fs::path out = builder.Path() / "out";
  const auto r = generate(builder, out);
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  // The builder's state folder is as it was: its old crash report is still
  // there (a run of qrn in that HOME would have removed it), nothing added.
  EXPECT_TRUE(fs::exists(oldReport));
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(builder.Path() / ".qrn")) ++entries;
  EXPECT_EQ(entries, 2u);

  std::set<std::string> pages;
  for (const auto& e : fs::directory_iterator(out / "man1")) {
    ASSERT_EQ(e.path().extension(), ".1") << e.path();
    pages.insert(e.path().stem().string());
  }
  const auto doc = builder.Qrn({"doc-yaml"});
  ASSERT_EQ(doc.status, 0) << doc.err;
  std::set<std::string> expected;
  expectedPages(YAML::Load(doc.out), "qrn", expected);
  EXPECT_EQ(pages, expected);
  for (const char* page : {"qrn", "qrn-dm-admin-roles", "qrn-logs", "qrn-profiles", "qrn-completion-bash"}) {
    EXPECT_TRUE(pages.contains(page)) << page;
  }
  // Hidden commands have no page and are not named in any.
  for (const char* hidden : {"qrn-dm-data-locations-deploy", "qrn-doc-yaml", "qrn-help-full", "qrn-__complete"}) {
    EXPECT_FALSE(pages.contains(hidden)) << hidden;
  }

  std::vector<std::string> files;
  for (const auto& page : pages) {
    const std::string text = ReadFile(out / "man1" / (page + ".1"));
    files.push_back((out / "man1" / (page + ".1")).string());
    EXPECT_EQ(text.find(secret), std::string::npos) << page;
    EXPECT_EQ(text.find("builders\\-own"), std::string::npos) << page;
    for (const char* hidden : {"\\fBdeploy\\fR", "doc\\-yaml", "__complete", "help\\-full"}) {
      EXPECT_EQ(text.find(hidden), std::string::npos) << page << " names " << hidden;
    }
    for (const char* section : {".SH NAME\n", ".SH SYNOPSIS\n", ".SH DESCRIPTION\n", ".SH OPTIONS\n"}) {
      EXPECT_NE(text.find(section), std::string::npos) << page << " has no " << section;
    }
    if (page != "qrn") {
      EXPECT_NE(text.find(".SH \"INHERITED OPTIONS\"\n"), std::string::npos) << page;
      EXPECT_NE(text.find(".SH \"SEE ALSO\"\n.BR qrn (1)"), std::string::npos) << page;
    }
  }
  // The address of the REST documentation stays a placeholder.
  EXPECT_NE(ReadFile(out / "man1" / "qrn-dm-admin-roles.1").find("<base\\-url>/dm/api/"), std::string::npos);
  const std::string root = ReadFile(out / "man1" / "qrn.1");
  for (const char* part :
       {".SH ENVIRONMENT\n", "QRN_API_KEY", ".SH FILES\n", "~/.qrn/config.yaml", "\\-\\-read\\-only"}) {
    EXPECT_NE(root.find(part), std::string::npos) << part;
  }
  // Undated unless the build gives a date: the same tree gives the same pages.
  EXPECT_TRUE(root.starts_with(".TH \"QRN\" 1 \"\" \"qrn ")) << root.substr(0, 60);

  // groff reads every page without a warning, on the device man uses and on
  // the default one.
  for (const std::vector<std::string>& device : {std::vector<std::string>{}, std::vector<std::string>{"-Tutf8"}}) {
    std::vector<std::string> args = {"-man", "-ww", "-z"};
    args.insert(args.end(), device.begin(), device.end());
    args.insert(args.end(), files.begin(), files.end());
    const auto groff = qrn::e2e::RunProcess("/usr/bin/groff", args, {{"LC_ALL", "C.UTF-8"}});
    EXPECT_EQ(groff.status, 0) << groff.err;
    EXPECT_EQ(groff.err, "");
  }

  // The completion scripts are the program's own.
  EXPECT_EQ(ReadFile(out / "bash" / "qrn"), builder.Qrn({"completion", "bash"}).out);
  EXPECT_EQ(ReadFile(out / "zsh" / "_qrn"), builder.Qrn({"completion", "zsh"}).out);
  EXPECT_EQ(ReadFile(out / "fish" / "qrn.fish"), builder.Qrn({"completion", "fish"}).out);
}

// The commands that show examples, in an order in which their lines can
// run one after another (a file is fetched before it is sent back), and the
// page that shows them.
const std::pair<std::vector<std::string>, std::string> kWithExamples[] = {
    {{"auth", "login"}, "qrn-auth-login"},
    {{"profiles"}, "qrn-profiles"},
    {{"dm", "admin", "roles"}, "qrn-dm-admin-roles"},
    {{"dm", "admin", "roles", "get"}, "qrn-dm-admin-roles"},
    {{"dm", "admin", "roles", "set"}, "qrn-dm-admin-roles"},
    {{"dm", "admin", "roles", "delete"}, "qrn-dm-admin-roles"},
    {{"dm", "admin", "image-libraries", "export"}, "qrn-dm-admin-image-libraries"},
    {{"dm", "admin", "image-libraries", "import"}, "qrn-dm-admin-image-libraries"},
    {{"dm", "data-locations"}, "qrn-dm-data-locations"},
    {{"logs"}, "qrn-logs"},
    {{"api"}, "qrn-api"},
    {{"completion"}, "qrn-completion"},
};

// The lines of the Examples section of a help text, as shown (indented).
std::vector<std::string> examplesIn(const std::string& help) {
  std::vector<std::string> lines;
  const size_t at = help.find("\n\nExamples:\n");
  if (at == std::string::npos) return lines;
  const size_t end = help.find("\n\n", at + 2);
  for (size_t p = at + 12; p < end;) {
    const size_t nl = std::min(help.find('\n', p), end);
    lines.push_back(help.substr(p, nl - p));
    p = nl + 1;
  }
  return lines;
}

// The commands people start with show examples in their help, after the
// usage and aliases and before the subcommands and options (as the parser's
// framework places them), and the same lines in their manual page: their
// own page's EXAMPLES, or their item in the parent's page. qrn(1) names
// QRN_PROFILE beside the other variables.
TEST(ManPages, ExamplesOfTheFirstCommands) {
  Home home;
  const fs::path out = home.Path() / "out";
  const auto r = generate(home, out);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (const auto& [words, page] : kWithExamples) {
    std::vector<std::string> args = words;
    args.push_back("--help");
    const auto help = home.Qrn(args);
    std::string name;
    for (const auto& w : words) name += (name.empty() ? "" : " ") + w;
    ASSERT_EQ(help.status, 0) << name << help.err;
    const size_t at = help.out.find("\n\nExamples:\n");
    ASSERT_NE(at, std::string::npos) << name << "\n" << help.out;
    const size_t usage = help.out.find("Usage:\n"), aliases = help.out.find("\n\nAliases:\n");
    EXPECT_LT(usage, at) << name;
    if (aliases != std::string::npos) EXPECT_LT(aliases, at) << name;
    for (const char* later : {"\n\nAvailable Commands:\n", "\n\nFlags:\n", "\n\nGlobal Flags:\n"}) {
      const size_t l = help.out.find(later);
      if (l != std::string::npos) EXPECT_GT(l, at) << name << " " << later;
    }
    const std::vector<std::string> lines = examplesIn(help.out);
    EXPECT_GE(lines.size(), 2u) << name;
    EXPECT_LE(lines.size(), 4u) << name;
    const std::string text = ReadFile(out / "man1" / (page + ".1"));
    for (const auto& l : lines) {
      ASSERT_TRUE(l.starts_with("  qrn ") || l.starts_with("  QRN_") || l.starts_with("  source "))
          << name << ": " << l;
      std::string escaped;
      for (char c : l.substr(2)) escaped += c == '-' ? "\\-" : c == '\\' ? "\\e" : std::string(1, c);
      EXPECT_NE(text.find("\n" + escaped + "\n"), std::string::npos) << page << " lacks " << l;
    }
  }
  EXPECT_NE(ReadFile(out / "man1" / "qrn.1").find(".B QRN_PROFILE\n"), std::string::npos);
}

TEST(ManPages, DatedOnlyBySourceDateEpoch) {
  Home home;
  const auto r = generate(home, home.Path() / "out", {{"SOURCE_DATE_EPOCH", "1700000000"}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(ReadFile(home.Path() / "out" / "man1" / "qrn-logs.1")
                  .starts_with(".TH \"QRN\\-LOGS\" 1 \"2023-11-14\" \"qrn 0.0.27\" \"User Commands\"\n"));
  const auto bad = generate(home, home.Path() / "out", {{"SOURCE_DATE_EPOCH", "yesterday"}});
  EXPECT_NE(bad.status, 0) << "a date that cannot be read fails the build";
}

// Every example line works as a user would paste it on a machine that has
// the sandbox: the placeholders of addresses and secrets become the
// sandbox's, each line runs in a shell (bash, or zsh for the line that
// names its fpath) from HOME, against a sandbox back to its seed, after the
// lines before it (so auditor.json exists once `roles get` made it). A line
// succeeds and, unless it writes a file or deletes, prints something: an
// example that matches nothing shows nothing. A device login is approved
// as the person at the browser would; a followed log is stopped after a
// while, still following.
TEST(ManPages, ExamplesRunAgainstTheSandbox) {
  qrn::e2e::Sandbox sandbox({.args = {"--device-interval", "1"}});
  Home home;
  home.WriteConfig(qrn::e2e::PasswordProfileYaml(sandbox));
  fs::create_directories(home.Path() / ".zfunc");
  fs::create_directories(home.Path() / ".config" / "fish" / "completions");
  const std::pair<std::string, std::string> placeholders[] = {
      {"https://qdp.example.com", sandbox.Url()},
      {"https://prod.example.com", sandbox.Url()},
      {"QRN_USERNAME=alice", std::string("QRN_USERNAME=") + qrn::e2e::kDemoUser},
      {"QRN_PASSWORD=...", std::string("QRN_PASSWORD=") + qrn::e2e::kDemoPassword},
      {"QRN_API_KEY=...", std::string("QRN_API_KEY=") + qrn::e2e::kDemoApiKey},
  };
  const std::string path = fs::path(qrn::e2e::QrnBinary()).parent_path().string() + ":/usr/bin:/bin";
  // The user's environment and nothing else (env -i: the test's own PATH
  // would come first for some shells).
  const auto inShell = [&](const std::string& shell, const std::string& script, const std::string& input) {
    return qrn::e2e::RunProcess(
        "/usr/bin/env", {"-i", "HOME=" + home.Path().string(), "PATH=" + path, "LC_ALL=C.UTF-8", shell, "-c", script},
        {}, input);
  };
  size_t ran = 0;
  for (const auto& [words, page] : kWithExamples) {
    std::vector<std::string> args = words;
    args.push_back("--help");
    // Each command's lines start from the default profile, whatever the
    // lines before chose.
    ASSERT_EQ(home.Qrn({"profiles", "use", "default"}).status, 0);
    for (const std::string& shown : examplesIn(home.Qrn(args).out)) {
      std::string line = shown.substr(2);
      SCOPED_TRACE(line);
      for (const auto& [from, to] : placeholders) {
        for (size_t at; (at = line.find(from)) != std::string::npos;) line.replace(at, from.size(), to);
      }
      ASSERT_EQ(line.find("..."), std::string::npos) << "a placeholder without a value here";
      ASSERT_EQ(line.find("example.com"), std::string::npos) << "an address without a value here";
      const bool follows = line.find(" --follow") != std::string::npos;
      const bool deviceLogin = line.find("auth login") != std::string::npos && line.find("QRN_") == std::string::npos;
      const bool zsh = line.find("$fpath") != std::string::npos || line.find("${fpath") != std::string::npos;
      const std::string script = "cd ~ && " + std::string(zsh ? "fpath=(~/.zfunc $fpath) && " : "set -o pipefail && ") +
                                 (follows ? "timeout -s INT 3 " : "") + line;
      sandbox.Reset();
      const std::string shell = zsh ? "/usr/bin/zsh" : "/bin/bash";
      qrn::e2e::ProcessResult r;
      if (deviceLogin) {
        auto run = std::async(std::launch::async, [&] { return inShell(shell, script, ""); });
        std::vector<std::string> codes;
        for (int i = 0; i < 1500 && codes.empty(); ++i) {
          codes = sandbox.PendingUserCodes();
          if (codes.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_FALSE(codes.empty()) << "no device login started";
        sandbox.DecideDevice(codes.front(), true);
        r = run.get();
      } else {
        r = inShell(shell, script, "\n");
      }
      ++ran;
      EXPECT_EQ(r.status, follows ? 124 : 0) << r.err;
      const bool quiet = line.find(" -o ") != std::string::npos || line.find('>') != std::string::npos ||
                         line.starts_with("source ") || line.find(" delete ") != std::string::npos;
      if (!quiet) EXPECT_NE(r.out, "") << r.err;
    }
  }
  EXPECT_GE(ran, 2 * std::size(kWithExamples));
  EXPECT_FALSE(ReadFile(home.Path() / ".zfunc" / "_qrn").empty());
  EXPECT_FALSE(ReadFile(home.Path() / ".config" / "fish" / "completions" / "qrn.fish").empty());
}

}  // namespace
