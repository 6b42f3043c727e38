// The sandbox's settings: command-line options, with environment fallbacks for
// the demo credentials so they need not appear in a process listing.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sandbox {

struct Settings {
  int port = 0;  // 0: any free port
  bool tls = false;
  std::string certOut;  // where the CA certificate is written with --tls
  std::string seedFile;
  std::string realm = "qdp";
  std::string clientId = "fkv-wcy-dhy";
  std::map<std::string, std::string> users{{"demo", "demo"}};  // name -> password
  std::vector<std::string> apiKeys{"demo-api-key"};
  int accessTokenLifetime = 300;
  int refreshTokenLifetime = 1800;
  int deviceCodeLifetime = 600;
  int deviceInterval = 5;
  bool verbose = false;
};

// Parses argv (and QRN_SANDBOX_USERS / QRN_SANDBOX_API_KEYS). On a usage error
// returns nullopt after printing the reason and the usage on standard error;
// sets `help` for --help.
std::optional<Settings> ParseSettings(int argc, char** argv, bool& help);

extern const char* const kUsage;

}  // namespace sandbox
