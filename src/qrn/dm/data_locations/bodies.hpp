#pragma once
// The JSON bodies of the data-location commands that take more than a
// template: the deployment-history purge, the model deployment and the
// manual send of a data notification. Values typed by the user are written
// as JSON strings; the layout (spaces, member order) is the server's.
#include <cstdint>
#include <string>
#include <string_view>

#include "qrn/rows.hpp"

namespace qrn::commands::dm::data_locations {

// {"minDeploymentDate": "<min>", "maxDeploymentDate": "<max>"}, each member
// only when its date is not empty; {} with neither.
std::string DeploymentHistoryBody(std::string_view minDate, std::string_view maxDate);

// { "dataSourceName": "..", "dataHubModelSchemaVersion": "..",
// "dataLocationName": "..", "dataHubModel": <model> } with the model's bytes
// as they are: it is itself a JSON value.
std::string DeployBody(std::string_view dataSource, std::string_view schemaVersion, std::string_view dataLocation,
                       std::string_view model);

// {"notificationTriggerTimestamp":"..","lowBatchId":<low>,"highBatchId":<high>},
// the timestamp only when not empty.
std::string SendBody(std::string_view timestamp, std::int64_t low, std::int64_t high);

// Body builders for the rows: the deploy body reads the whole input first.
std::string DeploymentHistoryBodyOf(const rows::Invocation& call);
std::string DeployBodyOf(const rows::Invocation& call);
std::string SendBodyOf(const rows::Invocation& call);

}  // namespace qrn::commands::dm::data_locations
