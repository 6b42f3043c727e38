// Rendering of answers: one table of bodies against their YAML,
// JSON and raw-JSON renderings, then the failure paths and the streams.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "env/env.hpp"
#include "failure.hpp"
#include "io/io.hpp"
#include "json/json.hpp"
#include "json/render.hpp"
#include "json/yaml.hpp"
#include "utils/utils.hpp"
#include "yaml_round_trip.hpp"

namespace io = qrn::io;
namespace json = qrn::json;

namespace {

// Renders through the string form and returns the text. The status check is an EXPECT, so a
// refused body is reported with its text and the caller's comparison still runs on whatever `out`
// holds.
std::string Render(std::string_view body, json::Mode mode, std::string path = "$") {
  std::string out;
  json::RenderStatus s = json::Render(body, {mode, path}, out);
  EXPECT_EQ(s, json::RenderStatus::Ok) << body;
  return out;
}

// One body and path with the texts expected of them. Table reads the whole row, while
// YamlReadsBackAsShown takes just the body, so a new row is also tried for the way its YAML reads
// back.
struct Case {
  const char* name;
  std::string body;
  std::string yaml;
  // Left empty beside a non-empty yaml, it means that neither JSON form is compared. When both are
  // empty, the JSON forms are compared and have to come out empty as well.
  std::string json;      // --json
  std::string raw = {};  // --jsonr; empty: same as json
  std::string path = "$";
};

// The table is built on the first call and shared by the tests that walk it. Many rows put their
// texts in one array, so that each text gets its own "- " line and quoted and plain forms can be
// compared side by side.
const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      // Key order: byte order of names at every level, whatever the server's.
      {"key order", R"({"b":1,"a":{"d":true,"c":null},"B":[{"y":1,"x":2}]})",
       "B:\n  - x: 2\n    \"y\": 1\na:\n  c: null\n  d: true\nb: 1\n",
       "{\n  \"B\": [\n    {\n      \"x\": 2,\n      \"y\": 1\n    }\n  ],\n  \"a\": {\n    \"c\": null,\n    \"d\": "
       "true\n  },\n"
       "  \"b\": 1\n}\n"},
      {"repeated name keeps the last", R"({"a":1,"a":2})", "a: 2\n", "{\n  \"a\": 2\n}\n"},
      {"empty object", "{}", "{}\n", "{}\n"},
      {"empty array", " [ ] ", "[]\n", "[]\n"},
      {"empty containers as values", R"({"o":{},"a":[],"l":[{},[]]})", "a: []\nl:\n  - {}\n  - []\no: {}\n",
       "{\n  \"a\": [],\n  \"l\": [\n    {},\n    []\n  ],\n  \"o\": {}\n}\n"},
      {"nested arrays", "[[1,[2,3]],[],{\"a\":[4]}]", "- - 1\n  - - 2\n    - 3\n- []\n- a:\n    - 4\n",
       "[\n  [\n    1,\n    [\n      2,\n      3\n    ]\n  ],\n  [],\n  {\n    \"a\": [\n      4\n    ]\n  }\n]\n"},
      {"element objects align", R"([{"a":1,"b":{"c":2},"d":[3]}])", "- a: 1\n  b:\n    c: 2\n  d:\n    - 3\n",
       "[\n  {\n    \"a\": 1,\n    \"b\": {\n      \"c\": 2\n    },\n    \"d\": [\n      3\n    ]\n  }\n]\n"},
      // Numbers.
      {"numbers",
       "[2.0,1e2,123456789012345678901234567890,1.50,-0,1e-7,1e21,0.000001,1E+2,-1.5e-10,"
       "12345678901234567890,3.14159265358979323846,0.1,100.0,1.0e+300,5e-324,1e400,-0.0,"
       "123456789012345678901.5,0.123456789012345678901234,9007199254740993,1e-400,123.456e3]",
       "- 2\n- 100\n- 123456789012345678901234567890\n- 1.5\n- 0\n- 1e-7\n- 1e+21\n- 0.000001\n- 100\n- -1.5e-10\n"
       "- 12345678901234567890\n- 3.141592653589793\n- 0.1\n- 100\n- 1e+300\n- 5e-324\n- 1e400\n- -0\n"
       "- 123456789012345678901.5\n- 0.123456789012345678901234\n- 9007199254740993\n- 0\n- 123456\n",
       "[\n  2,\n  100,\n  123456789012345678901234567890,\n  1.5,\n  0,\n  1e-7,\n  1e+21,\n  0.000001,\n  100,\n"
       "  -1.5e-10,\n  12345678901234567890,\n  3.141592653589793,\n  0.1,\n  100,\n  1e+300,\n  5e-324,\n  1e400,\n"
       "  -0,\n  123456789012345678901.5,\n  0.123456789012345678901234,\n  9007199254740993,\n  0,\n  123456\n]\n"},
      {"top-level number", "2.0", "2\n", "2\n"},
      // JSON escapes.
      {"json escapes", R"(["<>&", "\u2028\u2029", "\u0001\b\f\n\r\t\"\\\/", "é😀\u00e9\ud83d\ude00", "\ud800x"])",
       "- <>&\n- \u2028\u2029\n- \"\\x01\\b\\f\\n\\r\\t\\\"\\\\/\"\n- é😀é😀\n- �x\n",
       "[\n  \"\\u003c\\u003e\\u0026\",\n  \"\\u2028\\u2029\",\n  \"\\u0001\\b\\f\\n\\r\\t\\\"\\\\/\",\n"
       "  \"é😀é😀\",\n  \"�x\"\n]\n"},
      {"invalid utf-8 survives until the writer", "[\"a\xff\xc3(b\", \"\xe2\x82\"]", "- a��(b\n- ��\n",
       "[\n  \"a\\ufffd\\ufffd(b\",\n  \"\\ufffd\\ufffd\"\n]\n"},
      // When YAML texts go in double quotes.
      {"texts that read as null or a boolean",
       R"(["", "~", "null", "NULL", "True", "false", "y", "Yes", "n", "NO", "on", "Off", "yes please"])",
       "- \"\"\n- \"~\"\n- \"null\"\n- \"NULL\"\n- \"True\"\n- \"false\"\n- \"y\"\n- \"Yes\"\n- \"n\"\n- \"NO\"\n"
       "- \"on\"\n- \"Off\"\n- yes please\n",
       ""},
      {"texts that read as numbers",
       R"(["0b101", "-0o17", "0x1F", "0X_fF", "+12", "1_000", "12:30", "1:02:59", "1:60", "1.5", "1.", ".5", "-.5e3",)"
       R"( "1e10", "1E+5", ".inf", "-.INF", ".nan", "+.nan", "12e", "0b", "0b2", "x12", "1.2.3", "0o8"])",
       "- \"0b101\"\n- \"-0o17\"\n- \"0x1F\"\n- \"0X_fF\"\n- \"+12\"\n- \"1_000\"\n- \"12:30\"\n- \"1:02:59\"\n- 1:60\n"
       "- \"1.5\"\n- \"1.\"\n- \".5\"\n- \"-.5e3\"\n- \"1e10\"\n- \"1E+5\"\n- \".inf\"\n- \"-.INF\"\n- \".nan\"\n"
       "- +.nan\n- 12e\n- 0b\n- 0b2\n- x12\n- 1.2.3\n- 0o8\n",
       ""},
      {"texts that read as dates and times",
       R"(["2024-01-02", "2024-1-2", "2024-01-02T10:20:30Z", "2024-01-02 10:20:30.5 +02:00", "2024-01-02t1:2:3",)"
       R"( "2024-01-02x", "2024-01-02T10:20"])",
       "- \"2024-01-02\"\n- \"2024-1-2\"\n- \"2024-01-02T10:20:30Z\"\n- \"2024-01-02 10:20:30.5 +02:00\"\n"
       "- \"2024-01-02t1:2:3\"\n- 2024-01-02x\n- 2024-01-02T10:20\n",
       ""},
      {"an indicator or a blank first",
       R"([",a", "[a", "]a", "{a", "}a", "#a", "&a", "*a", "!a", "|a", ">a", "'a", "\"a", "%a", "@a", "`a", " a", "\ta",)"
       R"( "a,[]{}#&*!|>'\"%@`"])",
       "- \",a\"\n- \"[a\"\n- \"]a\"\n- \"{a\"\n- \"}a\"\n- \"#a\"\n- \"&a\"\n- \"*a\"\n- \"!a\"\n- \"|a\"\n- \">a\"\n"
       "- \"'a\"\n- \"\\\"a\"\n- \"%a\"\n- \"@a\"\n- \"`a\"\n- \" a\"\n- \"\\ta\"\n- a,[]{}#&*!|>'\"%@`\n",
       ""},
      {"entries, complex keys and document markers",
       R"(["-", "- a", "-\ta", "-a", "--", "---", "--- a", "---a", "...", "... a", "....", "?", "? a", "?a"])",
       "- \"-\"\n- \"- a\"\n- \"-\\ta\"\n- -a\n- --\n- \"---\"\n- \"--- a\"\n- ---a\n- \"...\"\n- \"... a\"\n- ....\n"
       "- \"?\"\n- \"? a\"\n- ?a\n",
       ""},
      {"mappings, comments and a blank last",
       R"(["a: b", "a:", "a:\tb", "a:b", "http://x", "a #b", "a\t#b", "a#b", "a ", "two words"])",
       "- \"a: b\"\n- \"a:\"\n- \"a:\\tb\"\n- a:b\n- http://x\n- \"a #b\"\n- \"a\\t#b\"\n- a#b\n- \"a \"\n- two "
       "words\n",
       ""},
      {"control characters and escapes",
       R"(["a\u0000b", "a\u007fb", "a\u0085b", "a\u009fb", "a\u00a0b", "a\ufeffb", "a\ufdd0b",)"
       R"( "a\ufdefb", "a\ufdf0b", "a\ufffeb", "a\uffffb", "a\u001bb"])",
       "- \"a\\x00b\"\n- \"a\\x7Fb\"\n- \"a\\x85b\"\n- \"a\\x9Fb\"\n- a\u00a0b\n- \"a\\uFEFFb\"\n- \"a\\uFDD0b\"\n"
       "- \"a\\uFDEFb\"\n- a\ufdf0b\n- \"a\\uFFFEb\"\n- \"a\\uFFFFb\"\n- \"a\\x1Bb\"\n",
       ""},
      // What other readers take for numbers, dates and more: "_" and ","
      // anywhere in a number (PyYAML, the Go library, Ruby), signed digits
      // after a base (Go), ".e+5", a year before 0 and "+0200" (Ruby), the
      // value and merge keys (YAML 1.1), symbols (Ruby).
      {"texts that read as another type in some reader",
       R"([".51_000", "0.51_000", "1_0:30.5_5", "-_1", "1_e_5", "1,000", "0,7", "0b-1", "0x_", ".e+5", "-.E-0",)"
       R"( "-2024-01-02 10:20:30", "2024-01-02 10:20:30 +0200", "=", "<<", ":sym", "::",)"
       R"( "_1", "a_1", "1.2.3", "+.nan", "=a", "<<a", "a:b", ":", "1e", "._"])",
       "- \".51_000\"\n- \"0.51_000\"\n- \"1_0:30.5_5\"\n- \"-_1\"\n- \"1_e_5\"\n- \"1,000\"\n- \"0,7\"\n"
       "- \"0b-1\"\n- \"0x_\"\n- \".e+5\"\n- \"-.E-0\"\n- \"-2024-01-02 10:20:30\"\n- \"2024-01-02 10:20:30 +0200\"\n"
       "- \"=\"\n- \"<<\"\n- \":sym\"\n- \"::\"\n"
       "- _1\n- a_1\n- 1.2.3\n- +.nan\n- =a\n- <<a\n- a:b\n- \":\"\n- 1e\n- ._\n",
       ""},
      // Literal block style.
      {"literal block", R"({"k":"l1\nl2","m":"a\n","n":"a\n\n","o":"\na\n\nb","p":"a\n  b\t\n"})",
       "k: |-\n  l1\n  l2\nm: |\n  a\n\"n\": |+\n  a\n\no: |-\n\n  a\n\n  b\np: |\n  a\n    b\t\n",
       "{\n  \"k\": \"l1\\nl2\",\n  \"m\": \"a\\n\",\n  \"n\": \"a\\n\\n\",\n  \"o\": \"\\na\\n\\nb\",\n  \"p\": "
       "\"a\\n  b\\t\\n\"\n}\n"},
      {"line breaks in double quotes", R"([" a\nb", "\n\tb", "\n\n", "a\nb\u0001", "a\r\nb", "a\n\u0085"])",
       "- \" a\\nb\"\n- \"\\n\\tb\"\n- \"\\n\\n\"\n- \"a\\nb\\x01\"\n- \"a\\r\\nb\"\n- \"a\\n\\x85\"\n", ""},
      {"literal in sequences", R"([["x\ny"], {"a": "p\nq"}])", "- - |-\n    x\n    y\n- a: |-\n    p\n    q\n", ""},
      {"block-style member names", R"({"k1\nk2": "v", "x\ny": {"a": 1}, "z": [{"m\nn": []}]})",
       "? |-\n  k1\n  k2\n: v\n? |-\n  x\n  y\n:\n  a: 1\nz:\n  - ? |-\n      m\n      n\n    : []\n", ""},
      // YAML readers refuse a one-line name over 1024 bytes: a longer one is
      // written as an explicit key, as block-style names are.
      {"long member names",
       "{\"" + std::string(1024, 'a') + "\": 1, \"" + std::string(1025, 'b') + "\": {\"" + std::string(1022, 'c') +
           "\\u0001\": [\"" + std::string(1023, 'd') + "\"]}}",
       std::string(1024, 'a') + ": 1\n? " + std::string(1025, 'b') + "\n:\n  ? \"" + std::string(1022, 'c') +
           "\\x01\"\n  :\n    - " + std::string(1023, 'd') + "\n",
       ""},
      {"quoted member names", R"({"": 1, "yes": 2, "a: b": 3, "#": 4, "é": 5})",
       "\"\": 1\n\"#\": 4\n\"a: b\": 3\n\"yes\": 2\né: 5\n", ""},
      // Top-level scalars and raw JSON.
      {"top-level text", R"("two words")", "two words\n", "\"two words\"\n", "two words\n"},
      {"top-level literal", R"("a\nb")", "|-\n  a\nb\n" /* replaced below */, "\"a\\nb\"\n", "a\\nb\n"},
      {"raw keeps escapes", R"("say \"hi\" <now>")", "say \"hi\" <now>\n", "\"say \\\"hi\\\" \\u003cnow\\u003e\"\n",
       "say \\\"hi\\\" \\u003cnow\\u003e\n"},
      {"top-level literals", "[true,false,null]", "- true\n- false\n- null\n", "[\n  true,\n  false,\n  null\n]\n"},
      // --path.
      {"path name", R"({"name":"x y","other":1})", "x y\n", "\"x y\"\n", "x y\n", "$.name"},
      {"path three matches", R"([{"name":"a"},{"name":"b c"},{"name":"yes"}])", "a\nb c\n\"yes\"\n",
       "\"a\"\n\"b c\"\n\"yes\"\n", "a\nb c\nyes\n", "$[*].name"},
      {"path object match", R"({"a":{"b":[1,2]}})", "b:\n  - 1\n  - 2\n", "{\n  \"b\": [\n    1,\n    2\n  ]\n}\n", "",
       "$.a"},
      {"path no match", R"({"a":1})", "", "", "", "$.b"},
      {"path descendants in member order", R"({"b":{"n":2},"a":{"n":1}})", "1\n2\n", "1\n2\n", "", "$..n"},
  };
  return cases;
}

}  // namespace

