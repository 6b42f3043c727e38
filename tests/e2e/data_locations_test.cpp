// The data-location tree, the job-execution searches and purges and the data
// notifications end to end: what goes on the wire, what is refused before
// anything is sent, the confirmation of purges and deletions (in a real
// terminal too), completion, help, and the state the platform keeps.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "harness.hpp"
#include "terminal.hpp"
#include "wire_tables.hpp"

namespace fs = std::filesystem;

namespace qrn::e2e {

// Builds the table that WhatEachCommandSends hands to RunWireTable: a row pairs the words typed
// after qrn with the one request they must produce, and chained calls add what differs, such as a
// refusal with 400, input on stdin, a file in HOME or another profile. It is defined outside the
// unnamed namespace under its qualified name, so it has external linkage and does not clash with
// the fixture class DataLocations below.
std::vector<WireCase> wire::DataLocations() {
  const std::string dl1 = "{dm}/data-locations/DL1";
  const std::string dn = dl1 + "/data-notifications";
  // A command of the data location DL1's subtree.
  const auto in = [](std::vector<std::string> args) {
    // The scope option goes last, behind subcommand, arguments and other options: in({"load",
    // "get", "500"}) becomes dm data-locations load get 500 --data-location-name DL1. The list is
    // taken by value, so the two insertions change a private copy.
    args.insert(args.begin(), {"dm", "data-locations"});
    args.insert(args.end(), {"--data-location-name", "DL1"});
    return args;
  };
  // The administrative search has one address for all its filters; what a row selects shows in the
  // body alone.
  const std::string search = "{dm}/admin/job-executions/search";
  // The newline at the end matters. The same string is written to model.json and spliced into the
  // expected body, so the deploy row holds only if the file's text arrives with that newline still
  // before the closing brace.
  const std::string model = "{\"entities\": [{\"name\": \"Customer\"}]}\n";
  // Several rows pin down how option values turn into a request. Query names and values are
  // percent-encoded, so $ becomes %24 and & becomes %26. A repeated option becomes several
  // parameters or one JSON array. Batch ids of send are numbers, 0x0a arriving as 10, while those
  // of a search stay strings. An offset of 0 is left out of the body but 2 is sent, an empty job
  // name is kept as [""], and the sort "a," yields a second entry with an empty field, which the
  // server then refuses.
  std::vector<WireCase> cases = {
      Sends({"dm", "data-locations"}, Get("{dm}/data-locations")),
      Sends({"dm", "data-location", "get", "DL1"}, Get(dl1)),
      Sends({"dm", "data-locations", "upgrade", "DL2"}, Post("{dm}/data-locations/DL2/upgrade")),
      Sends({"dm", "data-locations", "delete", "DL1", "--force"}, Post(dl1 + "/delete", R"({ "dropSchema": "" })")),
      Sends({"dm", "data-locations", "delete", "SALES", "--drop-schema", "DROP", "--force"},
            Post("{dm}/data-locations/SALES/delete", R"({ "dropSchema": "DROP" })")),
      Sends({"dm", "data-locations", "set-status", "DL1", "MAINTENANCE"},
            Post(dl1 + "/set-status", R"({ "status": "MAINTENANCE" })")),
      // Not in the completion list: sent as typed, refused by the server.
      Sends({"dm", "data-locations", "set-status", "DL1", "READY"},
            Post(dl1 + "/set-status", R"({ "status": "READY" })"))
          .Fails(400),
      // A typed quote or backslash stays inside the string.
      Sends({"dm", "data-locations", "set-status", "DL1", R"(DL_READY", "x": "1\)"},
            Post(dl1 + "/set-status", R"({ "status": "DL_READY\", \"x\": \"1\\" })"))
          .Fails(400),
      Sends(
          {"dm", "data-locations", "purge-deployment-history", "DL1", "--max-deployment-date", "2024-01-01", "--force"},
          Post(dl1 + "/purge-deployment-history", R"({"maxDeploymentDate": "2024-01-01"})")),
      Sends({"dm", "data-locations", "purge-deployment-history", "DL1", "--force"},
            Post(dl1 + "/purge-deployment-history", "{}")),
      Sends({"dm", "data-locations", "purge-deployment-history", "DL1", "--force", "--min-deployment-date",
             "2025-01-01", "--max-deployment-date", "2025-02-28"},
            Post(dl1 + "/purge-deployment-history",
                 R"({"minDeploymentDate": "2025-01-01", "maxDeploymentDate": "2025-02-28"})")),
      Sends({"dm", "data-locations", "purge-jobs", "DL1", "--period", "before 1 week", "--force"},
            Post(dl1 + "/purge-jobs", R"({"period":"before 1 week"})")),
      // Hidden, and only with a login: the deployment service lies beside the
      // DM REST root. The input is embedded as it is; the names are values.
      Sends({"dm", "data-locations", "deploy", "NEWDL", "--data-source", "warehouse", "--schema-version", "3.1", "-i",
             "{home}/model.json"},
            Post("{dm-api}/internal-datahub-manager/deployments",
                 "{ \"dataSourceName\": \"warehouse\", \"dataHubModelSchemaVersion\": \"3.1\", \"dataLocationName\": "
                 "\"NEWDL\", \"dataHubModel\": " +
                     model + " }"))
          .File("model.json", model)
          .As(Profile::Password),

      Sends(in({"jobs", "--job-type", "PURGE_JOB", "--job-type", "INTEGRATION_JOB"}),
            Get(dl1 + "/jobs", "jobType=PURGE_JOB&jobType=INTEGRATION_JOB")),
      Sends(in({"job-definition"}), Get(dl1 + "/jobs")),
      // A value is a value: it cannot add parameters of its own.
      Sends(in({"jobs", "--job-type", "A&jobType=B#c"}), Get(dl1 + "/jobs", "jobType=A%26jobType%3DB%23c")),
      Sends(in({"job-executions", "--limit", "5", "--job-owner", "al%"}),
            Post(dl1 + "/job-executions/search",
                 R"({"limit":5,"searchCriteria":{"jobOwners":["al%"]},"sortOptions":[]})")),
      Sends(in({"loads"}), Get(dl1 + "/loads")),
      Sends(in({"load", "get", "500"}), Get(dl1 + "/loads/500")),
      Sends(in({"integration-batches"}), Get(dl1 + "/integration-batches")),
      Sends(in({"integration-batch", "get", "100"}), Get(dl1 + "/integration-batches/100")),
      Sends(in({"deployments"}), Get(dl1 + "/deployments")),
      Sends(in({"deployment", "get", "no-such-uuid"}), Get(dl1 + "/deployments/no-such-uuid")).Fails(404),
      Sends(in({"purge-schedule"}), Get(dl1 + "/purge-schedule")),
      Sends(in({"purge-schedule", "replace"}), Put(dl1 + "/purge-schedule", R"({"enabled":false})"))
          .In(R"({"enabled":false})"),
      Sends(in({"continuous-loads"}), Get(dl1 + "/continuous-loads")),
      Sends(in({"continuous-load", "get", "customers-cl"}), Get(dl1 + "/continuous-loads/customers-cl")),
      Sends(in({"continuous-loads", "set", "new-cl"}), Put(dl1 + "/continuous-loads/new-cl", R"({"enabled":true})"))
          .In(R"({"enabled":true})"),
      Sends(in({"continuous-loads", "replace-all"}), Put(dl1 + "/continuous-loads", R"([{"name":"x"}])"))
          .In(R"([{"name":"x"}])"),
      Sends(in({"continuous-loads", "delete", "orders-cl", "--force"}), Delete(dl1 + "/continuous-loads/orders-cl")),
      Sends(in({"notification-policy"}), Get(dl1 + "/notification-policies")),
      Sends(in({"notification-policies", "get", "on-error"}), Get(dl1 + "/notification-policies/on-error")),
      Sends(in({"notification-policies", "replace", "p"}), Put(dl1 + "/notification-policies/p", "{}")).In("{}"),
      Sends(in({"notification-policies", "set-all"}), Put(dl1 + "/notification-policies", "[]")).In("[]"),
      Sends(in({"notification-policies", "delete", "on-error", "--force"}),
            Delete(dl1 + "/notification-policies/on-error")),
      Sends(in({"notification-policies", "test", "on-error"}), Post(dl1 + "/notification-policies/on-error/test")),

      Sends(in({"data-notifications"}), Get(dn)),
      Sends(in({"data-notification", "--processing-status", "SUSPENDED"}), Get(dn, "%24processingStatus=SUSPENDED")),
      Sends(in({"data-notifications", "--processing-status", "A&b=c"}), Get(dn, "%24processingStatus=A%26b%3Dc")),
      Sends(in({"data-notifications", "get", "N1"}), Get(dn + "/N1")),
      Sends(in({"data-notifications", "set", "N9"}), Put(dn + "/N9", "{}")).In("{}"),
      Sends(in({"data-notifications", "set-all"}), Put(dn, R"([{"name":"N1"}])")).In(R"([{"name":"N1"}])"),
      Sends(in({"data-notifications", "delete", "N1", "--force"}), Delete(dn + "/N1")),
      Sends(in({"data-notifications", "get-status", "N1"}), Get(dn + "/N1/status")),
      Sends(in({"data-notifications", "log", "N1"}), Get(dn + "/N1/logs")),
      Sends(in({"data-notifications", "kill", "N1"}), Post(dn + "/N1/kill")),
      Sends(in({"data-notifications", "resume", "crm-sync", "--pending-notifications-behavior", "SKIP"}),
            Post(dn + "/crm-sync/resume", R"({ "pendingNotificationsBehavior": "SKIP" })")),
      Sends(in({"data-notifications", "resume", "crm-sync", "--pending-notifications-behavior", "S\"KIP"}),
            Post(dn + "/crm-sync/resume", R"({ "pendingNotificationsBehavior": "S\"KIP" })"))
          .Fails(400),
      Sends(in({"data-notifications", "send", "N1", "--low-batch-id", "5", "--high-batch-id", "5"}),
            Post(dn + "/N1/send", R"({"lowBatchId":5,"highBatchId":5})")),
      Sends(in({"data-notifications", "send", "N1", "--low-batch-id", "0x0a", "--high-batch-id", "12", "--timestamp",
                "2024-05-01T10:00:00Z"}),
            Post(dn + "/N1/send",
                 R"({"notificationTriggerTimestamp":"2024-05-01T10:00:00Z","lowBatchId":10,"highBatchId":12})")),
      Sends(in({"data-notifications", "send", "N1", "--low-batch-id", "1", "--high-batch-id", "2", "--timestamp",
                "\",\"lowBatchId\":0"}),
            Post(dn + "/N1/send",
                 R"({"notificationTriggerTimestamp":"\",\"lowBatchId\":0","lowBatchId":1,"highBatchId":2})"))
          .Fails(400),

      Sends({"dm", "admin", "job-executions"}, Post(search, R"({"searchCriteria":{},"sortOptions":[]})")),
      Sends(
          {"dm", "admin", "job-execution", "--limit", "10", "--job-status", "ERROR", "--job-status", "WARNING",
           "--period", "after 2 days", "--offset", "0"},
          Post(
              search,
              R"({"limit":10,"searchCriteria":{"jobStatus":["ERROR","WARNING"],"period":"after 2 days"},"sortOptions":[]})")),
      Sends({"dm", "admin", "job-executions", "--sort", "startDate:desc,jobName", "--batch-id", "142", "--batch-id",
             "143", "--job-name", "", "--offset", "2"},
            Post(search,
                 R"({"offset":2,"searchCriteria":{"jobNames":[""],"batchIds":["142","143"]},)"
                 R"("sortOptions":[{"field":"startDate","direction":"desc"},{"field":"jobName","direction":"asc"}]})")),
      Sends(
          {"dm", "admin", "job-executions", "--sort", "a,"},
          Post(
              search,
              R"({"searchCriteria":{},"sortOptions":[{"field":"a","direction":"asc"},{"field":"","direction":"asc"}]})"))
          .Fails(400),
      Sends({"dm", "admin", "job-executions", "get", "no-such-uuid"}, Get("{dm}/admin/job-executions/no-such-uuid"))
          .Fails(404),
      Sends({"dm", "admin", "job-executions", "purge", "--period", "before 3 months", "--job-type", "PURGE_JOB",
             "--force"},
            Post("{dm}/admin/job-executions/purge", R"({"jobTypes":["PURGE_JOB"],"period":"before 3 months"})")),
  };
  // These cases check the wire and the outcome; what the answers render to
  // is checked by the tests of the platform's state below.
  for (WireCase& c : cases) c = c.AnyOut();
  return cases;
}

namespace {

// Joins a command line for failure messages. A space follows each word, the last one included, so
// error text can be streamed straight after it. Words are not quoted: "before 1 week" reads as
// three words here though it was passed as one.
std::string joined(const std::vector<std::string>& args) {
  std::string s;
  for (const auto& a : args) s += a + " ";
  return s;
}

// Fixture for the tests below. Commands run as qrn with a HOME of the test's own, while the
// platform they talk to is shared with other tests of the process, so what one test deletes or
// purges stays gone until somebody calls Reset.
class DataLocations : public ::testing::Test {
 protected:
  // Reset comes first because tests start from the platform's initial data and several of them
  // check for an empty journal without clearing it themselves. The profile written here logs in
  // with an API key; the deploy tests replace it with a password profile, since deploy refuses API
  // keys.
  void SetUp() override {
    sandbox_->Reset();
    home_.WriteConfig(ApiKeyProfileYaml(*sandbox_));
  }
  // A value of the answer to a command, by JSONPath.
  std::string value(std::vector<std::string> args, const std::string& path) const {
    // The output options are added behind the caller's words, so callers pass the bare command.
    // Several matches come back one per line, for instance "101\n102\n103", and strings come
    // without quotes.
    args.insert(args.end(), {"--jsonr", "--path", path});
    const auto r = home_.Qrn(args);
    // EXPECT rather than ASSERT, because an ASSERT can only be used in a function returning void.
    // A failed command is therefore recorded here and the caller goes on with whatever was
    // printed.
    EXPECT_EQ(r.status, 0) << joined(args) << r.err;
    // Takes off one final newline and leaves those between matches. Output that is empty stays
    // empty, which callers use to check that a path matched nothing.
    return r.out.ends_with('\n') ? r.out.substr(0, r.out.size() - 1) : r.out;
  }
  // Reads the total reported by a search instead of counting the rows of its answer. If the
  // command fails and prints no number, std::stoi throws, which ends the test after value has
  // recorded the error text.
  int count(const std::vector<std::string>& search) const { return std::stoi(value(search, "$.totalCount")); }

