#include "qrn/api_command/api.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>

#include "api/api.hpp"
#include "cmd/cmd.hpp"
#include "config/config.hpp"
#include "env/env.hpp"
#include "http/http.hpp"
#include "i18n/i18n.hpp"
#include "io/io.hpp"
#include "platform/platform.hpp"
#include "pr/pr.hpp"
#include "qrn/tables.hpp"

namespace qrn::commands::api_command {
namespace {

constexpr std::array<std::string_view, 5> kMethods = {"GET", "POST", "PUT", "PATCH", "DELETE"};

// What -H may not set: the request layer owns them (credentials, the request
// identifier) or the HTTP client does (host, length, framing).
constexpr std::array<std::string_view, 6> kOwnHeaders = {"Authorization", "Api-Key",        "X-Request-ID",
                                                         "Host",          "Content-Length", "Transfer-Encoding"};

struct Options {
  std::string root = "dm";
  std::vector<std::string> headers;
};
Options gOptions;

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool iequals(std::string_view a, std::string_view b) { return upper(a) == upper(b); }

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The path of a URL (from its first "/" after the authority, up to a query).
std::string_view pathOf(std::string_view url) {
  const size_t authority = url.find("://");
  const size_t start = url.find('/', authority == std::string_view::npos ? 0 : authority + 3);
  if (start == std::string_view::npos) return {};
  const std::string_view path = url.substr(start);
  return path.substr(0, path.find_first_of("?#"));
}

bool isToken(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

// Whether the body goes as JSON: the default Content-Type, or one that -H
// sets to a JSON media type (application/json, or a "+json" type such as
// application/merge-patch+json). Only then is a YAML input file sent as JSON.
bool jsonBody(const api::CallParams& params) {
  for (const auto& [name, value] : params.headers) {
    if (!iequals(name, "Content-Type")) continue;
    std::string type = upper(trim(std::string_view(value).substr(0, value.find(';'))));
    return type == "APPLICATION/JSON" || (type.starts_with("APPLICATION/") && type.ends_with("+JSON"));
  }
  return false;
}

void run(cli::Command&, const std::vector<std::string>& args) {
  if (gOptions.root != "dm" && gOptions.root != "dg" && gOptions.root != "base")
    pr::Fail(i18n::GetP("qrn.api.unknown-root", {{"Root", gOptions.root}}));
  const std::string method = upper(args[0]);
  if (std::find(kMethods.begin(), kMethods.end(), method) == kMethods.end())
    pr::Fail(i18n::GetP("qrn.api.unknown-method", {{"Method", args[0]}}));
  api::CallParams params = api::DefaultCallParams();
  for (const std::string& line : gOptions.headers) {
    const auto [name, value] = TypedHeader(line);
    params.WithHeader(name, value);
  }
  const std::string url = TargetUrl(args[1], gOptions.root);
  // A body for the methods that carry one: the input file, or what is piped
  // in; a terminal is never waited on (a POST without body is common)
  // unless "-i -" asks for it.
  const std::string& input = env::Options().input;
  const bool bodied = (method == "POST" || method == "PUT" || method == "PATCH") &&
                      (!input.empty() || !platform::IsTerminal(platform::kStdin));

  // The guards of the endpoint, as its command has them: the secret members
  // of its answer (masked in the trace and the debug rendering, an output
  // file owner-only) and the confirmation first.
  bool confirm = false;
  for (const rows::Row* row : RowsFor(method, url)) {
    params.secretMembers.insert(params.secretMembers.end(), row->secretMembers.begin(), row->secretMembers.end());
    confirm = confirm || row->confirm;
  }
  if (confirm && !env::Options().force) {
    // The answer to the prompt would be read from the body.
    if (bodied && (input.empty() || input == "-")) pr::Fail(i18n::Get("qrn.api.confirm-with-piped-body"));
    pr::Prompt(i18n::Get("misc.delete_warning"));
  }

  api::Body body;
  if (bodied) body = api::Body(io::Input({.json = jsonBody(params)}));
  std::FILE* out = io::Output({.ownerOnly = !params.secretMembers.empty()});
  api::CallAndAdaptP(method, url, body, out, params);
}

}  // namespace

std::pair<std::string, std::string> TypedHeader(std::string_view line) {
  const size_t colon = line.find(':');
  const std::string_view name = trim(line.substr(0, colon));
  if (colon == std::string_view::npos || !isToken(name))
    pr::Fail(i18n::GetP("qrn.api.bad-header", {{"Header", std::string(line)}}));
  for (const std::string_view own : kOwnHeaders)
    if (iequals(name, own)) pr::Fail(i18n::GetP("qrn.api.own-header", {{"Header", std::string(name)}}));
  const std::string_view value = trim(line.substr(colon + 1));
  if (value.find_first_of("\r\n") != std::string_view::npos)
    pr::Fail(i18n::GetP("qrn.api.bad-header", {{"Header", std::string(line)}}));
  return {std::string(name), std::string(value)};
}

std::string TargetUrl(std::string_view path, std::string_view root) {
  std::string url;
  if (path.find("://") != std::string_view::npos) {
    // A full URL: only on the platform the profile's credentials are for.
    const std::string base = config::RequireBaseUrl();
    std::string_view basePath = pathOf(base);
    while (basePath.ends_with('/')) basePath.remove_suffix(1);
    const std::string_view urlPath = pathOf(path);
    const bool below =
        urlPath.starts_with(basePath) && (urlPath.size() == basePath.size() || urlPath[basePath.size()] == '/');
    if (http::Origin(path).empty() || http::Origin(path) != http::Origin(base) || !below)
      pr::Fail(i18n::GetP("qrn.api.other-platform", {{"URL", std::string(path)}, {"Base", base}}));
    // Written with the base URL's own origin ("QDP.localhost:80" is the
    // "qdp.localhost" of the profile), so that the rules that compare URLs
    // as text (an API key only below the DM REST root) see the same thing.
    const size_t rest = path.find_first_of("/?#", path.find("://") + 3);
    url = base.substr(0, base.find_first_of("/?#", base.find("://") + 3)) +
          std::string(rest == std::string_view::npos ? std::string_view() : path.substr(rest));
  } else {
    url = api::RootUrl(root);
    if (!path.starts_with('/')) url += '/';
    url += path;
  }
  // The path is the user's own, query included: only a segment that would
  // step out of where it points is refused.
  if (api::HasDotSegment(pathOf(url))) pr::Fail(i18n::GetP("error.dot_segment", {{"Value", std::string(path)}}));
  return url;
}

std::unique_ptr<cli::Command> Build() {
  gOptions = {};  // a tree built again in one process starts from the defaults
  auto c = cmd::New("api <method> <path>", "qrn.api.short", "qrn.api.long", cli::ExactArgs(2), run);
  cmd::FlagStringSC(*c, "root", gOptions.root, "qrn.api.--root", {"dm", "dg", "base"});
  cmd::FlagStringArray(*c, "H|header", gOptions.headers, "qrn.api.--header");
  c->validArgsFunction = cmd::FirstArgFrom([] { return std::vector<std::string>(kMethods.begin(), kMethods.end()); });
  cmd::Init(*c);
  return c;
}

}  // namespace qrn::commands::api_command
