// The command engine on a small tree: which command runs with which
// arguments and option values, and the parser's error texts.
#include "cli/cli.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace qrn::cli;

// Holds what the flags and run steps of tree() write, so a test can look at it after Execute. The
// setters keep references into it, so it must outlive the tree built on it. tags starts as
// "default" to show whether a default survives a line without --tag.
struct Values {
  bool debug = false;
  std::string profile;
  std::int64_t limit = 0;
  std::vector<std::string> tags{"default"};
  bool a = false, b = false;
  std::string req;
  std::string ran;  // path and arguments of the command that ran
};

// Builds a switch whose setter hands on the text ParseBool returns: empty for success, otherwise
// the reason that ends up in the parser's error. The setter holds a reference to var.
std::shared_ptr<Flag> boolFlag(const char* name, const char* shorthand, bool& var) {
  auto f = std::make_shared<Flag>();
  f->name = name;
  f->shorthand = shorthand;
  f->type = "bool";
  f->defValue = "false";
  // The text a bare --debug or -d is set with. It is what lets the switch stand without a value,
  // so the next word stays an argument: "-d get x" still runs get.
  f->noOptDefVal = "true";
  f->set = [&var](const std::string& v) { return ParseBool(v, var); };
  return f;
}

// Builds a text option that accepts whatever it is given; the empty string returned by the setter
// means no error. Without noOptDefVal the option needs a value, either attached or as the next
// word.
std::shared_ptr<Flag> stringFlag(const char* name, const char* shorthand, std::string& var) {
  auto f = std::make_shared<Flag>();
  f->name = name;
  f->shorthand = shorthand;
  f->type = "string";
  f->set = [&var](const std::string& v) {
    var = v;
    return std::string();
  };
  return f;
}

// Builds app with the subcommands get, list (alias ls) and grp, which holds leaf. The closures
// refer to v, so v must live as long as the returned tree. Keep get as the first child: the
// completion test reaches it as children[0].
std::unique_ptr<Command> tree(Values& v) {
  // Shared by the commands as their run step. CommandPath gives real names, so "ls --req=1" is
  // recorded as "app list", and the angle brackets show where one argument ends: "grp leaf a b"
  // gives "app grp leaf <a> <b>".
  auto record = [&v](Command& c, const std::vector<std::string>& args) {
    v.ran = c.CommandPath();
    for (const auto& a : args) v.ran += " <" + a + ">";
  };
  auto root = std::make_unique<Command>();
  root->use = "app";
  root->args = NoArgs();
  root->run = record;
  // Persistent flags are also accepted after a subcommand's name, as in "get x --debug=maybe",
  // while --limit and --tag belong to get alone.
  root->persistentFlags.Add(boolFlag("debug", "d", v.debug));
  root->persistentFlags.Add(stringFlag("profile", "p", v.profile));

  auto get = std::make_unique<Command>();
  get->use = "get <name>";
  get->args = ExactArgs(1);
  get->run = record;
  auto limit = std::make_shared<Flag>();
  limit->name = "limit";
  limit->type = "int";
  limit->defValue = "0";
  limit->set = [&v](const std::string& s) { return ParseInt(s, v.limit); };
  get->localFlags.Add(limit);
  auto tag = std::make_shared<Flag>();
  tag->name = "tag";
  tag->shorthand = "t";
  tag->type = "stringArray";
  // Tells the first --tag of a line from later ones. It sits behind a shared pointer because the
  // lambda is not mutable and copies of the setter must see the same state. The first use drops
  // "default" and the rest append. The state lasts as long as the tree, so a second Execute on the
  // same tree would append to the old tags.
  auto first = std::make_shared<bool>(true);
  tag->set = [&v, first](const std::string& s) {
    if (*first) v.tags.clear();
    *first = false;
    v.tags.push_back(s);
    return std::string();
  };
  get->localFlags.Add(tag);
  auto fa = boolFlag("a", "", v.a);
  auto fb = boolFlag("b", "", v.b);
  // Both flags carry the same group text, which makes them exclude each other; the error prints it
  // as "[a b]".
  fa->exclusiveGroups = fb->exclusiveGroups = {"a b"};
  get->localFlags.Add(fa);
  get->localFlags.Add(fb);
  root->Add(std::move(get));

  auto list = std::make_unique<Command>();
  list->use = "list";
  list->aliases = {"ls"};
  list->args = MaximumNArgs(1);
  list->run = record;
  auto req = stringFlag("req", "", v.req);
  // A line that reaches list must give --req, so the row about too many arguments passes it too
  // and the argument count is its one mistake.
  req->required = true;
  list->localFlags.Add(req);
  root->Add(std::move(list));

  auto grp = std::make_unique<Command>();
  grp->use = "grp";
  // grp takes no arguments although it has a run step of its own, so "grp foo" is expected to fail
  // as an unknown command below "app grp".
  grp->args = NoArgs();
  grp->run = record;
  auto leaf = std::make_unique<Command>();
  leaf->use = "leaf";
  leaf->args = MinimumNArgs(2);
  leaf->run = record;
  grp->Add(std::move(leaf));
  root->Add(std::move(grp));
  return root;
}

