#pragma once
#include <memory>

#include "cli/cli.hpp"

namespace qrn::commands::dm {
// The "dm" tree: Data Management administration.
std::unique_ptr<cli::Command> Build();
}  // namespace qrn::commands::dm
