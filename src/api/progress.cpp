/*
 * Turns byte counts reported during a transfer into a throttled status line. Each update may
 * record a timed sample, and once the delay and interval allow it, the rate since the oldest kept
 * sample is formatted and drawn. The destructor erases the line if one was shown.
 */
#include "api/progress.hpp"

#include <cstdio>

#include "i18n/i18n.hpp"
#include "pr/pr.hpp"

namespace qrn::api {
namespace {

// The rate is measured over the last seconds, so a stall shows as one.
constexpr TransferMeter::Clock::duration kRateWindow = std::chrono::seconds(3);

}  // namespace

TransferMeter::TransferMeter() : start_(Clock::now()) {}

TransferMeter::~TransferMeter() {
  if (shown_) pr::ClearStatus();
}

// Divides by 1024 until the value is below it or TiB is reached: 1536 gives "1.5 KiB".
std::string TransferMeter::Size(double bytes) {
  static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int unit = 0;
  while (bytes >= 1024 && unit < 4) {
    bytes /= 1024;
    ++unit;
  }
  char text[32];
  if (unit == 0) {
    std::snprintf(text, sizeof text, "%.0f B", bytes);
  } else {
    std::snprintf(text, sizeof text, "%.1f %s", bytes, units[unit]);
  }
  return text;
}

std::string TransferMeter::Line(Direction direction, long long done, long long total, double bytesPerSecond) {
  const bool sent = direction == Direction::Sent;
  i18n::Data data = {{"Done", Size(static_cast<double>(done))}, {"Rate", Size(bytesPerSecond)}};
  // Zero is handled like an unknown total, which also keeps the percentage below from dividing by
  // zero.
  if (total <= 0) return i18n::GetP(sent ? "misc.progress_sent" : "misc.progress_received", data);
  data.emplace_back("Total", Size(static_cast<double>(total)));
  data.emplace_back("Percent", std::to_string(done >= total ? 100 : done * 100 / total));
  return i18n::GetP(sent ? "misc.progress_sent_of" : "misc.progress_received_of", data);
}

void TransferMeter::Update(Direction direction, long long done, long long total) {
  const Clock::time_point now = Clock::now();
  if (direction != direction_) {
    direction_ = direction;
    samples_.clear();
  }
  // Sampling comes before the display check, so the first line drawn already has history. The
  // front sample is dropped only once its successor is a full window old.
  if (samples_.empty() || now - samples_.back().first >= kInterval) samples_.emplace_back(now, done);
  while (samples_.size() > 2 && now - samples_[1].first >= kRateWindow) samples_.pop_front();
  if (now - start_ < kDelay || (shown_ && now - last_ < kInterval)) return;
  // Over the last seconds; until there are some, over the whole transfer.
  auto [since, from] = samples_.front();
  // Under 200 ms of samples, as after a change of direction, gives too jumpy a rate.
  if (now - since < kInterval * 2) {
    since = start_;
    from = 0;
  }
  const double seconds = std::chrono::duration<double>(now - since).count();
  const double rate = seconds > 0 ? static_cast<double>(done - from) / seconds : 0;
  // The rate is negative when the count has fallen below the sample's, and is then shown as 0.
  pr::Status(Line(direction, done, total, rate < 0 ? 0 : rate));
  shown_ = true;
  last_ = now;
}

}  // namespace qrn::api
