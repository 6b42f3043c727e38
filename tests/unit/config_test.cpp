/*
 * Checks the profile store from its text layout up to its effect on disk. The first tests work on
 * strings alone: name order, Render, and the two readers ParseCanonical and ParseYaml, with Parse
 * as the entry to both. The ConfigStore tests then run the real operations on ~/.qrn/config.yaml
 * in a temporary home folder. The configuration, the current profile, the options and HOME belong
 * to the process, so a test sets up the file, calls Load, runs operations, and compares the file's
 * bytes. A further Load stands for the next run of the program.
 */
#include "config/config.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli.hpp"
#include "env/env.hpp"
#include "failure.hpp"
#include "pr/pr.hpp"
#include "qrn/root.hpp"
#include "utils/utils.hpp"

namespace qrn::config {
// Failures show configurations in the file's layout.
void PrintTo(const Configuration& c, std::ostream* os) { *os << Render(c); }
}  // namespace qrn::config

namespace config = qrn::config;
namespace fs = std::filesystem;
using config::Configuration;
using config::Profile;

namespace {

// A fresh home folder per test, so the store reads and writes ~/.qrn there.
class ConfigStore : public ::testing::Test {
 protected:
  // The order matters: HOME must point at the new folder before Load looks for the file, and the
  // options are cleared first because an earlier test may have left a profile chosen. With no file
  // there, Load starts from a lone profile named "default".
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/qrn-config-XXXXXX";
    // ASSERT leaves SetUp when no folder could be made, before HOME is changed.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    home_ = tmpl;
    ::setenv("HOME", home_.c_str(), 1);
    qrn::env::Options() = {};
    config::Load();
  }
  // HOME still names the removed folder afterwards; the next SetUp replaces it before anything is
  // loaded.
  void TearDown() override { fs::remove_all(home_); }