TEST(IoRender, Table) {
  for (const Case& c : Cases()) {
    std::string yaml = c.yaml;
    // The expected text of this row is set here and not in the table. The row is found by its
    // name, so renaming it in one place alone would bring the table's own text back into the
    // comparison.
    if (std::string_view(c.name) == "top-level literal") yaml = "|-\n  a\n  b\n";
    EXPECT_EQ(Render(c.body, json::Mode::Yaml, c.path), yaml) << c.name;
    // "literal in sequences" has YAML but no JSON text, so the JSON modes are skipped. "path no
    // match" has neither, so they run and must give an empty text.
    if (!c.json.empty() || c.yaml.empty()) {
      EXPECT_EQ(Render(c.body, json::Mode::Json, c.path), c.json) << c.name;
      // A row without a raw text expects the same from both JSON modes, which holds where no text
      // stands at the top level: raw mode drops the outer quotes of such a text and leaves its
      // escapes as they are.
      EXPECT_EQ(Render(c.body, json::Mode::RawJson, c.path), c.raw.empty() ? c.json : c.raw) << c.name;
    }
  }
}

// Every answer of the table, printed as YAML and sent back as a request
// body, is the value --json shows.
TEST(IoRender, YamlReadsBackAsShown) {
  // The helper gives back a description of the fault, so an empty string is the pass. It is handed
  // the body alone: rows with a path are checked here as whole documents.
  for (const Case& c : Cases()) EXPECT_EQ(qrn::testing::YamlRoundTripFault(c.body), "") << c.name;
}

