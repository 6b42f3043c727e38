#include "testsupport.hpp"

#include <thread>

namespace sandbox {

void TestSupport::Record(const httplib::Request& req, const std::string& rawPath, const std::string& rawQuery,
                         std::string_view wholeBody, uint64_t bodySize, const std::string& sha256) {
  json headers = json::array();
  for (const auto& [name, value] : req.headers) {
    // The server library adds the peer's and our own address as pseudo-headers.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
    headers.push_back(json::array({name, value}));
  }
  json entry{{"method", req.method}, {"path", rawPath},       {"query", rawQuery},    {"version", req.version},
             {"headers", headers},   {"body_size", bodySize}, {"body_sha256", sha256}};
  std::string_view body = wholeBody.substr(0, std::min<size_t>(wholeBody.size(), kMaxJournalBody));
  if (IsUtf8(body))
    entry["body"] = body;
  else
    entry["body_base64"] = Base64Encode(body);
  if (body.size() < bodySize) entry["body_truncated"] = true;
  std::lock_guard lock(mu_);
  entry["seq"] = ++seq_;
  journal_.push_back(std::move(entry));
}

std::string TestSupport::addFault(const json& spec) {
  if (!spec.is_object() || !spec.contains("path") || !spec["path"].is_string()) return "a fault needs a \"path\"";
  Fault f;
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
    f.answers = spec.contains("status") || spec.contains("body") || spec.contains("body_size") || !f.redirect.empty();
    f.status = spec.value("status", f.redirect.empty() ? 200 : 307);
  } catch (const json::exception& e) {
    return std::string("bad fault: ") + e.what();
  }
  if (f.remaining == 0 || f.remaining < -1) return "\"times\" must be positive, or -1 for every request";
  if (f.fill.empty()) return "\"body_fill\" must not be empty";
  if (f.status < 100 || f.status > 599) return "\"status\" must be an HTTP status";
  if (!f.headers.is_object()) return "\"headers\" must be an object";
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
      hit = *it;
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
  if (!hit->redirect.empty()) {
    res.set_header("Location", hit->redirect);
    return true;
  }
  if (hit->bodySize > 0) {
    // Streamed, so a body of gigabytes costs no memory here.
    auto fill = std::make_shared<std::string>();
    while (fill->size() < 64 * 1024) *fill += hit->fill;
    size_t total = hit->bodySize;
    res.set_content_provider(total, hit->contentType.c_str(),
                             [fill, total](size_t offset, size_t length, httplib::DataSink& sink) {
                               size_t period = fill->size();  // a whole number of copies of the fill
                               size_t n = std::min(length, std::min<size_t>(total - offset, 64 * 1024));
                               std::string chunk;
                               chunk.reserve(n);
                               size_t start = offset % period;
                               while (chunk.size() < n) {
                                 size_t take = std::min(n - chunk.size(), period - start);
                                 chunk.append(*fill, start, take);
                                 start = 0;
                               }
                               return sink.write(chunk.data(), chunk.size());
                             });
    return true;
  }
  res.set_content(hit->body, hit->contentType.c_str());
  return true;
}

bool TestSupport::Handle(const httplib::Request& req, httplib::Response& res, const std::string& rawPath) {
  if (rawPath.rfind("/_sandbox/", 0) != 0) return false;
  const std::string what = rawPath.substr(10);
  const std::string& m = req.method;
  json body;
  if (m == "POST") {
    body = json::parse(req.body, nullptr, false);
    if (body.is_discarded()) {
      SendError(res, 400, "Malformed JSON in the request body");
      return true;
    }
  }
  auto ok = [&](const json& answer = json{{"status", "OK"}}) { SendJson(res, 200, answer); };
  auto check = [&](const std::string& err) { err.empty() ? ok() : SendError(res, 400, err); };

  if (what == "health" && m == "GET")
    ok(json{{"status", "UP"}});
  else if (what == "journal" && m == "GET") {
    std::lock_guard lock(mu_);
    ok(journal_);
  } else if (what == "journal" && m == "DELETE") {
    std::lock_guard lock(mu_);
    journal_ = json::array();
    ok();
  } else if (what == "faults" && m == "POST") {
    std::string err;
    for (const auto& spec : body.is_array() ? body : json::array({body}))
      if (err.empty()) err = addFault(spec);
    check(err);
  } else if (what == "faults" && m == "DELETE") {
    std::lock_guard lock(mu_);
    faults_.clear();
    ok();
  } else if (what == "reset" && m == "POST") {
    {
      std::lock_guard lock(mu_);
      journal_ = json::array();
      faults_.clear();
    }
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
