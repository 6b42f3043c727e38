// The "dm probes" tree: whether the module has started, and whether a data
// location or one of its applications is ready.
#include "qrn/dm/probes/rows.hpp"

namespace qrn::commands::dm::probes {

using namespace rows;

const Row& Group() {
  static const Row group = {.path = "dm probes", .aliases = {"probe"}};
  return group;
}

void AddRows(std::vector<Row>& t) {
  // clang-format off
  Append(t, {
    {.path = "dm probes started", .request = "GET {dm}/probes/started"},
    {.path = "dm probes data-locations", .aliases = {"data-location"}, .options = {ScopeOption(Scope::Probes)}},
    {.path = "dm probes data-locations api", .request = "GET {dm}/probes/data-locations/{--data-location-name}/api"},
    {.path = "dm probes data-locations applications", .usage = "<application-name>", .aliases = {"application"},
     .args = Exactly(1), .request = "GET {dm}/probes/data-locations/{--data-location-name}/applications/{1}"},
  });
  // clang-format on
}

}  // namespace qrn::commands::dm::probes
