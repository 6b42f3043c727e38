#pragma once
// Pieces of the engine shared between its source files.
#include <string>
#include <vector>

#include "cli/cli.hpp"

namespace qrn::cli::detail {

// Result of reading the options of a command line.
struct Parsed {
  std::vector<std::string> positional;
  std::string error;     // the parser's error text, empty on success
  bool sawDash = false;  // "--" ended the options
};

// Finds the command named by the words of `args` (options skipped) and the
// words that remain for it.
Command* Find(Command& root, const std::vector<std::string>& args, std::vector<std::string>& rest);

// Reads options into their variables; returns the positional words.
Parsed ParseFlags(Command& c, const std::vector<std::string>& args);

// Adds "-h, --help" to the command if it has none yet.
void EnsureHelpFlag(Command& c);
// Adds "-v, --version" ("--version" alone when -v is taken) to a root that
// has a version text and no such option yet.
void EnsureVersionFlag(Command& root);

std::string CheckArgs(const Command& c, const std::vector<std::string>& args);
std::string CheckRequiredFlags(const Command& c);
std::string CheckFlagGroups(const Command& c);

// Every option the command sees: own options first, then inherited ones.
std::vector<Flag*> AllFlags(const Command& c);

// The usage part of a command's help: from "Usage:" to the end.
std::string UsageText(const Command& c);

void AddHelpCommand(Command& root);
void AddCompletionCommand(Command& root);
// Answers a completion request: `args` are the words after "__complete"
// (the last one is the word being completed).
void RunCompletionRequest(Command& root, const std::vector<std::string>& args, bool descriptions);

}  // namespace qrn::cli::detail
