// Shell completion as users meet it: the scripts of "qrn completion" loaded
// the documented ways into real interactive shells on a pseudo-terminal, TAB
// pressed, and the line being edited read back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "harness.hpp"
#include "terminal.hpp"

namespace fs = std::filesystem;
using qrn::e2e::Home;
using qrn::e2e::InteractiveShell;
using qrn::e2e::Sandbox;

namespace {

struct Case {
  std::string keys;  // typed, TAB included
  std::string line;  // the line being edited afterwards
};

// Lines completed in bash, quoted the ways users quote them.
const std::vector<Case> kQuotedBash = {
    {"qrn pro\t", "qrn profiles "},
    {"qrn version --pa\t", "qrn version --path "},
    {"qrn -p my\t", "qrn -p my\\ prof "},
    {"qrn -p 'my\t", "qrn -p 'my prof' "},
    {"qrn -p \"my\t", "qrn -p \"my prof\" "},
    {"qrn --profile=my\t", "qrn --profile=my\\ prof "},
    {"qrn --profile='my\t", "qrn --profile='my prof' "},
    {"qrn -o 'my file' -p 'my prof' dm admin roles get AD\t",
     "qrn -o 'my file' -p 'my prof' dm admin roles get ADMIN "},
    {"qrn -o my\\ file -p my\\ prof dm admin roles get 'AD\t",
     "qrn -o my\\ file -p my\\ prof dm admin roles get 'ADMIN' "},
    {"qrn -p \"my prof\" dm admin roles get \"AD\t", "qrn -p \"my prof\" dm admin roles get \"ADMIN\" "},
    {"qrn 'dm' \"admin\" roles get AD\t", "qrn 'dm' \"admin\" roles get ADMIN "},
};

// A HOME with the profiles "default" and "my prof" (both the sandbox's,
// whose role names complete), "prod", and a stub program that records the words
// it is called with and answers what a case puts in $HOME/answer. A quoted
// word that reaches qrn cut in two leaves a stray word on its line, and then
// the role names do not complete.
class ShellCompletion : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string sandbox = "\n    authentication-method: api_key\n    base-url: " + sandbox_.Url() +
                                "\n    api-key: " + qrn::e2e::kDemoApiKey;
    home_.WriteConfig("profiles:\n  default:" + sandbox + "\n  my prof:" + sandbox +
                      "\n  prod: {}\ndefault-profile: default\n");
    const auto stub = home_.WriteFile("bin/stub",
                                      "#!/bin/sh\n"
                                      "printf '%s\\n' \"$@\" > \"$HOME/words\"\n"
                                      "cat \"$HOME/answer\"\n");
    fs::permissions(stub, fs::perms::owner_all);
    for (const char* f : {"files/a.yaml", "files/b.json", "files/c d.yaml", "files/file.txt", "files/sub/x"}) {
      home_.WriteFile(f, "");
    }
  }

  // The completion script of `shell` written to `relative` below HOME.
  void Install(const std::string& shell, const std::string& relative) const {
    const auto r = home_.Qrn({"completion", shell});
    ASSERT_EQ(r.status, 0) << r.err;
    home_.WriteFile(relative, r.out);
  }

  std::unique_ptr<InteractiveShell> Start(InteractiveShell::Kind kind) const {
    const std::string bin = fs::path(qrn::e2e::QrnBinary()).parent_path().string();
    return std::make_unique<InteractiveShell>(kind, home_.Path().string(),
                                              bin + ":" + (home_.Path() / "bin").string() + ":/usr/bin:/bin");
  }

  void Expect(InteractiveShell& shell, const std::vector<Case>& cases) const {
    for (const auto& c : cases) EXPECT_EQ(shell.Line(c.keys), c.line) << c.keys;
  }

  std::string Words() const {
    std::ifstream in(home_.Path() / "words");
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  void Answer(const std::string& text) const { home_.WriteFile("answer", text); }

  // Bash with the script installed at `scriptAt` and loaded by `setup`: the
  // quoted lines, then directives and quoting of candidates answered by the stub.
  void ExpectBash(const std::string& scriptAt, const std::string& setup) const {
    Install("bash", scriptAt);
    auto shell = Start(InteractiveShell::Bash);
    InteractiveShell& bash = *shell;
    bash.Run(setup);
    Expect(bash, kQuotedBash);
    bash.Run("complete -F __qrn_complete stub; cd ~/files");
    Answer(":4\n");
    EXPECT_EQ(bash.Line("stub -o 'my file' x\\ y \"a\\\"b\" $'t\\tu' --k=v --p='o p' 'ope\t"),
              "stub -o 'my file' x\\ y \"a\\\"b\" $'t\\tu' --k=v --p='o p' 'ope");
    EXPECT_EQ(Words(), "__complete\n-o\nmy file\nx y\na\"b\nt\tu\n--k=v\n--p=o p\nope\n")
        << "the words as the program sees them";
    struct Directive {
      std::string answer;
      Case c;
    };
    const Directive cases[] = {
        {"stubborn\n:4\n", {"stub stu\t", "stub stubborn "}},
        {"nospace=\n:6\n", {"stub nos\t", "stub nospace="}},
        {":4\n", {"stub fil\t", "stub fil"}},        // no file names
        {":0\n", {"stub fil\t", "stub file.txt "}},  // the shell's file names when nothing else
        {"yaml\n:8\n", {"stub c\t", "stub c\\ d.yaml "}},
        {"yaml\n:8\n", {"stub 'c\t", "stub 'c d.yaml' "}},
        {"yaml\n:8\n", {"stub b\t", "stub b"}},
        {"yaml\n:8\n", {"stub s\t", "stub sub/"}},
        {":16\n", {"stub s\t", "stub sub/"}},
        {":16\n", {"stub a\t", "stub a"}},
        {"x1\n:1\n", {"stub x\t", "stub x"}},  // an error: nothing
        {"it's a\n:4\n", {"stub it\t", "stub it\\'s\\ a "}},
        {"it's a\n:4\n", {"stub 'it\t", "stub 'it'\\''s a' "}},
        {"it's a\n:4\n", {"stub --k=it\t", "stub --k=it\\'s\\ a "}},
        {"$x \"y\"\n:4\n", {"stub \"$\t", "stub \"\\$x \\\"y\\\"\" "}},
        {"a:b1\n:4\n", {"stub a:b\t", "stub a:b1 "}},
        {"alpha1\nalpha2\n:4\n", {"stub al\t", "stub alpha"}},
    };
    for (const auto& d : cases) {
      Answer(d.answer);
      EXPECT_EQ(bash.Line(d.c.keys), d.c.line) << d.c.keys << " answered " << d.answer;
    }
    // Two TABs list the candidates: sorted by the shell, or in the program's
    // order when it asks for that.
    for (const auto& [answer, first, second] :
         {std::tuple{"zeta\nalpha\n:36\n", "zeta", "alpha"}, std::tuple{"zeta\nalpha\n:4\n", "alpha", "zeta"}}) {
      Answer(answer);
      EXPECT_EQ(bash.Line("stub \t\t"), "stub ");
      const std::string shown = bash.Recent();
      ASSERT_NE(shown.find(first), std::string::npos) << shown;
      EXPECT_LT(shown.find(first), shown.find(second)) << answer;
    }
  }

  Sandbox sandbox_;
  Home home_;
};

