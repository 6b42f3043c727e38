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

rows::Scope ScopeOf(const Table& table, const rows::Row& row) {
  // Down the tree from the table's group, as the group builders pass it.
  const std::string_view parent = rows::CommandPath(row.path).parent;
  const rows::Row* above = parent == table.group->path ? table.group : nullptr;
  for (const rows::Row& r : *table.rows)
    if (above == nullptr && r.path == parent) above = &r;
  return rows::ScopeBelow(above == nullptr ? rows::Scope::None : ScopeOf(table, *above), row);
}

std::vector<const rows::Row*> RowsFor(std::string_view method, std::string_view url) {
  std::vector<const rows::Row*> out;
  for (const Table& t : Tables()) {
    const auto consider = [&](const rows::Row& r) {
      if (!r.request.empty() && rows::Matches(rows::ParseRequest(r.request), method, url)) out.push_back(&r);
    };
    consider(*t.group);
    for (const rows::Row& r : *t.rows) consider(r);
  }
  return out;
}

}  // namespace qrn::commands
