#pragma once
// The "dm" tree: Data Management administration, dashboards, probes, data
// locations and workflows, all rows of one table.
#include <memory>
#include <vector>

#include "cli/cli.hpp"
#include "qrn/rows.hpp"

namespace qrn::commands::dm {
// Every row below "dm"; made on first use.
const std::vector<rows::Row>& Table();
// The "dm" group; its subtree is made as a run walks into it.
std::unique_ptr<cli::Command> Build();
}  // namespace qrn::commands::dm
