#include "complete/dm.hpp"

#include "api/api.hpp"
#include "auth/auth.hpp"
#include "config/config.hpp"
#include "http/http.hpp"
#include "json/json.hpp"

namespace qrn::complete::dm {

std::vector<std::string> KnownNames(const std::string& path) {
  const std::string url = config::RequireDmApiUrl() + path;
  // Listing with the profile's credentials; only the identity server's own
  // failures are swallowed here, the profile checks end the run as usual.
  std::pair<std::string, std::string> header;
  try {
    header = auth::AuthorizationHeader();
  } catch (const std::exception&) {
    return {};
  }
  std::vector<std::string> names;
  try {
    const http::Response r = http::Send("GET", url, {{header.first, header.second}});
    const auto doc = json::TryParse(r.body, {.sortMembers = false});
    if (!doc || !doc->Root().IsArray()) return {};
    const json::Node list = doc->Root();
    for (size_t i = 0; i < list.Size(); ++i) {
      const json::Node item = list[i];
      if (!item.IsObject()) return {};
      // A missing or null name is an empty one; a name that is not a text
      // means the answer is not a list of these records at all.
      const auto name = item.Get("name");
      if (name && !name->IsString() && !name->IsNull()) return {};
      names.push_back(name && name->IsString() ? name->AsString() : std::string());
    }
  } catch (const std::exception&) {
    return {};
  }
  return names;
}

std::vector<std::string> KnownNamesAt(const std::string& prefix, const std::string& value, const std::string& suffix) {
  if (value.empty() || !api::ValidPathValue(value)) return {};
  return KnownNames(prefix + value + suffix);
}

std::vector<std::string> KnownRoles() { return KnownNames("/admin/roles"); }

}  // namespace qrn::complete::dm
