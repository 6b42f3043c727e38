/*
 * Puts in-process doubles behind the program's hooks for HTTP, time and sleeping, and swaps HOME
 * for a temporary folder. The hooks are plain function pointers and carry no object, so static
 * functions find the live fake through a file-level pointer, which allows one FakeWire and one
 * FakeClock at a time. Each hop is matched against the next scripted exchange, recorded there and
 * then answered. The time recorded comes from utils::Now(), so a test that needs fixed times has a
 * FakeClock alive as well.
 */
#include "fakes.hpp"

#include <gtest/gtest.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "config/config.hpp"
#include "env/env.hpp"

namespace fs = std::filesystem;

namespace qrn::testing {
namespace {

FakeWire* gActiveWire = nullptr;
FakeClock* gActiveClock = nullptr;

// The views need not end in a null byte, so the compare is bounded by a length, and the sizes must
// match first or a prefix would pass.
bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The request's body as the wire would carry it this hop.
std::string bodyOf(const http::Hop& hop) {
  const http::Request& r = hop.request;
  if (!hop.withBody) return "";
  if (r.body) return *r.body;
  std::string out;
  char buffer[4096];
  if (r.stream != nullptr) {
    // fread returns 0 both at the end and on an error; only ferror below tells a complete body
    // from a cut one.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, r.stream)) > 0;) out.append(buffer, n);
    if (std::ferror(r.stream)) throw http::TransportError("cannot read the request body from " + r.streamName);
  } else if (r.source) {
    for (size_t n; (n = r.source->read(buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  }
  return out;
}

std::string describe(const std::string& method, const std::string& url) { return method + " " + url; }

}  // namespace

std::string Exchange::Sent(std::string_view header) const {
  for (const http::Header& h : sentHeaders)
    if (sameName(h.name, header)) return h.value;
  return "";
}

Answer JsonAnswer(std::string body, long status) {
  return {status, {{"Content-Type", "application/json"}}, std::move(body), ""};
}

FakeWire::FakeWire() : hook_(http::gWire, &FakeWire::send) {
  if (gActiveWire != nullptr) ADD_FAILURE() << "two FakeWires at once";
  gActiveWire = this;
}

FakeWire::~FakeWire() {
  Verify();
  gActiveWire = nullptr;
}

Exchange& FakeWire::Expect(std::string method, std::string url, Answer answer) {
  // A deque keeps references to its elements valid when it grows at the end, so a test may hold
  // this one across later Expect calls.
  Exchange& e = expected_.emplace_back();
  e.method = std::move(method);
  e.url = std::move(url);
  e.answer = std::move(answer);
  // Without this, an exchange added after a Verify would never be checked.
  verified_ = false;
  return e;
}

void FakeWire::Verify() {
  if (verified_) return;
  verified_ = true;
  for (size_t i = next_; i < expected_.size(); ++i)
    ADD_FAILURE() << "expected exchange " << i + 1
                  << " was never sent: " << describe(expected_[i].method, expected_[i].url);
}

std::vector<std::string> FakeWire::Sent() const {
  std::vector<std::string> out;
  for (size_t i = 0; i < next_; ++i) out.push_back(describe(expected_[i].method, expected_[i].url));
  return out;
}

http::Response FakeWire::send(const http::Hop& hop, std::string& location) {
  FakeWire& self = *gActiveWire;
  const std::string what = describe(hop.method, hop.url);
  // Order counts: only the exchange at next_ can match. On a mismatch next_ stays put, so that
  // exchange is still pending and Verify reports it too if it never comes.
  if (self.next_ == self.expected_.size() || self.expected_[self.next_].method != hop.method ||
      self.expected_[self.next_].url != hop.url) {
    const std::string wanted = self.next_ == self.expected_.size()
                                   ? std::string("nothing more")
                                   : describe(self.expected_[self.next_].method, self.expected_[self.next_].url);
    ADD_FAILURE() << "unexpected exchange " << self.next_ + 1 << ": " << what << "\n  expected: " << wanted;
    throw UnexpectedExchange("unexpected exchange: " + what);
  }
  // Taken before the checks and the scripted failure below, so an exchange that ends in a
  // TransportError still counts as sent.
  Exchange& e = self.expected_[self.next_++];
  e.happened = true;
  e.at = utils::Now();
  e.sentHeaders = hop.request.headers;
  e.sentBody = bodyOf(hop);
  if (e.body && e.sentBody != *e.body)
    ADD_FAILURE() << what << ": the body sent differs\n  sent:     " << e.sentBody << "\n  expected: " << *e.body;
  // A header that was not sent reads as "", so expecting an empty value also passes when the
  // header is absent.
  for (const http::Header& h : e.headers)
    if (e.Sent(h.name) != h.value)
      ADD_FAILURE() << what << ": header " << h.name << " is \"" << e.Sent(h.name) << "\", expected \"" << h.value
                    << "\"";

  const Answer& a = e.answer;
  if (!a.transportFailure.empty()) throw http::TransportError(what + ": " + a.transportFailure);
  http::Response response;
  response.status = a.status;
  response.headers = a.headers;
  location.clear();
  const std::string target = response.Get("Location");
  // A 3xx answer without a Location, such as a bare 304, falls through and delivers its body like
  // any other.
  if (a.status >= 300 && a.status < 400 && !target.empty()) {
    location = target.starts_with("/") ? http::Origin(hop.url) + target : target;
    return response;  // a redirect's body reaches no sink
  }
  size_t taken = 0;
  if (!a.body.empty()) http::DeliverBody(hop.request, response, taken, a.body);
  return response;
}

FakeClock::FakeClock(std::int64_t startSeconds)
    : now_(std::chrono::seconds(startSeconds)),
      nowHook_(utils::gNow, &FakeClock::now),
      sleepHook_(utils::gSleep, &FakeClock::sleep) {
  if (gActiveClock != nullptr) ADD_FAILURE() << "two FakeClocks at once";
  gActiveClock = this;
}

FakeClock::~FakeClock() { gActiveClock = nullptr; }

std::int64_t FakeClock::Seconds() const {
  return std::chrono::duration_cast<std::chrono::seconds>(now_.time_since_epoch()).count();
}

utils::WallClock::time_point FakeClock::now() { return gActiveClock->now_; }

// Zero and negative pauses are recorded too, but only a positive one moves the time. The callback
// runs last, so it sees the new time, and a throw from it loses nothing.
void FakeClock::sleep(std::chrono::milliseconds pause) {
  gActiveClock->pauses_.push_back(pause);
  if (pause > pause.zero()) gActiveClock->now_ += pause;
  if (gActiveClock->onPause) gActiveClock->onPause();
}

TempHome::TempHome() {
  // Stays unset when there was no HOME, so that the destructor removes the variable instead of
  // leaving it empty.
  if (const char* home = std::getenv("HOME")) saved_ = home;
  // mkdtemp writes the final name over the X characters, hence a writable array.
  char tmpl[] = "/tmp/qrn-unit-home-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
  ::setenv("HOME", path_.c_str(), 1);
  env::Options() = {};
}

TempHome::~TempHome() {
  // The overload with an error code reports a failed removal without throwing, which would end the
  // process inside a destructor.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
  if (saved_)
    ::setenv("HOME", saved_->c_str(), 1);
  else
    ::unsetenv("HOME");
  env::Options() = {};
}

void TempHome::Configure(const std::string& yaml) const {
  fs::create_directories(path_ + "/.qrn");
  // The temporary stream closes at the end of this statement, so Load finds the whole text on
  // disk.
  std::ofstream(path_ + "/.qrn/config.yaml", std::ios::binary) << yaml;
  config::Load();
}

// Encodes the payload as unpadded base64url: bytes enter the buffer from the right and leave six
// bits at a time. For "{}" the 16 bits give 30, 55 and, from the last four bits shifted left by
// two, 52, which is "e30".
std::string MakeJwt(const std::string& payloadJson) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string payload;
  unsigned buffer = 0;
  int bits = 0;
  for (const unsigned char c : payloadJson) {
    buffer = (buffer << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      payload += alphabet[(buffer >> bits) & 63];
    }
  }
  if (bits > 0) payload += alphabet[(buffer << (6 - bits)) & 63];
  return "eyJhbGciOiJub25lIn0." + payload + ".c2ln";
}

}  // namespace qrn::testing
