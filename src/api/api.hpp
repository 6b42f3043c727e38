#pragma once
// Sending the platform requests of the commands: read-only guard, delete
// confirmation, authorization, request identifier, canonical query, debug
// trace, and the outcome line with the exit status.
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/http.hpp"

namespace qrn::api {

struct CallParams {
  bool authenticate = true;
  std::map<std::string, std::vector<std::string>> query;  // values of one name in order
  std::map<std::string, std::string> headers;             // replaced by name
  // JSON members of the answer that hold a secret although their names do
  // not say so (the "key" of a new API key): the debug trace and the debug
  // line of the rendered answer mask them too.
  std::vector<std::string> secretMembers;
  // The most of the answer's body that is taken, 0 for no bound (see
  // http::Request::maxBody): for answers read into memory and not rendered.
  size_t maxAnswer = 0;
  CallParams& WithHeader(const std::string& name, const std::string& value);
  CallParams& WithQueryParam(const std::string& name, const std::string& value);
};

// authenticate, "Content-Type" and "Accept" both "application/json".
CallParams DefaultCallParams();

// A request body: none, a stream read to its end (sent chunked), a text
// built in memory (sent with its length), or a source that makes the body as
// it is sent (a multipart form streaming its files).
class Body {
 public:
  Body() = default;
  Body(std::FILE* stream) : stream_(stream) {}                   // NOLINT: a stream is a body
  Body(std::string text) : text_(std::move(text)) {}             // NOLINT: so is a text
  Body(http::BodySource source) : source_(std::move(source)) {}  // NOLINT: and a source
  std::FILE* Stream() const { return stream_; }
  const std::optional<std::string>& Text() const { return text_; }
  const std::optional<http::BodySource>& Source() const { return source_; }
  bool Empty() const { return stream_ == nullptr && !text_ && !source_; }

 private:
  std::FILE* stream_ = nullptr;
  std::optional<std::string> text_;
  std::optional<http::BodySource> source_;
};

// Every value a user types into a request path (a positional argument, a
// scope option; commands and completion lists alike) goes through here, so
// that a name typed for one resource never addresses another:
//  - "?" and "#" are part of the name: they are sent as %3F and %23, never as
//    the start of a query or a fragment;
//  - so is ";": it is sent as %3B, never as the start of a path parameter,
//    which servlet containers drop before routing ("ADMIN;jsessionid=1"
//    would address "ADMIN");
//  - a "." or ".." segment is refused, also when written %2E, behind a "\",
//    an encoded "/" (%2F) or "\" (%5C), or with a ";" parameter ("..;x"):
//    proxies and servers resolve all of these before routing;
//  - an empty name is refused where `refuseEmpty` (the positional name of a
//    request that is not a GET: "roles delete ''" must not address the
//    whole collection);
//  - everything else goes as typed: "a/b" addresses ".../a/b", "a%20b" is
//    sent as it is.
// PathValue gives the text to insert, or nullopt when the value is refused
// (completion lists stay silent); RequirePathValue ends the command with
// "error.dot_segment" or "error.empty_name" instead (exit 1, nothing sent).
std::optional<std::string> PathValue(std::string_view value, bool refuseEmpty);
std::string RequirePathValue(std::string_view value, bool refuseEmpty);

// Whether a path holds a "." or ".." segment by the rules above.
bool HasDotSegment(std::string_view path);

// `method` may end in ":idempotent" to pass the read-only guard. These render
// the answer into `out` and print the outcome on standard error; they return
// only for a status from 200 to 399 and end the process otherwise. Before
// anything is sent they refuse an invalid --path ("error.jsonpath_parsing")
// and an archive (Accept: application/octet-stream) that would pour onto a
// terminal without -o ("error.binary_to_terminal"). A JSON answer is
// collected whole (AnswerBuffer) and rendered; any other answer is copied as
// it arrives, with its control characters made visible when `out` is a
// terminal. Long transfers show their progress on a terminal (TransferMeter).
//
// With --debug, the rendered answer is shown on standard error as well
// ("Response: ..."), its secret members masked as the trace masks them, each
// value replaced by "****************" alone (a plain scalar in YAML).
//
// A body read from a terminal is read to its end (one CTRL+D at the start of
// a line) after the read-only guard and the confirmation, before anything is
// sent: a server does not wait for a person to type. It is then sent chunked
// like any other stream.
void CallAndAdapt(const std::string& method, const std::string& url, const Body& body, std::FILE* out);
void CallAndAdaptP(const std::string& method, const std::string& url, const Body& body, std::FILE* out,
                   const CallParams& params);
void CallMultiPartAndAdapt(const std::string& method, const std::string& url,
                           const std::map<std::string, std::string>& fields, const std::string& fileField,
                           const std::vector<std::string>& files, std::FILE* out);

struct Result {
  std::string body;
  long status = 0;
};
// The whole answer, whatever its status; prints nothing but debug lines. An
// answer past `params.maxAnswer` is an unexpected failure that names the bound.
Result Call(const std::string& method, const std::string& url, const Body& body,
            const CallParams& params = DefaultCallParams());

// The URL of a root of the current profile: "dm" (the DM REST root),
// "dm-api" (the DM API beside it), "dg" (the DG REST root), "base" (the base
// URL). Profile failures end the command.
std::string RootUrl(std::string_view root);

// URLs below the DM REST root, the DG REST root and the base URL's log service.
// Values typed by the user go into `path` through RequirePathValue.
std::string DM(std::string_view path);
std::string DG(std::string_view path);
std::string LOG(std::string_view path);

// ---- internals, exposed for tests -------------------------------------------

// The URL as it is sent: the query decoded (pairs that cannot be decoded are
// dropped), `query` appended name by name, and written back in form encoding
// with the names in byte order and the values of one name in their order; no
// "?" when there is no pair. Bytes that may not stand in a path (a space,
// quotes, "#", non-ASCII...) are percent-encoded, escapes already typed are
// kept. A URL built here never carries a fragment: a "#" is part of the name
// or query value it was typed in. Throws utils::Unexpected for a URL that cannot be
// parsed (no scheme and host, a control character, a "%" not followed by two
// hexadecimal digits in the path).
std::string CanonicalUrl(std::string_view url, const std::map<std::string, std::vector<std::string>>& query);

// Whether `url` is `root` or lies below it: the root's text, then the end,
// a "/" or a query ("{dm}-other/x" is not below "{dm}"). Both as sent
// (CanonicalUrl), so that an escape cannot hide what a path addresses.
bool Below(std::string_view url, std::string_view root);

// A header name in its usual capitalisation ("x-request-id" -> "X-Request-Id").
std::string CanonicalHeaderName(std::string_view name);

// A multipart/form-data body in memory: fields, then one part per file (file
// name as given). Throws utils::Unexpected when a file cannot be read.
// CallMultiPartAndAdapt streams the same bytes (api/multipart.hpp).
std::string MultiPartBody(const std::string& boundary, const std::map<std::string, std::string>& fields,
                          const std::string& fileField, const std::vector<std::string>& files);

}  // namespace qrn::api
