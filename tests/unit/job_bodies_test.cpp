// The JSON bodies the job-execution and data-location commands build from
// their options: exact bytes, members only when given, and typed values that
// stay values whatever quotes or backslashes they hold.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "qrn/dm/admin/job_executions.hpp"
#include "qrn/dm/data_locations/bodies.hpp"

namespace {

using namespace qrn::commands::dm;
using admin::JobFilter;
using List = std::vector<std::string>;

// The typed text is split at commas, and each piece at its colons into field and direction.
TEST(JobBodies, SortOptions) {
  // A piece without a colon gets "asc", but one with a colon and nothing after it keeps an empty
  // direction, as ":" shows. Anything after a second colon is dropped. An empty text gives no
  // entries, while "a," gives two, the second with an empty field. Quotes do not protect a comma:
  // the last case is split in the middle of what looks like JSON, and both halves are escaped as
  // ordinary text.
  const std::pair<std::string, std::string> cases[] = {
      {"", "[]"},
      {"startDate:desc,jobName", R"([{"field":"startDate","direction":"desc"},{"field":"jobName","direction":"asc"}])"},
      {"a:desc:x", R"([{"field":"a","direction":"desc"}])"},
      {"a,", R"([{"field":"a","direction":"asc"},{"field":"","direction":"asc"}])"},
      {",", R"([{"field":"","direction":"asc"},{"field":"","direction":"asc"}])"},
      {":", R"([{"field":"","direction":""}])"},
      // Nothing is trimmed, lowered or checked.
      {" a : DESC", R"([{"field":" a ","direction":" DESC"}])"},
      {"a:up", R"([{"field":"a","direction":"up"}])"},
      // A typed quote or backslash stays inside its string; only what JSON
      // requires is escaped.
      {R"(a"b:x\y)", R"([{"field":"a\"b","direction":"x\\y"}])"},
      {"<f>&:d\t", R"([{"field":"<f>&","direction":"d\t"}])"},
      {R"(x","direction":"desc)",
       R"([{"field":"x\"","direction":"asc"},{"field":"\"direction\"","direction":"\"desc"}])"},
  };
  for (const auto& [sort, want] : cases) EXPECT_EQ(admin::sortOptionsToJson(sort), want) << sort;
}

// Each criterion is optional, and one that was not given leaves no member behind, so an empty
// filter is {}.
TEST(JobBodies, SearchCriteria) {
  // An empty list that was given is written as [], and a list holding an empty text as [""]. The
  // period with quotes and a "jobTypes" in it remains a single string and adds no member of its
  // own.
  const std::pair<JobFilter, std::string> cases[] = {
      {{}, "{}"},
      {{.jobStatus = List{"ERROR", "WARNING"}, .period = "after 2 days"},
       R"({"jobStatus":["ERROR","WARNING"],"period":"after 2 days"})"},
      // Fixed member order whatever the order of the options.
      {{.jobTypes = List{"PURGE_JOB"},
        .jobNames = List{"load_%"},
        .jobOwners = List{"al_ce"},
        .jobStatus = List{"DONE"},
        .batchIds = List{"42", "43"},
        .period = "before 3 months"},
       R"({"jobTypes":["PURGE_JOB"],"jobNames":["load_%"],"jobOwners":["al_ce"],"jobStatus":["DONE"],)"
       R"("batchIds":["42","43"],"period":"before 3 months"})"},
      // Given with an empty value is not the same as not given.
      {{.jobNames = List{""}}, R"({"jobNames":[""]})"},
      {{.jobTypes = List{}}, R"({"jobTypes":[]})"},
      {{.batchIds = List{"7"}}, R"({"batchIds":["7"]})"},
      {{.period = R"(after "3" days\)"}, R"({"period":"after \"3\" days\\"})"},
      {{.period = "x\",\"jobTypes\":[\"PURGE_JOB\"]"}, R"({"period":"x\",\"jobTypes\":[\"PURGE_JOB\"]"})"},
      {{.jobOwners = List{"a\"b"}}, R"({"jobOwners":["a\"b"]})"},
  };
  // The expected text doubles as the label of a failing case.
  for (const auto& [filter, want] : cases) EXPECT_EQ(admin::searchCriteriaToJson(filter), want) << want;
}

