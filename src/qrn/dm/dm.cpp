#include "qrn/dm/dm.hpp"

#include "qrn/dm/admin/rows.hpp"
#include "qrn/dm/dashboards/rows.hpp"
#include "qrn/dm/probes/rows.hpp"

namespace qrn::commands::dm {

std::unique_ptr<cli::Command> Build() {
  static const rows::Row group = {.path = "dm"};
  // One table per child: a run below "dm admin" makes the admin rows only.
  return rows::BuildGroup(group, {
                                     {admin::Group, rows::TableOf<admin::AddRows>},
                                     {dashboards::Group, rows::TableOf<dashboards::AddRows>},
                                     {probes::Group, rows::TableOf<probes::AddRows>},
                                 });
}

}  // namespace qrn::commands::dm
