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
// Every row below "dg"; made on first use.
const std::vector<rows::Row>& Table();
// The "dg" group; its subtree is made as a run walks into it.
std::unique_ptr<cli::Command> Build();
}  // namespace qrn::commands::dg