// Combines paging numbers, criteria and sort options in one body, in that order.
TEST(JobBodies, SearchBody) {
  const JobFilter errors{.jobStatus = List{"ERROR", "WARNING"}, .period = "after 2 days"};
  struct Case {
    std::int64_t offset, limit;
    JobFilter filter;
    std::string sort, want;
  };
  // A zero offset or limit counts as not given and is left out, but -5 is written, so the test is
  // for zero and not for a positive number. The criteria and sort options appear even when empty,
  // as {} and [].
  const Case cases[] = {
      {0, 0, {}, "", R"({"searchCriteria":{},"sortOptions":[]})"},
      {0, 10, errors, "",
       R"({"limit":10,"searchCriteria":{"jobStatus":["ERROR","WARNING"],"period":"after 2 days"},"sortOptions":[]})"},
      {-5, 0, {}, "", R"({"offset":-5,"searchCriteria":{},"sortOptions":[]})"},
      {20,
       5,
       {.batchIds = List{"1"}},
       "startDate:desc",
       R"({"offset":20,"limit":5,"searchCriteria":{"batchIds":["1"]},)"
       R"("sortOptions":[{"field":"startDate","direction":"desc"}]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(admin::SearchBody(c.offset, c.limit, c.filter, c.sort), c.want) << c.want;
}

// Here an empty date means not given, unlike the job filter, where an empty value that was given
// is kept.
TEST(DataLocationBodies, DeploymentHistory) {
  // This body has a blank after its colons and commas, where the job bodies have none. The
  // comparison is by bytes, so that spacing is part of what is checked.
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"A", "B", R"({"minDeploymentDate": "A", "maxDeploymentDate": "B"})"},
      {"", "2024-01-01", R"({"maxDeploymentDate": "2024-01-01"})"},
      {"2024-01-01", "", R"({"minDeploymentDate": "2024-01-01"})"},
      {"", "", "{}"},
      {R"(2024"\)", "", R"({"minDeploymentDate": "2024\"\\"})"},
  };
  for (const auto& [min, max, want] : cases) EXPECT_EQ(data_locations::DeploymentHistoryBody(min, max), want);
}

// An empty timestamp is left out, but both batch ids are written whatever their value.
TEST(DataLocationBodies, Send) {
  // Zero is a real id here, in contrast to the offset and limit of the search body. The pair 0 and
  // -1 goes through as given: the order of the two is not checked.
  const std::tuple<std::string, std::int64_t, std::int64_t, std::string> cases[] = {
      {"", 10, 12, R"({"lowBatchId":10,"highBatchId":12})"},
      {"", 5, 5, R"({"lowBatchId":5,"highBatchId":5})"},
      {"", 0, -1, R"({"lowBatchId":0,"highBatchId":-1})"},
      {"2024-05-01T10:00:00Z", 10, 12,
       R"({"notificationTriggerTimestamp":"2024-05-01T10:00:00Z","lowBatchId":10,"highBatchId":12})"},
      {"a\"b\n", 1, 2, R"({"notificationTriggerTimestamp":"a\"b\n","lowBatchId":1,"highBatchId":2})"},
  };
  for (const auto& [ts, low, high, want] : cases) EXPECT_EQ(data_locations::SendBody(ts, low, high), want);
}

// The model is inserted as text without being parsed or rewritten, so even the line break at its
// end survives and stands before the closing brace.
TEST(DataLocationBodies, DeployEmbedsTheModelAsItIs) {
  EXPECT_EQ(data_locations::DeployBody("ds1", "2.0", "DL1", "{\"entities\":[]}\n"),
            "{ \"dataSourceName\": \"ds1\", \"dataHubModelSchemaVersion\": \"2.0\", \"dataLocationName\": \"DL1\", "
            "\"dataHubModel\": {\"entities\":[]}\n }");
  // The names are values; the model is the user's own JSON.
  EXPECT_EQ(data_locations::DeployBody("d\"s", "v\\1", "D<L>", "[\"x\"]"),
            R"({ "dataSourceName": "d\"s", "dataHubModelSchemaVersion": "v\\1", "dataLocationName": "D<L>", )"
            R"("dataHubModel": ["x"] })");
}

}  // namespace
