// Every row of every command table, checked as data without running it: a
// typo in a request text ("{3}" for "{1}", an option the row does not have)
// would otherwise fail only when someone runs that very command. The
// checks are tried on copies of the real tables with one row broken, so a
// check that cannot fail would show.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "api/api.hpp"
#include "fakes.hpp"
#include "qrn/rows.hpp"
#include "qrn/tables.hpp"

namespace {

using qrn::commands::Table;
using namespace qrn::commands::rows;

// How many positional arguments a rule guarantees.
int guaranteed(const qrn::cli::ArgRule& rule) {
  // Exact and Min both promise at least n arguments, so a row with a minimum of 2 may name {1} and
  // {2} but not {3}. The other kinds of rule promise none, so any positional placeholder on such a
  // row is a fault.
  return rule.kind == qrn::cli::ArgRule::Exact || rule.kind == qrn::cli::ArgRule::Min ? rule.n : 0;
}

// What is wrong with the rows of `tables`, one text per fault, each naming
// its row.
std::vector<std::string> problems(const std::vector<Table>& tables) {
  std::vector<std::string> out;
  // Kept across the tables, so one path in two tables is caught too. The sets inside the loop
  // start afresh for each table, because a parent has to be a row of the same table.
  std::set<std::string> paths;
  for (const Table& t : tables) {
    // The group row goes through the same checks as the rest, except those for the parent and for
    // sibling names: its parent lies outside the table.
    std::vector<const Row*> all = {t.group};
    for (const Row& r : *t.rows) all.push_back(&r);
    std::set<std::string> here;
    for (const Row* r : all) here.insert(r->path);
    std::map<std::string, std::set<std::string>> names;  // parent -> names and aliases of its children
    for (const Row* r : all) {
      const auto bad = [&](const std::string& why) { out.push_back(r->path + ": " + why); };
      if (!paths.insert(r->path).second) bad("a second row with this path");
      const CommandPath path(r->path);
      if (r != t.group) {
        if (!here.contains(std::string(path.parent)))
          bad("its parent \"" + std::string(path.parent) + "\" is no row of its table");
        // Names and aliases share one set per parent. If "get" takes the alias "set" beside a
        // sibling "set", the second insert fails, whichever of the two rows comes first.
        std::vector<std::string> words = {std::string(path.last)};
        words.insert(words.end(), r->aliases.begin(), r->aliases.end());
        for (const std::string& name : words)
          if (!names[std::string(path.parent)].insert(name).second) bad("\"" + name + "\" names two commands");
      }

      // The options a placeholder may name: the row's own, and the scope
      // option it works in.
      std::map<std::string, Opt::Kind, std::less<>> options;
      for (const Opt& o : r->options) options[o.name] = o.kind;
      // The scope option comes from the row's place in the tree and not from its own list, so a
      // row below a scoped one may name it without declaring it. An empty name means the row works
      // in no scope.
      if (const std::string_view s = ScopeOptionName(qrn::commands::ScopeOf(t, *r)); !s.empty())
        options[std::string(s)] = Opt::Kind::Scope;
      // An option that exists, of a kind that may stand in `place`.
      const auto checkOption = [&](const std::string& name, Place place, const std::string& what) {
        const auto o = options.find(name);
        // Existence comes first, because the kind is only known for an option that was found. One
        // misuse therefore gives one fault, not two.
        if (o == options.end()) {
          bad(what + ", an option it does not have");
        } else if (!Fills(o->second, place)) {
          // Indexed by the value of Place, so the texts must stay in the order of the enumerators:
          // path segment, query value, body field. A new enumerator needs a text here, or the
          // index runs past the end.
          static const char* const places[] = {"a path segment", "a query value", "a body field"};
          bad(what + ", " + std::string(KindName(o->second)) + " option, which cannot fill " +
              places[static_cast<int>(place)]);
        }
      };
      const auto checkPlaceholders = [&](const std::vector<Piece>& pieces, Place place, const char* where) {
        for (const Piece& p : pieces) {
          if (p.kind == Piece::Kind::Option) checkOption(p.text, place, std::string(where) + " names " + p.Written());
          // Positions count from 1. On a row with exactly one argument, {1} passes, while {0} and
          // {3} are reported. Literal pieces match neither test and pass through.
          if (p.kind == Piece::Kind::Argument && (p.position < 1 || p.position > guaranteed(r->args)))
            bad(std::string(where) + " names " + p.Written() + ", beyond its arguments");
        }
      };

      if (!r->request.empty()) {
        const Request request = RequestOf(*r);
        // Faults in the text itself, such as an unknown root or method, are found while the
        // request is parsed and come back as a list. They are only copied here, and the checks
        // below still run on what was parsed.
        for (const std::string& fault : request.faults) bad(fault);
        checkPlaceholders(request.path, Place::PathSegment, "the request");
        if (r->confirm && request.method == "DELETE")
          bad("asks for confirmation, and the request layer already confirms a DELETE");
        // A fixed query value has no option behind it, so only values taken from an option are
        // looked up.
        for (const QueryValue& q : request.query)
          if (q.value.kind == Piece::Kind::Option)
            checkOption(q.value.text, Place::QueryValue, "sends the query value " + q.name + " from --" + q.value.text);
      } else if (r->confirm) {
        // Reached only when the request is empty: a confirmation would then guard nothing.
        bad("asks for confirmation but sends nothing");
      }
      // The body's placeholders obey the same rules as those of the path, but with the kinds a
      // body field takes. A list or a flag can be right here and wrong in a path.
      if (r->body.kind == Body::Kind::Template) checkPlaceholders(Pieces(r->body.text), Place::BodyField, "the body");
      // The first argument sent also counts from 1, so a start of 0 is a fault, as is any rule
      // other than a minimum.
      if (r->body.kind == Body::Kind::Args && (r->body.from < 1 || r->args.kind != qrn::cli::ArgRule::Min))
        bad("sends its arguments from " + std::to_string(r->body.from) + " without a rule of at least so many");
      if (r->transfer == Transfer::Upload && r->body.kind != Body::Kind::Input) bad("uploads without the input");
      if (r->body.kind != Body::Kind::None && r->request.empty()) bad("has a body but sends nothing");
    }
  }
  return out;
}

TEST(RowsAsData, EveryRowOfEveryTableIsSound) {
  const std::vector<Table> tables = qrn::commands::Tables();
  size_t count = 0;
  // The extra one is the table's group row, which its list of rows does not hold.
  for (const Table& t : tables) count += t.rows->size() + 1;
  // Without this floor, an empty or shortened list of tables would pass with no fault found.
  EXPECT_GT(count, 150u) << "every table is walked";
  const std::vector<std::string> found = problems(tables);
  // Each fault becomes a failure of its own and the loop goes on, so one run shows all of them.
  for (const std::string& p : found) ADD_FAILURE() << p;
}

// One row broken at a time, in a copy of the real tables: each check fails.
TEST(RowsAsData, EachCheckFailsOnOneBrokenRow) {
  const std::vector<Table> real = qrn::commands::Tables();
  struct Case {
    const char* what;
    std::string path;  // of the row broken
    // Gets the whole list as well as the row, because a duplicate can only be made by adding to
    // the list. The other cases change just the row.
    std::function<void(std::vector<Row>&, Row&)> breakIt;
    std::string expected;  // a part of the problem reported
  };
  // The path picks the row to break and must name one in a table's list, not a group row, since
  // groups are not copied. The expected text is only a part of the report, so the rest of the
  // wording may change freely.
  const Case cases[] = {
      {"a placeholder beyond the arguments", "dm admin roles get",
       [](auto&, Row& r) { r.request = "GET {dm}/admin/roles/{3}"; }, "{3}, beyond its arguments"},
      {"an option the row does not have", "dm data-locations loads get",
       [](auto&, Row& r) { r.request = "GET {dm}/data-locations/{--data-location}/loads/{1}"; },
       "{--data-location}, an option it does not have"},
      {"the scope of another subtree", "dm admin execution-engine clusters queues get",
       [](auto&, Row& r) { r.request = "GET {dm}/x/{--data-location-name}/{1}"; }, "an option it does not have"},
      {"a body template with a stray option", "dm data-locations set-status",
       [](auto&, Row& r) { r.body = Json(R"({ "status": {--state} })"); }, "the body names {--state}"},
      {"an unknown root", "dm admin info", [](auto&, Row& r) { r.request = "GET {dmx}/admin/info"; }, "no known root"},
      {"no root at all", "dm admin info", [](auto&, Row& r) { r.request = "GET /admin/info"; }, "no known root"},
      {"an unknown method", "dm admin info", [](auto&, Row& r) { r.request = "FETCH {dm}/admin/info"; },
       "method \"FETCH\""},
      {"a placeholder in the query", "dm admin roles get",
       [](auto&, Row& r) { r.request = "GET {dm}/admin/roles?name={1}"; }, "query holds a placeholder"},
      {"a fixed query in the text", "dm admin roles get",
       [](auto&, Row& r) { r.request = "GET {dm}/admin/roles/{1}?x=1"; }, "text holds a query"},
      {"a brace that is no placeholder", "dm admin roles get",
       [](auto&, Row& r) { r.request = "GET {dm}/admin/roles/{name}"; }, "holds {name}, which is no placeholder"},
      {"the idempotent mark on a method other than POST", "dm admin roles delete",
       [](auto&, Row& r) { r.request = "DELETE:idempotent {dm}/admin/roles/{1}"; }, "method \"DELETE:idempotent\""},
      {"a second row with one path", "dm admin roles get", [](auto& t, Row& r) { t.push_back(r); },
       "a second row with this path"},
      {"an alias taken by a sibling", "dm admin roles get", [](auto&, Row& r) { r.aliases = {"set"}; },
       "\"set\" names two commands"},
      {"a row without parent", "dm admin roles get", [](auto&, Row& r) { r.path = "dm admin rolez get"; },
       "no row of its table"},
      {"an upload without a body", "dm admin plugin-bundles import", [](auto&, Row& r) { r.body = {}; },
       "uploads without the input"},
      {"a confirmed DELETE", "dm admin roles delete", [](auto&, Row& r) { r.confirm = true; },
       "already confirms a DELETE"},
      {"a confirmation that now sends DELETE", "dm data-locations delete",
       [](auto&, Row& r) { r.request = "DELETE {dm}/data-locations/{1}"; }, "already confirms a DELETE"},
      {"a flag as a query value", "dm admin datasources test",
       [](auto&, Row& r) { r.options = {Flag("environment-id")}; },
       "from --environment-id, a flag option, which cannot fill a query value"},
      {"an integer in the path", "dm workflows workflow-instances retry",
       [](auto&, Row& r) {
         r.request = "POST {dm}/workflows/{--data-location-name}/workflow-instances/{--step-instance-id}/retry";
       },
       "{--step-instance-id}, an integer option, which cannot fill a path segment"},
      {"a repeatable option in the path", "dm workflows workflow-definitions start",
       [](auto&, Row& r) {
         r.request = "POST {dm}/workflows/{--data-location-name}/workflow-definitions/{--attachment}/start";
       },
       "{--attachment}, a repeatable option, which cannot fill a path segment"},
      {"a query value of no option", "dm admin datasources test",
       [](auto&, Row& r) {
         r.query = {{"environmentId", "--environment"}};
       },
       "from --environment"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::vector<Row>> copies;
    // The tables built below keep pointers to the vectors held in here. Without the reserve, a
    // later push_back could move those vectors and leave the earlier pointers dangling.
    copies.reserve(real.size());
    std::vector<Table> tables;
    // Lives across all tables, so one case breaks one row in total.
    bool broken = false;
    for (const Table& t : real) {
      copies.push_back(*t.rows);
      std::vector<Row>& rows = copies.back();
      for (size_t i = 0; i < rows.size() && !broken; ++i) {
        if (rows[i].path != c.path) continue;
        Row& r = rows[i];
        // The call may grow the list and so invalidate r. Nothing touches r afterwards, and the
        // flag ends the loop before another row is read.
        c.breakIt(rows, r);
        broken = true;
      }
      // The list is the copy, the group row still the real one. Every table goes in, also those
      // left unbroken, so the checks see the full set.
      tables.push_back({t.group, &rows});
    }
    // A command renamed in the real tables stops the case here; otherwise it would go on to test
    // tables with nothing broken.
    ASSERT_TRUE(broken) << "no row " << c.path;
    const std::vector<std::string> found = problems(tables);
    // Has to stop the test, because the message below reads the first element.
    ASSERT_FALSE(found.empty());
    // One break can cause several faults, so it is enough that one of them holds the expected
    // text.
    EXPECT_TRUE(std::any_of(found.begin(), found.end(), [&](const std::string& p) {
      return p.find(c.expected) != std::string::npos;
    })) << found.front();
  }
}

// Every row that sends is found from the URL it sends (what `qrn api` looks
// its guards up by), and only with its own method and one segment for each
// placeholder.
TEST(RowsAsData, EveryRequestIsFoundFromWhatItSends) {
  qrn::testing::TempHome home;
  home.Configure(
      "profiles:\n  default:\n    authentication-method: api_key\n    base-url: http://qdp.localhost:8080\n"
      "    api-key: k\ndefault-profile: default\n");
  const auto found = [](std::string_view method, const std::string& url, const Row& row) {
    const std::vector<const Row*> rows = qrn::commands::RowsFor(method, url);
    // Compares addresses, not contents: the lookup has to return the very row that the table
    // holds, so another row with the same request does not count.
    return std::find(rows.begin(), rows.end(), &row) != rows.end();
  };
  size_t checked = 0;
  for (const Table& t : qrn::commands::Tables()) {
    std::vector<const Row*> all = {t.group};
    for (const Row& r : *t.rows) all.push_back(&r);
    for (const Row* r : all) {
      if (r->request.empty()) continue;
      SCOPED_TRACE(r->request);
      const Request request = RequestOf(*r);
      // Puts the same value in place of every placeholder and copies the literal pieces. With
      // "v1", a path of /admin/roles/{1} becomes the root's address followed by /admin/roles/v1.
      const auto url = [&](const std::string& value) {
        std::string out = qrn::api::RootUrl(request.root);
        for (const Piece& p : request.path) out += p.Placeholder() ? value : p.text;
        return out;
      };
      // The added query must not matter to the lookup.
      EXPECT_TRUE(found(request.method, url("v1") + "?q=1", *r));
      // Rows that send GET are tried with PUT, all others with GET. Another row may well answer to
      // that method; only this one must not be found.
      EXPECT_FALSE(found(request.method == "GET" ? "PUT" : "GET", url("v1"), *r));
      // The two addresses are equal when the path has no placeholder, and then there is nothing to
      // test. Otherwise "a/b" adds a segment, which a placeholder must not swallow.
      if (url("v1") != url("a/b")) EXPECT_FALSE(found(request.method, url("a/b"), *r));
      EXPECT_FALSE(found(request.method, url("v1") + "/more", *r));
      ++checked;
    }
  }
  // Guards against a loop that skips nearly everything and passes.
  EXPECT_GT(checked, 130u);
}

}  // namespace
