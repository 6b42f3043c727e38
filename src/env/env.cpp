/*
 * Works out the state folder from HOME, else the password database, and holds the options object
 * all callers share.
 */
#include "env/env.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "utils/utils.hpp"

namespace qrn::env {

std::string QrnFolder() {
  const char* home = std::getenv("HOME");
  std::string dir = (home != nullptr) ? home : "";
  // An empty HOME counts as unset.
  if (dir.empty()) {
    if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) dir = pw->pw_dir;
  }
  if (dir.empty()) throw utils::Unexpected("$HOME is not defined");
  // "/home/a" and "/home/a/" both give "/home/a/.qrn".
  if (dir.back() != '/') dir += '/';
  return dir + ".qrn";
}

GlobalOptions& Options() {
  // Built on the first call.
  static GlobalOptions options;
  return options;
}

}  // namespace qrn::env
