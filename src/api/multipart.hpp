#pragma once
// A multipart/form-data body made as it is sent: the text fields from
// memory, then each file read from disk only when the connection asks for
// more, so an attachment of any size costs the memory of a small one.
//
// Layout, byte for byte: each part opens with "--" and the boundary (after a
// CRLF for every part but the first), then "Content-Disposition: form-data;
// name=\"...\"" (and "; filename=\"...\"" and "Content-Type:
// application/octet-stream" for a file), an empty line and the content; the
// form closes with CRLF, "--", the boundary, "--" and CRLF. Quotes and
// backslashes in names are escaped with a backslash; file names are the paths
// as given, not their last component.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/http.hpp"

namespace qrn::api {

class MultiPartStream {
 public:
  // Opens every file at once, so one that cannot be opened (or is a folder)
  // throws utils::Unexpected before anything is sent. A name or file name
  // holding a line break throws too: in a part header it would start header
  // lines of its own.
  MultiPartStream(std::string boundary, const std::vector<std::pair<std::string, std::string>>& fields,
                  const std::string& fileField, const std::vector<std::string>& files);
  ~MultiPartStream();
  MultiPartStream(const MultiPartStream&) = delete;
  MultiPartStream& operator=(const MultiPartStream&) = delete;

  // The body's exact size when every file is a regular file, else -1 (it is
  // then sent chunked).
  long long Length() const { return length_; }
  // The next bytes of the body, at most `size`; 0 at its end. Throws
  // utils::Unexpected when a file cannot be read, or when a regular file's
  // size changed since it was opened (the announced length would be wrong).
  size_t Read(char* buffer, size_t size);
  // Back to the first byte; false when a file cannot be read again (a pipe).
  bool Rewind();
  // The body for the request layer; it refers to this object.
  http::BodySource Source();

 private:
  struct Piece {
    std::string text = {};  // a run of part headers, field values and boundaries
    int fd = -1;            // or a file
    long long size = -1;    // a regular file's size; -1: read to its end
    std::string path = {};
  };
  void next();

  std::vector<Piece> pieces_;
  size_t at_ = 0;         // the piece being read
  long long offset_ = 0;  // bytes of it already read
  long long length_ = 0;
};

// 60 random hexadecimal characters.
std::string NewBoundary();

// The text with quotes and backslashes escaped, as a part header writes a name.
std::string MultiPartQuoted(std::string_view text);

}  // namespace qrn::api
