#pragma once
// The debug trace of one request: the request and the response as they went
// over the wire, credentials masked, cut after 1000 bytes.
#include <cstddef>
#include <string>
#include <string_view>

namespace qrn::api {

inline constexpr size_t kTraceLimit = 1000;
inline constexpr std::string_view kTruncated = "... (truncated)";
inline constexpr std::string_view kMask = "****************";

// One side of an exchange, fed in pieces of any size. With `mask`, the rest
// of the line after "Authorization: " or "Api-Key: " (names in any letter
// case, anywhere in the text, body included) reads as the mask. Keeps only
// what the trace shows, so a body of any size costs constant memory.
class TraceText {
 public:
  explicit TraceText(bool mask) : mask_(mask) {}
  void Feed(std::string_view data);
  bool Empty() const { return total_ == 0 && pending_.empty(); }
  // The text to print: the first 1000 bytes, then "... (truncated)" when
  // there were more.
  std::string Finish();

 private:
  void emit(std::string_view data);
  bool mask_;
  bool skipping_ = false;  // inside a masked line
  std::string pending_;    // bytes that may begin a credential name
  std::string kept_;
  size_t total_ = 0;
};

// The whole text masked and cut as the trace shows it.
std::string TraceOf(std::string_view text, bool mask);

}  // namespace qrn::api
