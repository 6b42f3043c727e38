#pragma once
#include <memory>

#include "cli/cli.hpp"

namespace qrn::commands {
// The whole command tree under the root command "qrn".
std::unique_ptr<cli::Command> BuildRoot();
}  // namespace qrn::commands
