// The configuration file: its two readers and its writer. The first input
// byte chooses what the rest is:
//  - even: a file's text. Where the quick reader accepts it, the general one
//    reads the same; whatever reads, written again, reads back the same.
//  - odd: a configuration made of the input's texts (separated by the byte
//    1F), written and read back.
#include "config/config.hpp"

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz.hpp"
#include "utils/utf8.hpp"

namespace qrn::fuzz {
namespace {

bool validUtf8(std::string_view s) { return utils::FirstNonUtf8(s) == std::string_view::npos; }

template <class F>
void eachText(const config::Configuration& c, F f) {
  f(c.defaultProfile, false);
  for (const auto& [name, p] : c.profiles) {
    f(name, true);
    for (const std::string* t :
         {&p.authenticationMethod, &p.username, &p.baseUrl, &p.overriddenDMUrl, &p.token, &p.apiKey})
      f(*t, false);
  }
}

// The writer replaces bytes that are not UTF-8 (by design): such texts do not
// read back as they were.
bool allUtf8(const config::Configuration& c) {
  bool ok = true;
  eachText(c, [&](const std::string& t, bool) { ok = ok && validUtf8(t); });
  return ok;
}

void roundTrip(const config::Configuration& c) {
  if (!allUtf8(c)) return;
  const std::string text = config::Render(c);
  config::Configuration quick, general;
  // The quick reader leaves some of the writer's forms (literal blocks) to
  // the general one; what it does read must be right.
  if (config::ParseCanonical(text, quick)) Check(quick == c, "the quick reader reads back what was written", text);
  const std::string why = config::ParseYaml(text, general);
  Check(why.empty(), "the general reader reads what the writer writes", why + "\n" + text);
  Check(general == c, "the general reader reads back what was written", text);
}

std::string text(Input& in) { return in.Until('\x1f'); }

}  // namespace

int Config(const uint8_t* data, size_t size) {
  Input in(data, size);
  if (in.Byte() % 2 == 0) {
    const std::string file = in.Rest();
    config::Configuration quick, general;
    if (config::ParseCanonical(file, quick)) {
      const std::string why = config::ParseYaml(file, general);
      Check(why.empty(), "the general reader reads what the quick one reads", why + "\n" + file);
      Check(general == quick, "both readers read the same", file);
    }
    config::Configuration c;
    if (config::Parse(file, c).empty()) roundTrip(c);
    return 0;
  }
  config::Configuration c;
  c.defaultProfile = text(in);
  while (!in.Empty()) {
    config::Profile p;
    const std::string name = text(in);
    p.authenticationMethod = text(in);
    p.username = text(in);
    p.baseUrl = text(in);
    p.overriddenDMUrl = text(in);
    p.token = text(in);
    p.apiKey = text(in);
    p.readOnly = in.Bit();
    c.profiles[name] = p;
  }
  roundTrip(c);
  return 0;
}

}  // namespace qrn::fuzz

QRN_FUZZ_TARGET(qrn::fuzz::Config)