// One command line and its outcome. ran is compared just for rows whose error is empty, so the
// failing rows leave it blank.
struct Case {
  std::vector<std::string> line;
  std::string error;  // expected parser error, or empty
  std::string ran;    // expected command path and arguments when no error
};

// Rows cover dispatch first, then the error texts, which are compared whole. After "--" a word
// such as "-x" is an argument. In "-dz" the d is a known switch, so the message speaks of z in
// "-z", not of the group as typed.
TEST(Engine, CommandLines) {
  const Case cases[] = {
      {{"get", "x"}, "", "app get <x>"},
      {{"-d", "get", "x"}, "", "app get <x>"},
      {{"get", "--limit", "5", "x"}, "", "app get <x>"},
      {{"--profile", "prod", "get", "x"}, "", "app get <x>"},
      {{"get", "--", "-x"}, "", "app get <-x>"},
      {{"ls", "--req=1"}, "", "app list"},
      {{"grp", "leaf", "a", "b"}, "", "app grp leaf <a> <b>"},
      {{"foo"}, "unknown command \"foo\" for \"app\"", ""},
      {{"grp", "foo"}, "unknown command \"foo\" for \"app grp\"", ""},
      {{"get"}, "accepts 1 arg(s), received 0", ""},
      {{"get", "a", "b"}, "accepts 1 arg(s), received 2", ""},
      {{"grp", "leaf", "a"}, "requires at least 2 arg(s), only received 1", ""},
      {{"list", "a", "b", "--req", "x"}, "accepts at most 1 arg(s), received 2", ""},
      {{"get", "x", "--nope"}, "unknown flag: --nope", ""},
      {{"get", "x", "-z"}, "unknown shorthand flag: \"z\" in -z", ""},
      {{"get", "x", "-dz"}, "unknown shorthand flag: \"z\" in -z", ""},
      {{"get", "x", "--limit"}, "flag needs an argument: --limit", ""},
      {{"get", "x", "-t"}, "flag needs an argument: \"t\" in -t", ""},
      {{"get", "x", "--limit", "x"},
       "invalid argument \"x\" for \"--limit\" flag: strconv.ParseInt: parsing \"x\": invalid syntax",
       ""},
      {{"get", "x", "--limit=99999999999999999999"},
       "invalid argument \"99999999999999999999\" for \"--limit\" flag: strconv.ParseInt: parsing "
       "\"99999999999999999999\": value out of range",
       ""},
      {{"get", "x", "--debug=maybe"},
       "invalid argument \"maybe\" for \"-d, --debug\" flag: strconv.ParseBool: parsing \"maybe\": invalid syntax",
       ""},
      {{"list"}, "required flag(s) \"req\" not set", ""},
      {{"get", "x", "--a", "--b"},
       "if any flags in the group [a b] are set none of the others can be; [a b] were all set",
       ""},
  };
  for (const auto& c : cases) {
    // Fresh values and a fresh tree for each row, since flags and the --tag state would otherwise
    // carry over from the row before.
    Values v;
    auto root = tree(v);
    // Execute returns an optional error that is empty on success. value_or("") maps success to the
    // blank error column, so one comparison catches a missing error as well as an unwanted one.
    const auto err = Execute(*root, c.line);
    std::string line;
    for (const auto& w : c.line) line += w + " ";
    EXPECT_EQ(err.value_or(""), c.error) << line;
    if (c.error.empty()) {
      EXPECT_EQ(v.ran, c.ran) << line;
    }
  }
}

