// The platform's log store: entries served by GET /logs/search with filters,
// sort order and opaque cursors.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "util.hpp"

namespace sandbox {

class LogStore {
 public:
  // Adds entries (objects with id, timestamp, module, level, message); entries
  // without an id get one. Nothing is added when one entry is wrong. Returns
  // an error text, empty on success.
  std::string Add(const json& entries);
  // Forgets every entry.
  void Clear();
  bool Handle(const httplib::Request& req, httplib::Response& res, const std::string& rawPath,
              const std::string& rawQuery);

 private:
  // The store's order: timestamp to the nanosecond, then arrival.
  struct Key {
    int64_t seconds = 0;
    int64_t nanos = 0;
    uint64_t seq = 0;
    auto operator<=>(const Key&) const = default;
  };
  struct Entry {
    Key key;
    json doc;
  };
  std::mutex mu_;
  std::vector<Entry> entries_;  // kept in key order
  int64_t nextId_ = 1;
  uint64_t nextSeq_ = 1;
};

}  // namespace sandbox