TEST_F(ShellCompletion, BashWithoutTheCompletionPackage) { ExpectBash("qrn.bash", "source ~/qrn.bash"); }

TEST_F(ShellCompletion, BashWithTheCompletionPackage) {
  ASSERT_TRUE(fs::exists("/usr/share/bash-completion/bash_completion")) << "scripts/install-deps.sh installs it";
  // Where the package finds a command's completion on its first TAB.
  ExpectBash(".local/share/bash-completion/completions/qrn", "source /usr/share/bash-completion/bash_completion");
}

TEST_F(ShellCompletion, ZshFromFpathCompletesOnTheFirstTab) {
  Install("zsh", "zfunc/_qrn");
  auto zsh = Start(InteractiveShell::Zsh);
  zsh->Run("fpath=(~/zfunc $fpath); autoload -U compinit; compinit");
  Expect(*zsh, {
                   {"qrn pro\t", "qrn profiles "},
                   {"qrn -p my\t", "qrn -p my\\ prof "},
                   {"qrn -p 'my\t", "qrn -p 'my prof' "},
                   {"qrn -o 'my file' -p 'my prof' dm admin roles get AD\t",
                    "qrn -o 'my file' -p 'my prof' dm admin roles get ADMIN "},
                   {"qrn -p my\\ prof dm admin roles get 'AD\t", "qrn -p my\\ prof dm admin roles get 'ADMIN' "},
                   {"qrn 'dm' \"admin\" roles get AD\t", "qrn 'dm' \"admin\" roles get ADMIN "},
               });
  // Sourced into the running shell instead, it completes the same.
  zsh->Run("source <(qrn completion zsh)");
  Expect(*zsh, {{"qrn vers\t", "qrn version "}});
}

TEST_F(ShellCompletion, Fish) {
  auto fish = Start(InteractiveShell::Fish);
  fish->Run("qrn completion fish | source");
  Expect(*fish, {
                    {"qrn vers\t", "qrn version "},
                    {"qrn -p my\t", "qrn -p my\\ prof "},
                    {"qrn -p 'my\t", "qrn -p 'my prof' "},
                    {"qrn -o 'my file' -p 'my prof' dm admin roles get AD\t",
                     "qrn -o 'my file' -p 'my prof' dm admin roles get ADMIN "},
                    {"qrn 'dm' \"admin\" roles get AD\t", "qrn 'dm' \"admin\" roles get ADMIN "},
                });
}

}  // namespace
