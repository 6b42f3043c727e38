#include "qrn/dm/dm.hpp"

#include "qrn/dm/admin/job_executions.hpp"
#include "qrn/dm/admin/rows.hpp"
#include "qrn/dm/dashboards/rows.hpp"
#include "qrn/dm/data_locations/rows.hpp"
#include "qrn/dm/probes/rows.hpp"
#include "qrn/dm/workflows/rows.hpp"

namespace qrn::commands::dm {

const std::vector<rows::Row>& Table() {
  static const std::vector<rows::Row> table = [] {
    std::vector<rows::Row> t;
    admin::AddRows(t);
    admin::AddJobExecutionRows(t);
    data_locations::AddRows(t);
    dashboards::AddRows(t);
    probes::AddRows(t);
    workflows::AddRows(t);
    return t;
  }();
  return table;
}

std::unique_ptr<cli::Command> Build() {
  static const rows::Row group = {.path = "dm"};
  return rows::BuildGroup(Table, group);
}

}  // namespace qrn::commands::dm
