#pragma once
// The shell completion scripts printed by "completion <shell>": each calls the
// hidden completion command and honours its directives.
#include <string>

namespace qrn::cli::detail {
// The completion script for `shell` (bash, zsh, fish, powershell) of program `prog`.
std::string CompletionScript(const std::string& shell, const std::string& prog, bool descriptions);
}  // namespace qrn::cli::detail
