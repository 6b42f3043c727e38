#pragma once
// The rows of the "dm data-locations" tree.
#include <vector>

#include "qrn/rows.hpp"

namespace qrn::commands::dm::data_locations {
// Appends the rows of "dm data-locations" and everything below it.
// The group row itself.
const rows::Row& Group();
// The rows below it.
void AddRows(std::vector<rows::Row>& table);
}  // namespace qrn::commands::dm::data_locations
