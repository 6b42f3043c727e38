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

}  // namespace qrn::complete::dm
