/*
 * Builds the state folder's path and holds the process's single set of options.
 */
#include "env/env.hpp"

#include <string_view>

#include "platform/platform.hpp"
#include "utils/utils.hpp"

namespace qrn::env {

std::string QrnFolder() {
  std::string dir = platform::HomeFolder();
  if (dir.empty()) throw utils::Unexpected(std::string(platform::HomeVariable()) + " is not defined");
  // Needs the empty check above, as back() requires a character; "/home/a" gives "/home/a/.qrn".
  if (std::string_view(platform::kFolderSeparators).find(dir.back()) == std::string_view::npos) dir += '/';
  return dir + ".qrn";
}

GlobalOptions& Options() {
  static GlobalOptions options;
  return options;
}

}  // namespace qrn::env
