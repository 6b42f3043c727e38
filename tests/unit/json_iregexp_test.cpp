// I-Regexp matching: the lazy automaton gives the Pike machine's answers,
// keeps its work per byte bounded, and refuses patterns beyond its limits.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "json/iregexp.hpp"
#include "json/jsonpath.hpp"

namespace re = qrn::json::iregexp;

namespace {

// A random pattern over a small alphabet: groups, alternation, classes,
// categories, anchors and every quantifier form.
std::string randomPattern(std::mt19937& rng, int depth = 0) {
  static const char* atoms[] = {"a", "b", "ж", ".", "[ab]", "[^a]", "\\p{Ll}", "\\P{L}", "[a-c-]", "\\n", "^", "$"};
  static const char* quants[] = {"", "", "", "*", "+", "?", "{2}", "{0,3}", "{1,}", "{3,5}"};
  std::string p;
  const int pieces = 1 + rng() % 4;
  for (int i = 0; i < pieces; ++i) {
    std::string atom;
    if (depth < 3 && rng() % 4 == 0) {
      atom = "(" + randomPattern(rng, depth + 1) + ")";
    } else {
      atom = atoms[rng() % std::size(atoms)];
    }
    p += atom;
    if (atom != "^" && atom != "$") p += quants[rng() % std::size(quants)];
  }
  if (rng() % 5 == 0) p += "|" + randomPattern(rng, depth + 1);
  return p;
}

std::string randomText(std::mt19937& rng) {
  static const char* pieces[] = {"a", "b", "c", "ж", "\n", "A", "-", "\xff", "\xe2\x82"};
  std::string t;
  const int n = rng() % 12;
  for (int i = 0; i < n; ++i) t += pieces[rng() % std::size(pieces)];
  return t;
}

std::string randomAb(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, 'a');
  for (char& c : s) c = rng() % 2 ? 'a' : 'b';
  return s;
}

}  // namespace

TEST(IRegexp, AutomatonAgreesWithThePikeMachine) {
  std::mt19937 rng(20240611);
  int compiled = 0;
  for (int i = 0; i < 3000; ++i) {
    const std::string pattern = randomPattern(rng);
    auto prog = re::Compile(pattern);
    if (!prog) continue;  // a quantified group of an anchor alone, "(^)*"
    ++compiled;
    // Each program sees several texts, so later ones run on cached states.
    for (int k = 0; k < 8; ++k) {
      const std::string text = randomText(rng);
      ASSERT_EQ(re::FullMatch(*prog, text), re::ReferenceFullMatch(*prog, text)) << pattern << " / " << text;
      ASSERT_EQ(re::Search(*prog, text), re::ReferenceSearch(*prog, text)) << pattern << " / " << text;
    }
  }
  EXPECT_GT(compiled, 2500);
}

TEST(IRegexp, AnchorsAndEmptyTexts) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match, search;
  } cases[] = {
      {"", "", true, true},       {"^$", "", true, true},         {"$^", "", true, true},    {"a$", "ba", false, true},
      {"^a", "ba", false, false}, {"a|^b", "ab", false, true},    {"(a$)*", "", true, true}, {"a*", "aab", false, true},
      {".", "\n", false, false},  {"\\P{L}", "\xff", true, true},  // a bad byte reads as U+FFFD, a symbol
  };
  for (const Case& c : cases) {
    auto prog = re::Compile(c.pattern);
    ASSERT_TRUE(prog) << c.pattern;
    EXPECT_EQ(re::FullMatch(*prog, c.text), c.match) << c.pattern << " / " << c.text;
    EXPECT_EQ(re::Search(*prog, c.text), c.search) << c.pattern << " / " << c.text;
  }
}

// Nested wildcards made every byte cost a step over thousands of threads;
// with the automaton the few states are built once and each byte is a look-up.
TEST(IRegexp, WorkPerByteDoesNotGrowWithThePattern) {
  auto prog = re::Compile("(.*.*.*.*.*.*.*.*.*.*){60}x");
  ASSERT_TRUE(prog);
  const std::string text(100000, 'a');
  EXPECT_FALSE(re::Search(*prog, text));
  EXPECT_TRUE(re::Search(*prog, text + "x"));
  const re::Stats& st = re::StatsOf(*prog);
  EXPECT_LE(st.states, 8u);
  EXPECT_LT(st.steps, 10 * (re::ProgramSize(*prog) + text.size()));
}

// A pattern whose texts keep making new states: the cache stays within its
// budget (emptied when full, or left for the rest of a text that fills it
// too fast), the answers stay right, and a byte never costs more than about
// one visit of each instruction.
TEST(IRegexp, CacheStaysBoundedWhenStatesKeepComing) {
  auto prog = re::Compile("[ab]*a[ab]{16}");
  ASSERT_TRUE(prog);
  const std::string text = randomAb(300000, 5);
  EXPECT_EQ(re::FullMatch(*prog, text), re::ReferenceFullMatch(*prog, text));
  EXPECT_EQ(re::FullMatch(*prog, text + "b"), re::ReferenceFullMatch(*prog, text + "b"));
  EXPECT_LE(re::StatsOf(*prog).steps, 2 * re::ProgramSize(*prog) * 2 * (text.size() + 1));
  // Many short texts fill the cache a few states at a time.
  for (unsigned seed = 0; seed < 3000; ++seed) {
    const std::string t = randomAb(100, seed);
    ASSERT_EQ(re::FullMatch(*prog, t), re::ReferenceFullMatch(*prog, t)) << t;
    ASSERT_EQ(re::Search(*prog, t), re::ReferenceSearch(*prog, t)) << t;
  }
  const re::Stats& st = re::StatsOf(*prog);
  EXPECT_GT(st.flushes, 0u);
  EXPECT_LE(st.cacheBytes, size_t{4} << 20);
}

TEST(IRegexp, Limits) {
  struct Case {
    std::string pattern;
    bool compiles, tooLarge;
  } cases[] = {
      {"a{1000}", true, false},
      {"a{1001}", false, true},
      {"a{99999999999999999999}", false, true},
      {"a{1001}[", false, false},  // not an I-Regexp at all
      {"a{3,2}", false, false},
      {std::string(200, '(') + "a" + std::string(200, ')'), true, false},
      {std::string(201, '(') + "a" + std::string(201, ')'), false, true},
      {std::string(100000, '(') + "a" + std::string(100000, ')'), false, true},  // used to run out of stack
      {"[a-z]{1,1000}", true, false},
      {"(.*.*.*.*.*.*.*.*.*.*){1000}x", false, true},  // a program of 30000 instructions
  };
  for (const Case& c : cases) {
    bool tooLarge = true;
    EXPECT_EQ(re::Compile(c.pattern, &tooLarge) != nullptr, c.compiles) << c.pattern.substr(0, 40);
    EXPECT_EQ(tooLarge, c.tooLarge) << c.pattern.substr(0, 40);
  }
}

// In a query, a pattern we refuse to run is an error the user sees; one taken
// from the document matches nothing, like a pattern that is no I-Regexp.
TEST(IRegexp, TooLargeInJsonPath) {
  using qrn::json::JsonPath;
  EXPECT_FALSE(JsonPath::Compile("$[?match(@, 'a{1001}')]"));
  EXPECT_TRUE(JsonPath::Compile("$[?match(@, 'a[')]"));
  auto q = JsonPath::Compile("$.v[?match(@, $.re)]");
  ASSERT_TRUE(q);
  auto doc = qrn::json::Parse(R"({"re":"a{1001}","v":["a"]})");
  EXPECT_TRUE(q->Select(doc.Root()).empty());
}
