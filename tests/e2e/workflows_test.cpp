// The workflow and harvest commands against the sandbox: what goes on the
// wire for each command line (method, path, query, body byte for byte), the
// refusals that send nothing, and the multipart start as it arrived.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "harness.hpp"
#include "terminal.hpp"
#include "wire_tables.hpp"

namespace fs = std::filesystem;

namespace qrn::e2e {

// Each row pairs a command line with the request it must produce, and Fails marks those whose
// request the server turns down. The test WhatEachCommandLineSends runs the rows through
// RunWireTable, while wire::All() builds the same table only to read it, so the function must not
// depend on a sandbox or a file. Paths therefore start with the placeholders {dm} and {dg}, where
// the tests that read the journal themselves use kDmRoot and kDgRoot.
std::vector<WireCase> wire::Workflows() {
  // Hex digits and dashes pass through query encoding unchanged, so the same string serves as the
  // option's value and, joined to "dmSourceId=", as the expected query. The row with "a&b=c+d%e#f"
  // covers the characters that do get encoded.
  const std::string uuid = "0b6c7d1e-2f3a-4b5c-8d9e-0f1a2b3c4d5e";
  // The tail of a harvest body with every flag off, closing brace included. A row puts the opening
  // brace, the dmDataloc member and a comma in front of it. The bodies are compared byte for byte,
  // so the order of the members and the absence of spaces matter.
  const std::string allFalse =
      R"("includeTables":false,"includeViews":false,"profiling":false,"profilingTableOnly":false,)"
      R"("statefulIngestion":false})";
  const std::string dl1 = "{dm}/workflows/DL1";
  const std::string harvest = "{dg}/harvesting/cloud-inner-dm";
  const std::string status = "{dg}/catalog/openapi/entities/v1/latest";
  // A command of the workflows of the data location DL1.
  const auto wf = [](std::vector<std::string> rest) {
    // The location goes last, so that subcommand words and positions stay together in front:
    // {"workflow-instances", "get", "42"} becomes dm workflows workflow-instances get 42
    // --data-location-name DL1.
    std::vector<std::string> args = {"dm", "workflows"};
    args.insert(args.end(), rest.begin(), rest.end());
    args.insert(args.end(), {"--data-location-name", "DL1"});
    return args;
  };
  // The expected queries list their parameters sorted by encoded name, whatever the order of the
  // options: --offset 1 --limit 5 after three filters still gives %24limit=5&%24offset=1 first,
  // since "%" sorts before the letters. A space in a value becomes "+". Some rows use the singular
  // workflow-instance, user-task-instance or workflow-definition, which must reach the same path
  // as the plural.
  std::vector<WireCase> cases = {
      // Lists: a filter goes out when it is not empty (texts) or not its
      // default (numbers: 0, and -1 for the workflow instance id).
      Sends(wf({"workflow-instances"}), Get(dl1 + "/workflow-instances")),
      Sends(wf({"workflow-instance", "--status", "KILLED", "--limit", "20", "--order-by", "startDate desc"}),
            Get(dl1 + "/workflow-instances", "%24limit=20&%24orderBy=startDate+desc&status=KILLED")),
      Sends(wf({"workflow-instances", "--offset", "0", "--limit", "0", "--status", ""}),
            Get(dl1 + "/workflow-instances")),
      Sends(wf({"workflow-instances", "--workflow-definition-name", "WF", "--initiator-name", "demo",
                "--startup-application-name", "stewardship", "--offset", "1", "--limit", "5"}),
            Get(dl1 + "/workflow-instances",
                "%24limit=5&%24offset=1&initiatorName=demo&startupApplicationName=stewardship&workflowDefinitionName="
                "WF")),
      Sends(wf({"user-task-instances"}), Get(dl1 + "/user-task-instances")),
      Sends(wf({"user-task-instances", "--workflow-instance-id", "0"}),
            Get(dl1 + "/user-task-instances", "workflowInstanceId=0")),
      Sends(wf({"user-task-instance", "--workflow-instance-id", "-1"}), Get(dl1 + "/user-task-instances")),
      Sends(wf({"user-task-instances", "--workflow-instance-id", "43", "--workflow-definition-name", "approval",
                "--step-name", "review", "--user-task-status", "ASSIGNED", "--assignee", "bob", "--candidate", "alice",
                "--order-by", "id desc", "--offset", "0", "--limit", "3"}),
            Get(dl1 + "/user-task-instances",
                "%24limit=3&%24orderBy=id+desc&assignee=bob&candidate=alice&stepName=review&userTaskStatus=ASSIGNED&"
                "workflowDefinitionName=approval&workflowInstanceId=43")),
      // One instance or task, and the actions on them.
      Sends(wf({"workflow-instances", "get", "42"}), Get(dl1 + "/workflow-instances/42")),
      Sends(wf({"workflow-instances", "kill", "45"}), Post(dl1 + "/workflow-instances/45/kill")),
      Sends(wf({"workflow-instances", "retry", "43", "--step-instance-id", "431"}),
            Post(dl1 + "/workflow-instances/43/retry", R"({ "stepInstanceId": 431 })")),
      // The server refuses some values; they are sent all the same.
      Sends(wf({"workflow-instances", "retry", "42", "--step-instance-id", "7"}),
            Post(dl1 + "/workflow-instances/42/retry", R"({ "stepInstanceId": 7 })"))
          .Fails(404),
      Sends(wf({"user-task-instances", "get", "10"}), Get(dl1 + "/user-task-instances/10")),
      Sends(wf({"user-task-instances", "assign", "10", "--username", "alice"}),
            Post(dl1 + "/user-task-instances/10/assign", R"({ "username": "alice" })")),
      Sends(wf({"user-task-instances", "release", "13"}), Post(dl1 + "/user-task-instances/13/release")),
      Sends(wf({"user-task-instances", "refresh-candidates", "10"}),
            Post(dl1 + "/user-task-instances/10/refresh-candidates")),
      // Starts as JSON: the start event always, the other fields when given,
      // in the fields' order; values as JSON strings.
      Sends(wf({"workflow-definitions", "start", "WF", "--start-event-name", "Begin"}),
            Post(dl1 + "/workflow-definitions/WF/start", R"({ "startEventName": "Begin"})")),
      Sends(
          wf({"workflow-definition",
              "start",
              "WF",
              "--next-task-assignee",
              "alice",
              "--description",
              "d",
              "--comment",
              "c",
              "--due-date",
              "2025-05-01",
              "--priority",
              "HIGH",
              "--parent-record-selection-filter",
              "p > 1",
              "--selection-filter",
              "a < 3 & b > 4",
              "--startup-application-name",
              "app1",
              "--start-event-name",
              "Begin"}),
          Post(
              dl1 + "/workflow-definitions/WF/start",
              R"({ "startEventName": "Begin", "startupApplicationName": "app1", "selectionFilter": "a < 3 & b > 4", )"
              R"("parentRecordSelectionFilter": "p > 1", "priority": "HIGH", "dueDate": "2025-05-01", "comment": "c", )"
              R"("description": "d", "nextTaskAssignee": "alice"})")),
      Sends(wf({"workflow-definitions", "start", "WF", "--start-event-name", "Begin", "--comment",
                "say \"hi\" \\ tab\there"}),
            Post(dl1 + "/workflow-definitions/WF/start",
                 R"({ "startEventName": "Begin", "comment": "say \"hi\" \\ tab\there"})")),
      Sends(wf({"workflow-definitions", "start", "WF", "--start-event-name", "Begin", "--priority", "URGENT"}),
            Post(dl1 + "/workflow-definitions/WF/start", R"({ "startEventName": "Begin", "priority": "URGENT"})"))
          .Fails(400),
      Sends(wf({"workflow-definitions", "start", "WF", "--start-event-name", ""}),
            Post(dl1 + "/workflow-definitions/WF/start", R"({ "startEventName": ""})"))
          .Fails(400),
      // Harvesting: every member always, flags as true/false; the source
      // id and the URN as query values.
      Sends({"dg", "harvest", "dm", "--data-location-name", "DL1"}, Post(harvest, R"({"dmDataloc":"DL1",)" + allFalse)),
      Sends({"dg", "harvest", "dm", "--data-location-name", "DL1", "--include-tables"},
            Post(harvest, R"({"dmDataloc":"DL1","includeTables":true,"includeViews":false,"profiling":false,)"
                          R"("profilingTableOnly":false,"statefulIngestion":false})")),
      Sends({"dg", "harvest", "dm", "--data-location-name", "DL1", "--dm-source-id", uuid, "--include-tables",
             "--include-views", "--profiling", "--profiling-table-only", "--stateful-ingestion"},
            Post(harvest, R"({"dmDataloc":"DL1","includeTables":true,"includeViews":true,"profiling":true,)"
                          R"("profilingTableOnly":true,"statefulIngestion":true})")
                .Query("dmSourceId=" + uuid)),
      Sends({"dg", "harvest", "dm", "--data-location-name", "D\"L", "--dm-source-id", "a&b=c+d%e#f"},
            Post(harvest, R"({"dmDataloc":"D\"L",)" + allFalse).Query("dmSourceId=a%26b%3Dc%2Bd%25e%23f"))
          .Fails(400),
      Sends({"dg", "harvest", "status", "--urn", "U1"},
            Get(status, "aspectNames=dataHubExecutionRequestResult&urns=U1"))
          .Fails(404),
      Sends({"dg", "harvest", "status", "--urn", "urn:li:x&aspectNames=other"},
            Get(status, "aspectNames=dataHubExecutionRequestResult&urns=urn%3Ali%3Ax%26aspectNames%3Dother"))
          .Fails(404),
  };
  // A login, not an API key: harvesting takes no key. These cases check the
  // wire and the outcome; what the answers render to is checked by the
  // tests of the platform's state below.
  for (WireCase& c : cases) c = c.As(Profile::Password).AnyOut();
  return cases;
}

namespace {

// Full paths for the tests that compare journal entries or set a fault themselves; the table above
// writes the same places with {dm} and {dg}.
const std::string kWorkflows = kDmRoot + "/workflows/DL1";
const std::string kHarvest = kDgRoot + "/harvesting/cloud-inner-dm";

// Labels a failed expectation with its command line. Every word is followed by a space, the last
// one too, so an error text can be streamed right after it. Words are not quoted, so an argument
// that holds spaces cannot be told from several arguments.
std::string joined(const std::vector<std::string>& args) {
  std::string line;
  for (const auto& a : args) line += a + " ";
  return line;
}

// The tests share one sandbox, while each has its own home folder with a configuration. SetUp puts
// both into a known state, run() narrows the journal to one command, and TearDown undoes a change
// of working folder.
class Workflows : public ::testing::Test {
 protected:
  // The sandbox outlives a single test, so what an earlier test started or killed has to go first:
  // fixed ids such as 40 and 46 are expected below. A test that needs another profile overwrites
  // this configuration in its body.
  void SetUp() override {
    sandbox_->Reset();
    home_.WriteConfig(PasswordProfileYaml(*sandbox_));
  }
  // The working folder belongs to the whole process, so a test that called workInHome() would
  // otherwise leave the next one inside its own home. TearDown runs before the members are
  // destroyed, so the process has left the folder by the time home_ goes.
  void TearDown() override { fs::current_path(cwd_); }
  // Attachments are named relative to the working folder, which qrn inherits.
  void workInHome() { fs::current_path(home_.Path()); }
  // Runs qrn with the journal cleared first.
  ProcessResult run(const std::vector<std::string>& args, const std::string& input = "") {
    // Only the journal is emptied, not the sandbox's state: commands run one after the other build
    // on each other, but the requests of a run must be read before the next one starts. The tests'
    // exact request counts depend on this.
    sandbox_->ClearJournal();
    return home_.Qrn(args, input);
  }

  // Points to the shared instance and does not own it.
  Sandbox* sandbox_ = &SharedSandbox();
  Home home_;
  // Taken when the fixture is constructed, before a test body can change the folder, so it is the
  // right place for TearDown to return to.
  fs::path cwd_ = fs::current_path();
};

// ---- the wire ---------------------------------------------------------------------

TEST_F(Workflows, WhatEachCommandLineSends) { RunWireTable(wire::Workflows(), home_); }

// Three kinds of refusal are covered: a required option left out, a wrong number of positions, and
// a command that would POST under --read-only. Each row also fixes the message, so a command that
// stops for another reason does not pass.
TEST_F(Workflows, RefusalsSendNothing) {
  // The attachment exists, so the read-only start that names it can only be refused for being
  // read-only, not for a file that cannot be opened.
  const auto file = home_.WriteFile("a.txt", "a");
  std::vector<WireCase> cases = {
      SendsNothing({"dm", "workflows", "workflow-instances"})
          .Err(UsageError("required flag(s) \"data-location-name\" not set")),
      SendsNothing({"dm", "workflows", "workflow-definitions", "start", "WF", "--start-event-name", "Begin"})
          .Err(UsageError("required flag(s) \"data-location-name\" not set")),
      SendsNothing({"dm", "workflows", "workflow-instances", "retry", "1", "--data-location-name", "DL1"})
          .Err(UsageError("required flag(s) \"step-instance-id\" not set")),
      SendsNothing({"dm", "workflows", "user-task-instances", "assign", "1", "--data-location-name", "DL1"})
          .Err(UsageError("required flag(s) \"username\" not set")),
      SendsNothing({"dm", "workflows", "workflow-definitions", "start", "WF", "--data-location-name", "DL1"})
          .Err(UsageError("required flag(s) \"start-event-name\" not set")),
      SendsNothing({"dm", "workflows", "workflow-instances", "get", "--data-location-name", "DL1"})
          .Err(UsageError("accepts 1 arg(s), received 0")),
      SendsNothing({"dm", "workflows", "user-task-instances", "release", "1", "2", "--data-location-name", "DL1"})
          .Err(UsageError("accepts 1 arg(s), received 2")),
      SendsNothing({"dg", "harvest", "dm"}).Err(UsageError("required flag(s) \"data-location-name\" not set")),
      SendsNothing({"dg", "harvest", "dm", "extra", "--data-location-name", "DL1"})
          .Err(UsageError("accepts 0 arg(s), received 1")),
      SendsNothing({"dg", "harvest", "status"}).Err(UsageError("required flag(s) \"urn\" not set")),
      // Read-only: every POST of these trees; lists and gets still run.
      SendsNothing(
          {"--read-only", "dm", "workflows", "workflow-instances", "kill", "40", "--data-location-name", "DL1"})
          .Err(kReadOnly),
      SendsNothing({"--read-only", "dm", "workflows", "workflow-instances", "retry", "43", "--step-instance-id", "431",
                    "--data-location-name", "DL1"})
          .Err(kReadOnly),
      SendsNothing({"--read-only", "dm", "workflows", "user-task-instances", "assign", "10", "--username", "bob",
                    "--data-location-name", "DL1"})
          .Err(kReadOnly),
      SendsNothing(
          {"--read-only", "dm", "workflows", "user-task-instances", "release", "13", "--data-location-name", "DL1"})
          .Err(kReadOnly),
      SendsNothing({"--read-only", "dm", "workflows", "user-task-instances", "refresh-candidates", "10",
                    "--data-location-name", "DL1"})
          .Err(kReadOnly),
      SendsNothing({"--read-only", "dm", "workflows", "workflow-definitions", "start", "WF", "--start-event-name",
                    "Begin", "--data-location-name", "DL1"})
          .Err(kReadOnly),
      SendsNothing({"--read-only", "dm", "workflows", "workflow-definitions", "start", "WF", "--start-event-name",
                    "Begin", "--attachment", file.string(), "--data-location-name", "DL1"})
          .Err(kReadOnly),
      SendsNothing({"--read-only", "dg", "harvest", "dm", "--data-location-name", "DL1"}).Err(kReadOnly),
  };
  // Harvest commands answer an API key with a refusal of their own (kApiKeysRefused), which would
  // hide the messages expected here, so the rows run with a login.
  for (WireCase& c : cases) c = c.As(Profile::Password);
  RunWireTable(cases, home_);
  // The counterpart to the rows above: with the same --read-only option a list and a get must
  // succeed, which shows that the option stops the writing commands and not the whole tree. Only
  // the exit status matters here.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--read-only", "dm", "workflows", "workflow-instances", "--data-location-name", "DL1"},
           {"--read-only", "dm", "workflows", "user-task-instances", "get", "10", "--data-location-name", "DL1"}}) {
    const auto r = run(args);
    EXPECT_EQ(r.status, 0) << joined(args) << r.err;
  }
}

TEST_F(Workflows, HarvestingNeedsALoginNotAnApiKey) {
  // Replaces the login that SetUp wrote. The journal must then stay entirely empty after both
  // harvest commands, so the refusal has to come before any request.
  home_.WriteConfig(ApiKeyProfileYaml(*sandbox_));
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"dg", "harvest", "dm", "--data-location-name", "DL1"}, {"dg", "harvest", "status", "--urn", "U1"}}) {
    const auto r = run(args);
    EXPECT_EQ(r.status, 1) << joined(args);
    EXPECT_EQ(r.err, kApiKeysRefused);
    EXPECT_TRUE(sandbox_->Journal().empty()) << joined(args);
  }
  // The same profile drives the workflows, below the DM REST root.
  const auto r = run({"dm", "workflows", "workflow-instances", "--data-location-name", "DL1", "--path", "$[0].id"});
  EXPECT_EQ(r.status, 0) << r.err;
  // After the reset, 40 is the id of the first instance that DL1 lists; --path prints the bare
  // value and a line break.
  EXPECT_EQ(r.out, "40\n");
}

