// A multipart/form-data body read as it arrives: the parts' headers, the
// text of field parts, and the size and SHA-256 digest of every part's
// content, so an upload of any size is checked without being held.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sandbox {

// The boundary parameter of a "multipart/form-data" content type; "" for any
// other type or when there is none.
std::string BoundaryOf(const std::string& contentType);

class MultipartReader {
 public:
  struct Part {
    std::string name;                     // of the Content-Disposition, unescaped
    std::optional<std::string> filename;  // unescaped; absent for a field
    std::string contentType;              // "" when the part has none
    uint64_t size = 0;
    std::string sha256;  // hexadecimal digest of the content
    std::string text;    // the content of a field (the first kMaxText bytes)
  };
  static constexpr size_t kMaxText = 1 << 20;

  explicit MultipartReader(std::string boundary);
  // Takes the next bytes of the body; false once the body is malformed.
  bool Feed(std::string_view data);
  // After the last byte: true when the closing delimiter was read.
  bool Finish();
  const std::vector<Part>& Parts() const { return parts_; }
  const std::string& Error() const { return error_; }

 private:
  enum class State { Preamble, AfterDelimiter, Headers, Body, Done };
  bool fail(std::string why);
  bool startPart(std::string_view headers);
  void content(std::string_view bytes);
  void endPart();

  std::string delimiter_;  // "\r\n--" + boundary
  State state_ = State::Preamble;
  std::string buffer_;
  std::vector<Part> parts_;
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> digest_;
  std::string error_;
};

}  // namespace sandbox