TEST(IoRender, JsonrWinsOverJson) {
  // Options() returns a reference to settings that Adapt reads too and that outlive the test. The
  // steps below switch them off one at a time, and the test ends with the flags and the path
  // cleared for the tests after it.
  auto& o = qrn::env::Options();
  o.json = true;
  o.jsonr = true;
  o.path = "$.a";
  // Both flags are on, and the text comes without its outer quotes but with the backslash before
  // the inner one. The --json form would have kept the outer quotes, as the next step shows.
  EXPECT_EQ(io::Adapt(R"({"a":"x\"y"})"), "x\\\"y\n");
  o.jsonr = false;
  EXPECT_EQ(io::Adapt(R"({"a":"x\"y"})"), "\"x\\\"y\"\n");
  o.json = false;
  o.path = "";
  // With both flags off the answer is YAML. The quote inside the text is not its first character,
  // so the text stays plain.
  EXPECT_EQ(io::Adapt(R"({"a":"x\"y"})"), "a: x\"y\n");
}

// Checks that a refusal leaves the caller's output alone, for a string as well as for a stream.
TEST(IoRender, RefusedBodiesAndPathsWriteNothing) {
  struct Bad {
    std::string body;
    std::string path;
    json::RenderStatus status;
  };
  const Bad bad[] = {
      {"", "$", json::RenderStatus::NotJson},
      {"not json", "$", json::RenderStatus::NotJson},
      {"{\"a\":1} x", "$", json::RenderStatus::NotJson},  // text after the value
      {"{\"a\":1}{}", "$", json::RenderStatus::NotJson},
      {"\xEF\xBB\xBF{}", "$", json::RenderStatus::NotJson},  // byte order mark
      {"[1,]", "$", json::RenderStatus::NotJson},
      {"{\"a\":1}", "$.a[", json::RenderStatus::BadPath},
      {"{\"a\":1}", "a", json::RenderStatus::BadPath},
      {"not json", "$.a[", json::RenderStatus::NotJson},  // the body is checked first
  };
  for (const Bad& b : bad) {
    // Filled beforehand, so that both a renderer that clears the string and one that appends part
    // of an answer before it finds the error would be noticed.
    std::string out = "kept";
    EXPECT_EQ(json::Render(b.body, {json::Mode::Yaml, b.path}, out), b.status) << b.body << " " << b.path;
    EXPECT_EQ(out, "kept");
  }
  // Streaming: nothing reaches the stream either.
  FILE* f = std::tmpfile();
  // The array is cut off after two good elements. A renderer that wrote while it was still parsing
  // would have put out the opening bracket and the 1 by the time it met the end.
  EXPECT_EQ(json::RenderTo("[1, 2", {json::Mode::Json, "$"}, f), json::RenderStatus::NotJson);
  // The position counts bytes still in the stream's buffer too, so 0 means that nothing was
  // written, not just that nothing was flushed.
  EXPECT_EQ(std::ftell(f), 0);
  std::fclose(f);
}

