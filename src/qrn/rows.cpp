#include "qrn/rows.hpp"

#include <algorithm>
#include <cstdio>
#include <map>

#include "api/api.hpp"
#include "cmd/cmd.hpp"
#include "complete/dm.hpp"
#include "env/env.hpp"
#include "i18n/i18n.hpp"
#include "io/io.hpp"
#include "pr/pr.hpp"
#include "utils/utils.hpp"

namespace qrn::commands::rows {

// The values of one command's own options, bound to the parser, and the
// scope its subtree works in.
struct Values {
  std::map<std::string, std::string, std::less<>> texts;
  std::map<std::string, std::int64_t, std::less<>> ints;
  std::map<std::string, bool, std::less<>> flags;
  std::map<std::string, std::vector<std::string>, std::less<>> lists;
  Scope scope = Scope::None;
};

namespace {

namespace known = complete::dm;

struct ScopeInfo {
  const char* option;
  const char* key;
  std::string& (*value)();
  std::vector<std::string> (*names)();
};

ScopeInfo scopeInfo(Scope s) {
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
  throw utils::Unexpected("no such scope");
}

std::string_view parentOf(std::string_view path) {
  const size_t sp = path.rfind(' ');
  return sp == std::string_view::npos ? std::string_view() : path.substr(0, sp);
}

std::string_view lastWord(std::string_view path) {
  const size_t sp = path.rfind(' ');
  return sp == std::string_view::npos ? path : path.substr(sp + 1);
}

std::string catalogKey(const Row& row) {
  if (!row.key.empty()) return row.key;
  std::string key = "qrn." + row.path;
  for (char& c : key)
    if (c == ' ') c = '.';
  return key;
}

// The placeholders of a text: `fill` receives what is between the braces of
// "{1}" or "{--name}" and returns the replacement; other braces stay.
template <class Fill>
std::string expand(std::string_view text, Fill fill) {
  std::string out;
  out.reserve(text.size() + 32);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '{') {
      const size_t close = text.find('}', i);
      if (close != std::string_view::npos) {
        const std::string_view inner = text.substr(i + 1, close - i - 1);
        const bool digits = !inner.empty() && inner.find_first_not_of("0123456789") == std::string_view::npos;
        if (digits || (inner.starts_with("--") && inner.size() > 2)) {
          out += fill(inner);
          i = close;
          continue;
        }
      }
    }
    out += text[i];
  }
  return out;
}

cli::Completion completePositions(const Row& row, const std::vector<std::string>& args) {
  const size_t at = args.size();
  if (at < row.complete.size()) return {row.complete[at](args), cli::DirectiveNoFileComp};
  if (row.completeRest && !row.complete.empty()) return {row.complete.back()(args), cli::DirectiveNoFileComp};
  return cmd::NoCompletion();
}