  // Not owned: the sandbox outlives the fixture and is the same object for each test here, unlike
  // home_, which is created anew with the fixture object.
  Sandbox* sandbox_ = &SharedSandbox();
  Home home_;
};

// One request per command, as the platform receives it.
TEST_F(DataLocations, WhatEachCommandSends) { RunWireTable(wire::DataLocations(), home_); }

// Rows give the full error text for missing options, wrong argument counts, unknown flags and
// names with dot segments. Where two required flags are missing the message lists them
// alphabetically, so send reports high-batch-id before low-batch-id although users tend to type
// them the other way round.
TEST_F(DataLocations, RefusedBeforeAnythingIsSent) {
  // One message serves for all the groups below data-locations, including send and logs, which
  // declare the option themselves.
  const std::string scopeMissing = UsageError("required flag(s) \"data-location-name\" not set");
  RunWireTable(
      {
          SendsNothing({"dm", "data-locations", "continuous-loads"}).Err(scopeMissing),
          SendsNothing({"dm", "data-locations", "deployments", "get", "X"}).Err(scopeMissing),
          SendsNothing({"dm", "data-locations", "job-executions", "--limit", "1"}).Err(scopeMissing),
          SendsNothing({"dm", "data-locations", "data-notifications", "logs", "N1"}).Err(scopeMissing),
          SendsNothing({"dm", "data-locations", "data-notifications", "send", "N1", "--low-batch-id", "1",
                        "--high-batch-id", "2"})
              .Err(scopeMissing),
          SendsNothing({"dm", "data-locations", "deploy", "DL1"})
              .Err(UsageError("required flag(s) \"data-source\", \"schema-version\" not set")),
          SendsNothing({"dm", "data-locations", "deploy", "DL1", "--data-source", "ds1"})
              .Err(UsageError("required flag(s) \"schema-version\" not set")),
          SendsNothing({"dm", "admin", "job-executions", "purge", "--job-type", "PURGE_JOB"})
              .Err(UsageError("required flag(s) \"period\" not set")),
          SendsNothing({"dm", "data-locations", "purge-jobs", "DL1"})
              .Err(UsageError("required flag(s) \"period\" not set")),
          SendsNothing({"dm", "data-locations", "purge-jobs", "DL1", "--period", "before 1 day", "--batch-id", "1"})
              .Err(UsageError("unknown flag: --batch-id")),
          SendsNothing({"dm", "data-locations", "data-notifications", "resume", "N1", "--data-location-name", "DL1"})
              .Err(UsageError("required flag(s) \"pending-notifications-behavior\" not set")),
          SendsNothing({"dm", "data-locations", "data-notifications", "send", "N1", "--data-location-name", "DL1"})
              .Err(UsageError("required flag(s) \"high-batch-id\", \"low-batch-id\" not set")),
          // The listing's own options stay with the listing.
          SendsNothing({"dm", "data-locations", "data-notifications", "get", "N1", "--data-location-name", "DL1",
                        "--processing-status", "WAITING"})
              .Err(UsageError("unknown flag: --processing-status")),
          SendsNothing({"dm", "admin", "job-executions", "get", "X", "--limit", "1"})
              .Err(UsageError("unknown flag: --limit")),
          SendsNothing({"dm", "data-locations", "get"}).Err(UsageError("accepts 1 arg(s), received 0")),
          SendsNothing({"dm", "data-locations", "purge-jobs", "A", "B", "--period", "before 1 day"})
              .Err(UsageError("accepts 1 arg(s), received 2")),
          SendsNothing({"dm", "data-locations", "set-status", "DL1"}).Err(UsageError("accepts 2 arg(s), received 1")),
          SendsNothing({"dm", "admin", "job-executions", "get"}).Err(UsageError("accepts 1 arg(s), received 0")),
          SendsNothing({"dm", "admin", "job-executions", "x"})
              .Err(UsageError("unknown command \"x\" for \"qrn dm admin job-executions\"")),
          // A name that would step out of its place in the path.
          SendsNothing({"dm", "data-locations", "loads", "get", "../../admin/users", "--data-location-name", "DL1"})
              .Err(DotSegment("../../admin/users")),
          SendsNothing({"dm", "data-locations", "jobs", "--data-location-name", ".."}).Err(DotSegment("..")),
      },
      home_);
  // The parser's own refusals of a value that is not a number.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"dm", "admin", "job-executions", "--limit", "ten"},
           {"dm", "data-locations", "data-notifications", "send", "N1", "--data-location-name", "DL1", "--low-batch-id",
            "x", "--high-batch-id", "2"}}) {
    // These two run outside the table because just the beginning of the message is compared; the
    // wording after the quoted value is left open.
    const auto r = home_.Qrn(args);
    EXPECT_EQ(r.status, 1) << joined(args);
    EXPECT_TRUE(r.err.starts_with("Error: 'invalid argument \"")) << r.err;
  }
  // The two commands of the loop above are not table rows, so this is the check that they sent
  // nothing. The journal is dumped on failure to show what did go out.
  EXPECT_TRUE(sandbox_->Journal().empty()) << sandbox_->Journal().dump();
}

