// The YAML that qrn prints of an answer, read back as a request body, must
// be the value that --json shows of the same answer: the render tests, the
// generated answers, the recorded answer and the yaml_input fuzz target all
// go through this one check.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "io/yaml_input.hpp"
#include "json/json.hpp"
#include "json/render.hpp"
#include "utils/utils.hpp"

namespace qrn::testing {

// `body` is a JSON answer. Its YAML rendering is read by io::YamlToJson and
// compared with its --json rendering, both written again by the JSON writer
// (so numbers and bytes that are not UTF-8 as the writers normalise them),
// member order kept. What differs, or "" when they agree.
inline std::string YamlRoundTripFault(std::string_view body) {
  std::string yaml, shown;
  if (json::Render(body, {json::Mode::Yaml, "$"}, yaml) != json::RenderStatus::Ok ||
      json::Render(body, {json::Mode::Json, "$"}, shown) != json::RenderStatus::Ok)
    return "not an answer: " + utils::JsonQuote(body.substr(0, 2000));
  const std::string quotedYaml = "\nyaml: " + utils::JsonQuote(std::string_view(yaml).substr(0, 3000));
  std::string read;
  if (const auto e = io::YamlToJson(yaml, read))
    return "line " + std::to_string(e->line) + ", column " + std::to_string(e->column) + ": " + e->reason + quotedYaml;
  const std::optional<json::Document> back = json::TryParse(read, {.sortMembers = false});
  if (!back) return "not JSON: " + utils::JsonQuote(std::string_view(read).substr(0, 3000));
  const std::string got = json::ToCompactJsonText(back->Root());
  const std::string want = json::ToCompactJsonText(json::Parse(shown, {.sortMembers = false}).Root());
  if (got == want) return "";
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  const size_t from = at > 60 ? at - 60 : 0;
  return "differs at byte " + std::to_string(at) + "\nread:  " + got.substr(from, 160) +
         "\nshown: " + want.substr(from, 160) + quotedYaml;
}

}  // namespace qrn::testing
