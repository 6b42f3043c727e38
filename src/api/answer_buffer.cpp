#include "api/answer_buffer.hpp"

#include <sys/mman.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

bool NestingTracker::feedBytes(const char* p, const char* end) {
  for (; p < end; ++p) {
    const char c = *p;
    if (inString_) {
      if (escaped_) {
        escaped_ = false;
      } else if (c == '\\') {
        escaped_ = true;
      } else if (c == '"') {
        inString_ = false;
      }
    } else if (c == '"') {
      inString_ = true;
    } else if (c == '[' || c == '{') {
      if (++depth_ > json::detail::kMaxDepth) {
        refused_ = true;
        return false;
      }
    } else if ((c == ']' || c == '}') && depth_ > 0) {
      --depth_;
    }
  }
  return true;
}

bool NestingTracker::Feed(std::string_view piece) {
  if (refused_) return false;
  const char* p = piece.data();
  const char* const end = p + piece.size();
#if defined(__SSE2__)
  // Sixteen bytes at a time: where a block holds no backslash, its quotes
  // tell which bytes lie inside strings (a running parity of the quotes),
  // and its brackets outside strings move the depth by their counts. A
  // block with a backslash, or one whose brackets could take the depth
  // below zero or past the limit within it, goes byte by byte.
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
  const __m128i squareOpen = _mm_set1_epi8('['), curlyOpen = _mm_set1_epi8('{');
  const __m128i squareClose = _mm_set1_epi8(']'), curlyClose = _mm_set1_epi8('}');
  for (; end - p >= 16; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const unsigned quotes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, quote)));
    const unsigned escapes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, backslash)));
    const unsigned opens = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, squareOpen), _mm_cmpeq_epi8(v, curlyOpen))));
    const unsigned closes = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, squareClose), _mm_cmpeq_epi8(v, curlyClose))));
    if (escapes != 0 || escaped_) {
      if (!feedBytes(p, p + 16)) return false;
      continue;
    }
    if ((quotes | opens | closes) == 0) continue;
    // Bit i set: byte i lies inside a string (an opening quote counts as
    // inside, a closing one as outside; neither is a bracket).
    unsigned inside = quotes;
    inside ^= inside << 1;
    inside ^= inside << 2;
    inside ^= inside << 4;
    inside ^= inside << 8;
    if (inString_) inside = ~inside;
    inside &= 0xFFFFu;
    const unsigned opened = static_cast<unsigned>(__builtin_popcount(opens & ~inside));
    const unsigned closed = static_cast<unsigned>(__builtin_popcount(closes & ~inside));
    if ((closed != 0 && depth_ < 16) || depth_ + opened > json::detail::kMaxDepth) {
      if (!feedBytes(p, p + 16)) return false;
      continue;
    }
    depth_ = depth_ + opened - closed;
    if (__builtin_popcount(quotes) & 1) inString_ = !inString_;
  }
#endif
  return feedBytes(p, end);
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
