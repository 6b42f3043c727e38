// Stand-ins for what lies outside the process, so that request shapes and
// timing rules are checked in-process, in milliseconds:
//  - FakeWire takes the place of the network under http::Perform: it holds
//    the exchanges a test expects, answers them in order, records what was
//    sent, and fails the test for a request it did not expect and, when it
//    goes, for an expected exchange that never happened;
//  - FakeClock takes the place of the wall clock and of sleeping: a pause
//    moves its time on at once and is recorded;
//  - TempHome gives the run a fresh HOME with a configuration of the test's.
// The end-to-end suite runs its wire tables over FakeWire too, in-process
// (tests/e2e/wire_fake_test.cpp). The redirect rules of Perform stay in
// force over the fake. The wire trace, the progress callbacks and the
// connection pool are libcurl's: the fake gives none of them, and the
// end-to-end suite checks them on a real wire.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/http.hpp"
#include "utils/clock.hpp"

namespace qrn::testing {

// A hook (a function pointer of the program) replaced for the life of the
// object, then put back.
template <class Fn>
class ScopedHook {
 public:
  ScopedHook(Fn& hook, Fn replacement) : hook_(hook), saved_(std::exchange(hook, replacement)) {}
  ~ScopedHook() { hook_ = saved_; }
  ScopedHook(const ScopedHook&) = delete;
  ScopedHook& operator=(const ScopedHook&) = delete;

 private:
  Fn& hook_;
  Fn saved_;
};

// What the fake answers an exchange with.
struct Answer {
  long status = 200;
  // A redirect's Location (absolute, or a path on the request's origin) is
  // followed by Perform's rules, as on the wire.
  std::vector<http::Header> headers;
  std::string body;
  // Not empty: no answer comes; the exchange fails with this text
  // (http::TransportError), as a refused connection does.
  std::string transportFailure;
};
// A JSON answer (Content-Type: application/json).
Answer JsonAnswer(std::string body, long status = 200);

// One exchange a test expects, and what was sent once it happened.
struct Exchange {
  std::string method, url;            // expected exactly
  std::optional<std::string> body;    // expected exactly, when set
  std::vector<http::Header> headers;  // expected among those sent (name in any case)
  Answer answer;

  // Filled when it happens.
  bool happened = false;
  std::vector<http::Header> sentHeaders;
  std::string sentBody;
  utils::WallClock::time_point at;  // utils::Now() when it was sent

  Exchange& WithBody(std::string expected) {
    body = std::move(expected);
    return *this;
  }
  Exchange& WithHeader(std::string name, std::string value) {
    headers.push_back({std::move(name), std::move(value)});
    return *this;
  }
  // The value of a header sent (name in any case), "" when none was.
  std::string Sent(std::string_view header) const;
};

// A request the fake was not told to expect: the test has failed already
// (ADD_FAILURE); thrown so that the code under test stops there. Not an
// http::TransportError, so the code under test does not take it for one.
struct UnexpectedExchange : std::logic_error {
  using std::logic_error::logic_error;
};

class FakeWire {
 public:
  FakeWire();   // in place of the network from now on
  ~FakeWire();  // Verify, then the network again
  FakeWire(const FakeWire&) = delete;
  FakeWire& operator=(const FakeWire&) = delete;

  // The next exchange, after those expected so far.
  Exchange& Expect(std::string method, std::string url, Answer answer = {});
  // Fails the test for every expected exchange that has not happened (once each).
  void Verify();
  // Every exchange expected so far, in order.
  const std::deque<Exchange>& Exchanges() const { return expected_; }
  // "METHOD URL" of each exchange that happened, in order.
  std::vector<std::string> Sent() const;

 private:
  static http::Response send(const http::Hop& hop, std::string& location);
  ScopedHook<http::Wire> hook_;
  std::deque<Exchange> expected_;
  size_t next_ = 0;
  bool verified_ = false;
};

// 2025-04-01T12:00:00Z, where a FakeClock starts unless told otherwise.
inline constexpr std::int64_t kFakeEpoch = 1743508800;

class FakeClock {
 public:
  explicit FakeClock(std::int64_t startSeconds = kFakeEpoch);
  ~FakeClock();
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;

  utils::WallClock::time_point Now() const { return now_; }
  std::int64_t Seconds() const;  // since the epoch
  void Advance(std::chrono::milliseconds by) { now_ += by; }
  // The pauses asked for so far, in order.
  const std::vector<std::chrono::milliseconds>& Pauses() const { return pauses_; }
  // Called after each pause (the clock moved on already): a test acts at a
  // moment of the schedule, or throws to end a loop that never ends.
  std::function<void()> onPause;

 private:
  static utils::WallClock::time_point now();
  static void sleep(std::chrono::milliseconds pause);
  utils::WallClock::time_point now_;
  std::vector<std::chrono::milliseconds> pauses_;
  ScopedHook<utils::WallClock::time_point (*)()> nowHook_;
  ScopedHook<void (*)(std::chrono::milliseconds)> sleepHook_;
};

// A fresh HOME for the life of the object (the one before comes back), with
// the global options reset.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;
  const std::string& Path() const { return path_; }
  // Writes ~/.qrn/config.yaml and reads it in as the program does at start-up.
  void Configure(const std::string& yaml) const;

 private:
  std::string path_;
  std::optional<std::string> saved_;
};

// A JWT-shaped token whose payload is `payloadJson` (the signature is not one).
std::string MakeJwt(const std::string& payloadJson);

}  // namespace qrn::testing