// The scope option of send and logs is their own, and the same value.
TEST_F(DataLocations, SendAndLogsDeclareTheScopeAgain) {
  // The option stands before the subcommand once and behind it twice. DL2 must reach the path in
  // each case, which shows that the value is found whether the group or the command itself parsed
  // it.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"dm", "data-locations", "data-notifications", "--data-location-name", "DL2", "logs", "N1"},
           {"dm", "data-locations", "data-notifications", "logs", "N1", "--data-location-name", "DL2"},
           {"dm", "data-locations", "data-notifications", "--data-location-name", "DL2", "send", "N1", "--low-batch-id",
            "1", "--high-batch-id", "1"}}) {
    // Without this the second round would find two requests and fail the size check. Clearing the
    // journal is enough here, as the rounds do not depend on each other's effects.
    sandbox_->ClearJournal();
    const auto r = home_.Qrn(args);
    EXPECT_EQ(r.status, 0) << joined(args) << r.err;
    const Json journal = sandbox_->Journal();
    // Has to be an ASSERT, since the next statement reads the first entry.
    ASSERT_EQ(journal.size(), 1u);
    // The prefix ends in a slash after N1 so that it fits both subcommands, whose paths go on with
    // logs or send.
    EXPECT_TRUE(
        journal[0]["path"].get<std::string>().starts_with(kDmRoot + "/data-locations/DL2/data-notifications/N1/"));
  }
  for (const char* cmd : {"send", "logs"}) {
    const auto r = home_.Qrn({"dm", "data-locations", "data-notifications", cmd, "--help"});
    // Positions in the help text tell which section lists the option. The newline before "Flags:"
    // keeps this search from hitting the "Global Flags:" heading, where a space precedes the word.
    const size_t flags = r.out.find("\nFlags:\n"), global = r.out.find("\nGlobal Flags:\n");
    const size_t option = r.out.find("--data-location-name string");
    // A missing option would give npos, the largest value, and the comparison with the Flags
    // heading would then pass; so its presence is established first.
    ASSERT_NE(option, std::string::npos) << r.out;
    EXPECT_LT(flags, option) << cmd;
    EXPECT_LT(option, global) << cmd;
  }
  const auto r = home_.Qrn({"dm", "data-locations", "data-notifications", "status", "--help"});
  // The counterpart: status does not declare the option again, so it is listed among the flags
  // inherited from the group, behind the Global Flags heading.
  EXPECT_GT(r.out.find("--data-location-name string"), r.out.find("\nGlobal Flags:\n")) << r.out;
}

