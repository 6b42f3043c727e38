/*
 * Builds the sandbox's settings in layers: the defaults come first, then the environment's users
 * and API keys, then the command line read from left to right. Small helpers split lists, store a
 * NAME:PASSWORD pair and read bounded numbers; they report failure by a return value, which the
 * parser turns into one error path that prints the reason with the usage text. Checks on the
 * port's upper bound and the realm's characters run last, once the final values are known.
 */
#include "settings.hpp"

#include <cctype>
#include <cstdlib>
#include <iostream>
#include <sstream>

namespace sandbox {

const char* const kUsage = R"(Usage: qrn-sandbox [options]

Serves a local platform and its identity server on 127.0.0.1 and prints the
base URL (http://<realm>.localhost:PORT) on one line of standard output.

Options:
  --port N                     port to listen on (default: a free port)
  --tls                        serve HTTPS with a certificate generated at start
  --cert-out FILE              where to write the CA certificate that signs it
                               (default: qrn-sandbox-ca-PORT.pem in the temp folder)
  --seed FILE                  JSON object of collection path -> documents that
                               replace the built-in data for those paths
  --realm NAME                 identity realm and first host label (default: qdp)
  --client-id ID               the OAuth client accepted (default: fkv-wcy-dhy)
  --user NAME:PASSWORD         a user of the identity server; repeatable; replaces
                               the default demo:demo (env QRN_SANDBOX_USERS,
                               comma-separated)
  --api-key KEY                an API key accepted on DM paths; repeatable;
                               replaces the default demo-api-key
                               (env QRN_SANDBOX_API_KEYS, comma-separated)
  --access-token-lifetime S    seconds an access token lives (default: 300)
  --refresh-token-lifetime S   seconds a refresh token lives (default: 1800)
  --device-code-lifetime S     seconds a device code lives (default: 600)
  --device-interval S          polling interval told to device clients (default: 5)
  -v, --verbose                log every request on standard error
  -h, --help                   show this help
)";

// Empty items are dropped, so "a,,b," gives two entries. Spaces are kept as part of an item.
static std::vector<std::string> splitList(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  std::string item;
  while (std::getline(ss, item, ','))
    if (!item.empty()) out.push_back(item);
  return out;
}

// Splits at the first colon, so a password may itself hold colons: "ann:x:y" stores the password
// "x:y". An empty name is refused, an empty password is accepted, and a repeated name overwrites
// the earlier password.
static bool addUser(std::map<std::string, std::string>& users, const std::string& spec) {
  size_t colon = spec.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  users[spec.substr(0, colon)] = spec.substr(colon + 1);
  return true;
}

// Writes `out` only on success, so a failed parse leaves the default intact. The cap of 1000000000
// keeps the cast to int from overflowing.
static bool parseInt(const std::string& text, int min, int& out) {
  try {
    size_t used = 0;
    long v = std::stol(text, &used);
    // std::stol stops quietly at the first character that is not a digit; comparing the count it
    // used with the length rejects text such as "80x".
    if (used != text.size() || v < min || v > 1000000000) return false;
    out = static_cast<int>(v);
    return true;
  } catch (...) {
    return false;
  }
}

std::optional<Settings> ParseSettings(int argc, char** argv, bool& help) {
  Settings s;
  help = false;
  auto fail = [](const std::string& why) -> std::optional<Settings> {
    std::cerr << "qrn-sandbox: " << why << "\n\n" << kUsage;
    return std::nullopt;
  };
  // An empty variable counts as unset and leaves the default user in place.
  if (const char* env = std::getenv("QRN_SANDBOX_USERS"); env && *env) {
    s.users.clear();
    for (const auto& spec : splitList(env))
      if (!addUser(s.users, spec)) return fail("QRN_SANDBOX_USERS: expected NAME:PASSWORD, got \"" + spec + "\"");
  }
  if (const char* env = std::getenv("QRN_SANDBOX_API_KEYS"); env && *env) s.apiKeys = splitList(env);

  // The first --user or --api-key discards whatever the defaults or the environment supplied;
  // later ones add to the list. These flags remember that the discarding is done.
  bool usersGiven = false, keysGiven = false;
  struct IntOption {
    const char* name;
    int* target;
    int min;
  };
  const IntOption ints[] = {
      {"--port", &s.port, 0},
      {"--access-token-lifetime", &s.accessTokenLifetime, 1},
      {"--refresh-token-lifetime", &s.refreshTokenLifetime, 1},
      {"--device-code-lifetime", &s.deviceCodeLifetime, 1},
      {"--device-interval", &s.deviceInterval, 0},
  };
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    bool hasInline = false;
    // Accepts "--name=value" by cutting at the first "=", so later ones stay in the value:
    // "--user=ann:a=b" gives "ann:a=b". Short options are left whole.
    if (size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      hasInline = true;
    }
    // Yields the inline value if there is one, else consumes the following argument by advancing
    // `i`, so the loop does not read that argument as an option.
    auto next = [&](std::string& out) {
      if (hasInline) return out = value, true;
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    // Returns at once, so arguments after the help option are not examined and the final checks
    // are skipped.
    if (arg == "-h" || arg == "--help") {
      help = true;
      return s;
    }
    if (arg == "--tls") {
      s.tls = true;
      continue;
    }
    if (arg == "-v" || arg == "--verbose") {
      s.verbose = true;
      continue;
    }
    bool matched = false;
    for (const auto& o : ints) {
      if (arg != o.name) continue;
      std::string v;
      if (!next(v) || !parseInt(v, o.min, *o.target))
        return fail(arg + " needs a number of at least " + std::to_string(o.min));
      matched = true;
    }
    if (matched) continue;
    std::string v;
    if (arg == "--cert-out" || arg == "--seed" || arg == "--realm" || arg == "--client-id" || arg == "--user" ||
        arg == "--api-key") {
      // The empty check also catches the inline form, such as "--realm=", which would otherwise
      // get past the character check below.
      if (!next(v) || v.empty()) return fail(arg + " needs a value");
      if (arg == "--cert-out")
        s.certOut = v;
      else if (arg == "--seed")
        s.seedFile = v;
      else if (arg == "--realm")
        s.realm = v;
      else if (arg == "--client-id")
        s.clientId = v;
      else if (arg == "--user") {
        if (!usersGiven) s.users.clear(), usersGiven = true;
        if (!addUser(s.users, v)) return fail("--user expects NAME:PASSWORD");
      } else {
        if (!keysGiven) s.apiKeys.clear(), keysGiven = true;
        s.apiKeys.push_back(v);
      }
      continue;
    }
    return fail("unknown option \"" + arg + "\"");
  }
  // The number parser knows only a minimum for each option, so the port's upper limit is checked
  // here.
  if (s.port > 65535) return fail("--port must be at most 65535");
  // The realm becomes a host label and a path segment.
  for (char c : s.realm)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-'))
      return fail("--realm may hold only letters, digits and \"-\"");
  return s;
}

}  // namespace sandbox
