#include "utils/utils.hpp"

namespace qrn::utils {

// Placeholder until the JSON writer lands: quotes and escapes the basics.
std::string JsonQuote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace qrn::utils
