/*
 * Keeps log entries in memory in order of time and serves GET /logs/search over them, with a time
 * range, filters and cursor paging. Add checks a whole batch before it stores any of it, so a
 * refused batch changes nothing, then inserts each entry at its sorted place. Handle depends on
 * that order: it finds the range and the cursor by binary search. Both hold the same lock while
 * they use the entries.
 */
#include "logs.hpp"

#include <httplib.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <optional>
#include <string_view>
#include <utility>

namespace sandbox {
namespace {

// The fraction of a second of a timestamp already checked by ParseIsoTime,
// in nanoseconds (digits past the ninth are ignored).
int64_t fractionNanos(std::string_view text) {
  int64_t nanos = 0;
  int digits = 0;
  // "2025-04-01T12:00:00" is 19 characters long, so a fraction can only start at index 19.
  if (text.size() > 19 && text[19] == '.') {
    for (size_t i = 20; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
      if (digits < 9) nanos = nanos * 10 + (text[i] - '0'), ++digits;
  }
  // Pads to nine digits: ".25" is read as 25 with two digits, and seven more zeros make 250000000.
  for (; digits < 9; ++digits) nanos *= 10;
  return nanos;
}

// An empty set means no filter; otherwise one match is enough. get throws on a value that is not a
// text, which is why Add checks the member types.
bool has(const std::vector<std::string>& set, const json& v) {
  return set.empty() || std::find(set.begin(), set.end(), v.get<std::string>()) != set.end();
}

}  // namespace

void LogStore::Clear() {
  std::lock_guard lock(mu_);
  entries_.clear();
  // nextSeq_ is not reset, so entries added later do not reuse earlier sequence numbers.
  nextId_ = 1;
}

std::string LogStore::Add(const json& entries) {
  if (!entries.is_array()) return "expected a JSON array of log entries";
  struct Parsed {
    int64_t seconds, nanos;
  };
  std::vector<Parsed> times;
  for (const auto& e : entries) {
    int64_t t;
    if (!e.is_object() || !e.contains("timestamp") || !e["timestamp"].is_string() ||
        !ParseIsoTime(e["timestamp"].get<std::string>(), t))
      return "every entry needs a \"timestamp\" like 2025-04-01T12:00:00Z or 2025-04-01T12:00:00.250Z";
    for (const char* member : {"id", "module", "level", "message"})
      if (e.contains(member) && !e[member].is_string()) return std::string("\"") + member + "\" must be a text";
    times.push_back({t, fractionNanos(e["timestamp"].get<std::string>())});
  }
  std::lock_guard lock(mu_);
  for (size_t i = 0; i < entries.size(); ++i) {
    const json& e = entries[i];
    // The default id is built even when the entry brings its own, so the number moves on for each
    // entry: after a first entry with its own id, the second becomes "log-2".
    json doc{{"id", e.value("id", "log-" + std::to_string(nextId_++))},
             {"timestamp", e["timestamp"]},
             {"module", e.value("module", "DM")},
             {"level", e.value("level", "INFO")},
             {"message", e.value("message", "")}};
    // Arrival order breaks ties, so an entry goes after every one of its instant.
    Entry entry{Key{times[i].seconds, times[i].nanos, nextSeq_++}, std::move(doc)};
    auto at = std::upper_bound(entries_.begin(), entries_.end(), entry.key,
                               [](const Key& k, const Entry& x) { return k < x.key; });
    entries_.insert(at, std::move(entry));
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
    // stoul throws when there is no number or it is too large, and the catch turns that into the
    // 400; zero is sent the same way. A larger limit is cut, not refused: 5000 becomes 1000.
    if (auto l = FieldValue(q, "limit"); !l.empty()) limit = std::min<size_t>(std::stoul(l), 1000);
    if (limit == 0) throw 0;
  } catch (...) {
    SendError(res, 400, "limit must be a number from 1 to 1000");
    return true;
  }
  // A bound that is not given keeps its extreme value and so excludes nothing.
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
  // A cursor is the key of the last entry returned: the next page goes on
  // after it (before it when descending), wherever new entries arrive.
  std::optional<Key> cursor;
  if (std::string c = FieldValue(q, "cursor"); !c.empty()) {
    std::string decoded;
    Key k;
    int n = 0;
    // %n stores how many characters were read and does not count towards the 3. Comparing it with
    // the size refuses a cursor with anything after the last number.
    if (!Base64UrlDecode(c, decoded) ||
        std::sscanf(decoded.c_str(), "k%" SCNd64 ".%" SCNd64 ".%" SCNu64 "%n", &k.seconds, &k.nanos, &k.seq, &n) != 3 ||
        static_cast<size_t>(n) != decoded.size()) {
      SendError(res, 400, "invalid cursor");
      return true;
    }
    cursor = k;
  }

  std::lock_guard lock(mu_);
  auto byKey = [](const Entry& x, const Key& k) { return x.key < k; };
  auto keyAfter = [](const Key& k, const Entry& x) { return k < x.key; };
  // Zero nanos and sequence put the bound ahead of the entries of its second. With an end_time of
  // 12:00:01, an entry at 12:00:00.999 is in and one at 12:00:01 is out. The second search begins
  // at first, so an end before the start gives an empty range.
  const auto first = std::lower_bound(entries_.begin(), entries_.end(), Key{start, 0, 0}, byKey);
  const auto last = std::lower_bound(first, entries_.end(), Key{end, 0, 0}, byKey);  // end_time is excluded
  const bool filtered = !modules.empty() || !levels.empty() || !text.empty();
  auto keep = [&](const Entry& e) {
    return has(modules, e.doc["module"]) && has(levels, e.doc["level"]) &&
           (text.empty() || e.doc["message"].get<std::string>().find(text) != std::string::npos);
  };

  json results = json::array();
  const Entry* lastReturned = nullptr;
  if (!descending) {
    // upper_bound skips the cursor's own entry. Only keys are compared, so that entry need not
    // exist any more.
    auto it = cursor ? std::max(first, std::upper_bound(first, last, *cursor, keyAfter)) : first;
    for (; it < last && results.size() < limit; ++it)
      if (keep(*it)) results.push_back(it->doc), lastReturned = &*it;
  } else {
    // lower_bound stops at the cursor's entry and the loop steps back before it reads: with keys 1
    // to 5 and the cursor at 4, the page starts with 3.
    auto it = cursor ? std::min(last, std::lower_bound(first, last, *cursor, byKey)) : last;
    while (it > first && results.size() < limit) {
      --it;
      if (keep(*it)) results.push_back(it->doc), lastReturned = &*it;
    }
  }
  // Counts the matches in the whole time range, whatever the cursor and limit are.
  const size_t total = filtered ? std::count_if(first, last, keep) : static_cast<size_t>(last - first);
  // An empty page names no position: the client keeps the cursor it had.
  std::string next;
  if (lastReturned) {
    const Key& k = lastReturned->key;
    next =
        Base64UrlEncode("k" + std::to_string(k.seconds) + "." + std::to_string(k.nanos) + "." + std::to_string(k.seq));
  }
  SendJson(res, 200, json{{"results", results}, {"next_cursor", next}, {"total_result_count", total}});
  return true;
}

}  // namespace sandbox
