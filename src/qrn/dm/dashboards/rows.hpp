#pragma once
// The rows of the "dm dashboards" tree.
#include <vector>

#include "qrn/rows.hpp"

namespace qrn::commands::dm::dashboards {
// The "dm dashboards" group, and the rows below it.
const rows::Row& Group();
void AddRows(std::vector<rows::Row>& table);
}  // namespace qrn::commands::dm::dashboards
