#pragma once
// The "dm" tree: Data Management administration, dashboards, probes, data
// locations and workflows; each child group has a table of rows of its own.
#include <memory>
#include <vector>

#include "cli/cli.hpp"
#include "qrn/rows.hpp"

namespace qrn::commands::dm {
// The child groups of "dm", each with its table of rows.
const std::vector<rows::Subtree>& Subtrees();
// The "dm" group; its subtree is made as a run walks into it.
std::unique_ptr<cli::Command> Build();
}  // namespace qrn::commands::dm
