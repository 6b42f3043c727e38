// The small helpers every layer shares.
#include "utils/utils.hpp"

#include <gtest/gtest.h>

#include <string>

#include "utils/sha256.hpp"

namespace {

// Digests from FIPS 180-4's examples and around the block boundaries, where
// the padding takes one block or two.
TEST(Sha256, KnownDigests) {
  // Padding needs at least 9 bytes, a marker and the 8-byte length. So 55 bytes just fill one
  // block of 64, while the 56 bytes of the "abcdbcde..." text need a second. The last two inputs
  // are whole multiples of 64 (1000000 = 15625 * 64), so their padding takes a block of its own.
  const struct {
    std::string in;
    const char* hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) EXPECT_EQ(qrn::utils::Sha256Hex(c.in), c.hex) << c.in.size() << " bytes";
}

TEST(JsonQuote, BodiesKeepTheirBytesAnswersAreEscapedForTheEye) {
  using qrn::utils::JsonEscape;
  struct Case {
    std::string text, body, answer;
  };
  const Case cases[] = {
      {"", R"("")", R"("")"},
      {"plain", R"("plain")", R"("plain")"},
      {"quote \" and back\\slash", R"("quote \" and back\\slash")", R"("quote \" and back\\slash")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")", R"("\b\f\n\r\t")"},
      {std::string("\x00\x1f\x7f", 3), "\"\\u0000\\u001f\x7f\"", "\"\\u0000\\u001f\x7f\""},
      {"</script> & ünïcode", R"("</script> & ünïcode")", R"("\u003c/script\u003e \u0026 ünïcode")"},
      {"bad \xff byte, \u2028", "\"bad \xff byte, \u2028\"", R"("bad \ufffd byte, \u2028")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qrn::utils::JsonQuote(c.text, JsonEscape::Body), c.body) << c.text;
    EXPECT_EQ(qrn::utils::JsonQuote(c.text, JsonEscape::Answer), c.answer) << c.text;
  }
}

TEST(JsonObject, MembersInTheLayoutOfTheirBody) {
  using qrn::utils::JsonObject;
  EXPECT_EQ(JsonObject().Done(), "{}");
  // Text quotes and escapes its value, while Json inserts its text as it is, so the caller must
  // pass valid JSON.
  EXPECT_EQ(JsonObject().Text("a", "x\"").Int("n", -2).Json("l", "[1]").Done(), R"({"a":"x\"","n":-2,"l":[1]})");
  // The "<" stays as it is, so members are escaped in the Body manner, whatever the layout.
  EXPECT_EQ(JsonObject({.open = "{ ", .colon = ": ", .comma = ", ", .close = " }"}).Text("a", "<").Int("b", 1).Done(),
            R"({ "a": "<", "b": 1 })");
}

}  // namespace
