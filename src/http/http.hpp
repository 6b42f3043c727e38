#pragma once
// The HTTP client of the program, on libcurl: one process-wide connection
// pool (discovery, token refresh and the platform request to one host share a
// connection), HTTP/1.1 and HTTP/2, certificates checked against the system
// store, redirects followed on their origin only (never to another one,
// never turning a write into a read), proxies from the usual environment
// variables, no overall time-out, and TCP keepalive on every connection, so
// that a peer that vanished (a machine switched off, a dropped NAT entry)
// ends the exchange with a transport failure instead of a wait without end.
// A peer that is alive but stops sending in the middle of an answer's body
// ends it after 5 minutes without a byte (utils::Unexpected, saying so);
// before the first byte of the body nothing bounds the wait.
// Only the identity grants, the completion lists and the request layer use it.
//
// libcurl (and with it OpenSSL) is loaded with dlopen on the first request:
// linking it costs every run some 20 ms of dynamic loading, and most runs
// (version, help, profiles, completion of static words) send nothing.
//
// Certificates: the system store, unless the environment names another one
// the way curl's own tool reads it: CURL_CA_BUNDLE (a file of CA
// certificates), else SSL_CERT_FILE (a file), and SSL_CERT_DIR (a hashed
// folder). Tests use this to trust the sandbox's own CA.
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/utils.hpp"

