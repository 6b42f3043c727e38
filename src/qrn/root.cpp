#include "qrn/root.hpp"

#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cmd/cmd.hpp"
#include "complete/dm.hpp"
#include "config/config.hpp"
#include "env/env.hpp"
#include "i18n/i18n.hpp"
#include "pr/pr.hpp"
#include "qrn/api_command/api.hpp"
#include "qrn/auth_command/auth.hpp"
#include "qrn/dg/dg.hpp"
#include "qrn/dm/dm.hpp"
#include "qrn/doc/doc.hpp"
#include "qrn/logs/logs.hpp"
#include "qrn/profiles/profiles.hpp"

namespace qrn::commands {
namespace {

std::unique_ptr<cli::Command> buildVersion() {
  auto c = cmd::New("version", "qrn.version.short", "qrn.version.long", cli::NoArgs(),
                    [](cli::Command&, const std::vector<std::string>&) {
                      // The text is looked up when the command runs, not while the tree is being
                      // built.
                      pr::Out(i18n::GetP("misc.version", {{"Version", QRN_VERSION}}) + "\n");
                    });
  cmd::Init(*c);
  return c;
}

// Prints the help of `c` and of every visible command below it, depth first.
void dumpHelp(cli::Command& c, bool top) {
  // The separator goes before a command's help, so the root, printed first with `top` set, has
  // none above it.
  if (!top) pr::Out("\n" + std::string(56, '=') + "\n\n");
  cli::ShowHelp(c);
  for (cli::Command* child : c.SortedChildren()) {
    const std::string name = child->Name();
    // Skipping a command also skips everything below it, because the recursion is not entered.
    if (child->hidden || name == "completion" || name == "help" || name == "help-full") continue;
    dumpHelp(*child, false);
  }
}

// Not built through the kit: it accepts and ignores any words after it.
std::unique_ptr<cli::Command> buildHelpFull() {
  auto c = std::make_unique<cli::Command>();
  c->use = "help-full";
  c->short_ = i18n::Get("qrn.help-full.short");
  c->long_ = i18n::Get("qrn.help-full.long");
  // Starts from the root rather than from `self`, so the dump covers the whole tree and not just
  // help-full.
  c->run = [](cli::Command& self, const std::vector<std::string>&) { dumpHelp(*self.Root(), true); };
  return c;
}

// Whether the command line named --profile (even with an empty value).
bool profileGiven = false;

// The profile this run asks for: --profile when given, else QRN_PROFILE;
// empty: the default profile.
std::string requestedProfile() {
  const std::string& option = env::Options().profile;
  if (profileGiven || !option.empty()) return option;
  const char* fromEnv = std::getenv("QRN_PROFILE");
  return fromEnv != nullptr ? fromEnv : "";
}

}  // namespace

void PreRun() {
  // The columns of a table ask for the table.
  if (!env::Options().columns.empty()) env::Options().table = true;
  const std::string name = requestedProfile();
  if (name.empty()) return;
  pr::Debug("Setting current profile to " + name);
  config::SelectProfile(name);
}

void PrepareHelp(cli::Command& c) {
  if (const std::string name = requestedProfile(); !name.empty()) config::SelectProfile(name);
  const std::string base = config::BaseUrl();
  if (base.empty()) return;
  constexpr std::string_view marker = "<base-url>";
  for (size_t pos = c.long_.find(marker); pos != std::string::npos; pos = c.long_.find(marker, pos + base.size()))
    c.long_.replace(pos, marker.size(), base);
}

void ResetRunState() {
  env::Options() = {};
  profileGiven = false;
  complete::dm::Reset();
}

std::unique_ptr<cli::Command> BuildRoot() {
  ResetRunState();
  auto root = cmd::New("qrn", i18n::Get("qrn.short"), i18n::Get("qrn.long"), cli::NoArgs());
  auto& o = env::Options();
  cmd::PersistentFlagBool(*root, "d|debug", o.debug, "qrn.--debug");
  cmd::PersistentFlagBool(*root, "json", o.json, "qrn.--json");
  cmd::PersistentFlagBool(*root, "jsonr", o.jsonr, "qrn.--jsonr");
  cmd::PersistentFlagString(*root, "path", o.path, "qrn.--path");
  cmd::PersistentFlagBool(*root, "table", o.table, "qrn.--table");
  cmd::PersistentFlagString(*root, "columns", o.columns, "qrn.--columns");
  cmd::PersistentFlagBool(*root, "read-only", o.readOnly, "qrn.--read-only");
  cmd::PersistentFlagBool(*root, "force", o.force, "qrn.--force");
  cmd::PersistentFlagStringDC(*root, "p|profile", o.profile, "qrn.--profile", config::KnownProfiles);
  cmd::PersistentFlagFile(*root, "i|input", o.input, "qrn.--input");
  cmd::PersistentFlagFile(*root, "o|output", o.output, "qrn.--output");
  // A table is for the eyes, JSON for programs: one or the other.
  cmd::MarkFlagsMutuallyExclusive(*root, {"json", "table"});
  cmd::MarkFlagsMutuallyExclusive(*root, {"jsonr", "table"});
  cmd::MarkFlagsMutuallyExclusive(*root, {"json", "columns"});
  cmd::MarkFlagsMutuallyExclusive(*root, {"jsonr", "columns"});
  // --profile given wins over QRN_PROFILE, even when its value is empty.
  if (cli::Flag* profile = root->persistentFlags.Lookup("profile")) {
    profile->set = [set = std::move(profile->set)](const std::string& v) {
      profileGiven = true;
      return set(v);
    };
  }
  root->persistentPreRun = [](cli::Command&, const std::vector<std::string>&) { PreRun(); };
  // Names from the server are listed with the profile the line would run with.
  root->completionPreRun = [] { complete::dm::ListWithProfile(requestedProfile()); };
  root->version = i18n::GetP("misc.version", {{"Version", QRN_VERSION}});
  cmd::SetHelpPreparation(PrepareHelp);

  std::vector<std::unique_ptr<cli::Command>> children;
  children.push_back(buildVersion());
  children.push_back(profiles::Build());
  children.push_back(auth_command::Build());
  children.push_back(api_command::Build());
  children.push_back(dm::Build());
  children.push_back(dg::Build());
  children.push_back(logs::Build());
  children.push_back(buildHelpFull());
  children.push_back(doc::Build());
  cmd::Init(*root, std::move(children));
  // The parser's own completion command gets its examples from the catalog too.
  root->completionExample = cmd::Examples("qrn.completion.example");
  return root;
}

}  // namespace qrn::commands
