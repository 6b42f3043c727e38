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

#include "qrn/rows.hpp"
#include "qrn/tables.hpp"

namespace {

using qrn::commands::Table;
using namespace qrn::commands::rows;

// "dm admin roles" gives "dm admin"; a path of one word has no parent and gives "".
std::string parentOf(const std::string& path) {
  const size_t sp = path.rfind(' ');
  return sp == std::string::npos ? "" : path.substr(0, sp);
}

// Without a blank, rfind returns npos, and npos + 1 wraps to 0, so a path of one word is returned
// whole.
std::string lastWord(const std::string& path) { return path.substr(path.rfind(' ') + 1); }

// How many positional arguments a rule guarantees.
int guaranteed(const qrn::cli::ArgRule& rule) {
  // Only Exact and Min promise a lower bound. Under the other kinds the count is 0, so a numbered
  // placeholder in such a row is reported.
  return rule.kind == qrn::cli::ArgRule::Exact || rule.kind == qrn::cli::ArgRule::Min ? rule.n : 0;
}

// The name comes without its dashes, as the option set in problems() holds it. An empty result
// means that the row works in no scope.
std::string scopeOptionOf(Scope s) {
  switch (s) {
    case Scope::Cluster: return "cluster-name";
    case Scope::None: return "";
    default: return "data-location-name";
  }
}

// The placeholders of a text: what stands between "{" and "}".
std::vector<std::string> placeholders(std::string_view text) {
  std::vector<std::string> out;
  // The search goes on one character after the "{", not after its "}", because the braces of a
  // JSON body enclose those of its placeholders. In { "status": {--state} } the outer brace first
  // yields ' "status": {--state', which is ignored for a body, and the inner one then yields
  // "--state".
  for (size_t i = text.find('{'); i != std::string_view::npos; i = text.find('{', i + 1)) {
    const size_t close = text.find('}', i);
    // With no "}" after this brace there is none after a later one either, so the scan can stop.
    if (close == std::string_view::npos) break;
    out.emplace_back(text.substr(i + 1, close - i - 1));
  }
  return out;
}

// What is wrong with the rows of `tables`, one text per fault, each naming
// its row.
std::vector<std::string> problems(const std::vector<Table>& tables) {
  std::vector<std::string> out;
  // Kept across the tables, so a path used in two different tables counts as a duplicate too. The
  // sets made inside the loop start afresh for each table.
  std::set<std::string> paths;
  for (const Table& t : tables) {
    // The group's own row is checked along with the others. These are pointers into the table's
    // vector, so nothing may be added to it during the walk.
    std::vector<const Row*> all = {t.group};
    for (const Row& r : *t.rows) all.push_back(&r);
    std::set<std::string> here;
    // Filled before the checks start, so a child may stand ahead of its parent in the table.
    for (const Row* r : all) here.insert(r->path);
    std::map<std::string, std::set<std::string>> names;  // parent -> names and aliases of its children
    for (const Row* r : all) {
      const auto bad = [&](const std::string& why) { out.push_back(r->path + ": " + why); };
      if (!paths.insert(r->path).second) bad("a second row with this path");
      // The group's parent lies outside its table, so the parent and sibling checks leave the
      // group out.
      if (r != t.group) {
        if (!here.contains(parentOf(r->path))) bad("its parent \"" + parentOf(r->path) + "\" is no row of its table");
        // A row claims its last word and its aliases among its siblings. If "dm admin roles get"
        // takes the alias "set", it collides with "dm admin roles set", and whichever of the two
        // comes later is reported.
        for (const std::string& name : [&] {
               std::vector<std::string> n = {lastWord(r->path)};
               n.insert(n.end(), r->aliases.begin(), r->aliases.end());
               return n;
             }())
          if (!names[parentOf(r->path)].insert(name).second) bad("\"" + name + "\" names two commands");
      }

      // The options a placeholder may name: the row's own, and the scope
      // option it works in.
      std::set<std::string> options;
      for (const Opt& o : r->options) options.insert(o.name);
      // ScopeOf takes the table as well as the row. So {--data-location-name} is refused in a row
      // whose scope is the cluster, even though it is a real option elsewhere.
      if (const std::string s = scopeOptionOf(qrn::commands::ScopeOf(t, *r)); !s.empty()) options.insert(s);
      const auto checkPlaceholders = [&](std::string_view text, const char* where) {
        // There are three kinds of placeholder: "--name" must be an option in the set, a number
        // must be a guaranteed argument, and anything else is a fault in the request only.
        for (const std::string& p : placeholders(text)) {
          if (p.starts_with("--")) {
            if (!options.contains(p.substr(2)))
              bad(std::string(where) + " names {" + p + "}, an option it does not have");
          } else if (!p.empty() && std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            const int n = std::stoi(p);
            // Arguments count from 1. With Exactly(1), {1} passes while {0} and {3} are reported;
            // under Min(n) only the first n may be named, since the rest may be absent.
            if (n < 1 || n > guaranteed(r->args)) bad(std::string(where) + " names {" + p + "}, beyond its arguments");
          } else if (std::string_view(where) == "the request") {
            bad(std::string(where) + " holds {" + p + "}, which is no placeholder");
          }
        }
      };

      if (!r->request.empty()) {
        const std::string& q = r->request;
        const size_t sp = q.find(' ');
        // Without a blank, sp is npos and this takes the whole text. The check below therefore
        // tests sp too, or a request of just "GET" would pass as having a good method.
        const std::string method = q.substr(0, sp);
        static const std::set<std::string> methods = {"GET", "POST", "PUT", "PATCH", "DELETE", "POST:idempotent"};
        if (sp == std::string::npos || !methods.contains(method)) bad("the request's method \"" + method + "\"");
        std::string rest = sp == std::string::npos ? "" : q.substr(sp + 1);
        static const std::set<std::string> roots = {"dm", "dm-api", "dg", "base"};
        const size_t close = rest.find('}');
        // For "{dm}/admin/info" the "}" is at 3, and substr(1, 2) gives "dm". The tests run in
        // this order so that close is used only when a "}" was found.
        if (!rest.starts_with('{') || close == std::string::npos || !roots.contains(rest.substr(1, close - 1))) {
          bad("the request starts with no known root");
        } else {
          // The root has to go before checkPlaceholders sees the text, or {dm} would be reported
          // as no placeholder. An unknown root stays in, so {dmx} is reported twice, once by each
          // check.
          rest.erase(0, close + 1);
        }
        if (const size_t query = rest.find('?');
            query != std::string::npos && !placeholders(rest.substr(query)).empty())
          bad("the request's query holds a placeholder: query values are Params");
        checkPlaceholders(rest, "the request");
        if (r->confirm && method == "DELETE")
          bad("asks for confirmation, and the request layer already confirms a DELETE");
      } else if (r->confirm) {
        bad("asks for confirmation but sends nothing");
      }
      if (r->body.kind == Body::Kind::Template) checkPlaceholders(r->body.text, "the body");
      // Only a start of 1 or more together with a Min rule is accepted; a row with an Exact rule
      // is reported as well.
      if (r->body.kind == Body::Kind::Args && (r->body.from < 1 || r->args.kind != qrn::cli::ArgRule::Min))
        bad("sends its arguments from " + std::to_string(r->body.from) + " without a rule of at least so many");
      if (r->transfer == Transfer::Upload && r->body.kind != Body::Kind::Input) bad("uploads without the input");
      if (r->body.kind != Body::Kind::None && r->request.empty()) bad("has a body but sends nothing");
      // A source without leading dashes is a fixed value, sent as it stands, so only those with
      // dashes are looked up among the options.
      for (const Param& p : r->query)
        if (p.from.starts_with("--") && !options.contains(p.from.substr(2)))
          bad("sends the query value " + p.name + " from " + p.from + ", an option it does not have");
    }
  }
  return out;
}

TEST(RowsAsData, EveryRowOfEveryTableIsSound) {
  const std::vector<Table> tables = qrn::commands::Tables();
  size_t count = 0;
  // The one added is the group row, which t.rows does not hold.
  for (const Table& t : tables) count += t.rows->size() + 1;
  // Without a lower bound, an empty list of tables would yield no problems and the test would
  // pass.
  EXPECT_GT(count, 150u) << "every table is walked";
  const std::vector<std::string> found = problems(tables);
  // ADD_FAILURE does not end the test, so one run shows the faults of all rows.
  for (const std::string& p : found) ADD_FAILURE() << p;
}

// One row broken at a time, in a copy of the real tables: each check fails.
TEST(RowsAsData, EachCheckFailsOnOneBrokenRow) {
  const std::vector<Table> real = qrn::commands::Tables();
  struct Case {
    const char* what;
    std::string path;  // of the row broken
    // Gets the whole vector besides the row, for the case that adds a second row rather than
    // changing one.
    std::function<void(std::vector<Row>&, Row&)> breakIt;
    std::string expected;  // a part of the problem reported
  };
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
      {"a query value of no option", "dm admin datasources test",
       [](auto&, Row& r) {
         // The row has no option "--environment", so the lookup of the query's source must fail.
         r.query = {{"environmentId", "--environment"}};
       },
       "from --environment"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::vector<Row>> copies;
    // The tables built below point at elements of copies. Without the reserve, a push_back could
    // move those elements and leave the earlier pointers dangling.
    copies.reserve(real.size());
    std::vector<Table> tables;
    bool broken = false;
    for (const Table& t : real) {
      // Breaking a copy keeps the real rows whole for the cases that follow.
      copies.push_back(*t.rows);
      std::vector<Row>& rows = copies.back();
      for (size_t i = 0; i < rows.size() && !broken; ++i) {
        // Only the first row with this path is broken, in whichever table it stands; broken stops
        // the search in the later tables too.
        if (rows[i].path != c.path) continue;
        Row& r = rows[i];
        // breakIt may grow the vector, which can leave r dangling, so r must not be used after
        // this call.
        c.breakIt(rows, r);
        broken = true;
      }
      // The group row is shared with the real table, not copied. That is fine only because the
      // search covers the vector alone and never breaks a group.
      tables.push_back({t.group, &rows});
    }
    // Catches a case whose row was renamed or removed; nothing would be broken then, and the case
    // would prove nothing.
    ASSERT_TRUE(broken) << "no row " << c.path;
    const std::vector<std::string> found = problems(tables);
    // Has to be an ASSERT, as found.front() below needs at least one element.
    ASSERT_FALSE(found.empty());
    // One break can cause several problems, as the unknown root does, so it is enough that one of
    // them holds the expected part.
    EXPECT_TRUE(std::any_of(found.begin(), found.end(), [&](const std::string& p) {
      return p.find(c.expected) != std::string::npos;
    })) << found.front();
  }
}

}  // namespace
