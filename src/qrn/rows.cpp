#include "qrn/rows.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>

#include "api/api.hpp"
#include "cmd/cmd.hpp"
#include "complete/dm.hpp"
#include "env/env.hpp"
#include "http/http.hpp"
#include "i18n/i18n.hpp"
#include "io/io.hpp"
#include "pr/pr.hpp"
#include "utils/utils.hpp"

namespace qrn::commands::rows {

// The values of one command's own options, bound to the parser, and the
// scope its subtree works in.
struct Values {
  // The maps are keyed by option name without the dashes. The parser keeps references to the
  // mapped values, which works because inserting into a std::map does not move the entries already
  // there. std::less<> lets Call search with a string_view.
  std::map<std::string, std::string, std::less<>> texts;
  std::map<std::string, std::int64_t, std::less<>> ints;
  std::map<std::string, bool, std::less<>> flags;
  std::map<std::string, std::vector<std::string>, std::less<>> lists;
  Scope scope = Scope::None;
};

namespace {

namespace known = complete::dm;

struct ScopeInfo {
  // `value` returns a reference to a variable kept outside Values, so the scope's name is shared
  // by the whole subtree. `names` supplies the completions.
  const char* option;
  const char* key;
  std::string& (*value)();
  std::vector<std::string> (*names)();
};

ScopeInfo scopeInfo(Scope s) {
  // Three scopes use the same option name but store into different variables, so the scope, not
  // the option name, decides which variable is read.
  switch (s) {
    case Scope::DataLocations:
      return {"data-location-name", "qrn.dm.data-locations.--data-location-name", known::DataLocationScope,
              known::KnownDataLocations};
    case Scope::Probes:
      return {"data-location-name", "qrn.dm.probes.data-locations.--data-location-name", known::ProbesDataLocationScope,
              known::KnownDataLocations};
    case Scope::Workflows:
      return {"data-location-name", "qrn.dm.workflows.--data-location-name", known::WorkflowsDataLocationScope,
              known::KnownDataLocations};
    case Scope::Cluster:
      return {"cluster-name", "qrn.dm.admin.execution-engine.clusters.--cluster-name", known::ClusterScope,
              known::KnownExecutionEngineClusters};
    case Scope::None: break;
  }
  // Reached for Scope::None, so callers must test for it first, as Call::Text does.
  throw utils::Unexpected("no such scope");
}

std::string catalogKey(const Row& row) {
  if (!row.key.empty()) return row.key;
  // "dm admin roles" becomes "qrn.dm.admin.roles"; hyphens inside a word stay.
  std::string key = "qrn." + row.path;
  for (char& c : key)
    if (c == ' ') c = '.';
  return key;
}

cli::Completion completePositions(const Row& row, const std::vector<std::string>& args) {
  // The number of arguments already typed is the index of the one being completed. With one entry
  // in `complete` and one argument typed, the index is 1: past the end, so names are offered only
  // if completeRest is set.
  const size_t at = args.size();
  if (at < row.complete.size()) return {row.complete[at](args), cli::DirectiveNoFileComp};
  if (row.completeRest && !row.complete.empty()) return {row.complete.back()(args), cli::DirectiveNoFileComp};
  return cmd::NoCompletion();
}

void registerOptions(cli::Command& c, const Row& row, Values& v) {
  // An option's text is found below its command's key: option "filter" of "dm admin roles" has
  // "qrn.dm.admin.roles.--filter".
  const std::string base = catalogKey(row) + ".--";
  for (const Opt& o : row.options) {
    const std::string key = base + o.name;
    switch (o.kind) {
      case Opt::Kind::Text: {
        // operator[] creates the entry even if the option is not given later. Call relies on this:
        // a name missing from the maps means that the row does not declare it.
        std::string& var = v.texts[o.name];
        if (!o.choices.empty()) {
          cmd::FlagStringSC(c, o.name, var, key, o.choices);
        } else if (o.names != nullptr) {
          cmd::FlagStringDC(c, o.name, var, key, o.names);
        } else {
          cmd::FlagString(c, o.name, var, key);
        }
        break;
      }
      case Opt::Kind::Int: {
        std::int64_t& var = v.ints[o.name];
        // Params compares against this same intDefault to decide whether the value is sent.
        var = o.intDefault;
        cmd::FlagInt(c, o.name, var, key);
        break;
      }
      case Opt::Kind::Bool: cmd::FlagBool(c, o.name, v.flags[o.name], key); break;
      case Opt::Kind::Texts: {
        std::vector<std::string>& var = v.lists[o.name];
        if (!o.choices.empty()) {
          cmd::FlagStringArraySC(c, o.name, var, key, o.choices);
        } else {
          cmd::FlagStringArray(c, o.name, var, key);
        }
        break;
      }
      case Opt::Kind::Scope: {
        const ScopeInfo s = scopeInfo(o.scope);
        // Bound to the scope's shared variable instead of an entry in Values, and persistent so
        // that commands below the group accept it too.
        cmd::PersistentFlagStringDC(c, s.option, s.value(), s.key, s.names);
        cmd::MarkPersistentFlagRequired(c, s.option);
        // Leaves the loop body early because the option was marked required just above, as a
        // persistent one; the check after the switch is for ordinary options.
        continue;
      }
    }
    if (o.required) cmd::MarkFlagRequired(c, o.name);
  }
}

}  // namespace

// ---- row pieces -------------------------------------------------------------------

Position From(std::vector<std::string> (*names)()) {
  return [names](const std::vector<std::string>&) { return names(); };
}
Position Fixed(std::vector<std::string> names) {
  return [names = std::move(names)](const std::vector<std::string>&) { return names; };
}

bool Fills(Opt::Kind kind, Place place) {
  switch (kind) {
    case Opt::Kind::Text:
    case Opt::Kind::Scope: return true;
    case Opt::Kind::Int:
    case Opt::Kind::Texts: return place != Place::PathSegment;
    case Opt::Kind::Bool: return place == Place::BodyField;
  }
  return false;
}

std::string_view KindName(Opt::Kind kind) {
  switch (kind) {
    case Opt::Kind::Text: return "a text";
    case Opt::Kind::Int: return "an integer";
    case Opt::Kind::Bool: return "a flag";
    case Opt::Kind::Texts: return "a repeatable";
    case Opt::Kind::Scope: return "a scope";
  }
  return "an unknown";
}

Opt Text(std::string name) { return {.kind = Opt::Kind::Text, .name = std::move(name)}; }
Opt TextIn(std::string name, std::vector<std::string> choices) {
  return {.kind = Opt::Kind::Text, .name = std::move(name), .choices = std::move(choices)};
}
Opt TextFrom(std::string name, std::vector<std::string> (*names)()) {
  return {.kind = Opt::Kind::Text, .name = std::move(name), .names = names};
}
Opt Int(std::string name, std::int64_t byDefault) {
  return {.kind = Opt::Kind::Int, .name = std::move(name), .intDefault = byDefault};
}
Opt Flag(std::string name) { return {.kind = Opt::Kind::Bool, .name = std::move(name)}; }
Opt Texts(std::string name) { return {.kind = Opt::Kind::Texts, .name = std::move(name)}; }
Opt TextsIn(std::string name, std::vector<std::string> choices) {
  return {.kind = Opt::Kind::Texts, .name = std::move(name), .choices = std::move(choices)};
}
// Takes its name from scopeInfo, so Scope::None throws here, while the table is being made.
Opt ScopeOption(Scope scope) { return {.kind = Opt::Kind::Scope, .name = scopeInfo(scope).option, .scope = scope}; }
Opt Required(Opt o) {
  // Works on its own copy and returns it, so it can wrap another maker, as in
  // Required(Text("name")).
  o.required = true;
  return o;
}

Body Input() { return {.kind = Body::Kind::Input}; }
Body ArgsArray(int from) { return {.kind = Body::Kind::Args, .from = from}; }
Body Json(std::string templateText) { return {.kind = Body::Kind::Template, .text = std::move(templateText)}; }
Body Built(BodyFn fn) { return {.kind = Body::Kind::Fn, .fn = std::move(fn)}; }

// ---- a row read as data -----------------------------------------------------------

CommandPath::CommandPath(std::string_view p) : path(p) {
  const size_t sp = p.rfind(' ');
  parent = sp == std::string_view::npos ? std::string_view() : p.substr(0, sp);
  last = sp == std::string_view::npos ? p : p.substr(sp + 1);
}

Scope OwnScope(const Row& row) {
  for (const Opt& o : row.options)
    if (o.kind == Opt::Kind::Scope) return o.scope;
  return Scope::None;
}

Scope ScopeBelow(Scope above, const Row& row) {
  const Scope own = OwnScope(row);
  return own != Scope::None ? own : above;
}

std::string_view ScopeOptionName(Scope scope) { return scope == Scope::None ? "" : scopeInfo(scope).option; }

std::string Piece::Written() const {
  switch (kind) {
    case Kind::Text: break;
    case Kind::Argument: return "{" + text + "}";
    case Kind::Option: return "{--" + text + "}";
  }
  return text;
}

std::vector<Piece> Pieces(std::string_view text) {
  std::vector<Piece> out;
  const auto addText = [&](std::string_view t) {
    if (t.empty()) return;
    if (out.empty() || out.back().kind != Piece::Kind::Text) out.push_back({});
    out.back().text += t;
  };
  size_t from = 0;
  for (size_t open = text.find('{'); open != std::string_view::npos; open = text.find('{', open + 1)) {
    const size_t close = text.find('}', open);
    if (close == std::string_view::npos) break;
    const std::string_view inner = text.substr(open + 1, close - open - 1);
    Piece p;
    if (!inner.empty() && inner.find_first_not_of("0123456789") == std::string_view::npos) {
      p = {.kind = Piece::Kind::Argument, .text = std::string(inner)};
      p.position = inner.size() > 9 ? std::numeric_limits<int>::max() : std::stoi(p.text);
    } else if (inner.starts_with("--") && inner.size() > 2) {
      p = {.kind = Piece::Kind::Option, .text = std::string(inner.substr(2))};
    } else {
      continue;  // a brace of the text
    }
    addText(text.substr(from, open - from));
    out.push_back(std::move(p));
    from = close + 1;
    open = close;
  }
  addText(text.substr(from));
  return out;
}

namespace {

constexpr std::string_view kIdempotent = ":idempotent";

bool knownMethod(std::string_view m) {
  return m == "GET" || m == "POST" || m == "PUT" || m == "PATCH" || m == "DELETE";
}

bool knownRoot(std::string_view r) { return r == "dm" || r == "dm-api" || r == "dg" || r == "base"; }

}  // namespace

std::string Request::Method() const { return idempotent ? method + std::string(kIdempotent) : method; }

std::string Request::Text() const {
  std::string out = Method() + " ";
  if (!root.empty()) out += "{" + root + "}";
  for (const Piece& p : path) out += p.Written();
  return out;
}

Request ParseRequest(std::string_view text) {
  Request r;
  const size_t sp = text.find(' ');
  const std::string_view method = text.substr(0, sp);
  std::string_view rest = sp == std::string_view::npos ? std::string_view() : text.substr(sp + 1);
  r.idempotent = method.ends_with(kIdempotent);
  r.method = method.substr(0, method.size() - (r.idempotent ? kIdempotent.size() : 0));
  if (sp == std::string_view::npos || !knownMethod(r.method) || (r.idempotent && r.method != "POST"))
    r.faults.push_back("the request's method \"" + std::string(method) + "\"");

  const size_t close = rest.find('}');
  if (rest.starts_with('{') && close != std::string_view::npos && knownRoot(rest.substr(1, close - 1))) {
    r.root = rest.substr(1, close - 1);
    rest.remove_prefix(close + 1);
  } else {
    r.faults.push_back("the request starts with no known root");
  }
  if (const size_t q = rest.find('?'); q != std::string_view::npos) {
    const std::vector<Piece> query = Pieces(rest.substr(q));
    r.faults.push_back(std::any_of(query.begin(), query.end(), [](const Piece& p) { return p.Placeholder(); })
                           ? "the request's query holds a placeholder: query values are Params"
                           : "the request's text holds a query: query values are Params");
    rest = rest.substr(0, q);
  }
  r.path = Pieces(rest);
  for (const Piece& p : r.path) {
    if (p.Placeholder()) continue;
    const size_t open = p.text.find('{');
    if (open != std::string::npos)
      r.faults.push_back("the request holds " + p.text.substr(open, p.text.find('}', open) + 1 - open) +
                         ", which is no placeholder");
  }
  return r;
}

Request RequestOf(const Row& row) {
  Request r = ParseRequest(row.request);
  for (const Param& p : row.query) {
    Piece value;
    if (p.from.starts_with("--")) {
      value = {.kind = Piece::Kind::Option, .text = p.from.substr(2)};
    } else {
      value = {.text = p.from};
    }
    r.query.push_back({.name = p.name, .value = std::move(value), .always = p.always});
  }
  return r;
}

namespace {

// The members a collection may have, and the row each makes.
struct Member {
  std::string_view word;
  std::vector<std::string> aliases;
  std::string_view method;
  bool item;                // the request names one item: <url>/{1}
  std::string_view suffix;  // after the item
  bool input;               // the body is the input
};

// Expand looks words up here by name; the order of the rows it makes comes from the collection's
// member list, not from this table.
const std::vector<Member>& members() {
  static const std::vector<Member> m = {
      {"get", {}, "GET", true, "", false},
      {"set", {"replace"}, "PUT", true, "", true},
      {"update", {"patch"}, "PATCH", true, "", true},
      {"set-all", {"replace-all"}, "PUT", false, "", true},
      {"delete", {}, "DELETE", true, "", false},
      {"test", {}, "POST", true, "/test", false},
  };
  return m;
}

}  // namespace

// A collection with path "dm admin roles", url "{dm}/admin/roles" and members "get delete" gives
// three rows: GET on the url for the group itself, then GET and DELETE on the url followed by
// /{1}. The options and query values go to the first row alone.
std::vector<Row> Expand(const Collection& c) {
  std::vector<Row> out;
  out.push_back(
      {.path = c.path, .aliases = c.aliases, .request = "GET " + c.url, .options = c.options, .query = c.query});
  // Stays empty when the collection has no `known` function; the item rows then get no completion.
  std::vector<Position> item;
  if (c.known != nullptr) item.push_back(From(c.known));
  std::string_view words = c.members;
  while (!words.empty()) {
    const size_t sp = words.find(' ');
    const std::string_view word = words.substr(0, sp);
    // After the last word there is no space left, so the rest becomes empty and ends the loop.
    // Words must be separated by single spaces: a double one yields an empty word, which is
    // refused below.
    words = sp == std::string_view::npos ? std::string_view() : words.substr(sp + 1);
    const auto m = std::find_if(members().begin(), members().end(), [&](const Member& m) { return m.word == word; });
    if (m == members().end()) throw utils::Unexpected("no collection member " + std::string(word));
    Row row = {.path = c.path + " " + std::string(word),
               .aliases = m->aliases,
               .request = std::string(m->method) + " " + c.url + (m->item ? "/{1}" : "") + std::string(m->suffix)};
    if (m->item) {
      row.usage = c.item;
      row.args = Exactly(1);
      row.complete = item;
    }
    if (m->input) row.body = Input();
    out.push_back(std::move(row));
  }
  return out;
}

namespace {

// The path of a URL ("" when it has none), without its query and fragment.
std::string_view pathOf(std::string_view url) {
  const size_t scheme = url.find("://");
  const size_t start = scheme == std::string_view::npos ? 0 : url.find('/', scheme + 3);
  if (start == std::string_view::npos) return {};
  url.remove_prefix(start);
  return url.substr(0, url.find_first_of("?#"));
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A path as servers route it: "/"-separated segments, empty ones dropped, a
// ";" parameter dropped (servlet containers do so), an escape of an
// unreserved character read as that character; joined by "/".
std::string routed(std::string_view path) {
  std::string out;
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    std::string_view segment = path.substr(start, i - start);
    start = i + 1;
    segment = segment.substr(0, segment.find(';'));
    if (segment.empty()) continue;
    out += '/';
    for (size_t j = 0; j < segment.size(); ++j) {
      if (segment[j] == '%' && j + 2 < segment.size() && hexDigit(segment[j + 1]) >= 0 &&
          hexDigit(segment[j + 2]) >= 0) {
        const char c = static_cast<char>(hexDigit(segment[j + 1]) * 16 + hexDigit(segment[j + 2]));
        if (std::isalnum(static_cast<unsigned char>(c)) || std::strchr("-._~", c) != nullptr) {
          out += c;
          j += 2;
          continue;
        }
      }
      out += segment[j];
    }
  }
  return out;
}

// Stands for a placeholder in a routed template: no path holds it (a
// control character is sent escaped).
constexpr char kAny = '\x01';

// Whether a routed path fits a routed template, each kAny standing for one
// or more characters of one segment.
bool fits(std::string_view pattern, std::string_view path) {
  while (!pattern.empty() && pattern.front() != kAny) {
    if (path.empty() || path.front() != pattern.front()) return false;
    pattern.remove_prefix(1);
    path.remove_prefix(1);
  }
  if (pattern.empty()) return path.empty();
  pattern.remove_prefix(1);
  for (size_t n = 1; n <= path.size() && path[n - 1] != '/'; ++n)
    if (fits(pattern, path.substr(n))) return true;
  return false;
}

}  // namespace

bool Matches(const Request& request, std::string_view method, std::string_view url) {
  if (method != request.method) return false;
  std::string text;
  if (!request.root.empty()) {
    const std::string root = api::RootUrl(request.root);
    if (http::Origin(root).empty() || http::Origin(root) != http::Origin(url)) return false;
    text = pathOf(root);
  }
  // The template as servers route it, a placeholder marked by kAny.
  for (const Piece& p : request.path) text += p.Placeholder() ? std::string(1, kAny) : p.text;
  return fits(routed(text), routed(pathOf(url)));
}

// ---- a run ---------------------------------------------------------------------------

Invocation::Invocation(const Row& row, const cli::Command& command, const std::vector<std::string>& args,
                       const Values& values)
    : row_(row), command_(command), args_(args), values_(values) {}

const Opt* Invocation::option(std::string_view name) const {
  for (const Opt& o : row_.options)
    if (o.name == name) return &o;
  return nullptr;
}

std::string Invocation::Text(std::string_view option) const {
  if (auto it = values_.texts.find(option); it != values_.texts.end()) return it->second;
  if (values_.scope != Scope::None) {
    const ScopeInfo s = scopeInfo(values_.scope);
    if (option == s.option) return s.value();
  }
  throw utils::Unexpected("no text option --" + std::string(option) + " on " + row_.path);
}

std::int64_t Invocation::Int(std::string_view option) const {
  if (auto it = values_.ints.find(option); it != values_.ints.end()) return it->second;
  throw utils::Unexpected("no integer option --" + std::string(option) + " on " + row_.path);
}

bool Invocation::Flag(std::string_view option) const {
  if (auto it = values_.flags.find(option); it != values_.flags.end()) return it->second;
  throw utils::Unexpected("no flag --" + std::string(option) + " on " + row_.path);
}

const std::vector<std::string>& Invocation::List(std::string_view option) const {
  if (auto it = values_.lists.find(option); it != values_.lists.end()) return it->second;
  throw utils::Unexpected("no repeatable option --" + std::string(option) + " on " + row_.path);
}

bool Invocation::Given(std::string_view option) const {
  const cli::Flag* f = command_.FindFlag(std::string(option));
  return f != nullptr && f->changed;
}

std::string Invocation::fill(const rows::Request& request) const {
  // A name of a write that is empty would address the whole collection; a
  // GET of it only reads.
  const bool refuseEmpty = request.method != "GET";
  std::string out;
  for (const Piece& p : request.path) {
    switch (p.kind) {
      case Piece::Kind::Text: out += p.text; break;
      case Piece::Kind::Argument: out += api::RequirePathValue(argument(p), refuseEmpty); break;
      case Piece::Kind::Option: out += api::RequirePathValue(Text(p.text), false); break;
    }
  }
  return out;
}

const std::string& Invocation::argument(const Piece& p) const {
  if (p.position < 1 || static_cast<size_t>(p.position) > args_.size())
    throw utils::Unexpected("no argument " + p.Written() + " on " + row_.path);
  return args_[p.position - 1];
}

void Invocation::CheckValues(std::string_view request) const { (void)fill(ParseRequest(request)); }

std::pair<std::string, std::string> Invocation::Request(std::string_view text) const {
  const rows::Request request = ParseRequest(text);
  // The typed values first: a refused one ends the command before the
  // profile is looked at.
  std::string path = fill(request);
  std::string url = request.root.empty() ? std::string() : api::RootUrl(request.root);
  return {request.Method(), url + path};
}

std::string Invocation::Json(std::string_view templateText) const {
  std::string out;
  for (const Piece& p : Pieces(templateText)) {
    if (p.kind == Piece::Kind::Text) {
      out += p.text;
    } else if (p.kind == Piece::Kind::Argument) {
      out += utils::JsonQuote(argument(p), utils::JsonEscape::Body);
    } else if (const Opt* o = option(p.text);
               o == nullptr || o->kind == Opt::Kind::Text || o->kind == Opt::Kind::Scope) {
      out += utils::JsonQuote(Text(p.text), utils::JsonEscape::Body);
    } else if (o->kind == Opt::Kind::Int) {
      out += std::to_string(Int(p.text));
    } else if (o->kind == Opt::Kind::Bool) {
      out += Flag(p.text) ? "true" : "false";
    } else {
      out += utils::StringArrayToJson(List(p.text));
    }
  }
  return out;
}

api::CallParams Params(const Invocation& call) {
  const Row& row = call.row();
  api::CallParams params = api::DefaultCallParams();
  params.secretMembers = row.secretMembers;
  if (row.transfer == Transfer::Download) params.WithHeader("Accept", "application/octet-stream");
  if (row.transfer == Transfer::Upload) params.WithHeader("Content-Type", "application/octet-stream");
  for (const QueryValue& q : RequestOf(row).query) {
    if (q.value.kind != Piece::Kind::Option) {
      params.WithQueryParam(q.name, q.value.text);
      continue;
    }
    const std::string& name = q.value.text;
    const Opt* o = nullptr;
    for (const Opt& candidate : row.options)
      if (candidate.name == name) o = &candidate;
    if (o != nullptr && o->kind == Opt::Kind::Texts) {
      for (const std::string& v : call.List(name)) params.WithQueryParam(q.name, v);
    } else if (o != nullptr && o->kind == Opt::Kind::Int) {
      const std::int64_t v = call.Int(name);
      if (q.always || v != o->intDefault) params.WithQueryParam(q.name, std::to_string(v));
    } else {
      const std::string v = call.Text(name);
      if (q.always || !v.empty()) params.WithQueryParam(q.name, v);
    }
  }
  return params;
}

void Send(const Invocation& call) {
  const Row& row = call.row();
  const auto [method, url] = call.Request(row.request);
  const api::CallParams params = Params(call);
  api::Body body;
  switch (row.body.kind) {
    case Body::Kind::None: break;
    case Body::Kind::Input: body = api::Body(io::Input({.json = row.transfer != Transfer::Upload})); break;
    case Body::Kind::Args:
      body = api::Body(utils::StringArrayToJson({call.args().begin() + (row.body.from - 1), call.args().end()}));
      break;
    case Body::Kind::Template: body = api::Body(call.Json(row.body.text)); break;
    case Body::Kind::Fn: body = api::Body(row.body.fn(call)); break;
  }
  std::FILE* out = io::Output({.ownerOnly = !row.secretMembers.empty()});
  api::CallAndAdaptP(method, url, body, out, params);
}

namespace {

using Children = std::function<std::vector<std::unique_ptr<cli::Command>>()>;

// A command for `row`; a group when `children` is set.
std::unique_ptr<cli::Command> build(const Row* row, Scope inherited, const std::function<Children(Scope)>& children) {
  const std::string key = catalogKey(*row);
  std::string use(CommandPath(row->path).last);
  if (!row->usage.empty()) use += " " + row->usage;

  auto values = std::make_shared<Values>();
  values->scope = ScopeBelow(inherited, *row);
  cli::RunFunc run;
  if (!row->request.empty() || row->run) {
    run = [row, values](cli::Command& self, const std::vector<std::string>& args) {
      const Invocation call(*row, self, args, *values);
      if (row->confirm && !env::Options().force) {
        // Nothing to confirm for a command that will not run.
        if (!row->request.empty()) call.CheckValues(row->request);
        pr::Prompt(i18n::Get("misc.delete_warning"));
      }
      if (row->run) {
        row->run(call);
      } else {
        Send(call);
      }
    };
  }
  auto c = cmd::New(use, key + ".short", key + ".long", row->args, std::move(run));
  c->aliases = row->aliases;
  c->hidden = row->hidden;
  if (!row->complete.empty()) {
    c->validArgsFunction = [row](cli::Command&, const std::vector<std::string>& args, const std::string&) {
      return completePositions(*row, args);
    };
  }
  if (children) {
    cmd::InitLazy(*c, children(values->scope));
  } else {
    cmd::Init(*c);
  }
  registerOptions(*c, *row, *values);
  c->keep = values;  // its options write into them
  return c;
}

// The children of `row` in `table`, in table order: one pass over the
// table finds them and which of them have children of their own.
std::function<Children(Scope)> fromTable(TableFn table, const Row* row) {
  return [table, row](Scope scope) -> Children {
    return [table, row, scope] {
      std::vector<const Row*> kids;
      std::vector<std::string_view> parents;  // paths of children that have children
      for (const Row& r : table()) {
        const std::string_view parent = CommandPath(r.path).parent;
        if (parent == row->path) {
          kids.push_back(&r);
        } else if (CommandPath(parent).parent == row->path) {
          parents.push_back(parent);
        }
      }
      std::vector<std::unique_ptr<cli::Command>> out;
      out.reserve(kids.size());
      for (const Row* r : kids) {
        const bool group = std::find(parents.begin(), parents.end(), r->path) != parents.end();
        out.push_back(build(r, scope, group ? fromTable(table, r) : std::function<Children(Scope)>()));
      }
      return out;
    };
  };
}

}  // namespace

std::unique_ptr<cli::Command> BuildGroup(TableFn table, const Row& group) {
  // A top-level group inherits no scope. The address of `group` is kept, so a temporary must not
  // be passed.
  return build(&group, Scope::None, fromTable(table, &group));
}

std::unique_ptr<cli::Command> BuildGroup(const Row& group, std::vector<Subtree> subtrees) {
  return build(&group, Scope::None, [subtrees = std::move(subtrees)](Scope) -> Children {
    // Takes its own copy of the list, so it does not depend on the outer lambda still being alive.
    // The scope is ignored: the subtrees start again from Scope::None, and a scope option on this
    // group would not reach Call::Text below it.
    return [subtrees] {
      std::vector<std::unique_ptr<cli::Command>> out;
      for (const Subtree& s : subtrees) out.push_back(BuildGroup(s.table, s.group()));
      return out;
    };
  });
}

}  // namespace qrn::commands::rows
