// The log reader's waits, on a fake wire and a fake clock: follow mode asks
// again a second after a page that was not full, at once after a full one,
// and keeps the cursor an empty page was asked with; a period with nothing
// in the store ends at the clock's present.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "config/config.hpp"
#include "fakes.hpp"
#include "qrn/logs/logs.hpp"

namespace {

using qrn::testing::FakeClock;
using qrn::testing::FakeWire;
using qrn::testing::JsonAnswer;

const std::string kSearch = "http://qdp.localhost:8080/logs/search";

// `count` entries from 2025-04-01T00:00:00Z on, one a second, and the cursor after them.
std::string page(int count, const std::string& next) {
  std::string results;
  for (int i = 0; i < count; ++i) {
    char t[32];
    std::snprintf(t, sizeof t, "2025-04-01T00:%02d:%02dZ", i / 60, i % 60);
    results += std::string(i == 0 ? "" : ",") + R"({"id":")" + std::to_string(i) + R"(","timestamp":")" + t +
               R"(","level":"INFO","module":"DM","message":"m)" + std::to_string(i) + "\"}";
  }
  return R"({"results":[)" + results + R"(],"next_cursor":")" + next + "\"}";
}

// A password profile whose access token is kept and live: no identity exchange.
class LogsOnAFakeWire : public ::testing::Test {
 protected:
  void SetUp() override {
    qrn::config::Load();
    const std::int64_t expires = clock_.Seconds() + 3600;
    qrn::config::LoginWithToken("demo", "rt-1", "http://qdp.localhost:8080",
                                qrn::config::CachedToken{qrn::testing::MakeJwt("{}"), expires});
  }
  // Runs `qrn logs args...` and returns what it printed.
  std::string run(const std::vector<std::string>& args) {
    auto logs = qrn::commands::logs::Build();
    ::testing::internal::CaptureStdout();
    try {
      EXPECT_EQ(qrn::cli::Execute(*logs, args), std::nullopt);
    } catch (const Stopped&) {
    }
    return ::testing::internal::GetCapturedStdout();
  }
  // Thrown from a pause to end follow mode, which otherwise never ends.
  struct Stopped {};

  qrn::testing::TempHome home_;
  FakeClock clock_;
  FakeWire wire_;
};

TEST_F(LogsOnAFakeWire, FollowAsksAgainASecondAfterAPageThatWasNotFull) {
  const std::string window = "limit=50&sort=%2Btimestamp&start_time=2025-04-01T00%3A00%3A00Z";
  wire_.Expect("GET", kSearch + "?" + window, JsonAnswer(page(50, "c1")));
  wire_.Expect("GET", kSearch + "?cursor=c1&" + window, JsonAnswer(page(2, "c2")));
  wire_.Expect("GET", kSearch + "?cursor=c2&" + window, JsonAnswer(page(0, "ignored")));
  wire_.Expect("GET", kSearch + "?cursor=c2&" + window, JsonAnswer(page(1, "c3")));
  wire_.Expect("GET", kSearch + "?cursor=c3&" + window, JsonAnswer(page(0, "")));
  clock_.onPause = [this] {
    if (clock_.Pauses().size() == 4) throw Stopped{};
  };
  const std::string out = run({"--follow", "--after", "2025-04-01 00:00:00"});
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 53) << out;

  std::vector<long> at;  // seconds after the first request
  for (const auto& e : wire_.Exchanges())
    at.push_back(std::chrono::duration_cast<std::chrono::seconds>(e.at - wire_.Exchanges().front().at).count());
  EXPECT_EQ(at, (std::vector<long>{0, 0, 1, 2, 3}));
  EXPECT_EQ(clock_.Pauses(), std::vector<std::chrono::milliseconds>(4, std::chrono::seconds(1)));
}

TEST_F(LogsOnAFakeWire, APeriodWithAnEmptyStoreEndsAtThePresent) {
  // The fake clock stands at 2025-04-01T12:00:00Z.
  wire_.Expect("GET", kSearch + "?limit=1&sort=-timestamp", JsonAnswer(page(0, "")));
  wire_.Expect("GET", kSearch + "?limit=50&sort=%2Btimestamp&start_time=2025-04-01T10%3A30%3A00Z",
               JsonAnswer(page(0, "")));
  EXPECT_EQ(run({"--last", "1h30m"}), "");
  EXPECT_TRUE(clock_.Pauses().empty());
}

}  // namespace
