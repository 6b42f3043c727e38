// The YAML writer of answers takes quick ways for the common texts and
// numbers; its exact rules are those of the scalar helpers. Here: every
// generated text, as a member name and as a value at several depths, comes
// out of the answer writer as the helpers write it; texts read in blocks never
// make the writer step onto a page after the answer; and a small varied
// answer renders byte for byte as it did before the quick ways existed.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "json/render.hpp"
#include "json/yaml.hpp"

namespace json = qrn::json;

namespace {

// The JSON text of t with only the escapes JSON requires, so that texts
// without '"', '\\' or control characters reach the writer unescaped, and
// invalid UTF-8 stays as it is.
std::string Quote(const std::string& t) {
  std::string q = "\"";
  for (unsigned char c : t) {
    if (c == '"' || c == '\\') {
      q += '\\';
      q += static_cast<char>(c);
    } else if (c < 0x20) {
      char e[8];
      std::snprintf(e, sizeof e, "\\u%04x", c);
      q += e;
    } else {
      q += static_cast<char>(c);
    }
  }
  return q + "\"";
}

// [{t: t}, [t], {"k": {t: t}}]: t as a name and as a value, on a line begun
// by "- " and on a line of its own, at two depths.
std::string BodyOf(const std::string& t) {
  const std::string q = Quote(t);
  return "[{" + q + ":" + q + "},[" + q + "],{\"k\":{" + q + ":" + q + "}}]";
}

void AppendValue(std::string& out, const std::string& t, int indent) {
  json::AppendYamlScalar(out, t, indent);
  if (json::YamlStyleOf(t) != json::ScalarStyle::Literal) out += '\n';
}

// What BodyOf(t) renders as, by the scalar helpers.
std::string ExpectedOf(const std::string& t) {
  std::string out = "- ";
  json::AppendYamlKey(out, t, 2, 2);
  out += ' ';
  AppendValue(out, t, 4);
  out += "- - ";
  AppendValue(out, t, 4);
  out += "- k:\n    ";
  json::AppendYamlKey(out, t, 4, 2);
  out += ' ';
  AppendValue(out, t, 6);
  return out;
}

std::string Yaml(std::string_view body) {
  std::string out;
  EXPECT_EQ(json::Render(body, {json::Mode::Yaml, "$"}, out), json::RenderStatus::Ok) << body;
  return out;
}

// Texts around every boundary of the quick ways: 16 bytes, five-letter
// words, first and last characters with a meaning, line breaks, escapes,
// characters beyond ASCII and invalid UTF-8.
std::vector<std::string> Texts() {
  std::set<std::string> seen;
  std::vector<std::string> texts;
  auto add = [&](const std::string& t) {
    if (seen.insert(t).second) texts.push_back(t);
  };
  const std::vector<std::string> heads = {"",
                                          "a",
                                          "n",
                                          "N",
                                          "o",
                                          "t",
                                          "y",
                                          "f",
                                          "~",
                                          "=",
                                          "<",
                                          "-",
                                          ".",
                                          "?",
                                          ":",
                                          "#",
                                          "&",
                                          "*",
                                          "!",
                                          "|",
                                          ">",
                                          "'",
                                          "\"",
                                          "%",
                                          "@",
                                          "`",
                                          " ",
                                          "\t",
                                          "0",
                                          "1",
                                          "+",
                                          ",",
                                          "[",
                                          "{",
                                          "\n",
                                          "\\",
                                          "é",
                                          "\x7f",
                                          "\x01",
                                          "\xc2\x85",
                                          "\xef\xbb\xbf",
                                          "\xff",
                                          "\xc3"};
  const std::vector<std::string> words = {"yes",  "no",    "No",    "on",         "ON",   "off", "null", "NULL",
                                          "true", "False", "y",     "n",          "~",    "=",   "<<",   "<",
                                          "nul",  "tru",   "fals",  "offs",       "yess", "ye",  "nan",  "inf",
                                          ".inf", "1_0",   "12:30", "2024-01-02", "0x1F"};
  const std::vector<std::string> tails = {"",     "a",  " ", ":",    ": ",   " #", "#", "\n",
                                          "\n\n", "\t", "é", "\x7f", "\xff", "\\", "\""};
  for (const std::string& w : words) {
    add(w);
    for (const std::string& t : tails) add(w + t);
  }
  for (const std::string& h : heads) {
    for (size_t fill : {0, 3, 4, 5, 13, 14, 15, 16, 17, 31, 32, 40}) {
      for (const std::string& t : tails) add(h + std::string(fill, 'x') + t);
      add(h + std::string(fill / 2, 'x') + "\n" + std::string(fill / 2, 'y'));
      add(h + std::string(fill / 2, 'x') + ": " + std::string(fill / 2, 'y'));
    }
  }
  for (const char* t : {"a\nb", "\na", " a\nb", "\n a", "a\n\tb\n", "a\nb\n\n", "a\x01\nb", "a\xc2\x85\nb", "éé\nb",
                        "a\n\xff", "line1\nline2 #x: y\n", "-\nx", "a:b", "http://h:80/x", "a #b",
                        "6762b34f-5b1b-4866-a1e7-9ffe6861072c", "2024-02-08T01:55:49Z", "n/a", "failed: timeout"})
    add(t);
  return texts;
}

}  // namespace

