// The JSON model: the parser against nlohmann-json on many generated and
// damaged texts, the Node accessors, and the round trip of generated
// documents through the YAML writer and yaml-cpp.
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <string>
#include <string_view>
#include <utility>

#include "json/json.hpp"
#include "utils/utils.hpp"

namespace json = qrn::json;

namespace {

// ---------------------------------------------------------------------------
// Generated documents.

const char* kFragments[] = {
    "",        "yes",    "No",    "null",   "~",         "1.5",         "0x1F",        "1_000",
    "12:30",   ".inf",   ".NaN",  "true",   "Off",       "y",           "2024-01-02",  "2024-01-02T10:20:30Z",
    "a: b",    "a:",     "a #b",  "#",      "- x",       "-",           "? y",         "?",
    "---",     "...",    " lead", "trail ", "tab\there", "line\nbreak", "\n",          "two\n\nlines\n\n",
    "\n lead", "é",      "😀",     "\u0085", "\ufeff",    "\ufdd0",      "\uffff",      "\u00a0",
    "&anchor", "*alias", "!tag",  "|",      ">",         "'",           "\"",          "%",
    "@",       "`",      ",",     "[",      "]",         "{",           "}",           ":",
    "\\",      "/",      "<&>",   "\x01",   "\x7f",      "\r",          "plain words", "key:value",
    "=",       "<<",     "-a",    "?b",     "0",         "-1",          "1e5",         "0o17",
    "+",       ".",      "a",     "b",      "Z",         "x y z",       "\t",          "é\nè",
    "%TAG",    "#!",     "\u2028"};

// Builds random but valid JSON texts. All choices draw from one engine, so a text depends on the
// seed and on every draw made before it; adding or removing a single Pick changes all later
// documents. Callers damage the texts themselves when they want invalid input.
class Gen {
 public:
  explicit Gen(uint64_t seed) : rng_(seed) {}

  std::string Text() {
    std::string s;
    // Zero to three fragments, so the empty string comes up regularly.
    const int parts = Pick(4);
    for (int i = 0; i < parts; ++i) {
      s += kFragments[Pick(sizeof kFragments / sizeof kFragments[0])];
      // A letter after about one fragment in three makes near misses, such as "yesa" next to
      // "yes", which must be treated as ordinary text.
      if (Pick(3) == 0) s += static_cast<char>('a' + Pick(26));
    }
    return s;
  }

  std::string Number() {
    switch (Pick(9)) {
      // Any 64-bit pattern read as signed, so both very large and negative integers occur.
      case 0: return std::to_string(static_cast<int64_t>(rng_()));
      case 1: return std::to_string(Pick(1000) - 500);
      // One to 17 significant digits. With few digits %g changes to exponent form, so 123456 at
      // precision 1 becomes 1e+05, which is still a valid JSON number. The standard does not fix
      // the distribution's exact results, so the same seed may give other documents with another
      // standard library.
      case 2: {
        std::uniform_real_distribution<double> d(-1e6, 1e6);
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.*g", 1 + Pick(17), d(rng_));
        return buf;
      }
      case 3: {
        char buf[64];
        // A mantissa from 1 to 10 with an exponent from -30 to 29, for instance 10e-30.
        std::snprintf(buf, sizeof buf, "%de%d", Pick(10) + 1, Pick(60) - 30);
        return buf;
      }
      // The fixed texts are spellings that a conversion could lose: trailing zeros, an integer far
      // wider than 64 bits, and a negative zero.
      case 4: return "1.50";
      case 5: return "2.0";
      case 6: return "123456789012345678901234567890";
      case 7: return "-0";
      default: return "0.000001";
    }
  }

  void Value(std::string& out, int depth) {
    // Cases 0 to 4 are scalars. Below depth 4 only those can be drawn, which ends the recursion:
    // with the root at depth 0, at most five containers are nested.
    const int k = depth > 4 ? Pick(5) : Pick(8);
    switch (k) {
      case 0: out += "null"; return;
      case 1: out += Pick(2) ? "true" : "false"; return;
      case 2: out += Number(); return;
      case 3:
      case 4: out += qrn::utils::JsonQuote(Text()); return;
      case 5:
      case 6: {
        out += '{';
        const int n = Pick(5);
        for (int i = 0; i < n; ++i) {
          if (i) out += ',';
          Ws(out);
          // About a third of the names are a single letter from a to d, so repeated names within
          // one object are common and the rule that the last value wins gets exercised.
          out += qrn::utils::JsonQuote(Pick(3) ? Text() : std::string(1, static_cast<char>('a' + Pick(4))));
          Ws(out);
          out += ':';
          Ws(out);
          Value(out, depth + 1);
        }
        out += '}';
        return;
      }
      default: {
        out += '[';
        const int n = Pick(5);
        for (int i = 0; i < n; ++i) {
          if (i) out += ',';
          Ws(out);
          Value(out, depth + 1);
          Ws(out);
        }
        out += ']';
      }
    }
  }

