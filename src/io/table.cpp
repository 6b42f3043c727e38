#include "io/table.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_set>

#include "i18n/i18n.hpp"
#include "pr/pr.hpp"

namespace qrn::io {
namespace {

constexpr size_t kMinCut = 8;
constexpr std::string_view kEllipsis = "\xe2\x80\xa6";  // "…"
constexpr size_t kGap = 2;
constexpr size_t kBlock = 1 << 20;

// The code point of the UTF-8 sequence at `s[i]` and its length; length 0
// for a byte that starts no well-formed sequence.
std::pair<uint32_t, size_t> decode(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return {c, 1};
  size_t len = 0;
  uint32_t cp = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
  } else {
    return {0, 0};
  }
  if (i + len > s.size()) return {0, 0};
  for (size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return {0, 0};
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
    return {0, 0};
  return {cp, len};
}

bool wide(uint32_t cp) {
  return (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0x303E) || (cp >= 0x3041 && cp <= 0x33FF) ||
         (cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xA000 && cp <= 0xA4CF) ||
         (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFE30 && cp <= 0xFE4F) ||
         (cp >= 0xFF00 && cp <= 0xFF60) || (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x1F300 && cp <= 0x1F64F) ||
         (cp >= 0x1F900 && cp <= 0x1F9FF) || (cp >= 0x20000 && cp <= 0x3FFFD);
}

bool combining(uint32_t cp) {
  return (cp >= 0x0300 && cp <= 0x036F) || (cp >= 0x1AB0 && cp <= 0x1AFF) || (cp >= 0x1DC0 && cp <= 0x1DFF) ||
         (cp >= 0x20D0 && cp <= 0x20FF) || (cp >= 0xFE20 && cp <= 0xFE2F) || cp == 0x200B || cp == 0x200C ||
         cp == 0x200D || cp == 0xFE0F;
}

// The first part of `text` that fits in `width` columns.
std::string_view fitting(std::string_view text, size_t width) {
  size_t used = 0, i = 0;
  while (i < text.size()) {
    const auto [cp, len] = decode(text, i);
    const size_t w = len == 0 ? 1 : combining(cp) ? 0 : wide(cp) ? 2 : 1;
    if (used + w > width) break;
    used += w;
    i += len == 0 ? 1 : len;
  }
  return text.substr(0, i);
}

// A member by name, or a path of names into nested objects ("owner.login"):
// the whole name first, so a member whose name holds a dot is found too.
std::optional<json::Node> lookup(json::Node object, std::string_view name) {
  if (!object.IsObject()) return std::nullopt;
  if (auto n = object.Get(name)) return n;
  const size_t dot = name.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  for (size_t at = dot; at != std::string_view::npos; at = name.find('.', at + 1)) {
    if (auto n = object.Get(name.substr(0, at))) {
      if (auto deeper = lookup(*n, name.substr(at + 1))) return deeper;
    }
  }
  return std::nullopt;
}

bool scalar(json::Node n) { return !n.IsArray() && !n.IsObject(); }

// The columns of a list of objects without --columns: the members of all
// its items whose value is a scalar, in the order first seen (each item's
// members in their order, an item's new ones after those of the items
// before it).
std::vector<std::string> scalarMembers(json::Node list) {
  std::vector<std::string> columns;
  std::unordered_set<std::string> seen;
  for (size_t i = 0; i < list.Size(); ++i) {
    const json::Node item = list[i];
    for (size_t m = 0; m < item.Size(); ++m) {
      if (!scalar(item[m])) continue;
      std::string name = item.Name(m);
      if (seen.insert(name).second) columns.push_back(std::move(name));
    }
  }
  return columns;
}

// One warning line for each column of --columns that no item of `list`
// has: a name typed wrong would otherwise show as an empty column only.
void warnMissing(json::Node list, const std::vector<std::string>& columns, const TableOptions& options) {
  for (const std::string& column : columns) {
    bool found = false;
    for (size_t i = 0; i < list.Size() && !found; ++i) found = lookup(list[i], column).has_value();
    if (found) continue;
    const std::string line = i18n::GetP("misc.table_column_missing", {{"Column", pr::InlineText(column)}});
    if (options.warn) {
      options.warn(line);
    } else {
      pr::Err(line + "\n");
    }
  }
}

// What a cell shows of a value (nothing for a missing one).
std::string cell(const std::optional<json::Node>& n) {
  if (!n || n->IsNull()) return "";
  if (n->IsObject()) return "{" + std::string(kEllipsis) + "}";
  if (n->IsArray()) return "[" + std::string(kEllipsis) + "]";
  if (n->IsString()) return CellText(n->AsString());
  return json::ToCompactJsonText(*n);
}

// A table as cells made on demand: a large answer is walked twice (the
// widths, then the lines) rather than held as a second copy in cells.
struct Grid {
  size_t rows = 0, columns = 0;
  std::function<std::string(size_t row, size_t column)> cell;
};

// Lays out the grid: widths, cuts to `width`, two spaces between columns;
// `out` is handed to `flush` whenever it holds a megabyte or more.
void layout(const Grid& g, size_t width, std::string& out, const std::function<void(std::string&)>& flush) {
  if (g.rows == 0 || g.columns == 0) return;
  std::vector<size_t> widths(g.columns, 0);
  for (size_t r = 0; r < g.rows; ++r)
    for (size_t c = 0; c < g.columns; ++c) widths[c] = std::max(widths[c], DisplayWidth(g.cell(r, c)));
  if (width > 0) {
    size_t total = (g.columns - 1) * kGap;
    for (const size_t w : widths) total += w;
    // The widest columns give way first, none below 8 characters.
    while (total > width) {
      const auto widest = std::max_element(widths.begin(), widths.end());
      if (*widest <= kMinCut) break;
      --*widest;
      --total;
    }
  }
  for (size_t r = 0; r < g.rows; ++r) {
    const size_t start = out.size();
    for (size_t c = 0; c < g.columns; ++c) {
      std::string text = g.cell(r, c);
      size_t shown = DisplayWidth(text);
      if (shown > widths[c]) {
        text = std::string(fitting(text, widths[c] - 1)) + std::string(kEllipsis);
        shown = DisplayWidth(text);
      }
      out += text;
      if (c + 1 < g.columns) out.append(widths[c] - shown + kGap, ' ');
    }
    while (out.size() > start && out.back() == ' ') out.pop_back();
    out += '\n';
    if (out.size() >= kBlock && flush) flush(out);
  }
}

}  // namespace

std::vector<std::string> ColumnsOf(std::string_view text) {
  std::vector<std::string> out;
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find(',', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view name = text.substr(start, end - start);
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    if (!name.empty()) out.emplace_back(name);
    start = end + 1;
  }
  return out;
}

std::string CellText(std::string_view text) {
  // A cell is one line: a value shown inside a line of the program's own.
  return pr::InlineText(text);
}

size_t DisplayWidth(std::string_view text) {
  size_t w = 0;
  for (size_t i = 0; i < text.size();) {
    const auto [cp, len] = decode(text, i);
    if (len == 0) {
      ++w;
      ++i;
      continue;
    }
    w += combining(cp) ? 0 : wide(cp) ? 2 : 1;
    i += len;
  }
  return w;
}

void AppendTable(json::Node match, const TableOptions& options, std::string& out,
                 const std::function<void(std::string&)>& flush) {
  if (match.IsArray()) {
    const size_t n = match.Size();
    bool objects = n > 0, scalars = n > 0;
    for (size_t i = 0; i < n; ++i) {
      objects = objects && match[i].IsObject();
      scalars = scalars && scalar(match[i]);
    }
    if (objects || (n == 0 && !options.columns.empty())) {
      std::vector<std::string> columns = options.columns;
      if (columns.empty()) {
        columns = scalarMembers(match);
      } else if (n > 0) {
        warnMissing(match, columns, options);
      }
      // Objects none of which has a scalar member have no column to show:
      // they print as YAML, as other answers do.
      if (!columns.empty()) {
        const Grid grid{n + 1, columns.size(), [&](size_t r, size_t c) {
                          return r == 0 ? CellText(columns[c]) : cell(lookup(match[r - 1], columns[c]));
                        }};
        return layout(grid, options.width, out, flush);
      }
    }
    if (scalars) {
      for (size_t i = 0; i < n; ++i) {
        std::string value = cell(match[i]);
        if (options.width > kMinCut && DisplayWidth(value) > options.width)
          value = std::string(fitting(value, options.width - 1)) + std::string(kEllipsis);
        out += value;
        out += '\n';
        if (out.size() >= kBlock && flush) flush(out);
      }
      return;
    }
    if (n == 0) return;
  } else if (match.IsObject()) {
    const Grid grid{match.Size() + 1, 2, [&](size_t r, size_t c) {
                      if (r == 0) return std::string(c == 0 ? "member" : "value");
                      return c == 0 ? CellText(match.Name(r - 1)) : cell(match[r - 1]);
                    }};
    return layout(grid, options.width, out, flush);
  }
  out += json::ToYamlText(match);
}

}  // namespace qrn::io
