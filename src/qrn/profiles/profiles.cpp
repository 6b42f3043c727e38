/*
 * Builds the command group for connection profiles, with handlers that pass the work to config and
 * print through pr. Run without a subcommand, the group lists the profiles. The handlers that
 * change a profile and then print do so in that order, so the status line describes the new state
 * and does not appear if the change throws. The handlers index their arguments directly and rely
 * on the argument rules set in Build for the count.
 */
#include "qrn/profiles/profiles.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "cmd/cmd.hpp"
#include "config/config.hpp"
#include "pr/pr.hpp"

namespace qrn::commands::profiles {
namespace {

void printLine(const std::string& line) { pr::Out(line + "\n"); }

// One line per profile in byte order: "* " for the stored default (not the
// --profile of this run), the status line, and ", read-only" when protected.
void list(cli::Command&, const std::vector<std::string>&) {
  // The names are sorted in a local copy.
  std::vector<std::string> names = config::KnownProfiles();
  std::sort(names.begin(), names.end());
  const std::string& def = config::DefaultProfile();
  for (const auto& name : names) {
    std::string line = name == def ? "* " : "  ";
    line += config::AuthenticationMessage(name);
    // A name for which no profile is found still gets its line, just without the suffix.
    if (const auto p = config::FindProfile(name); p && p->readOnly) line += ", read-only";
    printLine(line);
  }
}

void use(cli::Command&, const std::vector<std::string>& args) {
  if (args.empty()) {
    // Without an argument this is a query: it prints the bare name and changes nothing.
    printLine(config::DefaultProfile());
    return;
  }
  config::SetDefaultProfile(args[0]);
  printLine(config::AuthenticationMessage(args[0]));
}

void del(cli::Command&, const std::vector<std::string>& args) { config::DeleteProfile(args[0]); }

void rename(cli::Command&, const std::vector<std::string>& args) {
  config::RenameProfile(args[0], args[1]);
  // The status is asked for under the new name, args[1], because the profile has just left the old
  // one.
  printLine(config::AuthenticationMessage(args[1]));
}

// read-only and read-write: the named profile, or the stored default.
cli::RunFunc setReadOnly(bool readOnly) {
  // Captured by value: the lambda runs long after setReadOnly has returned.
  return [readOnly](cli::Command&, const std::vector<std::string>& args) {
    const std::string name = args.empty() ? config::DefaultProfile() : args[0];
    config::SetReadOnly(name, readOnly);
    printLine(config::AuthenticationMessage(name));
  };
}

std::unique_ptr<cli::Command> leaf(const std::string& use, const std::string& key, cli::ArgRule args,
                                   cli::RunFunc run) {
  // The key "use" gives the texts "qrn.profiles.use.short" and "qrn.profiles.use.long".
  auto c = cmd::New(use, "qrn.profiles." + key + ".short", "qrn.profiles." + key + ".long", args, std::move(run));
  c->validArgsFunction = cmd::FirstArgFrom(config::KnownProfiles);
  cmd::Init(*c);
  return c;
}

}  // namespace

std::unique_ptr<cli::Command> Build() {
  std::vector<std::unique_ptr<cli::Command>> children;
  children.push_back(leaf("use [<profile-name>]", "use", cli::MaximumNArgs(1), use));
  children.push_back(leaf("delete <profile-name>", "delete", cli::ExactArgs(1), del));
  children.push_back(leaf("rename <profile-name> <new-profile-name>", "rename", cli::ExactArgs(2), rename));
  children.push_back(leaf("read-only [<profile-name>]", "read-only", cli::MaximumNArgs(1), setReadOnly(true)));
  children.push_back(leaf("read-write [<profile-name>]", "read-write", cli::MaximumNArgs(1), setReadOnly(false)));

  auto group = cmd::New("profiles", "qrn.profiles.short", "qrn.profiles.long", cli::NoArgs(), list);
  group->aliases = {"profile"};
  cmd::Init(*group, std::move(children));
  return group;
}

}  // namespace qrn::commands::profiles