  std::string Document() {
    std::string s;
    Ws(s);
    Value(s, 0);
    Ws(s);
    return s;
  }

  // Gives 0 to n - 1. n must not be 0, since the remainder would then be undefined; callers with a
  // text that may be empty have to check first.
  int Pick(size_t n) { return static_cast<int>(rng_() % n); }
  std::mt19937_64& rng() { return rng_; }

 private:
  void Ws(std::string& out) {
    // Three of the seven entries are empty, so tokens often touch. The number given to Pick below
    // must match the length of this list.
    static const char* ws[] = {"", "", "", " ", "\n  ", "\t", "\r\n"};
    out += ws[Pick(7)];
  }
  std::mt19937_64 rng_;
};

// ---------------------------------------------------------------------------
// Comparison with nlohmann-json.

::testing::AssertionResult SameAsNlohmann(json::Node n, const nlohmann::json& j) {
  using K = json::Kind;
  // A failure in a nested value is passed up unchanged, so the message shows the innermost pair
  // that differs rather than the whole document.
  auto fail = [&](const std::string& why) {
    return ::testing::AssertionFailure() << why << ": ours " << json::ToCompactJsonText(n) << " theirs " << j.dump();
  };
  switch (n.kind()) {
    case K::Null:
      if (!j.is_null()) return fail("null");
      break;
    case K::Bool:
      if (!j.is_boolean() || j.get<bool>() != n.AsBool()) return fail("bool");
      break;
    case K::Number: {
      // Integers exactly, other numbers by their double value (a text such
      // as 2.0 may come back as the integer 2 after a round trip).
      const std::string_view text = n.NumberText();
      const bool integer = text.find_first_of(".eE") == std::string_view::npos;
      // Unsigned has to be asked first, because nlohmann-json also answers yes to
      // is_number_integer for unsigned values. It keeps non-negative integers as unsigned and
      // negative ones as signed.
      if (j.is_number_unsigned()) {
        if (auto i = n.AsInt()) {
          if (static_cast<uint64_t>(*i) != j.get<uint64_t>()) return fail("unsigned");
        } else if (integer) {
          // Values such as 9223372036854775808 fit uint64_t but not int64_t. Their digits are
          // compared, because a double would hide a difference in the last places.
          if (std::string(text) != std::to_string(j.get<uint64_t>())) return fail("unsigned digits");
        } else if (n.AsDouble() != static_cast<double>(j.get<uint64_t>())) {
          return fail("unsigned value");
        }
      } else if (j.is_number_integer()) {
        if (auto i = n.AsInt()) {
          if (*i != j.get<int64_t>()) return fail("integer");
        } else if (n.AsDouble() != static_cast<double>(j.get<int64_t>())) {
          return fail("integer value");
        }
      } else if (j.is_number_float()) {
        // Exact equality without a tolerance: both parsers must round to the same double. Integers
        // too wide for 64 bits also arrive here, since nlohmann-json stores them as floating
        // point.
        if (n.AsDouble() != j.get<double>()) return fail("double");
      } else {
        return fail("number");
      }
      break;
    }
    case K::String:
      // The type is tested before get, which would throw on another type and end the comparison
      // without a message.
      if (!j.is_string() || j.get<std::string>() != n.AsString()) return fail("string");
      break;
    case K::Array:
      if (!j.is_array() || j.size() != n.Size()) return fail("array");
      for (size_t i = 0; i < n.Size(); ++i) {
        auto r = SameAsNlohmann(n[i], j[i]);
        if (!r) return r;
      }
      break;
    case K::Object: {
      // Repeated names count once on both sides: {"a":1,"a":2} has size 1 and value 2. Equal sizes
      // also keep the index below within range while the two are walked in step.
      if (!j.is_object() || j.size() != n.Size()) return fail("object");
      size_t i = 0;
      for (auto it = j.begin(); it != j.end(); ++it, ++i) {  // std::map: byte order, last value wins
        if (n.Name(i) != it.key()) return fail("member name");
        auto r = SameAsNlohmann(n[i], it.value());
        if (!r) return r;
      }
      break;
    }
  }
  return ::testing::AssertionSuccess();
}

bool ValidUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // Length of the sequence from its lead byte, or 0 if the byte cannot start one. 0xC0 and 0xC1
    // could only begin overlong forms, and 0xF5 and above lie past the last code point. For é (C3
    // A9) the length is 2.
    size_t len = c < 0x80 ? 1 : c >= 0xC2 && c < 0xE0 ? 2 : c >= 0xE0 && c < 0xF0 ? 3 : c >= 0xF0 && c < 0xF5 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    // Each following byte must have the form 10xxxxxx; the length check above keeps these reads
    // inside the string.
    for (size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;  // (overlong and surrogate forms do not come out of the generator)
}

}  // namespace

