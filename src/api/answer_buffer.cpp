#include "api/answer_buffer.hpp"

#include <algorithm>
#include <cstring>

#include "platform/platform.hpp"
#include "utils/utils.hpp"

namespace qrn::api {
namespace {

constexpr size_t kHugePage = size_t{2} << 20;
// Pages are made resident this far ahead of the bytes, in one call: a page
// fault per huge page costs more here than the call. Not further: pages made
// resident beyond the last byte of an answer of unknown length are memory
// (and the zeroing of it) spent for nothing.
constexpr size_t kPopulateStep = size_t{2} << 20;
// The renderer takes texts below 2 GiB; a larger answer is refused as it
// arrives rather than after filling memory with it.
constexpr size_t kMaxAnswer = (size_t{1} << 31) - 1;

size_t roundUp(size_t n) { return (n + kHugePage - 1) / kHugePage * kHugePage; }

[[noreturn]] void tooLarge() {
  throw utils::Unexpected("the answer is larger than " + std::to_string(kMaxAnswer) + " bytes, too large to render");
}

}  // namespace

AnswerBuffer::~AnswerBuffer() {
  if (map_ != nullptr) platform::UnmapMemory(map_, capacity_);
}

void AnswerBuffer::mapAtLeast(size_t bytes) {
  const size_t capacity = roundUp(std::max(bytes, capacity_ * 2));
  void* m;
  if (map_ == nullptr) {
    // Reserved, not committed: only the pages written become resident.
    m = platform::MapMemory(capacity);
  } else {
    // The kernel moves the pages themselves if the mapping cannot grow
    // where it is: the bytes are never copied.
    m = platform::RemapMemory(map_, capacity_, capacity);
  }
  if (m == nullptr) throw utils::Unexpected("out of memory for an answer of " + std::to_string(bytes) + " bytes");
  platform::AdviseHugePages(m, capacity);
  const bool first = map_ == nullptr;
  map_ = static_cast<char*>(m);
  capacity_ = capacity;
  if (first) {
    std::memcpy(map_, small_.data(), small_.size());
    std::string().swap(small_);
  }
}

void AnswerBuffer::Expect(std::uint64_t length) {
  if (length <= kSmall) {
    small_.reserve(static_cast<size_t>(length));
  } else if (map_ == nullptr || capacity_ < length) {
    mapAtLeast(static_cast<size_t>(std::min<std::uint64_t>(length, kMaxReserve)));
  }
}

void AnswerBuffer::Append(std::string_view chunk) {
  if (chunk.size() > kMaxAnswer - size_) tooLarge();
  const size_t needed = size_ + chunk.size();
  if (map_ == nullptr && needed <= kSmall) {
    small_.append(chunk);
  } else {
    if (needed > capacity_) mapAtLeast(needed);
    if (needed > populated_) {
      const size_t until = std::min(capacity_, roundUp(needed + kPopulateStep));
      // Older kernels lack the call: the pages then come one fault at a time.
      platform::PopulateMemory(map_ + populated_, until - populated_);
      populated_ = until;
    }
    std::memcpy(map_ + size_, chunk.data(), chunk.size());
  }
  size_ = needed;
}

std::string_view AnswerBuffer::View() const {
  return map_ != nullptr ? std::string_view(map_, size_) : std::string_view(small_);
}

}  // namespace qrn::api
