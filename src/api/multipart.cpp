#include "api/multipart.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "api/api.hpp"
#include "io/io.hpp"
#include "platform/platform.hpp"
#include "utils/utils.hpp"

namespace qrn::api {
namespace {

// The error number is a parameter because a folder opens without error: the caller then supplies
// EISDIR itself instead of errno.
[[noreturn]] void fileFailure(const char* what, const std::string& path, int error) {
  throw utils::Unexpected(std::string(what) + " " + path + ": " + std::strerror(error));
}

void refuseLineBreak(std::string_view name) {
  if (name.find_first_of("\r\n") != std::string_view::npos)
    throw utils::Unexpected("multipart: the name \"" + std::string(name) +
                            "\" holds a line break, which a part header cannot carry");
}

}  // namespace

// A name such as a"b becomes a\"b. Line breaks pass through unchanged, so the constructor runs
// refuseLineBreak on each name first.
std::string MultiPartQuoted(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string NewBoundary() {
  unsigned char bytes[30];
  if (!platform::RandomBytes(bytes, sizeof bytes)) throw utils::Unexpected("no random bytes");
  static constexpr char hex[] = "0123456789abcdef";
  std::string boundary;
  for (unsigned char b : bytes) {
    boundary += hex[b >> 4];
    boundary += hex[b & 15];
  }
  return boundary;
}

MultiPartStream::MultiPartStream(std::string boundary, const std::vector<std::pair<std::string, std::string>>& fields,
                                 const std::string& fileField, const std::vector<std::string>& files) {
  std::string text;
  bool first = true;
  auto open = [&] {
    text += first ? "--" : "\r\n--";
    text += boundary;
    text += "\r\n";
    first = false;
  };
  // Whatever fails below leaves no descriptor open.
  struct Guard {
    MultiPartStream& self;
    bool done = false;
    ~Guard() {
      if (done) return;
      for (Piece& p : self.pieces_)
        if (p.fd >= 0) platform::Close(p.fd);
    }
  } guard{*this};

  for (const auto& [name, value] : fields) {
    refuseLineBreak(name);
    open();
    text += "Content-Disposition: form-data; name=\"" + MultiPartQuoted(name) + "\"\r\n\r\n";
    text += value;
  }
  refuseLineBreak(fileField);
  for (const std::string& path : files) {
    refuseLineBreak(path);
    open();
    text += "Content-Disposition: form-data; name=\"" + MultiPartQuoted(fileField) + "\"; filename=\"" +
            MultiPartQuoted(path) + "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
    pieces_.push_back({.text = std::move(text)});
    text.clear();

    const int fd = platform::Open(path, platform::kRead);
    if (fd < 0) fileFailure("open", path, errno);
    pieces_.push_back({.fd = fd, .path = path});
    platform::FileInfo st;
    if (!platform::StatDescriptor(fd, st)) fileFailure("stat", path, errno);
    if (st.IsFolder()) fileFailure("read", path, EISDIR);
    // A regular file is sent with its size. One that says it is empty may
    // not be (files under /proc say so): it is then read to its end.
    char probe;
    if (st.IsRegular() && (st.size > 0 || platform::ReadAt(fd, &probe, 1, 0) == 0)) pieces_.back().size = st.size;
  }
  text += first ? "--" : "\r\n--";
  text += boundary;
  text += "--\r\n";
  pieces_.push_back({.text = std::move(text)});

  for (const Piece& p : pieces_) {
    if (p.fd >= 0 && p.size < 0) {
      length_ = -1;
      break;
    }
    length_ += p.fd < 0 ? static_cast<long long>(p.text.size()) : p.size;
  }
  guard.done = true;
}

MultiPartStream::~MultiPartStream() {
  for (Piece& p : pieces_)
    if (p.fd >= 0) platform::Close(p.fd);
}

void MultiPartStream::next() {
  ++at_;
  offset_ = 0;
}

size_t MultiPartStream::Read(char* buffer, size_t size) {
  size_t done = 0;
  while (done < size && at_ < pieces_.size()) {
    Piece& p = pieces_[at_];
    if (p.fd < 0) {
      const size_t n = std::min(size - done, p.text.size() - static_cast<size_t>(offset_));
      std::memcpy(buffer + done, p.text.data() + offset_, n);
      done += n;
      offset_ += static_cast<long long>(n);
      if (offset_ == static_cast<long long>(p.text.size())) next();
      continue;
    }
    size_t want = size - done;
    if (p.size >= 0) {
      want = std::min<size_t>(want, static_cast<size_t>(p.size - offset_));
      if (want == 0) {
        // All the bytes announced have gone: the file must end here.
        char extra;
        const std::ptrdiff_t more = platform::ReadAt(p.fd, &extra, 1, offset_);
        if (more > 0) throw utils::Unexpected("read " + p.path + ": the file grew while it was being sent");
        next();
        continue;
      }
    }
    const std::ptrdiff_t n = platform::Read(p.fd, buffer + done, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      fileFailure("read", p.path, errno);
    }
    if (n == 0) {
      if (p.size >= 0) throw utils::Unexpected("read " + p.path + ": the file shrank while it was being sent");
      next();
      continue;
    }
    done += static_cast<size_t>(n);
    offset_ += n;
    // What a pipe has given goes out now rather than after the buffer fills.
    if (p.size < 0) break;
  }
  return done;
}

bool MultiPartStream::Rewind() {
  for (const Piece& p : pieces_) {
    if (p.fd < 0) continue;
    if (platform::SeekStart(p.fd, 0) != 0) return false;
  }
  at_ = 0;
  offset_ = 0;
  return true;
}

// The callbacks capture this object's address, so it must outlive the source and every request
// using it.
http::BodySource MultiPartStream::Source() {
  return {.read = [this](char* buffer, size_t size) { return Read(buffer, size); },
          .rewind = [this] { return Rewind(); },
          .length = length_};
}

// ---- the request operations on top of it -------------------------------------------

std::string MultiPartBody(const std::string& boundary, const std::map<std::string, std::string>& fields,
                          const std::string& fileField, const std::vector<std::string>& files) {
  // The map's order carries over: fields are written sorted by name.
  MultiPartStream form(boundary, {fields.begin(), fields.end()}, fileField, files);
  std::string body;
  char buffer[65536];
  while (const size_t n = form.Read(buffer, sizeof buffer)) body.append(buffer, n);
  return body;
}

void CallMultiPartAndAdapt(const std::string& method, const std::string& url,
                           const std::map<std::string, std::string>& fields, const std::string& fileField,
                           const std::vector<std::string>& files, std::FILE* out) {
  io::RequireValidPath();  // before the files are opened
  const std::string boundary = NewBoundary();
  MultiPartStream form(boundary, {fields.begin(), fields.end()}, fileField, files);
  CallParams params = DefaultCallParams();
  // Must be the same boundary the stream was built with, or the receiver cannot find the parts. It
  // takes the place of the default JSON content type.
  params.WithHeader("Content-Type", "multipart/form-data; boundary=" + boundary);
  CallAndAdaptP(method, url, Body(form.Source()), out, params);
}

}  // namespace qrn::api
