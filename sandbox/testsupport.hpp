// What the end-to-end tests use to watch and steer the sandbox, all below
// /_sandbox/ (a path no command uses): a journal of the requests received,
// fault knobs for the next requests on a path (answers of our choosing,
// delays, connections reset or stalled in the middle of a body), device-code
// decisions, extra log entries, hand-made access tokens and the identity
// server's history of refresh grants.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "identity.hpp"
#include "logs.hpp"
#include "util.hpp"

namespace sandbox {

class TestSupport {
 public:
  TestSupport(Identity& identity, LogStore& logs) : identity_(identity), logs_(logs) {}

  // Journals a request that is not itself a test-support request: `body` is
  // its body, or the first bytes of an upload that was read as it arrived
  // (`bodySize` and `sha256` are then those of the whole).
  void Record(const httplib::Request& req, const std::string& rawPath, const std::string& rawQuery,
              std::string_view body, uint64_t bodySize, const std::string& sha256);
  // Applies the first fault set for this request's path and method: waits its
  // delay, and answers for the server when it sets an answer. Returns true
  // when the answer has been written.
  bool ApplyFault(const httplib::Request& req, httplib::Response& res, const std::string& rawPath);
  // What POST /_sandbox/reset does besides clearing the journal and the
  // faults: the data back to how it was at start. Returns an error text.
  std::function<std::string()> resetData;
  // Serves /_sandbox/...; returns false for other paths.
  bool Handle(const httplib::Request& req, httplib::Response& res, const std::string& rawPath);

  static constexpr size_t kMaxJournalBody = 16 << 20;  // bytes of a body kept in the journal

 private:
  struct Fault {
    std::string path;
    std::string method;  // empty: any
    int remaining = 1;   // -1: every request
    int delayMs = 0;
    bool answers = false;
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    size_t bodySize = 0;  // > 0: a generated body of this many bytes, repeating `fill`
    std::string fill = "x";
    std::string redirect;
    json headers = json::object();
    // >= 0: the head and this many bytes of the body (whose whole length is
    // announced) go out, then the connection is reset (TCP RST)...
    int64_t resetAfter = -1;
    // ... or stops sending and stays open until the client goes (or
    // `stallMs` has passed).
    int64_t stallAfter = -1;
    int stallMs = 120000;
  };
  std::string addFault(const json& spec);

  Identity& identity_;
  LogStore& logs_;
  std::mutex mu_;
  json journal_ = json::array();
  uint64_t seq_ = 0;
  std::deque<Fault> faults_;
};

}  // namespace sandbox
