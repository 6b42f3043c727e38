#pragma once
// Rendering of a JSON answer as the user sees it: the matches of a JSONPath
// expression, each as YAML, indented JSON or raw JSON (a text without its
// quotes).
#include <cstdio>
#include <memory>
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

namespace detail {
struct CheckState;
}

// The validating pass over an answer while it arrives: Feed it the answer
// so far after each piece, and only the last piece is left to check when
// the whole answer is rendered (RenderTo). An answer that is not JSON, or
// nests deeper than the limit, is known at the byte where it fails.
class AnswerCheck {
 public:
  AnswerCheck();
  ~AnswerCheck();
  AnswerCheck(const AnswerCheck&) = delete;
  AnswerCheck& operator=(const AnswerCheck&) = delete;

  // `text` is all of the answer so far (the bytes fed before, and more).
  void Feed(std::string_view text);
  // Already known not to be JSON; TooDeep: because it nests too deep.
  bool Refused() const;
  bool TooDeep() const;

  detail::CheckState& state() { return *state_; }

 private:
  std::unique_ptr<detail::CheckState> state_;
};

// The cores this process may run on (its affinity: taskset, cgroups).
size_t AvailableCores();

// `checked`, when given, was fed this body as it arrived. A large answer is
// written by as many threads as there are cores (the same bytes).
RenderStatus RenderTo(std::string_view body, const RenderOptions& options, FILE* out, AnswerCheck* checked = nullptr);

// Whether `path` compiles as a JSONPath expression ("" counts as "$").
bool ValidPath(std::string_view path);

}  // namespace qrn::json
