#pragma once
// Starting a workflow instance from a definition: a JSON body of the start
// fields, or a multipart form of the same fields with the attachments
// streamed from disk.
#include <string>
#include <utility>
#include <vector>

#include "qrn/rows.hpp"

namespace qrn::commands::dm::workflows {

// The start options and their fields, in the order the body lists them.
struct StartField {
  rows::Opt option;   // Required(Text("start-event-name"))
  const char* field;  // "startEventName"
};
const std::vector<StartField>& StartFields();

// The fields sent, in that order: the start event always (even empty), every
// other one when it is not empty.
std::vector<std::pair<std::string, std::string>> SentFields(const rows::Invocation& call);

// `{ "startEventName": "Begin", "priority": "HIGH"}`: the values as JSON
// strings, ", " between members, no space before the closing brace.
std::string StartJson(const std::vector<std::pair<std::string, std::string>>& fields);

// The run step of `dm workflows workflow-definitions start`.
void Start(const rows::Invocation& call);

}  // namespace qrn::commands::dm::workflows
