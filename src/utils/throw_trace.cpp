// Every throw passes here first (the program is linked with
// --wrap=__cxa_throw): it records the call stack where the failure was
// raised, so a crash report shows the failing code rather than the handler
// that caught it.
#include <typeinfo>

#include "platform/platform.hpp"
#include "utils/utils.hpp"

namespace {
constexpr int kMaxFrames = 64;
thread_local void* gFrames[kMaxFrames];
thread_local int gDepth = 0;
}  // namespace

extern "C" {
[[noreturn]] void __real___cxa_throw(void* obj, std::type_info* type, void (*dest)(void*));

[[noreturn]] void __wrap___cxa_throw(void* obj, std::type_info* type, void (*dest)(void*)) {
  gDepth = qrn::platform::Backtrace(gFrames, kMaxFrames);
  __real___cxa_throw(obj, type, dest);
}
}

namespace qrn::utils {
int LastThrowFrames(void* const** frames) {
  *frames = gFrames;
  return gDepth;
}
}  // namespace qrn::utils
