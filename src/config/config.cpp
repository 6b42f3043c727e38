// Temporary stand-in until the store lands.
#include "config/config.hpp"

namespace qrn::config {
void Load() {}
void PreRun() {}
void PrepareHelp(cli::Command&) {}
std::vector<std::string> KnownProfiles() { return {}; }
}  // namespace qrn::config
