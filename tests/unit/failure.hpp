// Commands end with a failure message by throwing pr::Failure; tests catch it.
#pragma once

#include <string>

#include "pr/pr.hpp"

namespace qrn::testing {

// The message `op` failed with, or "<no failure>" when it returned.
template <class F>
std::string FailureOf(F&& op) {
  try {
    op();
  } catch (const qrn::pr::Failure& f) {
    return f.message;
  }
  return "<no failure>";
}

}  // namespace qrn::testing