TEST(IoRender, DeepNestingIsRefused) {
  // One level over the limit, with as many closing brackets as opening ones, so the depth is the
  // one reason to refuse it.
  std::string deep(10001, '[');
  deep += std::string(10001, ']');
  std::string out;
  EXPECT_EQ(json::Render(deep, {json::Mode::Json, "$"}, out), json::RenderStatus::NotJson);
  // Exactly at the limit. As YAML the nested arrays share one line: 9999 times "- ", then "[]" and
  // a line break, 20001 bytes. Indented JSON would need about 200 MB for the same body, because
  // the indent grows by two spaces a level on the way in and shrinks again on the way out.
  std::string ok(10000, '[');
  ok += std::string(10000, ']');
  EXPECT_EQ(json::Render(ok, {json::Mode::Yaml, "$"}, out), json::RenderStatus::Ok);
}

TEST(IoRender, AdaptFailures) {
  auto& o = qrn::env::Options();
  // Clears what an earlier test may have set, so that the first failure below comes from the body
  // and not from a path.
  o.json = o.jsonr = false;
  o.path = "";
  EXPECT_EQ(qrn::testing::FailureOf([] { io::Adapt("<html>oops</html>"); }),
            "Unable to parse response as a JSON object, got:\n$<html>oops</html>");
  // The body passed with this path is valid JSON. That matters because the body is checked before
  // the path, and a bad body would hide the path's error.
  o.path = "$.a[";
  // The message has a "$" of its own before the value it fills in, so the path "$.a[" is shown as
  // "$$.a[". The "$" before the body in the message above comes about in the same way.
  EXPECT_EQ(qrn::testing::FailureOf([] { io::Adapt("{}"); }), "Unable to parse JSONPath: $$.a[");
  o.path = "";
}

