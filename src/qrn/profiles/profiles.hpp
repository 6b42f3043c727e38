#pragma once
// The `profiles` command group: list, select, delete, rename and protect the
// connection profiles of the configuration file.
#include <memory>

#include "cli/cli.hpp"

namespace qrn::commands::profiles {

// The group with its subcommands, ready to be attached to the root.
std::unique_ptr<cli::Command> Build();

}  // namespace qrn::commands::profiles
