// JSON: the parser, the validating pass and both writers. What the parser
// accepts, the JSON writer writes so that it reads back the same (and writes
// the same again), the token-by-token YAML conversion and the validating pass
// accept exactly what the parser accepts, the whole answer written from its
// text is byte for byte the one written from the document (also when it is
// checked in pieces and written by several threads), and yaml-cpp reads
// the YAML writer's text back as the same values.
#include "json/json.hpp"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz.hpp"
#include "json/internal.hpp"
#include "json/yaml.hpp"
#include "utils/utils.hpp"

namespace qrn::fuzz {
namespace {

using json::Kind;
using json::Node;

// yaml-cpp reads recursively: deeper documents would test its stack, not us.
constexpr int kYamlDepth = 200;

int depthOf(Node n) {
  int deepest = 0;
  for (size_t i = 0; i < n.Size(); ++i) deepest = std::max(deepest, depthOf(n[i]));
  return deepest + ((n.IsArray() || n.IsObject()) ? 1 : 0);
}

// `y` is what yaml-cpp read of the YAML text written for `n`.
void sameValue(Node n, const YAML::Node& y) {
  switch (n.kind()) {
    case Kind::Null: Check(y.IsNull(), "null reads back as null", y.IsScalar() ? y.Scalar() : ""); return;
    case Kind::Bool: {
      bool b = !n.AsBool();
      Check(y.IsScalar() && YAML::convert<bool>::decode(y, b) && b == n.AsBool(), "a boolean reads back");
      return;
    }
    case Kind::Number:
      // As the JSON writer prints it ("-0" as 0, doubles in the shortest form).
      Check(y.IsScalar() && y.Tag() == "?" && y.Scalar() == json::ToCompactJsonText(n),
            "a number reads back as written", y.IsScalar() ? y.Scalar() : "");
      return;
    case Kind::String: {
      const std::string s = n.AsString();
      Check(y.IsScalar() && y.Scalar() == s, "a text reads back", s);
      if (y.Tag() == "?") {
        // Written plain: yaml-cpp must not take it for anything but a text.
        bool b;
        Check(!YAML::convert<bool>::decode(y, b), "a plain text does not read as a boolean", s);
        Check(!y.IsNull(), "a plain text does not read as null", s);
      }
      return;
    }
    case Kind::Array:
      Check(y.IsSequence() && y.size() == n.Size(), "an array reads back as a sequence");
      for (size_t i = 0; i < n.Size(); ++i) sameValue(n[i], y[i]);
      return;
    case Kind::Object: {
      Check(y.IsMap() && y.size() == n.Size(), "an object reads back as a mapping");
      size_t i = 0;
      for (const auto& kv : y) {
        Check(kv.first.IsScalar() && kv.first.Scalar() == n.Name(i), "member names read back in order", n.Name(i));
        sameValue(n[i], kv.second);
        ++i;
      }
      return;
    }
  }
}

// The whole answer written from its text and from the parsed document, in
// every mode and with both instruction sets, and as a large answer is: the
// validating pass fed in pieces as they arrive, the largest array written by
// several threads in slices (tiny here, so that any text is cut): the same
// status, the same bytes.
void sameBothWays(std::string_view text) {
  namespace detail = json::detail;
  const size_t piece = 1 + (text.empty() ? 0 : static_cast<unsigned char>(text[0]) % 97);
  const size_t slice = 1 + (text.size() < 2 ? 0 : static_cast<unsigned char>(text[1]) % 31);
  for (json::Mode mode : {json::Mode::Yaml, json::Mode::Json, json::Mode::RawJson}) {
    detail::OutBuf tree, best, baseline, parallel;
    const json::RenderStatus a = detail::RenderInto(text, {mode, "$"}, tree, detail::RenderWay::Tree);
    const json::RenderStatus b =
        detail::RenderInto(text, {mode, "$"}, best, detail::RenderWay::Auto, detail::Isa::Best);
    const json::RenderStatus c =
        detail::RenderInto(text, {mode, "$"}, baseline, detail::RenderWay::Auto, detail::Isa::Baseline);
    detail::CheckState checked;
    checked.sliceBytes = checked.nextSplit1 = checked.nextSplit2 = slice;
    for (size_t k = piece; k < text.size(); k += piece) checked.Feed(text.substr(0, k));
    const json::RenderStatus d =
        detail::RenderInto(text, {mode, "$"}, parallel, detail::RenderWay::Auto, detail::Isa::Best, &checked,
                           detail::ParallelOptions{.threads = 3, .minBytes = 0});
    Check(a == b && a == c && a == d, "every way gives the same status", text);
    const std::string fromTree = tree.Take();
    Check(fromTree == best.Take() && fromTree == baseline.Take(), "both ways write the same bytes", text);
    Check(fromTree == parallel.Take(), "several threads write the bytes of one", text);
  }
}

}  // namespace

int Json(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto doc = json::TryParse(text);
  bool converted = true;
  try {
    json::Yaml(text);
  } catch (const utils::Unexpected&) {
    converted = false;
  }
  Check(converted == doc.has_value(), "the YAML conversion accepts what the parser accepts", text);
  Check(json::detail::Valid(text, json::detail::Isa::Best) == doc.has_value() &&
            json::detail::Valid(text, json::detail::Isa::Baseline) == doc.has_value(),
        "the validating pass accepts what the parser accepts", text);
  sameBothWays(text);
  if (!doc) return 0;

  // The writers print a byte that is not UTF-8 as \ufffd, which reads back as
  // U+FFFD and is then written as it is: from the first text written on,
  // writing and reading change nothing.
  const std::string first = json::ToCompactJsonText(doc->Root());
  const auto again = json::TryParse(first);  // a view of `first`
  Check(again.has_value(), "the compact JSON text parses");
  const std::string compact = json::ToCompactJsonText(again->Root());
  const auto third = json::TryParse(compact);
  Check(third && json::ToCompactJsonText(third->Root()) == compact, "the compact JSON text reads back the same",
        compact);
  const std::string indented = json::ToJsonText(doc->Root());
  const auto fromIndented = json::TryParse(indented);
  Check(fromIndented && json::ToCompactJsonText(fromIndented->Root()) == compact, "indented JSON reads back the same",
        indented);

  if (depthOf(again->Root()) > kYamlDepth) return 0;
  // What the YAML writer writes yaml-cpp reads. The values are compared on
  // the document as the JSON writer wrote it: replacing the bytes that are not
  // UTF-8 can change the order of member names.
  try {
    YAML::Load(json::ToYamlText(doc->Root()));
  } catch (const YAML::Exception& e) {
    Check(false, "yaml-cpp reads the YAML text", e.what() + ("\n" + json::ToYamlText(doc->Root())));
  }
  const std::string yaml = json::ToYamlText(again->Root());
  YAML::Node y;
  try {
    y = YAML::Load(yaml);
  } catch (const YAML::Exception& e) {
    Check(false, "yaml-cpp reads the YAML text", e.what() + ("\n" + yaml));
  }
  sameValue(again->Root(), y);
  try {
    YAML::Load(json::Yaml(text));
  } catch (const YAML::Exception& e) {
    Check(false, "yaml-cpp reads the YAML conversion", e.what());
  }
  return 0;
}

}  // namespace qrn::fuzz

QRN_FUZZ_TARGET(qrn::fuzz::Json)
