#pragma once
// Commands as data. Nearly every command sends one request; each is a row of
// a table that reads like the platform's API reference: its path in the
// tree, its arguments, what completes where, the request ("POST
// {dm}/admin/datasources/{1}/test"), the body, the options and the query
// values they send. One engine turns the rows into commands and runs them,
// and a group's children are made only when a run walks into it.
//
// Placeholders of a request text:
//   {dm}, {dm-api}, {dg}, {base}  the root, at the start (the current profile's
//                                 DM REST root, the DM API beside it, the DG
//                                 REST root, the base URL)
//   {1}, {2}, ...                 the positional arguments, as typed
//   {--name}                      the value of an option (own or scope)
// Values go into the path through api::RequirePathValue: as typed (a name
// may hold "/"), with "?", "#" and ";" encoded, and refused when they hold a "."
// or ".." segment, or when a positional name of a write is empty: a name
// typed for one resource must not address another.
//
// In a JSON body template the same placeholders stand for JSON values: a
// text option or an argument as a JSON string (escaped), an integer in
// decimal, a flag as true or false.
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/api.hpp"
#include "cli/cli.hpp"

namespace qrn::commands::rows {

class Invocation;

// Completion of one positional argument: the names offered, given the
// arguments typed before it.
using Position = std::function<std::vector<std::string>(const std::vector<std::string>& args)>;
// A list that does not depend on what was typed (a Known... function).
Position From(std::vector<std::string> (*names)());
Position Fixed(std::vector<std::string> names);

// The data location or cluster a subtree works on, named by a required
// persistent option of its group.
enum class Scope { None, DataLocations, Probes, Workflows, Cluster };

// An option of a row. Its value reaches the request through a placeholder
// of the path ("{--name}"), a query value (a Param) or a body template;
// which kinds may stand where is Fills below, and the row checks hold every
// row to it. An integer option at its default (intDefault) is never sent as
// a query value, unless the Param is `always`: the default stands for "not
// given" (a filter that is not set, an id of -1); a body template writes it
// whatever its value.
struct Opt {
  enum class Kind { Text, Int, Bool, Texts, Scope };
  Kind kind = Kind::Text;
  std::string name = {};                          // long name, no "--"
  std::vector<std::string> choices = {};          // fixed completion of the value
  std::vector<std::string> (*names)() = nullptr;  // completion from the server
  bool required = false;
  std::int64_t intDefault = 0;
  Scope scope = Scope::None;
};
// Where an option's value goes, and which kinds the engine can put there: a
// path segment takes one text (a text option, the scope); a query value
// also an integer (in decimal) and a repeatable option (one value each);
// a JSON body field every kind (a flag as true or false, a repeatable option
// as an array). Elsewhere the engine has no way to write the value, and the
// command would end in a crash report.
enum class Place { PathSegment, QueryValue, BodyField };
bool Fills(Opt::Kind kind, Place place);
// The request text of a collection below the DM REST root, from the path
// the completion lists ask ("{dm}/admin/roles"): a list names the very
// collection its commands address.
inline std::string InDm(std::string_view collection) { return "{dm}" + std::string(collection); }

// "a text", "an integer", "a flag", "a repeatable", "a scope" (option).
std::string_view KindName(Opt::Kind kind);

Opt Text(std::string name);
Opt TextIn(std::string name, std::vector<std::string> choices);
Opt TextFrom(std::string name, std::vector<std::string> (*names)());
Opt Int(std::string name, std::int64_t byDefault = 0);
Opt Flag(std::string name);
Opt Texts(std::string name);
Opt TextsIn(std::string name, std::vector<std::string> choices);
Opt ScopeOption(Scope scope);
Opt Required(Opt o);

// A query value sent with the request. `from` is "--option" (sent when the
// option differs from its default; a repeatable option sends each value),
// or a fixed text.
struct Param {
  std::string name = {};
  std::string from = {};
  bool always = false;  // an option's value is sent even when it is its default
};

using BodyFn = std::function<std::string(const Invocation&)>;
struct Body {
  enum class Kind { None, Input, Args, Template, Fn };
  Kind kind = Kind::None;
  std::string text = {};  // Template
  int from = 0;           // Args: the arguments from this position (1-based) as a JSON array
  BodyFn fn = {};
};
Body Input();
Body ArgsArray(int from);
Body Json(std::string templateText);
Body Built(BodyFn fn);

enum class Transfer {
  Json,      // Content-Type and Accept application/json
  Download,  // Accept application/octet-stream: an archive, copied as it arrives
  Upload,    // Content-Type application/octet-stream: the input's bytes as they are read
};

using RunFn = std::function<void(const Invocation&)>;

struct Row {
  std::string path = {};   // "dm admin datasources test"
  std::string usage = {};  // argument words after the name, "<datasource-name>"
  std::vector<std::string> aliases = {};
  cli::ArgRule args = cli::NoArgs();
  std::vector<Position> complete = {};  // per position; nothing past the last
  bool completeRest = false;            // the last one completes every later position too
  std::string request = {};             // "POST {dm}/admin/datasources/{1}/test"; empty: a pure group
  Body body = {};
  Transfer transfer = Transfer::Json;
  std::vector<Opt> options = {};
  std::vector<Param> query = {};
  bool confirm = false;  // the delete warning first: before the URL, the input and the read-only guard (but after
                         // the check of the typed values: nothing to confirm for a command that will not run)
  // JSON members of the answer that hold a secret (the "key" of a new API
  // key): masked in the debug output, and an --output file is owner-only.
  std::vector<std::string> secretMembers = {};
  bool hidden = false;
  std::string key = {};  // catalog key when it is not "qrn." + the path with dots
  RunFn run = {};        // only for commands with real logic; else the request is sent
};

inline const cli::ArgRule None = cli::NoArgs();
inline cli::ArgRule Exactly(int n) { return cli::ExactArgs(n); }
inline cli::ArgRule AtLeast(int n) { return cli::MinimumNArgs(n); }

// A collection below a URL: the group that lists it (plural name, singular
// alias) and its members, among "get set update set-all delete test":
//   get      GET    <url>/{1}
//   set      PUT    <url>/{1}       the input     (alias replace)
//   update   PATCH  <url>/{1}       the input     (alias patch)
//   set-all  PUT    <url>           the input     (alias replace-all)
//   delete   DELETE <url>/{1}
//   test     POST   <url>/{1}/test  no body
struct Collection {
  std::string path = {};                          // "dm admin roles"
  std::vector<std::string> aliases = {};          // {"role"}
  std::string url = {};                           // "{dm}/admin/roles"
  std::string item = {};                          // "<role-name>"
  std::vector<std::string> (*known)() = nullptr;  // completion of the item
  std::string members = {};                       // "get set set-all delete"
  std::vector<Opt> options = {};                  // options of the group (its scope option, the listing's filters)
  std::vector<Param> query = {};                  // query values of the listing
};
std::vector<Row> Expand(const Collection& c);

struct Values;
struct Piece;
struct Request;

// One run of a row, as its run step and its body builder see it: the
// arguments and the options.
class Invocation {
 public:
  Invocation(const Row& row, const cli::Command& command, const std::vector<std::string>& args, const Values& values);
  const std::vector<std::string>& args() const { return args_; }
  const Row& row() const { return row_; }
  // An option of the command, or the scope option of its subtree.
  std::string Text(std::string_view option) const;
  std::int64_t Int(std::string_view option) const;
  bool Flag(std::string_view option) const;
  // A repeatable option's values, and whether it was given at all.
  const std::vector<std::string>& List(std::string_view option) const;
  bool Given(std::string_view option) const;

