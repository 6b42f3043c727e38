/*
 * Parses a multipart/form-data body from chunks of any size, keeping for each part its headers, a
 * byte count and a SHA-256 digest. BoundaryOf supplies the boundary that a MultipartReader is
 * built with; Feed then appends each chunk to buffer_, runs the state machine over it and drops
 * what it has consumed. startPart, content and endPart share the last element of parts_ and one
 * digest context, so they must run in that order for each part. Finish, called after the last
 * chunk, tells whether the closing delimiter was reached.
 */
#include "multipart.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

namespace sandbox {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // std::tolower is undefined for negative values, so a char above 127 has to pass through
  // unsigned char first.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The parameters of a header value such as `form-data; name="a"; filename="b\"c"`:
// quoted values lose their quotes and backslash escapes. The first item (the
// type) comes under the name "".
bool parameters(std::string_view value, std::vector<std::pair<std::string, std::string>>& out) {
  size_t i = 0;
  bool first = true;
  // The test is <= because i equals the size for an empty value and after a trailing ";". An empty
  // value stores nothing, which is why callers check for an empty list before reading its first
  // item.
  while (i <= value.size()) {
    std::string name, text;
    size_t j = i;
    while (j < value.size() && value[j] != ';' && value[j] != '=') ++j;
    name = lower(trim(value.substr(i, j - i)));
    if (j < value.size() && value[j] == '=') {
      ++j;
      while (j < value.size() && value[j] == ' ') ++j;
      if (j < value.size() && value[j] == '"') {
        ++j;
        bool closed = false;
        for (; j < value.size(); ++j) {
          if (value[j] == '\\' && j + 1 < value.size()) {
            text += value[++j];
          } else if (value[j] == '"') {
            closed = true;
            ++j;
            break;
          } else {
            text += value[j];
          }
        }
        if (!closed) return false;
        while (j < value.size() && value[j] != ';') {
          // Only blanks may stand between a closing quote and the next ";", so name="a"x fails the
          // whole header.
          if (value[j] != ' ' && value[j] != '\t') return false;
          ++j;
        }
      } else {
        const size_t end = std::min(value.find(';', j), value.size());
        text = std::string(trim(value.substr(j, end - j)));
        j = end;
      }
    } else if (first) {
      std::swap(name, text);
    }
    if (!(first && text.empty() && name.empty())) out.emplace_back(name, text);
    first = false;
    if (j >= value.size()) break;
    i = j + 1;
  }
  return true;
}

std::string hex(const unsigned char* bytes, unsigned n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

}  // namespace

std::string BoundaryOf(const std::string& contentType) {
  std::vector<std::pair<std::string, std::string>> params;
  if (!parameters(contentType, params) || params.empty() || params[0].first != "" ||
      lower(params[0].second) != "multipart/form-data")
    return "";
  // Parameter names arrive in lower case but values keep their case, as the boundary must match
  // the body byte for byte.
  for (const auto& [name, value] : params)
    if (name == "boundary") return value;
  return "";
}

MultipartReader::MultipartReader(std::string boundary)
    : delimiter_("\r\n--" + boundary), digest_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
  // The first delimiter may open the body without a line break before it.
  buffer_ = "\r\n";
}

bool MultipartReader::fail(std::string why) {
  // The first reason is kept. Done together with a set error_ makes later calls of Feed and Finish
  // return false.
  if (error_.empty()) error_ = "malformed multipart body: " + std::move(why);
  state_ = State::Done;
  return false;
}

