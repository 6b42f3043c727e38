#include "utils/utils.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace qrn::utils {
namespace {
std::vector<std::function<void()>>& hooks() {
  static std::vector<std::function<void()>> h;
  return h;
}
}  // namespace

void OnExit(std::function<void()> hook) { hooks().push_back(std::move(hook)); }

void Exit(int code) {
  // Hooks run once, latest first; a hook that itself fails must not loop.
  auto& h = hooks();
  while (!h.empty()) {
    auto hook = std::move(h.back());
    h.pop_back();
    try {
      hook();
    } catch (...) {
    }
  }
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

std::string StringArrayToJson(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    out += JsonQuote(items[i]);
  }
  out += ']';
  return out;
}

}  // namespace qrn::utils
