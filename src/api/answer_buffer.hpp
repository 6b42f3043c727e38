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
// and an answer nested deeper than JSON answers may is refused at once. For
// a large answer on a machine with more than one core the pass runs on a
// thread of its own, beside the receiving one: the mapping is only moved
// (mremap) while that thread is between two steps.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>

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
  // The validating pass so far, for the rendering (io::AdaptTo), once the
  // whole answer has arrived (its thread, if any, is then stopped).
  json::AnswerCheck& Check();
  // What a refused answer's failure shows: its first kOpening bytes (cut
  // before a split UTF-8 sequence) followed by "…", or the whole answer
  // when shorter.
  std::string Opening() const;

  std::string_view View() const;
  size_t Size() const { return size_; }
  bool Empty() const { return size_ == 0; }

  // Answers up to this size stay in ordinary memory.
  static constexpr size_t kSmall = size_t{1} << 20;
  // From this size on the validating pass runs on a thread of its own.
  static constexpr size_t kChecked = size_t{4} << 20;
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
  json::AnswerCheck check_;

  // The validating pass on a thread of its own: it checks the bytes up to
  // published_, holding moving_ shared while it reads them.
  void startChecker();
  void stopChecker();
  void checkLoop();
  std::thread checker_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  size_t published_ = 0;
  bool last_ = false;
  std::shared_mutex moving_;
  std::atomic<bool> tooDeep_{false};
};

}  // namespace qrn::api
