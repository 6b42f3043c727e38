// Every throw passes here first (this definition wins over the C++ runtime's):
// it records the call stack where the failure was raised, so a crash report
// shows the failing code rather than the handler that caught it.
#include <dlfcn.h>
#include <execinfo.h>

#include <typeinfo>

#include "utils/utils.hpp"

namespace {
constexpr int kMaxFrames = 64;
thread_local void* gFrames[kMaxFrames];
thread_local int gDepth = 0;
}  // namespace

extern "C" void __cxa_throw(void* obj, std::type_info* type, void (*dest)(void*)) {
  using Throw = void (*)(void*, std::type_info*, void (*)(void*));
  static const Throw real = reinterpret_cast<Throw>(dlsym(RTLD_NEXT, "__cxa_throw"));
  gDepth = backtrace(gFrames, kMaxFrames);
  real(obj, type, dest);
  __builtin_unreachable();
}

namespace qrn::utils {
int LastThrowFrames(void* const** frames) {
  *frames = gFrames;
  return gDepth;
}
}  // namespace qrn::utils