// Checks how values are cut out of the words. In "-dpprod" d takes no value, so p follows and
// takes the rest, "prod"; "-t=c" loses its equals sign; "a,b" stays one tag because commas do not
// split; 0x1_0 is hexadecimal 10, which is 16.
TEST(Engine, OptionValues) {
  Values v;
  auto root = tree(v);
  ASSERT_FALSE(Execute(*root, {"get", "-dpprod", "--tag", "a,b", "-t=c", "--limit", "0x1_0", "x"}));
  EXPECT_TRUE(v.debug);
  EXPECT_EQ(v.profile, "prod");
  EXPECT_EQ(v.limit, 16);
  EXPECT_EQ(v.tags, (std::vector<std::string>{"a,b", "c"}));

  Values w;
  auto root2 = tree(w);
  // A text option takes the next word even when it begins with "-".
  ASSERT_FALSE(Execute(*root2, {"-p", "-odd", "get", "x"}));
  EXPECT_EQ(w.profile, "-odd");
  EXPECT_EQ(w.tags, (std::vector<std::string>{"default"}));
}

// Integers take a base from their prefix, a plain leading zero meaning octal: 017 is 1*8 + 7 = 15.
// Underscores may stand between digits, as in 1_000. Both ends of the 64-bit range must parse.
TEST(Engine, IntegerAndBooleanForms) {
  const std::pair<const char*, std::int64_t> ints[] = {{"10", 10},
                                                       {"-10", -10},
                                                       {"+7", 7},
                                                       {"0x1F", 31},
                                                       {"0X1f", 31},
                                                       {"0o17", 15},
                                                       {"017", 15},
                                                       {"0b101", 5},
                                                       {"0B1_01", 5},
                                                       {"1_000", 1000},
                                                       {"9223372036854775807", INT64_MAX},
                                                       {"-9223372036854775808", INT64_MIN}};
  for (const auto& [text, want] : ints) {
    // None of the expected numbers is 0, so a parse that reports success without storing a value
    // is caught.
    std::int64_t got = 0;
    EXPECT_EQ(ParseInt(text, got), "") << text;
    EXPECT_EQ(got, want) << text;
  }
  // "08" fails because the leading zero makes it octal, which has no digit 8, and
  // 9223372036854775808 is one more than INT64_MAX. Underscores fail at either end and when
  // doubled.
  for (const char* bad : {"", "0x", "08", "1__0", "_1", "1_", "0x_", "9223372036854775808", "1.5", "abc"}) {
    std::int64_t got = 0;
    EXPECT_NE(ParseInt(bad, got), "") << bad;
  }
  for (const char* t : {"1", "t", "T", "true", "TRUE", "True"}) {
    // Starts at the opposite of the expected result, as the false forms below do, so a parser that
    // leaves the variable alone fails.
    bool b = false;
    EXPECT_EQ(ParseBool(t, b), "");
    EXPECT_TRUE(b) << t;
  }
  for (const char* f : {"0", "f", "F", "false", "FALSE", "False"}) {
    bool b = true;
    EXPECT_EQ(ParseBool(f, b), "");
    EXPECT_FALSE(b) << f;
  }
  bool b;
  EXPECT_EQ(ParseBool("yes", b), "strconv.ParseBool: parsing \"yes\": invalid syntax");
}