// Even rounds use generated texts as they are and odd rounds damaged ones. Both parsers must make
// the same decision, and accepted texts must also hold the same values, before and after being
// written out.
TEST(IoModel, ParserAgreesWithNlohmann) {
  Gen g(42);
  static const char kNoise[] = "{}[]\":,0123456789-+.eE tfnrulsa\\/\n";
  int accepted = 0, refused = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text = g.Document();
    if (round % 2 == 1) {
      // Damage it: delete, insert or replace a few bytes.
      const int edits = 1 + g.Pick(3);
      // One deletion can empty a text such as a lone digit, and Pick cannot take a size of 0.
      for (int e = 0; e < edits && !text.empty(); ++e) {
        const size_t at = static_cast<size_t>(g.Pick(text.size()));
        // The last element of the array is the terminating zero, which is left out of the choice.
        const char c = kNoise[g.Pick(sizeof kNoise - 1)];
        switch (g.Pick(3)) {
          case 0: text.erase(at, 1); break;
          case 1: text.insert(text.begin() + static_cast<long>(at), c); break;
          default: text[at] = c;
        }
      }
    }
    // Lone surrogate escapes and invalid UTF-8 are accepted by us (an answer
    // keeps them), refused by nlohmann.
    if (!ValidUtf8(text) || std::regex_search(text, std::regex(R"(\\u[dD])"))) continue;
    auto ours = json::TryParse(text);
    nlohmann::json theirs;
    bool theirsOk = true;
    try {
      theirs = nlohmann::json::parse(text);
    } catch (const nlohmann::json::out_of_range&) {
      continue;  // a number beyond the double range: kept as digits by us
    } catch (const nlohmann::json::parse_error&) {
      theirsOk = false;
    }
    // Quoting makes control bytes visible in the message. After this check, one parser's answer
    // stands for both.
    ASSERT_EQ(ours.has_value(), theirsOk) << qrn::utils::JsonQuote(text);
    if (!ours) {
      ++refused;
      continue;
    }
    ++accepted;
    ASSERT_TRUE(SameAsNlohmann(ours->Root(), theirs)) << text;
    // The compact writer's text reads back as the same value.
    auto again = nlohmann::json::parse(json::ToCompactJsonText(ours->Root()), nullptr, false);
    // Parsing with exceptions turned off reports bad text as a discarded value, which has to be
    // ruled out before comparing.
    ASSERT_FALSE(again.is_discarded());
    ASSERT_TRUE(SameAsNlohmann(ours->Root(), again)) << text;
  }
  // Guards against a run that compares next to nothing. Only 10000 rounds are undamaged, so
  // passing this bound also needs damaged texts that remain valid.
  EXPECT_GT(accepted, 10000);
  EXPECT_GT(refused, 3000);
}

TEST(IoModel, ParserEdgeCases) {
  const char* good[] = {"0",
                        "-0",
                        "1.5e+10",
                        "1E-2",
                        "\"\"",
                        "[]",
                        "{}",
                        " \t\r\n[ 1 , { \"a\" : [ ] } ] \n",
                        "\"\\u00e9\\ud83d\\ude00\\/\"",
                        "\"\\ud800\"",
                        "\"a\xff\"",
                        "1e400",
                        "true"};
  for (const char* t : good) EXPECT_TRUE(json::TryParse(t).has_value()) << t;
  // A byte order mark is refused like other stray bytes before a value. Its literal is split from
  // the "1" because a hex escape would otherwise take that digit in as well.
  const char* bad[] = {"",
                       " ",
                       "01",
                       "1.",
                       ".5",
                       "+1",
                       "1e",
                       "- 1",
                       "[1,]",
                       "{,}",
                       "{\"a\"}",
                       "{\"a\":}",
                       "{a:1}",
                       "'a'",
                       "\"\\x\"",
                       "\"\\u12\"",
                       "\"a\nb\"",
                       "\"\t\"",
                       "tru",
                       "nul",
                       "True",
                       "[1 2]",
                       "{\"a\":1,}",
                       "1 2",
                       "\"abc",
                       "[",
                       "]",
                       "\xEF\xBB\xBF"
                       "1",
                       "NaN",
                       "Infinity",
                       "[1]]",
                       "{}}"};
  for (const char* t : bad) EXPECT_FALSE(json::TryParse(t).has_value()) << t;
}

