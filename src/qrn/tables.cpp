/*
 * Gathers the row tables of both command groups into one list and works out which scope a row
 * inherits. Ancestry is read from the row paths by comparing prefixes, so no row needs a pointer
 * to its parent.
 */
#include "qrn/tables.hpp"

#include <string_view>

#include "qrn/dg/dg.hpp"
#include "qrn/dm/dm.hpp"

namespace qrn::commands {

std::vector<Table> Tables() {
  std::vector<Table> out;
  // Each entry holds addresses, so the group rows and tables must outlive the returned list.
  for (const rows::Subtree& s : dm::Subtrees()) out.push_back({&s.group(), &s.table()});
  out.push_back({&dg::Group(), &rows::TableOf<dg::AddRows>()});
  return out;
}

namespace {

rows::Scope ownScope(const rows::Row& row) {
  for (const rows::Opt& o : row.options)
    if (o.kind == rows::Opt::Kind::Scope) return o.scope;
  return rows::Scope::None;
}

// Whether `path` lies below `above` ("dm a b" below "dm a").
bool below(std::string_view path, std::string_view above) {
  // The space test keeps "dm ab" from counting as below "dm a".
  return path.size() > above.size() && path.starts_with(above) && path[above.size()] == ' ';
}

}  // namespace

rows::Scope ScopeOf(const Table& table, const rows::Row& row) {
  if (const rows::Scope own = ownScope(row); own != rows::Scope::None) return own;
  // The nearest ancestor is the one with the longest path.
  const rows::Row* nearest = nullptr;
  const auto consider = [&](const rows::Row& r) {
    if (below(row.path, r.path) && ownScope(r) != rows::Scope::None &&
        (nearest == nullptr || r.path.size() > nearest->path.size()))
      nearest = &r;
  };
  consider(*table.group);
  for (const rows::Row& r : *table.rows) consider(r);
  return nearest == nullptr ? rows::Scope::None : ownScope(*nearest);
}

}  // namespace qrn::commands
