/*
 * Reads the system clock and sleeps the calling thread, skipping zero or negative pauses.
 */
#include "utils/clock.hpp"

#include <thread>

namespace qrn::utils {

WallClock::time_point SystemNow() { return WallClock::now(); }

void SystemSleep(std::chrono::milliseconds pause) {
  if (pause > pause.zero()) std::this_thread::sleep_for(pause);
}

}  // namespace qrn::utils
