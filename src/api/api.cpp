#include "api/api.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>

#include "api/answer_buffer.hpp"
#include "api/progress.hpp"
#include "api/trace.hpp"
#include "auth/auth.hpp"
#include "config/config.hpp"
#include "env/env.hpp"
#include "http/http.hpp"
#include "i18n/i18n.hpp"
#include "io/io.hpp"
#include "json/render.hpp"
#include "platform/platform.hpp"
#include "pr/pr.hpp"
#include "utils/utils.hpp"

#ifndef QRN_VERSION
#define QRN_VERSION "dev"
#endif

namespace qrn::api {
namespace {

constexpr std::string_view kIdempotent = ":idempotent";

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool validEscapeAt(std::string_view s, size_t i) {
  return i + 2 < s.size() + 0 && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0;
}

// Form decoding of one name or value; nullopt when an escape is broken.
std::optional<std::string> formUnescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%') {
      if (!validEscapeAt(s, i)) return std::nullopt;
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Bytes a path may hold as typed: unreserved, sub-delimiters, ":", "@", "/".
bool pathByte(unsigned char c) { return std::isalnum(c) || std::strchr("-._~!$&'()*+,;=:@/", c) != nullptr; }

// Whether one segment, already decoded, names the segment itself or its
// parent: "." or "..", also with a ";" parameter ("..;x"), which some
// servers drop before they resolve the path.
bool dotName(std::string_view segment) {
  segment = segment.substr(0, segment.find(';'));
  return segment == "." || segment == "..";
}

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// Calls `each` with every piece of `text` between slashes and backslashes; stops and
// returns true as soon as `each` does.
template <class Each>
bool anyPiece(std::string_view text, Each each) {
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || isSeparator(text[i])) {
      if (each(text.substr(start, i - start))) return true;
      start = i + 1;
    }
  }
  return false;
}

// A piece with its escapes decoded; a "%" without two hexadecimal digits
// stays as it is (the URL check reports it).
std::string percentDecoded(std::string_view piece) {
  std::string out;
  out.reserve(piece.size());
  for (size_t i = 0; i < piece.size(); ++i) {
    if (piece[i] == '%' && validEscapeAt(piece, i)) {
      out += static_cast<char>(hexValue(piece[i + 1]) * 16 + hexValue(piece[i + 2]));
      i += 2;
    } else {
      out += piece[i];
    }
  }
  return out;
}

[[noreturn]] void badUrl(std::string_view url, const std::string& why) {
  throw utils::Unexpected("parse \"" + std::string(url) + "\": " + why);
}

// A random UUID (version 4) in its 36-character lower-case form.
std::string newRequestId() {
  unsigned char b[16];
  if (!platform::RandomBytes(b, sizeof b)) throw utils::Unexpected("no random bytes");
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  static const char* hex = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += hex[b[i] >> 4];
    text += hex[b[i] & 15];
  }
  return text;
}

// The "Request:" and "Response:" lines of each hop of a traced exchange.
struct Tracer {
  std::vector<std::string> secretMembers;
  TraceText request{true, secretMembers};
  TraceText response{false, secretMembers};
  bool requestShown = false;
  bool answered = false;

  void showRequest() {
    if (requestShown) return;
    requestShown = true;
    pr::Err("Request: " + request.Finish() + "\n");
  }
  void operator()(http::TraceEvent event, std::string_view data) {
    switch (event) {
      case http::TraceEvent::RequestHeader:
      case http::TraceEvent::RequestData: request.Feed(data); break;
      case http::TraceEvent::ResponseHeader:
        showRequest();
        answered = true;
        response.Feed(data);
        break;
      case http::TraceEvent::ResponseData: response.Feed(data); break;
      case http::TraceEvent::HopEnd:
        showRequest();
        if (answered) pr::Err("Response: " + response.Finish() + "\n");
        *this = Tracer{std::move(secretMembers)};
        break;
    }
  }
};

