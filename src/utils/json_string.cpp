// JSON strings and objects built by code: utils::JsonQuote (the answers'
// escaping is the JSON library's, json::JsonQuote; request bodies have their
// own) and JsonObject.
#include "json/json.hpp"
#include "utils/utils.hpp"

namespace qrn::utils {
namespace {

constexpr char kHex[] = "0123456789abcdef";

std::string bodyQuote(std::string_view text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  // Read as unsigned: as a signed char, a byte from 0x80 up would be negative and pass the test
  // for control characters below.
  for (const unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace

std::string JsonQuote(std::string_view text, JsonEscape escape) {
  return escape == JsonEscape::Body ? bodyQuote(text) : json::JsonQuote(text);
}

// Leaves the text ending in the colon, so the caller must append exactly one value before the next
// member.
JsonObject& JsonObject::member(std::string_view name) {
  if (!first_) text_ += layout_.comma;
  first_ = false;
  text_ += JsonQuote(name, JsonEscape::Body);
  text_ += layout_.colon;
  return *this;
}

JsonObject& JsonObject::Text(std::string_view name, std::string_view value) {
  member(name).text_ += JsonQuote(value, JsonEscape::Body);
  return *this;
}

JsonObject& JsonObject::Int(std::string_view name, long long value) {
  member(name).text_ += std::to_string(value);
  return *this;
}

// The text goes in unescaped and unchecked, so it must be one complete JSON value.
JsonObject& JsonObject::Json(std::string_view name, std::string_view json) {
  member(name).text_ += json;
  return *this;
}

}  // namespace qrn::utils
