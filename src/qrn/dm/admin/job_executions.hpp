#pragma once
// Job executions: the rows of the global "dm admin job-executions" tree, and
// the builders of the search and purge bodies that it shares with the
// data-location search and purge (dm data-locations job-executions,
// purge-jobs).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qrn/rows.hpp"

namespace qrn::commands::dm::admin {

// The filters of a search or a purge. A repeatable option that was never
// given has no value at all (its member is left out of the body), which is
// not the same as an empty list of values.
struct JobFilter {
  std::optional<std::vector<std::string>> jobTypes = {}, jobNames = {}, jobOwners = {}, jobStatus = {}, batchIds = {};
  std::string period = {};  // left out when empty
};

// The filter object sent as "searchCriteria" and as a purge's body:
// {"jobTypes":[..],"jobNames":[..],"jobOwners":[..],"jobStatus":[..],"batchIds":[..],"period":".."}
// with only the filters that were given, no spaces; {} without any.
std::string searchCriteriaToJson(const JobFilter& filter);

// The sort list of "--sort": comma-separated items "field[:direction]",
// direction "asc" when missing, nothing trimmed or checked; [] for "".
std::string sortOptionsToJson(std::string_view sort);

// The search body: offset and limit when not 0, the criteria, the sort list.
std::string SearchBody(std::int64_t offset, std::int64_t limit, const JobFilter& filter, std::string_view sort);

// The filters of a command's own options (a command without --batch-id
// sends no "batchIds").
JobFilter FilterOf(const rows::Invocation& call);

// The options of the two searches and of the two purges, with their
// completions; `batchIds` false for the data-location purge.
std::vector<rows::Opt> SearchOptions();
std::vector<rows::Opt> PurgeOptions(bool batchIds);

// Body builders for rows.
std::string SearchBodyOf(const rows::Invocation& call);
std::string PurgeBodyOf(const rows::Invocation& call);

// Appends the rows of "dm admin job-executions" and its subcommands.
void AddJobExecutionRows(std::vector<rows::Row>& table);

}  // namespace qrn::commands::dm::admin