// Whether a URL lies in the scope of an API key, below the DM REST root
// `root`, as it is sent and as a server resolves it (no dot segment).
bool apiKeyScope(std::string_view url, std::string_view root) {
  std::string sent;
  try {
    sent = CanonicalUrl(url, {});
  } catch (const utils::Unexpected&) {
    return false;  // not a URL qrn would send
  }
  const size_t pathStart = sent.find('/', sent.find("://") + 3);
  return Below(sent, root) &&
         (pathStart == std::string::npos ||
          !HasDotSegment(std::string_view(sent).substr(pathStart, sent.find('?', pathStart) - pathStart)));
}

// A redirect the client does not follow is the command's failure, told in
// the user's words: the write was not done, and nothing went elsewhere.
http::Response perform(const http::Request& request) {
  try {
    return http::Perform(request);
  } catch (const http::RedirectRefused& r) {
    pr::Fail(i18n::GetP("error.redirect_refused",
                        {{"Method", r.method}, {"Location", r.location}, {"Status", std::to_string(r.status)}}));
  }
}

// A body typed at a terminal, read to its end before anything is sent: a
// server gives up on an upload that waits for a person to type, and the
// token refresh must not wait for one either. One CTRL+D at the start of a
// line ends it (the terminal's read then gives nothing). It goes out chunked
// as any stream does, and can be sent again (a redirect, a refused cached
// token). nullopt when the body is not read from a terminal.
std::optional<Body> readTypedBody(const Body& body) {
  std::FILE* in = body.Stream();
  if (in == nullptr || !platform::IsTerminal(platform::Descriptor(in))) return std::nullopt;
  auto text = std::make_shared<std::string>();
  char buffer[4096];
  for (;;) {
    errno = 0;
    const size_t n = std::fread(buffer, 1, sizeof buffer, in);
    text->append(buffer, n);
    if (n == sizeof buffer) continue;
    if (std::ferror(in))
      throw utils::Unexpected("cannot read the request body from " + io::InputName(in) + ": " +
                              (errno != 0 ? std::strerror(errno) : "read error"));
    break;  // the end of the input
  }
  auto offset = std::make_shared<size_t>(0);
  http::BodySource source;
  source.read = [text, offset](char* out, size_t size) {
    const size_t n = std::min(size, text->size() - *offset);
    std::memcpy(out, text->data() + *offset, n);
    *offset += n;
    return n;
  };
  source.rewind = [offset] {
    *offset = 0;
    return true;
  };
  return Body(std::move(source));
}

