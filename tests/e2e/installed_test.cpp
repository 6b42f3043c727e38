// qrn installed, as a user meets it after installing: the program on PATH,
// its manual pages through man, and completion in a new user's bash (with
// bash-completion, not one line of set-up of ours), zsh and fish. Every run
// of the suite checks `cmake --install` into a fresh prefix (with MANPATH,
// XDG_DATA_DIRS and fpath pointing there); with QRN_INSTALLED_PREFIX=/usr,
// scripts/package-test.sh checks the installed Debian package instead,
// with the system's own search paths.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "harness.hpp"
#include "terminal.hpp"

namespace fs = std::filesystem;
using qrn::e2e::Env;
using qrn::e2e::Home;
using qrn::e2e::InteractiveShell;

namespace {

class Installed : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* given = std::getenv("QRN_INSTALLED_PREFIX");
    system_ = given != nullptr && *given != '\0';
    if (system_) {
      prefix_ = new fs::path(given);
      return;
    }
    tree_ = new Home();
    prefix_ = new fs::path(tree_->Path() / "prefix");
    const auto r = qrn::e2e::RunProcess(QRN_CMAKE_COMMAND, {"--install", QRN_BUILD_DIR, "--prefix", prefix_->string()},
                                        {}, "", std::chrono::seconds(60));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }
  static void TearDownTestSuite() {
    delete prefix_;
    delete tree_;
    prefix_ = nullptr;
    tree_ = nullptr;
  }

  // A new user's HOME: the system's skeleton files (Debian's .bashrc loads
  // bash-completion) and the one line zsh users add to enable completion.
  void SetUp() override {
    for (const auto& e : fs::directory_iterator("/etc/skel")) {
      if (e.is_regular_file()) fs::copy_file(e.path(), home_.Path() / e.path().filename());
    }
    std::string zshrc = "autoload -U compinit; compinit\n";
    if (!system_) zshrc = "fpath=(" + (*prefix_ / "share/zsh/vendor-completions").string() + " $fpath)\n" + zshrc;
    home_.WriteFile(".zshrc", zshrc);
  }

  std::string Path() const {
    return system_ ? "/usr/local/bin:/usr/bin:/bin" : (*prefix_ / "bin").string() + ":/usr/bin:/bin";
  }
  // Where man and the shells look, for a prefix of the tests' own.
  Env SearchPaths() const {
    if (system_) return {};
    const std::string share = (*prefix_ / "share").string();
    return {{"MANPATH", share + "/man:"}, {"XDG_DATA_DIRS", share + ":/usr/local/share:/usr/share"}};
  }
  // A command line run by sh in the user's environment and nothing else.
  qrn::e2e::ProcessResult Sh(const std::string& line, const Env& more = {}) const {
    std::vector<std::string> args = {"-i", "HOME=" + home_.Path().string(), "PATH=" + Path(), "LC_ALL=C.UTF-8"};
    for (const auto& [k, v] : SearchPaths()) args.push_back(k + "=" + v);
    for (const auto& [k, v] : more) args.push_back(k + "=" + v);
    args.insert(args.end(), {"/bin/sh", "-c", line});
    return qrn::e2e::RunProcess("/usr/bin/env", args, {});
  }
  std::unique_ptr<InteractiveShell> Shell(InteractiveShell::Kind kind) const {
    return std::make_unique<InteractiveShell>(kind, home_.Path().string(), Path(), true, SearchPaths());
  }

  static inline bool system_ = false;
  static inline fs::path* prefix_ = nullptr;
  static inline Home* tree_ = nullptr;
  Home home_;
};

TEST_F(Installed, ProgramOnPath) {
  const auto where = Sh("command -v qrn");
  EXPECT_EQ(where.out, (*prefix_ / "bin" / "qrn").string() + "\n");
  const auto version = Sh("qrn version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, Home().Qrn({"version"}).out) << "the version of this build";
  EXPECT_EQ(version.err, "");
  // The development tool stays out unless asked for.
  EXPECT_FALSE(fs::exists(*prefix_ / "bin" / "qrn-sandbox"));
}

TEST_F(Installed, ManualPages) {
  const fs::path man1 = *prefix_ / "share" / "man" / "man1";
  for (const char* page : {"qrn", "qrn-dm-admin-roles", "qrn-logs"}) {
    const auto where = Sh(std::string("man -w ") + page);
    EXPECT_EQ(where.status, 0) << page << where.err;
    EXPECT_EQ(where.out, (man1 / (std::string(page) + ".1.gz")).string() + "\n");
  }
  // Rendered as man shows it, with groff's warnings on: none.
  const auto shown = Sh("man --warnings=w qrn-dm-admin-roles", {{"MANPAGER", "cat"}, {"MANWIDTH", "80"}});
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(shown.err, "");
  for (const char* part :
       {"NAME\n       qrn-dm-admin-roles - ", "\nSYNOPSIS\n       qrn dm admin roles ", "\nCOMMANDS\n",
        "\n       get <role-name>\n", "\nINHERITED OPTIONS\n", "\n       -p, --profile string\n", "qrn-dm-admin(1)"}) {
    EXPECT_NE(shown.out.find(part), std::string::npos) << part << "\n" << shown.out;
  }
  EXPECT_NE(Sh("man -w qrn-dm-data-locations-deploy").status, 0) << "hidden commands have no page";
}

TEST_F(Installed, BashCompletesWithoutSetUp) {
  auto bash = Shell(InteractiveShell::Bash);
  EXPECT_EQ(bash->Line("qrn dm ad\t"), "qrn dm admin ");
  EXPECT_EQ(bash->Line("qrn --pro\t"), "qrn --profile ");
  bash->Run("complete -p qrn");
  EXPECT_NE(bash->Recent().find("complete -F __qrn_complete qrn"), std::string::npos)
      << "bash-completion loaded ours: " << bash->Recent();
}

TEST_F(Installed, ZshAndFishComplete) {
  for (const auto kind : {InteractiveShell::Zsh, InteractiveShell::Fish}) {
    auto shell = Shell(kind);
    EXPECT_EQ(shell->Line("qrn dm ad\t"), "qrn dm admin ") << (kind == InteractiveShell::Zsh ? "zsh" : "fish");
  }
}

// The changelog that Debian's tools read: a trailer signed by a maintainer
// with an address, and no complaint from dpkg's own reader.
TEST_F(Installed, ChangelogParses) {
  const fs::path doc = *prefix_ / "share" / "doc" / "qrn";
  EXPECT_TRUE(fs::is_regular_file(doc / "copyright"));
  const std::string log = (home_.Path() / "changelog").string();
  ASSERT_EQ(Sh("gzip -dc " + (doc / "changelog.gz").string() + " >" + log).status, 0);
  const auto parsed = qrn::e2e::RunProcess("/usr/bin/dpkg-parsechangelog", {"-l", log, "-S", "Maintainer"}, {});
  EXPECT_EQ(parsed.status, 0);
  EXPECT_EQ(parsed.err, "");
  EXPECT_TRUE(std::regex_match(parsed.out, std::regex(".+ <[^ ]+@[^ ]+>\n"))) << parsed.out;
}

}  // namespace
