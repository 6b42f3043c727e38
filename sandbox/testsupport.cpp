/*
 * Journals requests and turns queued faults into delays, made-up answers and broken connections,
 * steered through paths under /_sandbox/. Handle passes posted faults to addFault, which checks
 * and queues them; ApplyFault later takes the first match for a request, sleeps, and either lets
 * normal serving go on or fills in the response. Generated or cut bodies are streamed by a
 * callback that runs after ApplyFault has returned, looks up the connection's descriptor by its
 * ports and resets or stalls it. The journal, its sequence counter and the fault queue share one
 * mutex, which is released before a fault sleeps.
 */
#include "testsupport.hpp"

#include <dirent.h>
#include <httplib.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

namespace sandbox {

namespace {

using Clock = std::chrono::steady_clock;

// Gives the port in host byte order. Other address families, such as Unix sockets, give -1, which
// matches no real port, so the search below passes over them.
int portOf(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
  return -1;
}

// The socket of the connection between these two ports: the server library
// hands its handlers no socket, and faults that cut or stall a connection
// need it. Both ports together name one loopback connection. -1: not found.
int connectionSocket(int localPort, int remotePort) {
  // On Linux this directory has one entry per open descriptor of the process, named by its number.
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int found = -1;
  while (dirent* e = readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(e->d_name, &end, 10);
    // Skips "." and "..", which are not numbers, and the descriptor that this scan itself holds
    // open.
    if (end == e->d_name || *end != '\0' || fd == dirfd(dir)) continue;
    sockaddr_storage local{}, peer{};
    socklen_t n = sizeof local, m = sizeof peer;
    // Fails for descriptors that are not sockets, such as files and pipes, which drops them from
    // the search.
    if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &n) != 0) continue;
    if (portOf(local) != localPort) continue;
    if (getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &m) != 0) continue;
    // The order of the ports matters: if the client ran in this same process, its end of the
    // connection would show the same two ports swapped. The descriptor found still belongs to the
    // server library, so callers must not close it.
    if (portOf(peer) == remotePort) {
      found = static_cast<int>(fd);
      break;
    }
  }
  closedir(dir);
  return found;
}

