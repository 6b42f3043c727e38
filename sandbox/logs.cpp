#include "logs.hpp"

#include <algorithm>

namespace sandbox {

void LogStore::Clear() {
  std::lock_guard lock(mu_);
  entries_.clear();
  nextId_ = 1;
}

std::string LogStore::Add(const json& entries) {
  if (!entries.is_array()) return "expected a JSON array of log entries";
  std::lock_guard lock(mu_);
  for (const auto& e : entries) {
    int64_t t;
    if (!e.is_object() || !e.contains("timestamp") || !e["timestamp"].is_string() ||
        !ParseIsoTime(e["timestamp"].get<std::string>(), t))
      return "every entry needs a \"timestamp\" like 2025-04-01T12:00:00Z";
    json doc{{"id", e.value("id", "log-" + std::to_string(nextId_++))},
             {"timestamp", e["timestamp"]},
             {"module", e.value("module", "DM")},
             {"level", e.value("level", "INFO")},
             {"message", e.value("message", "")}};
    // Insert after every entry of the same instant, so arrival order breaks ties.
    auto at =
        std::upper_bound(entries_.begin(), entries_.end(), t, [](int64_t v, const Entry& x) { return v < x.time; });
    entries_.insert(at, Entry{t, std::move(doc)});
  }
  return "";
}

bool LogStore::Handle(const httplib::Request& req, httplib::Response& res, const std::string& rawPath,
                      const std::string& rawQuery) {
  if (rawPath != "/logs/search") return false;
  if (req.method != "GET") {
    SendError(res, 405, "Method " + req.method + " not allowed");
    return true;
  }
  Fields q = ParseForm(rawQuery);
  std::string sort = FieldValue(q, "sort");
  bool descending = sort == "-timestamp";
  if (!sort.empty() && sort != "+timestamp" && !descending) {
    SendError(res, 400, "sort must be +timestamp or -timestamp");
    return true;
  }
  size_t limit = 50;
  try {
    if (auto l = FieldValue(q, "limit"); !l.empty()) limit = std::min<size_t>(std::stoul(l), 1000);
  } catch (...) {
    SendError(res, 400, "limit must be a number");
    return true;
  }
  int64_t start = INT64_MIN, end = INT64_MAX;
  for (auto [name, target] : {std::pair{"start_time", &start}, std::pair{"end_time", &end}}) {
    std::string v = FieldValue(q, name);
    if (!v.empty() && !ParseIsoTime(v, *target)) {
      SendError(res, 400, std::string(name) + " must look like 2025-04-01T12:00:00Z");
      return true;
    }
  }
  auto modules = FieldValues(q, "module");
  auto levels = FieldValues(q, "level");
  std::string text = FieldValue(q, "q");
  // The cursor is the position after the last entry returned, counted in the
  // store's order; it stays valid as new entries arrive at the end.
  size_t from = 0;
  if (std::string c = FieldValue(q, "cursor"); !c.empty()) {
    std::string decoded;
    try {
      if (!Base64UrlDecode(c, decoded) || decoded.rfind("p", 0) != 0) throw 0;
      from = std::stoul(decoded.substr(1));
    } catch (...) {
      SendError(res, 400, "invalid cursor");
      return true;
    }
  }

  std::lock_guard lock(mu_);
  auto keep = [&](const Entry& e) {
    auto has = [](const std::vector<std::string>& set, const json& v) {
      return set.empty() || std::find(set.begin(), set.end(), v.get<std::string>()) != set.end();
    };
    return e.time >= start && e.time < end && has(modules, e.doc["module"]) && has(levels, e.doc["level"]) &&
           (text.empty() || e.doc["message"].get<std::string>().find(text) != std::string::npos);
  };
  json results = json::array();
  size_t total = std::count_if(entries_.begin(), entries_.end(), keep);
  size_t pos = from, n = entries_.size();
  while (pos < n && results.size() < limit) {
    const Entry& e = entries_[descending ? n - 1 - pos : pos];
    ++pos;
    if (keep(e)) results.push_back(e.doc);
  }
  SendJson(res, 200,
           json{{"results", results},
                {"next_cursor", Base64UrlEncode("p" + std::to_string(pos))},
                {"total_result_count", total}});
  return true;
}

}  // namespace sandbox
