// The command-line parser on the real command tree, with every run step and
// pre-run step replaced by a stub, so any command line (completion requests
// included) is parsed, matched, checked and answered, but nothing is sent or
// written. The stub checks what the parser promises a run step: the argument
// rule holds and every required option was given. Input: the words of the
// command line, each ended by a NUL byte.
#include "cli/cli.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "env/env.hpp"
#include "fuzz.hpp"
#include "pr/pr.hpp"
#include "qrn/root.hpp"

namespace qrn::fuzz {
namespace {

constexpr size_t kMaxWords = 64;

void checkRunnable(const cli::Command& c, const std::vector<std::string>& args) {
  const size_t n = args.size(), want = static_cast<size_t>(c.args.n);
  switch (c.args.kind) {
    case cli::ArgRule::None: Check(n == 0, "no arguments reach a command that takes none", c.CommandPath()); break;
    case cli::ArgRule::Exact: Check(n == want, "exactly N arguments", c.CommandPath()); break;
    case cli::ArgRule::Min: Check(n >= want, "at least N arguments", c.CommandPath()); break;
    case cli::ArgRule::Max: Check(n <= want, "at most N arguments", c.CommandPath()); break;
    default: break;
  }
  for (const cli::Flag* f : c.LocalFlags())
    if (f->required) Check(f->changed, "required options were given", c.CommandPath() + " --" + f->name);
  for (const cli::Flag* f : c.InheritedFlags())
    if (f->required) Check(f->changed, "required options were given", c.CommandPath() + " --" + f->name);
}

void stubAll(cli::Command& c) {
  if (c.run) c.run = [](cli::Command& self, const std::vector<std::string>& args) { checkRunnable(self, args); };
  if (c.persistentPreRun) c.persistentPreRun = [](cli::Command&, const std::vector<std::string>&) {};
  for (auto& child : c.children) stubAll(*child);
}

}  // namespace

int Cli(const uint8_t* data, size_t size) {
  static const bool once = [] {
    // A home of its own with no configuration: completion functions that
    // would ask a server stop at "no profile" before any request.
    static char dir[] = "/tmp/qrn-fuzz-cli-XXXXXX";
    Check(mkdtemp(dir) != nullptr, "a temporary home");
    setenv("HOME", dir, 1);
    std::atexit([] { rmdir(dir); });
    return true;
  }();
  (void)once;
  Input in(data, size);
  std::vector<std::string> words;
  while (!in.Empty() && words.size() < kMaxWords) words.push_back(in.Until('\0'));

  env::Options() = {};
  config::Load();
  auto root = commands::BuildRoot();
  stubAll(*root);
  try {
    cli::Execute(*root, words);
  } catch (const pr::Failure&) {
    // A message the command reports itself: an ordinary outcome.
  }
  std::fflush(stdout);
  return 0;
}

}  // namespace qrn::fuzz

QRN_FUZZ_TARGET(qrn::fuzz::Cli)
