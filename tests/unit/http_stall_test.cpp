// An answer whose body stops arriving ends after 5 minutes without a byte;
// before the body's first byte nothing bounds the wait. On libcurl and a
// server of the test's own on the loopback, with the program's clock
// replaced: the test moves it on, so the minutes pass at once.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "../loopback.hpp"
#include "fakes.hpp"
#include "http/http.hpp"
#include "utils/clock.hpp"

namespace {

using namespace std::chrono_literals;
namespace http = qrn::http;
namespace utils = qrn::utils;

// The program's clock: minutes the test has moved it on, and how often the
// program has looked at it.
std::atomic<int> gMinutes{0};
std::atomic<int> gLooks{0};
utils::WallClock::time_point testClock() {
  ++gLooks;
  return utils::WallClock::time_point(std::chrono::minutes(gMinutes.load()));
}

// Waits (on the real clock, at most 20 s) until `done` holds.
bool waitUntil(const std::function<bool()>& done) {
  for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return done();
}

// Serves one connection on 127.0.0.1: reads the request's head, runs
// `script` with a function that sends bytes, then waits for the client to
// close.
class OneAnswer {
 public:
  using Send = std::function<void(const std::string&)>;
  explicit OneAnswer(std::function<void(const Send&)> script) {
    listen_ = qrn::testing::BindLoopback(1, port_);
    thread_ = std::thread([this, script = std::move(script)] {
      const int c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      (void)qrn::testing::ReadRequestHead(c);  // the request itself does not matter here
      script([c](const std::string& bytes) { (void)!::send(c, bytes.data(), bytes.size(), MSG_NOSIGNAL); });
      timeval wait{20, 0};
      ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
      char buffer[4096];
      while (::recv(c, buffer, sizeof buffer, 0) > 0) {
      }
      ::close(c);
    });
  }
  ~OneAnswer() {
    ::shutdown(listen_, SHUT_RDWR);
    thread_.join();
    ::close(listen_);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/x"; }

 private:
  int listen_ = -1, port_ = 0;
  std::thread thread_;
};

TEST(HttpStall, FiveMinutesWithoutAByteOfABodyBegunEndTheAnswer) {
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 3\r\nConnection: close\r\n\r\n";
  std::atomic<int> progressCalls{0};
  // The client has called its progress callback `n` more times.
  const auto afterProgress = [&](int n) {
    const int from = progressCalls.load();
    return waitUntil([&] { return progressCalls.load() >= from + n; });
  };
  struct Case {
    const char* what;
    std::function<void(const OneAnswer::Send&)> script;
    bool stalls;
  };
  const Case cases[] = {
      {"silent for 5 minutes after the first byte",
       [&](const OneAnswer::Send& send) {
         send(head + "a");
         waitUntil([] { return gLooks.load() >= 2; });  // the byte was taken
         gMinutes += 5;
       },
       true},
      {"an hour before the head, then the whole answer",
       [&](const OneAnswer::Send& send) {
         gMinutes += 60;
         afterProgress(3);
         send(head + "abc");
       },
       false},
      {"an hour between the head and the body's first byte",
       [&](const OneAnswer::Send& send) {
         send(head);
         gMinutes += 60;
         afterProgress(3);
         send("abc");
       },
       false},
      {"a byte every 4 minutes",
       [&](const OneAnswer::Send& send) {
         send(head + "a");
         for (const char* next : {"b", "c"}) {
           waitUntil([] { return gLooks.load() >= 2; });
           gMinutes += 4;
           afterProgress(2);
           gLooks = 0;
           send(next);
         }
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gMinutes = 0;
    gLooks = 0;
    qrn::testing::ScopedHook<utils::WallClock::time_point (*)()> clock(utils::gNow, testClock);
    OneAnswer server(c.script);
    http::Request request;
    request.method = "GET";
    request.url = server.Url();
    request.progress = [&](const http::Progress&) { ++progressCalls; };
    if (c.stalls) {
      try {
        http::Perform(request);
        ADD_FAILURE() << "the answer did not end";
      } catch (const http::TransportError& e) {
        ADD_FAILURE() << "a transport failure: " << e.what();
      } catch (const utils::Unexpected& e) {
        EXPECT_EQ(std::string(e.what()), "GET " + server.Url() +
                                             ": the server stopped sending its answer (no byte for 5 minutes after the "
                                             "first ones)");
      }
    } else {
      EXPECT_EQ(http::Perform(request).body, "abc");
    }
  }
}

}  // namespace
