// The rendering entry points: parse, select, write each match.
#include "json/render.hpp"

#include <cstdint>
#include <optional>

#include "json/internal.hpp"
#include "json/json.hpp"
#include "json/jsonpath.hpp"
#include "json/text_walk.hpp"

namespace qrn::json {

using namespace detail;

namespace {

// One match in the mode asked for. A new mode is one more case here and a
// writer that takes either walk.
template <class Walk>
void renderMatch(Walk& walk, uint64_t w, Mode mode, OutBuf& out) {
  switch (mode) {
    case Mode::Yaml: WriteYaml(walk, w, out); return;
    case Mode::Json: WriteJson(walk, w, out); break;
    case Mode::RawJson:
      if (IsStringTag(TagOf(w))) {
        // The JSON text without its first and last double quote.
        std::string scratch;
        WriteJsonStringContent(DecodedOf(walk.text(), w, scratch), out);
      } else {
        WriteJson(walk, w, out);
      }
      break;
  }
  out.Put('\n');
}

}  // namespace

namespace detail {

RenderStatus RenderInto(std::string_view body, const RenderOptions& options, OutBuf& out, RenderWay way, Isa isa) {
  if (body.size() > kMaxText)
    throw Unexpected("the answer (" + std::to_string(body.size()) + " bytes) is too large to render");
  std::optional<JsonPath> path = JsonPath::Compile(options.path.empty() ? "$" : options.path);
  if (path && path->IsRoot() && way != RenderWay::Tree) {
    // The whole answer: written from its text once it is known to be JSON,
    // with no document (whose nodes would take about 60 % of the answer's
    // size again).
    if (!Valid(body, isa)) return RenderStatus::NotJson;
    TextWalk walk(body, isa);
    renderMatch(walk, walk.Root(), options.mode, out);
    return RenderStatus::Ok;
  }
  std::optional<Document> doc = TryParse(body);
  if (!doc) return RenderStatus::NotJson;
  if (!path) return RenderStatus::BadPath;
  TreeWalk walk(*doc);
  path->ForEach(doc->Root(), [&](Node n) { renderMatch(walk, n.word(), options.mode, out); });
  return RenderStatus::Ok;
}

}  // namespace detail

RenderStatus Render(std::string_view body, const RenderOptions& options, std::string& out) {
  OutBuf buf;
  RenderStatus s = RenderInto(body, options, buf);
  if (s == RenderStatus::Ok) out += buf.Take();
  return s;
}

RenderStatus RenderTo(std::string_view body, const RenderOptions& options, FILE* out) {
  OutBuf buf(out);
  RenderStatus s = RenderInto(body, options, buf);
  if (s == RenderStatus::Ok) buf.Flush();
  return s;
}

bool ValidPath(std::string_view path) { return JsonPath::Compile(path.empty() ? "$" : path).has_value(); }

}  // namespace qrn::json
