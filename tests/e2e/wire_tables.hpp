// The wire tables of the suite, as data. Each test file that checks what its
// commands send keeps its table in a function declared here, so that the
// check that every row has a case (wire_rows_test.cpp) reads the command
// lines without running them; the file's own test runs the table.
#pragma once

#include <string>
#include <vector>

#include "harness.hpp"

namespace qrn::e2e::wire {

// The archives the sandbox serves, which the dm admin cases send and expect
// back (empty when only the command lines are read).
struct Archives {
  std::string library, bundle, application, translations;
};

// dm admin, dm dashboards and dm probes (dm_admin_test.cpp).
std::vector<WireCase> DmAdmin(const Archives& archives);
// dm data-locations and the job-execution searches and purges (data_locations_test.cpp).
std::vector<WireCase> DataLocations();
// dm workflows and dg harvest (workflows_test.cpp).
std::vector<WireCase> Workflows();

// Every table above.
inline std::vector<std::vector<WireCase>> All() { return {DmAdmin({}), DataLocations(), Workflows()}; }

}  // namespace qrn::e2e::wire