TEST(IoRender, StreamsLargeAnswersInBlocks) {
  // An answer of several MiB through a stream gives the same text as the
  // string form.
  std::string body = "[";
  for (int i = 0; i < 100000; ++i) {
    if (i) body += ',';
    // An element takes about 80 bytes, so the body comes to roughly 8 MB. In the raw string the \n
    // stays a JSON escape of two characters. The elements bring a text that YAML must quote
    // ("yes"), one in block style and a number that gets shorter (1.50 to 1.5), so these paths are
    // crossed all through the stream.
    body += R"({"id":)" + std::to_string(i) + R"(,"name":"item )" + std::to_string(i) +
            R"(","tags":["a","yes"],"text":"line\nline","v":1.50})";
  }
  body += "]";
  for (json::Mode mode : {json::Mode::Yaml, json::Mode::Json}) {
    // The string form is the reference here. The table checks its text on small bodies, and this
    // test checks that the stream form agrees with it on a big one.
    std::string expected = Render(body, mode);
    FILE* f = std::tmpfile();
    ASSERT_EQ(json::RenderTo(body, {mode, "$"}, f), json::RenderStatus::Ok);
    // C asks for a flush or a change of position between writing and reading on the same stream.
    // The rewind then starts the reading at the first byte.
    std::fflush(f);
    std::rewind(f);
    std::string got;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) got.append(buf, n);
    std::fclose(f);
    EXPECT_EQ(got.size(), expected.size());
    // A plain truth check, because EXPECT_EQ would print megabytes of text on a mismatch. The
    // sizes compared above give a first hint instead.
    EXPECT_TRUE(got == expected);
  }
}

