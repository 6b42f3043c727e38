// JSONPath: compiling any expression and evaluating it over any document.
// Input: the expression, a line break, the document. Besides not crashing:
// Select and ForEach agree, every result is a node of the document, and the
// rendering with --path takes the same expression.
#include "json/jsonpath.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz.hpp"
#include "json/json.hpp"
#include "json/render.hpp"

namespace qrn::fuzz {

constexpr size_t kMaxResults = 10000;

int JsonPath(const uint8_t* data, size_t size) {
  Input in(data, size);
  const std::string expression = in.Until('\n');
  const std::string text = in.Rest();
  const auto path = json::JsonPath::Compile(expression);
  // (For --path, an empty expression means "$".)
  Check(expression.empty() || path.has_value() == json::ValidPath(expression), "ValidPath agrees with Compile",
        expression);
  if (!path) return 0;
  const auto doc = json::TryParse(text);
  if (!doc) return 0;
  // Descendant segments multiply results ("$..*..*..*" on a deep document):
  // that is the query's own size, not a fault, so long selections stop early.
  struct TooMany {};
  std::vector<json::Node> visited;
  try {
    path->ForEach(doc->Root(), [&](json::Node n) {
      if (visited.size() >= kMaxResults) throw TooMany{};
      visited.push_back(n);
    });
  } catch (const TooMany&) {
    return 0;
  }
  const std::vector<json::Node> selected = path->Select(doc->Root());
  Check(selected == visited, "Select and ForEach give the same nodes", expression);
  for (const json::Node& n : selected) Check(n.document() == &*doc, "results are nodes of the document", expression);
  if (path->IsRoot()) Check(selected.size() == 1 && selected[0] == doc->Root(), "$ selects the root");

  std::string out;
  const auto status = json::Render(text, {json::Mode::Json, expression}, out);
  Check(status == json::RenderStatus::Ok, "the rendering accepts the expression and the document", expression);
  return 0;
}

}  // namespace qrn::fuzz

QRN_FUZZ_TARGET(qrn::fuzz::JsonPath)
