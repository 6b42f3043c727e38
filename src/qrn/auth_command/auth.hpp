#pragma once
// The `auth` command group: the authentication status of the current profile,
// login (API key, password or device), logout, and a fresh access token.
#include <memory>
#include <optional>
#include <string>

#include "cli/cli.hpp"

// Not "auth": inside qrn::commands that name would hide the qrn::auth layer.
namespace qrn::commands::auth_command {

// The group with its subcommands, ready to be attached to the root.
std::unique_ptr<cli::Command> Build();

// The "exp" of a JWT access token as local time "YYYY-MM-DD hh:mm:ss" (a
// missing "exp" reads as 0, a fraction of a second is dropped). nullopt when
// the expiry cannot be read: servers may issue opaque tokens, so a token
// that is not three base64url parts, whose payload is not a JSON object, or
// whose "exp" is not a number of seconds is a valid token without a date.
std::optional<std::string> ExpirationDate(const std::string& token);

}  // namespace qrn::commands::auth_command
