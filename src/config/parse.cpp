// Reading the configuration file: the quick reader of the layout the store
// writes, and the general YAML reader for everything else.
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "config/config.hpp"
#include "config/internal.hpp"
#include "json/yaml.hpp"

namespace qrn::config {
namespace {

std::string describe(const YAML::Mark& m) {
  if (m.is_null()) return "";
  return " (line " + std::to_string(m.line + 1) + ", column " + std::to_string(m.column + 1) + ")";
}

bool scalarText(const YAML::Node& n, std::string& out) {
  if (n.IsNull()) {
    out.clear();
    return true;
  }
  if (!n.IsScalar()) return false;
  out = n.Scalar();
  return true;
}

std::string decodeProfile(const std::string& name, const YAML::Node& node, Profile& p) {
  if (node.IsNull()) return "";
  if (!node.IsMap()) return "profile " + name + " is not a mapping" + describe(node.Mark());
  for (const auto& kv : node) {
    std::string key;
    if (!scalarText(kv.first, key)) continue;
    std::string* field = nullptr;
    if (key == "authentication-method")
      field = &p.authenticationMethod;
    else if (key == "username")
      field = &p.username;
    else if (key == "base-url")
      field = &p.baseUrl;
    else if (key == "overridden-dm-url")
      field = &p.overriddenDMUrl;
    else if (key == "token")
      field = &p.token;
    else if (key == "api-key")
      field = &p.apiKey;
    if (field != nullptr) {
      if (!scalarText(kv.second, *field))
        return key + " of profile " + name + " is not a text" + describe(kv.second.Mark());
    } else if (key == "read-only") {
      if (kv.second.IsNull()) {
        p.readOnly = false;
      } else if (!kv.second.IsScalar() || !YAML::convert<bool>::decode(kv.second, p.readOnly)) {
        return "read-only of profile " + name + " is not true or false" + describe(kv.second.Mark());
      }
    }
  }
  return "";
}

}  // namespace

std::string ParseYaml(const std::string& text, Configuration& out) {
  out = Configuration{};
  YAML::Node root;
  try {
    root = YAML::Load(text);
  } catch (const YAML::Exception& e) {
    return "not valid YAML: " + e.msg + describe(e.mark);
  }
  if (!root.IsDefined() || root.IsNull()) return "the file is empty";
  if (!root.IsMap()) return "the file is not a YAML mapping";
  try {
    for (const auto& kv : root) {
      std::string key;
      if (!scalarText(kv.first, key)) continue;
      if (key == "profiles") {
        const YAML::Node& profiles = kv.second;
        if (profiles.IsNull()) continue;
        if (!profiles.IsMap()) return "profiles is not a mapping" + describe(profiles.Mark());
        for (const auto& entry : profiles) {
          std::string name;
          if (!scalarText(entry.first, name)) return "a profile name is not a text" + describe(entry.first.Mark());
          Profile p;
          if (std::string why = decodeProfile(name, entry.second, p); !why.empty()) return why;
          out.profiles[name] = std::move(p);
        }
      } else if (key == "default-profile") {
        if (!scalarText(kv.second, out.defaultProfile))
          return "default-profile is not a text" + describe(kv.second.Mark());
      }
    }
  } catch (const YAML::Exception& e) {
    return "not a valid configuration: " + e.msg + describe(e.mark);
  }
  return "";
}

// ---- the file's own layout, read without a general YAML parser ----------------
//
// A general YAML parser is slow on long refresh tokens (about 150 us per
// kilobyte), and the file is read at every start. The file is nearly always
// exactly as Render wrote it, so that layout is read directly; anything else
// (comments, flow or block styles, explicit keys, other indentation,
// unknown keys) is left to the general parser.

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code point written as `digits` hexadecimal digits at t[i], appended in
// UTF-8; false for anything else, and for a surrogate (left to the general
// parser).
bool appendHexEscape(std::string_view t, size_t i, size_t digits, std::string& out) {
  if (i + digits > t.size()) return false;
  uint32_t cp = 0;
  for (size_t k = 0; k < digits; ++k) {
    const int v = hexValue(t[i + k]);
    if (v < 0) return false;
    cp = cp * 16 + static_cast<uint32_t>(v);
  }
  if (cp >= 0xD800 && cp <= 0xDFFF) return false;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return true;
}

// A one-line scalar that makes up the whole of `t`, in a style Render writes.
bool canonicalScalar(std::string_view t, std::string& out) {
  out.clear();
  if (t.empty()) return false;
  if (t.front() != '"') {
    if (json::YamlStyleOf(t) != json::ScalarStyle::Plain) return false;
    out.assign(t);
    return true;
  }
  size_t i = 1;
  for (; i < t.size() && t[i] != '"'; ++i) {
    if (t[i] != '\\') {
      out += t[i];
      continue;
    }
    if (++i >= t.size()) return false;
    switch (t[i]) {
      case '\\': out += '\\'; break;
      case '"': out += '"'; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      // The writer's escapes of control and special characters.
      case 'x':
        if (!appendHexEscape(t, i + 1, 2, out)) return false;
        i += 2;
        break;
      case 'u':
        if (!appendHexEscape(t, i + 1, 4, out)) return false;
        i += 4;
        break;
      default: return false;
    }
  }
  return i == t.size() - 1;  // the closing quote ends the line
}

}  // namespace

