#pragma once
// JSONPath (RFC 9535) over parsed documents.
//
// Everything of the RFC: root and current node identifiers, child and
// descendant segments, name, wildcard, index, slice and filter selectors,
// comparisons, logical operators, existence tests, and the functions length,
// count, match, search and value (with I-Regexp, RFC 9485). A query that the
// RFC does not call well-formed and valid is refused by Compile. Results come
// in the RFC's order; object members are visited in the document's member
// order (ascending byte order of names for Parse's default).
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "json/json.hpp"

namespace qrn::json {

namespace jsonpath {
struct Query;
}

class JsonPath {
 public:
  // nullopt when `expression` is not a valid JSONPath query.
  static std::optional<JsonPath> Compile(std::string_view expression);

  // The nodes the query selects from `root`, in order.
  std::vector<Node> Select(Node root) const;
  // The same, one node at a time (no list is built).
  void ForEach(Node root, const std::function<void(Node)>& visit) const;
  // Whether the query is "$" alone (selects the root only).
  bool IsRoot() const;

 private:
  explicit JsonPath(std::shared_ptr<const jsonpath::Query> q) : q_(std::move(q)) {}
  std::shared_ptr<const jsonpath::Query> q_;
};

}  // namespace qrn::json
