// The "dm dashboards" tree: dashboard applications, their configuration and
// their content as a ZIP archive.
#include "qrn/dm/dashboards/rows.hpp"

#include "complete/dm.hpp"

namespace qrn::commands::dm::dashboards {

using namespace rows;
using namespace complete::dm;
using complete::dm::KnownDashboardApplications;

// Built on the first call and kept until the program ends, so callers may hold the reference.
const Row& Group() {
  static const Row group = {.path = "dm dashboards", .aliases = {"dashboard"}};
  return group;
}

void AddRows(std::vector<Row>& t) {
  // clang-format off
  Append(t, Expand({.path = "dm dashboards applications", .aliases = {"application"}, .url = InDm(collection::kDashboardApplications),
              .item = "<dashboard-name>", .known = KnownDashboardApplications, .members = "get set delete"}));
  Append(t, {
    {.path = "dm dashboards applications export", .usage = "<dashboard-name>", .args = Exactly(1),
     .complete = {From(KnownDashboardApplications)}, .request = "GET " + InDm(collection::kDashboardApplications) + "/{1}/content",
     .transfer = Transfer::Download},
    {.path = "dm dashboards applications import", .usage = "<dashboard-name>", .args = Exactly(1),
     .complete = {From(KnownDashboardApplications)}, .request = "POST " + InDm(collection::kDashboardApplications) + "/{1}/content",
     .body = Input(), .transfer = Transfer::Upload},
  });
  // clang-format on
}

}  // namespace qrn::commands::dm::dashboards
