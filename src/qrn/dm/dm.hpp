#pragma once
// The "dm" tree: Data Management administration, dashboards, probes, data
// locations and workflows; each child group has a table of rows of its own.
#include <memory>

#include "cli/cli.hpp"

namespace qrn::commands::dm {
// The "dm" group; its subtree is made as a run walks into it.
std::unique_ptr<cli::Command> Build();
}  // namespace qrn::commands::dm
