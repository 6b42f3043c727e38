/*
 * Models the command tree and answers what a command can see: its options, its children, its path
 * and its help handler. Upward questions follow parent pointers, which Add and the lazy factory
 * step in Children set when a child is attached. Lazy children are built on first use, so code
 * here reads the list through Children. The raw pointers handed out are borrowed, while the tree
 * and the flag sets keep the objects alive.
 */
#include <algorithm>
#include <cctype>
#include <utility>

#include "cli/cli.hpp"

namespace qrn::cli {

void FlagSet::Add(std::shared_ptr<Flag> f) { flags_.push_back(std::move(f)); }

Flag* FlagSet::Lookup(const std::string& name) const {
  for (const auto& f : flags_) {
    if (f->name == name) return f.get();
  }
  return nullptr;
}

Flag* FlagSet::LookupShort(char c) const {
  for (const auto& f : flags_) {
    if (f->shorthand.size() == 1 && f->shorthand[0] == c) return f.get();
  }
  return nullptr;
}

std::vector<Flag*> FlagSet::Sorted() const {
  std::vector<Flag*> out;
  out.reserve(flags_.size());
  for (const auto& f : flags_) out.push_back(f.get());
  std::sort(out.begin(), out.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
  return out;
}

std::string Command::Name() const {
  // Only the first word names the command: "help [command]" gives "help".
  const auto sp = use.find(' ');
  return sp == std::string::npos ? use : use.substr(0, sp);
}

std::string Command::CommandPath() const { return parent != nullptr ? parent->CommandPath() + " " + Name() : Name(); }

std::string Command::UseLine() const {
  // Ancestors contribute their names, but this command keeps its whole use text, argument hints
  // included.
  std::string line = parent != nullptr ? parent->CommandPath() + " " + use : use;
  // Every command has at least its help option.
  if (line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

Command* Command::Root() {
  Command* c = this;
  while (c->parent != nullptr) c = c->parent;
  return c;
}

bool Command::IsAvailable() const {
  if (hidden || isHelpCommand) return false;
  // Recurses through the children, so a command that cannot run and has only hidden children is
  // unavailable too.
  return Runnable() || HasAvailableSubCommands();
}

bool Command::HasAvailableSubCommands() const {
  const auto& all = Children();
  return std::any_of(all.begin(), all.end(), [](const auto& ch) { return ch->IsAvailable(); });
}

std::vector<Command*> Command::SortedChildren() const {
  std::vector<Command*> out;
  out.reserve(Children().size());
  for (const auto& ch : Children()) out.push_back(ch.get());
  std::stable_sort(out.begin(), out.end(), [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
  return out;
}

Command& Command::Add(std::unique_ptr<Command> child) {
  Children();  // keeps the attach order: lazy children first
  child->parent = this;
  children.push_back(std::move(child));
  // The reference survives later growth of the vector, because the vector holds pointers and the
  // command itself does not move.
  return *children.back();
}

const std::vector<std::unique_ptr<Command>>& Command::Children() const {
  if (lazyChildren) {
    auto make = std::move(lazyChildren);
    // Cleared before make() runs, so a nested call to Children does not build the children a
    // second time.
    lazyChildren = nullptr;
    for (auto& ch : make()) {
      ch->parent = const_cast<Command*>(this);
      children.push_back(std::move(ch));
    }
  }
  return children;
}

Flag* Command::FindFlag(const std::string& name) const {
  // The command's own options win, then the nearest ancestor's persistent ones. A parent's local
  // options are not searched.
  if (Flag* f = localFlags.Lookup(name)) return f;
  for (const Command* c = this; c != nullptr; c = c->parent) {
    if (Flag* f = c->persistentFlags.Lookup(name)) return f;
  }
  return nullptr;
}

std::vector<Flag*> Command::LocalFlags() const {
  std::vector<Flag*> out;
  for (const auto& f : localFlags.All()) out.push_back(f.get());
  for (const auto& f : persistentFlags.All()) {
    if (localFlags.Lookup(f->name) == nullptr) out.push_back(f.get());
  }
  std::sort(out.begin(), out.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
  return out;
}

std::vector<Flag*> Command::InheritedFlags() const {
  std::vector<Flag*> out;
  auto seen = [&](const std::string& name) {
    // Walking outward from the parent, the first option of a name is kept, so a nearer one shadows
    // those further up.
    if (localFlags.Lookup(name) != nullptr || persistentFlags.Lookup(name) != nullptr) return true;
    return std::any_of(out.begin(), out.end(), [&](const Flag* f) { return f->name == name; });
  };
  for (const Command* c = parent; c != nullptr; c = c->parent) {
    for (const auto& f : c->persistentFlags.All()) {
      if (!seen(f->name)) out.push_back(f.get());
    }
  }
  std::sort(out.begin(), out.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
  return out;
}

HelpFunc Command::HelpFunction() const {
  for (const Command* c = this; c != nullptr; c = c->parent) {
    if (c->helpFunc) return c->helpFunc;
  }
  return [](Command& c, const std::vector<std::string>&) { c.PrintHelp(); };
}

std::vector<std::string> SuggestionsFor(const Command& c, const std::string& typed) {
  auto lower = [](std::string s) {
    for (auto& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
  };
  const std::string t = lower(typed);
  std::vector<std::string> out;
  for (const auto& ch : c.Children()) {
    // The match is a prefix match that ignores case: "ST" suggests "status". An empty word matches
    // every available child.
    if (ch->IsAvailable() && lower(ch->Name()).starts_with(t)) out.push_back(ch->Name());
  }
  return out;
}

}  // namespace qrn::cli