// Looks for deploy in the group's help, in help-full and in doc-yaml, where it must be absent,
// then names it directly, where it must work. Each absence is paired with a visible sibling that
// must be present, so an empty or failed listing cannot pass as hiding.
TEST_F(DataLocations, DeployIsHiddenYetRuns) {
  auto r = home_.Qrn({"dm", "data-locations", "--help"});
  // The spaces around the word matter: without the trailing one, the listed command deployments
  // would match as well.
  EXPECT_EQ(r.out.find("  deploy "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  purge-deployment-history "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  set-status "), std::string::npos) << r.out;
  r = home_.Qrn({"help-full"});
  EXPECT_EQ(r.out.find("deploy <data-location-name>"), std::string::npos);
  EXPECT_NE(r.out.find("set-status <data-location-name> <status>"), std::string::npos);
  r = home_.Qrn({"doc-yaml"});
  // The newline plays the same part here, telling the entry deploy from deployments.
  EXPECT_EQ(r.out.find("name: deploy\n"), std::string::npos);
  EXPECT_NE(r.out.find("name: purge-deployment-history\n"), std::string::npos);
  r = home_.Qrn({"dm", "data-locations", "deploy", "--help"});
  EXPECT_TRUE(r.out.starts_with("Deploy a model to the data location")) << r.out;

  // Runs when named, though not with an API key: the deployment service
  // lies outside the DM REST root.
  r = home_.Qrn({"dm", "data-locations", "deploy", "NEWDL", "--data-source", "ds1", "--schema-version", "1"}, "{}");
  // The refusal is local: exact error text and an empty journal together show that neither a login
  // nor the deployment was attempted.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, kApiKeysRefused);
  EXPECT_TRUE(sandbox_->Journal().empty());

  // The input is read whole and embedded as it is; the names are values.
  home_.WriteConfig(PasswordProfileYaml(*sandbox_));
  const std::string model = "{\"entities\": [{\"name\": \"Customer\"}]}\n";
  r = home_.Qrn({"dm", "data-locations", "deploy", "NEWDL", "--data-source", "warehouse", "--schema-version", "3.1"},
                model);
  EXPECT_EQ(r.status, 0) << r.err;
  // The success message goes to stderr, apart from the answer on stdout. Comparing it whole also
  // shows that deploy asks for no confirmation, as a warning would stand in front of it.
  EXPECT_EQ(r.err, kSuccess);
  // Picks requests by path and method, so any that a password login adds to the journal do not
  // disturb the count.
  const auto sent = sandbox_->Requests("/dm/api/internal-datahub-manager/deployments", "POST");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["query"], "");
  // Compared as text, not as parsed JSON: spaces, key order and the model's own trailing newline
  // before the last brace all have to match.
  EXPECT_EQ(sent[0]["body"],
            "{ \"dataSourceName\": \"warehouse\", \"dataHubModelSchemaVersion\": \"3.1\", \"dataLocationName\": "
            "\"NEWDL\", \"dataHubModel\": " +
                model + " }");
  EXPECT_EQ(JournalHeader(sent[0], "Content-Type"), "application/json");
  // Reads the outcome back. The location did not exist before, so finding it with version 3.1
  // shows that deploy created it, and a single version in its deployment list shows that one
  // deployment was recorded.
  EXPECT_EQ(value({"dm", "data-locations", "get", "NEWDL"}, "$.modelVersion"), "3.1");
  EXPECT_EQ(value({"dm", "data-locations", "deployments", "--data-location-name", "NEWDL"}, "$[*].modelVersion"),
            "3.1");

  // From here the model comes from a file through -i instead of stdin, and the target DL1 exists
  // already, so its model version is replaced by 2.0.
  const auto file = home_.WriteFile("model.json", R"({"entities":[]})");
  r = home_.Qrn({"dm", "data-locations", "deploy", "DL1", "--data-source", "ds1", "--schema-version", "2.0", "-i",
                 file.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(value({"dm", "data-locations", "get", "DL1"}, "$.modelVersion"), "2.0");

  // The client does not check the data source name. The command is well formed and gets status 1
  // from the server's answer, unlike the missing input file next, which fails on opening with a
  // message naming the full path.
  r = home_.Qrn(
      {"dm", "data-locations", "deploy", "DL1", "--data-source", "nope", "--schema-version", "1", "-i", file.string()});
  EXPECT_EQ(r.status, 1) << "the server judges the data source";
  r = home_.Qrn({"dm", "data-locations", "deploy", "DL1", "--data-source", "ds1", "--schema-version", "1", "-i",
                 (home_.Path() / "missing.json").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, CannotOpen((home_.Path() / "missing.json").string()));
}

// {dm-api} is the DM root without its "/rest": beside it for an overridden
// DM URL too.
TEST_F(DataLocations, DeployGoesBesideTheRestRoot) {
  std::string yaml = PasswordProfileYaml(*sandbox_);
  // Inserts a line into the profile by replacing a single character, the newline before "token:",
  // with a new line of the same indentation that ends in a newline itself. This relies on the
  // password profile having a token line at that depth; otherwise find gives npos and replace
  // throws. The URL ends in two slashes on purpose: both must be gone from the path expected
  // below.
  yaml.replace(yaml.find("\n    token: "), 1, "\n    overridden-dm-url: " + sandbox_->Url() + "/custom//\n");
  home_.WriteConfig(yaml);
  sandbox_->ClearJournal();
  const auto r =
      home_.Qrn({"dm", "data-locations", "deploy", "DL1", "--data-source", "ds1", "--schema-version", "1"}, "{}");
  EXPECT_EQ(r.status, 1) << "nothing serves that path";
  // The command fails, so the journal is the evidence of where it went: /custom// has become
  // /custom/api/internal-datahub-manager/deployments, with no doubled slash and no "rest" in it.
  EXPECT_EQ(sandbox_->Requests("/custom/api/internal-datahub-manager/deployments", "POST").size(), 1u);
}

// Purges and the data-location deletion ask first, before the URL is built
// and before the read-only refusal; the DELETE commands keep the request
// layer's order (refused without asking).
TEST_F(DataLocations, ConfirmationComesFirst) {
  // These four commands warn before they run. They are tried in three ways: read-only with ENTER,
  // normally with ENTER, and read-only with --force.
  const std::vector<std::string> asking[] = {
      {"dm", "data-locations", "delete", "DL1"},
      {"dm", "data-locations", "purge-deployment-history", "DL1"},
      {"dm", "data-locations", "purge-jobs", "DL1", "--period", "before 1 week"},
      {"dm", "admin", "job-executions", "purge", "--period", "before 1 week"},
  };
  for (const auto& args : asking) {
    std::vector<std::string> ro = {"--read-only"};
    ro.insert(ro.end(), args.begin(), args.end());
    // The newline on stdin stands for ENTER. The warning followed by the refusal, in that order,
    // shows that the question came first even though the command could not succeed.
    auto r = home_.Qrn(ro, "\n");
    EXPECT_EQ(r.status, 1) << joined(args);
    EXPECT_EQ(r.err, kDeleteWarning + kReadOnly) << joined(args);

    r = home_.Qrn(args, "\n");
    EXPECT_EQ(r.status, 0) << joined(args) << r.err;
    EXPECT_EQ(r.err, kDeleteWarning + kSuccess) << joined(args);

    // With --force the warning disappears and the refusal remains, so forcing skips the question
    // but does not lift read-only mode.
    ro.push_back("--force");
    r = home_.Qrn(ro);
    EXPECT_EQ(r.err, kReadOnly) << joined(args);
    // The middle run really deleted or purged something. The first command removes DL1, which the
    // next two need, so the data must be restored before the next round. The last Reset also
    // leaves the journal empty for the check further down.
    sandbox_->Reset();
  }
  // A name that cannot be sent is refused before the warning: nothing to
  // confirm for a command that will not run.
  auto r = home_.Qrn({"dm", "data-locations", "delete", ".."}, "\n");
  // Equality with the bare message rules out a warning in front of it, although the newline to
  // answer one was supplied.
  EXPECT_EQ(r.err, DotSegment(".."));
  // ... and before the profile is read.
  Home empty;
  // This HOME has no configuration at all. The warning still appears first, and the size
  // comparison shows that an error follows it; its wording is not fixed here.
  r = empty.Qrn({"dm", "data-locations", "purge-deployment-history", "DL1"}, "\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with(kDeleteWarning)) << r.err;
  EXPECT_GT(r.err.size(), kDeleteWarning.size());

  for (const auto& args :
       std::vector<std::vector<std::string>>{{"--read-only", "dm", "data-locations", "continuous-loads", "delete",
                                              "orders-cl", "--data-location-name", "DL1"},
                                             {"--read-only", "dm", "data-locations", "notification-policies", "delete",
                                              "on-error", "--data-location-name", "DL1"},
                                             {"--read-only", "dm", "data-locations", "data-notifications", "delete",
                                              "N1", "--data-location-name", "DL1"}}) {
    // Input is ready should the command ask, yet stderr holds the refusal alone, so no question
    // was put.
    r = home_.Qrn(args, "\n");
    EXPECT_EQ(r.err, kReadOnly) << joined(args);
  }
  // Covers everything since the last Reset of the loop: the bad name, the HOME without a profile
  // and the three refused deletions.
  EXPECT_TRUE(sandbox_->Journal().empty()) << sandbox_->Journal().dump();

  // What changes nothing runs in read-only mode; every change is refused.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"dm", "admin", "job-executions", "--limit", "1"},
           {"dm", "data-locations", "job-executions", "--data-location-name", "DL1"},
           {"dm", "data-locations", "data-notifications", "status", "N1", "--data-location-name", "DL1"},
           {"dm", "data-locations", "data-notifications", "logs", "N1", "--data-location-name", "DL1"},
           {"dm", "data-locations", "get", "DL1"}}) {
    // The global option goes in front of the command. The two searches matter most here, as they
    // are sent with POST: read-only mode has to let them through and so cannot be decided by the
    // HTTP method alone.
    std::vector<std::string> ro = {"--read-only"};
    ro.insert(ro.end(), args.begin(), args.end());
    EXPECT_EQ(home_.Qrn(ro).status, 0) << joined(args);
  }
  // The reads above reached the server and are in the journal; they must be cleared for the final
  // check to speak about the refused commands.
  sandbox_->ClearJournal();
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"dm", "data-locations", "upgrade", "DL1"},
           {"dm", "data-locations", "set-status", "DL1", "DL_READY"},
           {"dm", "data-locations", "notification-policies", "test", "on-error", "--data-location-name", "DL1"},
           {"dm", "data-locations", "data-notifications", "kill", "N1", "--data-location-name", "DL1"},
           {"dm", "data-locations", "data-notifications", "resume", "N1", "--data-location-name", "DL1",
            "--pending-notifications-behavior", "SKIP"},
           {"dm", "data-locations", "data-notifications", "send", "N1", "--data-location-name", "DL1", "--low-batch-id",
            "1", "--high-batch-id", "1"}}) {
    std::vector<std::string> ro = {"--read-only"};
    ro.insert(ro.end(), args.begin(), args.end());
    // No input is passed, because these commands do not ask. Exact equality again shows that the
    // refusal is all they print on stderr.
    r = home_.Qrn(ro);
    EXPECT_EQ(r.status, 1) << joined(args);
    EXPECT_EQ(r.err, kReadOnly) << joined(args);
  }
  EXPECT_TRUE(sandbox_->Journal().empty());
}

