// The rendering entry points: parse, select, write each match.
#include "json/render.hpp"

#include <cstdint>
#include <memory>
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
void renderMatch(Walk& walk, uint64_t w, Mode mode, OutBuf& out, ParallelSlices* parallel = nullptr) {
  switch (mode) {
    case Mode::Yaml: WriteYaml(walk, w, out, YamlOptions{.parallel = parallel}); return;
    case Mode::Json: WriteJson(walk, w, out, JsonStyle{.parallel = parallel}); break;
    case Mode::RawJson:
      if (IsStringTag(TagOf(w))) {
        // The JSON text without its first and last double quote.
        std::string scratch;
        WriteJsonStringContent(DecodedOf(walk.text(), w, scratch), out);
      } else {
        WriteJson(walk, w, out, JsonStyle{.parallel = parallel});
      }
      break;
  }
  out.Put('\n');
}

}  // namespace

namespace detail {

RenderStatus RenderInto(std::string_view body, const RenderOptions& options, OutBuf& out, RenderWay way, Isa isa,
                        CheckState* checked, const ParallelOptions& parallel) {
  if (body.size() > kMaxText)
    throw Unexpected("the answer (" + std::to_string(body.size()) + " bytes) is too large to render");
  std::optional<JsonPath> path = JsonPath::Compile(options.path.empty() ? "$" : options.path);
  if (path && path->IsRoot() && way != RenderWay::Tree) {
    // The whole answer: written from its text once it is known to be JSON,
    // with no document (whose nodes would take about 60 % of the answer's
    // size again). The validating pass has mostly run as the answer
    // arrived (`checked`); what it noted cuts a large array into slices
    // that several threads write.
    CheckState own;
    if (checked == nullptr) {
      own.isa = isa;
      checked = &own;
    }
    checked->Finish(body);
    if (checked->verdict != CheckState::kJson) return RenderStatus::NotJson;
    TextWalk walk(body, isa);
    const std::unique_ptr<ParallelSlices> slices = ParallelSlices::Plan(*checked, body, isa, parallel);
    if (slices) walk.Known(slices->at(), slices->end());
    renderMatch(walk, walk.Root(), options.mode, out, slices.get());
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

AnswerCheck::AnswerCheck() : state_(std::make_unique<CheckState>()) {}
AnswerCheck::~AnswerCheck() = default;

void AnswerCheck::Feed(std::string_view text) { state_->Feed(text); }
bool AnswerCheck::TooDeep() const { return state_->verdict == CheckState::kTooDeep; }
bool AnswerCheck::Refused() const {
  return state_->verdict == CheckState::kNotJson || state_->verdict == CheckState::kTooDeep;
}

RenderStatus RenderTo(std::string_view body, const RenderOptions& options, FILE* out, AnswerCheck* checked) {
  OutBuf buf(out);
  RenderStatus s =
      RenderInto(body, options, buf, RenderWay::Auto, Isa::Best, checked != nullptr ? &checked->state() : nullptr);
  if (s == RenderStatus::Ok) buf.Flush();
  return s;
}

bool ValidPath(std::string_view path) { return JsonPath::Compile(path.empty() ? "$" : path).has_value(); }

}  // namespace qrn::json
