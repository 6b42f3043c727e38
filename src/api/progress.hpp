#pragma once
// The progress line of a long transfer (an archive on its way down, a large
// request body on its way up): bytes so far, the rate, and the total when it
// is known, on one line of standard error redrawn in place, as download tools
// show it. Only on a terminal, only once the transfer has lasted kDelay (a
// quick request never flashes a line), at most every kInterval, and erased
// when the meter goes, before the outcome line.
#include <chrono>
#include <deque>
#include <string>
#include <utility>

namespace qrn::api {

class TransferMeter {
 public:
  enum class Direction { Sent, Received };
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kDelay = std::chrono::milliseconds(500);
  static constexpr Clock::duration kInterval = std::chrono::milliseconds(100);

  TransferMeter();   // the transfer starts now
  ~TransferMeter();  // erases the line
  TransferMeter(const TransferMeter&) = delete;
  TransferMeter& operator=(const TransferMeter&) = delete;

  // `done` bytes of `total` (-1: unknown) have moved.
  void Update(Direction direction, long long done, long long total);
  // The line for a state, as shown ("Receiving 12.3 MiB of 100.0 MiB (12%) at 4.5 MiB/s").
  static std::string Line(Direction direction, long long done, long long total, double bytesPerSecond);
  // A byte count as people read it: "512 B", "1.5 KiB", "12.3 MiB".
  static std::string Size(double bytes);

 private:
  Clock::time_point start_;
  Clock::time_point last_{};
  bool shown_ = false;
  Direction direction_ = Direction::Sent;
  std::deque<std::pair<Clock::time_point, long long>> samples_;  // for the rate
};

}  // namespace qrn::api