TEST(YamlWriter, QuickWaysWriteAsTheExactRules) {
  int failures = 0;
  for (const std::string& t : Texts()) {
    const std::string got = Yaml(BodyOf(t));
    const std::string want = ExpectedOf(t);
    if (got != want && ++failures <= 20) ADD_FAILURE() << json::JsonQuote(t) << "\ngot:\n" << got << "want:\n" << want;
  }
  EXPECT_EQ(failures, 0);
}

TEST(YamlWriter, NumbersAsTheJsonWriterWritesThem) {
  for (const char* n : {"0",
                        "-0",
                        "7",
                        "-1",
                        "123456789012345",
                        "1234567890123456",
                        "-123456789012345",
                        "-1234567890123456",
                        "12345678901234567",
                        "9223372036854775807",
                        "-9223372036854775808",
                        "99999999999999999999",
                        "1.50",
                        "1e2",
                        "-0.0",
                        "0.1",
                        "2.0",
                        "1E400",
                        "1.5e-7",
                        "0.000001"}) {
    std::string json;
    ASSERT_EQ(json::Render(std::string("[") + n + "]", {json::Mode::Json, "$"}, json), json::RenderStatus::Ok) << n;
    const std::string number = json.substr(4, json.size() - 4 - 3);  // "[\n  " number "\n]\n"
    EXPECT_EQ(Yaml(std::string("[") + n + "]"), "- " + number + "\n") << n;
    EXPECT_EQ(Yaml(std::string("{\"v\":") + n + "}"), "v: " + number + "\n") << n;
  }
}

// The quick ways read short texts as blocks of 16 bytes. An answer whose
// last bytes are the last of a readable page, followed by one that is not,
// must render all the same, wherever its texts end.
TEST(YamlWriter, TextsAtTheEndOfAPage) {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  void* m = ::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(m, MAP_FAILED);
  ASSERT_EQ(::mprotect(static_cast<char*>(m) + page, page, PROT_NONE), 0);
  char* const end = static_cast<char*>(m) + page;
  std::vector<std::string> bodies = {"[7]", "[-12]", "[1234567890123456]", "{\"n\":-0}"};
  for (const char* t : {"a", "name", "yes", "user1823", "fifteen bytes..", "sixteen bytes ok", "é", "12345"}) {
    bodies.push_back("[" + Quote(t) + "]");
    bodies.push_back("{" + Quote(t) + ":1}");
  }
  for (const std::string& body : bodies) {
    const std::string want = Yaml(body);
    for (size_t pad = 0; pad < 4; ++pad) {
      char* at = end - body.size() - pad;
      std::memcpy(at, body.data(), body.size());
      std::memset(at + body.size(), ' ', pad);  // white space after the value
      EXPECT_EQ(Yaml(std::string_view(at, body.size() + pad)), want) << body << " + " << pad;
    }
  }
  ::munmap(m, 2 * page);
}

TEST(YamlWriter, RecordedAnswerRendersAsRecorded) {
  auto read = [](const std::string& name) {
    std::ifstream f(QRN_SOURCE_DIR "/tests/unit/data/" + name, std::ios::binary);
    EXPECT_TRUE(f.good()) << name;
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  };
  const std::string body = read("answer.json");
  const std::string want = read("answer.yaml");
  ASSERT_FALSE(want.empty());
  EXPECT_TRUE(Yaml(body) == want);
  FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(json::RenderTo(body, {json::Mode::Yaml, "$"}, f), json::RenderStatus::Ok);
  std::fflush(f);
  std::rewind(f);
  std::string streamed;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) streamed.append(buf, n);
  std::fclose(f);
  EXPECT_TRUE(streamed == want);
}
