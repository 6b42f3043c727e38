#pragma once
// The hidden command reference export ("doc-yaml"): every command with its
// descriptions and options as one YAML document.
#include <memory>
#include <string>

#include "cli/cli.hpp"

namespace qrn::commands::doc {
// The hidden "doc-yaml" command: the whole tree as one YAML document.
std::unique_ptr<cli::Command> Build();
// The YAML document of `c` and everything below it.
std::string Export(cli::Command& c);
}  // namespace qrn::commands::doc
