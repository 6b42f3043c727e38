#pragma once
// The rows of the "dm admin" tree.
#include <vector>

#include "qrn/rows.hpp"

namespace qrn::commands::dm::admin {
// Appends the rows of "dm admin" and everything below it.
void AddRows(std::vector<rows::Row>& table);
}  // namespace qrn::commands::dm::admin
