#pragma once
// The root command "qrn": its global options, version, help-full, and every
// command group below it, built bottom-up through the kit.
#include <memory>

#include "cli/cli.hpp"

namespace qrn::commands {
// The whole command tree under the root command "qrn".
std::unique_ptr<cli::Command> BuildRoot();

// The root command's pre-run step: applies --profile for this run, or when
// it is not given QRN_PROFILE, which selects a profile exactly as --profile.
void PreRun();

// Before help is shown for `c` (the parser shows help without the pre-run
// step): applies --profile (or QRN_PROFILE) and puts the current profile's base URL in place
// of "<base-url>" in c's long description.
void PrepareHelp(cli::Command& c);
}  // namespace qrn::commands
