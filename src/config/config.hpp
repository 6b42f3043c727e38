#pragma once
// The configuration store: named connection profiles in ~/.qrn/config.yaml and
// the current profile of the run.
//
// The file is read once at start-up. Every change is made under an advisory
// lock on a lock file next to it, applied to the file as it is on disk at that
// moment (not to the copy read at start-up), and written to a neighbouring
// temporary file that is renamed over the old one: parallel runs never lose
// each other's updates and a failed save never leaves a truncated file.
//
// Operations that report a failure print one catalog message on standard
// error and end the process with status 1 (pr::Fail); failures of the file
// system while saving throw utils::Unexpected.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qrn::config {

// One connection profile; every text may be empty.
struct Profile {
  std::string authenticationMethod;  // "password", "api_key" or empty (never logged in)
  std::string username;
  std::string baseUrl;          // stored without trailing "/"
  std::string overriddenDMUrl;  // hand-written root of the DM services
  std::string token;            // refresh token of the identity server
  std::string apiKey;
  bool readOnly = false;

  bool operator==(const Profile&) const = default;
};

// The whole file. `profiles` is keyed by name in byte order.
struct Configuration {
  std::map<std::string, Profile> profiles;
  std::string defaultProfile;

  bool operator==(const Configuration&) const = default;
};

// An access token and its expiry (the token's "exp", seconds since the epoch).
struct CachedToken {
  std::string accessToken;
  std::int64_t expires = 0;
  bool operator==(const CachedToken&) const = default;
};

// A discovery document as fetched: its text members by name, and when.
struct CachedDiscovery {
  std::int64_t fetched = 0;
  std::map<std::string, std::string> members;
  bool operator==(const CachedDiscovery&) const = default;
};

// ---- start-up and profile selection ---------------------------------------

// Reads the configuration file (once at start-up, before the command tree is
// built; calling it again re-reads it). A missing or unreadable file gives the
// fresh configuration (one empty profile "default"); a file that is empty or
// not a valid configuration stops the program with a message naming it.
// The current profile becomes the default profile.
void Load();

// Makes the named profile the current one for the rest of the run (what
// --profile does); a name that is not a profile fails with "profile not
// found". Never saved.
void SelectProfile(const std::string& name);
// Makes `name` the current profile for the rest of the run; never saved.
void SetCurrentProfile(const std::string& name);
// The current profile's name.
const std::string& CurrentProfile();

// ---- reading ----------------------------------------------------------------

// All profile names, in byte order (completion of --profile and of the
// profile commands).
std::vector<std::string> KnownProfiles();
// The stored base URL of every profile (empty for a profile without one).
std::vector<std::string> KnownBaseUrls();
// The "default-profile" of the configuration.
const std::string& DefaultProfile();
// The named profile, if it exists.
std::optional<Profile> FindProfile(const std::string& name);

// The current profile's authentication method. When it never logged in,
// `method` is empty and `error` holds the "no authentication method" message;
// callers print their own message.
struct Method {
  std::string method;
  std::string error;
  explicit operator bool() const { return error.empty(); }
};
Method AuthenticationMethod();

// The status line of a profile (the current one when `name` is empty); fails
// when the profile does not exist. An API key is shown masked.
std::string AuthenticationMessage(const std::string& name = "");

// Current profile's values without checks (empty/false when it does not exist).
std::string BaseUrl();
bool ReadOnly();
std::string Username();

// Current profile's values, or the matching "please log in" failure.
std::string RequireBaseUrl();
std::string RequireDmApiUrl();  // the DM override + "/api/rest", or base URL + "/dm/api/rest"
std::string RequireDgApiUrl();  // base URL + "/api/pqg/v1"
std::string RequireToken();
std::string RequireApiKey();

// ---- changes (each one locked, applied to the file on disk, saved) ---------

