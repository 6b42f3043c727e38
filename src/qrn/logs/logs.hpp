#pragma once
// The `logs` command: the platform's log entries in a time window, filtered by
// module, level and text, page by page with a prompt, or followed as they
// arrive.
#include <memory>

#include "cli/cli.hpp"

namespace qrn::commands::logs {

// The command with its options, ready to be attached to the root.
std::unique_ptr<cli::Command> Build();

}  // namespace qrn::commands::logs
