#pragma once
// The body of a JSON answer while it arrives, kept whole for rendering.
//
// A large answer grows without ever being copied: its bytes live in an
// anonymous mapping that grows in place or is moved by the kernel's page
// tables (mremap), never by memcpy. The announced length (Content-Length)
// sizes it at once, capped: a server may announce more than it sends. Small
// answers stay in ordinary memory. Ordinary pages, not huge ones: a virtual
// machine that hands idle huge pages back to its host makes their first
// touch after a few idle seconds cost far more than that of ordinary pages
// (bench/README.md, "Huge pages or not").
//
// Each piece runs through the validating pass as it arrives (json::
// AnswerCheck): the rendering then has only the last piece left to check,
// and an answer nested deeper than JSON answers may is refused at once.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/render.hpp"

namespace qrn::api {

class AnswerBuffer {
 public:
  AnswerBuffer() = default;
  ~AnswerBuffer();
  AnswerBuffer(const AnswerBuffer&) = delete;
  AnswerBuffer& operator=(const AnswerBuffer&) = delete;

  // The length the server announced: room for it is made now (at most
  // kMaxReserve; more is made as it arrives).
  void Expect(std::uint64_t length);
  // Appends a chunk, and runs the validating pass over it. Throws
  // utils::Unexpected when memory runs out; ends the command with
  // "error.json_parsing" (the first 4 KiB of what arrived, then "…") as soon
  // as the answer nests deeper than JSON answers may.
  void Append(std::string_view chunk);
  // The validating pass so far, for the rendering (io::AdaptTo).
  json::AnswerCheck& Check() { return check_; }

  std::string_view View() const;
  size_t Size() const { return size_; }
  bool Empty() const { return size_ == 0; }

  // Answers up to this size stay in ordinary memory.
  static constexpr size_t kSmall = size_t{1} << 20;
  // The most an announced length reserves before the bytes are there.
  static constexpr size_t kMaxReserve = size_t{1} << 30;

 private:
  void mapAtLeast(size_t bytes);

  std::string small_;
  char* map_ = nullptr;   // once the answer outgrows kSmall
  size_t capacity_ = 0;   // of map_
  size_t populated_ = 0;  // bytes of map_ made resident
  size_t size_ = 0;
  json::AnswerCheck check_;
};

}  // namespace qrn::api
