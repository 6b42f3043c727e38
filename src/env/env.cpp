#include "env/env.hpp"

#include "platform/platform.hpp"
#include "utils/utils.hpp"

namespace qrn::env {

std::string QrnFolder() {
  std::string dir = platform::HomeFolder();
  if (dir.empty()) throw utils::Unexpected(std::string(platform::HomeVariable()) + " is not defined");
  if (dir.back() != '/' && dir.back() != '\\') dir += '/';
  return dir + ".qrn";
}

GlobalOptions& Options() {
  static GlobalOptions options;
  return options;
}

}  // namespace qrn::env
