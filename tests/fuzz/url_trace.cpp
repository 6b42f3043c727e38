// The URL as it is sent and the debug trace of the request. A request is
// built around a planted secret: the Authorization and Api-Key headers, a
// query field and a JSON member named for a secret, amid names, values and
// header lines from the input (JSON texts written by the JSON writer, so the
// body is well-formed). The trace, fed in pieces the input chooses, never
// shows the secret, raw or percent-encoded. The canonical URL is a fixed
// point: canonical again, it stays the same.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/api.hpp"
#include "api/trace.hpp"
#include "fuzz.hpp"
#include "json/json.hpp"
#include "utils/utils.hpp"

namespace qrn::fuzz {
namespace {

// The secret holds "§" (C2 A7), and the input never holds the byte A7 nor the
// text "PLANTED" (both are taken out): a trace showing that byte shows (part
// of) the secret, one showing kEncoded shows it percent-encoded.
constexpr std::string_view kSecret = "Zq\xc2\xa7PLANTED\xc2\xa7qZ";
constexpr std::string_view kEncoded = "%C2%A7PLANTED";

const char* const kSecretNames[] = {"password",     "Password", "client_secret", "clientSecret", "access_token",
                                    "refreshToken", "api_key",  "api-key",       "APIKEY",       "privateKey",
                                    "passwd",       "pwd",      "secret",        "token",        "x_auth_token"};

std::string clean(std::string s) {
  std::erase(s, '\xa7');
  // Nor the encoded secret's letters.
  for (size_t at = s.find("PLANTED"); at != std::string::npos; at = s.find("PLANTED", at)) s[at] = 'p';
  return s;
}

std::string piece(Input& in) { return clean(in.Until('\x1f')); }

}  // namespace

int UrlTrace(const uint8_t* data, size_t size) {
  Input in(data, size);
  const std::string secretName = kSecretNames[in.Below(std::size(kSecretNames))];
  const std::string rawUrl = piece(in);
  std::map<std::string, std::vector<std::string>> query;
  for (size_t n = in.Below(4); n > 0; --n) query[piece(in)].push_back(piece(in));
  const bool secretInQuery = in.Bit();
  if (secretInQuery) query[secretName].push_back(std::string(kSecret));

  std::string url = "http://h.localhost/dm/api/rest/x";
  try {
    url = api::CanonicalUrl(rawUrl, query);
    Check(api::CanonicalUrl(url, {}) == url, "a canonical URL is canonical again", rawUrl + "\n" + url);
  } catch (const utils::Unexpected&) {
    if (secretInQuery) url = api::CanonicalUrl(url, query);
  }

  std::string wire = "POST " + url + " HTTP/1.1\r\n";
  for (size_t n = in.Below(4); n > 0; --n) {
    std::string line = piece(in);
    std::erase(line, '\n');
    if (!line.empty()) wire += line + "\r\n";  // an empty line would end the headers
  }
  wire += "Authorization: Bearer " + std::string(kSecret) + "\r\n";
  wire += "API-KEY: " + std::string(kSecret) + "\r\nContent-Type: application/json\r\n\r\n";
  // A body of members from the input, the secret among them, maybe nested.
  json::Value::Object members;
  for (size_t n = in.Below(6); n > 0; --n) members.emplace_back(piece(in), piece(in));
  json::Value secretValue = std::string(kSecret);
  if (in.Bit()) secretValue = json::Value::Object{{piece(in), std::string(kSecret)}};
  if (in.Bit()) secretValue = json::Value::Array{piece(in), std::move(secretValue)};
  members.emplace_back(secretName, std::move(secretValue));
  json::Value body = std::move(members);
  if (in.Bit()) body = json::Value::Object{{piece(in), std::move(body)}};
  wire += in.Bit() ? json::ToJsonText(body) : json::ToCompactJsonText(body);

  for (bool request : {true, false}) {
    api::TraceText trace(request);
    for (size_t at = 0; at < wire.size();) {
      const size_t n = 1 + in.Below(64);
      trace.Feed(std::string_view(wire).substr(at, n));
      at += n;
    }
    const std::string shown = trace.Finish();
    // Answers mask bodies, not header lines: there only the body is checked.
    const size_t from = request ? 0 : shown.find("\r\n\r\n");
    if (from == std::string::npos) continue;
    Check(shown.find('\xa7', from) == std::string::npos, "the secret never shows", shown);
    Check(shown.find(kEncoded, from) == std::string::npos, "the encoded secret never shows", shown);
  }
  return 0;
}

}  // namespace qrn::fuzz

QRN_FUZZ_TARGET(qrn::fuzz::UrlTrace)
