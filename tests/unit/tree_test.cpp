// The whole command tree as the program builds it: every command and option
// has its texts, and the kit's link and guard rules hold.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "cli/cli.hpp"
#include "qrn/root.hpp"

namespace {

void walk(qrn::cli::Command& c, const std::function<void(qrn::cli::Command&)>& visit) {
  visit(c);
  for (auto& ch : c.Children()) walk(*ch, visit);
}

TEST(Tree, EveryCommandAndOptionHasItsTexts) {
  auto root = qrn::commands::BuildRoot();
  int commands = 0;
  walk(*root, [&](qrn::cli::Command& c) {
    if (c.hidden) return;
    ++commands;
    EXPECT_FALSE(c.short_.empty()) << c.CommandPath();
    EXPECT_FALSE(c.long_.empty()) << c.CommandPath();
    EXPECT_FALSE(c.short_.starts_with("qrn.")) << c.CommandPath() << " keeps an untranslated key";
    for (const auto* set : {&c.localFlags, &c.persistentFlags}) {
      for (const auto& f : set->All()) EXPECT_FALSE(f->usage.empty()) << c.CommandPath() << " --" << f->name;
    }
  });
  EXPECT_GT(commands, 2);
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
