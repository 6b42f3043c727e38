#pragma once
// Message catalog: every text a user reads comes from en.yaml, compiled in.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qrn::i18n {

// Placeholder values by name; integers are passed as their decimal text.
using Data = std::vector<std::pair<std::string, std::string>>;

// The message of `key` with every "{{.Name}}" filled from `data` ("<no value>"
// for a name not given). The empty text when the key is unknown or the message
// cannot be filled; never fails.
std::string GetP(std::string_view key, const Data& data);
std::string Get(std::string_view key);

// Whether the catalog holds `key` (for checks of the command tree).
bool Has(std::string_view key);

// Every identifier of the catalog, in byte order.
std::vector<std::string_view> Keys();

}  // namespace qrn::i18n
