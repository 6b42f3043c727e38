// The help layout and the parser's own "help" command.
#include <algorithm>
#include <cstdio>
#include <string_view>
#include <utility>

#include "cli/cli.hpp"
#include "cli/internal.hpp"

namespace qrn::cli {
namespace {

// Builds a command's help text and writes it out. PrintHelp puts the description before UsageText,
// which gathers usage lines, aliases, examples, subcommands and options, with FlagUsages laying
// out both option sections. ShowHelp adds the help option first, so that the listing can include
// it, then calls the command's HelpFunction. AddHelpCommand gives the root a "help" command that
// looks up its words with Find and either calls the HelpFunction of the command it reached or
// prints a notice and the root's usage to stderr.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string trimRight(std::string s) {
  while (!s.empty() && isSpace(s.back())) s.pop_back();
  return s;
}

// The value word of an option: a name in backquotes inside the description
// wins (and loses its quotes there), otherwise the type's word.
std::pair<std::string, std::string> valueWordAndUsage(const Flag& f) {
  const auto open = f.usage.find('`');
  if (open != std::string::npos) {
    const auto close = f.usage.find('`', open + 1);
    if (close != std::string::npos) {
      std::string name = f.usage.substr(open + 1, close - open - 1);
      std::string usage = f.usage.substr(0, open) + name + f.usage.substr(close + 1);
      // "write to `file` now" gives the word "file" and the text "write to file now".
      return {name, usage};
    }
  }
  // Without a pair of backquotes the text stays as it is, and a bool gets no value word.
  return {f.type == "bool" ? "" : f.type, f.usage};
}

// Whether a word can stand between backquotes as it is: no backquote, no
// control character but tab, valid UTF-8 and no byte order mark.
bool canBackquote(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c == '`' || c == 0x7f || (c < 0x20 && c != '\t')) return false;
      ++i;
      continue;
    }
    // The first byte gives the length of the character: 0xc3 means 2 bytes, 0xe2 means 3 and 0xf0
    // means 4. Zero marks a byte that starts none, such as 0x80.
    const size_t len = (c >= 0xc2 && c < 0xe0) ? 2 : (c >= 0xe0 && c < 0xf0) ? 3 : (c >= 0xf0 && c < 0xf5) ? 4 : 0;
    // The length test has to come before the loop below, which reads len - 1 bytes after this one.
    if (len == 0 || i + len > s.size() || s.substr(i, len) == "\xef\xbb\xbf") return false;
    for (size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

// The words of a help topic as the parser names them in its notice: in square
// brackets, each in backquotes (or in double quotes when it cannot be).
std::string topicText(const std::vector<std::string>& words) {
  std::string out = "[";
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += ' ';
    out += canBackquote(words[i]) ? "`" + words[i] + "`" : Quote(words[i]);
  }
  return out + "]";
}

// Tells whether the default is the plain one for its type, in which case the help leaves out
// "(default ...)". Types not named here count as plain only when the default text is empty.
bool isZeroDefault(const Flag& f) {
  if (f.type == "bool") return f.defValue == "false";
  if (f.type == "int") return f.defValue == "0";
  if (f.type == "stringArray") return f.defValue == "[]";
  return f.defValue.empty();
}

}  // namespace

namespace detail {

std::string FlagUsages(const std::vector<Flag*>& flags) {
  std::vector<std::string> lines;
  size_t maxlen = 0;
  for (const Flag* f : flags) {
    if (f->hidden) continue;
    // Six spaces take the place of "  -x, ", so long names start in the same column with or
    // without a letter.
    std::string line = f->shorthand.empty() ? "      --" + f->name : "  -" + f->shorthand + ", --" + f->name;
    auto [word, usage] = valueWordAndUsage(*f);
    if (!word.empty()) line += " " + word;
    if (!f->noOptDefVal.empty() && !(f->type == "bool" && f->noOptDefVal == "true")) {
      line += f->type == "string" ? "[=\"" + f->noOptDefVal + "\"]" : "[=" + f->noOptDefVal + "]";
    }
    // The NUL marks where the description starts. The second pass needs it, because the column is
    // known only after every line has been measured.
    line += '\0';
    maxlen = std::max(maxlen, line.size());
    line += usage;
    if (!isZeroDefault(*f)) {
      line += f->type == "string" ? " (default " + Quote(f->defValue) + ")" : " (default " + f->defValue + ")";
    }
    lines.push_back(std::move(line));
  }
  std::string out;
  for (const auto& line : lines) {
    const size_t sidx = line.find('\0');
    std::string usage = line.substr(sidx + 1);
    // Later lines of a description line up under its first line.
    std::string indented;
    for (char ch : usage) {
      indented += ch;
      // maxlen counts the NUL too, so descriptions start at column maxlen + 2. If "  -h, --help"
      // (12 characters) is the longest, maxlen is 13, three spaces follow it and later lines are
      // indented by 15.
      if (ch == '\n') indented.append(maxlen + 2, ' ');
    }
    out += line.substr(0, sidx) + " " + std::string(maxlen - sidx, ' ') + " " + indented + "\n";
  }
  return out;
}

}  // namespace detail