// The prompt in a terminal: CTRL+C ends the command before anything is
// sent; ENTER lets it go on.
TEST_F(DataLocations, PromptInATerminal) {
  // HOME leads the program to the profile written by SetUp. TERM is dumb, a terminal type without
  // cursor control, which keeps the output plain enough to search for the prompt.
  const Env env = {{"HOME", home_.Path().string()}, {"TERM", "dumb"}};
  {
    Terminal t(QrnBinary(), {"dm", "data-locations", "purge-jobs", "DL1", "--period", "before 1 day"}, env);
    // Typing has to wait for the prompt. A CTRL+C sent earlier could end the program while it is
    // still starting, and the test would say nothing about cancelling at the question.
    ASSERT_TRUE(t.WaitFor("Press ENTER to proceed or CTRL+C to cancel.")) << t.Output();
    t.Type("\x03");
    // The shell convention for a process ended by a signal: SIGINT is 2, so the status is 130.
    EXPECT_EQ(t.Wait(), 128 + SIGINT) << t.Output();
  }
  EXPECT_TRUE(sandbox_->Journal().empty()) << sandbox_->Journal().dump();
  {
    Terminal t(QrnBinary(), {"dm", "data-locations", "delete", "FINANCE"}, env);
    ASSERT_TRUE(t.WaitFor("Press ENTER to proceed or CTRL+C to cancel.")) << t.Output();
    // The ENTER key sends a carriage return, not the newline that the piped tests use; the
    // terminal translates it on the way in.
    t.Type("\r");
    ASSERT_TRUE(t.WaitFor("REST API call successful")) << t.Output();
    EXPECT_EQ(t.Wait(), 0) << t.Output();
  }
  // Exactly one deletion: the cancelled run before was for another command, and the confirmed one
  // is sent once.
  EXPECT_EQ(sandbox_->Requests(kDmRoot + "/data-locations/FINANCE/delete", "POST").size(), 1u);
}