// Resets the connection (RST, not the orderly FIN) once the bytes written so
// far have reached the peer, so the client reads them and then meets
// "connection reset". Disconnecting with AF_UNSPEC leaves the descriptor to
// its owner, who closes it as usual.
void resetConnection(int fd) {
  // A reset throws away whatever is still in the send queue, so the loop first waits for the
  // kernel to report no unacknowledged bytes. The five seconds bound the wait when the peer has
  // stopped reading; the reset then goes ahead regardless.
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  int unacked = 0;
  while (ioctl(fd, SIOCOUTQ, &unacked) == 0 && unacked > 0 && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // Lingering switched on with a time of zero makes a close drop the connection with RST instead
  // of FIN.
  linger hard{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  sockaddr unspec{};
  unspec.sa_family = AF_UNSPEC;
  connect(fd, &unspec, sizeof unspec);
}

// Sends nothing more until the client hangs up or `ms` have passed.
void stallConnection(int fd, int ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < deadline) {
    // Without a descriptor a hang-up cannot be noticed, so the full time is slept through in short
    // steps.
    if (fd < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    // POLLRDHUP reports that the client has closed its sending side. POLLHUP, POLLERR and POLLNVAL
    // need not be asked for, since poll reports them anyway. The 100 ms limit brings the loop back
    // to check the deadline.
    pollfd p{fd, POLLRDHUP, 0};
    if (poll(&p, 1, 100) > 0) {
      if (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // data from the client: not ours to read
    }
  }
}

}  // namespace

void TestSupport::Record(const httplib::Request& req, const std::string& rawPath, const std::string& rawQuery,
                         std::string_view wholeBody, uint64_t bodySize, const std::string& sha256) {
  // Headers are kept as [name, value] pairs because a name may occur more than once, and a JSON
  // object would keep a single value for it.
  json headers = json::array();
  for (const auto& [name, value] : req.headers) {
    // The server library adds the peer's and our own address as pseudo-headers.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
    headers.push_back(json::array({name, value}));
  }
  json entry{{"method", req.method}, {"path", rawPath},       {"query", rawQuery},    {"version", req.version},
             {"headers", headers},   {"body_size", bodySize}, {"body_sha256", sha256}};
  std::string_view body = wholeBody.substr(0, std::min<size_t>(wholeBody.size(), kMaxJournalBody));
  // A JSON string must be UTF-8, and SendJson would replace other bytes when the journal is read,
  // so such bodies are kept as Base64. Text cut in the middle of a multi-byte character at the
  // size limit also ends up here as Base64.
  if (IsUtf8(body))
    entry["body"] = body;
  else
    entry["body_base64"] = Base64Encode(body);
  // True both when the limit above cut the body and when the caller passed just the start of a
  // longer upload.
  if (body.size() < bodySize) entry["body_truncated"] = true;
  // When the request was taken, on the monotonic clock: tests compare the
  // pauses between a client's requests by the server's clock, not by when
  // they happened to look.
  entry["at_ms"] =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count();
  // The number is given under the same lock as the append, so journal order and "seq" agree.
  // Clearing the journal does not restart the count, so numbers are not reused.
  std::lock_guard lock(mu_);
  entry["seq"] = ++seq_;
  journal_.push_back(std::move(entry));
}

// Builds a fault from its JSON and queues it once all checks have passed; a refused one leaves the
// queue as it was. Returns an empty string on success, otherwise the error text. It takes the
// mutex itself, so the caller must not hold it.
std::string TestSupport::addFault(const json& spec) {
  if (!spec.is_object() || !spec.contains("path") || !spec["path"].is_string()) return "a fault needs a \"path\"";
  Fault f;
  // A key that is absent takes its default, while one of the wrong type makes the JSON library
  // throw, which becomes the error text below.
  try {
    f.path = spec["path"];
    f.method = spec.value("method", "");
    f.remaining = spec.value("times", 1);
    f.delayMs = spec.value("delay_ms", 0);
    f.contentType = spec.value("content_type", f.contentType);
    f.body = spec.value("body", "");
    f.bodySize = spec.value("body_size", size_t{0});
    f.fill = spec.value("body_fill", f.fill);
    f.redirect = spec.value("redirect", "");
    f.headers = spec.value("headers", json::object());
    f.resetAfter = spec.value("reset_after", int64_t{-1});
    f.stallAfter = spec.value("stall_after", int64_t{-1});
    f.stallMs = spec.value("stall_ms", f.stallMs);
    // Decides whether the fault replaces the server's answer or just delays it. For example,
    // {"path": "/a", "delay_ms": 200} leaves this false, so the request waits 200 ms and is then
    // served normally. "headers" or "content_type" alone do not count as an answer.
    f.answers = spec.contains("status") || spec.contains("body") || spec.contains("body_size") || !f.redirect.empty() ||
                f.resetAfter >= 0 || f.stallAfter >= 0;
    // A redirect without a status of its own gets 307, which tells the client to repeat the same
    // method and body at the new address.
    f.status = spec.value("status", f.redirect.empty() ? 200 : 307);
  } catch (const json::exception& e) {
    return std::string("bad fault: ") + e.what();
  }
  if (f.remaining == 0 || f.remaining < -1) return "\"times\" must be positive, or -1 for every request";
  if (f.fill.empty()) return "\"body_fill\" must not be empty";
  if (f.status < 100 || f.status > 599) return "\"status\" must be an HTTP status";
  if (!f.headers.is_object()) return "\"headers\" must be an object";
  // The default of -1 means "not set", so a negative number is refused just when the key was
  // really given.
  if (spec.contains("reset_after") && f.resetAfter < 0) return "\"reset_after\" must be a count of bytes";
  if (spec.contains("stall_after") && f.stallAfter < 0) return "\"stall_after\" must be a count of bytes";
  if (f.resetAfter >= 0 && f.stallAfter >= 0) return "a fault either resets or stalls the connection";
  if (f.stallMs <= 0) return "\"stall_ms\" must be positive";
  std::lock_guard lock(mu_);
  faults_.push_back(std::move(f));
  return "";
}

bool TestSupport::ApplyFault(const httplib::Request& req, httplib::Response& res, const std::string& rawPath) {
  std::optional<Fault> hit;
  {
    std::lock_guard lock(mu_);
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
      if (it->path != rawPath || (!it->method.empty() && it->method != req.method)) continue;
      // Copied, because the entry may be erased on the next line and the rest of the work, with
      // its sleep, runs without the lock.
      hit = *it;
      // With "times" 2 the first match leaves 1 and the second reaches 0 and removes the entry; -1
      // is never counted down. Erasing invalidates the iterator, so the loop must end right after.
      if (it->remaining > 0 && --it->remaining == 0) faults_.erase(it);
      break;
    }
  }
  if (!hit) return false;
  if (hit->delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(hit->delayMs));
  if (!hit->answers) return false;
  res.status = hit->status;
  for (const auto& [name, value] : hit->headers.items())
    res.set_header(name.c_str(), value.is_string() ? value.get<std::string>() : value.dump());
  // Returns before the body is looked at, so a redirect goes out without the fault's body and
  // without a cut.
  if (!hit->redirect.empty()) {
    res.set_header("Location", hit->redirect);
    return true;
  }
  // addFault refuses a fault with both set, so at most one is 0 or more; -1 here means the body is
  // sent whole.
  const int64_t cut = hit->resetAfter >= 0 ? hit->resetAfter : hit->stallAfter;
  if (hit->bodySize > 0 || cut >= 0) {
    // Streamed, so a body of gigabytes costs no memory here. The whole
    // length is announced even when the connection is cut short.
    auto fill = std::make_shared<std::string>();
    if (hit->bodySize > 0) {
      while (fill->size() < 64 * 1024) *fill += hit->fill;
    } else {
      *fill = hit->body;
    }
    const size_t total = hit->bodySize > 0 ? hit->bodySize : hit->body.size();
    const bool reset = hit->resetAfter >= 0;
    const int stallMs = hit->stallMs, localPort = req.local_port, remotePort = req.remote_port;
    auto provider = [=](size_t offset, size_t length, httplib::DataSink& sink) {
      // Reached once exactly `cut` bytes have been handed over, since the size limit below never
      // lets a chunk run past that point.
      if (cut >= 0 && offset >= static_cast<size_t>(cut)) {
        const int fd = connectionSocket(localPort, remotePort);
        if (reset && fd >= 0)
          resetConnection(fd);
        else if (!reset)
          stallConnection(fd, stallMs);
        return false;  // the server library closes the connection
      }
      // With a total of 1000000 and a cut at 100000, the chunks are 65536 and then 34464 bytes,
      // and the next call, at offset 100000, makes the cut.
      size_t n = std::min(length, std::min<size_t>(total - offset, 64 * 1024));
      if (cut >= 0) n = std::min(n, static_cast<size_t>(cut) - offset);
      const size_t period = fill->size();  // a whole number of copies of the fill
      std::string chunk;
      chunk.reserve(n);
      // Finds the place in the pattern from the offset alone, so the callback keeps no state
      // between calls. A fill of "abc" makes a buffer of 65538 bytes; a chunk at offset 65536
      // takes its last 2 bytes and then goes on from the start, so the pattern has no seam.
      size_t start = offset % period;
      while (chunk.size() < n) {
        size_t take = std::min(n - chunk.size(), period - start);
        chunk.append(*fill, start, take);
        start = 0;
      }
      return sink.write(chunk.data(), chunk.size());
    };
    if (total == 0) {
      // No body to cut: the head alone, then the cut.
      res.set_content_provider(1, hit->contentType.c_str(), provider);
      return true;
    }
    res.set_content_provider(total, hit->contentType.c_str(), provider);
    return true;
  }
  res.set_content(hit->body, hit->contentType.c_str());
  return true;
}

bool TestSupport::Handle(const httplib::Request& req, httplib::Response& res, const std::string& rawPath) {
  if (rawPath.rfind("/_sandbox/", 0) != 0) return false;
  // 10 is the length of "/_sandbox/".
  const std::string what = rawPath.substr(10);
  const std::string& m = req.method;
  json body;
  if (m == "POST") {
    // Asks for a discarded value instead of an exception on bad input. This runs for every POST
    // before the path is looked at, so even "reset" needs a JSON body, and an empty one is
    // answered with 400.
    body = json::parse(req.body, nullptr, false);
    if (body.is_discarded()) {
      SendError(res, 400, "Malformed JSON in the request body");
      return true;
    }
  }
  auto ok = [&](const json& answer = json{{"status", "OK"}}) { SendJson(res, 200, answer); };
  // Turns the convention of returning an error text, empty for success, into a 200 or 400 answer.
  auto check = [&](const std::string& err) { err.empty() ? ok() : SendError(res, 400, err); };

  if (what == "health" && m == "GET")
    ok(json{{"status", "UP"}});
  else if (what == "journal" && m == "GET") {
    // Held while the journal is serialised, so that no request is appended halfway through.
    std::lock_guard lock(mu_);
    ok(journal_);
  } else if (what == "journal" && m == "DELETE") {
    std::lock_guard lock(mu_);
    journal_ = json::array();
    ok();
  } else if (what == "faults" && m == "POST") {
    std::string err;
    // Accepts one fault or an array of them. The first bad one stops the rest, while those before
    // it stay queued. The mutex is not held here because addFault locks it and it cannot be locked
    // twice by one thread.
    for (const auto& spec : body.is_array() ? body : json::array({body}))
      if (err.empty()) err = addFault(spec);
    check(err);
  } else if (what == "faults" && m == "DELETE") {
    std::lock_guard lock(mu_);
    faults_.clear();
    ok();
  } else if (what == "refreshes" && m == "GET") {
    ok(identity_.RefreshHistory());
  } else if (what == "refreshes" && m == "DELETE") {
    identity_.ClearRefreshHistory();
    ok();
  } else if (what == "reset" && m == "POST") {
    {
      std::lock_guard lock(mu_);
      journal_ = json::array();
      faults_.clear();
    }
    identity_.ClearRefreshHistory();
    // Called after the lock has been released. The hook is optional, and calling an empty
    // std::function would throw.
    check(resetData ? resetData() : "");
  } else if (what == "device" && m == "GET")
    ok(identity_.PendingDeviceCodes());
  else if (what == "device" && m == "POST") {
    if (!body.is_object() || !body.contains("user_code")) return SendError(res, 400, "needs \"user_code\""), true;
    std::string action = body.value("action", "approve");
    if (action != "approve" && action != "deny") return SendError(res, 400, "\"action\" is approve or deny"), true;
    check(identity_.DecideDeviceCode(body.value("user_code", ""), action == "approve", body.value("username", "demo")));
  } else if (what == "logs" && m == "POST")
    check(logs_.Add(body));
  else if (what == "tokens" && m == "POST") {
    if (!body.is_object()) return SendError(res, 400, "expected a JSON object"), true;
    ok(json{{"access_token",
             identity_.MintAccessToken(body.value("username", "demo"), body.value("lifetime", int64_t{300}))}});
  } else
    SendError(res, 404, "No test-support resource " + rawPath + " for " + m);
  return true;
}

}  // namespace sandbox
