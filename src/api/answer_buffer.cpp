#include "api/answer_buffer.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>

#include "json/internal.hpp"
#include "utils/utils.hpp"

namespace qrn::api {
namespace {

constexpr size_t kHugePage = size_t{2} << 20;
// Pages are made resident this far ahead of the bytes, in one call: a page
// fault per huge page costs more here than the call. Not further: pages made
// resident beyond the last byte of an answer of unknown length are memory
// (and the zeroing of it) spent for nothing.
constexpr size_t kPopulateStep = size_t{2} << 20;
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif
// The renderer takes texts below 2 GiB; a larger answer is refused as it
// arrives rather than after filling memory with it.
constexpr size_t kMaxAnswer = (size_t{1} << 31) - 1;

size_t roundUp(size_t n) { return (n + kHugePage - 1) / kHugePage * kHugePage; }

[[noreturn]] void tooLarge() {
  throw utils::Unexpected("the answer is larger than " + std::to_string(kMaxAnswer) + " bytes, too large to render");
}

}  // namespace

AnswerBuffer::~AnswerBuffer() {
  if (map_ != nullptr) munmap(map_, capacity_);
}

void AnswerBuffer::mapAtLeast(size_t bytes) {
  const size_t capacity = roundUp(std::max(bytes, capacity_ * 2));
  void* m;
  if (map_ == nullptr) {
    // Reserved, not committed: only the pages written become resident.
    m = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  } else {
    // The kernel moves the pages themselves if the mapping cannot grow
    // where it is: the bytes are never copied.
    m = mremap(map_, capacity_, capacity, MREMAP_MAYMOVE);
  }
  if (m == MAP_FAILED) throw utils::Unexpected("out of memory for an answer of " + std::to_string(bytes) + " bytes");
  madvise(m, capacity, MADV_HUGEPAGE);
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

bool NestingTracker::Feed(std::string_view piece) {
  if (refused_) return false;
  const char* p = piece.data();
  const char* const end = p + piece.size();
  const char* quote = nullptr;  // the next '"' at or after p inside a string, once looked for
  while (p < end) {
    if (inString_) {
      if (escaped_) {
        escaped_ = false;
        ++p;
        continue;
      }
      // To the end of the string or its next escape: long strings are most
      // of a large answer, and memchr crosses them many bytes at a time.
      if (quote == nullptr || quote < p) {
        quote = static_cast<const char*>(std::memchr(p, '"', static_cast<size_t>(end - p)));
        if (quote == nullptr) quote = end;
      }
      if (const void* bs = std::memchr(p, '\\', static_cast<size_t>(quote - p))) {
        p = static_cast<const char*>(bs) + 1;
        escaped_ = true;
      } else {
        p = quote == end ? end : quote + 1;
        inString_ = quote == end;
      }
      continue;
    }
    switch (*p++) {
      case '"': inString_ = true; break;
      case '[':
      case '{':
        if (++depth_ > json::detail::kMaxDepth) {
          refused_ = true;
          return false;
        }
        break;
      case ']':
      case '}':
        if (depth_ > 0) --depth_;
        break;
      default: break;
    }
  }
  return true;
}

bool AnswerBuffer::Append(std::string_view chunk) {
  if (chunk.size() > kMaxAnswer - size_) tooLarge();
  const size_t needed = size_ + chunk.size();
  if (map_ == nullptr && needed <= kSmall) {
    small_.append(chunk);
  } else {
    if (needed > capacity_) mapAtLeast(needed);
    if (needed > populated_) {
      const size_t until = std::min(capacity_, roundUp(needed + kPopulateStep));
      // Older kernels lack the call: the pages then come one fault at a time.
      madvise(map_ + populated_, until - populated_, MADV_POPULATE_WRITE);
      populated_ = until;
    }
    std::memcpy(map_ + size_, chunk.data(), chunk.size());
  }
  size_ = needed;
  return nesting_.Feed(chunk);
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