// Calls the program's completion entry point directly, without a shell. The last word is the one
// being completed, and an empty string means TAB was pressed after a space.
TEST_F(DataLocations, Completion) {
  const std::vector<std::string> dm = {"__completeNoDesc", "dm", "data-locations"};
  auto complete = [&](std::vector<std::string> words) {
    words.insert(words.begin(), dm.begin(), dm.end());
    const auto r = home_.Qrn(words);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  };
  // The format is one candidate per line, then a directive; :4 tells the shell not to fall back to
  // file names. Locations are expected in the order in which the platform lists them, not
  // alphabetically, SALES coming before FINANCE.
  const std::string locations = "DL1\nDL2\nSALES\nFINANCE\n:4\n";
  const std::string statuses = "DONE\nERROR\nRUNNING\nSTOPPED\nSTARTING\nSUSPENDED\nWARNING\n:4\n";
  const std::string types = "INSTALL_DDL_JOB\nINTEGRATION_JOB\nPURGE_JOB\n:4\n";
  // Position decides what is offered: for set-status the first argument gives locations, the
  // second statuses, the third nothing but the directive. Names inside a location, such as
  // notifications or policies, need the scope option, which may stand before or behind the
  // subcommand.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"set-status", ""}, locations},
      {{"set-status", "DL1", ""}, "DL_READY\nMAINTENANCE\n:4\n"},
      {{"set-status", "DL1", "X", ""}, ":4\n"},
      {{"get", "DL1", ""}, ":4\n"},
      // A required option is offered with the first position's names.
      {{"purge-jobs", ""}, "--period\n" + locations},
      {{"purge-jobs", "DL1", "--job-status", ""}, statuses},
      {{"purge-jobs", "DL1", "--job-type", ""}, types},
      {{"job-executions", "--job-status", ""}, statuses},
      {{"jobs", "--job-type", ""}, types},
      {{"loads", "--data-location-name", ""}, locations},
      {{"data-notifications", "send", "--data-location-name", ""}, locations},
      {{"deployments", "get", "--data-location-name", "DL1", ""}, ":4\n"},
      {{"data-notifications", "--processing-status", ""}, "PROCESSING\nSUSPENDED\nSUSPENDING\nWAITING\n:4\n"},
      {{"data-notifications", "resume", "--pending-notifications-behavior", ""}, "SKIP\nPROCESS_IN_ONE_BATCH\n:4\n"},
      {{"data-notifications", "get", "--data-location-name", "DL1", ""}, "N1\ncrm-sync\nerp-export\n:4\n"},
      {{"data-notifications", "--data-location-name", "DL2", "logs", ""}, "N1\ncrm-sync\nerp-export\n:4\n"},
      {{"data-notifications", "kill", "N1", "--data-location-name", "DL1", ""}, ":4\n"},
      {{"continuous-loads", "delete", "--data-location-name", "DL1", ""}, "customers-cl\norders-cl\n:4\n"},
      {{"notification-policies", "test", "--data-location-name", "SALES", ""}, "on-error\ndaily-digest\n:4\n"},
  };
  for (const auto& [words, want] : cases) EXPECT_EQ(complete(words), want) << joined(words);
  // Run without the helper, which would put data-locations in front of the words.
  EXPECT_EQ(home_.Qrn({"__completeNoDesc", "dm", "admin", "job-executions", "purge", "--job-status", ""}).out,
            statuses);

  // Without the scope on the line nothing is asked of the server.
  sandbox_->ClearJournal();
  // What is offered instead is the missing required option itself, so the user is led to type the
  // scope before names can be completed.
  for (const char* group : {"data-notifications", "continuous-loads", "notification-policies"})
    EXPECT_EQ(complete({group, "get", ""}), "--data-location-name\n:4\n") << group;
  EXPECT_TRUE(sandbox_->Journal().empty());
}

