#pragma once
// Rendering of a JSON answer as the user sees it: the matches of a JSONPath
// expression, each as YAML, indented JSON or raw JSON (a text without its
// quotes).
#include <cstdio>
#include <string>
#include <string_view>

namespace qrn::json {

enum class Mode { Yaml, Json, RawJson };

struct RenderOptions {
  Mode mode = Mode::Yaml;
  std::string path = "$";  // JSONPath expression ("" means "$")
};

enum class RenderStatus { Ok, NotJson, BadPath };

// Renders a JSON body into `out` (appended) or into a stream, in blocks of
// 256 KiB (never a second copy of the rendering in memory). Nothing is written
// unless the status is Ok. A body of 2 GiB or more throws json::Unexpected.
// A body with anything but white space after its first JSON value is not
// JSON.
RenderStatus Render(std::string_view body, const RenderOptions& options, std::string& out);
RenderStatus RenderTo(std::string_view body, const RenderOptions& options, FILE* out);

// Whether `path` compiles as a JSONPath expression ("" counts as "$").
bool ValidPath(std::string_view path);

}  // namespace qrn::json
