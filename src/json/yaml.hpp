#pragma once
// YAML text rules, shared by the answer rendering (2-space
// indentation) and the configuration file writer (4-space indentation).
//
// Every function here takes a text that is expected to be UTF-8. A byte that
// is not part of a valid UTF-8 sequence is written as U+FFFD, so the result is
// always valid UTF-8 (and valid YAML).
#include <string>
#include <string_view>

namespace qrn::json {

// How a text is written in YAML (texts, both member names and values, are
// written plain unless a rule says otherwise):
//  - Plain: as it is;
//  - DoubleQuoted: in double quotes with the double-quote escapes;
//  - Literal: literal block style ("|-", "|" or "|+" and the lines below).
enum class ScalarStyle { Plain, DoubleQuoted, Literal };

// The style `text` is written in: double quotes when a text without line
// break could read as something else in any common YAML reader, 1.1 or 1.2
// (null, a boolean, a number with "_" or "," anywhere, a date or time, the
// value or merge key, a Ruby symbol) or holds characters YAML gives a
// meaning; literal block for a text with line breaks, unless it needs
// escapes.
ScalarStyle YamlStyleOf(std::string_view text);

// Whether `text`, written plain, could read as something else than a text
// in a common YAML reader (null, a boolean, a number, a date or time, the
// value or merge key): the first rule of YamlStyleOf. A reader of YAML
// written by hand uses it to tell which plain scalars it cannot take as
// texts without a guess.
bool YamlPlainReadsAsOther(std::string_view text);

// Appends `text` as a YAML scalar in the style YamlStyleOf gives it:
//  - Plain and DoubleQuoted: the scalar alone, no line break;
//  - Literal: the header ("|-", "|" or "|+"), a line break, then every line of
//    the text preceded by `indent` spaces (an empty line gets no spaces) and
//    followed by a line break; so the result always ends with a line break.
// `indent` is the column of the content lines of a literal block: the column
// of the member (or "- " of the element) plus one indentation step.
//
// Typical use for a member `name: value` at column c with step s:
//   out.append(c, ' '); AppendYamlKey(out, name, c, s); out += ' ';
//   AppendYamlScalar(out, value, c + s); if (!out.ends_with('\n')) out += '\n';
// (use YamlStyleOf(value) == ScalarStyle::Literal instead of ends_with when
// `out` may have held a line break before).
void AppendYamlScalar(std::string& out, std::string_view text, int indent);

// Appends `name` as the name of a member written at column `column` (the
// caller has already written the `column` spaces), followed by ":":
//  - Plain / DoubleQuoted: `name:` or `"name":`, unless that one-line form
//    is longer than 1024 bytes (YAML readers refuse longer one-line keys):
//    then "? " and the name, a line break, `column` spaces and ":";
//  - Literal: "? " and the literal block (content at column + step), then
//    `column` spaces and ":" on a line of their own.
// The caller then writes " value" and a line break for a scalar value, or a
// line break and the nested lines at column + step.
void AppendYamlKey(std::string& out, std::string_view name, int column, int step);

// Appends the double-quoted form of `text` (quotes included) with the
// double-quote escapes, whatever its style would be.
void AppendYamlDoubleQuoted(std::string& out, std::string_view text);

// The YAML text of a JSON text (the `yaml` conversion): token by
// token, so member order, duplicate members and the written form of numbers
// are kept as they are in `json`. Ends with a line break. Throws
// json::Unexpected when `json` is not one JSON value.
std::string Yaml(std::string_view json);

}  // namespace qrn::json
