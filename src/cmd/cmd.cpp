#include "cmd/cmd.hpp"

#include <utility>

#include "i18n/i18n.hpp"
#include "pr/pr.hpp"
#include "utils/utils.hpp"

namespace qrn::cmd {
namespace {

// One slot shared by all commands, created on first use. The help wrappers read it when help is
// shown, so it may be filled after the commands were initialised, and an empty slot is skipped.
std::function<void(Command&)>& helpPreparation() {
  static std::function<void(Command&)> prepare;
  return prepare;
}

void check(const Command& c) {
  const std::string prefix = "Command '" + c.Name() + "'";
  if (c.args.kind == cli::ArgRule::Unset) throw utils::Unexpected(prefix + " has no arg specification");
  if (c.short_.empty()) throw utils::Unexpected(prefix + " has no short description");
  if (c.long_.empty()) throw utils::Unexpected(prefix + " has no long description");
}

// Groups answer a missing or unknown subcommand with our own messages; the
// parser returns every other error to the program's entry unprinted.
void fixUnknownSubcommandError(Command& c, bool hasChildren) {
  // The original run function is moved out and captured before c.run is replaced; the wrapper
  // would otherwise have nothing to fall back on.
  cli::RunFunc old = std::move(c.run);
  c.run = [old, hasChildren](Command& self, const std::vector<std::string>& args) {
    // A group with its own run function still works without arguments; only one without it reports
    // a missing subcommand. The code below reads args[0], so it relies on pr::Fail not returning.
    if (args.empty()) {
      if (old) return old(self, args);
      pr::Fail(i18n::GetP("error.missing_subcommand", {{"Command", self.Name()}}));
    }
    // With children, or with no run function at all, a remaining first argument is treated as a
    // mistyped subcommand. A leaf command with a run function takes it as an ordinary argument.
    if (hasChildren || !old) {
      std::string msg = i18n::GetP("error.unknown_subcommand", {{"Subcommand", args[0]}, {"Command", self.Name()}});
      const auto suggestions = cli::SuggestionsFor(self, args[0]);
      if (!suggestions.empty()) {
        msg += "\n\n" + i18n::Get("error.unknown_subcommand_suggestions") + "\n";
        for (const auto& s : suggestions) msg += "\t" + s + "\n";
      }
      pr::Fail(msg);
    }
    old(self, args);
  };
  c.silenceErrors = true;
  c.silenceUsage = true;
}

// The dot is left out on purpose of the set, as it separates the segments. Plain ranges keep the
// result independent of the locale.
bool isSegmentChar(char ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' || ch == '-';
}

// "qrn.dm.admin.long" -> "qrn.dm.admin": drops a final "." and name.
std::string withoutLastSegment(const std::string& key) {
  size_t i = key.size();
  while (i > 0 && isSegmentChar(key[i - 1])) --i;
  // A key without a final ".name" comes back unchanged, as "qrn" does. Callers compare input and
  // result to see that they cannot climb further.
  if (i == key.size() || i == 0 || key[i - 1] != '.') return key;
  return key.substr(0, i - 1);
}

}  // namespace

std::string Examples(std::string_view key) {
  std::string out;
  const std::string text = i18n::Get(key);
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    out += (out.empty() ? "  " : "\n  ") + text.substr(at, end - at);
    at = end + 1;
  }
  return out;
}

