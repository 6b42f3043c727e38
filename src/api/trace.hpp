#pragma once
// The debug trace of one request: the request and the response as they went
// over the wire, credentials and secrets masked, cut after 1000 bytes.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qrn::api {

inline constexpr size_t kTraceLimit = 1000;
inline constexpr std::string_view kTruncated = "... (truncated)";
inline constexpr std::string_view kMask = "****************";

// Whether a JSON member or form field of this name holds a secret: its
// letters and digits, in lower case, hold "password", "passwd", "pwd",
// "passphrase", "secret", "token", "apikey", "privatekey", "accesskey",
// "credential" or "authorization" ("client_secret", "refreshToken",
// "api-key", "X-Api-Key"...), or it is "pass".
bool IsSecretName(std::string_view name);

// One side of an exchange, fed in pieces of any size (a secret split across
// pieces is masked all the same). Keeps only what the trace shows, so a body
// of any size costs constant memory.
//
// Always masked: the value of a JSON member whose name holds a secret (a
// text, a number, or every text and number inside an object or array) reads
// "****************" in quotes; the value of a form or query field whose name
// holds a secret ("?token=...", "&password=...", a form body) reads the mask.
// With `maskHeaders` (requests), also the rest of the line after
// "Authorization: " or "Api-Key: " (names in any letter case, anywhere in
// the text, body included).
//
// `secretMembers` names JSON members masked besides those IsSecretName
// finds, for an answer that carries a secret under a plain name (the "key"
// of a new API key), compared as written.
class TraceText {
 public:
  explicit TraceText(bool maskHeaders, std::vector<std::string> secretMembers = {})
      : maskHeaders_(maskHeaders), secretMembers_(std::move(secretMembers)) {}
  void Feed(std::string_view data);
  bool Empty() const { return !fed_; }
  // The text to print: the first 1000 bytes, then "... (truncated)" when
  // there were more.
  std::string Finish();

  // A whole JSON text masked by the same rules (form fields inside its
  // texts, secret members), without a limit, each masked JSON value
  // replaced by `valueMask` (a JSON text).
  static std::string MaskDocument(std::string_view json, std::vector<std::string> secretMembers,
                                  std::string_view valueMask);

 private:
  // Three stages, each passing what it lets through to the next.
  void headerStage(char c);
  void pairStage(char c);
  void jsonStage(char c);
  void endString(bool isName);
  void emit(std::string_view data);
  void emitValueMask();
  bool full() const { return kept_.size() > limit_; }

  bool maskHeaders_;
  std::vector<std::string> secretMembers_;
  size_t limit_ = kTraceLimit;
  std::string valueMask_ = "\"" + std::string(kMask) + "\"";
  bool fed_ = false;
  // Header lines.
  bool skipping_ = false;  // inside a masked line
  std::string pending_;    // bytes that may begin a credential name
  // Form and query fields.
  bool atField_ = true;       // the next byte may begin a field name
  bool skipValue_ = false;    // inside a masked field value
  bool skipEscaped_ = false;  // after a backslash in it
  std::string field_;         // the field name so far
  // JSON members.
  enum class Json { Plain, String, AfterString, Scalar } json_ = Json::Plain;
  bool escaped_ = false;    // after a backslash in a string
  std::string string_;      // the string's content, as much as can be shown
  std::string gap_;         // blanks after a string
  bool maskNext_ = false;   // the next value belongs to a secret member
  size_t secretDepth_ = 0;  // inside an object or array that is such a value
  // Output.
  std::string kept_;
};

// The whole text masked and cut as the trace shows it.
std::string TraceOf(std::string_view text, bool maskHeaders);

}  // namespace qrn::api