TEST(IoModel, NodeAccessors) {
  // The input order is b, a, big, but positions follow the sorted names, so index 0 is "a" and
  // index 2 is "big". The last number is 2^64, one more than uint64_t can hold.
  json::Document d = json::Parse(R"({"b":[1,-2,3.5,"x\u0041"],"a":{"n":null,"t":true},"big":18446744073709551616})");
  json::Node r = d.Root();
  ASSERT_TRUE(r.IsObject());
  EXPECT_EQ(r.Size(), 3u);
  EXPECT_EQ(r.Name(0), "a");
  EXPECT_EQ(r.Name(2), "big");
  json::Node b = *r.Get("b");
  EXPECT_EQ(b.Size(), 4u);
  EXPECT_EQ(b[1].AsInt(), -2);
  EXPECT_FALSE(b[2].IsInteger());
  EXPECT_EQ(b[2].AsDouble(), 3.5);
  EXPECT_EQ(b[3].AsString(), "xA");
  EXPECT_TRUE(r.Get("a")->Get("n")->IsNull());
  EXPECT_TRUE(r.Get("a")->Get("t")->AsBool());
  EXPECT_FALSE(r.Get("zz").has_value());
  // An integer out of range gives an empty result instead of a wrapped value, while its digits
  // remain available through NumberText.
  EXPECT_FALSE(r.Get("big")->AsInt().has_value());
  EXPECT_EQ(r.Get("big")->NumberText(), "18446744073709551616");
  json::Value v = json::ToValue(r);
  EXPECT_EQ(json::ToCompactJsonText(v), R"({"a":{"n":null,"t":true},"b":[1,-2,3.5,"xA"],"big":18446744073709551616})");
  // Unsorted parse keeps order and repeats.
  json::Document u = json::Parse(R"({"b":1,"a":2,"b":3})", {.sortMembers = false});
  EXPECT_EQ(json::ToCompactJsonText(u.Root()), R"({"b":1,"a":2,"b":3})");
  // Even with repeats kept, a lookup by name gives the last one, 3 rather than 1, in line with the
  // sorted parse.
  EXPECT_EQ(u.Root().Get("b")->AsInt(), 3);
  // ParseCopy owns its text.
  json::Document c = json::ParseCopy(std::string(R"(["short"])"));
  // The text is short enough for common std::string implementations to store inside the object
  // itself, so a move can change the address of its bytes. Reading through the moved document
  // shows that its nodes still find them.
  json::Document moved = std::move(c);
  EXPECT_EQ(moved.Root()[0].AsString(), "short");
}

// ---------------------------------------------------------------------------
// YAML round trip.

