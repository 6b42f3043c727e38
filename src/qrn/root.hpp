#pragma once
// The root command "qrn": its global options, version, help-full, and every
// command group below it, built bottom-up through the kit.
#include <memory>

#include "cli/cli.hpp"

namespace qrn::commands {
// The whole command tree under the root command "qrn".
std::unique_ptr<cli::Command> BuildRoot();
}  // namespace qrn::commands
