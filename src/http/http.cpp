#include "http/http.hpp"

#include <curl/curl.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <utility>

#include "platform/platform.hpp"
#include "utils/clock.hpp"

#ifndef QRN_VERSION
#define QRN_VERSION "dev"
#endif

namespace qrn::http {
namespace {

// ---- libcurl, loaded on first use ------------------------------------------

struct Curl {
  CURLcode (*global_init)(long);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  void (*easy_reset)(CURL*);
  const char* (*easy_strerror)(CURLcode);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
  CURLSH* (*share_init)();
  CURLSHcode (*share_setopt)(CURLSH*, CURLSHoption, ...);
};

template <typename F>
void bind(void* lib, F& fn, const char* name) {
  void* sym = platform::LibrarySymbol(lib, name);
  if (sym == nullptr) throw TransportError(std::string("libcurl lacks ") + name);
  fn = reinterpret_cast<F>(sym);
}

// The library, the share that pools connections, DNS answers and TLS sessions
// across every handle, and the idle handles. One thread uses them.
struct Client {
  Curl curl{};
  CURLSH* share = nullptr;
  std::vector<CURL*> idle;
  long connections = 0;
};

Client* loaded = nullptr;

Client& client() {
  static Client* c = [] {
    void* lib = platform::OpenLibrary("libcurl.so.4");
    if (lib == nullptr) throw TransportError("cannot load libcurl: " + platform::LibraryError());
    auto* made = new Client;
    Curl& k = made->curl;
    bind(lib, k.global_init, "curl_global_init");
    bind(lib, k.easy_init, "curl_easy_init");
    bind(lib, k.easy_setopt, "curl_easy_setopt");
    bind(lib, k.easy_perform, "curl_easy_perform");
    bind(lib, k.easy_getinfo, "curl_easy_getinfo");
    bind(lib, k.easy_reset, "curl_easy_reset");
    bind(lib, k.easy_strerror, "curl_easy_strerror");
    bind(lib, k.slist_append, "curl_slist_append");
    bind(lib, k.slist_free_all, "curl_slist_free_all");
    bind(lib, k.share_init, "curl_share_init");
    bind(lib, k.share_setopt, "curl_share_setopt");
    if (k.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw TransportError("cannot initialise libcurl");
    made->share = k.share_init();
    if (made->share == nullptr) throw TransportError("cannot initialise libcurl");
    k.share_setopt(made->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    k.share_setopt(made->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    k.share_setopt(made->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    loaded = made;
    return made;
  }();
  return *c;
}

// A handle from the pool, back to it at the end of the scope.
class Handle {
 public:
  Handle() : c_(client()) {
    if (c_.idle.empty()) {
      h_ = c_.curl.easy_init();
      if (h_ == nullptr) throw TransportError("cannot initialise libcurl");
    } else {
      h_ = c_.idle.back();
      c_.idle.pop_back();
      c_.curl.easy_reset(h_);
    }
  }
  ~Handle() { c_.idle.push_back(h_); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  CURL* get() const { return h_; }
  const Curl& curl() const { return c_.curl; }
  Client& owner() const { return c_; }

 private:
  Client& c_;
  CURL* h_ = nullptr;
};

struct Slist {
  const Curl& curl;
  curl_slist* list = nullptr;
  ~Slist() { curl.slist_free_all(list); }
  void add(const std::string& line) {
    curl_slist* next = curl.slist_append(list, line.c_str());
    if (next == nullptr) throw TransportError("out of memory");
    list = next;
  }
};

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Seconds of silence before the first keepalive probe, and between probes.
constexpr long kKeepaliveIdle = 60;
constexpr long kKeepaliveInterval = 15;

// Silence that ends an answer once its body has begun: a server that sent
// part of a body and then nothing more has stopped, and keepalive does not
// notice a peer that is alive. Before the first byte of the body there is no
// bound: a slow operation may take long to answer.
constexpr std::chrono::minutes kStallLimit{5};

bool isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// State of one hop, shared with libcurl's callbacks. Callbacks never let an
// exception cross libcurl: they keep it and stop the transfer.
struct HopState {
  const Request* request = nullptr;
  Response response;
  bool headersDone = false;
  bool hasLocation = false;
  bool discard = false;  // body of a redirect that will be followed
  // A stream body that is a regular file: its bytes left when the upload
  // began, and how many were read since.
  long long streamSize = -1;
  long long streamRead = 0;
  size_t received = 0;  // bytes of the body taken so far
  // Whether a byte of the body has arrived, and when the last one was taken
  // (on the program's clock, which tests replace).
  bool bodyBegun = false;
  utils::WallClock::time_point lastBodyByte{};
  std::exception_ptr error;
};

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* hop = static_cast<HopState*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  try {
    if (line.starts_with("HTTP/")) {  // a new response (after 1xx ones too)
      hop->response.headers.clear();
      hop->response.status = 0;
      hop->headersDone = false;
      hop->hasLocation = false;
      const size_t sp = line.find(' ');
      if (sp != std::string_view::npos)
        hop->response.status = std::strtol(std::string(line.substr(sp + 1, 3)).c_str(), nullptr, 10);
    } else if (trim(line).empty()) {
      hop->headersDone = true;
      hop->discard = isRedirect(hop->response.status) && hop->hasLocation;
    } else {
      const size_t colon = line.find(':');
      if (colon != std::string_view::npos) {
        Header h{std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))};
        if (iequals(h.name, "Location")) hop->hasLocation = true;
        hop->response.headers.push_back(std::move(h));
      }
    }
  } catch (...) {
    hop->error = std::current_exception();
    return 0;
  }
  return n;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* hop = static_cast<HopState*>(user);
  const size_t n = size * count;
  hop->bodyBegun = true;
  hop->lastBodyByte = utils::Now();
  if (hop->discard) return n;
  try {
    DeliverBody(*hop->request, hop->response, hop->received, std::string_view(data, n));
  } catch (...) {
    hop->error = std::current_exception();
    return 0;  // CURLE_WRITE_ERROR
  }
  // Counted from when the piece was handed on: a reader that kept the
  // output waiting (a pager, a full pipe) is not the server's silence.
  hop->lastBodyByte = utils::Now();
  return n;
}

size_t onRead(char* buffer, size_t size, size_t count, void* user) {
  auto* hop = static_cast<HopState*>(user);
  std::FILE* stream = hop->request->stream;
  const std::string& name = hop->request->streamName;
  const auto fail = [&](const std::string& why) {
    hop->error = std::make_exception_ptr(
        TransportError("cannot read the request body from " + (name.empty() ? "its stream" : name) + ": " + why));
    return CURL_READFUNC_ABORT;
  };
  errno = 0;
  const size_t n = std::fread(buffer, 1, size * count, stream);
  if (n == 0 && std::ferror(stream)) {
    // libcurl would only say "operation aborted by callback": name the
    // source and the system's reason.
    return fail(errno != 0 ? std::strerror(errno) : "read error");
  }
  // A file cut short (or grown) by another program while it is sent must
  // not reach the server as a whole body: the upload is aborted before its
  // last chunk, so the server never sees a complete request.
  if (hop->streamSize >= 0) {
    hop->streamRead += static_cast<long long>(n);
    if (hop->streamRead > hop->streamSize || (n == 0 && hop->streamRead != hop->streamSize))
      return fail("the file changed size while it was being sent (" + std::to_string(hop->streamSize) +
                  " bytes when the upload began, " + std::to_string(hop->streamRead) + " read)");
  }
  return n;
}

size_t onSourceRead(char* buffer, size_t size, size_t count, void* user) {
  auto* hop = static_cast<HopState*>(user);
  try {
    return hop->request->source->read(buffer, size * count);
  } catch (...) {
    hop->error = std::current_exception();
    return CURL_READFUNC_ABORT;
  }
}

int onProgress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* hop = static_cast<HopState*>(user);
  if (hop->error) return 1;
  try {
    const Request& request = *hop->request;
    if (hop->bodyBegun && utils::Now() - hop->lastBodyByte >= kStallLimit)
      throw utils::Unexpected(request.method + " " + request.url +
                              ": the server stopped sending its answer (no byte for " +
                              std::to_string(kStallLimit.count()) + " minutes after the first ones)");
    if (request.progress) request.progress(Progress{dlnow, dltotal > 0 ? dltotal : -1, ulnow});
  } catch (...) {
    hop->error = std::current_exception();
    return 1;  // CURLE_ABORTED_BY_CALLBACK, and the error is thrown again
  }
  return 0;
}

int onDebug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  auto* hop = static_cast<HopState*>(user);
  if (hop->error) return 0;
  TraceEvent event;
  switch (type) {
    case CURLINFO_HEADER_OUT: event = TraceEvent::RequestHeader; break;
    case CURLINFO_DATA_OUT: event = TraceEvent::RequestData; break;
    case CURLINFO_HEADER_IN: event = TraceEvent::ResponseHeader; break;
    case CURLINFO_DATA_IN: event = TraceEvent::ResponseData; break;
    default: return 0;
  }
  try {
    hop->request->trace(event, std::string_view(data, size));
  } catch (...) {
    hop->error = std::current_exception();
  }
  return 0;
}

void caSettings(const Curl& k, CURL* h) {
  auto env = [](const char* name) -> const char* {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? v : nullptr;
  };
  if (const char* file = env("CURL_CA_BUNDLE")) {
    k.easy_setopt(h, CURLOPT_CAINFO, file);
  } else if (const char* file2 = env("SSL_CERT_FILE")) {
    k.easy_setopt(h, CURLOPT_CAINFO, file2);
  }
  if (const char* dir = env("SSL_CERT_DIR")) k.easy_setopt(h, CURLOPT_CAPATH, dir);
}

// The method and the request body of one hop: a stream, a source made as it
// is sent, a text, or none.
void setBody(const Curl& k, CURL* h, const Hop& one, HopState& state) {
  const Request& request = one.request;
  const std::string& method = one.method;
  const bool withBody = one.withBody;
  if (method == "HEAD") {
    k.easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (withBody && request.stream != nullptr) {
    platform::FileInfo st;
    const long at = std::ftell(request.stream);
    if (platform::StatDescriptor(platform::Descriptor(request.stream), st) && st.IsRegular() && at >= 0)
      state.streamSize = st.size - at;
    k.easy_setopt(h, CURLOPT_UPLOAD, 1L);
    k.easy_setopt(h, CURLOPT_READFUNCTION, onRead);
    k.easy_setopt(h, CURLOPT_READDATA, &state);
    k.easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (withBody && request.source) {
    k.easy_setopt(h, CURLOPT_UPLOAD, 1L);
    k.easy_setopt(h, CURLOPT_READFUNCTION, onSourceRead);
    k.easy_setopt(h, CURLOPT_READDATA, &state);
    if (request.source->length >= 0)
      k.easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.source->length));
    k.easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (withBody && request.body) {
    k.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    k.easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
    k.easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "POST" || method == "PUT" || method == "PATCH") {
    // No body: still say so with "Content-Length: 0".
    k.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    k.easy_setopt(h, CURLOPT_POSTFIELDS, "");
    k.easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "GET") {
    k.easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    k.easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
}

// The callbacks of one hop: the answer's head and body, its progress and
// the wire trace, each given `state`.
void setCallbacks(const Curl& k, CURL* h, const Request& request, HopState& state) {
  k.easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  k.easy_setopt(h, CURLOPT_HEADERDATA, &state);
  k.easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  k.easy_setopt(h, CURLOPT_WRITEDATA, &state);
  // Large answers arrive in pieces of up to 128 KiB rather than 16 KiB: a
  // 100 MiB answer costs some 800 reads and callbacks instead of 6,400 (larger
  // pieces saved nothing more). Not larger: libcurl reports progress after a
  // run of reads, not after each, and with 256 KiB pieces a download piped to
  // a slow reader showed its progress line once, at the end.
  k.easy_setopt(h, CURLOPT_BUFFERSIZE, 128L * 1024);
  // Called many times a second while bytes move and about once a second
  // while none do, which is when a stalled answer is noticed. Not
  // CURLOPT_LOW_SPEED_TIME: it counts from the start of the exchange, and
  // would end a slow operation that has not begun its answer.
  k.easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
  k.easy_setopt(h, CURLOPT_XFERINFODATA, &state);
  k.easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  if (request.trace) {
    k.easy_setopt(h, CURLOPT_DEBUGFUNCTION, onDebug);
    k.easy_setopt(h, CURLOPT_DEBUGDATA, &state);
    k.easy_setopt(h, CURLOPT_VERBOSE, 1L);
  }
}

// The host and port of an http(s) URL, for a failure's text: "[::1]", 443.
std::pair<std::string, std::string> hostAndPort(const std::string& url) {
  const size_t scheme = url.find("://");
  const size_t from = scheme == std::string::npos ? 0 : scheme + 3;
  std::string authority = url.substr(from, url.find_first_of("/?#", from) - from);
  if (const size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  const size_t colon = authority.rfind(':');
  if (colon != std::string::npos && authority.find(']', colon) == std::string::npos) {
    return {authority.substr(0, colon), authority.substr(colon + 1)};
  }
  return {authority, url.starts_with("http://") ? "80" : "443"};
}

// A libcurl failure as the user reads it: the cause, and the next step for
// the three that a wrong setting usually causes.
std::string failureText(CURLcode rc, const std::string& why, const std::string& url) {
  const auto [host, port] = hostAndPort(url);
  switch (rc) {
    case CURLE_COULDNT_CONNECT:
      return "cannot connect to " + host + " port " + port + " (" + why +
             "): is the base URL of the profile right? \"qrn profiles\" shows it";
    case CURLE_COULDNT_RESOLVE_HOST:
      return "the host name " + host + " does not resolve (" + why +
             "): check it in the base URL of the profile (\"qrn profiles\" shows it) and the network's name service";
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
      return "the TLS certificate of " + host + " cannot be verified (" + why +
             "): when the platform's certificate authority is not in the system's store, set CURL_CA_BUNDLE "
             "to a file of its CA certificates";
    default: return why;
  }
}

// One hop on libcurl: the wire of the program.
Response curlHop(const Hop& one, std::string& location) {
  const Request& request = one.request;
  const std::string& method = one.method;
  const std::string& url = one.url;
  Handle handle;
  const Curl& k = handle.curl();
  CURL* h = handle.get();
  HopState state;
  state.request = &request;
  char errbuf[CURL_ERROR_SIZE] = {0};

  k.easy_setopt(h, CURLOPT_URL, url.c_str());
  // The path goes as the caller made it: libcurl would otherwise resolve
  // "." and ".." segments itself, and a name typed as "../users/x" would
  // address another resource than the one the command names.
  k.easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  k.easy_setopt(h, CURLOPT_SHARE, handle.owner().share);
  k.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  k.easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  k.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  k.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  k.easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  k.easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  k.easy_setopt(h, CURLOPT_USERAGENT, "qrn/" QRN_VERSION);
  // A slow operation may keep the server silent for minutes, so no time-out
  // bounds the exchange; keepalive probes tell a peer that is merely slow
  // from one that is gone.
  k.easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  k.easy_setopt(h, CURLOPT_TCP_KEEPIDLE, kKeepaliveIdle);
  k.easy_setopt(h, CURLOPT_TCP_KEEPINTVL, kKeepaliveInterval);
  caSettings(k, h);

  Slist headers{k};
  bool hasExpect = false;
  for (const Header& header : request.headers) {
    if (iequals(header.name, "Expect")) hasExpect = true;
    // "Name;" is libcurl's way to send a header with an empty value.
    headers.add(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
  }
  // No "Expect: 100-continue" pause before a body unless a caller asks for it.
  if (!hasExpect) headers.add("Expect:");
  k.easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);

  setBody(k, h, one, state);
  setCallbacks(k, h, request, state);

  const CURLcode rc = k.easy_perform(h);
  long opened = 0;
  if (k.easy_getinfo(h, CURLINFO_NUM_CONNECTS, &opened) == CURLE_OK) handle.owner().connections += opened;
  if (request.trace && !state.error) {
    try {
      request.trace(TraceEvent::HopEnd, rc == CURLE_OK ? "" : "failed");
    } catch (...) {
      state.error = std::current_exception();
    }
  }
  if (state.error) std::rethrow_exception(state.error);
  if (rc != CURLE_OK) {
    std::string why = failureText(rc, errbuf[0] != '\0' ? errbuf : k.easy_strerror(rc), url);
    // libcurl refuses a header line longer than it buffers (100 KiB) and
    // reports that as running out of memory, which sends the user looking at
    // the wrong machine: it is the answer's head that is too large.
    if (rc == CURLE_OUT_OF_MEMORY && !state.headersDone)
      why = "the server's answer has a header line too large to read (over 100 KiB)";
    throw TransportError(method + " " + url + ": " + why);
  }
  long status = 0;
  k.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  state.response.status = status;
  location.clear();
  if (isRedirect(status) && state.discard) {
    char* target = nullptr;
    if (k.easy_getinfo(h, CURLINFO_REDIRECT_URL, &target) == CURLE_OK && target != nullptr) location = target;
  }
  return std::move(state.response);
}

constexpr int kMaxRedirects = 20;

}  // namespace

Wire gWire = curlHop;

void DeliverBody(const Request& request, Response& response, size_t& taken, std::string_view chunk) {
  const size_t bound = request.maxBody;
  if (bound > 0 && chunk.size() > bound - taken)
    throw AnswerTooLarge(request.method + " " + request.url + ": answer larger than " + SizeText(bound));
  taken += chunk.size();
  if (request.sink) {
    request.sink(response, chunk);
  } else {
    response.body.append(chunk);
  }
}

std::string Response::Get(std::string_view name) const {
  for (const Header& h : headers)
    if (iequals(h.name, name)) return h.value;
  return "";
}

std::string SizeText(size_t bytes) {
  if (bytes >= (size_t{1} << 20) && bytes % (size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes >= (size_t{1} << 10) && bytes % (size_t{1} << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

std::string FormEscape(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string Origin(std::string_view url) {
  const size_t sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return "";
  const std::string scheme = lower(url.substr(0, sep));
  std::string_view rest = url.substr(sep + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  std::string_view host = rest, port;
  if (rest.starts_with('[')) {  // [IPv6]:port
    const size_t close = rest.find(']');
    if (close == std::string_view::npos) return "";
    host = rest.substr(0, close + 1);
    if (close + 1 < rest.size() && rest[close + 1] == ':') port = rest.substr(close + 2);
  } else if (const size_t colon = rest.rfind(':'); colon != std::string_view::npos) {
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
  }
  if (host.empty()) return "";
  std::string p(port);
  if (p.empty()) p = scheme == "https" ? "443" : scheme == "http" ? "80" : "";
  // "080" and "80" are one port.
  while (p.size() > 1 && p.front() == '0') p.erase(0, 1);
  return scheme + "://" + lower(host) + ":" + p;
}

bool RewindBody(const Request& request, long streamStart) {
  if (request.source) return request.source->rewind && request.source->rewind();
  // The same stream again: only a file we can seek in can give it.
  if (request.stream != nullptr) return streamStart >= 0 && std::fseek(request.stream, streamStart, SEEK_SET) == 0;
  return true;
}

RedirectRefused::RedirectRefused(const std::string& method, const std::string& location, long status)
    : TransportError("the server redirected the " + method + " request to " + location + " (" + std::to_string(status) +
                     "); it was not sent again"),
      method(method),
      location(location),
      status(status) {}

Response Perform(const Request& request) {
  const std::string origin = Origin(request.url);
  std::string method = request.method;
  std::string url = request.url;
  bool withBody = true;
  long streamStart = -1;
  if (request.stream != nullptr) streamStart = std::ftell(request.stream);
  for (int redirects = 0;; ++redirects) {
    std::string location;
    Response response = gWire(Hop{request, method, url, withBody}, location);
    if (location.empty()) return response;
    if (redirects == kMaxRedirects)
      throw TransportError(request.method + " " + request.url + ": stopped after " + std::to_string(kMaxRedirects) +
                           " redirects");
    const long status = response.status;
    const bool read = method == "GET" || method == "HEAD";
    // Another origin would get the credentials' request (and its body)
    // without having been named; a 301 or 302 to a write is answered by
    // clients that follow it with a GET, which would report a write that
    // never happened as a success.
    if (origin.empty() || Origin(location) != origin || ((status == 301 || status == 302) && !read) ||
        (status == 303 && !read && !request.followSeeOther) || (request.mayFollow && !request.mayFollow(location)))
      throw RedirectRefused(method, location, status);
    if (status == 303 && method != "HEAD") {
      method = "GET";
      withBody = false;
    } else if (status != 301 && status != 302 && withBody && !RewindBody(request, streamStart)) {
      throw TransportError(request.method + " " + request.url + ": redirect " + std::to_string(status) +
                           " needs the request body again and it cannot be given twice");
    }
    url = location;
  }
}

Response Send(const std::string& method, const std::string& url, const std::vector<Header>& headers,
              const std::string& body, size_t maxBody) {
  Request request;
  request.maxBody = maxBody;
  request.method = method;
  request.url = url;
  request.headers = headers;
  if (!body.empty()) request.body = body;
  request.followSeeOther = false;
  return Perform(request);
}

long ConnectionsOpened() {
  // Asking must not load libcurl: nothing loaded, nothing opened.
  return loaded != nullptr ? loaded->connections : 0;
}

}  // namespace qrn::http
