#pragma once
// The rows of the "dm admin" tree.
#include <vector>

#include "qrn/rows.hpp"

namespace qrn::commands::dm::admin {
// The "dm admin" group.
const rows::Row& Group();
// Appends the rows of everything below "dm admin".
void AddRows(std::vector<rows::Row>& table);
}  // namespace qrn::commands::dm::admin
