// The row engine on a small table of its own: the rows a collection line
// expands into, body templates, the query values options send, and the
// values refused before they reach a path.
#include "qrn/rows.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "api/api.hpp"
#include "cli/cli.hpp"
#include "failure.hpp"

namespace {

using namespace qrn::commands::rows;
using qrn::testing::FailureOf;

std::vector<std::string> knownThings() { return {"a", "b"}; }

// What the last run step saw.
struct Seen {
  std::string method, url, body;
  qrn::api::CallParams params;
};
// How a run hands its result to the test: run() clears it, record() fills it, the test reads it.
// It holds one call only, so it must be read before the next run.
Seen seen;

// Takes the place of the step that would send: it builds the method, address, headers, query and
// body from the row, and stops there. Only template bodies are kept, so an upload row leaves the
// body empty.
void record(const Invocation& call) {
  seen = {};
  std::tie(seen.method, seen.url) = call.Request(call.row().request);
  seen.params = Params(call);
  if (call.row().body.kind == Body::Kind::Template) seen.body = call.Json(call.row().body.text);
}

// Built on the first call and the same object ever after, so references into it stay valid for
// each command tree made from it.
const std::vector<Row>& table() {
  static const std::vector<Row> rows = [] {
    // "environmentId" and "always" read the same option and differ only in the last flag, which
    // sends the value even when it is empty. The two rows below "t queues" use {--cluster-name}
    // without declaring it: the option comes from the row above them.
    std::vector<Row> t = {
        {.path = "t get", .usage = "<name>", .args = Exactly(1), .request = "GET /things/{1}"},
        {.path = "t make",
         .usage = "<name>",
         .args = Exactly(1),
         .request = "POST /things",
         .body = Json(R"({"name":{1},"label":{--label},"size":{--size},"on":{--on},"tags":{--tag}})"),
         .options = {Text("label"), Int("size", 5), Flag("on"), Texts("tag")}},
        {.path = "t query",
         .request = "GET /things",
         .options = {Text("env"), Int("limit", 10), Texts("recipient")},
         .query = {{"environmentId", "--env"},
                   {"limit", "--limit"},
                   {"recipient", "--recipient"},
                   {"kind", "FIXED"},
                   {"always", "--env", true}}},
        {.path = "t export", .request = "GET /things/x/jar", .transfer = Transfer::Download},
        {.path = "t import", .request = "POST /things-import", .body = Input(), .transfer = Transfer::Upload},
        {.path = "t queues", .request = "GET /c/{--cluster-name}/q", .options = {ScopeOption(Scope::Cluster)}},
        {.path = "t queues get", .usage = "<queue>", .args = Exactly(1), .request = "GET /c/{--cluster-name}/q/{1}"},
        {.path = "t queues drop",
         .usage = "<queue>",
         .args = Exactly(1),
         .request = "DELETE /c/{--cluster-name}/q/{1}"},
    };
    // Set in one place for all rows, so that none is left with a step that would really send.
    for (Row& r : t) r.run = record;
    return t;
  }();
  return rows;
}

// Runs `args` below the group "t"; the parser's error text, if any.
std::string run(std::vector<std::string> args) {
  static const Row group = {.path = "t"};
  // A new tree for each run, so option values typed in one run cannot linger into the next.
  auto root = BuildGroup(table, group);
  // Cleared here as well as in record(), because a line the parser rejects never gets that far and
  // would leave the previous call's values to be read.
  seen = {};
  const auto error = qrn::cli::Execute(*root, args);
  // An empty text means the command ran. Only parser errors come back this way; a refused value
  // ends the command differently and is caught with FailureOf.
  return error.value_or("");
}

TEST(Rows, ACollectionLineExpandsIntoTheUsualMembers) {
  // One line gives the row for the collection itself and then one for each word in members: six
  // words, seven rows.
  const std::vector<Row> rows = Expand({.path = "t things",
                                        .aliases = {"thing"},
                                        .url = "{dm}/things",
                                        .item = "<thing-name>",
                                        .known = knownThings,
                                        .members = "get set update set-all delete test"});
  struct Want {
    std::string path, usage, aliases;
    qrn::cli::ArgRule::Kind args;
    std::string request;
    Body::Kind body;
    // How many arguments have completion: one where the row takes an item name, none where it
    // addresses the collection.
    size_t completes;
  };
  // Members that work on an item add /{1} to the address. "set-all" is the exception: it sends its
  // PUT to the collection and so takes no argument.
  const Want want[] = {
      {"t things", "", "thing", qrn::cli::ArgRule::None, "GET {dm}/things", Body::Kind::None, 0},
      {"t things get", "<thing-name>", "", qrn::cli::ArgRule::Exact, "GET {dm}/things/{1}", Body::Kind::None, 1},
      {"t things set", "<thing-name>", "replace", qrn::cli::ArgRule::Exact, "PUT {dm}/things/{1}", Body::Kind::Input,
       1},
      {"t things update", "<thing-name>", "patch", qrn::cli::ArgRule::Exact, "PATCH {dm}/things/{1}", Body::Kind::Input,
       1},
      {"t things set-all", "", "replace-all", qrn::cli::ArgRule::None, "PUT {dm}/things", Body::Kind::Input, 0},
      {"t things delete", "<thing-name>", "", qrn::cli::ArgRule::Exact, "DELETE {dm}/things/{1}", Body::Kind::None, 1},
      {"t things test", "<thing-name>", "", qrn::cli::ArgRule::Exact, "POST {dm}/things/{1}/test", Body::Kind::None, 1},
  };
  // Must stop the test on a mismatch, since the loop uses one index for both lists.
  ASSERT_EQ(rows.size(), std::size(want));
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE(want[i].path);
    EXPECT_EQ(r.path, want[i].path);
    EXPECT_EQ(r.usage, want[i].usage);
    std::string aliases;
    // Joined with spaces, so that a list can be compared with a single text.
    for (const auto& a : r.aliases) aliases += (aliases.empty() ? "" : " ") + a;
    EXPECT_EQ(aliases, want[i].aliases);
    EXPECT_EQ(r.args.kind, want[i].args);
    if (r.args.kind == qrn::cli::ArgRule::Exact) {
      EXPECT_EQ(r.args.n, 1);
    }
    EXPECT_EQ(r.request, want[i].request);
    EXPECT_EQ(r.body.kind, want[i].body);
    ASSERT_EQ(r.complete.size(), want[i].completes);
    if (!r.complete.empty()) {
      // The function given as known is what completes the first argument.
      EXPECT_EQ(r.complete[0]({}), knownThings());
    }
    EXPECT_FALSE(r.completeRest);
  }
  // Only the members named, in the order named.
  const auto some = Expand({.path = "t x", .url = "/x", .item = "<x>", .members = "delete get"});
  // The collection's own row comes first even though members does not name it, hence three rows
  // for two words.
  ASSERT_EQ(some.size(), 3u);
  EXPECT_EQ(some[1].path, "t x delete");
  EXPECT_EQ(some[2].path, "t x get");
  EXPECT_TRUE(some[2].complete.empty()) << "no completion without a Known... function";
}