TEST_F(DataLocations, PolicyTestHelpHasNoDocumentationLink) {
  // The address is built on the URL of the configured platform and ends in the domain of the
  // command group, here data_locations.
  const std::string link =
      "REST API documentation:\n  " + sandbox_->Url() + "/dm/api/rest/api-ui/index.html?domain=data_locations";
  auto r = home_.Qrn({"dm", "data-locations", "notification-policies", "test", "--help"});
  EXPECT_TRUE(r.out.starts_with("Send a test notification")) << r.out;
  EXPECT_EQ(r.out.find("REST API documentation"), std::string::npos) << r.out;
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"dm", "data-locations", "notification-policies", "get", "--help"},
                                             {"dm", "data-locations", "purge-jobs", "--help"},
                                             {"dm", "admin", "job-executions", "purge", "--help"}}) {
    r = home_.Qrn(args);
    // The second word of the command selects the expected domain: dm admin gives domain=admin, the
    // data-locations commands give the link prepared above.
    EXPECT_NE(r.out.find(args[1] == "admin" ? "REST API documentation:\n  " + sandbox_->Url() +
                                                  "/dm/api/rest/api-ui/index.html?domain=admin"
                                            : link),
              std::string::npos)
        << r.out;
  }
}

// ---- the platform's state through the commands ---------------------------------