#ifdef __linux__
// A pipe that is to carry a large answer is widened to 1 MiB, so that the
// writing waits for the reader less often; a small answer leaves the pipe
// as it was. The reader gets the same bytes either way.
TEST(IoRender, ALargeAnswerWidensThePipeItGoesTo) {
  // Whole items are added until the text passes 5 MiB, so it ends in a comma. Replacing that comma
  // with the closing bracket makes it a valid array.
  std::string large = "[";
  while (large.size() < (size_t{5} << 20)) large += R"({"id":12345,"name":"an item of the list"},)";
  large.back() = ']';
  for (const auto& [body, widened] : {std::pair<std::string, bool>{large, true}, {R"({"a":1})", false}}) {
    SCOPED_TRACE(body.size());
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const int before = fcntl(fds[1], F_GETPIPE_SZ);
    // The test can tell a widened pipe from an untouched one only if a new pipe starts below 1
    // MiB. The usual size on Linux is 64 KiB.
    ASSERT_LT(before, 1 << 20);
    std::string read;
    // The large answer does not fit in the pipe even at 1 MiB, so without a reader at work the
    // writer would block for good. The loop ends when read returns 0, which takes the closing of
    // the write end. Until the join, `read` belongs to this thread.
    std::thread reader([&, in = fds[0]] {
      char piece[65536];
      for (ssize_t n; (n = ::read(in, piece, sizeof piece)) > 0;) read.append(piece, static_cast<size_t>(n));
    });
    // From here the stream owns the write end: its fclose closes the descriptor, and there is no
    // separate close for it.
    FILE* out = fdopen(fds[1], "w");
    ASSERT_TRUE(out != nullptr);
    io::AdaptTo(body, out);
    std::fflush(out);
    // Asked before the fclose, while the descriptor is still open.
    EXPECT_EQ(fcntl(fds[1], F_GETPIPE_SZ), widened ? 1 << 20 : before);
    // Closing comes before the join: the reader sees the end of its input only once the write end
    // is gone, so the other order would hang.
    std::fclose(out);
    reader.join();
    close(fds[0]);
    // Compared after the join, when the thread no longer touches `read`. YAML is expected because
    // the options carry no JSON flag at this point.
    EXPECT_TRUE(read == Render(body, json::Mode::Yaml));
  }
}
#endif

// ---------------------------------------------------------------------------
// Scalar helpers shared with the configuration file.

TEST(IoYamlScalar, StylesAndAppends) {
  EXPECT_EQ(json::YamlStyleOf("plain"), json::ScalarStyle::Plain);
  EXPECT_EQ(json::YamlStyleOf("yes"), json::ScalarStyle::DoubleQuoted);
  EXPECT_EQ(json::YamlStyleOf("a\nb"), json::ScalarStyle::Literal);
  // The text of the line before with a blank in front. A block whose first line starts with a
  // blank would leave its indentation unclear to a reader, so the line break goes into double
  // quotes as an escape.
  EXPECT_EQ(json::YamlStyleOf(" a\nb"), json::ScalarStyle::DoubleQuoted);
  // The appending functions add to what is there. The caller supplies the indentation of the key's
  // line and the blank after the colon, as the steps below do.
  std::string out = "    ";
  json::AppendYamlKey(out, "key", 4, 4);
  out += ' ';
  // The 8 is the indentation of the block's lines. The text ends in exactly one line break, which
  // gives "|"; without it the header would be "|-", and with more than one "|+".
  json::AppendYamlScalar(out, "l1\nl2\n", 8);
  EXPECT_EQ(out, "    key: |\n        l1\n        l2\n");
  out = "";
  // A name with a line break becomes an explicit key: "? " and a block, then a colon on a line of
  // its own. The key starts at 0 and the block's lines stand 4 spaces in.
  json::AppendYamlKey(out, "a\nb", 0, 4);
  EXPECT_EQ(out, "? |-\n    a\n    b\n:");
  out = "";
  json::AppendYamlDoubleQuoted(out, "plain\t\xff");
  EXPECT_EQ(out, "\"plain\\t\xEF\xBF\xBD\"");
  // Names and numbers pass through as they came: "b" stays before "a", and 1.50 and 1e2 keep their
  // spelling. Render would sort the names and write 1.5 and 100.
  EXPECT_EQ(json::Yaml(R"({"b":1.50,"a":[1e2]})"), "b: 1.50\na:\n  - 1e2\n");  // token by token
}

TEST(IoJsonQuote, MatchesTheWriter) {
  // "<", the control characters, the invalid byte and U+2028 turn into escapes, while "é" stays as
  // it is. This is how the table above expects --json to write such characters.
  EXPECT_EQ(qrn::utils::JsonQuote("a\"<\n\x01\xff\u2028é"), "\"a\\\"\\u003c\\n\\u0001\\ufffd\\u2028é\"");
  EXPECT_EQ(qrn::utils::StringArrayToJson({"a", "b&"}), "[\"a\",\"b\\u0026\"]");
  // The members are given as z, then a, and both writers put them out in byte order of their
  // names.
  json::Value v = json::Value::Object{{"z", 1}, {"a", json::Value::Array{"x", 2.5, nullptr, true}}};
  EXPECT_EQ(json::ToCompactJsonText(v), R"({"a":["x",2.5,null,true],"z":1})");
  // The indented text ends at the closing brace. Render, by contrast, ends its answers with a line
  // break.
  EXPECT_EQ(json::ToJsonText(v), "{\n  \"a\": [\n    \"x\",\n    2.5,\n    null,\n    true\n  ],\n  \"z\": 1\n}");
}