TEST(Rows, JsonTemplatesEscapeWhatIsTyped) {
  EXPECT_EQ(run({"make", "x\"y", "--label", "a\\b\n\t\x01/é", "--size", "7", "--on", "--tag", "p", "--tag", "q,r"}),
            "");
  // The type of the option decides the JSON: text is quoted and escaped, the integer and the flag
  // stand bare, and the repeated option becomes an array in the order typed. "q,r" stays one
  // entry, as commas do not split. The slash and é need no escape and pass unchanged.
  EXPECT_EQ(seen.body, R"({"name":"x\"y","label":"a\\b\n\t\u0001/é","size":7,"on":true,"tags":["p","q,r"]})");
  EXPECT_EQ(run({"make", "n"}), "");
  // Options left out still fill their fields: an empty text, the declared default 5, false and an
  // empty array.
  EXPECT_EQ(seen.body, R"({"name":"n","label":"","size":5,"on":false,"tags":[]})");
}

TEST(Rows, QueryValuesAndTransferHeaders) {
  using Query = std::map<std::string, std::vector<std::string>>;
  struct Case {
    std::vector<std::string> args;
    Query query;
  };
  // In the last case the limit 0 is sent because it differs from the declared default 10; what
  // counts is the default, not zero. The recipients keep their order, and "a,b c" remains one
  // value.
  const Case cases[] = {
      {{"query"}, {{"always", {""}}, {"kind", {"FIXED"}}}},
      // An empty text and an integer at its default send nothing, even when given.
      {{"query", "--env", "", "--limit", "10"}, {{"always", {""}}, {"kind", {"FIXED"}}}},
      {{"query", "--env", "dev", "--limit", "0", "--recipient", "r2", "--recipient", "a,b c"},
       {{"always", {"dev"}},
        {"environmentId", {"dev"}},
        {"kind", {"FIXED"}},
        {"limit", {"0"}},
        {"recipient", {"r2", "a,b c"}}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.args), "");
    EXPECT_EQ(seen.params.query, c.query) << c.args.size();
  }
  using Headers = std::map<std::string, std::string>;
  // A download changes only what is accepted, an upload only the type of what is sent. The plain
  // query gives the values to compare with.
  EXPECT_EQ(run({"query"}), "");
  EXPECT_EQ(seen.params.headers, (Headers{{"Accept", "application/json"}, {"Content-Type", "application/json"}}));
  EXPECT_EQ(run({"export"}), "");
  EXPECT_EQ(seen.params.headers,
            (Headers{{"Accept", "application/octet-stream"}, {"Content-Type", "application/json"}}));
  EXPECT_EQ(run({"import"}), "");
  EXPECT_EQ(seen.params.headers,
            (Headers{{"Accept", "application/json"}, {"Content-Type", "application/octet-stream"}}));
  EXPECT_TRUE(seen.params.authenticate);
}