namespace {

void setDescriptions(Command& c) {
  if (c.short_.starts_with("qrn.")) c.short_ = i18n::Get(c.short_);
  if (!c.long_.starts_with("qrn.")) return;
  const std::string longKey = c.long_;
  // The examples of a command sit beside its descriptions ("qrn.logs.example").
  if (const std::string exampleKey = withoutLastSegment(longKey) + ".example"; i18n::Has(exampleKey)) {
    c.example = Examples(exampleKey);
  }
  std::string linkKey = withoutLastSegment(longKey) + ".openapi-url";
  c.long_ = i18n::Get(longKey);
  // The nearest REST documentation link on the way up the command path.
  for (;;) {
    const std::string link = i18n::Get(linkKey);
    if (!link.empty()) {
      // Siblings share their link: it is formatted once for all of them.
      static std::string lastLink, lastText;
      if (link != lastLink) {
        lastText = i18n::GetP("misc.openapi-url", {{"URL", link}});
        lastLink = link;
      }
      c.long_ += lastText;
      return;
    }
    const std::string rest = linkKey.substr(0, linkKey.size() - std::string(".openapi-url").size());
    if (rest == "qrn") return;
    const std::string up = withoutLastSegment(rest);
    if (up == rest) return;
    linkKey = up + ".openapi-url";
  }
}

void setHelpCommand(Command& c) {
  // The current help function must be fetched before helpFunc is assigned, or the wrapper could
  // end up calling itself. The wrapper keeps the command's address, so the command must not be
  // moved after this.
  cli::HelpFunc wrapped = c.HelpFunction();
  Command* self = &c;
  c.helpFunc = [wrapped, self](Command& h, const std::vector<std::string>& args) {
    if (helpPreparation()) helpPreparation()(*self);
    wrapped(h, args);
  };
}

// "m|max" gives shorthand m and name max; a pattern without a bar is all name and has no
// shorthand.
std::pair<std::string, std::string> parseFlagPattern(std::string_view pattern) {
  const auto bar = pattern.find('|');
  if (bar == std::string_view::npos) return {"", std::string(pattern)};
  return {std::string(pattern.substr(0, bar)), std::string(pattern.substr(bar + 1))};
}

cli::CompletionFunc fixedList(std::vector<std::string> items) {
  // Returns the whole list whatever has been typed so far; narrowing it to the current word is
  // left to the receiver.
  return [items = std::move(items)](Command&, const std::vector<std::string>&, const std::string&) {
    return cli::Completion{items, cli::DirectiveNoFileComp};
  };
}

cli::CompletionFunc dynamicList(NameSource source) {
  // The source runs at each completion request and not when the flag is declared, so a slow lookup
  // costs nothing in normal runs.
  return [source = std::move(source)](Command&, const std::vector<std::string>&, const std::string&) {
    return cli::Completion{source(), cli::DirectiveNoFileComp};
  };
}

cli::CompletionFunc noneFunc() {
  return [](Command&, const std::vector<std::string>&, const std::string&) { return NoCompletion(); };
}

// Fills in what all flag types share. The setter, default text and completion are left to the
// callers, and a flag needs its setter before it is added to a command.
std::shared_ptr<cli::Flag> newFlag(std::string_view pattern, std::string_view key, const char* type) {
  auto [shortName, longName] = parseFlagPattern(pattern);
  auto f = std::make_shared<cli::Flag>();
  f->name = std::move(longName);
  f->shorthand = std::move(shortName);
  f->usage = i18n::Get(key);
  f->type = type;
  return f;
}

std::shared_ptr<cli::Flag> boolFlag(std::string_view pattern, bool& var, std::string_view key) {
  auto f = newFlag(pattern, key, "bool");
  f->defValue = var ? "true" : "false";
  f->noOptDefVal = "true";
  f->set = [&var](const std::string& v) { return cli::ParseBool(v, var); };
  return f;
}

std::shared_ptr<cli::Flag> stringFlag(std::string_view pattern, std::string& var, std::string_view key,
                                      cli::CompletionFunc completion) {
  auto f = newFlag(pattern, key, "string");
  f->defValue = var;
  f->set = [&var](const std::string& v) {
    var = v;
    return std::string();
  };
  f->completion = std::move(completion);
  return f;
}

std::shared_ptr<cli::Flag> arrayFlag(std::string_view pattern, std::vector<std::string>& var, std::string_view key,
                                     cli::CompletionFunc completion) {
  auto f = newFlag(pattern, key, "stringArray");
  std::string def = "[";
  // The default is shown as one bracketed text: a and b give [a,b], an empty list gives [].
  for (size_t i = 0; i < var.size(); ++i) def += (i ? "," : "") + var[i];
  f->defValue = def + "]";
  // The first occurrence replaces the default list; values are never split.
  auto first = std::make_shared<bool>(true);
  // The marker sits behind a shared pointer because std::function copies its captures: copies of
  // the setter must agree on whether the default is gone. With default a, the values b and c leave
  // b, c and not a, b, c.
  f->set = [&var, first](const std::string& v) {
    if (*first) var.clear();
    *first = false;
    var.push_back(v);
    return std::string();
  };
  f->completion = std::move(completion);
  return f;
}

// A misspelt name is a programming error and throws. The reference points into the flag set, which
// keeps owning the flag.
cli::Flag& lookup(const cli::FlagSet& set, const std::string& name) {
  cli::Flag* f = set.Lookup(name);
  if (f == nullptr) throw utils::Unexpected("no such flag -" + name);
  return *f;
}

}  // namespace

// Stores the text keys untranslated and checks nothing; both happen in Init or InitLazy.
std::unique_ptr<Command> New(std::string use, std::string shortKey, std::string longKey, cli::ArgRule args,
                             cli::RunFunc run) {
  auto c = std::make_unique<Command>();
  c->use = std::move(use);
  c->short_ = std::move(shortKey);
  c->long_ = std::move(longKey);
  c->args = args;
  c->run = std::move(run);
  return c;
}

// Does not descend into the children, so each must have been initialised itself. The check comes
// first, so an incomplete command throws before anything is changed. An argument completion set
// beforehand is kept; otherwise file names are switched off.
void Init(Command& c, std::vector<std::unique_ptr<Command>> children) {
  check(c);
  const bool hasChildren = !children.empty();
  for (auto& ch : children) c.Add(std::move(ch));
  fixUnknownSubcommandError(c, hasChildren);
  setDescriptions(c);
  setHelpCommand(c);
  if (!c.validArgsFunction) c.validArgsFunction = noneFunc();
}

