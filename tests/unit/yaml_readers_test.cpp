// The YAML writers against YAML readers: many generated texts, written as
// member names and values of an answer and as profile names and usernames of
// the configuration file, must read back as the very same texts, with
// yaml-cpp here and with PyYAML (and, by hand, other readers) through
// yaml_readers.py.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <yaml-cpp/yaml.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "json/yaml.hpp"
#include "utils/utils.hpp"
#include "yaml_round_trip.hpp"

namespace config = qrn::config;
namespace json = qrn::json;
namespace fs = std::filesystem;

namespace {

// A small fixed pseudo-random sequence, the same on every platform.
struct Rng {
  uint64_t s = 0x9E3779B97F4A7C15u;
  size_t Below(size_t n) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return static_cast<size_t>(s % n);
  }
};

std::string Repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Texts that readers resolve to something else than a text, their
// near-misses, and texts near the length limit of a one-line key.
std::vector<std::string> GeneratedTexts() {
  std::set<std::string> seen;
  std::vector<std::string> texts;
  auto add = [&](const std::string& t) {
    if (seen.insert(t).second) texts.push_back(t);
  };

  // Every text of one to three characters from the characters that make
  // numbers, dates, booleans and nulls.
  const std::string alphabet = "0159_.-+eExobT:, Z~=<n";
  for (char a : alphabet) {
    add(std::string(1, a));
    for (char b : alphabet) {
      add(std::string{a, b});
      for (char c : alphabet) add(std::string{a, b, c});
    }
  }

  // Pieces of numbers, dates and words, put together at random.
  const std::vector<std::string> pieces = {
      "0",    "1",   "7",    "9",    "12",   "59",  "60",   "007",  "1_000", "_",   "__",   ".",       "-",
      "+",    "e",   "E",    "e+",   "e-",   "E-",  "0x",   "0X",   "0o",    "0O",  "0b",   "0B",      "a",
      "F",    "inf", "Inf",  "INF",  "nan",  "NaN", ".inf", ".nan", ":",     ",",   "T",    "t",       " ",
      "  ",   "Z",   "z",    "\t",   "yes",  "No",  "ON",   "off",  "y",     "N",   "true", "False",   "null",
      "Null", "~",   "=",    "<<",   "#",    "'",   "\"",   "é",    "2024",  "-01", "-1",   "-2",      "10:20:30",
      ".5",   "12.", "1e3",  "\n",   "/",    "?",   "!",    "%",    "@",     "`",   "[",    "{",       "x",
      ":a",   "p",   "0.51", "_000", "1__0", "-.",  "+.",   "..",   "1,000", "2,5", "\x01", "\xc2\x85"};
  Rng rng;
  for (int i = 0; i < 8000; ++i) {
    std::string t;
    const size_t n = 1 + rng.Below(5);
    for (size_t k = 0; k < n; ++k) t += pieces[rng.Below(pieces.size())];
    add(t);
  }

  // Known cases, spelled out.
  for (const char* t : {".51_000",
                        "0.51_000",
                        "1_0:30.5_5",
                        "1:30.5",
                        "1_0",
                        "0_",
                        "0b_",
                        "0x_",
                        "0x_1F",
                        "0_x1F",
                        "-_1",
                        "+_.5",
                        "1_e_5",
                        "1._",
                        "1.5_",
                        "._5",
                        "1.2.3",
                        "2024-01-02",
                        "2024-1-2 1:02:03",
                        "2024-01-02T10:20:30.5+02:00",
                        "2024-01-02 10:20:30 +0200",
                        "-2024-01-02 10:20:30",
                        "2001-12-14t21:59:43.10-05:00",
                        "=",
                        "<<",
                        ":sym",
                        ":",
                        "::",
                        "a:b",
                        "1,000",
                        "1,000.5",
                        "0,7",
                        "yes",
                        "YES",
                        "yEs",
                        "y",
                        "Y",
                        "n",
                        "N",
                        "on",
                        "On",
                        "oN",
                        "~",
                        "null",
                        "NULL",
                        "nUll",
                        ".INF",
                        "-.Inf",
                        "+.inf",
                        ".NaN",
                        "a\nb",
                        "\x01",
                        "é",
                        "😀"})
    add(t);
  add(std::string("a\0b", 3));

  // Around the 1024-character limit of a one-line key, in bytes and in
  // characters, plain, quoted, with escapes and in literal style.
  for (const std::string& unit : {std::string("a"), std::string("é"), std::string("\x01"), std::string("😀"),
                                  std::string("yes "), std::string("a\nb")}) {
    for (size_t bytes : {1000, 1020, 1022, 1023, 1024, 1025, 1026, 1030, 2100}) {
      add(Repeat(unit, bytes / unit.size()));
      add("\"" + Repeat(unit, bytes / unit.size()));
    }
  }
  add(Repeat("a", 1030) + "\x01");
  return texts;
}