  // The method and URL of a request text, placeholders filled (refused path
  // values, then profile failures, end the command).
  std::pair<std::string, std::string> Request(std::string_view request) const;
  // Only the check of the typed values that Request would put into the path.
  void CheckValues(std::string_view request) const;
  // A JSON body template filled.
  std::string Json(std::string_view templateText) const;

 private:
  const Opt* option(std::string_view name) const;
  const std::string& argument(const Piece& placeholder) const;
  std::string fill(const rows::Request& request) const;

  const Row& row_;
  const cli::Command& command_;
  const std::vector<std::string>& args_;
  const Values& values_;
};

// ---- a row read as data -------------------------------------------------------
// The engine, the checks of every row, the command index and the tests that
// walk the tables read a row through these, so that a new root or
// placeholder form is one change here.

// A command's path in the tree, "dm admin roles get": its parent "dm admin
// roles" ("" for a top-level word) and its last word "get".
struct CommandPath {
  explicit CommandPath(std::string_view path);
  std::string_view path, parent, last;
};

// The scope option a row declares itself; Scope::None when it has none.
Scope OwnScope(const Row& row);
// The scope a row works in, given the one of the row above it: its own, else
// the inherited one.
Scope ScopeBelow(Scope above, const Row& row);
// The option that names a scope ("data-location-name", "cluster-name"); ""
// for Scope::None.
std::string_view ScopeOptionName(Scope scope);

// A piece of a text with placeholders (a request's path, a JSON body
// template): fixed text, a positional argument "{1}" or an option
// "{--name}". Any other brace is text.
struct Piece {
  enum class Kind { Text, Argument, Option };
  Kind kind = Kind::Text;
  std::string text = {};  // Text: as written; Argument: the digits; Option: the option's name, no "--"
  int position = 0;       // Argument: 1-based (0, and a number past the range of int, fit no rule)
  bool Placeholder() const { return kind != Kind::Text; }
  std::string Written() const;  // as in the text: "abc", "{1}", "{--name}"
};
// The pieces of a text, in order; adjacent text is one piece.
std::vector<Piece> Pieces(std::string_view text);

// A query value of a request: its name and what it sends, a fixed text or an
// option (a Param read as data).
struct QueryValue {
  std::string name = {};
  Piece value = {};  // Text or Option
  bool always = false;
};

// A row's request read as data. The grammar of a request text:
//   METHOD[:idempotent] {root}/path/{1}/{--option}/...
// METHOD one of GET POST PUT PATCH DELETE, ":idempotent" on POST only (a POST
// that changes nothing passes the read-only guard), the root one of {dm},
// {dm-api}, {dg}, {base}; no query in the text: the query values are the
// row's Params.
struct Request {
  std::string method = {};  // "POST"
  bool idempotent = false;
  std::string root = {};          // "dm", ...; "" when the text names none
  std::vector<Piece> path = {};   // after the root
  std::vector<QueryValue> query;  // the row's query values, in order
  // Where the text leaves the grammar, one text each: the row checks report
  // them (the engine sends what it can of such a row).
  std::vector<std::string> faults = {};