TEST(Rows, ValuesGoIntoThePathAsTypedUnlessTheyStepOut) {
  // A slash stays as typed, so one value may span segments. Only "?" and "#" are encoded here, as
  // they would otherwise end the path: "a?b#c" becomes a%3Fb%23c. Dots are harmless unless they
  // make up a whole segment, which is why "..." and "a..b" pass.
  const std::pair<std::vector<std::string>, std::string> sent[] = {
      {{"get", "a/b"}, "/things/a/b"},
      {{"get", "..."}, "/things/..."},
      {{"get", ".hidden"}, "/things/.hidden"},
      {{"get", "a..b"}, "/things/a..b"},
      {{"get", ""}, "/things/"},
      {{"get", "a b%2F"}, "/things/a b%2F"},  // the request layer encodes it
      {{"queues", "--cluster-name", "c1"}, "/c/c1/q"},
      {{"queues", "get", "q1", "--cluster-name", ""}, "/c//q/q1"},
      {{"queues", "--cluster-name", "c/d", "get", "q/r"}, "/c/c/d/q/q/r"},
      {{"get", "a?b#c"}, "/things/a%3Fb%23c"},
      {{"queues", "--cluster-name", "c?x=1", "get", "q#"}, "/c/c%3Fx=1/q/q%23"},
  };
  for (const auto& [args, url] : sent) {
    EXPECT_EQ(run(args), "");
    EXPECT_EQ(seen.url, url);
    EXPECT_EQ(seen.method, "GET");
  }
  // A write keeps the rules, and an explicitly empty scope still passes.
  EXPECT_EQ(run({"queues", "drop", "q?", "--cluster-name", ""}), "");
  EXPECT_EQ(seen.url, "/c//q/q%3F");
  // The same empty name passes on the GET above. On this DELETE the address would end in /q/, so
  // the run is refused before record() sees a request.
  EXPECT_EQ(FailureOf([&] {
              run({"queues", "drop", "", "--cluster-name", "c"});
            }),
            "An empty name cannot be used here: the request would address the whole collection.");
  // Values are judged as a server might read them, not just as typed: "..%2Fx" counts as "../x", a
  // backslash separates like a slash, a ";" ends the segment's name, and "%2e" is a dot. The
  // message still quotes the value as it was typed.
  const std::pair<std::vector<std::string>, std::string> refused[] = {
      {{"get", ".."}, ".."},
      {{"get", "."}, "."},
      {{"get", "a/../b"}, "a/../b"},
      {{"get", "a/."}, "a/."},
      {{"get", "../"}, "../"},
      {{"queues", "--cluster-name", ".."}, ".."},
      {{"queues", "get", "q", "--cluster-name", "x/.."}, "x/.."},
      {{"get", "..%2Fx"}, "..%2Fx"},
      {{"get", "x\\.."}, "x\\.."},
      {{"queues", "drop", "x/..;/y", "--cluster-name", "c"}, "x/..;/y"},
      {{"queues", "drop", "q", "--cluster-name", "%2e"}, "%2e"},
  };
  for (const auto& [args, value] : refused) {
    EXPECT_EQ(
        FailureOf([&] { run(args); }),
        "The name " + value +
            " cannot be used: it holds a \".\" or \"..\" path segment, which would make the request address another "
            "resource.");
  }
  // Leaving the scope out differs from giving it empty: the parser itself rejects the first, while
  // the second ran above.
  EXPECT_EQ(run({"queues"}), "required flag(s) \"cluster-name\" not set");
}

}  // namespace

