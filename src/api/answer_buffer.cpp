#include "api/answer_buffer.hpp"

#include <algorithm>
#include <cstring>

#include "i18n/i18n.hpp"
#include "platform/platform.hpp"
#include "pr/pr.hpp"
#include "utils/utils.hpp"

namespace qrn::api {
namespace {

// The mapping grows by this much at least.
constexpr size_t kStep = size_t{2} << 20;
// Pages are made resident this far ahead of the bytes, in one call: a page
// fault per page costs more here than the call. Not further: pages made
// resident beyond the last byte of an answer of unknown length are memory
// (and the zeroing of it) spent for nothing.
constexpr size_t kPopulateStep = size_t{2} << 20;
// The renderer takes texts below 2 GiB; a larger answer is refused as it
// arrives rather than after filling memory with it.
constexpr size_t kMaxAnswer = (size_t{1} << 31) - 1;

size_t roundUp(size_t n) { return (n + kStep - 1) / kStep * kStep; }

[[noreturn]] void tooLarge() {
  throw utils::Unexpected("the answer is larger than " + std::to_string(kMaxAnswer) + " bytes, too large to render");
}

}  // namespace

AnswerBuffer::~AnswerBuffer() {
  stopChecker();
  if (map_ != nullptr) platform::UnmapMemory(map_, capacity_);
}

void AnswerBuffer::startChecker() {
  if (checker_.joinable() || json::AvailableCores() <= 1) return;
  published_ = size_;
  checker_ = std::thread([this] { checkLoop(); });
}

void AnswerBuffer::stopChecker() {
  if (!checker_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    last_ = true;
  }
  arrived_.notify_one();
  checker_.join();
}

void AnswerBuffer::checkLoop() {
  // Steps of at most this many bytes: the mapping waits for no longer to move.
  constexpr size_t kCheckStep = size_t{2} << 20;
  size_t checked = 0;
  for (;;) {
    size_t upTo;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      arrived_.wait(lock, [&] { return last_ || published_ >= checked + kCheckStep / 4; });
      if (last_) return;  // the rest is the rendering's
      upTo = published_;
    }
    while (checked < upTo) {
      checked = std::min(upTo, checked + kCheckStep);
      std::shared_lock<std::shared_mutex> reading(moving_);
      check_.Feed(std::string_view(map_, checked));
    }
    if (check_.Refused()) {
      tooDeep_ = check_.TooDeep();
      return;
    }
  }
}

json::AnswerCheck& AnswerBuffer::Check() {
  stopChecker();
  return check_;
}

void AnswerBuffer::mapAtLeast(size_t bytes) {
  const size_t capacity = roundUp(std::max(bytes, capacity_ * 2));
  const auto outOfMemory = [&] {
    throw utils::Unexpected("out of memory for an answer of " + std::to_string(bytes) + " bytes");
  };
  if (map_ == nullptr) {
    // Reserved, not committed: only the pages written become resident.
    void* m = platform::MapMemory(capacity);
    if (m == nullptr) outOfMemory();
    map_ = static_cast<char*>(m);
    std::memcpy(map_, small_.data(), small_.size());
    std::string().swap(small_);
  } else {
    // The kernel moves the pages themselves if the mapping cannot grow
    // where it is: the bytes are never copied. Not while they are checked.
    std::unique_lock<std::shared_mutex> moving(moving_);
    void* m = platform::RemapMemory(map_, capacity_, capacity);
    if (m == nullptr) outOfMemory();
    map_ = static_cast<char*>(m);
  }
  capacity_ = capacity;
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
  if (map_ != nullptr && size_ >= kChecked) startChecker();
  if (checker_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      published_ = size_;
    }
    arrived_.notify_one();
  } else {
    check_.Feed(View());
  }
  if (tooDeep_ || (!checker_.joinable() && check_.TooDeep())) {
    // Refused as it arrives: the rest of such an answer is not waited for.
    stopChecker();
    pr::Fail(i18n::GetP("error.json_parsing", {{"Response", Opening()}}));
  }
}

std::string AnswerBuffer::Opening() const {
  const std::string_view all = View();
  if (all.size() <= kOpening) return std::string(all);
  size_t cut = kOpening;
  // Not inside a UTF-8 sequence: back to the byte that starts it.
  while (cut > 0 && (static_cast<unsigned char>(all[cut]) & 0xC0) == 0x80 && kOpening - cut < 3) --cut;
  return std::string(all.substr(0, cut)) + "\xe2\x80\xa6";
}

std::string_view AnswerBuffer::View() const {
  return map_ != nullptr ? std::string_view(map_, size_) : std::string_view(small_);
}

}  // namespace qrn::api