// Every platform request: the read-only guard, the URL as sent, the delete
// confirmation, the credentials, a request identifier and the headers, then
// the exchange (traced with --debug); `sink` receives the answer's body
// (collected into the response when unset).
http::Response call(const std::string& methodText, const std::string& url, const Body& body, const CallParams& params,
                    std::function<void(const http::Response&, std::string_view)> sink = nullptr,
                    std::function<void(const http::Progress&)> progress = nullptr) {
  std::string method = methodText;
  const bool idempotent = method.ends_with(kIdempotent);
  if (env::Options().readOnly || config::ReadOnly()) {
    if (method != "GET" && !idempotent) pr::Fail(i18n::Get("error.read_only"));
  }
  if (idempotent) method.resize(method.size() - kIdempotent.size());

  http::Request request;
  request.method = method;
  // Parsing first: a malformed URL must fail before a token is spent on it,
  // and before the user is asked to confirm a delete of it.
  request.url = CanonicalUrl(url, params.query);
  // libcurl is told to send the path as it is: a dot segment that slipped
  // past the commands' own check would reach the server's resolution.
  const size_t pathStart = request.url.find('/', request.url.find("://") + 3);
  if (pathStart != std::string::npos &&
      HasDotSegment(std::string_view(request.url).substr(pathStart, request.url.find('?', pathStart) - pathStart)))
    pr::Fail(i18n::GetP("error.dot_segment", {{"Value", request.url.substr(pathStart)}}));
  if (method == "DELETE" && !env::Options().force) pr::Prompt(i18n::Get("misc.delete_warning"));
  const std::optional<Body> typed = readTypedBody(body);
  const Body& sent = typed ? *typed : body;
  if (sent.Stream() != nullptr) {
    request.stream = sent.Stream();
    request.streamName = io::InputName(sent.Stream());
  } else if (sent.Text()) {
    request.body = *sent.Text();
  } else if (sent.Source()) {
    request.source = *sent.Source();
  }
  request.maxBody = params.maxAnswer;

  std::optional<auth::Credential> credential;
  if (params.authenticate) {
    credential = auth::AuthorizationHeader();
    if (credential->name == "Api-Key") {
      // The platform takes API keys below the DM REST root only: elsewhere
      // (the log store, the identity server) the key must not go, by a
      // typed URL or by a redirect.
      const std::string root = CanonicalUrl(config::RequireDmApiUrl(), {});
      if (!apiKeyScope(request.url, root)) pr::Fail(i18n::Get("error.api_key_auth_not_supported"));
      request.mayFollow = [root](const std::string& location) { return apiKeyScope(location, root); };
    }
  }
  const auto setHeaders = [&](const auth::Credential* with) {
    std::map<std::string, std::string> headers;  // canonical name -> value
    if (with != nullptr) headers[CanonicalHeaderName(with->name)] = with->value;
    headers["X-Request-Id"] = newRequestId();
    for (const auto& [name, value] : params.headers) headers[CanonicalHeaderName(name)] = value;
    request.headers.clear();
    for (auto& [name, value] : headers) request.headers.push_back({name, value});
  };

  // A 401 to a kept access token is not the answer (auth's rule): its body
  // reaches neither the output nor the sink, and the request goes once more.
  bool retryable = false;
  if (sink)
    request.sink = [&retryable, sink = std::move(sink)](const http::Response& head, std::string_view chunk) {
      if (!(retryable && head.status == 401)) sink(head, chunk);
    };
  request.progress = std::move(progress);
  Tracer tracer{params.secretMembers};
  if (pr::DebugEnabled()) request.trace = [&tracer](http::TraceEvent e, std::string_view d) { tracer(e, d); };
  if (!credential) {
    setHeaders(nullptr);
    return perform(request);
  }
  const long streamStart = request.stream != nullptr ? std::ftell(request.stream) : -1;
  return auth::SendRetryingRefusedToken(
      *credential,
      [&](const auth::Credential& c, bool canRetry) {
        retryable = canRetry;
        setHeaders(&c);
        return perform(request);
      },
      [&] {
        if (!http::RewindBody(request, streamStart)) pr::Fail(i18n::Get("error.token_refused"));
        return true;
      });
}

// A request body from this size on shows the progress of its upload.
constexpr long long kLargeBody = 256 * 1024;

// The size of a request body: its length, what is left of a regular file,
// or -1 when it cannot be known (a pipe, a terminal).
long long uploadSize(const Body& body) {
  if (body.Text()) return static_cast<long long>(body.Text()->size());
  if (body.Stream() == nullptr) return 0;
  platform::FileInfo st;
  if (!platform::StatDescriptor(platform::Descriptor(body.Stream()), st) || !st.IsRegular()) return -1;
  const long at = std::ftell(body.Stream());
  return at < 0 ? -1 : st.size - at;
}

