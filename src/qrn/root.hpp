#pragma once
// The root command "qrn": its global options, version, help-full, and every
// command group below it, built bottom-up through the kit.
#include <memory>

#include "cli/cli.hpp"

namespace qrn::commands {
// The whole command tree under the root command "qrn", bound to option
// values as a fresh process has them (ResetRunState first; each group's
// builder resets its own), so that a tree built again in one process (the
// in-process tests) keeps nothing of an earlier command line.
std::unique_ptr<cli::Command> BuildRoot();

// Puts what a command line writes outside the tree back to its start: the
// global options, whether --profile was given, the scope values.
void ResetRunState();

// The root command's pre-run step: applies --profile for this run, or when
// it is not given QRN_PROFILE, which selects a profile exactly as --profile.
void PreRun();

// Before help is shown for `c` (the parser shows help without the pre-run
// step): applies --profile (or QRN_PROFILE) and puts the current profile's base URL in place
// of "<base-url>" in c's long description.
void PrepareHelp(cli::Command& c);
}  // namespace qrn::commands