namespace {

// Would a YAML 1.1 or 1.2 reader take this plain scalar for something else
// than a text? (Independent of the writer's rules: the regular expressions of
// the YAML 1.2 core schema and of the YAML 1.1 types.)
bool ResolvesToNonText(const std::string& s) {
  // Compiled once and kept, since this is called for many scalars. The first pattern ends in an
  // empty alternative because an empty plain scalar reads as null. Others catch 0o17 as octal,
  // 1_000 as a grouped integer and 12:30 as a base 60 number.
  static const std::regex patterns[] = {
      std::regex(R"(~|null|Null|NULL|)"),
      std::regex(R"(true|True|TRUE|false|False|FALSE)"),
      std::regex(R"(y|Y|yes|Yes|YES|n|N|no|No|NO|on|On|ON|off|Off|OFF)"),
      std::regex(R"([-+]?[0-9]+|0o[0-7]+|0x[0-9a-fA-F]+)"),
      std::regex(R"([-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?)"),
      std::regex(R"([-+]?\.(inf|Inf|INF)|\.nan|\.NaN|\.NAN)"),
      std::regex(R"([-+]?0b[0-1_]+|[-+]?0[0-7_]+|[-+]?(0|[1-9][0-9_]*)|[-+]?0x[0-9a-fA-F_]+)"),
      std::regex(R"([-+]?[1-9][0-9_]*(:[0-5]?[0-9])+)"),
      std::regex(R"([-+]?[0-9][0-9_]*\.[0-9]*([eE][-+]?[0-9]+)?|[-+]?\.[0-9]+([eE][-+]?[0-9]+)?)"),
      std::regex(R"([-+]?[0-9][0-9_]*(:[0-5]?[0-9])+\.[0-9]*)"),
      std::regex(R"([0-9][0-9][0-9][0-9]-[0-9][0-9]?-[0-9][0-9]?(([Tt]|[ \t]+)[0-9][0-9]?:[0-9][0-9]:[0-9][0-9])"
                 R"((\.[0-9]*)?(([ \t]*)Z|[-+][0-9][0-9]?(:[0-9][0-9])?)?)?)"),
  };
  // regex_match needs the whole text to fit, so "yes" is caught but "yes please" is not.
  for (const auto& p : patterns)
    if (std::regex_match(s, p)) return true;
  return false;
}

::testing::AssertionResult SameAsYaml(json::Node n, const YAML::Node& y, const std::string& where) {
  // The path grows with each level, as in $.a[0], and so locates the failing value within the
  // document.
  auto fail = [&](const std::string& why) {
    return ::testing::AssertionFailure() << where << ": " << why << ": " << json::ToCompactJsonText(n);
  };
  switch (n.kind()) {
    case json::Kind::Null:
      if (!y.IsNull()) return fail("not null");  // yaml-cpp resolves a plain null itself
      break;
    case json::Kind::Bool:
    case json::Kind::Number:
      // yaml-cpp gives untagged plain scalars the tag "?" and quoted ones "!". A quoted number or
      // boolean would read back as text, so the tag is checked along with the characters.
      if (!y.IsScalar() || y.Tag() != "?") return fail("not a plain scalar");
      if (y.Scalar() != json::ToCompactJsonText(n)) return fail("scalar text " + y.Scalar());
      break;
    case json::Kind::String: {
      if (!y.IsScalar()) return fail("not a scalar");
      const std::string want = n.AsString();  // generated texts are valid UTF-8
      if (y.Scalar() != want) return fail("text \"" + y.Scalar() + "\"");
      // A string "yes" written without quotes would pass the text comparison above and still be a
      // boolean to a YAML 1.1 reader. Quoted scalars are exempt, as quoting already makes them
      // text.
      if (y.Tag() == "?" && ResolvesToNonText(want)) return fail("plain but not a text");
      break;
    }
    case json::Kind::Array:
      // An empty array has to be written explicitly, because a value left blank in YAML would load
      // as null.
      if (n.Size() == 0) {
        if (!y.IsSequence() || y.size() != 0) return fail("empty sequence");
        break;
      }
      if (!y.IsSequence() || y.size() != n.Size()) return fail("sequence");
      for (size_t i = 0; i < n.Size(); ++i) {
        auto r = SameAsYaml(n[i], y[i], where + "[" + std::to_string(i) + "]");
        if (!r) return r;
      }
      break;
    case json::Kind::Object: {
      if (!y.IsMap() || y.size() != n.Size()) return fail("mapping");
      size_t i = 0;
      // yaml-cpp walks a mapping in the order of its text, so comparing position by position also
      // checks that the writer keeps the member order.
      for (auto it = y.begin(); it != y.end(); ++it, ++i) {
        if (!it->first.IsScalar() || it->first.Scalar() != n.Name(i)) return fail("member name " + n.Name(i));
        // Names need the same care as values: a plain name such as 1.5 would load as a number in
        // other readers.
        if (it->first.Tag() == "?" && ResolvesToNonText(n.Name(i))) return fail("plain name but not a text");
        auto r = SameAsYaml(n[i], it->second, where + "." + n.Name(i));
        if (!r) return r;
      }
      break;
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace

// Uses undamaged documents only, because every text has to parse before it can be written as YAML.
TEST(IoModel, YamlRoundTrip) {
  Gen g(7);
  for (int round = 0; round < 3000; ++round) {
    const std::string text = g.Document();
    json::Document d = json::Parse(text);
    const std::string yaml = json::ToYamlText(d.Root());
    // The empty check comes first, since back() on an empty string is undefined.
    ASSERT_TRUE(!yaml.empty() && yaml.back() == '\n');
    YAML::Node y;
    // Catching the exception here lets the message include both the YAML and the JSON it came
    // from; FAIL then leaves the test.
    try {
      y = YAML::Load(yaml);
    } catch (const std::exception& e) {
      FAIL() << "yaml-cpp refuses: " << e.what() << "\n" << yaml << "\nfrom " << text;
    }
    ASSERT_TRUE(SameAsYaml(d.Root(), y, "$")) << "\n" << yaml << "\nfrom " << text;
  }
}
