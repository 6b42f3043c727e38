/*
 * Checks the message catalogue from two sides: exact texts for a table of keys and data, then a
 * sweep over the keys it holds. The checks are EXPECTs that name their key, so one run shows every
 * broken message.
 */
#include "i18n/i18n.hpp"

#include <gtest/gtest.h>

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
  // Get returns "" for an unknown key, so a non-empty result proves that the key exists; the
  // wording is not compared here.
  for (const char* key : fixed) EXPECT_FALSE(Get(key).empty()) << key;
  int groups = 0, links = 0;
  for (auto k : qrn::i18n::Keys()) {
    if (k.ends_with(".<doc-group>")) ++groups;
    // The prefix keeps misc.openapi-url out of the count.
    if (k.ends_with(".openapi-url") && k.starts_with("qrn.")) ++links;
    // Only keys ending in "long" may have an empty text. The roles link that the table above
    // expects to be empty therefore cannot be among Keys().
    EXPECT_FALSE(Get(k).empty() && !k.ends_with("long")) << k;
  }
  // Both totals are exact, so adding or removing a group or link means changing them here.
  EXPECT_EQ(groups, 41);  // one per documented group, "api" among them
  EXPECT_EQ(links, 5);
}
