// The "dm" tree. Collections are declared in the table below; the resource
// builder makes their commands.
#include "qrn/dm/dm.hpp"

#include "complete/dm.hpp"
#include "qrn/dm/resource.hpp"

namespace qrn::commands::dm {
namespace {

using M = Member;
namespace known = complete::dm;

std::vector<Collection> adminCollections() {
  return {
      {"qrn.dm.admin.roles",
       "roles",
       "role",
       "/admin/roles",
       "<role-name>",
       known::KnownRoles,
       {M::Get, M::Set, M::SetAll, M::Delete}},
  };
}

std::unique_ptr<cli::Command> buildAdmin() {
  std::vector<std::unique_ptr<cli::Command>> children;
  for (const auto& c : adminCollections()) children.push_back(BuildCollection(c));
  return BuildGroup("qrn.dm.admin", "admin", std::move(children));
}

}  // namespace

std::unique_ptr<cli::Command> Build() {
  std::vector<std::unique_ptr<cli::Command>> children;
  children.push_back(buildAdmin());
  return BuildGroup("qrn.dm", "dm", std::move(children));
}

}  // namespace qrn::commands::dm
