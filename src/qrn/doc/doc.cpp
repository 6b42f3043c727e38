// The command reference export: every visible command with its descriptions,
// aliases, documentation group and options, for building the user guide.
#include "qrn/doc/doc.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string_view>
#include <vector>

#include "i18n/i18n.hpp"
#include "json/yaml.hpp"
#include "utils/utils.hpp"

namespace qrn::commands::doc {
namespace {

// Columns per nesting level.
constexpr int kStep = 2;

// The catalog text of the nearest "<path>.<suffix>" entry on the command's path.
std::string i18nProperties(cli::Command& c, const std::string& suffix) {
  std::vector<std::string> names;
  // Inserting at the front turns the walk from command to root into a list that starts at the
  // root.
  for (cli::Command* p = &c; p != nullptr; p = p->parent) names.insert(names.begin(), p->Name());
  std::vector<std::string> prefixes;
  std::string prefix;
  // The names qrn, dm, admin give the prefixes "qrn", "qrn.dm" and "qrn.dm.admin".
  for (const auto& n : names) {
    prefix += (prefix.empty() ? "" : ".") + n;
    prefixes.push_back(prefix);
  }
  // The longest prefix is tried first, so a command without an entry of its own takes that of its
  // closest ancestor. With no entry at all the result is empty, and the export then leaves the key
  // out.
  for (auto it = prefixes.rbegin(); it != prefixes.rend(); ++it) {
    std::string text = i18n::Get(*it + "." + suffix);
    if (!text.empty()) return text;
  }
  return {};
}

// The map sorts the options by long name, so the export does not depend on the order in which they
// were registered.
std::map<std::string, DocFlag> buildDocFlags(const cli::FlagSet& set) {
  std::map<std::string, DocFlag> out;
  for (const auto& f : set.All()) {
    if (f->hidden) continue;
    out[f->name] = DocFlag{f->name, f->shorthand, f->usage, f->type, f->defValue};
  }
  return out;
}

DocCommand buildDocCommand(cli::Command& c) {
  DocCommand d;
  for (cli::Command* child : c.SortedChildren()) {
    if (child->hidden || child->Name() == "help-full") continue;
    d.commands[child->Name()] = buildDocCommand(*child);
  }
  d.name = c.Name();
  d.usage = c.use;
  d.aliases = c.aliases;
  d.shortDescription = c.short_;
  d.longDescription = c.long_;
  d.group = i18nProperties(c, "<doc-group>");
  d.flags = buildDocFlags(c.localFlags);
  // The command line was read past the root, so the root's own option set
  // holds its persistent options too.
  if (c.parent == nullptr) {
    for (auto& [name, f] : buildDocFlags(c.persistentFlags)) d.flags.emplace(name, f);
  }
  d.persistentFlags = buildDocFlags(c.persistentFlags);
  d.path = c.CommandPath();
  d.useLine = c.UseLine();
  d.example = c.example;
  d.runnable = c.Runnable();
  return d;
}

// An empty value writes no line at all, so a reader of the export must take a missing key as
// empty.
void text(std::string& out, int column, std::string_view key, std::string_view value) {
  if (value.empty()) return;
  out.append(column, ' ');
  json::AppendYamlKey(out, key, column, kStep);
  out += ' ';
  json::AppendYamlScalar(out, value, column + kStep);
  // A scalar that already ended its own line must not get a second break. The space added above
  // ensures that out is not empty here.
  if (out.back() != '\n') out += '\n';
}

void flags(std::string& out, int column, std::string_view key, const std::map<std::string, DocFlag>& set) {
  if (set.empty()) return;
  out.append(column, ' ');
  json::AppendYamlKey(out, key, column, kStep);
  out += '\n';
  for (const auto& [name, f] : set) {
    out.append(column + kStep, ' ');
    json::AppendYamlKey(out, name, column + kStep, kStep);
    // A bare key would read as null in YAML; the braces keep the option an empty mapping.
    if (f.longName.empty() && f.shortName.empty() && f.description.empty()) {
      out += " {}\n";
      continue;
    }
    out += '\n';
    text(out, column + 2 * kStep, "longName", f.longName);
    text(out, column + 2 * kStep, "shortName", f.shortName);
    text(out, column + 2 * kStep, "description", f.description);
  }
}

// Writes one command's fields from the given column on and calls itself for the children. The keys
// come in this fixed order, with the children before the command's own options.
void write(std::string& out, int column, const DocCommand& d) {
  text(out, column, "name", d.name);
  text(out, column, "usage", d.usage);
  text(out, column, "group", d.group);
  if (!d.aliases.empty()) {
    out.append(column, ' ');
    out += "aliases:\n";
    for (const auto& a : d.aliases) {
      out.append(column + kStep, ' ');
      out += "- ";
      json::AppendYamlScalar(out, a, column + 2 * kStep);
      if (out.back() != '\n') out += '\n';
    }
  }
  text(out, column, "shortDescription", d.shortDescription);
  text(out, column, "longDescription", d.longDescription);
  if (!d.commands.empty()) {
    out.append(column, ' ');
    out += "commands:\n";
    for (const auto& [name, child] : d.commands) {
      out.append(column + kStep, ' ');
      json::AppendYamlKey(out, name, column + kStep, kStep);
      out += '\n';
      // From column 0, a child's name stands at column 2 and its fields at 4; the names of its own
      // children follow at 6.
      write(out, column + 2 * kStep, child);
    }
  }
  flags(out, column, "flags", d.flags);
  flags(out, column, "persistentFlags", d.persistentFlags);
}

}  // namespace

DocCommand Walk(cli::Command& c) { return buildDocCommand(c); }

std::string Export(cli::Command& c) {
  std::string out;
  write(out, 0, Walk(c));
  return out;
}

std::unique_ptr<cli::Command> Build() {
  auto c = std::make_unique<cli::Command>();
  c->use = "doc-yaml";
  c->hidden = true;
  // Always standard output, whatever --output says. A reference cut short
  // must not pass for a whole one.
  c->run = [](cli::Command& self, const std::vector<std::string>&) {
    // Starting from the root gives the whole tree, wherever this command is attached. The text is
    // complete in memory before the first byte is written.
    const std::string yaml = Export(*self.Root());
    // fwrite may only fill the buffer, so a full disk or closed pipe can first show up in fflush;
    // both results have to be checked.
    if (std::fwrite(yaml.data(), 1, yaml.size(), stdout) != yaml.size() || std::fflush(stdout) != 0) {
      throw utils::Unexpected(std::string("cannot write the command reference: ") + std::strerror(errno));
    }
  };
  return c;
}

}  // namespace qrn::commands::doc