namespace detail {

std::string UsageText(const Command& c) {
  std::string out = "Usage:";
  const bool subs = c.HasAvailableSubCommands();
  if (c.Runnable()) out += "\n  " + c.UseLine();
  if (subs) out += "\n  " + c.CommandPath() + " [command]";
  if (!c.aliases.empty()) {
    out += "\n\nAliases:\n  " + c.Name();
    for (const auto& a : c.aliases) out += ", " + a;
  }
  if (!c.example.empty()) out += "\n\nExamples:\n" + c.example;
  if (subs) {
    // The name column is at least 11 wide and grows with the longest child name, counting children
    // that are not listed.
    size_t pad = 11;
    for (const auto& ch : c.Children()) pad = std::max(pad, ch->Name().size());
    out += "\n\nAvailable Commands:";
    for (const Command* ch : c.SortedChildren()) {
      if (!ch->IsAvailable() && !ch->isHelpCommand) continue;
      std::string name = ch->Name();
      name.resize(std::max(pad, name.size()), ' ');
      out += "\n  " + name + " " + ch->short_;
    }
  }
  const auto local = c.LocalFlags();
  if (std::any_of(local.begin(), local.end(), [](const Flag* f) { return !f->hidden; })) {
    // FlagUsages ends with a newline; trimming it leaves exactly one blank line before the next
    // section.
    out += "\n\nFlags:\n" + trimRight(FlagUsages(local));
  }
  const auto inherited = c.InheritedFlags();
  if (std::any_of(inherited.begin(), inherited.end(), [](const Flag* f) { return !f->hidden; })) {
    out += "\n\nGlobal Flags:\n" + trimRight(FlagUsages(inherited));
  }
  if (subs) out += "\n\nUse \"" + c.CommandPath() + " [command] --help\" for more information about a command.";
  return out + "\n";
}

}  // namespace detail

void Command::PrintHelp() const {
  std::string out;
  const std::string& text = long_.empty() ? short_ : long_;
  if (!text.empty()) out += trimRight(text) + "\n\n";
  if (Runnable() || !Children().empty()) out += detail::UsageText(*this);
  std::fwrite(out.data(), 1, out.size(), stdout);
}

void ShowHelp(Command& c) {
  detail::EnsureHelpFlag(c);
  c.HelpFunction()(c, {});
}

namespace detail {

void AddHelpCommand(Command& root) {
  for (const auto& ch : root.Children()) {
    // Execute calls this on every run, so a root that already has a help command must not get a
    // second one.
    if (ch->isHelpCommand) return;
  }
  auto help = std::make_unique<Command>();
  help->use = "help [command]";
  help->short_ = "Help about any command";
  help->long_ = "Help provides help for any command in the application.\nSimply type " + root.Name() +
                " help [path to command] for full details.";
  help->isHelpCommand = true;
  help->validArgsFunction = [](Command& c, const std::vector<std::string>& args, const std::string& toComplete) {
    Completion out;
    out.directive = DirectiveNoFileComp;
    std::vector<std::string> rest;
    Command* target = Find(*c.Root(), args, rest);
    // Offers the children of the command reached so far: after "help a" these are the subcommands
    // of a. A tab separates each name from its description.
    for (const Command* ch : target->SortedChildren()) {
      if ((ch->IsAvailable() || ch->isHelpCommand) && ch->Name().starts_with(toComplete)) {
        out.candidates.push_back(ch->Name() + "\t" + ch->short_);
      }
    }
    return out;
  };
  help->run = [](Command& c, const std::vector<std::string>& args) {
    std::vector<std::string> rest;
    Command* target = Find(*c.Root(), args, rest);
    // Words left over on a command without children are ignored and its help is shown; they count
    // as an unknown topic only where a subcommand could have been meant.
    if (!rest.empty() && !target->Children().empty()) {
      // A word that names no command: the notice and the root's usage, as a
      // hint rather than a failure.
      Command& root = *c.Root();
      EnsureHelpFlag(root);
      const std::string text = "Unknown help topic " + topicText(args) + "\n" + UsageText(root);
      std::fwrite(text.data(), 1, text.size(), stderr);
      return;
    }
    EnsureHelpFlag(*target);
    target->HelpFunction()(*target, args);
  };
  root.Add(std::move(help));
}

}  // namespace detail
}  // namespace qrn::cli