TEST_F(DataLocations, SearchesSelectAndPurgesShrink) {
  // Purges are judged through searches: counts are taken before and after, and compared with each
  // other instead of with fixed numbers, so the test does not depend on how many executions the
  // sandbox holds.
  const std::vector<std::string> all = {"dm", "admin", "job-executions"};
  const int total = count(all);
  // The checks with "10 executions" need more than ten, or the part before them would be empty and
  // prove little.
  ASSERT_GT(total, 10);
  // Starts from a fresh copy of the plain search each time, so filters of one call do not pile up
  // in the next.
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = all;
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  };
  // Filters select: owners with wildcards, periods counted in executions.
  EXPECT_EQ(value(with({"--job-owner", "al_c%", "--limit", "100"}), "$.results[*].jobOwner").find("demo"),
            std::string::npos);
  // The two periods must split the executions without overlap or gap: with 25 in all, "after 10
  // executions" selects 10 and the "before" form the other 15.
  EXPECT_EQ(count(with({"--period", "after 10 executions"})), 10);
  EXPECT_EQ(count(with({"--period", "before 10 executions"})), total - 10);
  // Two owners account for all executions. That makes the wildcard check above meaningful: al_c%
  // matches alice, with _ for one character and % for the rest, and must leave out demo.
  const int owners = count(with({"--job-owner", "alice"})) + count(with({"--job-owner", "demo"}));
  EXPECT_EQ(owners, total);
  // Pages and sorts by the request.
  EXPECT_EQ(value(with({"--limit", "3", "--offset", "1", "--sort", "batchId"}), "$.results[*].batchId"),
            "101\n102\n103");
  // Batch ids run without gaps from 100, so the highest is 100 + total - 1, or 124 for 25
  // executions. The page above started at 101 because its offset of 1 skipped the first.
  EXPECT_EQ(value(with({"--limit", "1", "--sort", "batchId:desc"}), "$.results[0].batchId"),
            std::to_string(100 + total - 1));

  // A data location's search sees its own executions only.
  const std::vector<std::string> dl1 = {"dm", "data-locations", "job-executions", "--data-location-name", "DL1"};
  const int inDl1 = count(dl1);
  // With none to begin with, the purge to zero below would prove nothing.
  ASSERT_GT(inDl1, 0);
  // The path selects executions of any other location, so an empty result means that none slipped
  // in.
  EXPECT_EQ(value({"dm", "data-locations", "job-executions", "--data-location-name", "DL1", "--limit", "100"},
                  "$.results[?@.dataLocation != 'DL1'].uuid"),
            "");
  // Kept to show afterwards that purging DL1 left its neighbour alone.
  const int inDl2 = count({"dm", "data-locations", "job-executions", "--data-location-name", "DL2"});

  // "before 0 days" reaches up to the present and so empties the location. The overall total must
  // then drop by precisely the number DL1 had.
  auto r = home_.Qrn({"dm", "data-locations", "purge-jobs", "DL1", "--period", "before 0 days", "--force"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(count(dl1), 0);
  EXPECT_EQ(count({"dm", "data-locations", "job-executions", "--data-location-name", "DL2"}), inDl2);
  EXPECT_EQ(count(all), total - inDl1);

  // Counted only now, because the purge of DL1 may already have removed jobs of this type.
  const int purgeJobs = count(with({"--job-type", "PURGE_JOB"}));
  ASSERT_GT(purgeJobs, 0);
  r = home_.Qrn(
      {"dm", "admin", "job-executions", "purge", "--job-type", "PURGE_JOB", "--period", "before 1 day", "--force"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Fewer rather than none: jobs from within the last day may remain. The next check is the exact
  // one, that no purge job older than a day is left.
  EXPECT_LT(count(with({"--job-type", "PURGE_JOB"})), purgeJobs);
  EXPECT_EQ(count(with({"--job-type", "PURGE_JOB", "--period", "before 1 day"})), 0);

  // One execution, read by its UUID.
  const std::string uuid = value(with({"--limit", "1"}), "$.results[0].uuid");
  EXPECT_EQ(value({"dm", "admin", "job-executions", "get", uuid}, "$.uuid"), uuid);

  // The server, not the client, judges the filters.
  r = home_.Qrn(with({"--period", "after three days"}));
  EXPECT_EQ(r.status, 1);
  // The explanation is looked for on stdout, where the body of the server's answer is printed even
  // when the command fails.
  EXPECT_NE(r.out.find("Invalid period"), std::string::npos) << r.out;
}

TEST_F(DataLocations, NotificationsMoveWithKillResumeAndSend) {
  // Adds the group in front and the scope DL1 behind, so the steps below name just the subcommand
  // and its arguments.
  auto dn = [](std::vector<std::string> args) {
    std::vector<std::string> out = {"dm", "data-locations", "data-notifications"};
    out.insert(out.end(), args.begin(), args.end());
    out.insert(out.end(), {"--data-location-name", "DL1"});
    return out;
  };
  EXPECT_EQ(value(dn({"status", "N1"}), "$.processingStatus"), "PROCESSING");
  auto r = home_.Qrn(dn({"kill", "N1"}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(value(dn({"get-status", "N1"}), "$.processingStatus"), "SUSPENDED");
  // crm-sync is suspended from the start and N1 has just joined it; erp-export is filtered out.
  EXPECT_EQ(value(dn({"--processing-status", "SUSPENDED"}), "$[*].name"), "N1\ncrm-sync");
  r = home_.Qrn(dn({"kill", "N1"}));
  EXPECT_EQ(r.status, 1) << "a stopped notification cannot be stopped again";
  // Stopped, it takes no manual send.
  EXPECT_EQ(home_.Qrn(dn({"send", "N1", "--low-batch-id", "1", "--high-batch-id", "2"})).status, 1);

  // crm-sync was stopped with three notifications pending.
  struct Case {
    // The behavior is the option value sent; the status and the log text are what the platform
    // must show afterwards.
    std::string behavior, status, log;
  };
  for (const Case& c :
       {Case{"SKIP", "WAITING", "3 pending notification(s) skipped"},
        Case{"PROCESS_IN_ONE_BATCH", "PROCESSING", "3 pending notification(s) processed in one batch"}}) {
    // Resuming uses up both the suspension and the pending notifications, so the second behavior
    // needs crm-sync back in its initial state. It also undoes the kill of N1 above.
    sandbox_->Reset();
    r = home_.Qrn(dn({"resume", "crm-sync", "--pending-notifications-behavior", c.behavior}));
    EXPECT_EQ(r.status, 0) << r.err;
    // SKIP leaves the notification waiting and the other behavior sets it to work, but the pending
    // count falls to 0 either way. The last log entry, selected by [-1], tells what became of the
    // three.
    EXPECT_EQ(value(dn({"status", "crm-sync"}), "$.processingStatus"), c.status);
    EXPECT_EQ(value(dn({"status", "crm-sync"}), "$.pendingNotifications"), "0");
    EXPECT_NE(value(dn({"logs", "crm-sync"}), "$[-1].message").find(c.log), std::string::npos);
    EXPECT_EQ(home_.Qrn(dn({"resume", "crm-sync", "--pending-notifications-behavior", c.behavior})).status, 1)
        << "only a suspended notification resumes";
  }

  // erp-export is not suspended, so it accepts a manual send. The upper batch id becomes its last
  // one, and both bounds appear in the log.
  r = home_.Qrn(dn({"send", "erp-export", "--low-batch-id", "200", "--high-batch-id", "210", "--timestamp",
                    "2025-04-01T08:00:00Z"}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(value(dn({"status", "erp-export"}), "$.lastBatchId"), "210");
  EXPECT_EQ(value(dn({"log", "erp-export"}), "$[-1].message"), "Sent for batches 200 to 210");
  // A range whose low end, 9, lies above its high end, 1, is refused.
  EXPECT_EQ(home_.Qrn(dn({"send", "erp-export", "--low-batch-id", "9", "--high-batch-id", "1"})).status, 1);
}

// The steps build on one another: status, upgrade and deployment history of DL2 are exercised
// while it exists, and the deletions come last.
TEST_F(DataLocations, LifecycleChangesTheDataLocation) {
  EXPECT_EQ(home_.Qrn({"dm", "data-locations", "set-status", "DL2", "MAINTENANCE"}).status, 0);
  EXPECT_EQ(value({"dm", "data-locations", "get", "DL2"}, "$.status"), "MAINTENANCE");

  // Read before the upgrade, so that the later version is known to be its effect.
  EXPECT_EQ(value({"dm", "data-locations", "get", "DL2"}, "$.version"), "2024.4");
  EXPECT_EQ(value({"dm", "data-locations", "upgrade", "DL2"}, "$.upgraded"), "true");
  EXPECT_EQ(value({"dm", "data-locations", "get", "DL2"}, "$.version"), "2025.1");

  // The newest deployment stays whatever the dates.
  const std::vector<std::string> deployments = {"dm", "data-locations", "deployments", "--data-location-name", "DL2"};
  EXPECT_EQ(value(deployments, "$[*].modelVersion"), "1.0\n1.1\n1.2");
  // Of the three deployments one falls under the date limit. The purge without dates then removes
  // one more, not two, and 1.2 remains: 3 - 1 - 1 = 1.
  EXPECT_EQ(value({"dm", "data-locations", "purge-deployment-history", "DL2", "--max-deployment-date", "2025-01-15",
                   "--force"},
                  "$.purgedCount"),
            "1");
  EXPECT_EQ(value({"dm", "data-locations", "purge-deployment-history", "DL2", "--force"}, "$.purgedCount"), "1");
  EXPECT_EQ(value(deployments, "$[*].modelVersion"), "1.2");
  // A date that cannot be read makes the command fail instead of being ignored, which would turn
  // it into a purge without limits.
  EXPECT_EQ(
      home_.Qrn({"dm", "data-locations", "purge-deployment-history", "DL2", "--min-deployment-date", "soon", "--force"})
          .status,
      1);

  // The answer tells whether the schema went too. It is true here for DROP and false for DL1
  // further down, where the option is omitted and an empty string is sent in its place.
  EXPECT_EQ(value({"dm", "data-locations", "delete", "DL2", "--drop-schema", "DROP", "--force"}, "$.schemaDropped"),
            "true");
  EXPECT_EQ(home_.Qrn({"dm", "data-locations", "get", "DL2"}).status, 1);
  EXPECT_EQ(home_.Qrn(deployments).status, 1) << "its resources went with it";
  EXPECT_EQ(value({"dm", "data-locations", "delete", "DL1", "--force"}, "$.schemaDropped"), "false");
  // With DL2 and DL1 both deleted, the other two locations must be all that is listed.
  EXPECT_EQ(value({"dm", "data-locations"}, "$[*].name"), "SALES\nFINANCE");
}

}  // namespace
}  // namespace qrn::e2e
