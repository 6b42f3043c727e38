// YAML request bodies. The first input byte chooses what the rest is:
//  - even: a YAML text written by hand. It is refused at a line and column
//    inside the text, or read as one JSON value, which printed as YAML reads
//    back the same;
//  - odd: a JSON text. Where it is an answer, the YAML printed of it reads
//    back as the value --json shows.
#include "io/yaml_input.hpp"

#include <cstdint>
#include <string>

#include "../unit/yaml_round_trip.hpp"
#include "fuzz.hpp"
#include "json/json.hpp"

namespace qrn::fuzz {

int YamlInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const bool yaml = in.Byte() % 2 == 0;
  const std::string text = in.Rest();
  if (!yaml) {
    if (json::TryParse(text)) {
      const std::string fault = testing::YamlRoundTripFault(text);
      Check(fault.empty(), "the YAML printed of an answer reads back as --json shows it", fault);
    }
    return 0;
  }
  std::string body;
  if (const auto e = io::YamlToJson(text, body)) {
    size_t lines = 1;
    for (const char c : text) lines += c == '\n';
    Check(e->line >= 1 && static_cast<size_t>(e->line) <= lines && e->column >= 1 &&
              static_cast<size_t>(e->column) <= text.size() + 1,
          "a refusal points into the text", std::to_string(e->line) + ":" + std::to_string(e->column));
    Check(!e->reason.empty(), "a refusal says why");
    return 0;
  }
  Check(json::TryParse(body).has_value(), "what is read is one JSON value", body);
  const std::string fault = testing::YamlRoundTripFault(body);
  Check(fault.empty(), "what is read, printed as YAML, reads back the same", fault);
  return 0;
}

}  // namespace qrn::fuzz

QRN_FUZZ_TARGET(qrn::fuzz::YamlInput)
