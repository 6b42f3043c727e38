#pragma once
// The `auth` command group: the authentication status of the current profile,
// login (API key, password or device), logout, and a fresh access token.
#include <cstdint>
#include <memory>
#include <string>

#include "cli/cli.hpp"

// Not "auth": inside qrn::commands that name would hide the qrn::auth layer.
namespace qrn::commands::authcmd {

// The group with its subcommands, ready to be attached to the root.
std::unique_ptr<cli::Command> Build();

// The "exp" of a JWT access token as local time "YYYY-MM-DD hh:mm:ss".
// Throws utils::Unexpected when the token is not a JWT ("Cannot parse JWT
// token"), its payload is not base64url, or the payload is not a JSON object
// with an integer "exp" (a missing "exp" reads as 0).
std::string ExpirationDate(const std::string& token);

}  // namespace qrn::commands::authcmd
