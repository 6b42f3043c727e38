#include "qrn/dm/data_locations/bodies.hpp"

#include <cstdio>

#include "io/io.hpp"
#include "utils/utils.hpp"

namespace qrn::commands::dm::data_locations {

std::string DeploymentHistoryBody(std::string_view minDate, std::string_view maxDate) {
  utils::JsonObject out({.colon = ": ", .comma = ", "});
  if (!minDate.empty()) out.Text("minDeploymentDate", minDate);
  if (!maxDate.empty()) out.Text("maxDeploymentDate", maxDate);
  return out.Done();
}

std::string DeployBody(std::string_view dataSource, std::string_view schemaVersion, std::string_view dataLocation,
                       std::string_view model) {
  // The model goes in through Json, not Text: quoting it would send a string instead of an object.
  return utils::JsonObject({.open = "{ ", .colon = ": ", .comma = ", ", .close = " }"})
      .Text("dataSourceName", dataSource)
      .Text("dataHubModelSchemaVersion", schemaVersion)
      .Text("dataLocationName", dataLocation)
      .Json("dataHubModel", model)
      .Done();
}

// Both ids are written even when 0. An empty timestamp with 3 and 7 gives
// {"lowBatchId":3,"highBatchId":7}.
std::string SendBody(std::string_view timestamp, std::int64_t low, std::int64_t high) {
  utils::JsonObject out;
  if (!timestamp.empty()) out.Text("notificationTriggerTimestamp", timestamp);
  return out.Int("lowBatchId", low).Int("highBatchId", high).Done();
}

std::string DeploymentHistoryBodyOf(const rows::Invocation& call) {
  return DeploymentHistoryBody(call.Text("min-deployment-date"), call.Text("max-deployment-date"));
}

std::string DeployBodyOf(const rows::Invocation& call) {
  std::FILE* in = io::Input({.json = true});  // the model is a JSON value of the body
  std::string model;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) model.append(buffer, n);
  if (std::ferror(in)) throw utils::Unexpected("cannot read the model to deploy");
  return DeployBody(call.Text("data-source"), call.Text("schema-version"), call.args().at(0), model);
}

std::string SendBodyOf(const rows::Invocation& call) {
  return SendBody(call.Text("timestamp"), call.Int("low-batch-id"), call.Int("high-batch-id"));
}

}  // namespace qrn::commands::dm::data_locations
