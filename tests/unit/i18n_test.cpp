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
  int errors = 0, misc = 0, groups = 0, links = 0;
  for (auto k : qrn::i18n::Keys()) {
    if (k.starts_with("error.")) ++errors;
    if (k.starts_with("misc.")) ++misc;
    if (k.ends_with(".<doc-group>")) ++groups;
    if (k.ends_with(".openapi-url") && k.starts_with("qrn.")) ++links;
    EXPECT_FALSE(Get(k).empty() && !k.ends_with("long")) << k;
  }
  EXPECT_EQ(errors, 22);
  EXPECT_EQ(misc, 21);
  EXPECT_EQ(groups, 40);
  EXPECT_EQ(links, 5);
}