  std::string path() const { return home_ + "/.qrn/config.yaml"; }
  // Puts bytes on disk without telling the store, which lets a test play another process or
  // prepare a file that Load must refuse. The temporary stream closes at the end of its statement,
  // so the file is complete when this returns.
  void write(const std::string& text) const {
    fs::create_directories(home_ + "/.qrn");
    std::ofstream(path(), std::ios::binary) << text;
  }
  // Writes the file and reads it in as the program does at start-up.
  void start(const std::string& text) const {
    write(text);
    config::Load();
  }
  // Returns the file's exact bytes, following links. A file that cannot be opened reads as an
  // empty string.
  std::string read() const {
    std::ifstream in(path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  std::string home_;
};

// Written in the very layout Render produces, so an operation that saves changes just the lines it
// means to. "default" is a complete password login without an API key; "other" has a URL but no
// method or token, which the failure rows depend on.
constexpr const char* kTwoProfiles =
    "profiles:\n"
    "    default:\n"
    "        authentication-method: password\n"
    "        username: alice\n"
    "        base-url: http://qdp.localhost:8080\n"
    "        token: rt-1\n"
    "    other:\n"
    "        base-url: http://other.localhost\n"
    "        read-only: true\n"
    "default-profile: default\n";

}  // namespace

// Runs of digits compare as numbers, so p2 comes before p10 although '1' sorts before '2'. Runs of
// equal value do not decide at once: p007 and p7a differ next by the end of the text against "a",
// so p007 is less. If nothing else differs, the one with more leading zeros comes first, p01
// before p1.
TEST(ConfigNames, DigitRunsCompareByValue) {
  struct Case {
    const char* a;
    const char* b;
    bool less;
  };
  const Case cases[] = {
      {"p2", "p10", true}, {"p10", "p2", false}, {"p1", "p1", false},  {"P1", "p1", true},
      {"a", "a1", true},   {"p01", "p1", true},  {"p1", "p01", false}, {"p9x", "p10", true},
      {"10", "9", false},  {"", "a", true},      {"b", "a10", false},  {"p007", "p7a", true},
  };
  for (const auto& c : cases) EXPECT_EQ(config::NameLess(c.a, c.b), c.less) << c.a << " < " << c.b;
}

// Empty texts and a false read-only flag are left out, and a profile with nothing set becomes {}.
// Names come out in NameLess order, p2 before p10. Texts YAML would read as something else are
// quoted: "yes" would be a boolean and "a: b" a mapping.
TEST(ConfigLayout, WritesTheFileLayout) {
  Configuration c;
  // The initialisers follow Profile's field order: method, user name, base URL, overridden DM URL,
  // token, API key, read-only.
  c.profiles["p10"] = Profile{"api_key", "", "http://h.localhost", "", "", "key-1", false};
  c.profiles["p2"] = Profile{"password", "yes", "http://h.localhost:8080", "http://dm.localhost/x", "a: b", "", true};
  c.profiles["P1"].readOnly = true;
  // Indexing alone creates the entry, which gives an empty profile.
  c.profiles["default"];
  c.profiles["x: y"];
  c.defaultProfile = "p2";
  EXPECT_EQ(config::Render(c),
            "profiles:\n"
            "    P1:\n"
            "        read-only: true\n"
            "    default: {}\n"
            "    p2:\n"
            "        authentication-method: password\n"
            "        username: \"yes\"\n"
            "        base-url: http://h.localhost:8080\n"
            "        overridden-dm-url: http://dm.localhost/x\n"
            "        token: \"a: b\"\n"
            "        read-only: true\n"
            "    p10:\n"
            "        authentication-method: api_key\n"
            "        base-url: http://h.localhost\n"
            "        api-key: key-1\n"
            "    \"x: y\": {}\n"
            "default-profile: p2\n");
  // An empty configuration still writes both keys, so the file is a mapping and not an empty text,
  // which Parse refuses.
  EXPECT_EQ(config::Render(Configuration{}), "profiles: {}\ndefault-profile: \"\"\n");
  // The file as written is read back by the quick reader.
  Configuration back;
  EXPECT_TRUE(config::ParseCanonical(config::Render(c), back));
  EXPECT_EQ(back, c);
}

// Whatever a value holds, the written file reads back to the same configuration.
TEST(ConfigLayout, RoundTripsAwkwardTexts) {
  const char* texts[] = {"",
                         "~",
                         "null",
                         "true",
                         "No",
                         "0x1F",
                         "12",
                         "1.5e3",
                         "2024-01-02",
                         "-",
                         "- a",
                         "#x",
                         "a #b",
                         "a:",
                         "[x]",
                         "{x}",
                         "*x",
                         "!x",
                         "|",
                         ">",
                         "'q'",
                         "\"q\"",
                         "%x",
                         "@x",
                         "`x`",
                         " lead",
                         "trail ",
                         "tab\tin",
                         "two\nlines",
                         "end\n",
                         "ends\n\n",
                         "\n\nlead",
                         "\x01"
                         "ctl",
                         "caf\xc3\xa9",
                         "? x",
                         "--- x",
                         "a: b: c",
                         "http://h:1/p?q=1#f"};
  // Each text is tried as a value, as the tail of a name, and as a whole name, because keys and
  // values may need different quoting.
  Configuration c;
  for (const char* t : texts) {
    Profile p;
    p.username = t;
    p.token = t;
    c.profiles[std::string("n-") + t] = p;
    c.profiles[t];
  }
  c.defaultProfile = "two\nlines";
  const std::string text = config::Render(c);
  Configuration quick, general;
  // The quick reader may decline a text by returning false, and then its output is not looked at.
  // The general reader below has no such way out.
  if (config::ParseCanonical(text, quick)) {
    EXPECT_EQ(quick, c) << text;
  }
  // ParseYaml returns an error text, where empty means success, while ParseCanonical returns true
  // for success.
  ASSERT_EQ(config::ParseYaml(text, general), "") << text;
  EXPECT_EQ(general, c) << text;
}

// The quick reader either declines or reads exactly what the general one does.
TEST(ConfigLayout, QuickReaderAgreesWithTheGeneralOne) {
  // Mostly what a hand edit can leave: comments, other quoting, an unknown key, a name given
  // twice, keys in another order, other indentation, CRLF line ends, no final newline, a block
  // text.
  const char* texts[] = {
      "profiles:\n    a:\n        token: x # note\ndefault-profile: a\n",
      "profiles:\n    a:\n        token: 'single'\ndefault-profile: a\n",
      "profiles:\n    a:\n        read-only: yes\ndefault-profile: a\n",
      "profiles:\n    a:\n        token: \"\\u00e9\\x41\\t\\\"\"\ndefault-profile: a\n",
      "profiles:\n    a:\n        token: \"\\N\"\ndefault-profile: a\n",
      "profiles:\n    a:\n        colour: blue\ndefault-profile: a\n",
      "profiles:\n    a: {}\n    a:\n        username: u\ndefault-profile: a\n",
      "profiles:\n    \"a: b\": {}\n    true: {}\ndefault-profile: \"a: b\"\n",
      "default-profile: a\nprofiles:\n    a: {}\n",
      "profiles:\n  a: {}\ndefault-profile: a\n",
      "profiles:\r\n    a: {}\r\ndefault-profile: a\r\n",
      "profiles:\n    a:\n        username: u\ndefault-profile: a",
      "profiles:\n    a:\n        token: |-\n            two\n            lines\ndefault-profile: a\n",
  };
  for (const char* t : texts) {
    Configuration quick, general;
    ASSERT_EQ(config::ParseYaml(t, general), "") << t;
    if (config::ParseCanonical(t, quick)) {
      EXPECT_EQ(quick, general) << t;
    }
    // Parse must match the general reader whether or not the quick one accepted. quick goes in
    // already used, so this also checks that nothing from the call before remains in the result.
    EXPECT_EQ(config::Parse(t, quick), "") << t;
    EXPECT_EQ(quick, general) << t;
  }
}

// Each row pairs a text with a part of the message that Parse must return. An empty file is
// refused, not taken as an empty configuration.
TEST(ConfigLayout, ParseRejectsWhatIsNotAConfiguration) {
  struct Case {
    const char* text;
    const char* why;
  };
  // Columns count characters, not bytes. In the first UTF-8 row four spaces, the quote, d and é
  // fill columns 1 to 7, so the stray byte is at column 8, though it is the ninth byte. In the
  // second, "default-profile: " is 17 characters long and the cut-off character starts at 18.
  const Case cases[] = {
      {"", "empty"},
      {"# only a comment\n", "empty"},
      {"profiles: [\n", "not valid YAML"},
      {"- a\n- b\n", "not a YAML mapping"},
      {"profiles:\n  - default\n", "profiles is not a mapping"},
      {"profiles:\n  p: [1]\n", "profile p is not a mapping"},
      {"profiles:\n  p:\n    token: [1]\n", "token of profile p is not a text"},
      {"profiles:\n  p:\n    read-only: maybe\n", "read-only of profile p is not true or false"},
      {"default-profile: {a: 1}\n", "default-profile is not a text"},
      {"profiles:\n    \"d\xc3\xa9\xff\": {}\ndefault-profile: x\n", "not UTF-8 text (line 2, column 8)"},
      {"profiles: {}\ndefault-profile: \xe2\x82\n", "not UTF-8 text (line 2, column 18)"},
  };
  for (const auto& c : cases) {
    Configuration out;
    EXPECT_NE(config::Parse(c.text, out).find(c.why), std::string::npos) << c.text;
  }
}

// Looking at the store must not touch the disk: after these reads not even the folder exists.
TEST_F(ConfigStore, FreshStoreHasTheDefaultProfileAndWritesNothing) {
  EXPECT_EQ(config::KnownProfiles(), std::vector<std::string>{"default"});
  EXPECT_EQ(config::DefaultProfile(), "default");
  EXPECT_EQ(config::CurrentProfile(), "default");
  EXPECT_EQ(config::AuthenticationMessage(), "[default] not authenticated");
  EXPECT_FALSE(fs::exists(home_ + "/.qrn"));
}

// Setting a default profile that does not exist creates it. The file can hold tokens and keys, so
// the folder must be open to its owner alone (0700) and the file likewise (0600).
TEST_F(ConfigStore, FirstSaveCreatesAPrivateFolderAndFile) {
  config::SetDefaultProfile("new");
  EXPECT_EQ(read(), "profiles:\n    default: {}\n    new: {}\ndefault-profile: new\n");
  struct stat st {};
  ASSERT_EQ(::stat((home_ + "/.qrn").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The neighbouring temporary file is gone; only the file and the lock stay.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(home_ + "/.qrn")) names.push_back(e.path().filename().string());
  // Directory iteration has no fixed order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"config.lock", "config.yaml"}));
  // The running command keeps its current profile.
  EXPECT_EQ(config::CurrentProfile(), "default");
}

// Loading passes over keys it does not know, at the top level and inside a profile. A save writes
// the file anew from the held configuration, so those keys and the old indentation are gone even
// though just read-only was changed.
TEST_F(ConfigStore, UnknownKeysLoadAndAreDroppedAtTheNextSave) {
  start(
      "version: 3\nprofiles:\n  default:\n    colour: blue\n    username: bob\ndefault-profile: default\nextra: [1]\n");
  EXPECT_EQ(config::Username(), "bob");
  config::SetReadOnly("default", true);
  EXPECT_EQ(read(),
            "profiles:\n    default:\n        username: bob\n        read-only: true\ndefault-profile: default\n");
}

// The default profile named here has no entry. The plain getters then answer with an empty text or
// false instead of failing, and setting the same default again creates the missing entry.
TEST_F(ConfigStore, FileWithoutProfilesLoadsEmptyAndGainsTheMapping) {
  start("default-profile: main\n");
  EXPECT_TRUE(config::KnownProfiles().empty());
  EXPECT_EQ(config::BaseUrl(), "");
  EXPECT_FALSE(config::ReadOnly());
  config::SetDefaultProfile("main");
  EXPECT_EQ(read(), "profiles:\n    main: {}\ndefault-profile: main\n");
}

TEST_F(ConfigStore, InvalidFileStopsTheStartAndIsLeftAlone) {
  for (const std::string text : {"", "profiles: {\n", "just text\n"}) {
    // Uses write and not start, because start would call Load outside FailureOf, where the
    // expected failure would end the test.
    write(text);
    EXPECT_THAT(qrn::testing::FailureOf([] { config::Load(); }),
                ::testing::HasSubstr("configuration file " + path() + " cannot be used"))
        << text;
    EXPECT_EQ(read(), text);
  }
}

// Each row runs one operation that must fail with the given message and leave the file byte for
// byte as it was. The rows share the process, so the loop brings the store back to the file's
// state after each one.
TEST_F(ConfigStore, FailuresReportTheirMessageAndWriteNothing) {
  start(kTwoProfiles);
  struct Case {
    const char* name;
    std::function<void()> op;
    const char* message;
  };
  const Case cases[] = {
      {"rename onto another", [] { config::RenameProfile("default", "other"); }, "Profile other already exists"},
      {"rename onto itself", [] { config::RenameProfile("other", "other"); }, "Profile other already exists"},
      {"rename missing", [] { config::RenameProfile("nope", "new"); }, "Profile nope not found"},
      // YAML cannot hold a stray byte: the name would change at the save.
      {"use a name with a stray byte",
       [] {
         // The literal is split because a hex escape takes in every hex digit that follows:
         // "\xffb" would be read as one escape, not as the byte 0xff and the letter b.
         config::SetDefaultProfile(
             "a\xff"
             "b");
       },
       "Profile name a\xff"
       "b is not valid UTF-8 text"},
      {"rename to half a character", [] { config::RenameProfile("other", "caf\xc3"); },
       "Profile name caf\xc3 is not valid UTF-8 text"},
      {"delete default", [] { config::DeleteProfile("default"); }, "Cannot delete the default profile"},
      {"read-only missing", [] { config::SetReadOnly("nope", true); }, "Profile nope not found"},
      {"status missing", [] { config::AuthenticationMessage("nope"); }, "Profile nope not found"},
      {"no base url",
       [] {
         // Choosing a missing profile is expected to pass; the failure has to come from the next
         // call, which finds no base URL.
         config::SetCurrentProfile("nope");
         config::RequireDmApiUrl();
       },
       "No base URL for the current profile"},
      {"no token",
       [] {
         // "other" has a base URL but no token, so the token is the thing found missing.
         config::SetCurrentProfile("other");
         config::RequireToken();
       },
       "No token for the current profile"},
      {"no api key", [] { config::RequireApiKey(); }, "No API Key for the current profile"},
      {"login on missing",
       [] {
         config::SetCurrentProfile("nope");
         config::LoginWithApiKey("k", "http://h");
       },
       "Profile nope not found"},
      {"--profile missing",
       [] {
         // The option is just stored here; PreRun is what looks the profile up and fails.
         qrn::env::Options().profile = "nope";
         qrn::commands::PreRun();
       },
       "Profile nope not found"},
      {"help with missing --profile",
       [] {
         qrn::env::Options().profile = "nope";
         qrn::cli::Command c;
         qrn::commands::PrepareHelp(c);
       },
       "Profile nope not found"},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(qrn::testing::FailureOf(c.op), ::testing::HasSubstr(c.message)) << c.name;
    EXPECT_EQ(read(), kTwoProfiles) << c.name;
    // The failures above ran in this process: start the next one afresh.
    qrn::env::Options().profile.clear();
    config::Load();
  }
  // The result converts to bool: true with method filled in, or false with error holding the text
  // for the user. Load has just made "default" current again, so the first answer is its password
  // login.
  const auto method = config::AuthenticationMethod();
  EXPECT_TRUE(method);
  EXPECT_EQ(method.method, "password");
  config::SetCurrentProfile("other");
  EXPECT_FALSE(config::AuthenticationMethod());
  EXPECT_EQ(config::AuthenticationMethod().error, "No authentication method for the current profile. Please log in.");
}

// The method decides which credential counts: key-but-password has a key but no token, so it is
// not authenticated. The base URL appears in brackets after "not authenticated" when there is one.
TEST_F(ConfigStore, StatusLines) {
  start(
      "profiles:\n"
      "  pw: {authentication-method: password, username: ann, base-url: http://a, token: t}\n"
      "  pw-no-token: {authentication-method: password, username: ann, base-url: http://a}\n"
      "  key8: {authentication-method: api_key, base-url: http://k, api-key: abcdefgh}\n"
      "  key5: {authentication-method: api_key, base-url: http://k, api-key: abcde}\n"
      "  key4: {authentication-method: api_key, base-url: http://k, api-key: abcd}\n"
      "  key-5-accents: {authentication-method: api_key, base-url: http://k, api-key: "
      "\"\u00e9\u00e8\u00ea\u00eb\u00e0\"}\n"
      "  key-4-accents: {authentication-method: api_key, base-url: http://k, api-key: \"\u00e9\u00e8\u00ea\u00eb\"}\n"
      "  key-emoji: {authentication-method: api_key, base-url: http://k, api-key: \"a\U0001F600bcd\"}\n"
      "  key-but-password: {authentication-method: password, api-key: abcdefgh}\n"
      "  ro: {read-only: true}\n"
      "default-profile: pw\n");
  // An empty name asks for the current profile, here pw. A key longer than four characters shows
  // its first four, then ***; a shorter one shows just ***, since four would give it away whole.
  // For the emoji key the four characters shown take seven bytes.
  const std::pair<const char*, const char*> cases[] = {
      {"", "[pw] authenticated to http://a as ann"},
      {"pw-no-token", "[pw-no-token] not authenticated (http://a)"},
      {"key8", "[key8] authenticated to http://k with API Key abcd***"},
      {"key5", "[key5] authenticated to http://k with API Key abcd***"},
      {"key4", "[key4] authenticated to http://k with API Key ***"},
      // Characters, not bytes: never half a character, and four accented
      // letters are as short as four plain ones.
      {"key-5-accents", "[key-5-accents] authenticated to http://k with API Key \u00e9\u00e8\u00ea\u00eb***"},
      {"key-4-accents", "[key-4-accents] authenticated to http://k with API Key ***"},
      {"key-emoji", "[key-emoji] authenticated to http://k with API Key a\U0001F600bc***"},
      {"key-but-password", "[key-but-password] not authenticated"},
      {"ro", "[ro] not authenticated"},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(config::AuthenticationMessage(name), want) << name;
}

// Without an override the DM address is the base URL plus /dm/api/rest. An override replaces the
// base and the /dm part, loses its trailing slashes and gets /api/rest.
TEST_F(ConfigStore, ServiceUrls) {
  start(
      "profiles:\n"
      "  plain: {base-url: http://b.localhost}\n"
      "  override: {base-url: http://b.localhost, overridden-dm-url: http://dm.localhost/root///}\n"
      "default-profile: plain\n");
  EXPECT_EQ(config::RequireBaseUrl(), "http://b.localhost");
  EXPECT_EQ(config::RequireDmApiUrl(), "http://b.localhost/dm/api/rest");
  EXPECT_EQ(config::RequireDgApiUrl(), "http://b.localhost/api/pqg/v1");
  config::SetCurrentProfile("override");
  EXPECT_EQ(config::RequireDmApiUrl(), "http://dm.localhost/root/api/rest");
  // One entry per profile, so the shared URL is listed twice, and the overriding DM address is not
  // among them.
  auto urls = config::KnownBaseUrls();
  EXPECT_EQ(urls, (std::vector<std::string>{"http://b.localhost", "http://b.localhost"}));
}

// The last login sets the method and URL, but the key from the first stays beside the new token.
// Trailing slashes of the URL are cut in both kinds of login.
TEST_F(ConfigStore, LoginsKeepTheOtherCredentialAndLogOutDropsBoth) {
  config::LoginWithApiKey("key-1", "http://h.localhost///");
  config::LoginWithToken("ann", "rt-1", "http://h.localhost/");
  auto p = *config::FindProfile("default");
  EXPECT_EQ(p, (Profile{"password", "ann", "http://h.localhost", "", "rt-1", "key-1", false}));
  config::SetReadOnly("default", true);
  // Logging out clears the token and the key but keeps the method, user name, URL and read-only
  // flag, so the status line can still name the server.
  config::LogOut();
  // p is a copy of the profile, so it has to be fetched again to see the change.
  p = *config::FindProfile("default");
  EXPECT_EQ(p, (Profile{"password", "ann", "http://h.localhost", "", "", "", true}));
  EXPECT_EQ(config::AuthenticationMessage(), "[default] not authenticated (http://h.localhost)");
  config::Load();  // what was saved is what is held
  EXPECT_EQ(*config::FindProfile("default"), p);
}

TEST_F(ConfigStore, RenameAndDelete) {
  start(kTwoProfiles);
  // Renaming the default profile must move the default-profile entry with it; otherwise the file
  // would name a profile that is gone.
  config::RenameProfile("default", "main");
  EXPECT_EQ(config::DefaultProfile(), "main");
  EXPECT_EQ(config::AuthenticationMessage("main"), "[main] authenticated to http://qdp.localhost:8080 as alice");
  config::DeleteProfile("nope");  // accepted, changes nothing
  config::DeleteProfile("other");
  EXPECT_EQ(read(),
            "profiles:\n"
            "    main:\n"
            "        authentication-method: password\n"
            "        username: alice\n"
            "        base-url: http://qdp.localhost:8080\n"
            "        token: rt-1\n"
            "default-profile: main\n");
}

// A change is applied to the file as another run left it, not to the copy
// read at start-up: the other run's new token survives.
TEST_F(ConfigStore, ChangesApplyToTheFileOnDisk) {
  // The store now holds rt-1 in memory, which the next steps make out of date.
  start(kTwoProfiles);
  std::string other = kTwoProfiles;
  other.replace(other.find("rt-1"), 4, "rt-2");
  // Stands for another process saving: the file changes but Load is not called, so the store does
  // not know of rt-2 yet.
  write(other);
  // Touches a different profile on purpose. Saving the stale copy would put rt-1 back over the new
  // token.
  config::SetReadOnly("other", false);
  EXPECT_NE(read().find("token: rt-2"), std::string::npos);
  // The configuration held in memory must take over the file's state too, not just the saved text.
  EXPECT_EQ(config::RequireToken(), "rt-2");
}

TEST_F(ConfigStore, ProfileSelectionAndHelp) {
  start(kTwoProfiles);
  qrn::cli::Command c;
  c.long_ = "Docs:\n  <base-url>/dm/api and <base-url>/x";
  // Fills both markers in the help text with the base URL of the current profile.
  qrn::commands::PrepareHelp(c);
  EXPECT_EQ(c.long_, "Docs:\n  http://qdp.localhost:8080/dm/api and http://qdp.localhost:8080/x");

  qrn::env::Options().profile = "other";
  // Makes the profile named by the option current for this run; the default stays as saved, as the
  // last check here shows.
  qrn::commands::PreRun();
  EXPECT_EQ(config::CurrentProfile(), "other");
  EXPECT_TRUE(config::ReadOnly());
  EXPECT_EQ(config::DefaultProfile(), "default");

  // A profile without base URL leaves the marker as written.
  start("profiles:\n  bare: {}\ndefault-profile: bare\n");
  // The option still says "other", which the new file does not have, and PrepareHelp fails for a
  // missing profile, so it is cleared first.
  qrn::env::Options().profile.clear();
  c.long_ = "<base-url>/x";
  qrn::commands::PrepareHelp(c);
  EXPECT_EQ(c.long_, "<base-url>/x");
}

// People keep ~/.qrn/config.yaml in a dotfiles repository and link it: a save
// changes the file at the end of the links and leaves every link in place.
TEST_F(ConfigStore, SaveThroughSymbolicLinksKeepsTheLinks) {
  struct Case {
    const char* name;
    // A leading "@" stands for the home folder, whose name is known just at run time. Other
    // targets are relative to the folder that holds the link.
    std::vector<std::pair<std::string, std::string>> links;  // link (under home) -> target as stored
    std::string target;                                      // the file that must change (under home)
    bool exists;                                             // the target exists before the save
  };
  const Case cases[] = {
      {"absolute link to another folder", {{".qrn/config.yaml", "@/dotfiles/qrn.yaml"}}, "dotfiles/qrn.yaml", true},
      {"chain of relative and absolute links",
       {{".qrn/config.yaml", "../links/one.yaml"},
        {"links/one.yaml", "@/links/two.yaml"},
        {"links/two.yaml", "../dotfiles/qrn.yaml"}},
       "dotfiles/qrn.yaml",
       true},
      {"dangling link", {{".qrn/config.yaml", "../dotfiles/new.yaml"}}, "dotfiles/new.yaml", false},
  };
  for (const auto& c : cases) {
    // Starts each row from an empty home, so links and targets of the row before cannot take part.
    fs::remove_all(home_);
    for (const char* dir : {".qrn", "dotfiles", "links"}) fs::create_directories(home_ + "/" + dir);
    // Bound by value, so putting the home folder in place of "@" changes a copy and not the
    // constant table.
    for (auto [link, target] : c.links) {
      if (target.starts_with('@')) target = home_ + target.substr(1);
      fs::create_symlink(target, home_ + "/" + link);
    }
    const std::string target = home_ + "/" + c.target;
    // In the dangling row the target is left out; Load then has to start as if there were no file,
    // and the save has to create the target.
    if (c.exists) std::ofstream(target, std::ios::binary) << kTwoProfiles;
    config::Load();
    config::SetDefaultProfile("other");

    for (const auto& [link, stored] : c.links)
      EXPECT_TRUE(fs::is_symlink(home_ + "/" + link)) << c.name << ": " << link;
    // symlink_status does not follow links, so this shows that the target itself is a plain file
    // and not one more link.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target))) << c.name;
    // The last "default" in the text is the value after "default-profile: ", so rfind changes that
    // one and leaves the profile's name alone. Its seven letters become "other". The dangling row
    // expects a fresh store instead.
    const std::string want =
        c.exists ? std::string(kTwoProfiles).replace(std::string(kTwoProfiles).rfind("default"), 7, "other")
                 : "profiles:\n    default: {}\n    other: {}\ndefault-profile: other\n";
    EXPECT_EQ(read(), want) << c.name;  // read through the link
    // Reads the target directly as well: had the save replaced the link with a file, reading
    // through the link would still look right.
    std::ifstream in(target, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), want) << c.name;
    // No temporary file is left beside the target or the link.
    for (const char* dir : {".qrn", "dotfiles"})
      for (const auto& e : fs::directory_iterator(home_ + "/" + dir))
        EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << c.name << ": " << e.path();
  }
}

// A loop of links is not a file: the save fails unexpectedly and the links stay.
TEST_F(ConfigStore, SaveThroughALoopOfLinksFailsAndChangesNothing) {
  fs::create_directories(home_ + "/.qrn");
  // config.yaml and loop.yaml name each other, so following them reaches no file. Load has to get
  // past this; the save is what must throw.
  fs::create_symlink("loop.yaml", path());
  fs::create_symlink("config.yaml", home_ + "/.qrn/loop.yaml");
  config::Load();
  EXPECT_THROW(config::SetDefaultProfile("x"), qrn::utils::Unexpected);
  EXPECT_TRUE(fs::is_symlink(path()));
  EXPECT_EQ(fs::read_symlink(path()), "loop.yaml");
}

// A profile name too long for a one-line YAML key (1024 characters; yaml-cpp
// counts bytes, and a control character is written as a four-byte escape)
// used to be saved as one, and every later run refused the file. Such names
// are written as explicit keys; the file reads back with both readers.
TEST_F(ConfigStore, LongProfileNamesKeepTheFileReadable) {
  // What counts is the length as written: 260 control characters at four bytes each make 1040,
  // over the limit although the name is short. The last name has a newline in the middle and is
  // over 1024 even before escaping.
  const std::string names[] = {
      std::string(1030, 'a') + "\x01",
      std::string(1030, 'a'),
      std::string(260, '\x01'),
      std::string(1024, 'b'),  // the longest one-line key
      std::string(600, 'c') + "\n" + std::string(600, 'c'),
  };
  for (const std::string& name : names) {
    fs::remove_all(home_);
    config::Load();
    // Creates the long name as a profile and also writes it as the value of default-profile, so it
    // is tested both as a key and as a value.
    config::SetDefaultProfile(name);
    config::LoginWithApiKey("k", "http://h.localhost");  // the current profile stays "default"
    config::SetReadOnly(name, true);
    const std::string text = read();
    Configuration general;
    // Reads with the general reader on purpose, since the key limit is yaml-cpp's. The message
    // shows just the start of the very long text.
    ASSERT_EQ(config::ParseYaml(text, general), "") << text.substr(0, 200);
    EXPECT_EQ(general.defaultProfile, name);
    EXPECT_TRUE(general.profiles.at(name).readOnly);
    config::Load();  // the next run starts
    EXPECT_EQ(config::DefaultProfile(), name);
    // The two are "default" and the long name; more would mean that the name had changed on its
    // way through the file.
    EXPECT_EQ(config::KnownProfiles().size(), 2u);
    // The status line stays one line: the name's controls show as escapes.
    EXPECT_EQ(config::AuthenticationMessage(name), "[" + qrn::pr::InlineText(name) + "] not authenticated");
  }
}

// A file an earlier version wrote with such a one-line key still loads, and
// the next save writes the name as an explicit key.
TEST_F(ConfigStore, FileWithAnOverlongOneLineKeyIsReadAndRepaired) {
  const std::string name = std::string(1030, 'a') + "\x01";
  // The name here is 1030 letters and the escape \x01 on one line, longer than the 1024 bytes
  // allowed for such a key, and it is spelt the same way in default-profile.
  const std::string old = "profiles:\n    \"" + std::string(1030, 'a') +
                          "\\x01\": {}\n    default: {}\ndefault-profile: \"" + std::string(1030, 'a') + "\\x01\"\n";
  start(old);
  EXPECT_EQ(config::DefaultProfile(), name);
  // Changes a different profile: the save rewrites the whole file, so the long key gets its new
  // form without being touched itself.
  config::SetReadOnly("default", true);
  Configuration general;
  ASSERT_EQ(config::ParseYaml(read(), general), "");
  EXPECT_EQ(general.defaultProfile, name);
  EXPECT_EQ(general.profiles.count(name), 1u);
  // In YAML "? " starts an explicit key and ": " on the next line its value, a form that the
  // one-line limit does not cover.
  EXPECT_TRUE(read().starts_with("profiles:\n    ? \"" + std::string(1030, 'a') + "\\x01\"\n    : {}\n"))
      << read().substr(0, 60);
}

// A NUL in a profile name (a hand edit: no command line can pass one) is
// written back as an escape and reads back the same.
TEST_F(ConfigStore, NulInAProfileNameSurvivesASave) {
  // The length is given because a string built from the literal alone would end at the NUL and
  // hold just "a".
  const std::string name("a\0b", 3);
  // The first file holds the NUL as a raw byte, the second as the YAML escape \0. Both must load
  // as the same three-character name and be saved with the same escape, \x00.
  for (const std::string& file : {"profiles:\n    \"" + name + "\": {}\n    x: {}\ndefault-profile: x\n",
                                  std::string("profiles:\n  \"a\\0b\": {}\n  x: {}\ndefault-profile: x\n")}) {
    start(file);
    ASSERT_TRUE(config::FindProfile(name)) << file;
    config::SetReadOnly(name, true);
    EXPECT_EQ(read(), "profiles:\n    \"a\\x00b\":\n        read-only: true\n    x: {}\ndefault-profile: x\n");
    config::Load();
    EXPECT_TRUE(config::FindProfile(name)->readOnly);
  }
}