void registerOptions(cli::Command& c, const Row& row, Values& v) {
  const std::string base = catalogKey(row) + ".--";
  for (const Opt& o : row.options) {
    const std::string key = base + o.name;
    switch (o.kind) {
      case Opt::Kind::Text: {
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
        cmd::PersistentFlagStringDC(c, s.option, s.value(), s.key, s.names);
        cmd::MarkPersistentFlagRequired(c, s.option);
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
Opt ScopeOption(Scope scope) { return {.kind = Opt::Kind::Scope, .name = scopeInfo(scope).option, .scope = scope}; }
Opt Required(Opt o) {
  o.required = true;
  return o;
}

Body Input() { return {.kind = Body::Kind::Input}; }
Body ArgsArray(int from) { return {.kind = Body::Kind::Args, .from = from}; }
Body Json(std::string templateText) { return {.kind = Body::Kind::Template, .text = std::move(templateText)}; }
Body Built(BodyFn fn) { return {.kind = Body::Kind::Fn, .fn = std::move(fn)}; }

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

std::vector<Row> Expand(const Collection& c) {
  std::vector<Row> out;
  out.push_back(
      {.path = c.path, .aliases = c.aliases, .request = "GET " + c.url, .options = c.options, .query = c.query});
  std::vector<Position> item;
  if (c.known != nullptr) item.push_back(From(c.known));
  std::string_view words = c.members;
  while (!words.empty()) {
    const size_t sp = words.find(' ');
    const std::string_view word = words.substr(0, sp);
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

// ---- a run ---------------------------------------------------------------------------

Call::Call(const Row& row, const cli::Command& command, const std::vector<std::string>& args, const Values& values)
    : row_(row), command_(command), args_(args), values_(values) {}

const Opt* Call::option(std::string_view name) const {
  for (const Opt& o : row_.options)
    if (o.name == name) return &o;
  return nullptr;
}

std::string Call::Text(std::string_view option) const {
  if (auto it = values_.texts.find(option); it != values_.texts.end()) return it->second;
  if (values_.scope != Scope::None) {
    const ScopeInfo s = scopeInfo(values_.scope);
    if (option == s.option) return s.value();
  }
  throw utils::Unexpected("no text option --" + std::string(option) + " on " + row_.path);
}

std::int64_t Call::Int(std::string_view option) const {
  if (auto it = values_.ints.find(option); it != values_.ints.end()) return it->second;
  throw utils::Unexpected("no integer option --" + std::string(option) + " on " + row_.path);
}

bool Call::Flag(std::string_view option) const {
  if (auto it = values_.flags.find(option); it != values_.flags.end()) return it->second;
  throw utils::Unexpected("no flag --" + std::string(option) + " on " + row_.path);
}

const std::vector<std::string>& Call::List(std::string_view option) const {
  if (auto it = values_.lists.find(option); it != values_.lists.end()) return it->second;
  throw utils::Unexpected("no repeatable option --" + std::string(option) + " on " + row_.path);
}

bool Call::Given(std::string_view option) const {
  const cli::Flag* f = command_.FindFlag(std::string(option));
  return f != nullptr && f->changed;
}

std::string Call::fill(std::string_view method, std::string_view rest) const {
  // A name of a write that is empty would address the whole collection; a
  // GET of it only reads.
  const bool refuseEmpty = method != "GET";
  // (Query values are Params, encoded as values: placeholders stand in the
  // path only.)
  return expand(rest, [&](std::string_view inner) {
    if (inner.starts_with("--")) return api::RequirePathValue(Text(inner.substr(2)), false);
    return api::RequirePathValue(args_.at(std::stoul(std::string(inner)) - 1), refuseEmpty);
  });
}

namespace {

// "POST:idempotent {dm}/x/{1}" -> method "POST:idempotent", root "dm", rest "/x/{1}".
struct RequestText {
  std::string_view method, root, rest;
};
RequestText split(std::string_view request) {
  const size_t sp = request.find(' ');
  RequestText t{request.substr(0, sp), {}, request.substr(sp + 1)};
  if (t.rest.starts_with('{')) {
    const size_t close = t.rest.find('}');
    t.root = t.rest.substr(1, close - 1);
    t.rest.remove_prefix(close + 1);
  }
  return t;
}

}  // namespace

void Call::CheckValues(std::string_view request) const {
  const RequestText t = split(request);
  (void)fill(t.method.substr(0, t.method.find(':')), t.rest);
}

std::pair<std::string, std::string> Call::Request(std::string_view request) const {
  const RequestText t = split(request);
  // The typed values first: a refused one ends the command before the
  // profile is looked at.
  std::string path = fill(t.method.substr(0, t.method.find(':')), t.rest);
  std::string url = t.root.empty() ? std::string() : api::RootUrl(t.root);
  return {std::string(t.method), url + path};
}

std::string Call::Json(std::string_view templateText) const {
  return expand(templateText, [this](std::string_view inner) -> std::string {
    if (!inner.starts_with("--"))
      return utils::JsonQuote(args_.at(std::stoul(std::string(inner)) - 1), utils::JsonEscape::Body);
    const std::string_view name = inner.substr(2);
    const Opt* o = option(name);
    if (o == nullptr || o->kind == Opt::Kind::Text || o->kind == Opt::Kind::Scope)
      return utils::JsonQuote(Text(name), utils::JsonEscape::Body);
    if (o->kind == Opt::Kind::Int) return std::to_string(Int(name));
    if (o->kind == Opt::Kind::Bool) return Flag(name) ? "true" : "false";
    return utils::StringArrayToJson(List(name));
  });
}

api::CallParams Params(const Call& call) {
  const Row& row = call.row();
  api::CallParams params = api::DefaultCallParams();
  params.secretMembers = row.secretMembers;
  if (row.transfer == Transfer::Download) params.WithHeader("Accept", "application/octet-stream");
  if (row.transfer == Transfer::Upload) params.WithHeader("Content-Type", "application/octet-stream");
  for (const Param& p : row.query) {
    if (!p.from.starts_with("--")) {
      params.WithQueryParam(p.name, p.from);
      continue;
    }
    const std::string_view name = std::string_view(p.from).substr(2);
    const Opt* o = nullptr;
    for (const Opt& candidate : row.options)
      if (candidate.name == name) o = &candidate;
    if (o != nullptr && o->kind == Opt::Kind::Texts) {
      for (const std::string& v : call.List(name)) params.WithQueryParam(p.name, v);
    } else if (o != nullptr && o->kind == Opt::Kind::Int) {
      const std::int64_t v = call.Int(name);
      if (p.always || v != o->intDefault) params.WithQueryParam(p.name, std::to_string(v));
    } else {
      const std::string v = call.Text(name);
      if (p.always || !v.empty()) params.WithQueryParam(p.name, v);
    }
  }
  return params;
}

void Send(const Call& call) {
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
  std::string use(lastWord(row->path));
  if (!row->usage.empty()) use += " " + row->usage;

  auto values = std::make_shared<Values>();
  values->scope = inherited;
  for (const Opt& o : row->options)
    if (o.kind == Opt::Kind::Scope) values->scope = o.scope;
  cli::RunFunc run;
  if (!row->request.empty() || row->run) {
    run = [row, values](cli::Command& self, const std::vector<std::string>& args) {
      const Call call(*row, self, args, *values);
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
        const std::string_view parent = parentOf(r.path);
        if (parent == row->path) {
          kids.push_back(&r);
        } else if (parentOf(parent) == row->path) {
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
  return build(&group, Scope::None, fromTable(table, &group));
}

std::unique_ptr<cli::Command> BuildGroup(const Row& group, std::vector<Subtree> subtrees) {
  return build(&group, Scope::None, [subtrees = std::move(subtrees)](Scope) -> Children {
    return [subtrees] {
      std::vector<std::unique_ptr<cli::Command>> out;
      for (const Subtree& s : subtrees) out.push_back(BuildGroup(s.table, s.group()));
      return out;
    };
  });
}

}  // namespace qrn::commands::rows
