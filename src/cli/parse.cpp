// Reading a command line: finding the command, reading its options, checking
// arguments and options, and running it.
#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <utility>

#include "cli/cli.hpp"
#include "cli/internal.hpp"

namespace qrn::cli::detail {
namespace {

// Turns a list of words into the run of one command. Execute adds the built-in commands and
// options, lets Find walk down the command tree, and has ParseFlags store option values through
// each flag's set function. The changed mark that setValue leaves on a flag is what the later
// help, version, required and group checks read. Errors travel back as text, where empty means
// success. Letters are looked up here in the command's own options first, then in the persistent
// options of the command and its parents, nearest first.
Flag* findShort(const Command& c, char ch) {
  if (Flag* f = c.localFlags.LookupShort(ch)) return f;
  for (const Command* p = &c; p != nullptr; p = p->parent) {
    if (Flag* f = p->persistentFlags.LookupShort(ch)) return f;
  }
  return nullptr;
}

// True when the option may stand without a value and so leaves the next word alone. An unknown
// option (null) gives false, which makes the callers skip the word after it.
bool takesNoValue(const Flag* f) { return f != nullptr && !f->noOptDefVal.empty(); }

// The words of `args` that are not options or option values: the candidates
// for subcommand names. An unknown long option is assumed to take a value.
std::vector<std::string> stripFlags(const std::vector<std::string>& args, const Command& c) {
  std::vector<std::string> commands;
  size_t i = 0;
  while (i < args.size()) {
    const std::string& s = args[i++];
    if (s == "--") break;
    const bool longNoEq = s.starts_with("--") && s.find('=') == std::string::npos;
    const bool shortAlone = !longNoEq && s.size() == 2 && s[0] == '-' && s.find('=') == std::string::npos;
    // Only a bare "--name" or "-x" can use up the next word; "--name=v", "-xv" and groups such as
    // "-ab" are stepped over alone.
    if ((longNoEq && !takesNoValue(c.FindFlag(s.substr(2)))) || (shortAlone && !takesNoValue(findShort(c, s[1])))) {
      // The option's value follows; when nothing would remain after it, stop.
      if (args.size() - i <= 1) break;
      // For {--out, f, run}, with --out needing a value, i is 1 and two words remain, so f is
      // skipped and run is kept. For {--out, f} one word remains and the loop has already ended.
      ++i;
      continue;
    }
    // Empty words and a lone "-" are not taken as command names.
    if (!s.empty() && s[0] != '-') commands.push_back(s);
  }
  return commands;
}

// Children are tried in their stored order, and the first whose name or alias matches wins. Null
// means the word is an argument rather than a subcommand.
Command* findNext(Command& c, const std::string& name) {
  for (auto& ch : c.Children()) {
    if (ch->Name() == name) return ch.get();
    if (std::find(ch->aliases.begin(), ch->aliases.end(), name) != ch->aliases.end()) return ch.get();
  }
  return nullptr;
}

// `args` without the first occurrence of `name` that is a command word.
std::vector<std::string> argsMinusFirst(const Command& c, const std::vector<std::string>& args,
                                        const std::string& name) {
  std::vector<std::string> out = args;
  for (size_t pos = 0; pos < out.size(); ++pos) {
    const std::string& s = out[pos];
    if (s == "--") break;
    // The skipping has to agree with stripFlags, or the wrong word would go: in {--out, build,
    // build} the first "build" is the value of --out, and the second is the one erased.
    if (s.starts_with("--") && s.find('=') == std::string::npos && !takesNoValue(c.FindFlag(s.substr(2)))) {
      ++pos;  // skip the option's value
      continue;
    }
    if (!s.starts_with("--") && s.starts_with("-") && s.find('=') == std::string::npos && s.size() == 2 &&
        !takesNoValue(findShort(c, s[1]))) {
      ++pos;
      continue;
    }
    if (s == name) {
      out.erase(out.begin() + static_cast<long>(pos));
      break;
    }
  }
  return out;
}

std::string setValue(Flag& f, const std::string& value) {
  // A flag without a set function accepts any value and is only marked as changed.
  std::string err = f.set ? f.set(value) : std::string();
  if (!err.empty()) {
    const std::string label = f.shorthand.empty() ? "--" + f.name : "-" + f.shorthand + ", --" + f.name;
    return "invalid argument " + Quote(value) + " for " + Quote(label) + " flag: " + err;
  }
  f.changed = true;
  return {};
}

}  // namespace

// Goes down one level per round until no word names a child, so the result is at least the root
// and never null. With a command a that has a child b, {a, b, x} ends at b with x in rest. Options
// and "--" stay in rest for ParseFlags.
Command* Find(Command& root, const std::vector<std::string>& args, std::vector<std::string>& rest) {
  Command* c = &root;
  std::vector<std::string> a = args;
  for (;;) {
    const auto words = stripFlags(a, *c);
    if (words.empty()) break;
    Command* next = findNext(*c, words[0]);
    if (next == nullptr) break;
    // The word must be removed with the options of the command that found it, so this comes before
    // c moves down.
    a = argsMinusFirst(*c, a, words[0]);
    c = next;
  }
  rest = std::move(a);
  return c;
}

Parsed ParseFlags(Command& c, const std::vector<std::string>& args) {
  Parsed p;
  size_t i = 0;
  while (i < args.size()) {
    const std::string s = args[i++];
    // A lone "-" and an empty word count as positional.
    if (s.size() < 2 || s[0] != '-') {
      p.positional.push_back(s);
      continue;
    }
    if (s[1] == '-') {
      if (s.size() == 2) {  // "--" ends the options
        p.sawDash = true;
        p.positional.insert(p.positional.end(), args.begin() + static_cast<long>(i), args.end());
        break;
      }
      std::string name = s.substr(2);
      // The word has more than two characters here, so name[0] exists. This refuses "---x" and
      // "--=x".
      if (name[0] == '-' || name[0] == '=') {
        p.error = "bad flag syntax: " + s;
        return p;
      }
      std::string value;
      bool hasValue = false;
      // Only the first "=" splits: "--a=b=c" gives the value "b=c", and "--a=" gives an empty
      // value that still counts as given.
      if (const auto eq = name.find('='); eq != std::string::npos) {
        value = name.substr(eq + 1);
        name.resize(eq);
        hasValue = true;
      }
      Flag* f = c.FindFlag(name);
      if (f == nullptr) {
        p.error = "unknown flag: --" + name;
        return p;
      }
      if (!hasValue) {
        // An option that can stand alone does not look at the next word, so a value for it has to
        // be joined with "=".
        if (!f->noOptDefVal.empty()) {
          value = f->noOptDefVal;
        } else if (i < args.size()) {
          // The next word is taken whatever it looks like, even if it starts with a dash.
          value = args[i++];
        } else {
          p.error = "flag needs an argument: " + s;
          return p;
        }
      }
      // The first error stops the reading; options stored before it keep their new values.
      if (p.error = setValue(*f, value); !p.error.empty()) return p;
      continue;
    }
    // One or more one-letter options: "-df", "-pvalue", "-p value", "-p=value".
    std::string shorts = s.substr(1);
    // Takes one letter per round. In "-vpx", if v can stand alone and p needs a value, v gets its
    // stand-alone value, "px" remains, and p then takes "x" and ends the group.
    while (!shorts.empty()) {
      const char ch = shorts[0];
      Flag* f = findShort(c, ch);
      if (f == nullptr) {
        p.error = "unknown shorthand flag: " + Quote(std::string(1, ch)) + " in -" + shorts;
        return p;
      }
      std::string value;
      std::string remaining = shorts.substr(1);
      if (shorts.size() > 2 && shorts[1] == '=') {
        value = shorts.substr(2);
        remaining.clear();
      } else if (!f->noOptDefVal.empty()) {
        value = f->noOptDefVal;
      } else if (shorts.size() > 1) {
        value = shorts.substr(1);
        remaining.clear();
      } else if (i < args.size()) {
        value = args[i++];
      } else {
        p.error = "flag needs an argument: " + Quote(std::string(1, ch)) + " in -" + shorts;
        return p;
      }
      if (p.error = setValue(*f, value); !p.error.empty()) return p;
      shorts = remaining;
    }
  }
  return p;
}

namespace {

// Adds the parser's own option `name` ("help", "version") to `c`, a switch
// described as "<name> for <command>", with the letter when `c` leaves it free.
void addOwnSwitch(Command& c, const std::string& name, char letter) {
  auto f = std::make_shared<Flag>();
  f->name = name;
  // If the letter is taken, by the command or by a persistent option it inherits, the switch has
  // its long name only.
  if (findShort(c, letter) == nullptr) f->shorthand = std::string(1, letter);
  f->usage = name + " for " + c.Name();
  f->type = "bool";
  f->defValue = "false";
  f->noOptDefVal = "true";
  auto value = std::make_shared<bool>(false);
  // The set function and ownValue share this one bool, which keeps it alive and lets Execute tell
  // "--version" from "--version=false".
  f->set = [value](const std::string& text) { return ParseBool(text, *value); };
  f->ownValue = value;
  c.localFlags.Add(std::move(f));
}

}  // namespace

void EnsureHelpFlag(Command& c) {
  if (c.FindFlag("help") == nullptr) addOwnSwitch(c, "help", 'h');
}

void EnsureVersionFlag(Command& root) {
  if (!root.version.empty() && root.FindFlag("version") == nullptr) addOwnSwitch(root, "version", 'v');
}

std::string CheckArgs(const Command& c, const std::vector<std::string>& args) {
  const int n = static_cast<int>(args.size());
  switch (c.args.kind) {
    case ArgRule::Unset:  // no rule: any words are accepted
    case ArgRule::Any: return {};
    case ArgRule::None:
      // With no arguments allowed, an extra word is most likely a mistyped subcommand, so the
      // message names the first one that way.
      if (n > 0) return "unknown command " + Quote(args[0]) + " for " + Quote(c.CommandPath());
      return {};
    case ArgRule::Exact:
      if (n != c.args.n) return "accepts " + std::to_string(c.args.n) + " arg(s), received " + std::to_string(n);
      return {};
    case ArgRule::Min:
      if (n < c.args.n) {
        return "requires at least " + std::to_string(c.args.n) + " arg(s), only received " + std::to_string(n);
      }
      return {};
    case ArgRule::Max:
      if (n > c.args.n) return "accepts at most " + std::to_string(c.args.n) + " arg(s), received " + std::to_string(n);
      return {};
  }
  return {};
}

std::vector<Flag*> AllFlags(const Command& c) {
  std::vector<Flag*> all = c.LocalFlags();
  const auto inherited = c.InheritedFlags();
  all.insert(all.end(), inherited.begin(), inherited.end());
  // The result is in name order, with own and inherited options mixed, and so are the messages
  // built from it.
  std::sort(all.begin(), all.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
  return all;
}

std::string CheckRequiredFlags(const Command& c) {
  std::string missing;
  for (const Flag* f : AllFlags(c)) {
    // Only a value that was set counts; a default does not meet the requirement.
    if (f->required && !f->changed) {
      // The separator closes one quote and opens the next, so a and b come out as "a", "b" between
      // the outer quotes.
      if (!missing.empty()) missing += "\", \"";
      missing += f->name;
    }
  }
  return missing.empty() ? std::string() : "required flag(s) \"" + missing + "\" not set";
}

std::string CheckFlagGroups(const Command& c) {
  // group key (names joined by spaces) -> names that were set
  std::map<std::string, std::set<std::string>> groups;
  for (const Flag* f : AllFlags(c)) {
    for (const auto& g : f->exclusiveGroups) {
      auto& set = groups[g];
      if (f->changed) set.insert(f->name);
    }
  }
  for (const auto& [key, set] : groups) {
    // None or one set is fine. The map is ordered by key, so when several groups clash the first
    // key in text order is the one reported.
    if (set.size() < 2) continue;
    std::string names;
    for (const auto& n : set) names += (names.empty() ? "" : " ") + n;
    return "if any flags in the group [" + key + "] are set none of the others can be; [" + names + "] were all set";
  }
  return {};
}

}  // namespace qrn::cli::detail

namespace qrn::cli {

// Returns an error text for the caller to show, or no value when the run, a help text, a version
// or a completion request was handled.
std::optional<std::string> Execute(Command& root, const std::vector<std::string>& args) {
  using namespace detail;
  if (!root.Children().empty()) {
    // These must be in the tree before Find runs, or "help" would not be recognised as a command.
    // A root without subcommands does not get them.
    AddHelpCommand(root);
    AddCompletionCommand(root);
  }
  // Also has to come before Find: an unknown long option is assumed to take a value, so the word
  // after "--version" would be skipped.
  EnsureVersionFlag(root);
  // Handled before any parsing, since the words belong to a line that is still being typed.
  if (!args.empty() && (args[0] == "__complete" || args[0] == "__completeNoDesc")) {
    RunCompletionRequest(root, {args.begin() + 1, args.end()}, args[0] == "__complete");
    return std::nullopt;
  }
  std::vector<std::string> rest;
  Command& c = *Find(root, args, rest);

  // Without this ParseFlags would refuse "--help" as unknown. A command with disableFlagParsing
  // gets its words untouched, options included.
  if (!c.disableFlagParsing) EnsureHelpFlag(c);
  std::vector<std::string> positional = rest;
  if (!c.disableFlagParsing) {
    Parsed p = ParseFlags(c, rest);
    if (!p.error.empty()) return p.error;
    positional = std::move(p.positional);
    // Comes before the argument and required-option checks, so help can be asked for on an
    // incomplete line.
    if (const Flag* help = c.FindFlag("help"); help != nullptr && help->changed) {
      c.HelpFunction()(c, args);
      return std::nullopt;
    }
    // Looks at the root's own option only, so a subcommand may use the name "version" for
    // something else.
    if (const Flag* version = c.parent == nullptr ? c.localFlags.Lookup("version") : nullptr;
        version != nullptr && version->changed && version->ownValue && *version->ownValue && !c.version.empty()) {
      // Words that name no command are refused as they are without the switch.
      if (auto err = CheckArgs(c, positional); !err.empty()) return err;
      const std::string text = c.version + "\n";
      std::fwrite(text.data(), 1, text.size(), stdout);
      return std::nullopt;
    }
  }
  if (!c.Runnable()) {
    c.HelpFunction()(c, args);
    return std::nullopt;
  }
  if (auto err = CheckArgs(c, positional); !err.empty()) return err;
  // Only the nearest persistentPreRun is called, starting with the command itself. It runs before
  // the two option checks below, so its effects remain even if they refuse the line.
  for (Command* p = &c; p != nullptr; p = p->parent) {
    if (p->persistentPreRun) {
      p->persistentPreRun(c, positional);
      break;
    }
  }
  if (auto err = CheckRequiredFlags(c); !err.empty()) return err;
  if (auto err = CheckFlagGroups(c); !err.empty()) return err;
  c.run(c, positional);
  return std::nullopt;
}

}  // namespace qrn::cli
