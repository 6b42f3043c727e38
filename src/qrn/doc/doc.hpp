#pragma once
// The hidden command reference export ("doc-yaml"): every command with its
// descriptions and options as one YAML document.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli/cli.hpp"

namespace qrn::commands::doc {

// One option of the reference. The export writes the first three fields;
// the value type and default serve the manual pages.
struct DocFlag {
  std::string longName, shortName, description;
  std::string type;      // "bool", "string", "int", "stringArray"
  std::string defValue;  // as the parser shows it
};

// One visible command of the reference, with its visible children. The
// export writes the fields up to persistentFlags; the path, usage line and
// whether the command runs by itself serve the manual pages.
struct DocCommand {
  std::string name, usage, group;
  std::vector<std::string> aliases;
  std::string shortDescription, longDescription;
  std::map<std::string, DocCommand> commands;
  std::map<std::string, DocFlag> flags, persistentFlags;
  std::string path;     // "qrn dm admin roles"
  std::string useLine;  // "qrn dm admin roles get <role-name> [flags]"
  std::string example;  // the help's "Examples:" lines, indented by two spaces
  bool runnable = false;
};

// The reference record of `c` and every visible command below it: hidden
// commands and "help-full" are left out. Long descriptions keep
// "<base-url>" as it is.
DocCommand Walk(cli::Command& c);

// The hidden "doc-yaml" command: the whole tree as one YAML document.
std::unique_ptr<cli::Command> Build();
// The YAML document of `c` and everything below it.
std::string Export(cli::Command& c);

// The command index of the tree below `root` (hidden commands included):
// one line per command path with the request it sends, "code" or "group".
// Kept in the repository as src/qrn/commands.txt, so that any command can
// be found by its path with grep.
std::string CommandIndex(cli::Command& root);
}  // namespace qrn::commands::doc