// The answer's announced length, when it announced one.
std::optional<std::uint64_t> contentLength(const http::Response& head) {
  const std::string text = head.Get("Content-Length");
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

// The rendering of a JSON answer as the debug line shows it: the secret
// members the trace masks hold "****************", in YAML as a plain
// scalar. The masked values are replaced by a word of this run that no
// answer can hold and that every mode writes as it is (plain in YAML, in
// quotes in JSON, bare in raw JSON), then the word by the mask. nullopt
// when the answer does not render (the output's own rendering then fails
// with the catalog message).
std::optional<std::string> maskedRendering(std::string_view body, const std::vector<std::string>& secretMembers) {
  std::string word = "qrnmask";
  for (const char c : newRequestId())
    if (c != '-') word += c;
  const std::string masked = TraceText::MaskDocument(body, secretMembers, "\"" + word + "\"");
  std::string shown;
  if (io::Render(masked, shown) != json::RenderStatus::Ok) return std::nullopt;
  std::string out;
  out.reserve(shown.size());
  size_t from = 0;
  for (size_t at; (at = shown.find(word, from)) != std::string::npos; from = at + word.size()) {
    out.append(shown, from, at - from);
    out += kMask;
  }
  out.append(shown, from);
  return out;
}

std::string outputName() {
  const std::string& path = env::Options().output;
  return path.empty() || path == "-" ? "standard output" : path;
}

// The answer of a rendering operation as it arrives, piece by piece: a JSON
// answer is collected for rendering; anything else goes to the output as it
// arrives, so an export of any size costs constant memory. Copied to a
// terminal, the server's control characters are shown, not obeyed; a file
// or a pipe gets the bytes as they came. Where each answer finally goes is
// not its business (renderAndReport).
class AnswerSink {
 public:
  enum class Kind { Unknown, Json, Copied };

  explicit AnswerSink(std::FILE* out) : out_(out), replaces_(io::Replaces(out)) {
    if (platform::IsTerminal(platform::Descriptor(out))) escaper_.emplace();
  }

  void operator()(const http::Response& head, std::string_view chunk) {
    if (kind_ == Kind::Unknown) {
      kind_ = head.Get("Content-Type").starts_with("application/json") ? Kind::Json : Kind::Copied;
      if (kind_ == Kind::Json) {
        if (const auto length = contentLength(head)) json_.Expect(*length);
      }
    }
    if (kind_ == Kind::Json) {
      // Validated as it arrives: an answer nested past the parser's limit
      // ends the command here, before an endless one fills the memory.
      json_.Append(chunk);
      return;
    }
    io::Write(out_, escaper_ ? escaper_->Feed(chunk) : chunk);
    // Each chunk reaches a terminal, a pipe or a file written in place as it
    // arrives: a transfer cut short by CTRL+C or a stalled server keeps
    // every byte that came, and a reader at the other end of a pipe sees
    // the data without waiting for a buffer to fill. A chunk is up to
    // 16 KiB, so this costs little. A temporary output is seen only whole.
    if (!replaces_) io::Flush(out_);
  }

  // The end of the exchange: what the escaper held back.
  void Finish() {
    if (escaper_) io::Write(out_, escaper_->Finish());
  }

  Kind kind() const { return kind_; }
  AnswerBuffer& json() { return json_; }

 private:
  std::FILE* out_;
  bool replaces_;
  std::optional<pr::ControlEscaper> escaper_;
  Kind kind_ = Kind::Unknown;
  AnswerBuffer json_;
};

// Sends the request with its answer going into `sink` as it arrives. A long
// transfer shows its progress on a terminal: the upload of a large body,
// then the download of an answer that is copied (an archive).
http::Response exchange(const std::string& method, const std::string& url, const Body& body, const CallParams& params,
                        AnswerSink& sink) {
  std::optional<TransferMeter> meter;
  std::function<void(const http::Progress&)> progress;
  if (pr::ErrIsTerminal()) {
    meter.emplace();
    const long long upload = uploadSize(body);
    progress = [&meter, &sink, upload](const http::Progress& p) {
      if (sink.kind() == AnswerSink::Kind::Copied) {
        meter->Update(TransferMeter::Direction::Received, p.received, p.receiveTotal);
      } else if (sink.kind() == AnswerSink::Kind::Unknown &&
                 (upload >= kLargeBody || (upload < 0 && p.sent >= kLargeBody))) {
        meter->Update(TransferMeter::Direction::Sent, p.sent, upload);
      }
    };
  }
  http::Response response = call(
      method, url, body, params, [&sink](const http::Response& head, std::string_view chunk) { sink(head, chunk); },
      progress);
  meter.reset();  // the line is erased before anything else is told
  sink.Finish();
  return response;
}

// Standard error made ready for a text of the server: what is buffered for
// standard output goes first, the progress line is gone.
void beforeStderr() {
  std::fflush(stdout);
  pr::ClearStatus();
}

// What the copied answer wrote to the temporary output `out`, on standard
// error, its control characters shown escaped on a terminal as every
// console text's are.
void copyToStderr(std::FILE* out) {
  beforeStderr();
  std::optional<pr::ControlEscaper> escaper;
  if (pr::ErrIsTerminal()) escaper.emplace();
  io::ReadBack(out, [&](std::string_view piece) { io::Write(stderr, escaper ? escaper->Feed(piece) : piece); });
  if (escaper) io::Write(stderr, escaper->Finish());
}

// After the exchange: where the answer goes, then the outcome. The answer
// goes to the output, also a server's error document, which is shown in the
// same rendering as a success, followed by the failure line; but an output
// that replaces its file on success only (a temporary output, io) would
// lose it, so a failure's document is shown on standard error instead.
void renderAndReport(const http::Response& response, AnswerSink& sink, std::FILE* out, const CallParams& params) {
  const bool ok = response.status >= 200 && response.status <= 399;
  std::FILE* to = !ok && io::Replaces(out) ? stderr : out;
  const std::string type = response.Get("Content-Type");
  if (type.starts_with("application/json") && !sink.json().Empty()) {
    pr::Debug("out: " + (to == stderr ? std::string("standard error") : outputName()));
    if (pr::DebugEnabled()) {
      if (const auto shown = maskedRendering(sink.json().View(), params.secretMembers))
        pr::Debug("Response: " + *shown);
    }
    if (to == stderr) beforeStderr();
    io::AdaptTo(sink.json().View(), to, &sink.json().Check());
  } else if (to == stderr && sink.kind() == AnswerSink::Kind::Copied) {
    copyToStderr(out);
  }
  // The answer is on its way before the outcome is told: an output that
  // cannot take it is a failure, not a success with the data lost.
  io::Flush(to);

  if (!ok) pr::Fail(i18n::GetP("misc.rest_api_failure", {{"StatusCode", std::to_string(response.status)}}));
  if (const std::string line = i18n::Get("misc.rest_api_success"); !line.empty()) pr::Err(line + "\n");
  if (type.find("status=experimental") != std::string::npos) {
    if (const std::string note = i18n::Get("misc.experimental_status"); !note.empty()) pr::Err(note + "\n");
  }
}

}  // namespace

