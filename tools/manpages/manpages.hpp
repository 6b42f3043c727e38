#pragma once
// Manual pages (groff man macros) of the command tree: the text of each page
// and the escaping of description texts into groff input.
#include <map>
#include <string>
#include <string_view>

#include "qrn/doc/doc.hpp"

namespace qrn::manpages {

// Text for a groff input line: backslashes and hyphens escaped (every "-" is
// one a reader may type), characters beyond ASCII as named code points,
// control characters dropped.
std::string Escape(std::string_view text);

// A description as groff input lines: paragraphs at blank lines, lines that
// start with white space (examples, addresses) kept as they are in an
// indented block, everything else filled; no line starts with a request
// character. Inside a list item (`item`) paragraphs keep the item's indent.
std::string Prose(std::string_view text, bool item);

// Every page of the tree by name ("qrn", "qrn-dm-admin-roles"), dated `date`
// ("YYYY-MM-DD", or empty for no date). Throws when two commands would share
// a page name.
std::map<std::string, std::string> Pages(const commands::doc::DocCommand& tree, const std::string& date);

}  // namespace qrn::manpages
