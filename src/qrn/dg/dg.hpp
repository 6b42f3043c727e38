#pragma once
// The "dg" tree: harvesting DM data locations into the Data Governance
// catalog, and the result of a harvest run.
#include <memory>
#include <vector>

#include "cli/cli.hpp"
#include "qrn/rows.hpp"

namespace qrn::commands::dg {
// The "dg" group's own row.
const rows::Row& Group();
// Appends the rows of everything below "dg".
void AddRows(std::vector<rows::Row>& table);
// The "dg" group; its subtree is made as a run walks into it.
std::unique_ptr<cli::Command> Build();
}  // namespace qrn::commands::dg
