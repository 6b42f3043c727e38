#pragma once
// Names that exist on the server, for shell completion. A listing never fails
// loudly: anything that goes wrong gives an empty list (only the profile and
// authentication checks may end the run).
#include <string>
#include <vector>

namespace qrn::complete::dm {

std::vector<std::string> KnownRoles();

// The "name" of every element of the JSON array answered for `path` below the
// DM REST root, in the server's order.
std::vector<std::string> KnownNames(const std::string& path);

// KnownNames of `prefix` + `value` + `suffix`, where `value` came from the
// user (a scope option, a user name): no names and no request when it is
// empty or may not go into a path (api::ValidPathValue).
std::vector<std::string> KnownNamesAt(const std::string& prefix, const std::string& value, const std::string& suffix);

}  // namespace qrn::complete::dm