namespace qrn::http {

struct Header {
  std::string name;
  std::string value;
};

struct Response {
  long status = 0;
  std::vector<Header> headers;  // as received, in order
  std::string body;
  // First value of a header, letter case of the name ignored; "" when absent.
  std::string Get(std::string_view name) const;
};

// The request could not be sent or no answer came (no connection, name not
// resolved, TLS failure...). An unexpected failure unless the caller says
// otherwise.
struct TransportError : utils::Unexpected {
  using utils::Unexpected::Unexpected;
};

// A plain exchange: no request identifier, no debug trace. `body` is sent
// with its length when non-empty. Redirects as Perform follows them, but a
// 303 to a write is refused too: identity answers (tokens) must come from
// the endpoint that received the form. `maxBody` bounds the answer's body
// as Request::maxBody does. Throws TransportError.
Response Send(const std::string& method, const std::string& url, const std::vector<Header>& headers,
              const std::string& body = "", size_t maxBody = 0);

// Form encoding (application/x-www-form-urlencoded): letters, digits and
// "-", "_", ".", "~" stay, a space becomes "+", every other byte "%XX".
std::string FormEscape(std::string_view text);

// ---- the full exchange, for the request layer -------------------------------

// What the wire trace reports, per hop of a redirect chain: the bytes of the
// request head and body as sent, of the response head and body as received,
// then HopEnd (`data` empty; "failed" when no answer came).
enum class TraceEvent { RequestHeader, RequestData, ResponseHeader, ResponseData, HopEnd };

// A request body made as it is sent (a multipart form streaming its files):
// `read` fills at most `size` bytes of `buffer` and returns how many, 0 at
// the end; it throws to abort the exchange. `length` is the exact size when
// known (sent as Content-Length), -1 when not (sent chunked). `rewind`
// starts the body again for a 307 or 308 redirect; unset or false: it cannot.
struct BodySource {
  std::function<size_t(char* buffer, size_t size)> read;
  std::function<bool()> rewind;
  long long length = -1;
};

// Bytes of the current answer's body received so far and the length it
// announced (-1: none), bytes of the request body sent so far.
struct Progress {
  long long received = 0;
  long long receiveTotal = -1;
  long long sent = 0;
};

struct Request {
  std::string method;  // "GET", "POST", ...
  std::string url;
  std::vector<Header> headers;      // a name given twice is sent twice
  std::optional<std::string> body;  // sent with its length
  std::FILE* stream = nullptr;      // else: read to its end and sent chunked
  std::string streamName;           // names `stream` when it cannot be read
  // Else: a body made as it is sent.
  std::optional<BodySource> source;
  // The final answer's body as it arrives, with its status and headers
  // already known; when unset the body is collected into Response::body.
  // Bodies of redirects that are followed never reach it.
  std::function<void(const Response& head, std::string_view chunk)> sink;
  // The wire trace; unset: none.
  std::function<void(TraceEvent event, std::string_view data)> trace;
  // How far the exchange has come, called many times a second while bytes
  // move and about once a second while they do not; unset: never.
  std::function<void(const Progress& progress)> progress;
  // A 303 answer to a write is followed with a GET of its Location (the
  // server did the work and points at the result); unset: refused like a
  // 301 or 302 (identity forms, whose answer must come from the endpoint
  // that received them).
  bool followSeeOther = true;
  // Whether a redirect to `location` (absolute) may be followed, on top of
  // the rules of Perform (the request layer keeps an API key below the DM
  // REST root with it); unset: every redirect those rules allow. One it
  // refuses is a RedirectRefused like the others.
  std::function<bool(const std::string& location)> mayFollow;
  // The most bytes of the final answer's body that are taken, 0 for no
  // bound: past it the exchange ends with AnswerTooLarge, so a server that
  // never stops sending cannot take the machine's memory.
  size_t maxBody = 0;
};

// A redirect that was not followed (Perform): the method of the request it
// answered, its status and its absolute Location.
struct RedirectRefused : TransportError {
  RedirectRefused(const std::string& method, const std::string& location, long status);
  std::string method;
  std::string location;
  long status = 0;
};

// The answer's body went past Request::maxBody; the text names the bound.
struct AnswerTooLarge : TransportError {
  using TransportError::TransportError;
};

// A size in bytes as the failure texts show it: "1 MiB", "64 MiB", "512 KiB", "100 bytes".
std::string SizeText(size_t bytes);

// Sends the request, following redirects on the request's own origin
// (scheme, host and port) only, so that neither credentials nor a body ever
// reach another one, and never turning a write into a read:
//  - 301 and 302 are followed for GET and HEAD (the method stays);
//  - 303 continues with GET and no body (HEAD stays HEAD), unless the request
//    says otherwise (followSeeOther);
//  - 307 and 308 repeat the method and body (a stream that cannot be rewound
//    ends in TransportError).
// Any other redirect (another origin; a 301 or 302 to a method other than
// GET or HEAD; one the request's mayFollow refuses) throws RedirectRefused;
// nothing is sent to its Location and its body reaches no sink. Only http
// and https are followed. Throws TransportError; an exception thrown by
// `sink` or `trace` ends the exchange and is thrown again.
Response Perform(const Request& request);

// ---- the wire under Perform, replaceable for tests ---------------------------
//
// Perform keeps the rules (which redirect is followed, with which method and
// body); each hop it sends goes through gWire, libcurl unless a test has put
// an exchange of its own there, so that request shapes and the rules above
// them are checked in-process without a server. The program never changes
// it; it is set before the program starts and costs nothing.

// One hop: the request, and the method and URL it goes with this time (a
// 303 turns a write into a GET without its body: `withBody` false).
struct Hop {
  const Request& request;
  const std::string& method;
  const std::string& url;
  bool withBody;
};
// Sends one hop without following a redirect and returns the answer, its
// body given to the request as DeliverBody does; for a redirect that has a
// Location, its absolute target goes into `location` (left empty
// otherwise) and its body reaches no sink. Throws TransportError.
using Wire = Response (*)(const Hop& hop, std::string& location);
extern Wire gWire;

// Hands `chunk` of the final answer's body to the request as the wire does:
// to its sink, else into `response.body`, after `taken` bytes so far (which
// it advances); past Request::maxBody it throws AnswerTooLarge.
void DeliverBody(const Request& request, Response& response, size_t& taken, std::string_view chunk);

// Makes the request's body ready to be sent again from its start: a text
// always is, a source when it can rewind, a stream when it is a file it can
// seek back to `streamStart` (where it stood before the first send, as
// ftell told; -1 for a pipe). False when the body cannot be given twice.
bool RewindBody(const Request& request, long streamStart);

// Connections opened by this process so far (a reused one is not counted).
long ConnectionsOpened();

// The origin of a URL as "scheme://host:port" (lower-case scheme and host,
// default port filled in); "" when the URL has no scheme or host.
std::string Origin(std::string_view url);

}  // namespace qrn::http
