/*
 * Small helpers, without shared state, for answering HTTP requests, taking apart targets and
 * forms, encoding bytes, handling times and making random or keyed values. Several build on each
 * other: SendError answers through SendJson, ParseForm decodes through PercentDecode, and
 * RandomToken and both Base64 encoders go through base64. Parsers that can refuse input return
 * false, whereas PercentDecode keeps what it cannot decode.
 */
#include "util.hpp"

#include <httplib.h>
#include <openssl/rand.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace sandbox {

void SendJson(httplib::Response& res, int status, const json& body, const std::string& contentType) {
  res.status = status;
  // Replace rather than fail on bytes that are not UTF-8: stored documents come
  // from callers and must never crash an answer.
  res.set_content(body.dump(2, ' ', false, json::error_handler_t::replace), contentType.c_str());
}

// Text for the "error" field of SendError; a status not listed, such as 502, reads "Error".
static const char* reason(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 409: return "Conflict";
    case 415: return "Unsupported Media Type";
    case 500: return "Internal Server Error";
    default: return "Error";
  }
}

void SendError(httplib::Response& res, int status, const std::string& message) {
  SendJson(res, status, json{{"status", status}, {"error", reason(status)}, {"message", message}});
}

static int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %XX, and also '+' as a space when asked. A '%' without two hex digits after it is kept
// as it is, so "100%" comes back unchanged.
std::string PercentDecode(std::string_view s, bool plusAsSpace) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%' && i + 2 < s.size()) {
      int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        // Skips the '+' rule below, so "%2B" yields a real plus sign even in a form.
        continue;
      }
    }
    out.push_back(plusAsSpace && c == '+' ? ' ' : c);
  }
  return out;
}

// Splits at '&' and '=' before decoding, so an encoded "%26" or "%3D" stays part of its value.
// "a=1&&b&c=x=y" gives (a, 1), (b, empty) and (c, x=y). Order and repeated names are kept.
Fields ParseForm(std::string_view text) {
  Fields fields;
  size_t start = 0;
  while (start <= text.size()) {
    size_t amp = text.find('&', start);
    if (amp == std::string_view::npos) amp = text.size();
    std::string_view pair = text.substr(start, amp - start);
    if (!pair.empty()) {
      size_t eq = pair.find('=');
      std::string_view name = pair.substr(0, eq);
      std::string_view value = eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
      fields.emplace_back(PercentDecode(name, true), PercentDecode(value, true));
    }
    start = amp + 1;
  }
  return fields;
}

// The first of several equal names wins. A missing field and an empty one both give an empty
// string.
std::string FieldValue(const Fields& fields, std::string_view name) {
  for (const auto& [n, v] : fields)
    if (n == name) return v;
  return {};
}

std::vector<std::string> FieldValues(const Fields& fields, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& [n, v] : fields)
    if (n == name) out.push_back(v);
  return out;
}

// Cuts at the first '?', so later ones stay in the query. Neither part is decoded.
std::pair<std::string, std::string> SplitTarget(const std::string& target) {
  size_t q = target.find('?');
  if (q == std::string::npos) return {target, ""};
  return {target.substr(0, q), target.substr(q + 1)};
}

// Keeps empty segments: "/a//b/" gives "a", "", "b" and "". The root and the empty path give no
// segments. Segments are not percent-decoded.
std::vector<std::string> SplitPath(std::string_view path) {
  std::vector<std::string> segs;
  if (path.empty() || path == "/") return segs;
  size_t start = path.front() == '/' ? 1 : 0;
  while (true) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      segs.emplace_back(path.substr(start));
      break;
    }
    segs.emplace_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return segs;
}