bool ParseCanonical(std::string_view text, Configuration& out) {
  out = Configuration{};
  bool seenProfiles = false, seenDefault = false, inProfiles = false;
  Profile* current = nullptr;
  std::string name, value;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    if (nl == std::string_view::npos) return false;
    const std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl + 1);
    if (line.starts_with("        ")) {  // a field of the profile above
      if (current == nullptr) return false;
      const std::string_view rest = line.substr(8);
      const size_t colon = rest.find(": ");
      if (colon == std::string_view::npos) return false;
      const std::string_view key = rest.substr(0, colon), raw = rest.substr(colon + 2);
      if (key == "read-only") {
        if (raw != "true" && raw != "false") return false;
        current->readOnly = raw == "true";
        continue;
      }
      std::string* field = key == "authentication-method" ? &current->authenticationMethod
                           : key == "username"            ? &current->username
                           : key == "base-url"            ? &current->baseUrl
                           : key == "overridden-dm-url"   ? &current->overriddenDMUrl
                           : key == "token"               ? &current->token
                           : key == "api-key"             ? &current->apiKey
                                                          : nullptr;
      if (field == nullptr || !canonicalScalar(raw, *field)) return false;
    } else if (line.starts_with("    ")) {  // a profile
      if (!inProfiles) return false;
      std::string_view rest = line.substr(4);
      const bool empty = rest.ends_with(": {}");
      if (!empty && !rest.ends_with(':')) return false;
      rest.remove_suffix(empty ? 4 : 1);
      if (!canonicalScalar(rest, name) || out.profiles.count(name) != 0) return false;
      Profile& p = out.profiles[name];
      current = empty ? nullptr : &p;
    } else if (line == "profiles:" || line == "profiles: {}") {
      if (seenProfiles) return false;
      seenProfiles = true;
      inProfiles = line == "profiles:";
      current = nullptr;
    } else if (line.starts_with("default-profile: ")) {
      if (seenDefault || !canonicalScalar(line.substr(17), out.defaultProfile)) return false;
      seenDefault = true;
      inProfiles = false;
      current = nullptr;
    } else {
      return false;
    }
  }
  return seenProfiles && seenDefault;
}

std::string Parse(const std::string& text, Configuration& out) {
  // YAML is Unicode text. A stray byte (a hand edit) would be passed through
  // by the readers, then changed into U+FFFD by the next save: a profile
  // name would change under the user's feet. Say where it is instead.
  if (const size_t bad = detail::firstNonUtf8(text); bad != std::string_view::npos) {
    out = Configuration{};
    const size_t lineStart = text.rfind('\n', bad) + 1;  // 0 on the first line
    size_t column = 1;
    for (size_t i = lineStart; i < bad; ++i) column += (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    return "not valid YAML: not UTF-8 text (line " +
           std::to_string(std::count(text.begin(), text.begin() + bad, '\n') + 1) + ", column " +
           std::to_string(column) + ")";
  }
  if (ParseCanonical(text, out)) return "";
  return ParseYaml(text, out);
}

}  // namespace qrn::config