CallParams& CallParams::WithHeader(const std::string& name, const std::string& value) {
  for (auto it = headers.begin(); it != headers.end();) {
    if (iequals(it->first, name)) {
      it = headers.erase(it);
    } else {
      ++it;
    }
  }
  headers[CanonicalHeaderName(name)] = value;
  return *this;
}

CallParams& CallParams::WithQueryParam(const std::string& name, const std::string& value) {
  query[name].push_back(value);
  return *this;
}

CallParams DefaultCallParams() {
  CallParams p;
  p.authenticate = true;
  p.headers["Content-Type"] = "application/json";
  p.headers["Accept"] = "application/json";
  return p;
}

bool HasDotSegment(std::string_view path) {
  return anyPiece(path, [](std::string_view piece) {
    return anyPiece(percentDecoded(piece), [](std::string_view segment) { return dotName(segment); });
  });
}

std::optional<std::string> PathValue(std::string_view value, bool refuseEmpty) {
  if ((refuseEmpty && value.empty()) || HasDotSegment(value)) return std::nullopt;
  std::string out;
  out.reserve(value.size() + 8);
  for (const char c : value) {
    if (c == '?') {
      out += "%3F";
    } else if (c == '#') {
      out += "%23";
    } else if (c == ';') {
      out += "%3B";
    } else {
      out += c;
    }
  }
  return out;
}

std::string RequirePathValue(std::string_view value, bool refuseEmpty) {
  if (refuseEmpty && value.empty()) pr::Fail(i18n::Get("error.empty_name"));
  auto out = PathValue(value, false);
  if (!out) pr::Fail(i18n::GetP("error.dot_segment", {{"Value", std::string(value)}}));
  return std::move(*out);
}

bool Below(std::string_view url, std::string_view root) {
  while (root.ends_with('/')) root.remove_suffix(1);
  if (!url.starts_with(root)) return false;
  return url.size() == root.size() || url[root.size()] == '/' || url[root.size()] == '?';
}

std::string CanonicalHeaderName(std::string_view name) {
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    c = static_cast<char>(upper ? std::toupper(static_cast<unsigned char>(c))
                                : std::tolower(static_cast<unsigned char>(c)));
    upper = c == '-';
  }
  return out;
}