// ---------------------------------------------------------------------------
// Input, Output, Close.

namespace {
// Reads in binary, so line ends are compared as they are on disk. A file that cannot be opened
// reads as an empty string, which fails a comparison with any text that is not empty.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
// A new folder each call: process ids come round again (quickly under Wine),
// and a folder that an interrupted run left behind must not be taken for
// this test's.
std::string TempDir() {
  static unsigned calls = 0;
  // The process id separates runs going on at the same time, the counter separates the calls
  // within one run, and the random number separates this run from an older one with the same id.
  const std::string name = "qrn-io-test-" + std::to_string(getpid()) + "-" + std::to_string(++calls) + "-" +
                           std::to_string(std::random_device{}());
  auto dir = std::filesystem::temp_directory_path() / name;
  // An existing folder is no error for create_directories, so a new folder depends entirely on the
  // name being unused.
  std::filesystem::create_directories(dir);
  return dir.string();
}
}  // namespace

TEST(IoStreams, OutputCreatesAndTruncates) {
  auto& o = qrn::env::Options();
  const std::string dir = TempDir();
  // The block below closes the stream at its end, so the old content is on disk before Output
  // opens the same path. It is longer than "new": a file that was not cut to length would show a
  // leftover tail.
  const std::string path = dir + "/out.txt";
  {
    std::ofstream f(path);
    f << "old content that is longer";
  }
  o.output = path;
  FILE* out = io::Output();
  // An ASSERT, because going on with stdout would write into the test program's own output and
  // then close the wrong thing.
  ASSERT_NE(out, stdout);
  io::Write(out, "new");
  // The content is read after Close and not before: a regular file takes on the new text only at
  // that point.
  io::Close();
  EXPECT_EQ(ReadFile(path), "new");
  // The second half needs a path that does not exist, so that the permissions checked below are
  // those of a new file and not carried over from the old one.
  std::filesystem::remove(path);

  // With the mask at 0 the mode asked for arrives unchanged, 0666. Under a common mask of 022 the
  // same request would give 0644. The mask belongs to the whole process, so it is put back before
  // the first check that can leave the test.
  const mode_t old = umask(0);
  out = io::Output();
  io::AdaptTo("{\"a\":1}", out);
  io::Close();
  umask(old);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u);
  EXPECT_EQ(ReadFile(path), "a: 1\n");

  // The folders on the way do not exist. Output reports this with an exception and does not create
  // them.
  o.output = dir + "/no/such/folder/out.txt";
  EXPECT_THROW(io::Output(), qrn::utils::Unexpected);
  o.output = "";
  EXPECT_EQ(io::Output(), stdout);
  std::filesystem::remove_all(dir);
}

TEST(IoStreams, InputReadsTheNamedFile) {
  auto& o = qrn::env::Options();
  const std::string dir = TempDir();
  const std::string path = dir + "/in.json";
  {
    std::ofstream f(path);
    f << "{\"x\":1}";
  }
  o.input = path;
  FILE* in = io::Input();
  // Zeroed and larger than the file, so the 7 bytes read are followed by a terminator and
  // EXPECT_STREQ can take the buffer as a string.
  char buf[32] = {};
  EXPECT_EQ(std::fread(buf, 1, sizeof buf, in), 7u);
  EXPECT_STREQ(buf, "{\"x\":1}");
  io::Close();
  o.input = "";
  EXPECT_EQ(io::Input(), stdin);
  std::filesystem::remove_all(dir);
}

TEST(IoStreams, MissingInputFile) {
  auto& o = qrn::env::Options();
  o.input = "/no/such/file.json";
  EXPECT_EQ(qrn::testing::FailureOf([] { io::Input(); }), "Cannot open file /no/such/file.json");
  o.input = "";
}

// The names a folder holds.
std::vector<std::string> NamesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // The order in which a directory is listed is not specified, so the names are sorted before a
  // caller compares them with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

// A regular file is written through a temporary file beside it: until the
// run succeeds (Close), the file is as it was; a failure (utils::Exit)
// removes the temporary file and leaves the file alone.
TEST(IoStreamsDeathTest, AFailureExitLeavesTheFileAsItWas) {
  auto& o = qrn::env::Options();
  const std::string dir = TempDir();
  const std::string path = dir + "/kept.txt";
  // The temporary stream is destroyed at the end of this statement, which closes the file. Its
  // text is thus on disk before the child process starts.
  std::ofstream(path) << "as it was";
  o.output = path;
  // The statement runs in a child process, whose failed checks would not count here, so it reports
  // through its exit code: 2 when the output would not be replaced, 3 when the folder does not
  // hold exactly two names, 1 when the failure exit was reached as planned. The Flush comes before
  // the count and pushes the text out of the buffer, so the failure happens with data already
  // written.
  EXPECT_EXIT(
      {
        FILE* out = io::Output();
        if (!io::Replaces(out)) std::_Exit(2);
        io::Write(out, "written before the failure\n");
        io::Flush(out);
        if (NamesIn(dir).size() != 2) std::_Exit(3);  // the file and its temporary file
        qrn::utils::Exit(1);
      },
      testing::ExitedWithCode(1), testing::_);
  EXPECT_EQ(ReadFile(path), "as it was");
  // One name is left, so the exit also removed the temporary file that the child had counted.
  EXPECT_EQ(NamesIn(dir), std::vector<std::string>{"kept.txt"});
  o.output = "";
  std::filesystem::remove_all(dir);
}

