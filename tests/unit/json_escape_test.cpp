// String escapes have one reading (json::detail::DecodeEscape) for the JSON
// texts and the JSONPath queries alike: each escape below decodes to the
// same text in both, except that a query refuses a lone surrogate half,
// which a JSON text keeps as U+FFFD.
#include <gtest/gtest.h>

#include <string>

#include "json/json.hpp"
#include "json/jsonpath.hpp"

namespace json = qrn::json;

namespace {

TEST(JsonEscapes, TextsAndQueriesReadThemAlike) {
  struct Case {
    std::string escaped, decoded;
    bool inQueries;  // a JSONPath name may hold it
  };
  const Case cases[] = {
      {R"(\"\\\/)", "\"\\/", true},
      {R"(\b\f\n\r\t)", "\b\f\n\r\t", true},
      {R"(\u0041\u00e9\u263A)", "A\u00e9\u263a", true},
      {R"(\u0000)", std::string(1, '\0'), true},
      {R"(\uD834\uDD1E)", "\U0001D11E", true},
      {R"(\uD800)", "\uFFFD", false},
      {R"(\uDC00x)", "\uFFFDx", false},
      {R"(\uD800\u0041)", "\uFFFDA", false},  // a high half and no low one: the next escape stays itself
      {R"(\uD800\uD800\uDC00)", "\uFFFD\U00010000", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.escaped);
    const json::Document text = json::ParseCopy("[\"" + c.escaped + "\"]");
    EXPECT_EQ(text.Root()[0].AsString(), c.decoded);
    const auto query = json::JsonPath::Compile("$[\"" + c.escaped + "\"]");
    ASSERT_EQ(query.has_value(), c.inQueries);
    if (!query) continue;
    const json::Document doc = json::ParseCopy("{\"" + c.escaped + "\":7}");
    const auto found = query->Select(doc.Root());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(json::ToCompactJsonText(found[0]), "7");
  }
}

}  // namespace