namespace {

// A request that `qrn api` sends is the row's when its path routes alike:
// one segment for each placeholder, empty segments, ";" parameters and
// escapes of unreserved characters as servers read them.
TEST(Rows, ARequestIsARowsWhenItsPathRoutesAlike) {
  const Request get = ParseRequest("GET /things/{1}/parts");
  struct Case {
    std::string_view method, url;
    bool matches;
  };
  // Empty segments are dropped, so //things/a/parts/ still has three, but things//parts has only
  // two and fails. %74 is read as "t", and part%73x therefore as "partsx", which is another name.
  // %2F does not split, so a%2Fb fills the one placeholder. Letter case counts.
  const Case cases[] = {
      {"GET", "http://h/things/a/parts", true},   {"GET", "http://h/things/a/parts?x=1", true},
      {"GET", "http://h//things/a/parts/", true}, {"GET", "http://h/things;v=1/a/parts", true},
      {"GET", "http://h/%74hings/a/parts", true}, {"GET", "http://h/things/a%2Fb/parts", true},
      {"POST", "http://h/things/a/parts", false}, {"GET", "http://h/things/a/b/parts", false},
      {"GET", "http://h/things//parts", false},   {"GET", "http://h/things/a/parts/more", false},
      {"GET", "http://h/Things/a/parts", false},  {"GET", "http://h/things/a/part%73x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(Matches(get, c.method, c.url), c.matches) << c.method << " " << c.url;
  // The mark after the colon belongs to the row, not to the method that is compared.
  EXPECT_TRUE(Matches(ParseRequest("POST:idempotent /things/search"), "POST", "http://h/things/search"));
}

}  // namespace

namespace {

// What the row checks allow (Fills) is what the engine can write: each
// kind of option in each place, run through the engine, is sent where
// Fills says so and ends in a program error (a crash report) elsewhere.
TEST(Rows, TheKindsAnOptionPlaceTakesAreThoseTheEngineWrites) {
  struct Kind {
    Opt option;
    std::vector<std::string> given;
  };
  // The words typed set each option to something that is not empty, because an empty text would be
  // left out of the query and look as if the engine had not written it.
  const Kind kinds[] = {
      {Text("o"), {"--o", "v"}},
      {Int("o"), {"--o", "7"}},
      {Flag("o"), {"--o"}},
      {Texts("o"), {"--o", "v"}},
      {ScopeOption(Scope::Cluster), {"--cluster-name", "v"}},
  };
  for (const Kind& k : kinds) {
    const std::string name = "{--" + k.option.name + "}";
    for (const Place place : {Place::PathSegment, Place::QueryValue, Place::BodyField}) {
      SCOPED_TRACE(std::string(KindName(k.option.kind)) + " in place " + std::to_string(static_cast<int>(place)));
      // Starts without a placeholder; exactly one of the three lines below adds it, so a crash can
      // only come from the place being tried.
      Row row = {.path = "k run", .request = "POST /p", .options = {k.option}};
      if (place == Place::PathSegment) row.request = "POST /p/" + name;
      if (place == Place::QueryValue) row.query = {{"q", "--" + k.option.name}};
      if (place == Place::BodyField) row.body = Json(R"({"v":)" + name + "}");
      row.run = record;
      const std::vector<Row> table = {std::move(row)};
      static const std::vector<Row>* current = nullptr;
      // The function handed to BuildGroup captures nothing, so it reaches this round's rows
      // through the static pointer. The rows are declared before the tree and so outlive it.
      current = &table;
      static const Row group = {.path = "k"};
      auto root = BuildGroup([]() -> const std::vector<Row>& { return *current; }, group);
      std::vector<std::string> args = {"run"};
      args.insert(args.end(), k.given.begin(), k.given.end());
      bool crashed = false;
      // Only the program error counts as a crash. A parser error fails the check inside, and any
      // other exception fails the test.
      try {
        seen = {};
        EXPECT_EQ(qrn::cli::Execute(*root, args).value_or(""), "");
      } catch (const qrn::utils::Unexpected&) {
        crashed = true;
      }
      // Checked both ways: a kind the checks allow and the engine cannot write fails, and so does
      // one the engine writes but the checks forbid.
      EXPECT_EQ(crashed, !Fills(k.option.kind, place));
      // One text fits all kinds that get here, since those allowed in a path were given "v"; the
      // integer with its 7 is refused there.
      if (!crashed && place == Place::PathSegment) EXPECT_EQ(seen.url, "/p/v");
      if (!crashed && place == Place::QueryValue) EXPECT_FALSE(seen.params.query.at("q").empty());
      if (!crashed && place == Place::BodyField) EXPECT_NE(seen.body, "");
    }
  }
}

}  // namespace
