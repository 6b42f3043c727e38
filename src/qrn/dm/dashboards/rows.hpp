#pragma once
// The rows of the "dm dashboards" tree.
#include <vector>

#include "qrn/rows.hpp"

namespace qrn::commands::dm::dashboards {
void AddRows(std::vector<rows::Row>& table);
}  // namespace qrn::commands::dm::dashboards
