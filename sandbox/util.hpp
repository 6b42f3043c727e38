// Small helpers shared by the sandbox's services: JSON answers, form and
// percent decoding, base64url, random tokens and time formatting.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The server's request and answer, which the headers take by reference only:
// the files that serve requests include <httplib.h>, the others (data, seeds,
// archives, certificates) are compiled without it.
namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace sandbox {

using json = nlohmann::ordered_json;

// Writes `body` as the answer with the given status and a JSON content type.
void SendJson(httplib::Response& res, int status, const json& body,
              const std::string& contentType = "application/json");

// The error document every service answers failures with.
void SendError(httplib::Response& res, int status, const std::string& message);

// Percent-decodes `s`; with plusAsSpace (form bodies, query values) "+" is a space.
std::string PercentDecode(std::string_view s, bool plusAsSpace);

// Parses an application/x-www-form-urlencoded text (also a raw query string)
// into its fields, in order, names and values decoded.
using Fields = std::vector<std::pair<std::string, std::string>>;
Fields ParseForm(std::string_view text);
// The first value of `name`, or empty.
std::string FieldValue(const Fields& fields, std::string_view name);
std::vector<std::string> FieldValues(const Fields& fields, std::string_view name);

// The raw (undecoded) path and query of a request target.
std::pair<std::string, std::string> SplitTarget(const std::string& target);

// Splits a raw path at "/" (the leading "/" yields no segment, "a//b" yields an
// empty middle segment); segments stay percent-encoded.
std::vector<std::string> SplitPath(std::string_view path);

std::string Base64UrlEncode(std::string_view bytes);
// Returns false when `text` is not base64url.
bool Base64UrlDecode(std::string_view text, std::string& out);
std::string Base64Encode(std::string_view bytes);

// Cryptographically random bytes, base64url-encoded.
std::string RandomToken(size_t bytes);

// Seconds since the epoch, and UTC instants as "2025-04-01T12:00:00Z".
int64_t NowSeconds();
std::string IsoTime(int64_t epochSeconds);
// Parses "YYYY-MM-DDTHH:MM:SS[.fff]Z"; returns false on any other form.
bool ParseIsoTime(std::string_view text, int64_t& epochSeconds);

// True when `s` is valid UTF-8 (JSON strings must be).
bool IsUtf8(std::string_view s);

std::string HtmlEscape(std::string_view s);

}  // namespace sandbox

namespace sandbox {
// Compares secrets in time independent of where they differ.
bool SecureEquals(std::string_view a, std::string_view b);
// HMAC-SHA256 of `data` under `key`, raw bytes.
std::string HmacSha256(std::string_view key, std::string_view data);
}  // namespace sandbox

namespace sandbox {
// A random (version 4) UUID in its usual text form.
std::string NewUuid();
}  // namespace sandbox
