// Job executions: search, read and purge the recorded runs of the module's
// jobs. The filters become a JSON object on the client; what they select is
// the server's business, so nothing in them is checked here.
#include "qrn/dm/admin/job_executions.hpp"

#include <utility>

#include "complete/dm.hpp"
#include "utils/utils.hpp"

namespace qrn::commands::dm::admin {
namespace {

using namespace rows;

// Splits at every `sep`; every piece counts, empty ones included.
std::vector<std::string_view> splitAll(std::string_view text, char sep) {
  // The pieces are views into `text`, not copies, so the string behind it must outlive the result.
  std::vector<std::string_view> out;
  for (;;) {
    const size_t at = text.find(sep);
    // With no separator left, `at` is npos and substr takes the whole rest, so the last piece is
    // stored before the return. "a,,b" gives "a", "" and "b"; "" gives one empty piece, so the
    // result is never empty.
    out.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return out;
    text.remove_prefix(at + 1);
  }
}

std::optional<std::vector<std::string>> listOf(const Invocation& call, std::string_view option) {
  if (!call.Given(option)) return std::nullopt;
  return call.List(option);
}

}  // namespace

std::string searchCriteriaToJson(const JobFilter& f) {
  utils::JsonObject out;
  // The order of this table is the order of the members in the JSON. It holds pointers so that no
  // list is copied.
  const std::pair<const char*, const std::optional<std::vector<std::string>>*> lists[] = {
      {"jobTypes", &f.jobTypes},   {"jobNames", &f.jobNames}, {"jobOwners", &f.jobOwners},
      {"jobStatus", &f.jobStatus}, {"batchIds", &f.batchIds},
  };
  for (const auto& [field, values] : lists)
    if (values->has_value()) out.Json(field, utils::StringArrayToJson(**values));
  if (!f.period.empty()) out.Text("period", f.period);
  return out.Done();
}

std::string sortOptionsToJson(std::string_view sort) {
  // Without this return, splitAll would yield one empty piece and the result would hold a sort
  // item with an empty field.
  if (sort.empty()) return "[]";
  std::string out = "[";
  for (const std::string_view item : splitAll(sort, ',')) {
    const std::vector<std::string_view> parts = splitAll(item, ':');
    if (out.size() > 1) out += ',';
    // "name:desc,id" gives [{"field":"name","direction":"desc"},{"field":"id","direction":"asc"}].
    // "name:" splits into two pieces, so its direction stays empty instead of becoming "asc", and
    // pieces after the second are ignored.
    out += utils::JsonObject().Text("field", parts[0]).Text("direction", parts.size() >= 2 ? parts[1] : "asc").Done();
  }
  return out + "]";
}

std::string SearchBody(std::int64_t offset, std::int64_t limit, const JobFilter& filter, std::string_view sort) {
  utils::JsonObject out;
  if (offset != 0) out.Int("offset", offset);
  if (limit != 0) out.Int("limit", limit);
  // Both members are sent even without filters or sorting, then as {} and [].
  return out.Json("searchCriteria", searchCriteriaToJson(filter)).Json("sortOptions", sortOptionsToJson(sort)).Done();
}

JobFilter FilterOf(const Invocation& call) {
  return {.jobTypes = listOf(call, "job-type"),
          .jobNames = listOf(call, "job-name"),
          .jobOwners = listOf(call, "job-owner"),
          .jobStatus = listOf(call, "job-status"),
          .batchIds = listOf(call, "batch-id"),
          .period = call.Text("period")};
}

std::vector<Opt> PurgeOptions(bool batchIds) {
  using complete::dm::JobStatus;
  using complete::dm::JobTypes;
  std::vector<Opt> out = {TextsIn("job-type", JobTypes()), Texts("job-name"), Texts("job-owner"),
                          TextsIn("job-status", JobStatus())};
  if (batchIds) out.push_back(Texts("batch-id"));
  out.push_back(Required(Text("period")));
  return out;
}

std::vector<Opt> SearchOptions() {
  std::vector<Opt> out = {Int("offset"), Int("limit")};
  // The search takes the purge's filters but must run without a period, so the required mark is
  // cleared on each copy.
  for (Opt& o : PurgeOptions(true)) {
    o.required = false;
    out.push_back(std::move(o));
  }
  out.push_back(Text("sort"));
  return out;
}

std::string SearchBodyOf(const Invocation& call) {
  return SearchBody(call.Int("offset"), call.Int("limit"), FilterOf(call), call.Text("sort"));
}

std::string PurgeBodyOf(const Invocation& call) { return searchCriteriaToJson(FilterOf(call)); }

void AddJobExecutionRows(std::vector<Row>& t) {
  // clang-format off
  Append(t, {
    // A search changes nothing: it passes the read-only guard.
    {.path = "dm admin job-executions", .aliases = {"job-execution"},
     .request = "POST:idempotent {dm}/admin/job-executions/search", .body = Built(SearchBodyOf),
     .options = SearchOptions()},
    {.path = "dm admin job-executions get", .usage = "<uuid>", .args = Exactly(1),
     .request = "GET {dm}/admin/job-executions/{1}"},
    {.path = "dm admin job-executions purge", .request = "POST {dm}/admin/job-executions/purge",
     .body = Built(PurgeBodyOf), .options = PurgeOptions(true), .confirm = true},
  });
  // clang-format on
}

}  // namespace qrn::commands::dm::admin