static const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Packs 3 bytes into 24 bits and writes them as four 6-bit digits. The URL form swaps '+' and '/'
// for '-' and '_' and leaves out the padding.
static std::string base64(std::string_view bytes, bool url) {
  std::string out;
  size_t i = 0;
  // The cast keeps bytes from 0x80 up from turning negative and spilling ones into the higher
  // bits.
  auto at = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 2 < bytes.size(); i += 3) {
    uint32_t n = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    for (int s = 18; s >= 0; s -= 6) out.push_back(kB64[(n >> s) & 63]);
  }
  size_t rest = bytes.size() - i;
  if (rest) {
    // One byte left over gives 2 digits, two give 3. A lone "M" (0x4D) gives the digits 19 and 16,
    // so "TQ==", or "TQ" in the URL form.
    uint32_t n = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0);
    out.push_back(kB64[(n >> 18) & 63]);
    out.push_back(kB64[(n >> 12) & 63]);
    if (rest == 2) out.push_back(kB64[(n >> 6) & 63]);
    if (!url) out.append(rest == 1 ? "==" : "=");
  }
  if (url)
    for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return out;
}

std::string Base64UrlEncode(std::string_view bytes) { return base64(bytes, true); }
std::string Base64Encode(std::string_view bytes) { return base64(bytes, false); }

// Takes the unpadded URL alphabet; any other character, '=' included, gives false, and `out` may
// then hold a partial result.
bool Base64UrlDecode(std::string_view text, std::string& out) {
  out.clear();
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '-')
      v = 62;
    else if (c == '_')
      v = 63;
    else
      return false;
    // Old bits run off the top of the accumulator without harm, because fewer than 8 are still
    // unread before each new digit. "TQ" supplies 12 bits: one byte comes out and the last 4 are
    // dropped.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return true;
}

// `bytes` counts the random bytes, not the characters: 32 bytes make a token of 43 characters.
// Throws when the generator fails.
std::string RandomToken(size_t bytes) {
  std::string raw(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1)
    throw std::runtime_error("no random bytes");
  return Base64UrlEncode(raw);
}

int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string IsoTime(int64_t epochSeconds) {
  std::time_t t = static_cast<std::time_t>(epochSeconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

bool ParseIsoTime(std::string_view text, int64_t& epochSeconds) {
  int y, mo, d, h, mi, s, n = 0;
  std::string t(text);
  // %n stores how many characters were read and does not add to the result of 6. Requiring 19
  // refuses fields that are too short, as in "2024-1-05T03:04:05Z".
  if (std::sscanf(t.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &n) != 6 || n != 19) return false;
  size_t i = 19;
  // Fractions of a second are accepted and dropped, so "03:04:05.678Z" counts as 03:04:05.
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
  }
  // The 'Z' must be the last character, so offsets such as "+00:00" are refused.
  if (i + 1 != t.size() || t[i] != 'Z') return false;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // timegm reads the fields as UTC, where mktime would apply the machine's time zone.
  epochSeconds = static_cast<int64_t>(timegm(&tm));
  return true;
}

bool IsUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The top bits of the first byte give the length: 0xE2 shifted right by 4 is 14, so 3 bytes. A
    // continuation byte in first place gives 0 and is refused.
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (int k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    i += len;
  }
  return true;
}

// Works one character at a time, so the '&' of an entity it has just written is not escaped again.
// Both kinds of quote are covered, so the result also fits inside an attribute value.
std::string HtmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace sandbox

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

namespace sandbox {

// Compares digests rather than the texts, so the comparison covers 32 bytes whatever the lengths,
// and CRYPTO_memcmp takes the same time wherever they differ.
bool SecureEquals(std::string_view a, std::string_view b) {
  unsigned char ha[SHA256_DIGEST_LENGTH], hb[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(a.data()), a.size(), ha);
  SHA256(reinterpret_cast<const unsigned char*>(b.data()), b.size(), hb);
  return CRYPTO_memcmp(ha, hb, sizeof ha) == 0;
}

// Returns the 32 raw bytes of the MAC, not hex; they may include zero bytes.
std::string HmacSha256(std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), out, &len);
  return std::string(reinterpret_cast<char*>(out), len);
}

}  // namespace sandbox

namespace sandbox {

std::string NewUuid() {
  unsigned char b[16];
  RAND_bytes(b, sizeof b);
  // Sets the version to 4 and, below, the variant bits to binary 10. For example, 0xAB becomes
  // 0x4B here, and 0xFF becomes 0xBF there.
  b[6] = (b[6] & 0x0F) | 0x40;
  b[8] = (b[8] & 0x3F) | 0x80;
  // 32 hex digits, 4 hyphens and the closing zero.
  char out[37];
  std::snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return out;
}

}  // namespace sandbox
