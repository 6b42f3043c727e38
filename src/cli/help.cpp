// The help layout and the parser's own "help" command.
#include <algorithm>
#include <cstdio>

#include "cli/cli.hpp"
#include "cli/internal.hpp"

namespace qrn::cli {
namespace {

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
      return {name, usage};
    }
  }
  return {f.type == "bool" ? "" : f.type, f.usage};
}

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
    std::string line = f->shorthand.empty() ? "      --" + f->name : "  -" + f->shorthand + ", --" + f->name;
    auto [word, usage] = valueWordAndUsage(*f);
    if (!word.empty()) line += " " + word;
    if (!f->noOptDefVal.empty() && !(f->type == "bool" && f->noOptDefVal == "true")) {
      line += f->type == "string" ? "[=\"" + f->noOptDefVal + "\"]" : "[=" + f->noOptDefVal + "]";
    }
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
      if (ch == '\n') indented.append(maxlen + 2, ' ');
    }
    out += line.substr(0, sidx) + " " + std::string(maxlen - sidx, ' ') + " " + indented + "\n";
  }
  return out;
}

}  // namespace detail

void Command::PrintHelp() const {
  std::string out;
  const std::string& text = long_.empty() ? short_ : long_;
  if (!text.empty()) out += trimRight(text) + "\n\n";
  const bool subs = HasAvailableSubCommands();
  if (Runnable() || !Children().empty()) {
    out += "Usage:";
    if (Runnable()) out += "\n  " + UseLine();
    if (subs) out += "\n  " + CommandPath() + " [command]";
    if (!aliases.empty()) {
      out += "\n\nAliases:\n  " + Name();
      for (const auto& a : aliases) out += ", " + a;
    }
    if (subs) {
      size_t pad = 11;
      for (const auto& ch : Children()) pad = std::max(pad, ch->Name().size());
      out += "\n\nAvailable Commands:";
      for (const Command* ch : SortedChildren()) {
        if (!ch->IsAvailable() && !ch->isHelpCommand) continue;
        std::string name = ch->Name();
        name.resize(std::max(pad, name.size()), ' ');
        out += "\n  " + name + " " + ch->short_;
      }
    }
    const auto local = LocalFlags();
    if (std::any_of(local.begin(), local.end(), [](const Flag* f) { return !f->hidden; })) {
      out += "\n\nFlags:\n" + trimRight(detail::FlagUsages(local));
    }
    const auto inherited = InheritedFlags();
    if (std::any_of(inherited.begin(), inherited.end(), [](const Flag* f) { return !f->hidden; })) {
      out += "\n\nGlobal Flags:\n" + trimRight(detail::FlagUsages(inherited));
    }
    if (subs) out += "\n\nUse \"" + CommandPath() + " [command] --help\" for more information about a command.";
    out += "\n";
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
}

void ShowHelp(Command& c) {
  detail::EnsureHelpFlag(c);
  c.HelpFunction()(c, {});
}

namespace detail {

void AddHelpCommand(Command& root) {
  for (const auto& ch : root.Children()) {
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
    EnsureHelpFlag(*target);
    target->HelpFunction()(*target, args);
  };
  root.Add(std::move(help));
}

}  // namespace detail
}  // namespace qrn::cli
