/*
 * Looks up compiled-in messages by identifier and fills their placeholders. Lookups and membership
 * checks share one binary search over the sorted entry table, and a message that holds "{{" is
 * then expanded in a single left-to-right pass. An unknown key and a malformed template both come
 * back as the empty text, so callers can't tell them apart by the result.
 */
#include "i18n/i18n.hpp"

#include <algorithm>

#include "i18n/catalog_table.hpp"

namespace qrn::i18n {
namespace {

const detail::Entry* find(std::string_view key) {
  const auto* begin = detail::kEntries;
  const auto* end = detail::kEntries + detail::kEntryCount;
  // Relies on the entries being sorted by key in byte order; an entry out of place could be
  // missed.
  const auto* it =
      std::lower_bound(begin, end, key, [](const detail::Entry& e, std::string_view k) { return e.key < k; });
  return (it != end && it->key == key) ? it : nullptr;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isIdent(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

// Fills "{{.Name}}" actions (spaces inside the braces allowed). Anything else
// between braces is a template the catalog should not hold: fail as a whole.
bool fill(std::string_view text, const Data& data, std::string& out) {
  size_t i = 0;
  while (i < text.size()) {
    const size_t open = text.find("{{", i);
    if (open == std::string_view::npos) {
      out.append(text.substr(i));
      return true;
    }
    out.append(text.substr(i, open - i));
    // For "a {{ .File }}b", open is 2, the name spans 6 to 10, and scanning resumes at 13, on "b".
    size_t p = open + 2;
    while (p < text.size() && isSpace(text[p])) ++p;
    if (p >= text.size() || text[p] != '.') return false;
    ++p;
    const size_t nameStart = p;
    while (p < text.size() && isIdent(text[p])) ++p;
    if (p == nameStart) return false;
    const std::string_view name = text.substr(nameStart, p - nameStart);
    while (p < text.size() && isSpace(text[p])) ++p;
    // At the end of the text substr gives fewer than two characters, so an unclosed action fails
    // here too.
    if (text.substr(p, 2) != "}}") return false;
    i = p + 2;
    // The first pair wins when a name is given twice. Values are appended as they are, so braces
    // inside them aren't expanded.
    const auto it = std::find_if(data.begin(), data.end(), [&](const auto& kv) { return kv.first == name; });
    out.append(it == data.end() ? std::string_view("<no value>") : std::string_view(it->second));
  }
  return true;
}

}  // namespace

std::string GetP(std::string_view key, const Data& data) {
  const auto* e = find(key);
  if (e == nullptr) return {};
  if (e->text.find("{{") == std::string_view::npos) return std::string(e->text);
  std::string out;
  out.reserve(e->text.size() + 32);
  // Drops the part already filled, so no half-built message gets out.
  if (!fill(e->text, data, out)) return {};
  return out;
}

std::string Get(std::string_view key) { return GetP(key, {}); }

bool Has(std::string_view key) { return find(key) != nullptr; }

std::vector<std::string_view> Keys() {
  std::vector<std::string_view> keys;
  keys.reserve(detail::kEntryCount);
  for (size_t i = 0; i < detail::kEntryCount; ++i) keys.push_back(detail::kEntries[i].key);
  return keys;
}

}  // namespace qrn::i18n
