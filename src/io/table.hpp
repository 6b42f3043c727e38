#pragma once
// Answers as tables (--table), for the eyes: one line per element of a list,
// columns aligned. A list of objects prints a header line, then a line per
// element (a list of objects none of which has a scalar member, as YAML);
// a list of texts or numbers one value a line; an object its members and
// their values. Anything else prints as YAML.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"

namespace qrn::io {

struct TableOptions {
  // The columns as typed with --columns ("name", "owner.login"); empty: every
  // member whose value is a scalar in any element, in the order first seen
  // (an element without one of them shows an empty cell).
  std::vector<std::string> columns;
  // Where the warning line for a column of `columns` that no element has
  // goes (one line, no newline); unset: standard error.
  std::function<void(const std::string& line)> warn = nullptr;
  // The terminal's width: a wider table has its widest columns cut, each to
  // no fewer than 8 characters, a cut cell ending in "…". 0: nothing is cut
  // (a file, a pipe).
  size_t width = 0;
};

// The --columns text as a list: names between commas, white space around
// them dropped, empty ones left out.
std::vector<std::string> ColumnsOf(std::string_view text);

// Appends the rendering of one match to `out`; when `flush` is set, it is
// handed `out` whenever that holds a megabyte or more (and empties it), so a
// large answer is written in blocks, never held twice.
void AppendTable(json::Node match, const TableOptions& options, std::string& out,
                 const std::function<void(std::string&)>& flush = nullptr);

// What a cell shows of a text: control characters, C1 controls, the
// bidirectional overrides and isolates and bytes that are not UTF-8 as
// visible escapes ("\n", "\x1b", "\u202e", "\xff"), so that a cell stays on
// its line and shows what it holds.
std::string CellText(std::string_view text);

// The columns a text takes on a terminal: one per character, two for the
// wide characters of East Asian scripts, none for combining marks.
size_t DisplayWidth(std::string_view text);

}  // namespace qrn::io
