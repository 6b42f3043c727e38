#include "qrn/dm/data_locations/bodies.hpp"

#include <cstdio>

#include "io/io.hpp"
#include "utils/utils.hpp"

namespace qrn::commands::dm::data_locations {

using rows::JsonText;

std::string DeploymentHistoryBody(std::string_view minDate, std::string_view maxDate) {
  std::string out = "{";
  if (!minDate.empty()) out += "\"minDeploymentDate\": " + JsonText(minDate);
  if (!minDate.empty() && !maxDate.empty()) out += ", ";
  if (!maxDate.empty()) out += "\"maxDeploymentDate\": " + JsonText(maxDate);
  return out + "}";
}

std::string DeployBody(std::string_view dataSource, std::string_view schemaVersion, std::string_view dataLocation,
                       std::string_view model) {
  std::string out = "{ ";
  out += "\"dataSourceName\": " + JsonText(dataSource) + ", ";
  out += "\"dataHubModelSchemaVersion\": " + JsonText(schemaVersion) + ", ";
  out += "\"dataLocationName\": " + JsonText(dataLocation) + ", ";
  out += "\"dataHubModel\": ";
  out += model;
  return out + " }";
}

std::string SendBody(std::string_view timestamp, std::int64_t low, std::int64_t high) {
  std::string out = "{";
  if (!timestamp.empty()) out += "\"notificationTriggerTimestamp\":" + JsonText(timestamp) + ",";
  out += "\"lowBatchId\":" + std::to_string(low) + ",";
  out += "\"highBatchId\":" + std::to_string(high);
  return out + "}";
}

std::string DeploymentHistoryBodyOf(const rows::Call& call) {
  return DeploymentHistoryBody(call.Text("min-deployment-date"), call.Text("max-deployment-date"));
}

std::string DeployBodyOf(const rows::Call& call) {
  std::FILE* in = io::Input();
  std::string model;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) model.append(buffer, n);
  if (std::ferror(in)) throw utils::Unexpected("cannot read the model to deploy");
  return DeployBody(call.Text("data-source"), call.Text("schema-version"), call.args().at(0), model);
}

std::string SendBodyOf(const rows::Call& call) {
  return SendBody(call.Text("timestamp"), call.Int("low-batch-id"), call.Int("high-batch-id"));
}

}  // namespace qrn::commands::dm::data_locations