TEST_F(Workflows, ABaseUrlEndingInASlashIsKeptAsStored) {
  const std::string yaml = PasswordProfileYaml(*sandbox_);
  const std::string url = sandbox_->Url();
  std::string slashed = yaml;
  // Relies on the profile's text containing the sandbox's URL literally. If it did not, find would
  // return npos and replace would throw, so the test cannot go on with an unchanged profile.
  slashed.replace(slashed.find(url), url.size(), url + "/");
  home_.WriteConfig(slashed);
  const auto r = run({"dg", "harvest", "dm", "--data-location-name", "DL1"});
  EXPECT_EQ(r.status, 0) << r.err;
  const auto sent = PlatformRequests(*sandbox_);
  ASSERT_EQ(sent.size(), 1u);
  // The expected path is kHarvest with one more slash in front: the slash stored at the end of the
  // URL is neither trimmed nor merged with the one that starts the path.
  EXPECT_EQ(sent[0]["path"], "/" + kHarvest);
}

// The commands together on the sandbox: a start makes an instance that the
// list shows and a kill ends; a harvest's URN reports its run.
TEST_F(Workflows, StartListKillAndHarvestStatus) {
  const std::vector<std::string> dl = {"--data-location-name", "SALES"};
  // Runs one step in SALES and returns what it printed. A failing step is reported with its
  // command line but does not end the test, so the steps that others rest on are checked with
  // ASSERT by the caller.
  auto qrn = [&](std::vector<std::string> args) {
    args.insert(args.end(), dl.begin(), dl.end());
    const auto r = run(args);
    EXPECT_EQ(r.status, 0) << joined(args) << r.err;
    return r.out;
  };
  const std::string id = qrn({"dm", "workflows", "workflow-definitions", "start", "approval", "--start-event-name",
                              "Escalate", "--next-task-assignee", "carol", "--path", "$.id"});
  // The sandbox was reset, so the new instance gets a predictable id. The steps below write 46 out
  // literally, which is why a different id ends the test here.
  ASSERT_EQ(id, "46\n");
  // Newest first with a limit of one: the list has to apply the filters and the order before the
  // limit for 46 to be the only id printed.
  EXPECT_EQ(qrn({"dm", "workflows", "workflow-instances", "--workflow-definition-name", "approval", "--status",
                 "IN_PROGRESS", "--order-by", "id desc", "--limit", "1", "--path", "$[*].id"}),
            "46\n");
  EXPECT_EQ(qrn({"dm", "workflows", "user-task-instances", "--assignee", "carol", "--workflow-instance-id", "46",
                 "--path", "$[0].userTaskStatus"}),
            "ASSIGNED\n");
  EXPECT_EQ(qrn({"dm", "workflows", "workflow-instances", "kill", "46", "--path", "$.status"}), "KILLED\n");
  // Killing the instance has to reach its user task too, which was ASSIGNED to carol a step
  // earlier.
  EXPECT_EQ(
      qrn({"dm", "workflows", "user-task-instances", "--workflow-instance-id", "46", "--path", "$[0].userTaskStatus"}),
      "KILLED\n");

  auto r = run({"dg", "harvest", "dm", "--data-location-name", "SALES", "--include-views", "--path", "$.urn"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Cuts the line break that ends the output, since the URN goes back in as an option value and
  // must match exactly.
  const std::string urn = r.out.substr(0, r.out.size() - 1);
  // The wildcard stands for whatever key the answer files the entity under, so the path need not
  // spell out the URN.
  r = run({"dg", "harvest", "status", "--urn", urn, "--path",
           "$.responses.*.aspects.dataHubExecutionRequestResult.value.report"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Harvested data location SALES (views)\n");
}

// ---- the multipart start ------------------------------------------------------------

// `start WF --start-event-name Begin` in DL1, then `more`.
std::vector<std::string> startWf(const std::vector<std::string>& more) {
  std::vector<std::string> args = {
      "dm",   "workflows", "workflow-definitions", "start", "WF", "--data-location-name", "DL1", "--start-event-name",
      "Begin"};
  // The extra words come last, so a caller may end them with an option that still lacks its value
  // and append that later, as AttachmentsThatCannotBeSent does.
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// The header lines of one part, joined by CRLF and without the blank line that ends them, and the
// part's bytes exactly as they arrived.
struct Part {
  std::string headers, content;
};

// Splits a multipart body at its boundary; fails the test when the body does
// not open and close exactly as a form does.
std::vector<Part> parts(const std::string& body, const std::string& boundary) {
  std::vector<Part> out;
  // The CRLF before a boundary belongs to the delimiter, not to the content, so `next` starts with
  // it. With boundary B, the body "--B\r\nH\r\n\r\nx\r\n--B--\r\n" starts reading at 5 and finds
  // `next` at 11; the piece between, "H\r\n\r\nx", gives headers "H" and content "x".
  const std::string open = "--" + boundary + "\r\n", next = "\r\n--" + boundary;
  EXPECT_EQ(body.substr(0, open.size()), open);
  EXPECT_TRUE(body.ends_with(next + "--\r\n"));
  size_t at = open.size();
  for (;;) {
    const size_t end = body.find(next, at);
    // Without a further delimiter the loop ends with the parts found so far, and the caller's
    // check of their number shows the loss.
    if (end == std::string::npos) break;
    const std::string part = body.substr(at, end - at);
    // The first blank line ends the headers. Later ones are content, which matters for the binary
    // attachment, as it holds a CRLF CRLF of its own.
    const size_t blank = part.find("\r\n\r\n");
    EXPECT_NE(blank, std::string::npos);
    out.push_back({part.substr(0, blank), part.substr(blank + 4)});
    at = end + next.size();
    // Two dashes right after the boundary close the form. Otherwise a CRLF must follow, and the
    // next part's headers start behind it.
    if (body.compare(at, 2, "--") == 0) break;
    EXPECT_EQ(body.compare(at, 2, "\r\n"), 0);
    at += 2;
  }
  return out;
}

std::string sha256(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The digest comes from a separate tool, and the content goes in on standard input instead of by
  // file name: sha256sum puts a backslash in front of the digest when a name needs escaping, as
  // the attachment with a backslash in its name would, and the first 64 characters would then be
  // wrong.
  const auto r = RunProcess("/usr/bin/sha256sum", {}, {}, content);
  EXPECT_EQ(r.status, 0) << "sha256sum is needed to check the digests";
  return r.out.substr(0, 64);
}

TEST_F(Workflows, MultipartStartAsItArrived) {
  // All 256 byte values, NUL included, then 8 bytes that resemble a delimiter, then 20000 bytes of
  // a repeating pattern: 20264 bytes in all. Code that treats the content as text, or looks for
  // the end of a part without the boundary, would damage it or cut it short.
  std::string binary;
  for (int i = 0; i < 256; ++i) binary += static_cast<char>(i);
  binary += "\r\n--\r\n\r\n";  // what a part's end looks like, inside the content
  for (int i = 0; i < 20000; ++i) binary += static_cast<char>(i * 7);
  workInHome();
  const auto a = home_.WriteFile("docs/a.txt", "first file\n");
  const auto b = home_.WriteFile("docs/b \"q\" \\x.pdf", binary);
  const auto empty = home_.WriteFile("empty.bin", "");
  // Two relative names and one absolute, as a user would type them. The same strings are expected
  // in the form and in the platform's answer, so a name must not be shortened to its last
  // component or made absolute.
  const std::vector<std::string> typed = {"docs/a.txt", "docs/b \"q\" \\x.pdf", empty.string()};

  const auto r =
      run(startWf({"--selection-filter", "x < 1 & y > 2", "--comment", "two\nlines", "--attachment", typed[0],
                   "--attachment", typed[1], "--attachment", typed[2], "--json", "--path", "$.attachments"}));
  ASSERT_EQ(r.status, 0) << r.err;
  const auto sent = PlatformRequests(*sandbox_);
  ASSERT_EQ(sent.size(), 1u);
  const Json& req = sent[0];
  EXPECT_EQ(req["path"], kWorkflows + "/workflow-definitions/WF/start");
  EXPECT_EQ(JournalHeader(req, "Accept"), "application/json");
  std::smatch m;
  // Kept in a variable because the match results point into this string, which has to live until
  // the boundary is copied out of them.
  const std::string type = JournalHeader(req, "Content-Type");
  ASSERT_TRUE(std::regex_match(type, m, std::regex("multipart/form-data; boundary=([0-9a-f]{60})"))) << type;
  const std::string boundary = m[1];
  // Regular files: the length is known and announced.
  EXPECT_EQ(JournalHeader(req, "Content-Length"), std::to_string(req["body_size"].get<size_t>()));
  EXPECT_EQ(JournalHeader(req, "Transfer-Encoding"), "");

  // The binary attachment is not valid UTF-8 and cannot stand in a JSON string as it is, so the
  // journal has to hold the body as base64; JournalBody then gives the bytes to take apart.
  ASSERT_TRUE(req.contains("body_base64"));
  const std::string body = JournalBody(req);
  ASSERT_EQ(body.size(), req["body_size"].get<size_t>());
  const auto got = parts(body, boundary);
  // Three text fields, the start event from startWf among them, and three files. The index ranges
  // below rely on this number.
  ASSERT_EQ(got.size(), 6u);
  // In a file name, quotes and backslashes each get a backslash in front: docs/b "q" \x.pdf is
  // sent as docs/b \"q\" \\x.pdf. The empty file still gets a part of its own, with headers and no
  // content.
  const std::vector<Part> want = {
      {"Content-Disposition: form-data; name=\"startEventName\"", "Begin"},
      {"Content-Disposition: form-data; name=\"selectionFilter\"", "x < 1 & y > 2"},
      {"Content-Disposition: form-data; name=\"comment\"", "two\nlines"},
      {"Content-Disposition: form-data; name=\"attachments\"; filename=\"docs/a.txt\"\r\n"
       "Content-Type: application/octet-stream",
       "first file\n"},
      {"Content-Disposition: form-data; name=\"attachments\"; filename=\"docs/b \\\"q\\\" \\\\x.pdf\"\r\n"
       "Content-Type: application/octet-stream",
       binary},
      {"Content-Disposition: form-data; name=\"attachments\"; filename=\"" + empty.string() + "\"\r\n" +
           "Content-Type: application/octet-stream",
       ""},
  };
  // Text fields first, in any order; then the files in the order given.
  for (size_t i = 0; i < 3; ++i) {
    // The three wanted fields differ from one another, so finding each of them among the first
    // three parts means that those parts are exactly these fields.
    EXPECT_TRUE(std::any_of(got.begin(), got.begin() + 3, [&](const Part& p) {
      return p.headers == want[i].headers && p.content == want[i].content;
    })) << want[i].headers;
  }
  for (size_t i = 3; i < 6; ++i) {
    EXPECT_EQ(got[i].headers, want[i].headers);
    EXPECT_EQ(got[i].content, want[i].content) << want[i].headers;
  }

  // What the platform stored: each file's name, size and digest.
  const Json files = Json::parse(r.out);
  ASSERT_EQ(files.size(), 3u);
  const std::vector<fs::path> paths = {a, b, empty};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(files[i]["field"], "attachments");
    // The platform reports the name as typed, so the escaping in the header has to come out again
    // as the original quotes and backslash.
    EXPECT_EQ(files[i]["filename"], typed[i]);
    EXPECT_EQ(files[i]["contentType"], "application/octet-stream");
    EXPECT_EQ(files[i]["size"], fs::file_size(paths[i]));
    EXPECT_EQ(files[i]["sha256"], sha256(paths[i]));
  }
}

TEST_F(Workflows, AttachmentsThatCannotBeSent) {
  workInHome();
  home_.WriteFile("ok.txt", "ok");
  fs::create_directories(home_.Path() / "folder");
  home_.WriteFile("line\nbreak.txt", "x");
  // Ends in a bare --attachment, and each case adds its file as the value. The valid ok.txt comes
  // first, so the cases also show that a good attachment is not sent ahead of a bad one.
  const std::vector<std::string> start = startWf({"--attachment", "ok.txt", "--attachment"});
  struct Case {
    std::string file, err;
  };
  const Case cases[] = {
      {"missing.bin", "A fatal error occurred: open missing.bin: No such file or directory\n"},
      {"folder", "A fatal error occurred: read folder: Is a directory\n"},
      {"line\nbreak.txt",
       "The attachment line\nbreak.txt cannot be sent: its file name holds a line break, which a multipart form "
       "cannot carry. Rename the file or link to it under another name.\n"},
  };
  for (const Case& c : cases) {
    auto args = start;
    args.push_back(c.file);
    const auto r = run(args);
    EXPECT_EQ(r.status, 1) << c.file;
    // Only the start of the message is compared, which leaves room for further text after it.
    EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
    EXPECT_TRUE(PlatformRequests(*sandbox_).empty()) << c.file << ": nothing is sent";
  }
}

// An attachment that is not a regular file (here standard input, a pipe) has
// no size beforehand: the form goes chunked and arrives whole.
TEST_F(Workflows, AttachmentFromAPipeGoesChunked) {
  const std::string data(300000, 'p');
  const auto r = run(startWf({"--attachment", "/dev/stdin", "--path", "$.attachments[0].size"}), data);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, std::to_string(data.size()) + "\n");
  const auto sent = PlatformRequests(*sandbox_);
  ASSERT_EQ(sent.size(), 1u);
  // A chunked request must not announce a length as well, so Content-Length has to be missing
  // here, the reverse of the start with regular files.
  EXPECT_EQ(JournalHeader(sent[0], "Transfer-Encoding"), "chunked");
  EXPECT_EQ(JournalHeader(sent[0], "Content-Length"), "");
}

// A 307 asks for the same form again: the files are read again from their start.
TEST_F(Workflows, ARedirectedStartSendsTheWholeFormAgain) {
  const auto file = home_.WriteFile("big.bin", std::string(200000, 'z'));
  const std::string path = kWorkflows + "/workflow-definitions/WF/start";
  // The redirect leads back to the same path, and a 307 keeps the method and the body. The fault
  // must therefore strike only once: the first request is redirected and the second starts the
  // workflow, which makes the two requests counted below.
  sandbox_->Fault({{"path", path}, {"redirect", sandbox_->Url() + path}, {"status", 307}});
  const auto r = run(startWf({"--attachment", file.string(), "--path", "$.attachments[0].size"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "200000\n");
  const auto sent = PlatformRequests(*sandbox_);
  ASSERT_EQ(sent.size(), 2u);
  // A file not rewound would leave the second body about 200000 bytes short. Sizes are compared
  // and not the bytes, so the test does not require both forms to use the same boundary.
  EXPECT_EQ(sent[0]["body_size"], sent[1]["body_size"]);
}

// ---- completion -----------------------------------------------------------------------

TEST_F(Workflows, CompletionOfNamesAndChoices) {
  const std::string users = "demo\nuser1\nalice\nbob\ncarol\ndave\nerin\nfrank\ngrace\nheidi\nivan\njudy\n:4\n";
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const std::vector<std::string> tasks = {"__completeNoDesc", "dm", "workflows", "user-task-instances"};
  // Takes both lists by value, so `tasks` stays as it is from row to row.
  auto with = [](std::vector<std::string> a, std::vector<std::string> b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // The last word of each command line is the one being completed. It is empty here, so every
  // candidate is expected, in this order; the line ":4" ends the output even when there is nothing
  // to offer.
  const Case cases[] = {
      {{"__completeNoDesc", "dm", "workflows", "--data-location-name", ""}, "DL1\nDL2\nSALES\nFINANCE\n:4\n"},
      {{"__completeNoDesc", "dg", "harvest", "dm", "--data-location-name", ""}, "DL1\nDL2\nSALES\nFINANCE\n:4\n"},
      {{"__completeNoDesc", "dm", "workflows", "workflow-instances", "--initiator-name", ""}, users},
      {with(tasks, {"--assignee", ""}), users},
      {with(tasks, {"--candidate", ""}), users},
      {with(tasks, {"assign", "10", "--username", ""}), users},
      {{"__completeNoDesc", "dm", "workflows", "workflow-definitions", "start", "WF", "--next-task-assignee", ""},
       users},
      {{"__completeNoDesc", "dm", "workflows", "workflow-definitions", "start", "WF", "--priority", ""},
       "LOW\nNORMAL\nHIGH\nCRITICAL\n:4\n"},
      {with(tasks, {"--user-task-status", ""}), "UNASSIGNED\nASSIGNED\nSTARTED\nCOMPLETED\nKILLED\n:4\n"},
      {{"__completeNoDesc", "dm", "workflows", "workflow-instances", "--status", ""},
       "IN_PROGRESS\nIN_PROGRESS_WITH_ERRORS\nCOMPLETED\nKILLED\nKILLED_WITH_ERRORS\n:4\n"},
      // No file names for attachments, nothing for the positions.
      {{"__completeNoDesc", "dm", "workflows", "workflow-definitions", "start", "WF", "--attachment", ""}, ":4\n"},
      {{"__completeNoDesc", "dm", "workflows", "workflow-instances", "get", "--data-location-name", "DL1", ""}, ":4\n"},
  };
  for (const Case& c : cases) {
    // Calls qrn directly and not through run(), since no check here reads the journal.
    const auto r = home_.Qrn(c.args);
    EXPECT_EQ(r.status, 0) << joined(c.args);
    EXPECT_EQ(r.out, c.out) << joined(c.args);
  }
}

// A user's shell asks for the names with a TAB on a terminal.
TEST_F(Workflows, UserNamesCompleteOnATerminal) {
  auto bash = Terminal::Bash(home_);
  bash.Type("source <(qrn completion bash)\r");
  ASSERT_TRUE(bash.WaitFor("$ ")) << bash.Output();
  // What is typed, and what the TAB has to add. Only alice starts with "a" and only carol with
  // "ca" among the users, so the shell completes the whole name and adds the space that follows a
  // sole match.
  const std::pair<std::string, std::string> cases[] = {
      {"qrn dm workflows user-task-instances assign 10 --data-location-name DL1 --username a", "lice "},
      {"qrn dm workflows workflow-definitions start WF --data-location-name DL1 --next-task-assignee ca", "rol "},
  };
  for (const auto& [line, rest] : cases) {
    // No Enter follows the TAB, so the command line is completed but not run, and no task is
    // assigned.
    bash.Type(line + "\t");
    EXPECT_TRUE(bash.WaitFor(line + rest)) << bash.Output();
    bash.Type("\x15");  // CTRL+U: an empty line for the next case
  }
}

}  // namespace
}  // namespace qrn::e2e