// The three candidates show the cleaning: outer blanks go but the tab before a description stays,
// a tab with nothing after it is dropped, and of several lines the first is kept. The directive
// follows on its own line as ":4".
TEST(Engine, CompletionAnswerIsTrimmedAndEndsWithItsDirective) {
  Values v;
  auto root = tree(v);
  root->children[0]->validArgsFunction = [](Command&, const std::vector<std::string>&, const std::string&) {
    return Completion{{" padded\tits description ", "bare\t", "two\nlines"}, DirectiveNoFileComp};
  };
  // Capturing has to start before Execute and be collected after it, or the output would reach the
  // terminal and the strings would stay empty.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(Execute(*root, {"__complete", "get", ""}));
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "padded\tits description\nbare\ntwo\n:4\n");
  // The scripts ignore standard error; people reading it see this line as it is.
  EXPECT_EQ(err, "Completion ended with directive: ShellCompDirectiveNoFileComp\n");
}

// Runs a command line and returns what it printed on standard output and error.
std::pair<std::string, std::string> printed(const std::vector<std::string>& line) {
  Values v;
  auto root = tree(v);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const auto err = Execute(*root, line);
  auto out = std::make_pair(testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr());
  // The message is evaluated just when the check fails, which is when err holds a value, so
  // dereferencing it there is valid.
  EXPECT_FALSE(err) << *err;
  return out;
}

// An unknown topic is no failure of Execute: the complaint and the root's usage go to standard
// error and standard output stays empty. Options such as -d are left out of the topic. Words are
// shown in backquotes, but one with the control character \x01 is shown in double quotes with an
// escape, while a tab stays as it is.
TEST(Engine, HelpTopics) {
  // The root has no description: its help is its usage.
  const std::string usage = printed({"--help"}).first;
  ASSERT_TRUE(usage.starts_with("Usage:\n  app [flags]\n  app [command]\n")) << usage;
  const std::pair<std::vector<std::string>, std::string> unknown[] = {
      {{"help", "foo"}, "[`foo`]"},
      {{"help", "grp", "foo"}, "[`grp` `foo`]"},
      {{"help", "-d", "foo"}, "[`foo`]"},
      {{"help", "a\x01", "b\tc"}, "[\"a\\x01\" `b\tc`]"},
  };
  for (const auto& [line, topic] : unknown) {
    const auto [out, err] = printed(line);
    EXPECT_EQ(out, "") << topic;
    EXPECT_EQ(err, "Unknown help topic " + topic + "\n" + usage);
  }
  const std::pair<std::vector<std::string>, std::vector<std::string>> known[] = {
      {{"help", "get"}, {"get", "--help"}},
      {{"help", "get", "x"}, {"get", "--help"}},  // words for the command itself
      {{"help", "ls"}, {"list", "--help"}},
      {{"help", "grp", "leaf"}, {"grp", "leaf", "--help"}},
      {{"help"}, {"--help"}},
  };
  // Help by topic must print exactly what --help prints on the command itself, so the expected
  // text comes from a second run instead of being written out here.
  for (const auto& [line, same] : known) {
    const auto [out, err] = printed(line);
    EXPECT_EQ(out, printed(same).first) << line[1];
    EXPECT_EQ(err, "");
  }
}

