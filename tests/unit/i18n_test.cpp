#include "i18n/i18n.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "cli/cli.hpp"
#include "qrn/root.hpp"

using qrn::i18n::Get;
using qrn::i18n::GetP;

TEST(Catalog, FillsPlaceholders) {
  struct Case {
    const char* key;
    qrn::i18n::Data data;
    const char* want;
  };
  // A placeholder without data becomes "<no value>", while an unknown key gives an empty string
  // even when data is passed. The JSONPath text holds one dollar sign more than the value passed
  // in.
  const Case cases[] = {
      {"error.profile_not_found", {{"Profile", "prod"}}, "Profile prod not found."},
      {"error.profile_not_found", {}, "Profile <no value> not found."},
      {"error.jsonpath_parsing", {{"Path", "$.a["}}, "Unable to parse JSONPath: $$.a["},
      {"misc.rest_api_success", {}, " \nREST API call successful"},
      {"misc.rest_api_failure", {{"StatusCode", "404"}}, " \nREST API call has failed: StatusCode = 404"},
      {"qrn.dm.admin.openapi-url", {}, "dm/api/rest/api-ui/index.html?domain=admin"},
      {"qrn.dm.admin.roles.openapi-url", {}, ""},
      {"no.such.key", {{"X", "y"}}, ""},
      {"misc.version", {{"Version", "0.0.27"}}, "Version: 0.0.27"},
  };
  for (const auto& c : cases) EXPECT_EQ(GetP(c.key, c.data), c.want) << c.key;
}

TEST(Catalog, HoldsEveryFixedMessage) {
  // The messages users and scripts know by their text; the program adds
  // others of its own.
  const char* fixed[] = {
      "error.api_key_auth_not_supported",
      "error.cannot_delete_default_profile",
      "error.cannot_open_file",
      "error.invalid_timestamp",
      "error.invalid_url",
      "error.json_parsing",
      "error.jsonpath_parsing",
      "error.missing_subcommand",
      "error.no_api_key",
      "error.no_authentication_method",
      "error.no_base_url",
      "error.no_token",
      "error.not_authenticated",
      "error.profile_already_exists",
      "error.profile_not_found",
      "error.read_only",
      "error.unexpected",
      "error.unknown_subcommand",
      "error.unknown_subcommand_suggestions",
      "error.url_not_available",
      "misc.authenticated_with_api_key",
      "misc.authenticated_with_password",
      "misc.delete_warning",
      "misc.device_authorization",
      "misc.device_authorization_denied",
      "misc.device_authorization_expired",
      "misc.experimental_status",
      "misc.logout",
      "misc.never_authenticated",
      "misc.not_authenticated",
      "misc.openapi-url",
      "misc.press_enter_for_next_logs",
      "misc.rest_api_failure",
      "misc.rest_api_success",
      "misc.token_details",
      "misc.version",
  };
  for (const char* key : fixed) EXPECT_FALSE(Get(key).empty()) << key;
  for (auto k : qrn::i18n::Keys()) EXPECT_FALSE(Get(k).empty() && !k.ends_with("long")) << k;
}

// The commands of the tree by their catalog prefix: "qrn.dm.admin" for "qrn dm admin".
std::map<std::string, qrn::cli::Command*> byKey(qrn::cli::Command& root) {
  std::map<std::string, qrn::cli::Command*> out;
  std::function<void(qrn::cli::Command&)> walk = [&](qrn::cli::Command& c) {
    std::string key = c.CommandPath();
    std::ranges::replace(key, ' ', '.');
    out[key] = &c;
    for (auto& child : c.Children()) walk(*child);
  };
  walk(root);
  return out;
}

// The "<doc-group>" entries and the REST documentation links hang on
// commands: an entry whose command was renamed or removed documents
// nothing, and would go unseen.
TEST(Catalog, DocGroupsAndRestLinksBelongToCommands) {
  auto root = qrn::commands::BuildRoot();
  // The parser adds its own commands (help, completion) on first use.
  ::testing::internal::CaptureStdout();
  qrn::cli::Execute(*root, {"help"});
  ::testing::internal::GetCapturedStdout();
  const auto commands = byKey(*root);
  std::set<std::string> groups, links;
  for (std::string_view k : qrn::i18n::Keys()) {
    const std::string key(k);
    for (const std::string suffix : {".<doc-group>", ".openapi-url"}) {
      if (!key.ends_with(suffix) || !key.starts_with("qrn")) continue;
      const std::string prefix = key.substr(0, key.size() - suffix.size());
      const auto c = commands.find(prefix);
      if (c == commands.end()) {
        ADD_FAILURE() << key << ": no command " << prefix;
        continue;
      }
      EXPECT_FALSE(c->second->hidden) << key << ": the command is hidden";
      (suffix == ".openapi-url" ? links : groups).insert(prefix);
    }
  }

  // A group's name is one line of text, and every command has a group:
  // its own or the nearest above it.
  for (const std::string& g : groups) EXPECT_EQ(Get(g + ".<doc-group>").find('\n'), std::string::npos) << g;
  EXPECT_TRUE(groups.contains("qrn"));

  // A link is a path below the platform's base URL (the message puts
  // "<base-url>/" before it), no two groups share one, and the command's
  // help ends with it.
  std::set<std::string> targets;
  for (const std::string& l : links) {
    const std::string url = Get(l + ".openapi-url");
    EXPECT_FALSE(url.starts_with("/") || url.find("://") != std::string::npos) << l << ": " << url;
    EXPECT_EQ(url.find_first_of(" \t\n"), std::string::npos) << l << ": " << url;
    EXPECT_TRUE(targets.insert(url).second) << l << " links where another group does: " << url;
    const std::string& help = commands.at(l)->long_;
    EXPECT_TRUE(help.ends_with(GetP("misc.openapi-url", {{"URL", url}}))) << l << ":\n" << help;
  }
  EXPECT_FALSE(links.empty());
}
