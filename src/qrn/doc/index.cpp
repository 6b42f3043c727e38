// The command index: one line per command of the tree, with what it sends.
#include <map>
#include <string>

#include "qrn/doc/doc.hpp"
#include "qrn/tables.hpp"

namespace qrn::commands::doc {
namespace {

// What a row sends, in the words of the index.
std::string requestOf(const rows::Row& row) {
  if (row.request.empty()) return row.run ? "code" : "group";
  const rows::Request request = rows::RequestOf(row);
  std::string out = request.Text();
  std::string query;
  for (const rows::QueryValue& q : request.query)
    query += (query.empty() ? "" : "&") + q.name + "=" +
             (q.value.kind == rows::Piece::Kind::Option ? "--" + q.value.text : q.value.text);
  if (!query.empty()) out += "; query " + query;
  switch (row.body.kind) {
    case rows::Body::Kind::None: break;
    case rows::Body::Kind::Input: out += "; body the input"; break;
    case rows::Body::Kind::Args: out += "; body the arguments from {" + std::to_string(row.body.from) + "}"; break;
    case rows::Body::Kind::Template: out += "; body " + row.body.text; break;
    case rows::Body::Kind::Fn: out += "; body code"; break;
  }
  if (row.transfer == rows::Transfer::Upload) out += "; archive in";
  if (row.transfer == rows::Transfer::Download) out += "; archive out";
  if (row.confirm) out += "; confirms first";
  if (row.run) out += "; code";
  return out;
}

// Rows by path; a command above rows that is no row itself (such as "dm")
// maps to nullptr: a group.
using Rows = std::map<std::string, const rows::Row*>;

void walk(cli::Command& c, const Rows& byPath, std::string& out) {
  std::string path = c.CommandPath();
  // Drops the root's name: "qrn dm admin" becomes "dm admin", the form in which rows store their
  // paths. A path without a space becomes empty.
  path.erase(0, path.find(' ') == std::string::npos ? path.size() : path.find(' ') + 1);
  // The root gets no line of its own, but its children are still visited below.
  if (c.parent != nullptr) {
    out += path;
    if (c.hidden) out += " (hidden)";
    out += ": ";
    if (const auto it = byPath.find(path); it != byPath.end()) {
      // A null entry must be caught before requestOf, which takes a reference.
      out += it->second != nullptr ? requestOf(*it->second) : "group";
    } else {
      // A command outside the tables has no request to show, so only whether it runs can be told.
      out += c.Runnable() ? "code" : "group";
    }
    out += '\n';
  }
  for (cli::Command* child : c.SortedChildren()) walk(*child, byPath, out);
}

}  // namespace

std::string CommandIndex(cli::Command& root) {
  Rows byPath;
  for (const Table& t : Tables()) {
    byPath[t.group->path] = t.group;
    for (const rows::Row& r : *t.rows) byPath[r.path] = &r;
  }
  for (const Table& t : Tables())
    for (std::string_view p = rows::CommandPath(t.group->path).parent; !p.empty(); p = rows::CommandPath(p).parent)
      byPath.emplace(p, nullptr);
  std::string out =
      "# Every command of qrn, one line each: its path (hidden ones marked), then what it sends:\n"
      "# the request of its row ({dm}, {dm-api}, {dg}, {base}: the roots; {1}: a positional argument;\n"
      "# {--name}: an option), its query values and body; \"code\" for a command with code of its own,\n"
      "# \"group\" for one that only holds others. The parser's own help and completion are not listed.\n"
      "# Made from the command tree; a test compares it with the tree. To make it again:\n"
      "#   cmake --build build --target command-index\n";
  walk(root, byPath, out);
  return out;
}

}  // namespace qrn::commands::doc
