#pragma once
// Every table of rows in the command tree, with the group row it hangs
// below: what walks the rows as data rather than as commands (the checks of
// every row, the command index, the tests that send values through every
// row). The tree itself is built by the group builders from the same
// tables, on demand.
#include <string_view>
#include <vector>

#include "qrn/rows.hpp"

namespace qrn::commands {

struct Table {
  const rows::Row* group;              // "dm admin": a row of its own, runnable or not
  const std::vector<rows::Row>* rows;  // everything below it, in table order
};

// The tables of "dm" (one per child group) and of "dg".
std::vector<Table> Tables();

// The scope option a row works in, as the tree passes it down
// (rows::ScopeBelow): its own, else that of its parent in its table (the
// group row included); Scope::None when there is none.
rows::Scope ScopeOf(const Table& table, const rows::Row& row);

// The rows, in every table, whose request a `method` request to `url` is
// (rows::Matches): what `qrn api` finds the guards of an endpoint in.
std::vector<const rows::Row*> RowsFor(std::string_view method, std::string_view url);

}  // namespace qrn::commands
