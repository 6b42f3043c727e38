#pragma once
// The body of a JSON answer while it arrives, kept whole for rendering.
//
// A large answer grows without ever being copied: its bytes live in an
// anonymous mapping (huge pages where the system gives them, so 100 MiB cost
// some fifty page faults instead of tens of thousands) that grows in place
// or is moved by the kernel's page tables (mremap), never by memcpy. The
// announced length (Content-Length) sizes it at once, capped: a server may
// announce more than it sends. Small answers stay in ordinary memory, where
// a huge page would cost more than the answer.
//
// Its nesting is followed as it arrives (NestingTracker): an answer that
// opens more arrays and objects than the parser accepts is refused at once,
// not after filling memory with an endless run of "[".
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qrn::api {

// How deep the brackets of a JSON text nest, followed piece by piece: "["
// and "{" outside strings open, "]" and "}" close, a string's escapes are
// skipped, and a string, an escape or the depth may run from one piece into
// the next. It checks nothing else: the parser judges the whole text.
class NestingTracker {
 public:
  // Takes the next piece; false once the text has nested deeper than the
  // parser accepts, and for every piece after.
  bool Feed(std::string_view piece);

 private:
  bool feedBytes(const char* p, const char* end);  // one byte at a time

  size_t depth_ = 0;
  bool inString_ = false;
  bool escaped_ = false;  // the last byte was a backslash inside a string
  bool refused_ = false;
};

class AnswerBuffer {
 public:
  AnswerBuffer() = default;
  ~AnswerBuffer();
  AnswerBuffer(const AnswerBuffer&) = delete;
  AnswerBuffer& operator=(const AnswerBuffer&) = delete;

  // The length the server announced: room for it is made now (at most
  // kMaxReserve; more is made as it arrives).
  void Expect(std::uint64_t length);
  // Appends a chunk; false once the answer nests deeper than the parser
  // accepts, when it is to be refused with Opening() rather than read on.
  // Throws utils::Unexpected when memory runs out.
  bool Append(std::string_view chunk);
  // What a refused answer's failure shows: its first kOpening bytes (cut
  // before a split UTF-8 sequence) followed by "…", or the whole answer
  // when shorter.
  std::string Opening() const;

  std::string_view View() const;
  size_t Size() const { return size_; }
  bool Empty() const { return size_ == 0; }

  // Answers up to this size stay in ordinary memory.
  static constexpr size_t kSmall = size_t{1} << 20;
  // The most an announced length reserves before the bytes are there.
  static constexpr size_t kMaxReserve = size_t{1} << 30;
  static constexpr size_t kOpening = 4096;

 private:
  void mapAtLeast(size_t bytes);

  std::string small_;
  char* map_ = nullptr;   // once the answer outgrows kSmall
  size_t capacity_ = 0;   // of map_
  size_t populated_ = 0;  // bytes of map_ made resident
  size_t size_ = 0;
  NestingTracker nesting_;
};

}  // namespace qrn::api
