#include "qrn/dm/workflows/start.hpp"

#include <cstdio>

#include "api/api.hpp"
#include "complete/dm.hpp"
#include "i18n/i18n.hpp"
#include "io/io.hpp"
#include "pr/pr.hpp"
#include "utils/utils.hpp"

namespace qrn::commands::dm::workflows {

const std::vector<StartField>& StartFields() {
  using namespace rows;
  static const std::vector<StartField> fields = {
      {Required(Text("start-event-name")), "startEventName"},
      {Text("startup-application-name"), "startupApplicationName"},
      {Text("selection-filter"), "selectionFilter"},
      {Text("parent-record-selection-filter"), "parentRecordSelectionFilter"},
      {TextIn("priority", {"LOW", "NORMAL", "HIGH", "CRITICAL"}), "priority"},
      {Text("due-date"), "dueDate"},
      {Text("comment"), "comment"},
      {Text("description"), "description"},
      {TextFrom("next-task-assignee", complete::dm::KnownUsers), "nextTaskAssignee"},
  };
  return fields;
}

std::vector<std::pair<std::string, std::string>> SentFields(const rows::Invocation& call) {
  std::vector<std::pair<std::string, std::string>> sent;
  for (const StartField& f : StartFields()) {
    std::string value = call.Text(f.option.name);
    if (sent.empty() || !value.empty()) sent.emplace_back(f.field, std::move(value));
  }
  return sent;
}

std::string StartJson(const std::vector<std::pair<std::string, std::string>>& fields) {
  utils::JsonObject body({.open = "{ ", .colon = ": ", .comma = ", "});
  for (const auto& [field, value] : fields) body.Text(field, value);
  return body.Done();
}

void Start(const rows::Invocation& call) {
  const auto [method, url] = call.Request(call.row().request);
  const auto fields = SentFields(call);
  const std::vector<std::string>& attachments = call.List("attachment");
  if (attachments.empty()) {
    std::FILE* out = io::Output();
    api::CallAndAdapt(method, url, api::Body(StartJson(fields)), out);
    return;
  }
  // A line break in a file name would end the part header's line and let
  // the rest of the name write header lines of its own.
  for (const std::string& path : attachments) {
    if (path.find_first_of("\r\n") != std::string::npos)
      pr::Fail(i18n::GetP("qrn.dm.workflows.workflow-definitions.start.attachment-line-break", {{"File", path}}));
  }
  std::FILE* out = io::Output({.alsoRead = attachments});
  api::CallMultiPartAndAdapt(method, url, {fields.begin(), fields.end()}, "attachments", attachments, out);
}

}  // namespace qrn::commands::dm::workflows
