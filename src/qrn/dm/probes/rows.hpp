#pragma once
// The rows of the "dm probes" tree.
#include <vector>

#include "qrn/rows.hpp"

namespace qrn::commands::dm::probes {
void AddRows(std::vector<rows::Row>& table);
}  // namespace qrn::commands::dm::probes
