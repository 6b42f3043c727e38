#pragma once
// The configuration store: named connection profiles in ~/.qrn/config.yaml and
// the current profile of the run.
#include <string>
#include <vector>

#include "cli/cli.hpp"

namespace qrn::config {

// Reads the configuration file once at start-up, before the command tree is built.
void Load();

// The root command's pre-run step: applies --profile.
void PreRun();

// Before help is shown for `c`: applies --profile and puts the current
// profile's base URL in place of "<base-url>" in c's long description.
void PrepareHelp(cli::Command& c);

// All profile names (completion of --profile and of the profile commands).
std::vector<std::string> KnownProfiles();

}  // namespace qrn::config
