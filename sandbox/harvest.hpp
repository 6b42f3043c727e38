// The Data Governance module's harvesting: a harvest of a DM data location is
// recorded as a run with its URN, and the catalog's entity endpoint reports
// the run's execution result.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "util.hpp"

namespace sandbox {

class Harvests {
 public:
  // Whether a DM data location of this name exists.
  using DataLocationExists = std::function<bool(const std::string& name)>;
  explicit Harvests(DataLocationExists exists) : exists_(std::move(exists)) {}

  // Serves, below /api/pqg/v1 (extra leading slashes of a base URL that ends
  // in "/" are taken as one):
  //   POST harvesting/cloud-inner-dm[?dmSourceId=<uuid>]  a JSON body
  //        {"dmDataloc", "includeTables", "includeViews", "profiling",
  //        "profilingTableOnly", "statefulIngestion"} -> {"urn", ...}
  //   GET  catalog/openapi/entities/v1/latest?urns=<urn>&aspectNames=...
  // Returns false for other paths.
  bool Handle(const httplib::Request& req, httplib::Response& res, const std::string& rawPath,
              const std::string& rawQuery);
  void Clear();

 private:
  DataLocationExists exists_;
  std::mutex mu_;
  json runs_ = json::array();
};

}  // namespace sandbox
