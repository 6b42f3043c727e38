#pragma once
// The command-line engine: a tree of commands with options, parsing, help,
// and the completion protocol used by the shell scripts. It knows nothing of
// qrn and keeps the observable behaviour (texts, directives) of the common
// Go command-line framework conventions that users and scripts rely on.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qrn::cli {

// Completion directives (bit set) understood by the shell scripts.
enum Directive : int {
  DirectiveDefault = 0,
  DirectiveError = 1,
  DirectiveNoSpace = 2,
  DirectiveNoFileComp = 4,
  DirectiveFilterFileExt = 8,
  DirectiveFilterDirs = 16,
  DirectiveKeepOrder = 32,
};

struct Command;

struct Completion {
  std::vector<std::string> candidates;  // "name" or "name\tdescription"
  int directive = DirectiveDefault;
};
using CompletionFunc =
    std::function<Completion(Command&, const std::vector<std::string>& args, const std::string& toComplete)>;
using RunFunc = std::function<void(Command&, const std::vector<std::string>& args)>;
using HelpFunc = std::function<void(Command&, const std::vector<std::string>& args)>;

// Positional argument rule of a command.
struct ArgRule {
  enum Kind { Unset, None, Exact, Min, Max, Any } kind = Unset;
  int n = 0;
};
inline ArgRule NoArgs() { return {ArgRule::None, 0}; }
inline ArgRule ExactArgs(int n) { return {ArgRule::Exact, n}; }
inline ArgRule MinimumNArgs(int n) { return {ArgRule::Min, n}; }
inline ArgRule MaximumNArgs(int n) { return {ArgRule::Max, n}; }
inline ArgRule ArbitraryArgs() { return {ArgRule::Any, 0}; }

// One option. `set` parses a value and returns an error text ("" on success).
struct Flag {
  std::string name;
  std::string shorthand;    // one letter or empty
  std::string usage;        // description shown in help and completion
  std::string type;         // "bool", "string", "int", "stringArray"
  std::string defValue;     // default as text, shown in help when not the zero value
  std::string noOptDefVal;  // value used when named without a value ("true" for flags)
  bool changed = false;
  bool hidden = false;
  bool required = false;
  std::vector<std::string> exclusiveGroups;  // group keys: names joined by " "
  std::function<std::string(const std::string&)> set;
  // The value of a switch the parser adds itself ("--version"), which has no
  // variable of the program's: "--version=false" reads as not given.
  std::shared_ptr<const bool> ownValue;
  CompletionFunc completion;  // value completion; none means the shell completes files
};

class FlagSet {
 public:
  void Add(std::shared_ptr<Flag> f);
  Flag* Lookup(const std::string& name) const;
  Flag* LookupShort(char c) const;
  // Options in ascending order of name.
  std::vector<Flag*> Sorted() const;
  bool Empty() const { return flags_.empty(); }
  const std::vector<std::shared_ptr<Flag>>& All() const { return flags_; }

 private:
  std::vector<std::shared_ptr<Flag>> flags_;
};

struct Command {
  std::string use;  // "get <role-name>": the name is the first word
  std::vector<std::string> aliases;
  std::string short_;
  std::string long_;
  // Lines of examples, each indented by two spaces, no final newline, shown under "Examples:"
  // after the aliases in the help; empty: no such section.
  std::string example;
  // The root's version text: "--version" (and "-v" when the root's options
  // leave it free) prints it on standard output instead of running anything.
  std::string version;
  // The root's examples for the parser's own "completion" command, which
  // the parser makes on first use.
  std::string completionExample;
  ArgRule args;  // Unset: any words are accepted (unless the command has children)
  RunFunc run;
  RunFunc persistentPreRun;  // runs before the run step of this command and every one below
  // Runs in a completion request once the options of the line are read and
  // before any completion function (of this command or one below), in place
  // of the pre-run step, which a completion request does not run.
  std::function<void()> completionPreRun;
  CompletionFunc validArgsFunction;
  bool hidden = false;
  bool silenceErrors = false;
  bool silenceUsage = false;
  HelpFunc helpFunc;  // none: the parent's, or the standard help
  bool disableFlagParsing = false;
  bool isHelpCommand = false;  // the parser's own "help": listed but not counted as available
  std::shared_ptr<void> keep;  // state the builder keeps alive with the command (its options' variables)

  FlagSet localFlags;       // options of this command only
  FlagSet persistentFlags;  // options of this command and every command below

  Command* parent = nullptr;
  // Attach order. Read them through Children(): a group may make its
  // children on first use, so a run builds only the part of a large tree it
  // walks through.
  mutable std::vector<std::unique_ptr<Command>> children;
  mutable std::function<std::vector<std::unique_ptr<Command>>()> lazyChildren;

  std::string Name() const;
  std::string CommandPath() const;
  std::string UseLine() const;
  Command* Root();
  bool Runnable() const { return static_cast<bool>(run); }
  bool IsAvailable() const;  // visible in help and completion
  bool HasAvailableSubCommands() const;
  std::vector<Command*> SortedChildren() const;
  Command& Add(std::unique_ptr<Command> child);
  // The children, made first when they are lazy.
  const std::vector<std::unique_ptr<Command>>& Children() const;
  // Local options plus the persistent options inherited from every parent.
  Flag* FindFlag(const std::string& name) const;
  std::vector<Flag*> InheritedFlags() const;  // parents' persistent options not shadowed
  std::vector<Flag*> LocalFlags() const;      // own options (local and persistent)
  HelpFunc HelpFunction() const;
  void PrintHelp() const;  // the standard help layout, on standard output
};

// Parses `args` (without the program name) against the tree and runs the
// matched command. Returns the parser's error text, if any. Adds the help
// command, the completion command and the hidden completion protocol
// commands on first use.
std::optional<std::string> Execute(Command& root, const std::vector<std::string>& args);

// Shows the help of `c` exactly as its help option would (adds "-h, --help"
// to it first when missing).
void ShowHelp(Command& c);

// Values as the parser reads them; the error texts are the ones users see.
std::string ParseBool(const std::string& text, bool& out);
std::string ParseInt(const std::string& text, std::int64_t& out);

// The text in double quotes with backslash escapes for quotes, backslashes
// and control characters (the %q form of the parser's messages).
std::string Quote(std::string_view text);

// Child commands whose name starts with `typed`, letter case ignored, in attach order.
std::vector<std::string> SuggestionsFor(const Command& c, const std::string& typed);

}  // namespace qrn::cli
