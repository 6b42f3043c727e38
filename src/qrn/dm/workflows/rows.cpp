// The "dm workflows" tree: the workflow instances and user tasks of one data
// location (named by the tree's own --data-location-name), and starting an
// instance from a workflow definition. The two lists send their filters as
// query values: a text when not empty, a number when not its default (so a
// workflow instance id of 0 is sent, -1 is not).
#include "qrn/dm/workflows/rows.hpp"

#include <string>

#include "complete/dm.hpp"
#include "qrn/dm/workflows/start.hpp"

namespace qrn::commands::dm::workflows {

using namespace rows;
using complete::dm::KnownUsers;

// The scope option sits on the top group because everything below works inside one data location.
// No row further down declares it, yet their paths can all use {--data-location-name}.
const Row& Group() {
  static const Row group = {
      .path = "dm workflows", .aliases = {"workflow"}, .options = {ScopeOption(Scope::Workflows)}};
  return group;
}

// Each parent row is appended before its children. The workflow-definitions row has no request and
// serves only as the parent of start. For the two lists, an option reaches the server only through
// its pair in the query table, so a new filter needs an entry in both places. Listing instances
// with --status KILLED and --limit 20 sends status and $limit and leaves the other five out. The
// step id of retry is different: it is required and goes into the body.
void AddRows(std::vector<Row>& t) {
  // The lists use these prefixes as they are, and the commands on one item add "/{1}" and perhaps
  // an action. Killing instance 42 in location L1 posts to
  // {dm}/workflows/L1/workflow-instances/42/kill.
  const std::string instances = "{dm}/workflows/{--data-location-name}/workflow-instances";
  const std::string tasks = "{dm}/workflows/{--data-location-name}/user-task-instances";
  const std::string definitions = "{dm}/workflows/{--data-location-name}/workflow-definitions";

  // The options of start are collected before the rows because they come from a table that is
  // walked at run time, which a braced list cannot do in place.
  std::vector<Opt> start;
  // Copies each option, so the field table stays whole for later callers.
  for (const StartField& f : StartFields()) start.push_back(f.option);
  // Not one of the start fields, so it is added by hand. It may hold several values, and whether
  // it holds any decides the form of the request body.
  start.push_back(Texts("attachment"));

  // clang-format off
  Append(t, {
    {.path = "dm workflows workflow-definitions", .aliases = {"workflow-definition"}},
    // A JSON body without attachments, a multipart form with them.
    {.path = "dm workflows workflow-definitions start", .usage = "<workflow-definition-name>", .args = Exactly(1),
     .request = "POST " + definitions + "/{1}/start", .options = start, .run = Start},

    {.path = "dm workflows workflow-instances", .aliases = {"workflow-instance"}, .request = "GET " + instances,
     .options = {Text("workflow-definition-name"), TextFrom("initiator-name", KnownUsers),
                 Text("startup-application-name"),
                 TextIn("status", {"IN_PROGRESS", "IN_PROGRESS_WITH_ERRORS", "COMPLETED", "KILLED",
                                   "KILLED_WITH_ERRORS"}),
                 Text("order-by"), Int("offset"), Int("limit")},
     .query = {{"workflowDefinitionName", "--workflow-definition-name"}, {"initiatorName", "--initiator-name"},
               {"startupApplicationName", "--startup-application-name"}, {"status", "--status"},
               {"$orderBy", "--order-by"}, {"$offset", "--offset"}, {"$limit", "--limit"}}},
    {.path = "dm workflows workflow-instances get", .usage = "<workflow-instance-id>", .args = Exactly(1),
     .request = "GET " + instances + "/{1}"},
    {.path = "dm workflows workflow-instances kill", .usage = "<workflow-instance-id>", .args = Exactly(1),
     .request = "POST " + instances + "/{1}/kill"},
    {.path = "dm workflows workflow-instances retry", .usage = "<workflow-instance-id>", .args = Exactly(1),
     .request = "POST " + instances + "/{1}/retry", .body = Json(R"({ "stepInstanceId": {--step-instance-id} })"),
     .options = {Required(Int("step-instance-id"))}},

    {.path = "dm workflows user-task-instances", .aliases = {"user-task-instance"}, .request = "GET " + tasks,
     .options = {Int("workflow-instance-id", -1), Text("workflow-definition-name"), Text("step-name"),
                 TextIn("user-task-status", {"UNASSIGNED", "ASSIGNED", "STARTED", "COMPLETED", "KILLED"}),
                 TextFrom("assignee", KnownUsers), TextFrom("candidate", KnownUsers), Text("order-by"),
                 Int("offset"), Int("limit")},
     .query = {{"workflowInstanceId", "--workflow-instance-id"}, {"workflowDefinitionName", "--workflow-definition-name"},
               {"stepName", "--step-name"}, {"userTaskStatus", "--user-task-status"}, {"assignee", "--assignee"},
               {"candidate", "--candidate"}, {"$orderBy", "--order-by"}, {"$offset", "--offset"},
               {"$limit", "--limit"}}},
    {.path = "dm workflows user-task-instances get", .usage = "<instance-id>", .args = Exactly(1),
     .request = "GET " + tasks + "/{1}"},
    {.path = "dm workflows user-task-instances assign", .usage = "<instance-id>", .args = Exactly(1),
     .request = "POST " + tasks + "/{1}/assign", .body = Json(R"({ "username": {--username} })"),
     .options = {Required(TextFrom("username", KnownUsers))}},
    {.path = "dm workflows user-task-instances release", .usage = "<instance-id>", .args = Exactly(1),
     .request = "POST " + tasks + "/{1}/release"},
    {.path = "dm workflows user-task-instances refresh-candidates", .usage = "<instance-id>", .args = Exactly(1),
     .request = "POST " + tasks + "/{1}/refresh-candidates"},
  });
  // clang-format on
}

}  // namespace qrn::commands::dm::workflows
