// The "dg" tree. Both requests go below the DG REST root ({base}/api/pqg/v1,
// the base URL as stored): the module does not take API keys, so an API-key
// profile is refused by the request layer before anything is sent.
//
// The harvest's source id and the run's URN travel as query values, encoded
// as values: a "&", "=", "+", "%" or "#" in them cannot become another
// parameter.
#include "qrn/dg/dg.hpp"

#include "complete/dm.hpp"

namespace qrn::commands::dg {

using namespace rows;

void AddRows(std::vector<Row>& t) {
  // clang-format off
  Append(t, {
    {.path = "dg harvest"},
    {.path = "dg harvest dm", .args = Exactly(0), .request = "POST {dg}/harvesting/cloud-inner-dm",
     .body = Json(R"({"dmDataloc":{--data-location-name},"includeTables":{--include-tables},)"
                  R"("includeViews":{--include-views},"profiling":{--profiling},)"
                  R"("profilingTableOnly":{--profiling-table-only},"statefulIngestion":{--stateful-ingestion}})"),
     .options = {Required(TextFrom("data-location-name", complete::dm::KnownDataLocations)), Text("dm-source-id"),
                 Flag("include-tables"), Flag("include-views"), Flag("profiling"), Flag("profiling-table-only"),
                 Flag("stateful-ingestion")},
     .query = {{"dmSourceId", "--dm-source-id"}}},
    {.path = "dg harvest status", .args = Exactly(0), .request = "GET {dg}/catalog/openapi/entities/v1/latest",
     .options = {Required(Text("urn"))},
     .query = {{"urns", "--urn", true}, {"aspectNames", "dataHubExecutionRequestResult"}}},
  });
  // clang-format on
}

const Row& Group() {
  static const Row group = {.path = "dg"};
  return group;
}

std::unique_ptr<cli::Command> Build() { return BuildGroup(TableOf<AddRows>, Group()); }

}  // namespace qrn::commands::dg
