#pragma once
// The compiled message catalog: identifiers sorted in byte order.
#include <cstddef>
#include <string_view>

namespace qrn::i18n::detail {
struct Entry {
  std::string_view key;
  std::string_view text;
};
extern const Entry kEntries[];
extern const std::size_t kEntryCount;
}  // namespace qrn::i18n::detail
