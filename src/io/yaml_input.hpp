#pragma once
// Request bodies written in YAML: one YAML document read as the JSON value
// it stands for, so that what qrn prints as YAML can be edited and sent back.
//
// The document is read as data, nothing more:
//  - mappings become objects with their members in the order written (a
//    name given twice is sent twice, as JSON allows: what qrn prints of
//    names that are not UTF-8 may repeat one), sequences arrays;
//  - a quoted or block scalar is a text, exactly as written (escapes
//    resolved);
//  - a plain scalar is a text unless it could read as something else in a
//    common YAML reader (json::YamlPlainReadsAsOther, the rule by which the
//    answers' writer quotes texts). Of those, null, ~ and an empty value
//    are null; true and false (also True, TRUE, False, FALSE) are booleans;
//    a JSON number is that number, its text sent as written (any size);
//    every other one (yes, 0x1F, 1_000, .5, 2024-01-02...) is refused
//    rather than guessed at;
//  - a member name is a text: a plain name that reads as another type
//    (null, 1, true) must be quoted, a mapping or a sequence is refused;
//  - anchors, aliases, tags and merge keys ("<<") are refused, and so are a
//    second document and a text that is not UTF-8.
// So whatever the writer prints reads back as the value that --json shows
// of the same answer.
#include <optional>
#include <string>
#include <string_view>

namespace qrn::io {

// Why and where a YAML text cannot be sent.
struct YamlInputError {
  int line = 1;        // from 1
  int column = 1;      // from 1, in characters
  std::string reason;  // the catalog's text
};

// Appends to `json` the compact JSON text of the one document of `yaml`, or
// returns why it cannot (then `json` may hold a part). A byte order mark at
// the start is skipped.
std::optional<YamlInputError> YamlToJson(std::string_view yaml, std::string& json);

}  // namespace qrn::io
