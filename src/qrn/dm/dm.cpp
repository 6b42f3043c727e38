/*
 * Puts the "dm" command together from its five child trees. Each child gives a group row and a
 * function that makes its table, and Build hands these pairs to the shared group builder.
 */
#include "qrn/dm/dm.hpp"

#include "qrn/dm/admin/rows.hpp"
#include "qrn/dm/dashboards/rows.hpp"
#include "qrn/dm/data_locations/rows.hpp"
#include "qrn/dm/probes/rows.hpp"
#include "qrn/dm/workflows/rows.hpp"
#include "qrn/rows.hpp"

namespace qrn::commands::dm {

// The pairs hold functions, not rows, so filling this list makes no table.
const std::vector<rows::Subtree>& Subtrees() {
  // One table per child: a run below "dm admin" makes the admin rows only.
  static const std::vector<rows::Subtree> subtrees = {
      {admin::Group, rows::TableOf<admin::AddRows>},
      {data_locations::Group, rows::TableOf<data_locations::AddRows>},
      {dashboards::Group, rows::TableOf<dashboards::AddRows>},
      {probes::Group, rows::TableOf<probes::AddRows>},
      {workflows::Group, rows::TableOf<workflows::AddRows>},
  };
  return subtrees;
}

std::unique_ptr<cli::Command> Build() {
  static const rows::Row group = {.path = "dm"};
  return rows::BuildGroup(group, Subtrees());
}

}  // namespace qrn::commands::dm
