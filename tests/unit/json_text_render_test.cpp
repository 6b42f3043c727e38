// The whole answer is written from its text (a validating pass, then a walk
// of the text); every other --path goes through the parsed document. The two
// ways must agree byte for byte, and the validating pass must refuse exactly
// what the parser refuses. Here: generated answers full of what the rules
// care about (bytes that are not UTF-8, escapes, big and odd numbers,
// repeated, long and escaped member names, texts YAML quotes or writes as
// blocks, white space anywhere), damaged copies of them, texts built around
// the 64-byte blocks of the validating pass, deep nesting, and objects and
// arrays of hundreds of thousands of members.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "json/internal.hpp"
#include "json/json.hpp"
#include "json/render.hpp"
#include "utils/utils.hpp"
#include "yaml_round_trip.hpp"

namespace json = qrn::json;
namespace detail = qrn::json::detail;

namespace {

constexpr json::Mode kModes[] = {json::Mode::Yaml, json::Mode::Json, json::Mode::RawJson};

std::string RenderWay(std::string_view body, json::Mode mode, detail::RenderWay way, detail::Isa isa,
                      json::RenderStatus& status) {
  detail::OutBuf out;
  status = detail::RenderInto(body, {mode, "$"}, out, way, isa);
  return out.Take();
}

// The whole answer written from its text the way a large answer is: the
// validating pass fed in pieces of `piece` bytes as they would arrive, then
// the elements of its largest array written by `threads` threads in slices
// of about `slice` bytes (tiny here, so that small texts are cut too).
std::string RenderInPieces(std::string_view body, json::Mode mode, size_t piece, size_t slice, size_t threads,
                           detail::Isa isa, json::RenderStatus& status) {
  detail::CheckState checked;
  checked.isa = isa;
  checked.sliceBytes = checked.nextSplit1 = checked.nextSplit2 = slice;
  for (size_t k = piece; k < body.size(); k += piece) checked.Feed(body.substr(0, k));
  detail::OutBuf out;
  status = detail::RenderInto(body, {mode, "$"}, out, detail::RenderWay::Auto, isa, &checked,
                              detail::ParallelOptions{.threads = threads, .minBytes = 0});
  return out.Take();
}

// Both ways, both instruction sets, fed in pieces and written by several
// threads: the same status and the same bytes.
::testing::AssertionResult SameBothWays(std::string_view body) {
  for (json::Mode mode : kModes) {
    json::RenderStatus tree, text, baseline, pieces, small, two;
    const std::string a = RenderWay(body, mode, detail::RenderWay::Tree, detail::Isa::Best, tree);
    const std::string b = RenderWay(body, mode, detail::RenderWay::Auto, detail::Isa::Best, text);
    const std::string c = RenderWay(body, mode, detail::RenderWay::Auto, detail::Isa::Baseline, baseline);
    const std::string d =
        RenderInPieces(body, mode, 1 + body.size() / 7, 1 + body.size() / 13, 4, detail::Isa::Best, pieces);
    const std::string e = RenderInPieces(body, mode, 61, 1, 3, detail::Isa::Baseline, small);
    const std::string f = RenderInPieces(body, mode, 4096, 200, 2, detail::Isa::Best, two);
    if (tree != text || tree != baseline || tree != pieces || tree != small || tree != two)
      return ::testing::AssertionFailure() << "status: tree " << int(tree) << ", text " << int(text) << ", baseline "
                                           << int(baseline) << ", in pieces " << int(pieces) << " " << int(small) << " "
                                           << int(two) << " for " << qrn::utils::JsonQuote(body.substr(0, 2000));
    const char* const names[] = {"in pieces", "small slices", "two threads"};
    const std::string* const parallel[] = {&d, &e, &f};
    for (int k = 0; k < 3; ++k) {
      const std::string& other = *parallel[k];
      if (a == other) continue;
      size_t at = 0;
      while (at < a.size() && at < other.size() && a[at] == other[at]) ++at;
      return ::testing::AssertionFailure()
             << "mode " << int(mode) << " (" << names[k] << "): outputs differ at byte " << at
             << "\ntree:     " << qrn::utils::JsonQuote(a.substr(at > 40 ? at - 40 : 0, 120))
             << "\nparallel: " << qrn::utils::JsonQuote(other.substr(at > 40 ? at - 40 : 0, 120))
             << "\nbody: " << qrn::utils::JsonQuote(body.substr(0, 2000));
    }
    if (a != b || a != c) {
      size_t at = 0;
      const std::string& other = a != b ? b : c;
      while (at < a.size() && at < other.size() && a[at] == other[at]) ++at;
      return ::testing::AssertionFailure()
             << "mode " << int(mode) << (a != b ? " (best)" : " (baseline)") << ": outputs differ at byte " << at
             << "\ntree: " << qrn::utils::JsonQuote(a.substr(at > 40 ? at - 40 : 0, 120))
             << "\ntext: " << qrn::utils::JsonQuote(other.substr(at > 40 ? at - 40 : 0, 120))
             << "\nbody: " << qrn::utils::JsonQuote(body.substr(0, 2000));
    }
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult ValidAsParsed(std::string_view text) {
  const bool parsed = json::TryParse(text).has_value();
  const bool best = detail::Valid(text, detail::Isa::Best);
  const bool baseline = detail::Valid(text, detail::Isa::Baseline);
  if (parsed == best && parsed == baseline) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "parser " << parsed << ", validating pass " << best << " (baseline "
                                       << baseline << ") for " << qrn::utils::JsonQuote(text.substr(0, 2000));
}

// Answers with what the writers' rules care about.
class Gen {
 public:
  explicit Gen(uint64_t seed) : rng_(seed) {}

  int Pick(int n) { return static_cast<int>(rng_() % static_cast<uint64_t>(n)); }

  // White space between tokens, mostly none.
  void Blank(std::string& out) {
    if (Pick(6) != 0) return;
    static const char* kBlanks[] = {" ", "\n", "  ", "\r\n\t", "\n    "};
    out += kBlanks[Pick(5)];
  }

  // The inside of a JSON string (escapes as written).
  std::string Text() {
    static const char* kPieces[] = {"a",
                                    "plain words",
                                    "yes",
                                    "No",
                                    "null",
                                    "~",
                                    "",
                                    "1.5",
                                    "0x1F",
                                    "12:30",
                                    "2024-01-02",
                                    "2024-01-02T10:20:30Z",
                                    "a: b",
                                    "a #b",
                                    "- x",
                                    "? y",
                                    "---",
                                    " lead",
                                    "trail ",
                                    "\\t",
                                    "\\n",
                                    "\\n\\n",
                                    "\\r",
                                    "\\\"",
                                    "\\\\",
                                    "\\/",
                                    "\\b\\f",
                                    "\\u0000",
                                    "\\u0085",
                                    "\\u00e9",
                                    "\\u2028",
                                    "\\u2029",
                                    "\\ud83d\\ude00",
                                    "\\ud800",
                                    "\\udc00x",
                                    "\\uFEFF",
                                    "\\uffff",
                                    "é",
                                    "😀",
                                    "\xe2\x80\xa8",
                                    "\xc2\x85",
                                    "\xef\xbb\xbf",
                                    "\xff",
                                    "\xc3",
                                    "\xe2\x82",
                                    "\x80\x80",
                                    "\xed\xa0\x80",
                                    "\xf4\x90\x80\x80",
                                    "<b>&amp;</b>",
                                    "&anchor",
                                    "*alias",
                                    "!tag",
                                    "|",
                                    ">",
                                    "'",
                                    "%",
                                    "@",
                                    "`",
                                    ",",
                                    "[",
                                    "]",
                                    "{",
                                    "}",
                                    ":",
                                    "#",
                                    "=",
                                    "<<",
                                    "-",
                                    ".",
                                    "+1",
                                    "1_000",
                                    ".inf",
                                    "\x7f",
                                    "key:value"};
    std::string s;
    const int parts = Pick(5);
    for (int i = 0; i < parts; ++i) s += kPieces[Pick(sizeof kPieces / sizeof kPieces[0])];
    if (Pick(40) == 0) s += std::string(static_cast<size_t>(Pick(3000)), 'x');  // long texts, long names
    if (Pick(30) == 0) s += std::string(static_cast<size_t>(1 + Pick(9)), '\\') + std::string(2, '\\');
    return s;
  }

  std::string Number() {
    static const char* kNumbers[] = {"0",
                                     "-0",
                                     "7",
                                     "-12",
                                     "2.0",
                                     "1.50",
                                     "1e2",
                                     "1E+2",
                                     "-1.5e-10",
                                     "1e-7",
                                     "1e21",
                                     "1e400",
                                     "-1e400",
                                     "0.000001",
                                     "5e-324",
                                     "0.1",
                                     "3.14159265358979323846",
                                     "9223372036854775807",
                                     "9223372036854775808",
                                     "-9223372036854775809",
                                     "18446744073709551616",
                                     "123456789012345678901234567890",
                                     "123456789012345678901.5",
                                     "0.123456789012345678901234",
                                     "1234567890123456",
                                     "12345678901234567"};
    if (Pick(3) == 0) return std::to_string(static_cast<int64_t>(rng_()) >> Pick(63));
    return kNumbers[Pick(sizeof kNumbers / sizeof kNumbers[0])];
  }

  void Value(std::string& out, int depth) {
    Blank(out);
    switch (depth > 6 ? Pick(5) : Pick(8)) {
      case 0: out += Pick(3) == 0 ? "null" : Pick(2) ? "true" : "false"; break;
      case 1:
      case 2: out += Number(); break;
      case 3:
      case 4: out += "\"" + Text() + "\""; break;
      case 5: {
        out += '[';
        const int n = Pick(6);
        for (int i = 0; i < n; ++i) {
          if (i > 0) out += ',';
          Value(out, depth + 1);
        }
        Blank(out);
        out += ']';
        break;
      }
      default: {
        // Names from a small pool repeat within an object and across
        // objects (the shapes kept by the sorter); some are escaped forms
        // of others, or not UTF-8.
        static const char* kNames[] = {"id",    "name", "b",         "a",         "A",    "\\u0061", "a\\u0000",
                                       "\\\"",  "é",    "\\u00e9",   "\xff",      "\xfe", "yes",     "a: b",
                                       "k\\nl", "",     "aaaaaaaaa", "aaaaaaaab", "n\\/", "\\ud800", "~"};
        out += '{';
        const int n = Pick(7);
        for (int i = 0; i < n; ++i) {
          if (i > 0) out += ',';
          Blank(out);
          out += '"';
          out += Pick(4) == 0 ? Text() : kNames[Pick(sizeof kNames / sizeof kNames[0])];
          out += '"';
          Blank(out);
          out += ':';
          Value(out, depth + 1);
        }
        Blank(out);
        out += '}';
      }
    }
    Blank(out);
  }

  std::string Document() {
    std::string out;
    Value(out, 0);
    return out;
  }

 private:
  std::mt19937_64 rng_;
};

}  // namespace

TEST(JsonTextRender, GeneratedAnswersBothWays) {
  Gen g(2024);
  int accepted = 0;
  for (int round = 0; round < 4000; ++round) {
    std::string text = g.Document();
    if (round % 4 == 3) {
      // Damaged: the validating pass must still agree with the parser.
      static const char kNoise[] = "{}[]\":,0123456789-+.eE tfnrulsa\\/\n\x01\xff";
      for (int e = 1 + g.Pick(3); e > 0 && !text.empty(); --e) {
        const size_t at = static_cast<size_t>(g.Pick(static_cast<int>(text.size())));
        const char c = kNoise[g.Pick(sizeof kNoise - 1)];
        switch (g.Pick(3)) {
          case 0: text.erase(at, 1); break;
          case 1: text.insert(at, 1, c); break;
          default: text[at] = c;
        }
      }
    }
    ASSERT_TRUE(ValidAsParsed(text));
    ASSERT_TRUE(SameBothWays(text));
    accepted += json::TryParse(text).has_value();
  }
  EXPECT_GT(accepted, 3000);
}

// The same answers printed as YAML and sent back as a request body: the
// value --json shows.
TEST(JsonTextRender, GeneratedAnswersReadBackFromYaml) {
  Gen g(31);
  int answers = 0;
  for (int round = 0; round < 3000; ++round) {
    const std::string text = g.Document();
    if (!json::TryParse(text)) continue;  // a text piece that ends in a backslash
    ++answers;
    ASSERT_EQ(qrn::testing::YamlRoundTripFault(text), "");
  }
  EXPECT_GT(answers, 2500);
}

// Escapes, quotes and texts across the 64-byte blocks the validating pass
// and the search for container ends read: every position of a backslash
// run and of the quote after it, valid and not.
TEST(JsonTextRender, TextsAcrossBlocks) {
  for (size_t pad = 0; pad < 140; ++pad) {
    for (size_t run = 0; run <= 5; ++run) {
      const std::string lead(pad, ' ');
      const std::string inner = std::string(pad % 7, 'x') + std::string(run, '\\');
      for (const std::string& tail :
           {std::string("\""), std::string("n\""), std::string("\"]"), std::string("u00e9\"")}) {
        for (const std::string& text :
             {lead + "[\"" + inner + tail + "]", lead + "{\"" + inner + tail + ":[{}]}",
              "{\"k\":" + lead + "[\"" + inner + tail + ",{\"a\":[1]}]}", lead + "\"" + inner + tail}) {
          ASSERT_TRUE(ValidAsParsed(text));
          ASSERT_TRUE(SameBothWays(text));
        }
      }
    }
  }
}

// The passes over the text read it in blocks of 64, 16 and 8 bytes: an
// answer whose last byte is the last of a readable page, valid or cut short,
// must be read without touching the page after it.
TEST(JsonTextRender, AnswersEndingAPage) {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  void* m = ::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(m, MAP_FAILED);
  ASSERT_EQ(::mprotect(static_cast<char*>(m) + page, page, PROT_NONE), 0);
  char* const end = static_cast<char*>(m) + page;
  Gen g(99);
  for (int round = 0; round < 400; ++round) {
    std::string body = "[" + g.Document() + "," + g.Document() + "," + g.Document() + "]";
    if (body.size() >= page) continue;
    if (round % 3 == 0) body.resize(body.size() / 2);  // cut short: refused, still read safely
    char* at = end - body.size();
    std::memcpy(at, body.data(), body.size());
    const std::string_view placed(at, body.size());
    ASSERT_TRUE(ValidAsParsed(placed));
    ASSERT_TRUE(SameBothWays(placed));
  }
  ::munmap(m, 2 * page);
}

TEST(JsonTextRender, DeepNesting) {
  // As deep as the parser takes (10000 levels), and one level more.
  for (const auto& [open, close] :
       {std::pair{"[", "]"}, std::pair{"{\"a\":", "}"}, std::pair{"[{\"\\u0061\":", "}]"}}) {
    for (int levels : {9999, 10000, 10001}) {
      const int per = std::string_view(open) == "[{\"\\u0061\":" ? 2 : 1;
      std::string text;
      for (int i = 0; i < levels / per; ++i) text += open;
      text += "[\"x\",{\"b\":1,\"a\":[2]}]";
      for (int i = 0; i < levels / per; ++i) text += close;
      ASSERT_TRUE(ValidAsParsed(text)) << levels;
      ASSERT_TRUE(SameBothWays(text)) << levels;
    }
  }
}

// The member order found for one object is given again to the next object
// with the same names. An object must come out as it does alone, whatever
// object came before it: in YAML a list of two is the list of the first
// followed by the list of the second.
TEST(JsonTextRender, ObjectsOfRepeatedShapes) {
  // Names that share their length, their first and last bytes or their first
  // eight bytes; escaped and plain forms of the same name; repeats.
  const std::vector<std::string> names = {"aaaaaaaaBa", "aaaaaaaaCa", "aaaaaaaaDa", "aaaaaaaaaa", "aaaaaaaBaa",
                                          "a",          "\\u0061",    "b",          "aa",         "ab",
                                          "ba",         "k\\nl",      "\xff",       "\xfe",       ""};
  std::mt19937_64 rng(11);
  auto object = [&] {
    std::string o = "{";
    const size_t n = 2 + rng() % 3;
    for (size_t i = 0; i < n; ++i) {
      if (i > 0) o += ',';
      o += "\"" + names[rng() % names.size()] + "\":" + std::to_string(i);
    }
    return o + "}";
  };
  for (int round = 0; round < 3000; ++round) {
    const std::string first = object(), second = object();
    for (detail::RenderWay way : {detail::RenderWay::Auto, detail::RenderWay::Tree}) {
      json::RenderStatus s;
      const std::string both = RenderWay("[" + first + "," + second + "]", json::Mode::Yaml, way, detail::Isa::Best, s);
      const std::string alone = RenderWay("[" + first + "]", json::Mode::Yaml, way, detail::Isa::Best, s) +
                                RenderWay("[" + second + "]", json::Mode::Yaml, way, detail::Isa::Best, s);
      ASSERT_EQ(both, alone) << first << " then " << second;
    }
  }
}

TEST(JsonTextRender, HugeObjectsAndArrays) {
  std::mt19937_64 rng(7);
  // One object of 200 000 members in no order, a tenth of the names
  // repeated (the last value wins), some written with escapes.
  std::string object = "{";
  for (int i = 0; i < 200000; ++i) {
    if (i > 0) object += ',';
    const uint64_t k = rng() % 180000;
    object += (k % 11 == 0 ? "\"k\\u0030" : "\"k0") + std::to_string(k) + "\":";
    object += i % 3 == 0 ? "[" + std::to_string(i) + ",{\"z\":1,\"y\":[]}]" : std::to_string(i);
  }
  object += "}";
  EXPECT_TRUE(SameBothWays(object));
  // An array of 60 000 small records of a few shapes, inside an object:
  // the ends of their members' values are kept for the whole array.
  std::string records = "{\"items\":[";
  for (int i = 0; i < 60000; ++i) {
    if (i > 0) records += ',';
    records += "{\"name\":\"n" + std::to_string(i) +
               "\",\"tags\":[\"yes\",\"a: b\"],\"owner\":{\"login\":\"u\",\"q\":{\"v\":" + std::to_string(i) + "}}" +
               (i % 5 == 0 ? ",\"empty\":{}" : "") + ",\"id\":" + std::to_string(i) + "}";
  }
  records += "],\"count\":60000}";
  EXPECT_TRUE(SameBothWays(records));
}

namespace {

// A text of `n` records or so of every kind the generator makes, as the
// elements of an array.
std::string Records(uint64_t seed, int n) {
  Gen g(seed);
  std::string s = "[";
  for (int i = 0; i < n;) {
    const std::string d = g.Document();
    if (!json::TryParse(d)) continue;  // some generated texts are not JSON
    if (i++ > 0) s += i % 5 == 0 ? " ,\n " : ",";
    s += d;
  }
  return s + "]";
}

// The records of Records(seed, 300) repeated, comma-separated, to at least
// `bytes`: the elements of a large array.
std::string ManyRecords(uint64_t seed, size_t bytes) {
  const std::string records = Records(seed, 300);
  const std::string_view inner(records.data() + 1, records.size() - 2);
  std::string text(inner);
  while (text.size() < bytes) {
    text += ',';
    text += inner;
  }
  return text;
}

}  // namespace

// A large array is cut at the commas the validating pass noted while the
// answer arrived and its slices are written by several threads: the top-level
// array, the one large array inside a top-level object (`{"results": [...]}`)
// or inside a top-level array; or the members of a large top-level object,
// in their order. The bytes are those of one thread.
TEST(JsonTextRender, LargeContainersInSlices) {
  const std::string records = Records(5, 400);
  // Names in no order, some repeated (the last value wins), some escaped.
  std::string object = "{";
  for (int i = 0; i < 400; ++i) {
    const int k = (i * 7919) % 350;
    object += (i > 0 ? ",\"" : "\"") + std::string(k % 13 == 0 ? "n\\u0030" : "n0") + std::to_string(k) +
              "\":" + Records(static_cast<uint64_t>(i), 1 + i % 3);
  }
  object += "}";
  const std::string texts[] = {
      records,
      "{\"count\":400,\"results\":" + records + ",\"a\":{\"b\":[1,2]},\"z\":\"end\"}",
      "{\"results\":" + records + "}",
      "[" + records + "]",
      "[" + records + "," + records + "]",
      "{\"x\":" + records + ",\"results\":" + records + "}",
      object,
  };
  const std::string& object_text = texts[std::size(texts) - 1];
  for (const std::string& text : texts) {
    detail::CheckState checked;
    checked.sliceBytes = checked.nextSplit1 = checked.nextSplit2 = 1024;
    checked.Finish(text);
    ASSERT_EQ(checked.verdict, detail::CheckState::kJson);
    const auto plan = detail::ParallelSlices::Plan(checked, text, detail::Isa::Best, {.threads = 4, .minBytes = 0});
    ASSERT_TRUE(plan != nullptr) << text.substr(0, 100);
    EXPECT_GT(plan->threads(), 1u);
    EXPECT_EQ(plan->object(), &text == &object_text) << text.substr(0, 100);
    for (json::Mode mode : kModes) {
      json::RenderStatus tree, pieces;
      const std::string one = RenderWay(text, mode, detail::RenderWay::Tree, detail::Isa::Best, tree);
      for (size_t threads : {size_t{2}, size_t{7}, size_t{0}}) {
        const std::string many = RenderInPieces(text, mode, 1000, 1024, threads, detail::Isa::Best, pieces);
        ASSERT_EQ(tree, pieces);
        ASSERT_TRUE(one == many) << "mode " << int(mode) << ", " << threads << " threads, " << text.substr(0, 100);
      }
    }
  }
  // Small answers keep one thread.
  detail::CheckState checked;
  checked.Finish(records);
  EXPECT_TRUE(detail::ParallelSlices::Plan(checked, records, detail::Isa::Best, {}) == nullptr);
}

// Through a file, as qrn writes an answer: a large answer (above the size
// where threads start) in the default slices, on every core.
TEST(JsonTextRender, LargeAnswerToAFile) {
  const std::string text = "{\"results\":[" + ManyRecords(8, size_t{6} << 20) + "]}";
  for (json::Mode mode : kModes) {
    json::RenderStatus tree;
    const std::string one = RenderWay(text, mode, detail::RenderWay::Tree, detail::Isa::Best, tree);
    ASSERT_EQ(tree, json::RenderStatus::Ok);
    json::AnswerCheck check;
    for (size_t k = 128 << 10; k < text.size(); k += 128 << 10) check.Feed(std::string_view(text).substr(0, k));
    FILE* f = std::tmpfile();
    ASSERT_TRUE(f != nullptr);
    ASSERT_EQ(json::RenderTo(text, {mode, "$"}, f, &check), json::RenderStatus::Ok);
    std::fflush(f);
    std::string written(static_cast<size_t>(std::ftell(f)), '\0');
    std::rewind(f);
    ASSERT_EQ(std::fread(written.data(), 1, written.size(), f), written.size());
    std::fclose(f);
    ASSERT_TRUE(one == written) << "mode " << int(mode);
  }
}

// To an output slower than the threads (a pipe read a little at a time),
// the threads wait for the writing: in slices of several blocks each, for
// room in their slice; in small slices, for a slice to take. Every wait is
// woken (a lost wake-up hangs here) and the bytes are those of one thread.
TEST(JsonTextRender, SlowOutputKeepsTheThreadsWaiting) {
  const std::string text = "[" + ManyRecords(9, size_t{3} << 20) + "]";
  json::RenderStatus tree;
  const std::string one = RenderWay(text, json::Mode::Yaml, detail::RenderWay::Tree, detail::Isa::Best, tree);
  ASSERT_EQ(tree, json::RenderStatus::Ok);
  for (size_t slice : {size_t{1} << 20, size_t{8} << 10}) {
    detail::CheckState checked;
    checked.sliceBytes = checked.nextSplit1 = checked.nextSplit2 = slice;
    checked.Feed(text);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string written;
    std::thread reader([&] {
      char piece[4096];
      for (ssize_t n; (n = read(fds[0], piece, sizeof piece)) > 0;) written.append(piece, static_cast<size_t>(n));
    });
    FILE* f = fdopen(fds[1], "w");
    ASSERT_TRUE(f != nullptr);
    json::RenderStatus status;
    {
      detail::OutBuf out(f);
      status = detail::RenderInto(text, {json::Mode::Yaml, "$"}, out, detail::RenderWay::Auto, detail::Isa::Best,
                                  &checked, detail::ParallelOptions{.threads = 7, .minBytes = 0});
      out.Flush();
    }
    std::fclose(f);
    reader.join();
    close(fds[0]);
    ASSERT_EQ(status, json::RenderStatus::Ok);
    ASSERT_TRUE(one == written) << "slices of " << slice << " bytes";
  }
}

// The validating pass fed as the answer arrives knows a text is not JSON,
// or nests too deep, at the piece where it fails.
TEST(JsonTextRender, RefusedAsItArrives) {
  struct Case {
    std::string text;
    detail::CheckState::Verdict verdict;
    size_t at;
  };
  const std::string deep = std::string(10001, '[');
  const std::string padding(300, ' ');
  const Case cases[] = {
      {padding + "[1,2,x" + padding + "]", detail::CheckState::kNotJson, 305},
      {padding + "{\"a\":1 \"b\"" + padding, detail::CheckState::kNotJson, 307},
      {padding + "[\"\\q\"" + padding, detail::CheckState::kNotJson, 302},
      {padding + "[1,2]" + padding + "3" + padding, detail::CheckState::kNotJson, 605},
      {deep + padding, detail::CheckState::kTooDeep, 10000},
  };
  for (const Case& c : cases) {
    detail::CheckState checked;
    for (size_t k = 7; k < c.text.size() && checked.verdict == detail::CheckState::kGoing; k += 7) {
      checked.Feed(std::string_view(c.text).substr(0, k));
      if (checked.verdict != detail::CheckState::kGoing) {
        EXPECT_LE(k, c.at + 200) << c.text.substr(0, 40);
      }
    }
    EXPECT_EQ(checked.verdict, c.verdict) << c.text.substr(0, 40);
    EXPECT_EQ(checked.failedAt, c.at) << c.text.substr(0, 40);
  }
  // A number, a word or an escape across pieces is whole when checked.
  for (const std::string text : {"[123456789,-1.5e+10,true,false,null,\"\\u00e9\\n\",0]", "12345678901234567890", "[1e",
                                 "[-", "[tru", "\"\\u00"}) {
    for (size_t piece = 1; piece < 5; ++piece) {
      std::string padded = std::string(200, ' ') + text;
      detail::CheckState checked;
      for (size_t k = piece; k < padded.size(); k += piece) checked.Feed(std::string_view(padded).substr(0, k));
      checked.Finish(padded);
      EXPECT_EQ(checked.verdict == detail::CheckState::kJson, json::TryParse(padded).has_value()) << text;
    }
  }
}
