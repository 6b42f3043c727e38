#pragma once
// The clock and the pause behind the program's timing rules: how long a kept
// access token or discovery document is trusted, the pauses between the
// polls of a device login, the log reader's wait for new entries. Both go
// through a function pointer, so that a test can put a clock of its own in
// their place and check a schedule of minutes in a millisecond; the program
// itself never changes them. The pointers are set before the program starts
// (constant initialisation): they cost a run nothing.
#include <chrono>
#include <cstdint>

namespace qrn::utils {

using WallClock = std::chrono::system_clock;

// The real ones.
WallClock::time_point SystemNow();
void SystemSleep(std::chrono::milliseconds pause);

// The hooks; tests replace them for a scope and put them back.
inline WallClock::time_point (*gNow)() = SystemNow;
inline void (*gSleep)(std::chrono::milliseconds pause) = SystemSleep;

// The present on the wall clock.
inline WallClock::time_point Now() { return gNow(); }
// The present in whole seconds since 1970-01-01T00:00:00Z.
inline std::int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(gNow().time_since_epoch()).count();
}
// Waits `pause`; a pause that is not positive returns at once.
inline void Sleep(std::chrono::milliseconds pause) { gSleep(pause); }

}  // namespace qrn::utils
