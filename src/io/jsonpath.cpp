// Temporary: "$" only (the full RFC 9535 evaluator follows).
#include "io/jsonpath.hpp"

namespace qrn::io {
namespace jsonpath {
struct Query {};
}  // namespace jsonpath

std::optional<JsonPath> JsonPath::Compile(std::string_view expression) {
  if (expression != "$") return std::nullopt;
  return JsonPath(std::make_shared<jsonpath::Query>());
}
std::vector<Node> JsonPath::Select(Node root) const { return {root}; }
void JsonPath::ForEach(Node root, const std::function<void(Node)>& visit) const { visit(root); }
bool JsonPath::IsRoot() const { return true; }
}  // namespace qrn::io
