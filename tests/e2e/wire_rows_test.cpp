// Every row of the command tables that sends a request has a case in some
// wire table, one that runs that very command and expects its method and a
// path of its request: a new row without a wire case fails here, before
// anything is run. The tables are read as data (wire_tables.hpp); the
// commands they run are found in the program's own tree, as its parser
// finds them.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "harness.hpp"
#include "qrn/root.hpp"
#include "qrn/rows.hpp"
#include "qrn/tables.hpp"
#include "wire_tables.hpp"

namespace qrn::e2e {
namespace {

const cli::Flag* shortFlag(const cli::Command& c, char letter) {
  for (const cli::Command* at = &c; at != nullptr; at = at->parent) {
    if (const cli::Flag* f = at->localFlags.LookupShort(letter)) return f;
    if (const cli::Flag* f = at->persistentFlags.LookupShort(letter)) return f;
  }
  return nullptr;
}

// The command that `args` runs: the first word that is neither an option
// nor an option's value names a child, and so on down, until a word does
// not (it is then the first positional argument).
const cli::Command& commandOf(const cli::Command& root, const std::vector<std::string>& args) {
  const cli::Command* at = &root;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word == "--") break;
    if (word.size() > 1 && word[0] == '-') {
      const bool isLong = word.starts_with("--");
      if (isLong ? word.find('=') != std::string::npos : word.size() > 2) continue;  // the value is in the word
      const cli::Flag* f = isLong ? at->FindFlag(word.substr(2)) : shortFlag(*at, word[1]);
      if (f == nullptr || f->noOptDefVal.empty()) ++i;  // the next word is its value
      continue;
    }
    const cli::Command* next = nullptr;
    for (const auto& child : at->Children()) {
      if (child->Name() == word || std::ranges::find(child->aliases, word) != child->aliases.end()) next = child.get();
    }
    if (next == nullptr) break;
    at = next;
  }
  return *at;
}

// Whether `path` (from the server's root, raw) is one that the request
// makes: its root and fixed text as written, a value anywhere a placeholder
// stands.
bool fits(const commands::rows::Request& request, const std::string& path) {
  const auto literal = [](const std::string& text) {
    std::string out;
    for (const char c : text) {
      if (std::string_view(".^$|()[]{}*+?\\/").find(c) != std::string_view::npos) out += '\\';
      out += c;
    }
    return out;
  };
  std::string pattern = literal(ExpandRoot("{" + request.root + "}"));
  for (const commands::rows::Piece& p : request.path) pattern += p.Placeholder() ? "[^?#]*" : literal(p.text);
  return std::regex_match(path, std::regex(pattern));
}

std::string lineOf(const WireCase& c) {
  std::string line = "qrn";
  for (const std::string& a : c.args) line += " " + (a.empty() ? "''" : a);
  return line;
}

TEST(WireTables, EveryRowThatSendsHasACase) {
  const auto root = commands::BuildRoot();
  const std::vector<std::vector<WireCase>> tables = wire::All();
  std::map<std::string, std::vector<const WireCase*>> byRow;  // the cases that send, by the command they run
  for (const auto& table : tables) {
    for (const WireCase& c : table) {
      if (!c.wire) continue;
      const std::string path = commandOf(*root, c.args).CommandPath();
      byRow[path.substr(path.find(' ') + 1)].push_back(&c);
    }
  }

  std::set<std::string> sending;
  for (const commands::Table& table : commands::Tables()) {
    std::vector<const commands::rows::Row*> rows = {table.group};
    for (const commands::rows::Row& r : *table.rows) rows.push_back(&r);
    for (const commands::rows::Row* row : rows) {
      if (row->request.empty()) continue;
      sending.insert(row->path);
      const auto cases = byRow.find(row->path);
      if (cases == byRow.end()) {
        ADD_FAILURE() << "No wire table has a case for \"" << row->path << "\" (" << row->request
                      << "): add one to the table of its tree (tests/e2e/wire_tables.hpp).";
        continue;
      }
      const commands::rows::Request request = commands::rows::RequestOf(*row);
      for (const WireCase* c : cases->second) {
        EXPECT_EQ(c->wire->method, request.method) << lineOf(*c);
        EXPECT_TRUE(fits(request, ExpandRoot(c->wire->path)))
            << lineOf(*c) << " expects " << c->wire->path << ", which \"" << row->request << "\" does not make";
      }
    }
  }
  // The other way round: a case that sends runs a row that sends (else the
  // lookup of the command above went astray).
  for (const auto& [path, cases] : byRow)
    EXPECT_TRUE(sending.contains(path)) << lineOf(*cases.front()) << " runs \"" << path << "\", no row that sends";
  EXPECT_GT(sending.size(), 130u) << "the command tables were not walked whole";
}

}  // namespace
}  // namespace qrn::e2e
