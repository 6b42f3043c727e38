#pragma once
// The rows of the "dm workflows" tree.
#include <vector>

#include "qrn/rows.hpp"

namespace qrn::commands::dm::workflows {
// Appends the rows of "dm workflows" and everything below it.
// The group row itself.
const rows::Row& Group();
// The rows below it.
void AddRows(std::vector<rows::Row>& table);
}  // namespace qrn::commands::dm::workflows