// Examples come after the aliases and before the subcommands and options, as
// the framework's help template places them, their lines as given.
TEST(Engine, ExamplesFollowTheAliases) {
  Values v;
  auto root = tree(v);
  // The example is put on the finished tree, found by name so that the order of the children does
  // not matter here.
  for (const auto& ch : root->Children()) {
    if (ch->Name() == "list") ch->example = "  app list --req x\n  app ls --req y";
  }
  testing::internal::CaptureStdout();
  EXPECT_FALSE(Execute(*root, {"list", "--help"}));
  const std::string help = testing::internal::GetCapturedStdout();
  // Searches for one unbroken block from usage to flags, which fixes the order of the sections and
  // the blank lines between them.
  EXPECT_NE(help.find("Usage:\n  app list [flags]\n\nAliases:\n  list, ls\n\n"
                      "Examples:\n  app list --req x\n  app ls --req y\n\nFlags:\n"),
            std::string::npos)
      << help;
  // A command without examples has no such section.
  EXPECT_EQ(printed({"get", "--help"}).first.find("Examples:"), std::string::npos);
}

// A root with a version text answers --version and -v (when free) with it,
// before any run step; without one, --version is an unknown option.
TEST(Engine, VersionOption) {
  for (const char* word : {"--version", "-v"}) {
    Values v;
    auto root = tree(v);
    root->version = "app 1.2";
    testing::internal::CaptureStdout();
    EXPECT_FALSE(Execute(*root, {word}));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "app 1.2\n") << word;
    // An empty record shows that the root's run step was not reached.
    EXPECT_EQ(v.ran, "") << word;
  }
  Values v;
  auto root = tree(v);
  root->version = "app 1.2";
  // The root now has its own -v, so the version option must give up its shorthand and keep just
  // the long name.
  root->localFlags.Add(boolFlag("verbose", "v", v.a));
  testing::internal::CaptureStdout();
  EXPECT_FALSE(Execute(*root, {"--help"}));
  const std::string help = testing::internal::GetCapturedStdout();
  // The six spaces are the column where a shorthand such as "-v, " would stand, so finding them
  // shows that --version is listed without one.
  const size_t at = help.find("\n      --version ");
  ASSERT_NE(at, std::string::npos) << help;
  // Cuts out that single line: at + 1 skips the leading newline, and the length stops before the
  // next one.
  const std::string line = help.substr(at + 1, help.find('\n', at + 1) - at - 1);
  EXPECT_TRUE(line.ends_with(" version for app")) << line;
  // The option is the root's own: a subcommand does not take it.
  EXPECT_EQ(Execute(*root, {"get", "x", "--version"}).value_or(""), "unknown flag: --version");
  // A word that names no command is refused as without the switch; a switch
  // set to false is as good as absent.
  struct Case {
    std::vector<std::string> line;
    std::string error, out, ran;
  };
  // An argument error wins over the switch in either order of words, and then no version is
  // printed. With --version=false the root runs as usual and records "app".
  const Case cases[] = {
      {{"--version", "extra"}, "unknown command \"extra\" for \"app\"", "", ""},
      {{"extra", "--version"}, "unknown command \"extra\" for \"app\"", "", ""},
      {{"--version=false"}, "", "", "app"},
      {{"--version=false", "extra"}, "unknown command \"extra\" for \"app\"", "", ""},
      {{"--version=true"}, "", "app 1.2\n", ""},
  };
  for (const auto& c : cases) {
    Values u;
    auto r = tree(u);
    r->version = "app 1.2";
    testing::internal::CaptureStdout();
    EXPECT_EQ(Execute(*r, c.line).value_or(""), c.error) << c.line[0];
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out) << c.line[0];
    EXPECT_EQ(u.ran, c.ran) << c.line[0];
  }
  Values w;
  auto bare = tree(w);
  EXPECT_EQ(Execute(*bare, {"--version"}).value_or(""), "unknown flag: --version");
}

// Quotes, backslashes and newlines get short escapes and other control bytes, 0x7f included,
// become \x and two digits. The bytes of a letter beyond ASCII pass through unchanged.
TEST(Engine, Quote) {
  EXPECT_EQ(Quote("a\"b\\c\n\x01\x7f"), "\"a\\\"b\\\\c\\n\\x01\\x7f\"");
  EXPECT_EQ(Quote("é"), "\"é\"");
}

}  // namespace
