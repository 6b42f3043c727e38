#include "qrn/dm/workflows/start.hpp"

#include <cstdio>

#include "api/api.hpp"
#include "i18n/i18n.hpp"
#include "io/io.hpp"
#include "pr/pr.hpp"

namespace qrn::commands::dm::workflows {

const std::vector<StartField>& StartFields() {
  static const std::vector<StartField> fields = {
      {"start-event-name", "startEventName"},
      {"startup-application-name", "startupApplicationName"},
      {"selection-filter", "selectionFilter"},
      {"parent-record-selection-filter", "parentRecordSelectionFilter"},
      {"priority", "priority"},
      {"due-date", "dueDate"},
      {"comment", "comment"},
      {"description", "description"},
      {"next-task-assignee", "nextTaskAssignee"},
  };
  return fields;
}

std::vector<std::pair<std::string, std::string>> SentFields(const rows::Call& call) {
  std::vector<std::pair<std::string, std::string>> sent;
  for (const StartField& f : StartFields()) {
    std::string value = call.Text(f.option);
    if (sent.empty() || !value.empty()) sent.emplace_back(f.field, std::move(value));
  }
  return sent;
}

std::string StartJson(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string body = "{ ";
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) body += ", ";
    body += rows::JsonText(fields[i].first) + ": " + rows::JsonText(fields[i].second);
  }
  return body + "}";
}

void Start(const rows::Call& call) {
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
  std::FILE* out = io::Output(attachments);
  api::CallMultiPartAndAdapt(method, url, {fields.begin(), fields.end()}, "attachments", attachments, out);
}

}  // namespace qrn::commands::dm::workflows
