#pragma once
// `qrn api METHOD PATH`: any request to the platform of the current profile,
// for endpoints that have no command yet, with everything a command has (the
// read-only guard, the delete confirmation, the credentials, the debug trace
// and its masking, the rendering of the answer, the outcome line), and the
// guards of the rows whose request it is (commands::RowsFor).
// (The folder is not named api: a file of src/qrn that includes
// "api/api.hpp" would find this one before the request layer's.)
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.hpp"

namespace qrn::commands::api_command {

std::unique_ptr<cli::Command> Build();

// ---- internals, exposed for tests -------------------------------------------

// The URL of PATH below the root `root` ("dm", "dg" or "base") of the current
// profile, or PATH itself when it is a full URL on the profile's platform
// (its base URL's origin, at or below its path). Ends the command with a
// catalog message for another origin and for a "." or ".." segment.
std::string TargetUrl(std::string_view path, std::string_view root);

// A header line "Name: value" as typed with -H: name and value, trimmed.
// Ends the command for a line without a name or a colon, and for the
// headers the request layer sets itself (credentials, request identifier,
// host, length and framing).
std::pair<std::string, std::string> TypedHeader(std::string_view line);

}  // namespace qrn::commands::api_command