// A file with a second name is written in place, as before: what was
// written before a failure is in it.
TEST(IoStreamsDeathTest, OutputWrittenInPlaceReachesTheFileOnAFailureExit) {
  auto& o = qrn::env::Options();
  // Where death tests start a new process (Windows), the child runs this
  // body again from the top: it takes the parent's folder, made already.
  const char* const parents = std::getenv("QRN_DEATH_TEST_FOLDER");
  const std::string dir = parents != nullptr && *parents != '\0' ? parents : TempDir();
  const std::string path = dir + "/partial.txt";
  // Only the process that made the folder fills it. A child running the body again would otherwise
  // fail to create a link that exists already.
  if (parents == nullptr || *parents == '\0') {
    std::ofstream(path) << "old";
    // The link gives the file its second name. Moving a new file over one name would leave the
    // other with the old content, so such a file has to be written in place.
    std::filesystem::create_hard_link(path, dir + "/other-name.txt");
    // A child process inherits the environment, and through it learns the folder's name.
    setenv("QRN_DEATH_TEST_FOLDER", dir.c_str(), 1);
  }
  o.output = path;
  EXPECT_EXIT(
      {
        FILE* out = io::Output();
        if (io::Replaces(out)) std::_Exit(2);
        io::Write(out, "written before the failure\n");
        qrn::utils::Exit(1);
      },
      testing::ExitedWithCode(1), testing::_);
  // The child called Write and no Flush, so the text is here because the failure exit brought
  // buffered output to the file. The "old" it held is gone.
  EXPECT_EQ(ReadFile(path), "written before the failure\n");
  EXPECT_EQ(ReadFile(dir + "/other-name.txt"), "written before the failure\n");
  // The folder is deleted below. With the variable left set, a repeated run in this process would
  // take the deleted folder for a parent's and skip the setup.
  unsetenv("QRN_DEATH_TEST_FOLDER");
  o.output = "";
  std::filesystem::remove_all(dir);
}

// "-" is standard output; qrn's own files and folder are refused before
// anything is created.
TEST(IoStreams, DashIsStandardOutputAndOwnFilesAreRefused) {
  auto& o = qrn::env::Options();
  o.output = "-";
  EXPECT_EQ(io::Output(), stdout);
  const std::string dir = TempDir();
  std::filesystem::create_directories(dir + "/state");
  std::ofstream(dir + "/state/config.yaml", std::ios::binary) << "profiles: {}\n";
  // A second name outside the folder for a file inside it. Comparing path texts would not connect
  // the two; the file itself has to be recognised.
  std::filesystem::create_hard_link(dir + "/state/config.yaml", dir + "/link.yaml");
  // The second file listed lies outside the own folder and does not exist, nor does its parent
  // folder, so the refusal must work for paths that cannot be looked up.
  io::SetOwnFiles({.folder = dir + "/state", .files = {dir + "/state/config.yaml", dir + "/elsewhere/cache.json"}});
  // In turn: an own file, its hard link, a new name in the folder, a path that leaves the folder
  // and comes back through "..", the folder itself, and the listed file elsewhere.
  for (const std::string name :
       {"/state/config.yaml", "/link.yaml", "/state/new", "/state/../state/x/y", "/state", "/elsewhere/cache.json"}) {
    SCOPED_TRACE(name);
    o.output = dir + name;
    EXPECT_EQ(qrn::testing::FailureOf([] { io::Output(); }),
              "The output file " + dir + name + " is one of qrn's own files in " + dir +
                  "/state, which hold the profiles and logins: writing the answer there would destroy them. "
                  "Choose another output file.");
  }
  // Neither "new" nor "x" has appeared, so the refusals came before any file or folder was made.
  // The next check shows that the existing file was not emptied either.
  EXPECT_EQ(NamesIn(dir + "/state"), std::vector<std::string>{"config.yaml"});
  EXPECT_EQ(ReadFile(dir + "/state/config.yaml"), "profiles: {}\n");
  // The own files stay set beyond the test, so they are cleared here along with the output option.
  io::SetOwnFiles({});
  o.output = "";
  std::filesystem::remove_all(dir);
}
