// The program shell end to end: exit statuses, parser errors as the entry
// prints them, help-full, the reference export, crash reports and shell
// completion in real shells.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "harness.hpp"

namespace fs = std::filesystem;
using qrn::e2e::Home;
using qrn::e2e::MissingSubcommand;
using qrn::e2e::UsageError;

namespace {

// Each row runs qrn once and compares its status and both streams with what the row holds. The
// rows share one home folder, so the check after the loop covers all of them together.
TEST(Shell, ExitStatusesAndParserErrors) {
  Home home;
  struct Case {
    std::vector<std::string> args;
    int status;
    // Both texts are whole expected streams, not fragments. An empty out beside status 0 means the
    // output is left unchecked, as in the help-full row; an empty err still demands silence.
    std::string out, err;
  };
  // The --json rows form a pair: maybe is refused as a boolean while F is accepted, and the
  // version then prints as usual.
  const Case cases[] = {
      {{"version"}, 0, "Version: 0.0.27\n", ""},
      {{}, 1, "", MissingSubcommand("qrn")},
      {{"foo"}, 1, "", UsageError("unknown command \"foo\" for \"qrn\"")},
      {{"version", "extra"}, 1, "", UsageError("unknown command \"extra\" for \"qrn version\"")},
      {{"version", "--nope"}, 1, "", UsageError("unknown flag: --nope")},
      {{"version", "-x"}, 1, "", UsageError("unknown shorthand flag: \"x\" in -x")},
      {{"version", "--path"}, 1, "", UsageError("flag needs an argument: --path")},
      {{"version", "--json=maybe"},
       1,
       "",
       UsageError("invalid argument \"maybe\" for \"--json\" flag: strconv.ParseBool: parsing \"maybe\": invalid "
                  "syntax")},
      {{"profiles", "delete"}, 1, "", UsageError("accepts 1 arg(s), received 0")},
      {{"--debug=true", "version", "--json=F"}, 0, "Version: 0.0.27\n", ""},
      {{"help-full", "ignored", "words"}, 0, "", ""},
  };
  for (const auto& c : cases) {
    const auto r = home.Qrn(c.args);
    std::string line;
    // The joined arguments label a failure; for the row without arguments the label is empty.
    for (const auto& a : c.args) line += a + " ";
    EXPECT_EQ(r.status, c.status) << line;
    // A failing row must print nothing on standard output, so its empty text is compared too.
    if (!c.out.empty() || c.status != 0) {
      EXPECT_EQ(r.out, c.out) << line;
    }
    EXPECT_EQ(r.err, c.err) << line;
  }
  EXPECT_FALSE(fs::exists(home.Path() / ".qrn")) << "nothing of this creates the state folder";
}

TEST(Shell, UnknownHelpTopic) {
  Home home;
  const auto help = home.Qrn({"--help"});
  // Takes everything from the usage heading to the end. Were the heading missing, find would give
  // npos and substr would throw, which fails the test.
  const std::string usage = help.out.substr(help.out.find("Usage:\n"));
  // A word that names no command: a notice and the root's usage on standard
  // error, and no failure.
  for (const auto& [args, topic] : {std::pair<std::vector<std::string>, std::string>{{"help", "foo"}, "[`foo`]"},
                                    {{"help", "dm", "foo", "bar"}, "[`dm` `foo` `bar`]"},
                                    {{"help", "a`b"}, "[\"a`b\"]"}}) {
    const auto r = home.Qrn(args);
    EXPECT_EQ(r.status, 0) << topic;
    EXPECT_EQ(r.out, "") << topic;
    // The comparison is exact, so the quoting counts: words stand in backquotes, but one that
    // holds a backquote itself, such as a`b, is put in double quotes. All the words after help are
    // listed, even dm, which is a command.
    EXPECT_EQ(r.err, "Unknown help topic " + topic + "\n" + usage) << topic;
  }
  // Known topics still show their help on standard output.
  const auto version = home.Qrn({"help", "version"});
  // Two live runs are compared, so the wording of the help can change without touching this test.
  EXPECT_EQ(version.out, home.Qrn({"version", "--help"}).out);
  EXPECT_EQ(version.err, "");
}

// Writes to /dev/full fail with "no space left on device", which lets the test provoke a lost
// result without filling a disk.
TEST(Shell, ResultsThatCannotBeWrittenAreAFailure) {
  Home home;
  for (const char* cmd : {"qrn version", "qrn profiles", "qrn --help"}) {
    // The commands name plain qrn, so the folder of the binary under test goes first in PATH,
    // ahead of an installed one.
    const std::string bin = fs::path(qrn::e2e::QrnBinary()).parent_path().string();
    const auto r = qrn::e2e::RunProcess(
        "/bin/sh",
        {"-c", std::string("PATH=") + bin + ":$PATH HOME=" + home.Path().string() + " " + cmd + " > /dev/full"}, {});
    // A shell started with -c ends with the status of its last command, so this is the status of
    // qrn itself.
    EXPECT_EQ(r.status, 1) << cmd;
    EXPECT_NE(r.err.find("A fatal error occurred: cannot write the output"), std::string::npos) << cmd << r.err;
  }
}

TEST(Shell, HelpFullSkipsHiddenAndParserCommands) {
  Home home;
  const auto r = home.Qrn({"help-full"});
  ASSERT_EQ(r.status, 0);
  const auto root = home.Qrn({"--help"});
  EXPECT_TRUE(r.out.starts_with(root.out)) << "starts with the root's help";
  // A section break is a newline, 56 equal signs and an empty line; the text searched for next
  // shows that a section opens with its command's description.
  const std::string sep = "\n" + std::string(56, '=') + "\n\n";
  EXPECT_NE(r.out.find(sep + "Print the version"), std::string::npos);
  // The first three are usage lines, which would appear only if the command had a section. The
  // bare doc-yaml may appear nowhere, not even in the root's list.
  for (const char* never : {"qrn completion [flags]", "qrn help [command]", "qrn help-full [flags]", "doc-yaml"}) {
    EXPECT_EQ(r.out.find(never), std::string::npos) << never;
  }
  // No run of equal signs anywhere may be longer than the 56 of a break.
  EXPECT_EQ(r.out.find(std::string(57, '=')), std::string::npos);
}

TEST(Shell, ReferenceExport) {
  Home home;
  // The --output option is passed to show that it has no effect here: the export still arrives on
  // standard output, and the file is checked to be absent at the end.
  const auto r = home.Qrn({"doc-yaml", "--output", (home.Path() / "ignored.txt").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("name: qrn\nusage: qrn\ngroup: Platform CLI\nshortDescription: ")) << r.out;
  // Children in name order; the parser's commands are exported, hidden ones not.
  std::vector<std::string> top;
  const std::regex child("\n  ([a-z-]+):\n    name: ");
  // Names are collected in order of appearance, so the comparison below checks the sorting as
  // well. The pattern wants exactly two spaces before the name, which leaves out commands nested
  // deeper.
  for (std::sregex_iterator it(r.out.begin(), r.out.end(), child), end; it != end; ++it) top.push_back((*it)[1]);
  EXPECT_EQ(top,
            (std::vector<std::string>{"api", "auth", "completion", "dg", "dm", "help", "logs", "profiles", "version"}));
  EXPECT_NE(r.out.find("    name: version\n    usage: version\n    group: Version information\n"
                       "    shortDescription: "),
            std::string::npos);
  // The root's eleven global options, in name order, among its flags and
  // its persistent flags.
  EXPECT_NE(r.out.find("\nflags:\n  columns:\n    longName: columns\n    description: "), std::string::npos);
  // An option with a short form has a shortName line between its long name and description;
  // columns above has none.
  EXPECT_NE(r.out.find("\n  debug:\n    longName: debug\n    shortName: d\n    description: "), std::string::npos);
  // The key follows the newline without indentation, so this finds the root's own block.
  const size_t persistent = r.out.find("\npersistentFlags:\n  columns:\n");
  ASSERT_NE(persistent, std::string::npos);
  std::vector<std::string> global;
  const std::regex option("\n  ([a-z-]+):\n    longName: ");
  // Cuts the block off before the commands, whose options must not be counted. If no commands
  // followed, the length would be clipped to the end of the text.
  const std::string block = r.out.substr(persistent, r.out.find("\ncommands:", persistent) - persistent);
  for (std::sregex_iterator it(block.begin(), block.end(), option), end; it != end; ++it) global.push_back((*it)[1]);
  EXPECT_EQ(global, (std::vector<std::string>{"columns", "debug", "force", "input", "json", "jsonr", "output", "path",
                                              "profile", "read-only", "table"}));
  EXPECT_FALSE(fs::exists(home.Path() / "ignored.txt"));
  // A reference that cannot be written whole is a failure, not a success.
  const auto full =
      qrn::e2e::RunProcess("/bin/sh", {"-c", std::string(qrn::e2e::QrnBinary()) + " doc-yaml > /dev/full"},
                           {{"HOME", home.Path().string()}});
  EXPECT_EQ(full.status, 1);
  EXPECT_TRUE(full.err.starts_with("A fatal error occurred: cannot write the command reference")) << full.err;
}

TEST(Shell, CrashReportWhenTheStateFolderCannotBeMade) {
  Home home;
  // HOME/.qrn is a plain file: saving the configuration fails unexpectedly,
  // and the report itself cannot be created there either.
  std::ofstream(home.Path() / ".qrn") << "not a folder";
  const auto r = home.Qrn({"profiles", "use", "other"});
  EXPECT_EQ(r.status, 1);
  // Only the fixed start of the report's path; the rest of the name varies by run, so the message
  // is checked in two pieces around it.
  const std::string report = (home.Path() / ".qrn").string() + "/panic.";
  EXPECT_TRUE(r.err.starts_with("A fatal error occurred: ")) << r.err;
  EXPECT_NE(r.err.find("\nNo crash report could be written (cannot create " + report), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(": Not a directory); its details follow.\nError: "), std::string::npos) << r.err;
  // With no file to hold them, the details of the report must appear on standard error.
  EXPECT_NE(r.err.find("\nVersion: 0.0.27\nArgs: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\nStack:\n"), std::string::npos);
}

TEST(Shell, CrashReportFileAndCleanUp) {
  Home home;
  fs::create_directories(home.Path() / ".qrn");
  // One report with a name far in the past and one far in the future: the clean-up must remove the
  // first and keep the second.
  std::ofstream(home.Path() / ".qrn" / "panic.20000101000000") << "old";
  std::ofstream(home.Path() / ".qrn" / "panic.99990101000000") << "future";
  // A configuration that is a folder cannot be replaced: an unexpected failure.
  fs::create_directories(home.Path() / ".qrn" / "config.yaml");
  const auto r = home.Qrn({"profiles", "use", "other"});
  EXPECT_EQ(r.status, 1);
  std::vector<std::string> reports;
  for (const auto& e : fs::directory_iterator(home.Path() / ".qrn")) {
    const auto name = e.path().filename().string();
    if (name.starts_with("panic.")) reports.push_back(name);
  }
  // Directory order is unspecified. Sorting puts the fresh report before the one starting with
  // 9999, so index 0 is the new one.
  std::sort(reports.begin(), reports.end());
  // Stops the test here on a wrong count, since the lines below index both entries.
  ASSERT_EQ(reports.size(), 2u) << "the old report is removed, the new one written";
  EXPECT_EQ(reports[1], "panic.99990101000000");
  std::ifstream in(home.Path() / ".qrn" / reports[0]);
  // The empty braces become the end-of-stream iterator, so the whole file is read.
  const std::string report((std::istreambuf_iterator<char>(in)), {});
  EXPECT_TRUE(report.starts_with("Error: ")) << report;
  EXPECT_NE(report.find("\nVersion: 0.0.27\nArgs: "), std::string::npos);
  // The words of the command close the Args line; what precedes them is left open.
  EXPECT_NE(report.find(" profiles use other\nStack:\n"), std::string::npos);
  EXPECT_NE(r.err.find(reports[0]), std::string::npos);
}

TEST(Shell, CompletionProtocol) {
  Home home;
  // These two profile names are the candidates that the --profile rows expect.
  home.WriteConfig("profiles:\n    default: {}\n    prod: {}\ndefault-profile: default\n");
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // Each answer lists its candidates and ends with a line of a colon and a number. The word typed
  // so far narrows commands and flags, as ver gives only version, but not profiles: --profile=p
  // still lists default and prod.
  const Case cases[] = {
      {{"__complete", "ver"}, "version\tPrint the version of qrn\n:4\n"},
      {{"__completeNoDesc", "ver"}, "version\n:4\n"},
      {{"__complete", "version", "--js"},
       "--json\tprint answers as indented JSON instead of YAML\n"
       "--jsonr\tprint answers as JSON with the quotes of a text result removed "
       "(wins over --json)\n:4\n"},
      {{"__completeNoDesc", "--profile", ""}, "default\nprod\n:4\n"},
      {{"__completeNoDesc", "version", "--profile=p"}, "default\nprod\n:4\n"},
      {{"__completeNoDesc", "--output", ""}, ":0\n"},
      {{"__completeNoDesc", "--path", ""}, ":4\n"},
      {{"__completeNoDesc", "version", ""}, ":4\n"},
      {{"__completeNoDesc", "help-full", ""}, ":0\n"},
  };
  for (const auto& c : cases) {
    const auto r = home.Qrn(c.args);
    // Having no candidates is no failure: those rows end with 0 too.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out) << c.args.back();
    EXPECT_NE(r.err.find("Completion ended with directive: "), std::string::npos);
  }
}

}  // namespace
