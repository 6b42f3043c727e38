#pragma once
// The shape every DM resource command follows: a group that lists the
// collection, and leaves that read, replace, patch, replace all, delete or
// test one item. A collection is declared as data; one builder makes the
// commands.
#include <memory>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "cmd/cmd.hpp"

namespace qrn::commands::dm {

// One leaf command of a collection.
enum class Member { Get, Set, Update, SetAll, Delete, Test };

struct Collection {
  std::string key;        // catalog path, "qrn.dm.admin.roles"
  std::string name;       // "roles"
  std::string alias;      // "role"
  std::string path;       // below the DM REST root, "/admin/roles"
  std::string item;       // usage placeholder, "<role-name>"
  cmd::NameSource known;  // completion of the item, or none
  std::vector<Member> members;
};

// The group command of `c` with its leaves, and `extra` children after them.
std::unique_ptr<cli::Command> BuildCollection(const Collection& c,
                                              std::vector<std::unique_ptr<cli::Command>> extra = {});

// A pure group: no request of its own, fails without a subcommand.
std::unique_ptr<cli::Command> BuildGroup(const std::string& key, const std::string& name,
                                         std::vector<std::unique_ptr<cli::Command>> children);

// Sends `method` to `path` below the DM REST root and renders the answer:
// the URL is built first, then the input opened (when `withBody`), then the
// output.
void Send(const std::string& method, const std::string& path, bool withBody);

}  // namespace qrn::commands::dm