void InitLazy(Command& c, std::function<std::vector<std::unique_ptr<Command>>()> children) {
  check(c);
  c.lazyChildren = std::move(children);
  // The children are not built yet and cannot be counted, so the command is treated as a group
  // even if the function later returns none.
  fixUnknownSubcommandError(c, true);
  setDescriptions(c);
  setHelpCommand(c);
  if (!c.validArgsFunction) c.validArgsFunction = noneFunc();
}

void SetHelpPreparation(std::function<void(Command&)> prepare) { helpPreparation() = std::move(prepare); }

cli::Completion NoCompletion() { return {{}, cli::DirectiveNoFileComp}; }

cli::CompletionFunc FirstArgFrom(NameSource source) {
  return [source = std::move(source)](Command&, const std::vector<std::string>& args, const std::string&) {
    // args holds the arguments already given before the current word. Once there is one, the
    // source is not asked again.
    if (!args.empty()) return NoCompletion();
    return cli::Completion{source(), cli::DirectiveNoFileComp};
  };
}

void FlagBool(Command& c, std::string_view pattern, bool& var, std::string_view key) {
  auto f = boolFlag(pattern, var, key);
  f->completion = noneFunc();
  c.localFlags.Add(f);
}

void PersistentFlagBool(Command& c, std::string_view pattern, bool& var, std::string_view key) {
  auto f = boolFlag(pattern, var, key);
  f->completion = noneFunc();
  c.persistentFlags.Add(f);
}

void FlagInt(Command& c, std::string_view pattern, std::int64_t& var, std::string_view key) {
  auto f = newFlag(pattern, key, "int");
  f->defValue = std::to_string(var);
  // A number that fails to parse returns its message and leaves the default in var.
  f->set = [&var](const std::string& v) { return cli::ParseInt(v, var); };
  f->completion = noneFunc();
  c.localFlags.Add(f);
}

void FlagString(Command& c, std::string_view pattern, std::string& var, std::string_view key) {
  c.localFlags.Add(stringFlag(pattern, var, key, noneFunc()));
}

void FlagStringSC(Command& c, std::string_view pattern, std::string& var, std::string_view key,
                  std::vector<std::string> choices) {
  c.localFlags.Add(stringFlag(pattern, var, key, fixedList(std::move(choices))));
}

void FlagStringDC(Command& c, std::string_view pattern, std::string& var, std::string_view key, NameSource source) {
  c.localFlags.Add(stringFlag(pattern, var, key, dynamicList(std::move(source))));
}

void PersistentFlagString(Command& c, std::string_view pattern, std::string& var, std::string_view key) {
  c.persistentFlags.Add(stringFlag(pattern, var, key, noneFunc()));
}

void PersistentFlagStringDC(Command& c, std::string_view pattern, std::string& var, std::string_view key,
                            NameSource source) {
  c.persistentFlags.Add(stringFlag(pattern, var, key, dynamicList(std::move(source))));
}

void PersistentFlagFile(Command& c, std::string_view pattern, std::string& var, std::string_view key) {
  // No completion function: the shell completes file names itself.
  c.persistentFlags.Add(stringFlag(pattern, var, key, nullptr));
}

void FlagStringArray(Command& c, std::string_view pattern, std::vector<std::string>& var, std::string_view key) {
  c.localFlags.Add(arrayFlag(pattern, var, key, noneFunc()));
}

void FlagStringArraySC(Command& c, std::string_view pattern, std::vector<std::string>& var, std::string_view key,
                       std::vector<std::string> choices) {
  c.localFlags.Add(arrayFlag(pattern, var, key, fixedList(std::move(choices))));
}

// Searches the local flags only; a flag declared as persistent throws here and needs the function
// below.
void MarkFlagRequired(Command& c, const std::string& name) { lookup(c.localFlags, name).required = true; }

void MarkPersistentFlagRequired(Command& c, const std::string& name) {
  lookup(c.persistentFlags, name).required = true;
}

void MarkFlagsMutuallyExclusive(Command& c, const std::vector<std::string>& names) {
  std::string group;
  // The names joined by spaces identify the group: a, b and c give "a b c". Each member stores the
  // same text, and a flag may belong to several groups.
  for (const auto& n : names) group += (group.empty() ? "" : " ") + n;
  for (const auto& n : names) {
    cli::Flag* f = c.FindFlag(n);
    if (f == nullptr) {
      throw utils::Unexpected("Failed to find flag " + cli::Quote(n) +
                              " and mark it as being part of mutually exclusive flag group");
    }
    f->exclusiveGroups.push_back(group);
  }
}

}  // namespace qrn::cmd
