// Request bodies written in YAML: what is taken and the JSON it becomes,
// what is refused and where, the round trip of what qrn prints, and the
// input stream that gives the JSON.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "env/env.hpp"
#include "failure.hpp"
#include "i18n/i18n.hpp"
#include "io/io.hpp"
#include "io/yaml_input.hpp"
#include "json/json.hpp"
#include "json/render.hpp"
#include "utils/utils.hpp"
#include "yaml_round_trip.hpp"

namespace io = qrn::io;
namespace json = qrn::json;
namespace fs = std::filesystem;

namespace {

// Folds both results into one string, so a refusal of a document that should be taken shows its
// place and reason in the failed comparison. No JSON text starts with "error", so the two cannot
// be confused.
std::string JsonOf(std::string_view yaml) {
  std::string out;
  const auto e = io::YamlToJson(yaml, out);
  if (e) return "error " + std::to_string(e->line) + ":" + std::to_string(e->column) + " " + e->reason;
  return out;
}

// A file that cannot be opened gives an empty string and no error, so callers must check for that
// themselves.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Reads from the current position to the end and leaves the stream there: a second call gives
// nothing unless the caller seeks back first.
std::string ReadAll(FILE* f) {
  std::string out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
  return out;
}

}  // namespace

TEST(YamlInput, WhatIsTakenAndTheJsonItBecomes) {
  struct Case {
    const char* what;
    std::string yaml, json;
  };
  // The JSON is compared as exact text, so numbers must pass through without becoming a double:
  // 1.50 keeps its zero and 1e400, too large for a double, stays as it is. Repeated names are
  // kept, not merged. In literal blocks |- drops the last line break, | keeps one and |+ keeps
  // all, hence the three after y. The name of 1100 characters needs the ? form, since YAML limits
  // a name written directly before its colon to 1024.
  const Case cases[] = {
      {"members in the order written", "b: 1\na: 2\nB: 3\n", R"({"b":1,"a":2,"B":3})"},
      {"nesting, block and flow", "a:\n  - x\n  - {p: [1, []], q: {}}\n  - - 2\n",
       R"({"a":["x",{"p":[1,[]],"q":{}},[2]]})"},
      {"numbers as written, of any size",
       "- 0\n- -0\n- 1.50\n- 1e400\n- 2E-3\n- 123456789012345678901234567890\n- -9223372036854775809\n",
       "[0,-0,1.50,1e400,2E-3,123456789012345678901234567890,-9223372036854775809]"},
      {"null in every form", "a: null\nb: ~\nc:\nd: Null\ne: NULL\n",
       R"({"a":null,"b":null,"c":null,"d":null,"e":null})"},
      {"booleans", "- true\n- True\n- TRUE\n- false\n- False\n- FALSE\n", "[true,true,true,false,false,false]"},
      {"quoted forms are texts", "- \"yes\"\n- 'null'\n- \"1.5\"\n- '0x1F'\n- \"\"\n- \"<<\"\n",
       R"(["yes","null","1.5","0x1F","","<<"])"},
      {"plain texts that read as nothing else", "- two words\n- a:b\n- http://x/y?z#w\n- 1.2.3\n- _1\n- a\tb\n- :sym\n",
       R"(["two words","a:b","http://x/y?z#w","1.2.3","_1","a\tb",":sym"])"},
      {"texts exact: escapes, non-ASCII, no HTML escapes",
       "- \"\\x00\\x7F\\x85\\uFEFF\\t\\\"\\\\\"\n- \"\\N\\_\\L\\P\"\n- é😀 <&>\n- \"\\U0001F600\"\n",
       "[\"\\u0000\x7F\xC2\x85\xEF\xBB\xBF\\t\\\"\\\\\",\"\xC2\x85\xC2\xA0\xE2\x80\xA8\xE2\x80\xA9\",\"é😀 "
       "<&>\",\"😀\"]"},
      {"literal blocks and their endings", "a: |-\n  l1\n\n  l2\nb: |\n  x\nc: |+\n  y\n\n\nd: |-\n\n  z\n",
       R"({"a":"l1\n\nl2","b":"x\n","c":"y\n\n\n","d":"\nz"})"},
      {"block-style and long names", "? |-\n  k1\n  k2\n: v\n? " + std::string(1100, 'n') + "\n: 1\n",
       R"({"k1\nk2":"v",")" + std::string(1100, 'n') + R"(":1})"},
      {"quoted names that read as other types", "\"1\": a\n\"null\": b\n\"true\": c\n\"\": d\n",
       R"({"1":"a","null":"b","true":"c","":"d"})"},
      {"a name given twice, sent twice", "c: 1\nc: 2\n", R"({"c":1,"c":2})"},
      {"a top-level scalar", "\"yes\"\n", R"("yes")"},
      {"a byte order mark, comments, a document marker", "\xEF\xBB\xBF# a role\n---\nname: R # the name\n...\n",
       R"({"name":"R"})"},
      {"folded and plain multi-line texts", "a: >-\n  one\n  two\nb: one\n  two\n", R"({"a":"one two","b":"one two"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(JsonOf(c.yaml), c.json) << c.what;
}

TEST(YamlInput, WhatIsRefusedAndWhere) {
  // Looks the expected text up in the message catalogue, so rewording a message there does not
  // break these cases. The reasons given below as plain literals are yaml-cpp's own, and may
  // change with that library.
  const auto reason = [](const char* key, const qrn::i18n::Data& data = {}) { return qrn::i18n::GetP(key, data); };
  struct Case {
    const char* what;
    std::string yaml;
    // Both count from 1, and columns count characters, not bytes: in the line "éé: b: c" the
    // second colon is at column 6, though it is the eighth byte.
    int line, column;
    std::string reason;
  };
  const std::string anchor = reason("error.yaml_input_anchor");
  const std::string name = reason("error.yaml_input_name");
  const Case cases[] = {
      {"an anchor", "a: 1\nb: &x [1]\n", 2, 4, anchor},
      {"an anchor on a scalar", "- &x 1\n", 1, 3, anchor},
      {"an alias", "a: &x 1\nb: *x\n", 1, 4, anchor},
      {"a standard tag", "a: !!str 1\n", 1, 4, reason("error.yaml_input_tag", {{"Tag", "!!str"}})},
      {"the non-specific tag", "a: ! 1\n", 1, 4, reason("error.yaml_input_tag", {{"Tag", "!"}})},
      {"a tag on a quoted text", "a: ! \"1\"\n", 1, 4, reason("error.yaml_input_tag", {{"Tag", "!"}})},
      {"a local tag on a mapping", "a: !point {x: 1}\n", 1, 4, reason("error.yaml_input_tag", {{"Tag", "!point"}})},
      {"a tag on a sequence", "- !!seq [1]\n", 1, 3, reason("error.yaml_input_tag", {{"Tag", "!!seq"}})},
      {"a merge key", "base:\n  a: 1\nitem:\n  <<: {a: 1}\n  b: 2\n", 4, 3, reason("error.yaml_input_merge")},
      {"a plain word read as a boolean elsewhere", "a: yes\n", 1, 4,
       reason("error.yaml_input_ambiguous", {{"Text", "yes"}})},
      {"a number JSON does not write", "- 1\n- +1\n", 2, 3, reason("error.yaml_input_ambiguous", {{"Text", "+1"}})},
      {"a hexadecimal number", "x: 0x1F\n", 1, 4, reason("error.yaml_input_ambiguous", {{"Text", "0x1F"}})},
      {"a date", "d: 2024-01-02\n", 1, 4, reason("error.yaml_input_ambiguous", {{"Text", "2024-01-02"}})},
      {"null in another letter case", "a: nULL\n", 1, 4, reason("error.yaml_input_ambiguous", {{"Text", "nULL"}})},
      {"a name that reads as a number", "x: 1\n2: b\n", 2, 1,
       reason("error.yaml_input_ambiguous_name", {{"Text", "2"}})},
      {"a name that reads as a boolean elsewhere", "x: 1\ny: 2\n", 2, 1,
       reason("error.yaml_input_ambiguous_name", {{"Text", "y"}})},
      {"a name that reads as null", "~: 1\n", 1, 1, name},
      {"an empty name", ": 1\n", 1, 1, name},
      {"a mapping as a name", "? {a: 1}\n: 2\n", 1, 3, name},
      {"a second document", "a: 1\n---\nb: 2\n", 2, 1, reason("error.yaml_input_documents")},
      {"nothing", "", 1, 1, reason("error.yaml_input_empty")},
      {"comments only", "# nothing\n\n", 1, 1, reason("error.yaml_input_empty")},
      {"bytes that are not UTF-8, columns in characters", "a: é\nb: é\xff\n", 2, 5, reason("error.yaml_input_utf8")},
      {"a syntax error, columns in characters", "éé: 1\néé: b: c\n", 2, 6, "illegal map value"},
      // yaml-cpp would read this as empty documents without end.
      {"a stray comma first", "\n  ,\"c\"\n- 0\n", 2, 3, reason("error.yaml_input_unexpected", {{"Text", ","}})},
      {"a flow not closed", "a: [1, 2\n", 2, 1, "end of sequence flow not found"},
      {"a broken indentation", "a:\n  b: 1\n c: 2\n", 3, 2, "end of map not found"},
  };
  for (const Case& c : cases) {
    std::string out;
    const auto e = io::YamlToJson(c.yaml, out);
    // Must be an ASSERT, since the lines below dereference e. When a document is wrongly taken,
    // the message shows the JSON it became.
    ASSERT_TRUE(e.has_value()) << c.what << ": " << out;
    EXPECT_EQ(e->line, c.line) << c.what;
    EXPECT_EQ(e->column, c.column) << c.what;
    EXPECT_EQ(e->reason, c.reason) << c.what;
  }
}

TEST(YamlInput, TheRecordedAnswerReadsBackAsShown) {
  const std::string body = ReadFile(QRN_SOURCE_DIR "/tests/unit/data/answer.json");
  // Catches a missing or unreadable data file here, before an empty body could go into the round
  // trip.
  ASSERT_FALSE(body.empty());
  EXPECT_EQ(qrn::testing::YamlRoundTripFault(body), "");
}

// ---------------------------------------------------------------------------
// The input stream.

namespace {

// Gives each test a directory of its own to put input files in under chosen names, because the
// name's ending decides how the input is read. The input option is shared by the whole process, so
// tests set it before asking for the stream and the teardown clears it.
class YamlInputStream : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's directory;
    // within one process the tests reuse the path, one after another.
    dir_ = fs::temp_directory_path() / ("qrn-yaml-input-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // Ends the use of the current input before its option is cleared and its file removed, also
    // when a test stopped early at a failed ASSERT.
    io::Close();
    qrn::env::Options().input = "";
    fs::remove_all(dir_);
  }
  std::string write(const std::string& name, const std::string& content) const {
    const std::string path = (dir_ / name).string();
    // The stream is a temporary, destroyed at the end of this statement, so the content is flushed
    // and closed before the path is returned. An existing file of that name is overwritten, as
    // happens with role.yaml below.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  fs::path dir_;
};

}  // namespace

TEST_F(YamlInputStream, AYamlFileOfAJsonBodyGivesItsJson) {
  // The quotes around yes matter twice: a plain yes would be refused, and they tell the bytes
  // passed through unchanged from the converted JSON.
  const std::string yaml = "name: R\ndescription: \"yes\"\n";
  struct Case {
    std::string name;
    bool json;
    std::string sent;
  };
  // Conversion needs both the json flag and a name whose last extension is .yaml or .yml in either
  // letter case; role.yaml.txt therefore goes out untouched.
  const Case cases[] = {
      {"role.yaml", true, R"({"name":"R","description":"yes"})"},
      {"ROLE.YML", true, R"({"name":"R","description":"yes"})"},
      {"role.yaml", false, yaml},  // an upload: the bytes as they are
      {"role.json", true, yaml},   // any other name: the bytes as they are
      {"role.yaml.txt", true, yaml},
  };
  for (const Case& c : cases) {
    // Has to be set before Input(), which takes no path and finds the file through this option.
    qrn::env::Options().input = write(c.name, yaml);
    FILE* in = io::Input({.json = c.json});
    EXPECT_EQ(ReadAll(in), c.sent) << c.name;
    // A converted stream still answers with the path the user gave, so messages can name that
    // file.
    EXPECT_EQ(io::InputName(in), qrn::env::Options().input);
    // Sent again from its start (a redirect, a refused token).
    ASSERT_EQ(std::fseek(in, 0, SEEK_SET), 0);
    EXPECT_EQ(ReadAll(in), c.sent) << c.name;
    // Ends this case's input, so that the next turn opens the file newly named in the option.
    io::Close();
  }
}

TEST_F(YamlInputStream, ARefusedDocumentEndsTheRunBeforeAnythingIsRead) {
  qrn::env::Options().input = write("bad.yaml", "name: R\nlevel: on\n");
  // The whole sentence is spelled out here, not looked up, which pins the file name, the place and
  // the closing words around the reason. Column 8 is the o of on, after the six characters of
  // "level:" and a space.
  EXPECT_EQ(qrn::testing::FailureOf([] { io::Input({.json = true}); }),
            "Cannot read " + qrn::env::Options().input +
                " as YAML, line 2, column 8: the plain value on reads as a different type in different YAML "
                "readers: write it in double quotes for a text, or as JSON writes a number, true, false or null. "
                "Nothing was sent.");
}

TEST_F(YamlInputStream, ADashIsStandardInput) {
  for (const bool json : {false, true}) {
    qrn::env::Options().input = "-";
    // The dash gives the process's own stdin whether or not JSON is asked for. Nothing is read
    // from it here, as a read could block the test run.
    EXPECT_EQ(io::Input({.json = json}), stdin);
    EXPECT_EQ(io::InputName(stdin), "standard input");
  }
}
