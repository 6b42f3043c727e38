#pragma once
// Internals of the configuration store shared by its files: the run's state,
// the profile lookups that fail with a message, and the file operations
// (reading, the lock, the atomic replace). Not for use outside src/config.
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "config/config.hpp"
#include "utils/utils.hpp"

namespace qrn::config::detail {

// ---- the run's state (store.cpp) --------------------------------------------

struct State {
  bool loaded = false;
  Configuration cfg;
  std::string current;
};
State& state();

// The configuration of a store started without a file: one empty profile
// "default", which is also the default profile.
Configuration fresh();

// The run's configuration, loaded on first use.
Configuration& cfg();

// A copy of the named profile; fails with "profile not found".
Profile requireProfile(const Configuration& c, const std::string& name);

// `url` without its trailing "/".
inline std::string trimTrailingSlashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// The offset of the first byte of `text` that is not part of a well-formed
// UTF-8 sequence, or std::string_view::npos when there is none.
size_t firstNonUtf8(std::string_view text);

// Stops the program: the file at `path` cannot be used because of `why`.
[[noreturn]] void failInvalid(const std::string& path, const std::string& why);

// ---- the file (file.cpp) -------------------------------------------------------

// The state folder cannot be written: read-only, full, or not ours
// (EROFS, ENOSPC, EDQUOT, EACCES, EPERM). `reason` is the system's text;
// `file` names the one file to blame when the folder itself can be written.
struct NotWritable : utils::Unexpected {
  NotWritable(const std::string& what, std::string why, std::string alone = {})
      : utils::Unexpected(what), reason(std::move(why)), file(std::move(alone)) {}
  std::string reason;
  std::string file;
};

// Reads a whole file. Returns false with errno set when it cannot be opened.
bool readFile(const std::string& path, std::string& out);

// Writes `text` to a neighbouring temporary file (owner-only), flushes it to
// disk and renames it over `path`, so readers see the old or the new file,
// never a part of one. When `path` is a symbolic link (or a chain of them),
// the file at the end of the chain is replaced and the links stay. Without
// `durable` nothing waits for the disk (a cache that may be lost).
void replaceFile(const std::string& path, const std::string& text, bool durable = true);

// The lock file of the configuration file at `configPath`.
std::string lockPathOf(const std::string& configPath);

// Whether a file of `size` bytes can be written beside `path` now (as
// replaceFile would write it): throws NotWritable, or Unexpected, when not.
void requireWritable(const std::string& path, size_t size);

// An exclusive advisory lock on the lock file beside the configuration file
// (its folder is created owner-only when missing), held for the life of the
// object and released by the system if the process ends.
class FileLock {
 public:
  explicit FileLock(const std::string& configPath);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_ = -1;
};

// ---- the access-token cache (token_cache.cpp) ---------------------------------

struct TokenCache {
  struct Entry {
    std::string baseUrl;
    std::string fingerprint;  // of the refresh token the access token came with
    CachedToken token;
    bool operator==(const Entry&) const = default;
  };
  std::map<std::string, Entry> tokens;               // by profile
  std::map<std::string, CachedDiscovery> discovery;  // by base URL
  bool operator==(const TokenCache&) const = default;
};

// Runs `write`, a change to the caches, which only save requests: when the
// state folder cannot be written it is skipped, with a --debug line.
void bestEffort(const std::function<void()>& write);

// The fingerprint of a refresh token as the cache keeps it.
std::string tokenFingerprint(const std::string& refreshToken);

// The cache on disk; missing or damaged: empty.
TokenCache readTokenCache();
// Saves the cache when it differs from `before` (owner-only, atomic, not
// flushed to disk: a lost cache costs one refresh). Call under the lock.
void saveTokenCache(const TokenCache& cache, const TokenCache& before);

// Drops the entries `c` has made unusable: profile gone, another base URL or
// refresh token, no longer a password login.
void pruneTokenCache(TokenCache& cache, const Configuration& c);

}  // namespace qrn::config::detail
