
/*
 * Answers two HTTP routes below /api/pqg/v1: a POST that records a harvest run, and a GET that
 * reports recorded runs by URN. Nothing is really harvested: the POST stores a run that has
 * already succeeded, answers "PENDING" for it, and the GET later reads the stored result back.
 * Both work on runs_ under mu_, and a run stays there until Clear. The GET finds runs by URN
 * alone, so a client has to keep the one the POST returned. Once the path prefix matches, the
 * request is answered here, errors included.
 */
#include "harvest.hpp"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <vector>

namespace sandbox {

namespace {

const std::string kRoot = "/api/pqg/v1";
const std::string kResult = "dataHubExecutionRequestResult";

bool isUuid(const std::string& s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // The 32 positions that are not dashes must be hex digits of either case. The cast is needed
    // because isxdigit is undefined for negative char values.
    if (dash ? s[i] != '-' : !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

}  // namespace

void Harvests::Clear() {
  std::lock_guard lock(mu_);
  runs_ = json::array();
}

bool Harvests::Handle(const httplib::Request& req, httplib::Response& res, const std::string& rawPath,
                      const std::string& rawQuery) {
  std::string path = rawPath;
  while (path.rfind("//", 0) == 0) path.erase(0, 1);
  if (path.rfind(kRoot + "/", 0) != 0) return false;
  // The slash after the root stays, so "/api/pqg/v1/harvesting/cloud-inner-dm" becomes
  // "/harvesting/cloud-inner-dm".
  path.erase(0, kRoot.size());
  const Fields query = ParseForm(rawQuery);

  if (path == "/harvesting/cloud-inner-dm") {
    if (req.method != "POST") return SendError(res, 405, "Method " + req.method + " not allowed"), true;
    // Only the start is compared, so "application/json; charset=utf-8" passes too.
    if (req.get_header_value("Content-Type").rfind("application/json", 0) != 0)
      return SendError(res, 415, "Unsupported Media Type: send the body as application/json"), true;
    // With exceptions turned off, malformed JSON yields a discarded value instead of a throw.
    const json body = json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) return SendError(res, 400, "Expected a JSON object"), true;
    if (!body.contains("dmDataloc") || !body["dmDataloc"].is_string())
      return SendError(res, 400, "\"dmDataloc\" is required"), true;
    json run{{"dmDataloc", body["dmDataloc"]}};
    for (const char* flag : {"includeTables", "includeViews", "profiling", "profilingTableOnly", "statefulIngestion"}) {
      // The type check has to come before value(), which throws on a member of another type; an
      // explicit null is refused as well. A missing flag is stored as false, so the GET can read
      // the flags without testing for them.
      if (body.contains(flag) && !body[flag].is_boolean())
        return SendError(res, 400, std::string("\"") + flag + "\" must be true or false"), true;
      run[flag] = body.value(flag, false);
    }
    const std::string source = FieldValue(query, "dmSourceId");
    if (!source.empty() && !isUuid(source))
      return SendError(res, 400, "dmSourceId \"" + source + "\" is not a UUID"), true;
    if (!source.empty()) run["dmSourceId"] = source;
    const std::string dl = body["dmDataloc"];
    if (!exists_(dl)) return SendError(res, 404, "No DM data location \"" + dl + "\""), true;
    run["urn"] = "urn:li:dataHubExecutionRequest:" + NewUuid();
    const int64_t now = NowSeconds();
    run["status"] = "SUCCESS";
    run["startTimeMs"] = now * 1000;
    run["durationMs"] = 1500;
    std::lock_guard lock(mu_);
    runs_.push_back(run);
    SendJson(res, 200, json{{"urn", run["urn"]}, {"dmDataloc", dl}, {"status", "PENDING"}});
    return true;
  }

  if (path == "/catalog/openapi/entities/v1/latest") {
    if (req.method != "GET") return SendError(res, 405, "Method " + req.method + " not allowed"), true;
    const std::vector<std::string> urns = FieldValues(query, "urns");
    if (urns.empty()) return SendError(res, 400, "\"urns\" is required"), true;
    const std::vector<std::string> aspects = FieldValues(query, "aspectNames");
    // Asking for no aspect means asking for all. If only other aspects are named, the run is still
    // found but its "aspects" object stays empty.
    const bool withResult = aspects.empty() || std::count(aspects.begin(), aspects.end(), kResult) > 0;
    json responses = json::object();
    std::lock_guard lock(mu_);
    for (const std::string& urn : urns) {
      for (const json& run : runs_) {
        if (run["urn"] != urn) continue;
        json entity{{"urn", urn}, {"aspects", json::object()}};
        if (withResult) {
          const bool tables = run["includeTables"], views = run["includeViews"];
          std::string report = "Harvested data location " + run["dmDataloc"].get<std::string>() + " (";
          // With tables, views and profiling set, the text ends in "(tables and views, profiled)";
          // with none of them it ends in "(nothing selected)".
          report += tables ? "tables" : "";
          report += tables && views ? " and " : "";
          report += views ? "views" : "";
          report += !tables && !views ? "nothing selected" : "";
          report += run["profiling"].get<bool>() ? ", profiled)" : ")";
          entity["aspects"][kResult] = json{{"value",
                                             {{"status", run["status"]},
                                              {"startTimeMs", run["startTimeMs"]},
                                              {"durationMs", run["durationMs"]},
                                              {"report", report}}}};
        }
        responses[urn] = entity;
      }
    }
    // Unknown URNs are left out of the answer as long as at least one is found; only when none is
    // does the request fail.
    if (responses.empty()) return SendError(res, 404, "No harvest run " + urns.front()), true;
    SendJson(res, 200, json{{"responses", responses}});
    return true;
  }
  SendError(res, 404, "No such resource: " + rawPath);
  return true;
}

}  // namespace sandbox
