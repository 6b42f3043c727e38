// The rendering entry points: parse, select, write each match.
#include "json/render.hpp"

#include <cstdint>
#include <optional>

#include "json/internal.hpp"
#include "json/json.hpp"
#include "json/jsonpath.hpp"
#include "utils/utils.hpp"

namespace qrn::json {

using namespace detail;

namespace {

void renderMatch(const Document& doc, uint64_t w, Mode mode, OutBuf& out) {
  switch (mode) {
    case Mode::Yaml: WriteYaml(doc, w, out); return;
    case Mode::Json: WriteJson(doc, w, out); break;
    case Mode::RawJson:
      if (IsStringTag(TagOf(w))) {
        // The JSON text without its first and last double quote.
        std::string scratch;
        WriteJsonStringContent(DecodedOf(doc.text(), w, scratch), out);
      } else {
        WriteJson(doc, w, out);
      }
      break;
  }
  out.Put('\n');
}

RenderStatus renderInto(std::string_view body, const RenderOptions& options, OutBuf& out) {
  if (body.size() > kMaxText)
    throw utils::Unexpected("the answer (" + std::to_string(body.size()) + " bytes) is too large to render");
  std::optional<Document> doc = TryParse(body);
  if (!doc) return RenderStatus::NotJson;
  std::optional<JsonPath> path = JsonPath::Compile(options.path.empty() ? "$" : options.path);
  if (!path) return RenderStatus::BadPath;
  if (path->IsRoot()) {
    renderMatch(*doc, doc->Root().word(), options.mode, out);
  } else {
    path->ForEach(doc->Root(), [&](Node n) { renderMatch(*doc, n.word(), options.mode, out); });
  }
  return RenderStatus::Ok;
}

}  // namespace

RenderStatus Render(std::string_view body, const RenderOptions& options, std::string& out) {
  OutBuf buf;
  RenderStatus s = renderInto(body, options, buf);
  if (s == RenderStatus::Ok) out += buf.Take();
  return s;
}

RenderStatus RenderTo(std::string_view body, const RenderOptions& options, FILE* out) {
  OutBuf buf(out);
  RenderStatus s = renderInto(body, options, buf);
  if (s == RenderStatus::Ok) buf.Flush();
  return s;
}

bool ValidPath(std::string_view path) { return JsonPath::Compile(path.empty() ? "$" : path).has_value(); }

}  // namespace qrn::json
