// Writing the configuration file: its path, the order of profiles and the
// layout (YAML with the scalar rules of the answers, four-space indentation).
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/config.hpp"
#include "env/env.hpp"
#include "json/yaml.hpp"

namespace qrn::config {
namespace {

constexpr std::string_view kFileName = "config.yaml";
// ParseCanonical hard-codes these widths as prefixes of 4 and 8 spaces, so a change here alone
// would send every saved file that has profiles to the slower ParseYaml.
constexpr int kIndent = 4;

}  // namespace

std::string ConfigPath() { return env::QrnFolder() + "/" + std::string(kFileName); }

bool NameLess(const std::string& a, const std::string& b) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (digit(a[i]) && digit(b[j])) {
      size_t ie = i, je = j;
      while (ie < a.size() && digit(a[ie])) ++ie;
      while (je < b.size() && digit(b[je])) ++je;
      // Leading zeros are skipped but the last digit stays, so "000" compares as "0". The digits
      // are never converted to a number, so a run of any length cannot overflow.
      size_t is = i, js = j;
      while (is + 1 < ie && a[is] == '0') ++is;
      while (js + 1 < je && b[js] == '0') ++js;
      const std::string_view x(a.data() + is, ie - is), y(b.data() + js, je - js);
      // Without leading zeros the longer run is the larger number: for "p2" and "p10" the lengths
      // 1 and 2 decide.
      if (x.size() != y.size()) return x.size() < y.size();
      if (x != y) return x < y;
      // Equal runs may differ in width, so each index jumps past its own run: after "p01" and
      // "p1", i is 3 and j is 2.
      i = ie;
      j = je;
      continue;
    }
    // Unsigned, so that bytes of 0x80 and above sort after ASCII even where char is signed.
    const auto ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[j]);
    if (ca != cb) return ca < cb;
    ++i;
    ++j;
  }
  if ((i < a.size()) != (j < b.size())) return j < b.size();
  // Equal by value ("p01" and "p1"): fall back to bytes for a total order.
  return a < b;
}

std::string Render(const Configuration& c) {
  std::vector<const std::pair<const std::string, Profile>*> entries;
  entries.reserve(c.profiles.size());
  for (const auto& e : c.profiles) entries.push_back(&e);
  std::sort(entries.begin(), entries.end(), [](auto* x, auto* y) { return NameLess(x->first, y->first); });

  const std::string pad(kIndent, ' '), pad2(2 * kIndent, ' ');
  std::string out;
  out.reserve(256 + entries.size() * 256);
  out += entries.empty() ? "profiles: {}\n" : "profiles:\n";
  for (const auto* e : entries) {
    const Profile& p = e->second;
    out += pad;
    json::AppendYamlKey(out, e->first, kIndent, kIndent);
    const std::pair<std::string_view, const std::string*> fields[] = {
        {"authentication-method", &p.authenticationMethod}, {"username", &p.username}, {"base-url", &p.baseUrl},
        {"overridden-dm-url", &p.overriddenDMUrl},          {"token", &p.token},       {"api-key", &p.apiKey},
    };
    std::string body;
    for (const auto& [key, value] : fields) {
      // Empty fields are left out and read back as empty, the default of a new Profile.
      if (value->empty()) continue;
      body += pad2;
      body += key;
      body += ": ";
      json::AppendYamlScalar(body, *value, 3 * kIndent);
      // A literal block brings its own final line break; a second one would add a blank line,
      // which ParseCanonical refuses.
      if (json::YamlStyleOf(*value) != json::ScalarStyle::Literal) body += '\n';
    }
    if (p.readOnly) body += pad2 + "read-only: true\n";
    if (body.empty()) {
      out += " {}\n";
    } else {
      out += '\n';
      out += body;
    }
  }
  // Written even when empty, since ParseCanonical accepts only a text that has this key.
  out += "default-profile: ";
  json::AppendYamlScalar(out, c.defaultProfile, kIndent);
  if (json::YamlStyleOf(c.defaultProfile) != json::ScalarStyle::Literal) out += '\n';
  return out;
}

}  // namespace qrn::config