// Creates the profile if needed and makes it the default.
void SetDefaultProfile(const std::string& name);
void SetReadOnly(const std::string& name, bool readOnly);
// Refuses the default profile; a name that is not a profile removes nothing.
void DeleteProfile(const std::string& name);
// Refuses a taken new name; the default moves along with a renamed default.
void RenameProfile(const std::string& oldName, const std::string& newName);
// Current profile: API-key login, password login (also every token refresh),
// and logout (drops token and key, keeps user, URL, override and read-only).
void LoginWithApiKey(const std::string& apiKey, const std::string& url);
// A password login may bring the access token the login was answered with.
void LoginWithToken(const std::string& username, const std::string& token, const std::string& url,
                    const std::optional<CachedToken>& access = std::nullopt);
void LogOut();

// ---- the access-token cache ------------------------------------------------
//
// Access tokens live for minutes, so a run need not ask the identity server
// for one when an earlier run got one that is still live. The cache is a file
// of its own beside the configuration file ("token-cache.json", owner-only),
// never part of config.yaml. An entry belongs to a profile and holds the base
// URL and a fingerprint (SHA-256) of the refresh token it was obtained with:
// a new login, a logout, a renamed or deleted profile, or a token rotated by
// another run makes it unusable, and every save of the configuration drops
// the entries it has made unusable. It also keeps the identity servers'
// discovery documents by base URL. The file is replaced atomically under the
// configuration lock and read without it; a damaged file reads as empty and
// is rewritten at the next change.

// The current profile's cached access token, when its entry was made for the
// profile's base URL and refresh token as this run knows them. Whether it is
// still live enough is the caller's judgement.
std::optional<CachedToken> CachedAccessToken();
// Drops the current profile's entry (a token the platform refused).
void ForgetAccessToken();
// The discovery document cached for a base URL.
std::optional<CachedDiscovery> CachedDiscoveryOf(const std::string& baseUrl);
void RememberDiscovery(const std::string& baseUrl, const CachedDiscovery& discovery);
void ForgetDiscovery(const std::string& baseUrl);

// What a refresh grant gave: the refresh token to store, the access token,
// and the access token's expiry when it can be read (only then is it cached).
struct Rotation {
  std::string refreshToken;
  std::string accessToken;
  std::optional<std::int64_t> expires;
};
// An access token and whether it came from the cache.
struct Access {
  std::string accessToken;
  bool cached = false;
};

// Refreshes the current profile's token under the configuration lock. First,
// when `reuse` is set and accepts the cached entry made for the refresh token
// stored on disk now (another run may have just refreshed), that access token
// is returned and nothing is sent. Otherwise `refresh` receives the refresh
// token on disk and returns a Rotation; the new refresh token is stored (and
// the access token cached) before the lock is released, so runs of one
// profile in parallel never present a token another run has already used up.
// No stored token: "error.no_token".
Access RotateToken(const std::function<bool(const CachedToken&)>& reuse,
                   const std::function<Rotation(const std::string&)>& refresh);

// ---- file format (exposed for tests and tools) ------------------------------

// The file path: the state folder joined with "config.yaml".
std::string ConfigPath();
// The access-token cache: the state folder joined with "token-cache.json".
std::string TokenCachePath();
// The lock file of every change: "config.lock" beside the configuration file.
std::string LockPath();

// `a` sorts before `b` in the file: byte order, except that runs of digits
// compare by numeric value ("p2" before "p10"). Names equal by value ("p01",
// "p1") still get a fixed order, so the order is total.
bool NameLess(const std::string& a, const std::string& b);

// The configuration in the file's layout.
std::string Render(const Configuration& c);

// Decodes the file's text. Returns the error text ("" on success); unknown
// keys are ignored, a file without "profiles" holds no profiles.
std::string Parse(const std::string& text, Configuration& out);
// The two readers behind Parse: the quick one accepts only the layout Render
// writes (false for anything else); the general one reads any YAML.
bool ParseCanonical(std::string_view text, Configuration& out);
std::string ParseYaml(const std::string& text, Configuration& out);

}  // namespace qrn::config