  // The method as the request layer takes it: "POST:idempotent".
  std::string Method() const;
  // The request text again, from its parts (for a text without faults, the
  // row's own).
  std::string Text() const;
};
// A request text alone (no query values).
Request ParseRequest(std::string_view text);
// A row's request with its query values.
Request RequestOf(const Row& row);
// Whether a `method` request to `url` (a full URL) is one that `request`
// makes with the current profile's roots: the same method (the idempotent
// mark aside), the root's origin, and the path as a server routes it (empty
// segments and ";" parameters dropped, escapes of unreserved characters
// read) holding the root's path and fixed text, and one segment wherever a
// placeholder stands. The query is not compared. A request without root is
// compared by its path alone.
bool Matches(const Request& request, std::string_view method, std::string_view url);

// The parameters of the row's request: the JSON headers, an octet-stream
// Content-Type (upload) or Accept (download), and the query values. An
// option's value is sent when it is not empty (an integer: not its default)
// unless the parameter is `always`; a repeatable option sends each value.
api::CallParams Params(const Invocation& call);

// Sends the row's request as the table says: URL, then input, then output,
// then the request.
void Send(const Invocation& call);

// Appends rows to a table, the one way tables are written: a braced list of
// rows, or the rows of a Collection (Expand). Rows are made in place and
// moved, never copied (a table is made on every run that walks into it).
template <std::size_t N>
void Append(std::vector<Row>& table, Row (&&rows)[N]) {
  for (Row& r : rows) table.push_back(std::move(r));
}
// (Rows made by Expand: a template, so a braced list never picks it.)
template <class Rows>
requires std::same_as<Rows, std::vector<Row>>
void Append(std::vector<Row>& table, Rows&& rows) {
  for (Row& r : rows) table.push_back(std::move(r));
}

// The rows of a tree below a top-level group, made on first use.
using TableFn = const std::vector<Row>& (*)();
// The top-level group `group` (a row that stays alive) with its subtree from
// `table`: rows whose path continues the group's by one word are its
// children, in table order, and so on down. Nothing of the subtree (the
// table included) is made before a run walks into the group.
std::unique_ptr<cli::Command> BuildGroup(TableFn table, const Row& group);

// A group made of subtrees, each with a table of its own: a run that walks
// into one child makes the rows of that child only.
struct Subtree {
  const Row& (*group)();  // the child group's row ("dm admin")
  TableFn table;          // the rows below it
};
std::unique_ptr<cli::Command> BuildGroup(const Row& group, std::vector<Subtree> subtrees);

// A table made once, on first use, by `add`.
template <void (*add)(std::vector<Row>&)>
const std::vector<Row>& TableOf() {
  static const std::vector<Row> table = [] {
    std::vector<Row> t;
    t.reserve(128);
    add(t);
    return t;
  }();
  return table;
}

}  // namespace qrn::commands::rows
