/*
 * Builds commands for a REST collection from a plain description of it. BuildCollection makes one
 * leaf per listed member, adds the extra children and wraps them in a group that lists the
 * collection. Leaves and group all end in Send, which makes the request and passes the answer to
 * the output.
 */
#include "qrn/dm/resource.hpp"

#include "api/api.hpp"
#include "io/io.hpp"

namespace qrn::commands::dm {
namespace {

struct Shape {
  const char* word;
  // Empty, not null, when there is no alias: leaf reads its first character.
  const char* alias;
  bool item;  // takes the item name as its only argument
  const char* method;
  const char* suffix;  // after the item in the path
  bool body;
};

Shape shapeOf(Member m) {
  switch (m) {
    case Member::Get: return {"get", "", true, "GET", "", false};
    case Member::Set: return {"set", "replace", true, "PUT", "", true};
    case Member::Update: return {"update", "patch", true, "PATCH", "", true};
    case Member::SetAll: return {"set-all", "replace-all", false, "PUT", "", true};
    case Member::Delete: return {"delete", "", true, "DELETE", "", false};
    case Member::Test: return {"test", "", true, "POST", "/test", false};
  }
  return {};
}

// The text keys derive from the collection's key: "qrn.dm.admin.roles" with Set looks up
// "qrn.dm.admin.roles.set.short" and ".long".
std::unique_ptr<cli::Command> leaf(const Collection& c, Member m) {
  const Shape s = shapeOf(m);
  const std::string key = c.key + "." + s.word;
  const std::string use = s.item ? std::string(s.word) + " " + c.item : std::string(s.word);
  const std::string path = c.path;
  // The handler runs long after this function returns, so it holds copies of the shape and path,
  // not a reference to c. The item name is checked before Send opens any input.
  auto cmd = cmd::New(use, key + ".short", key + ".long", s.item ? cli::ExactArgs(1) : cli::NoArgs(),
                      [s, path](cli::Command&, const std::vector<std::string>& args) {
                        if (s.item) api::CheckPathValue(args[0]);
                        Send(s.method, s.item ? path + "/" + args[0] + s.suffix : path, s.body);
                      });
  if (*s.alias) cmd->aliases = {s.alias};
  if (s.item && c.known) cmd->validArgsFunction = cmd::FirstArgFrom(c.known);
  cmd::Init(*cmd);
  return cmd;
}

}  // namespace

// Without a body the input is never opened, so a read or delete does not wait on it.
void Send(const std::string& method, const std::string& path, bool withBody) {
  const std::string url = api::DM(path);
  api::Body body;
  if (withBody) body = api::Body(io::Input());
  std::FILE* out = io::Output();
  api::CallAndAdapt(method, url, body, out);
}

std::unique_ptr<cli::Command> BuildCollection(const Collection& c, std::vector<std::unique_ptr<cli::Command>> extra) {
  std::vector<std::unique_ptr<cli::Command>> children;
  for (Member m : c.members) children.push_back(leaf(c, m));
  // Extras are moved, since a command has one owner; the caller's pointers end up null.
  for (auto& e : extra) children.push_back(std::move(e));
  const std::string path = c.path;
  auto group = cmd::New(c.name, c.key + ".short", c.key + ".long", cli::NoArgs(),
                        [path](cli::Command&, const std::vector<std::string>&) { Send("GET", path, false); });
  if (!c.alias.empty()) group->aliases = {c.alias};
  cmd::Init(*group, std::move(children));
  return group;
}

std::unique_ptr<cli::Command> BuildGroup(const std::string& key, const std::string& name,
                                         std::vector<std::unique_ptr<cli::Command>> children) {
  auto group = cmd::New(name, key + ".short", key + ".long", cli::NoArgs());
  cmd::Init(*group, std::move(children));
  return group;
}

}  // namespace qrn::commands::dm
