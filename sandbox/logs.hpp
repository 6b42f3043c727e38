// The platform's log store: entries served by GET /logs/search with filters,
// sort order and opaque cursors.
#pragma once

#include <httplib.h>

#include <mutex>
#include <vector>

#include "util.hpp"

namespace sandbox {

class LogStore {
 public:
  // Adds entries (objects with id, timestamp, module, level, message); entries
  // without an id get one. Returns an error text, empty on success.
  std::string Add(const json& entries);
  // Forgets every entry.
  void Clear();
  bool Handle(const httplib::Request& req, httplib::Response& res, const std::string& rawPath,
              const std::string& rawQuery);

 private:
  struct Entry {
    int64_t time;
    json doc;
  };
  std::mutex mu_;
  std::vector<Entry> entries_;  // kept in timestamp order
  int64_t nextId_ = 1;
};

}  // namespace sandbox
