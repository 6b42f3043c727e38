#pragma once
// The HTTP client of the program, on libcurl: one process-wide connection
// pool (discovery, token refresh and the platform request to one host share a
// connection), HTTP/1.1 and HTTP/2, certificates checked against the system
// store, redirects followed (credentials never sent to another origin),
// proxies from the usual environment variables, no overall time-out.
// Only the identity grants, the completion lists and the request layer use it.
#include <cstdio>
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
// with its length when non-empty. Throws TransportError.
Response Send(const std::string& method, const std::string& url, const std::vector<Header>& headers,
              const std::string& body = "");

// Form encoding (application/x-www-form-urlencoded): letters, digits and
// "-", "_", ".", "~" stay, a space becomes "+", every other byte "%XX".
std::string FormEscape(std::string_view text);

}  // namespace qrn::http
