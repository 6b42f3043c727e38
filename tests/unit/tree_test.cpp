// The whole command tree as the program builds it: every command and option
// has its texts, and the kit's link and guard rules hold.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "cli/cli.hpp"
#include "qrn/doc/doc.hpp"
#include "qrn/root.hpp"

namespace {

void walk(qrn::cli::Command& c, const std::function<void(qrn::cli::Command&)>& visit) {
  visit(c);
  for (auto& ch : c.Children()) walk(*ch, visit);
}

// The command index kept in the repository.
std::string indexFile() {
  std::ifstream in(QRN_SOURCE_DIR "/src/qrn/commands.txt");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The visible commands the index lists (root excluded).
int visibleInIndex() {
  std::istringstream lines(indexFile());
  int n = 0;
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && !line.starts_with("#") && line.find(" (hidden): ") == std::string::npos) ++n;
  return n;
}

TEST(Tree, TheCommandIndexIsTheTree) {
  auto root = qrn::commands::BuildRoot();
  std::istringstream made(qrn::commands::doc::CommandIndex(*root)), kept(indexFile());
  std::string a, b;
  for (int line = 1;; ++line) {
    const bool more = static_cast<bool>(std::getline(made, a)), more2 = static_cast<bool>(std::getline(kept, b));
    if (!more && !more2) break;
    if (more != more2 || a != b) {
      ADD_FAILURE() << "src/qrn/commands.txt differs from the command tree at line " << line
                    << ":\n  tree:  " << (more ? a : "(end)") << "\n  index: " << (more2 ? b : "(end)")
                    << "\nmake it again with: cmake --build build --target command-index";
      break;
    }
  }
}

TEST(Tree, EveryCommandAndOptionHasItsTexts) {
  auto root = qrn::commands::BuildRoot();
  int commands = 0;
  walk(*root, [&](qrn::cli::Command& c) {
    if (c.hidden) return;
    if (c.parent != nullptr) ++commands;
    EXPECT_FALSE(c.short_.empty()) << c.CommandPath();
    EXPECT_FALSE(c.long_.empty()) << c.CommandPath();
    EXPECT_FALSE(c.short_.starts_with("qrn.")) << c.CommandPath() << " keeps an untranslated key";
    for (const auto* set : {&c.localFlags, &c.persistentFlags}) {
      for (const auto& f : set->All()) EXPECT_FALSE(f->usage.empty()) << c.CommandPath() << " --" << f->name;
    }
  });
  // Every visible command, the lazily made deep ones included.
  EXPECT_EQ(commands, visibleInIndex());
  EXPECT_GT(commands, 150);
}

TEST(Tree, RestLinksOnlyBelowTheDocumentedGroups) {
  auto root = qrn::commands::BuildRoot();
  walk(*root, [&](qrn::cli::Command& c) {
    const std::string path = c.CommandPath();
    // The policy test takes its texts from keys outside the data-locations
    // entry, so no link reaches it.
    const bool documented = (path.starts_with("qrn dm admin") || path.starts_with("qrn dm dashboards") ||
                             path.starts_with("qrn dm data-locations") || path.starts_with("qrn dm probes") ||
                             path.starts_with("qrn dm workflows")) &&
                            path != "qrn dm data-locations notification-policies test";
    const bool linked =
        c.long_.find("\n\n\nREST API documentation:\n  <base-url>/dm/api/rest/api-ui/") != std::string::npos;
    EXPECT_EQ(linked, documented) << path;
  });
}

}  // namespace
