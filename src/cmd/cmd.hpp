#pragma once
// The command construction kit: every qrn command is declared with catalog
// keys and passed with its children to Init; options are registered through
// the operations below so descriptions and completion follow one convention.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.hpp"

namespace qrn::cmd {

using cli::Command;
using NameSource = std::function<std::vector<std::string>()>;

// A command declaration: usage line, catalog keys of its descriptions, argument
// rule and optional run step.
std::unique_ptr<Command> New(std::string use, std::string shortKey, std::string longKey, cli::ArgRule args,
                             cli::RunFunc run = nullptr);

// Checks the declaration, attaches the children, installs the subcommand guard,
// translates the descriptions (with the REST documentation link), the help
// function and the default "no completion" answer.
void Init(Command& c, std::vector<std::unique_ptr<Command>> children = {});

// Init for a group with children: `children` makes them on first use (each
// already passed through Init), so a large tree costs only what a run walks.
void InitLazy(Command& c, std::function<std::vector<std::unique_ptr<Command>>()> children);

// The catalog text of `key` as the "Examples:" section of a help: each line
// indented by two spaces, no newline at the end. Init fills a command's examples from the key beside
// its long description ("qrn.logs.long" -> "qrn.logs.example") when the
// catalog has it.
std::string Examples(std::string_view key);

// The help preparation run before any help is shown (fills "<base-url>").
void SetHelpPreparation(std::function<void(Command&)> prepare);

// Option operations. `pattern` is "long" or "s|long"; the description is the
// catalog text of `key`; the variable's current value is the default.
void FlagBool(Command& c, std::string_view pattern, bool& var, std::string_view key);
void PersistentFlagBool(Command& c, std::string_view pattern, bool& var, std::string_view key);
void FlagInt(Command& c, std::string_view pattern, std::int64_t& var, std::string_view key);
void FlagString(Command& c, std::string_view pattern, std::string& var, std::string_view key);
void FlagStringSC(Command& c, std::string_view pattern, std::string& var, std::string_view key,
                  std::vector<std::string> choices);
void FlagStringDC(Command& c, std::string_view pattern, std::string& var, std::string_view key, NameSource source);
void PersistentFlagString(Command& c, std::string_view pattern, std::string& var, std::string_view key);
void PersistentFlagStringDC(Command& c, std::string_view pattern, std::string& var, std::string_view key,
                            NameSource source);
void PersistentFlagFile(Command& c, std::string_view pattern, std::string& var, std::string_view key);
void FlagStringArray(Command& c, std::string_view pattern, std::vector<std::string>& var, std::string_view key);
void FlagStringArraySC(Command& c, std::string_view pattern, std::vector<std::string>& var, std::string_view key,
                       std::vector<std::string> choices);

void MarkFlagRequired(Command& c, const std::string& name);
void MarkPersistentFlagRequired(Command& c, const std::string& name);
void MarkFlagsMutuallyExclusive(Command& c, const std::vector<std::string>& names);

// Completion of the first positional argument from a list of names (nothing
// once an argument is typed); never file names.
cli::CompletionFunc FirstArgFrom(NameSource source);
// No candidates, no file completion.
cli::Completion NoCompletion();

}  // namespace qrn::cmd