std::string CanonicalUrl(std::string_view url, const std::map<std::string, std::vector<std::string>>& query) {
  for (unsigned char c : url)
    if (c < 0x20 || c == 0x7f) badUrl(url, "invalid control character in URL");
  const size_t sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) badUrl(url, "no scheme");
  for (size_t i = 0; i < sep; ++i) {
    const unsigned char c = url[i];
    if (!(std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'))))
      badUrl(url, "invalid scheme");
  }
  std::string_view rest = url;
  const size_t q = rest.find('?');
  std::string_view rawQuery = q == std::string_view::npos ? std::string_view() : rest.substr(q + 1);
  rest = rest.substr(0, q);
  const size_t pathStart = rest.find('/', sep + 3);
  const std::string_view authority =
      rest.substr(sep + 3, pathStart == std::string_view::npos ? rest.npos : pathStart - sep - 3);
  if (authority.empty()) badUrl(url, "no host");
  for (unsigned char c : authority)
    if (c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' || c == '{' ||
        c == '|' || c == '}' || c >= 0x80)
      badUrl(url, "invalid character in host");

  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out(rest.substr(0, sep + 3 + authority.size()));
  const std::string_view path = pathStart == std::string_view::npos ? std::string_view() : rest.substr(pathStart);
  for (size_t i = 0; i < path.size(); ++i) {
    const unsigned char c = path[i];
    if (c == '%') {
      if (!validEscapeAt(path, i)) badUrl(url, "invalid URL escape \"" + std::string(path.substr(i, 3)) + "\"");
      out += c;
    } else if (pathByte(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }

  std::map<std::string, std::vector<std::string>> pairs;
  size_t start = 0;
  while (start <= rawQuery.size() && !rawQuery.empty()) {
    size_t end = rawQuery.find('&', start);
    if (end == std::string_view::npos) end = rawQuery.size();
    const std::string_view pair = rawQuery.substr(start, end - start);
    start = end + 1;
    if (pair.empty()) continue;
    const size_t eq = pair.find('=');
    auto name = formUnescape(pair.substr(0, eq));
    auto value = formUnescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (name && value) pairs[*name].push_back(*value);
  }
  for (const auto& [name, values] : query)
    for (const std::string& v : values) pairs[name].push_back(v);

  char joiner = '?';
  for (const auto& [name, values] : pairs) {
    for (const std::string& v : values) {
      out += joiner;
      out += http::FormEscape(name);
      out += '=';
      out += http::FormEscape(v);
      joiner = '&';
    }
  }
  return out;
}

std::string RootUrl(std::string_view root) {
  if (root == "dm") return config::RequireDmApiUrl();
  if (root == "dm-api") {
    std::string url = config::RequireDmApiUrl();
    if (url.ends_with("/rest")) url.resize(url.size() - 5);
    return url;
  }
  if (root == "dg") return config::RequireDgApiUrl();
  if (root == "base") return config::RequireBaseUrl();
  throw utils::Unexpected("unknown root {" + std::string(root) + "}");
}

std::string DM(std::string_view path) { return RootUrl("dm") + std::string(path); }
std::string DG(std::string_view path) { return RootUrl("dg") + std::string(path); }
std::string LOG(std::string_view path) { return RootUrl("base") + "/logs" + std::string(path); }

void CallAndAdapt(const std::string& method, const std::string& url, const Body& body, std::FILE* out) {
  CallAndAdaptP(method, url, body, out, DefaultCallParams());
}

void CallAndAdaptP(const std::string& method, const std::string& url, const Body& body, std::FILE* out,
                   const CallParams& params) {
  // An expression that cannot select anything must stop the request before
  // it is sent, not lose the answer of a request that changed the server.
  io::RequireValidPath();
  pr::Debug("Version: " QRN_VERSION);
  pr::Debug("Used profile: " + config::CurrentProfile());

  // An archive is not for the eyes: on a terminal its bytes would only
  // scramble it. Refused before anything is sent, as download tools do.
  const auto accept = params.headers.find("Accept");
  if (accept != params.headers.end() && accept->second.starts_with("application/octet-stream") && out == stdout &&
      pr::OutIsTerminal())
    pr::Fail(i18n::Get("error.binary_to_terminal"));

  AnswerSink sink(out);
  const http::Response response = exchange(method, url, body, params, sink);
  renderAndReport(response, sink, out, params);
}

Result Call(const std::string& method, const std::string& url, const Body& body, const CallParams& params) {
  pr::Debug("Used profile: " + config::CurrentProfile());
  const http::Response response = call(method, url, body, params);
  return {response.body, response.status};
}

}  // namespace qrn::api