// The answer [{t0: t0}, {t1: t1}, ...] as JSON.
std::string AnswerJson(const std::vector<std::string>& texts) {
  std::string body = "[";
  for (const std::string& t : texts) {
    if (body.size() > 1) body += ',';
    const std::string q = qrn::utils::JsonQuote(t);
    body += "{" + q + ":" + q + "}";
  }
  return body + "]";
}

// A configuration with a profile named t whose username is t, for every
// non-empty t.
config::Configuration ConfigOf(const std::vector<std::string>& texts) {
  config::Configuration c;
  for (const std::string& t : texts) {
    if (t.empty()) continue;
    c.profiles[t].username = t;
    if (c.defaultProfile.empty()) c.defaultProfile = t;
  }
  return c;
}

std::string Show(const std::string& t) { return qrn::utils::JsonQuote(t).substr(0, 120); }

}  // namespace

TEST(YamlReaders, YamlCppReadsEveryTextBack) {
  const std::vector<std::string> texts = GeneratedTexts();
  const std::string answer = json::Yaml(AnswerJson(texts));
  YAML::Node doc;
  ASSERT_NO_THROW(doc = YAML::Load(answer));
  ASSERT_TRUE(doc.IsSequence());
  ASSERT_EQ(doc.size(), texts.size());
  int failures = 0;
  for (size_t i = 0; i < texts.size() && failures < 20; ++i) {
    const YAML::Node item = doc[i];
    ASSERT_TRUE(item.IsMap() && item.size() == 1) << Show(texts[i]);
    const auto member = *item.begin();
    for (const YAML::Node& n : {member.first, member.second}) {
      if (!n.IsScalar() || n.Scalar() != texts[i]) {
        ++failures;
        ADD_FAILURE() << "answer: " << Show(texts[i]) << " read as " << (n.IsNull() ? "null" : Show(n.Scalar()));
      }
    }
  }

  const config::Configuration c = ConfigOf(texts);
  const std::string file = config::Render(c);
  config::Configuration back;
  ASSERT_EQ(config::ParseYaml(file, back), "");
  EXPECT_TRUE(back == c);
  // The quick reader may decline a file; what it reads, it reads right.
  if (config::ParseCanonical(file, back)) {
    EXPECT_TRUE(back == c);
  }
  ASSERT_EQ(config::Parse(file, back), "");
  EXPECT_TRUE(back == c);
}

// qrn's own reader of YAML request bodies, on the same answer.
TEST(YamlInput, ReadsEveryGeneratedTextBack) {
  EXPECT_EQ(qrn::testing::YamlRoundTripFault(AnswerJson(GeneratedTexts())), "");
}

// PyYAML always; more readers when QRN_YAML_READERS names them
// (pyyaml,js-yaml,ruby,go). A missing reader fails the test.
TEST(YamlReaders, OtherReadersReadEveryTextBack) {
  const std::vector<std::string> texts = GeneratedTexts();
  char tmpl[] = "/tmp/qrn-yaml-readers-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  {
    std::ofstream(dir + "/answer.yaml", std::ios::binary) << json::Yaml(AnswerJson(texts));
    std::ofstream(dir + "/config.yaml", std::ios::binary) << config::Render(ConfigOf(texts));
    std::ofstream lines(dir + "/texts.jsonl", std::ios::binary), items(dir + "/items.jsonl", std::ios::binary);
    for (const std::string& t : texts) {
      lines << qrn::utils::JsonQuote(t) << '\n';
      const std::string one = t.empty() ? "" : config::Render(ConfigOf({t}));
      items << "{\"text\":" << qrn::utils::JsonQuote(t)
            << ",\"answer\":" << qrn::utils::JsonQuote(json::Yaml(AnswerJson({t})))
            << ",\"config\":" << qrn::utils::JsonQuote(one) << "}\n";
    }
  }
  const char* env = std::getenv("QRN_YAML_READERS");
  const std::string readers = env != nullptr && *env != '\0' ? env : "pyyaml";
  const std::string command =
      "python3 '" QRN_SOURCE_DIR "/tests/unit/yaml_readers.py' '" + dir + "' '" + readers + "' 2>&1";
  FILE* p = ::popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string output;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) output.append(buf, n);
  const int status = ::pclose(p);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command << "\n" << output.substr(0, 20000);
  fs::remove_all(dir);
}