bool MultipartReader::startPart(std::string_view headers) {
  Part part;
  bool disposition = false;
  size_t start = 0;
  while (start < headers.size()) {
    size_t end = headers.find("\r\n", start);
    if (end == std::string_view::npos) end = headers.size();
    const std::string_view line = headers.substr(start, end - start);
    start = end + 2;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return fail("a part header line without a colon");
    const std::string name = lower(trim(line.substr(0, colon)));
    const std::string_view value = trim(line.substr(colon + 1));
    if (name == "content-disposition") {
      std::vector<std::pair<std::string, std::string>> params;
      if (!parameters(value, params) || params.empty() || lower(params[0].second) != "form-data")
        return fail("a Content-Disposition that is not form-data");
      for (const auto& [key, text] : params) {
        if (key == "name") part.name = text;
        if (key == "filename") part.filename = text;
      }
      disposition = true;
    } else if (name == "content-type") {
      part.contentType = std::string(value);
    }
  }
  if (!disposition) return fail("a part without Content-Disposition");
  parts_.push_back(std::move(part));
  // Starts a fresh digest in the context the previous part used; endPart has already read that
  // part's result.
  EVP_DigestInit_ex(digest_.get(), EVP_sha256(), nullptr);
  return true;
}

void MultipartReader::content(std::string_view bytes) {
  if (bytes.empty()) return;
  Part& part = parts_.back();
  part.size += bytes.size();
  EVP_DigestUpdate(digest_.get(), bytes.data(), bytes.size());
  // Size and digest cover every byte, only the text is capped: with 1,048,570 bytes held and 10
  // arriving, 6 are appended.
  if (!part.filename && part.text.size() < kMaxText) part.text.append(bytes.substr(0, kMaxText - part.text.size()));
}

void MultipartReader::endPart() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_DigestFinal_ex(digest_.get(), md, &n);
  parts_.back().sha256 = hex(md, n);
}

bool MultipartReader::Feed(std::string_view data) {
  if (state_ == State::Done) return error_.empty();
  buffer_.append(data);
  size_t at = 0;
  for (;;) {
    const std::string_view rest = std::string_view(buffer_).substr(at);
    if (state_ == State::Preamble) {
      const size_t d = rest.find(delimiter_);
      if (d == std::string_view::npos) {
        // Keep what may be the start of the delimiter.
        at += rest.size() > delimiter_.size() ? rest.size() - delimiter_.size() : 0;
        break;
      }
      at += d + delimiter_.size();
      state_ = State::AfterDelimiter;
    } else if (state_ == State::AfterDelimiter) {
      // Two bytes are needed to tell the closing "--" from the line break before another part.
      if (rest.size() < 2) break;
      if (rest.starts_with("--")) {
        state_ = State::Done;
        buffer_.clear();
        return true;
      }
      if (!rest.starts_with("\r\n")) return fail("no line break after a delimiter");
      at += 2;
      state_ = State::Headers;
    } else if (state_ == State::Headers) {
      const size_t end = rest.find("\r\n\r\n");
      if (end == std::string_view::npos) {
        // Without this limit, headers that never end would make buffer_ grow with the body.
        if (rest.size() > 64 * 1024) return fail("part headers longer than 64 KiB");
        break;
      }
      if (!startPart(rest.substr(0, end))) return false;
      at += end + 4;
      state_ = State::Body;
    } else if (state_ == State::Body) {
      const size_t d = rest.find(delimiter_);
      if (d == std::string_view::npos) {
        // The last bytes may be the start of a delimiter split between chunks, so one byte less
        // than its length is held back. With a delimiter of 6 and 10 bytes at hand, 5 are passed
        // on and 5 wait.
        const size_t safe = rest.size() >= delimiter_.size() ? rest.size() - delimiter_.size() + 1 : 0;
        content(rest.substr(0, safe));
        at += safe;
        break;
      }
      content(rest.substr(0, d));
      endPart();
      at += d + delimiter_.size();
      state_ = State::AfterDelimiter;
    } else {
      break;
    }
  }
  // Consumed bytes go in one step after the loop, since erasing earlier would invalidate the views
  // into buffer_.
  buffer_.erase(0, at);
  return true;
}

bool MultipartReader::Finish() {
  // Done is also the state after a failure, so the error text decides.
  if (state_ == State::Done) return error_.empty();
  return fail("the body ends before its closing delimiter");
}

}  // namespace sandbox
