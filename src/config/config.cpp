/*
 * Keeps the profiles of the command line tool in a YAML file and answers which server, method and
 * credentials the current profile gives. Reads go through one State per process, filled by Load at
 * start-up or on first use; a profile option then replaces the current name in memory. Parse tries
 * the strict reader for Render's own layout first and falls back to yaml-cpp. Changes go through
 * update, which locks, reads the file again, applies one change, replaces the file and then
 * refreshes State. Readers take no lock, because the file is replaced by a rename.
 */
#include "config/config.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string_view>
#include <utility>

#include "env/env.hpp"
#include "i18n/i18n.hpp"
#include "json/yaml.hpp"
#include "pr/pr.hpp"
#include "utils/utils.hpp"

namespace qrn::config {
namespace {

constexpr std::string_view kFileName = "config.yaml";
constexpr std::string_view kLockName = "config.lock";
// ParseCanonical spells this step out as literal runs of 4 and 8 spaces. Change both together, or
// files written by Render fall through to the slower general parser.
constexpr int kIndent = 4;

// What one run knows of the configuration. The current name is kept apart from cfg because a
// profile option may choose another one than the file's default, and that choice is not saved.
struct State {
  bool loaded = false;
  Configuration cfg;
  std::string current;
};

// A function-local static is built on first call, so no order of static initialisation across
// source files matters.
State& state() {
  static State s;
  return s;
}

// The configuration of a user who has no file yet: one empty profile that is also the default, so
// the default name resolves from the start.
Configuration fresh() {
  Configuration c;
  c.profiles.emplace("default", Profile{});
  c.defaultProfile = "default";
  return c;
}

// Loads on first use. Load sets state().current as well, so code that needs both must call this
// before it reads the current name, as currentProfile does.
Configuration& cfg() {
  if (!state().loaded) Load();
  return state().cfg;
}

[[noreturn]] void failProfileNotFound(const std::string& name) {
  pr::Fail(i18n::GetP("error.profile_not_found", {{"Profile", name}}));
}

[[noreturn]] void failInvalid(const std::string& path, const std::string& why) {
  pr::Fail(i18n::GetP("qrn.profiles.invalid-config", {{"File", path}, {"Error", why}}));
}

// Returns a copy, so the result stays valid after the map is changed or the entry erased. Some
// callers ignore the result and use the call purely as an existence check.
Profile requireProfile(const Configuration& c, const std::string& name) {
  const auto it = c.profiles.find(name);
  if (it == c.profiles.end()) failProfileNotFound(name);
  return it->second;
}

// The current profile, or one with every field empty when the current name
// names no profile.
Profile currentProfile() {
  const auto& c = cfg();
  const auto it = c.profiles.find(state().current);
  return it == c.profiles.end() ? Profile{} : it->second;
}

// Lets callers append paths that begin with a slash: a URL ending in "//" loses both, and a text
// of nothing but slashes becomes empty.
std::string trimTrailingSlashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// Reads errno itself, so a caller that cleans up first must save errno and put it back before
// calling this.
[[noreturn]] void throwErrno(const std::string& what, const std::string& path) {
  throw utils::Unexpected(what + " " + path + ": " + std::strerror(errno));
}

// "/a/b" gives "/a", "/b" gives "/", and a bare "b" gives ".", so the result can always be opened
// as a folder path.
std::string folderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

// Creates `dir` and its missing parents, owner-only.
void makeFolders(const std::string& dir) {
  // Stops at each slash and at the end: "/a/b" makes "/a" at pos 2 and "/a/b" at pos 4. Starting
  // at 1 skips the root slash.
  for (size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos != dir.size() && dir[pos] != '/') continue;
    const std::string part = dir.substr(0, pos);
    // An existing entry is accepted here, which also covers another run creating the same folder
    // at the same moment.
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) throwErrno("cannot create folder", part);
  }
  // EEXIST is also reported for a plain file of that name, so the final path is checked to be a
  // folder.
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) throwErrno("cannot use folder", dir);
}

// Reads a whole file. Returns false with errno set when it cannot be opened.
bool readFile(const std::string& path, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out.clear();
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may overwrite errno, and update decides by errno whether the file is missing or
      // unreadable.
      const int saved = errno;
      ::close(fd);
      errno = saved;
      return false;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

// write may take less than it was given: of 10000 bytes it may accept 4096, and the loop goes on
// with the remaining 5904.
void writeAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throwErrno("cannot write", path);
    data.remove_prefix(static_cast<size_t>(n));
  }
}

// Writes `text` to a neighbouring temporary file (owner-only), flushes it to
// disk and renames it over `path`, so readers see the old or the new file,
// never a part of one.
void replaceFile(const std::string& path, const std::string& text) {
  const std::string dir = folderOf(path);
  // The temporary file lies in the same folder because rename is atomic only within one file
  // system. mkstemp replaces the X characters in place, so tmp holds the real name afterwards.
  std::string tmp = path + ".tmp-XXXXXX";
  const int fd = ::mkstemp(tmp.data());
  if (fd < 0) throwErrno("cannot create", tmp);
  try {
    if (::fchmod(fd, 0600) != 0) throwErrno("cannot protect", tmp);
    writeAll(fd, text, tmp);
    // The data must reach the disk before the rename does; otherwise a crash could leave the final
    // name on an incomplete file.
    if (::fsync(fd) != 0) throwErrno("cannot flush", tmp);
    if (::close(fd) != 0) {
      ::unlink(tmp.c_str());
      throwErrno("cannot write", tmp);
    }
  } catch (...) {
    ::close(fd);
    ::unlink(tmp.c_str());
    throw;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int saved = errno;
    ::unlink(tmp.c_str());
    errno = saved;
    throwErrno("cannot replace", path);
  }
  // Make the rename itself durable.
  if (const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

// An exclusive advisory lock on the lock file beside the configuration, held
// for the life of the object (and released by the system if the process ends).
class FileLock {
 public:
  explicit FileLock(const std::string& configPath) {
    const std::string dir = folderOf(configPath);
    makeFolders(dir);
    // The lock sits on its own file because replaceFile puts a new file in place of the
    // configuration. A lock on the configuration itself would stay with the replaced file, and the
    // next run would lock a different one.
    const std::string path = dir + "/" + std::string(kLockName);
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) throwErrno("cannot open", path);
    // Blocks until the other holder is done; a signal that interrupts the wait just starts it
    // again.
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        ::close(fd_);
        throwErrno("cannot lock", path);
      }
    }
  }
  // Closing the descriptor releases the flock. Copying is disabled because two objects would then
  // close the same descriptor.
  ~FileLock() { ::close(fd_); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_ = -1;
};

// Applies one change to the configuration as it is on disk now, under the
// lock, saves it, and makes the result the run's configuration. `change` may
// end the process with a message; nothing is written then.
template <class Change>
void update(Change&& change) {
  // The lock is taken before the file is read and held past the rename, so two runs changing
  // different profiles cannot lose each other's change.
  const std::string path = ConfigPath();
  FileLock lock(path);
  Configuration c;
  std::string text;
  if (readFile(path, text)) {
    // An invalid file ends the run here, before anything is written, so the user's text stays as
    // it was for repair.
    if (const std::string why = Parse(text, c); !why.empty()) failInvalid(path, why);
  } else if (errno == ENOENT) {
    c = fresh();
  } else {
    // Saving over a file we could not read would throw its profiles away.
    throwErrno("cannot read", path);
  }
  change(c);
  replaceFile(path, Render(c));
  // Replaces the profiles and default in memory only after the file was saved. state().current is
  // left alone, so a change of the default does not switch the profile of this run.
  cfg() = std::move(c);
}

// ---- decoding ----------------------------------------------------------------

std::string describe(const YAML::Mark& m) {
  if (m.is_null()) return "";
  return " (line " + std::to_string(m.line + 1) + ", column " + std::to_string(m.column + 1) + ")";
}

// Null counts as an empty text, so a key written without a value clears its field. A number is
// taken as its written characters; a list or mapping is refused.
bool scalarText(const YAML::Node& n, std::string& out) {
  if (n.IsNull()) {
    out.clear();
    return true;
  }
  if (!n.IsScalar()) return false;
  out = n.Scalar();
  return true;
}

// Returns an empty text on success, otherwise the reason for the user. A null profile is accepted
// and leaves p at its defaults; unknown keys are skipped, and Render will not write them back on
// the next change.
std::string decodeProfile(const std::string& name, const YAML::Node& node, Profile& p) {
  if (node.IsNull()) return "";
  if (!node.IsMap()) return "profile " + name + " is not a mapping" + describe(node.Mark());
  for (const auto& kv : node) {
    std::string key;
    if (!scalarText(kv.first, key)) continue;
    std::string* field = nullptr;
    if (key == "authentication-method")
      field = &p.authenticationMethod;
    else if (key == "username")
      field = &p.username;
    else if (key == "base-url")
      field = &p.baseUrl;
    else if (key == "overridden-dm-url")
      field = &p.overriddenDMUrl;
    else if (key == "token")
      field = &p.token;
    else if (key == "api-key")
      field = &p.apiKey;
    if (field != nullptr) {
      if (!scalarText(kv.second, *field))
        return key + " of profile " + name + " is not a text" + describe(kv.second.Mark());
    } else if (key == "read-only") {
      // Null is handled first because it is not a scalar for yaml-cpp, and the check below would
      // report it as an error. The bool conversion also takes spellings such as "yes" and "off".
      if (kv.second.IsNull()) {
        p.readOnly = false;
      } else if (!kv.second.IsScalar() || !YAML::convert<bool>::decode(kv.second, p.readOnly)) {
        return "read-only of profile " + name + " is not true or false" + describe(kv.second.Mark());
      }
    }
  }
  return "";
}

}  // namespace

// ---- file format ---------------------------------------------------------------

std::string ConfigPath() { return env::QrnFolder() + "/" + std::string(kFileName); }

// Orders names the way people read them, with digit runs compared as numbers: "p2" comes before
// "p10", where a plain byte comparison would put "p10" first.
bool NameLess(const std::string& a, const std::string& b) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (digit(a[i]) && digit(b[j])) {
      size_t ie = i, je = j;
      while (ie < a.size() && digit(a[ie])) ++ie;
      while (je < b.size() && digit(b[je])) ++je;
      // Skips leading zeros but keeps the last digit, so "000" becomes "0" and never an empty run.
      size_t is = i, js = j;
      while (is + 1 < ie && a[is] == '0') ++is;
      while (js + 1 < je && b[js] == '0') ++js;
      const std::string_view x(a.data() + is, ie - is), y(b.data() + js, je - js);
      // Without leading zeros the longer run is the larger number, and runs of equal length
      // compare like text. No conversion takes place, so long digit runs cannot overflow.
      if (x.size() != y.size()) return x.size() < y.size();
      if (x != y) return x < y;
      i = ie;
      j = je;
      continue;
    }
    // Compares as unsigned bytes, so the bytes of non-ASCII characters sort after ASCII whether or
    // not char is signed.
    const auto ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[j]);
    if (ca != cb) return ca < cb;
    ++i;
    ++j;
  }
  // When one name ends first it is the shorter one and sorts first: "dev" comes before "dev2".
  if ((i < a.size()) != (j < b.size())) return j < b.size();
  // Equal by value ("p01" and "p1"): fall back to bytes for a total order.
  return a < b;
}

// The layout written here is what ParseCanonical reads. A change of order, spacing or quoting must
// be made there too, or the fast path no longer matches.
std::string Render(const Configuration& c) {
  // Sorts pointers instead of copying the profiles; they stay valid because c is not changed
  // during the call.
  std::vector<const std::pair<const std::string, Profile>*> entries;
  entries.reserve(c.profiles.size());
  for (const auto& e : c.profiles) entries.push_back(&e);
  std::sort(entries.begin(), entries.end(), [](auto* x, auto* y) { return NameLess(x->first, y->first); });

  const std::string pad(kIndent, ' '), pad2(2 * kIndent, ' ');
  std::string out;
  out.reserve(256 + entries.size() * 256);
  out += entries.empty() ? "profiles: {}\n" : "profiles:\n";
  for (const auto* e : entries) {
    const Profile& p = e->second;
    out += pad;
    json::AppendYamlKey(out, e->first, kIndent, kIndent);
    const std::pair<std::string_view, const std::string*> fields[] = {
        {"authentication-method", &p.authenticationMethod}, {"username", &p.username}, {"base-url", &p.baseUrl},
        {"overridden-dm-url", &p.overriddenDMUrl},          {"token", &p.token},       {"api-key", &p.apiKey},
    };
    std::string body;
    for (const auto& [key, value] : fields) {
      // An empty field is left out and reads back as empty, since a Profile starts with empty
      // texts.
      if (value->empty()) continue;
      body += pad2;
      body += key;
      body += ": ";
      json::AppendYamlScalar(body, *value, 3 * kIndent);
      // A literal block brings its own line end; a newline is added for the other styles. The
      // default profile below follows the same rule.
      if (json::YamlStyleOf(*value) != json::ScalarStyle::Literal) body += '\n';
    }
    if (p.readOnly) body += pad2 + "read-only: true\n";
    // A profile without any field is written as an empty mapping, which ParseCanonical recognises
    // by its ": {}" ending.
    if (body.empty()) {
      out += " {}\n";
    } else {
      out += '\n';
      out += body;
    }
  }
  out += "default-profile: ";
  json::AppendYamlScalar(out, c.defaultProfile, kIndent);
  if (json::YamlStyleOf(c.defaultProfile) != json::ScalarStyle::Literal) out += '\n';
  return out;
}

// Returns an empty text on success, otherwise the reason with its position. It clears out first,
// which also removes whatever a failed ParseCanonical left there. A missing default-profile is no
// error and leaves that name empty.
std::string ParseYaml(const std::string& text, Configuration& out) {
  out = Configuration{};
  YAML::Node root;
  try {
    root = YAML::Load(text);
  } catch (const YAML::Exception& e) {
    return "not valid YAML: " + e.msg + describe(e.mark);
  }
  if (!root.IsDefined() || root.IsNull()) return "the file is empty";
  if (!root.IsMap()) return "the file is not a YAML mapping";
  // Walking the nodes can throw too, so it has its own handler and wording, apart from errors in
  // the YAML syntax.
  try {
    for (const auto& kv : root) {
      std::string key;
      if (!scalarText(kv.first, key)) continue;
      if (key == "profiles") {
        const YAML::Node& profiles = kv.second;
        if (profiles.IsNull()) continue;
        if (!profiles.IsMap()) return "profiles is not a mapping" + describe(profiles.Mark());
        for (const auto& entry : profiles) {
          std::string name;
          if (!scalarText(entry.first, name)) return "a profile name is not a text" + describe(entry.first.Mark());
          Profile p;
          if (std::string why = decodeProfile(name, entry.second, p); !why.empty()) return why;
          // Assignment lets the last of several entries with the same name win; ParseCanonical
          // refuses duplicates, so they are settled here.
          out.profiles[name] = std::move(p);
        }
      } else if (key == "default-profile") {
        if (!scalarText(kv.second, out.defaultProfile))
          return "default-profile is not a text" + describe(kv.second.Mark());
      }
    }
  } catch (const YAML::Exception& e) {
    return "not a valid configuration: " + e.msg + describe(e.mark);
  }
  return "";
}

// ---- the file's own layout, read without a general YAML parser ----------------
//
// A general YAML parser is slow on long refresh tokens (about 150 us per
// kilobyte), and the file is read at every start. The file is nearly always
// exactly as Render wrote it, so that layout is read directly; anything else
// (comments, flow or block styles, other indentation, unknown keys, the
// escapes of control characters) is left to the general parser.

namespace {

// A one-line scalar that makes up the whole of `t`, in a style Render writes.
bool canonicalScalar(std::string_view t, std::string& out) {
  out.clear();
  if (t.empty()) return false;
  // Unquoted text must be one that Render would also leave unquoted; anything else might mean
  // something different in YAML and goes to the general parser.
  if (t.front() != '"') {
    if (json::YamlStyleOf(t) != json::ScalarStyle::Plain) return false;
    out.assign(t);
    return true;
  }
  size_t i = 1;
  for (; i < t.size() && t[i] != '"'; ++i) {
    if (t[i] != '\\') {
      out += t[i];
      continue;
    }
    // Steps to the character after the backslash; a backslash at the very end has nothing to
    // escape and is refused.
    if (++i >= t.size()) return false;
    switch (t[i]) {
      case '\\': out += '\\'; break;
      case '"': out += '"'; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      default: return false;
    }
  }
  // For "ab" in quotes the loop stops at 3 and the size is 4, which fits. With text after the
  // closing quote, or with no closing quote, the numbers differ.
  return i == t.size() - 1;  // the closing quote ends the line
}

}  // namespace

// Returns false at the first deviation from the expected layout, which is not an error but a
// request to use ParseYaml. On false, out may be partly filled and must not be used.
bool ParseCanonical(std::string_view text, Configuration& out) {
  out = Configuration{};
  bool seenProfiles = false, seenDefault = false, inProfiles = false;
  Profile* current = nullptr;
  std::string name, value;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    // Render ends the file with a newline, so a last line without one is not its layout.
    if (nl == std::string_view::npos) return false;
    const std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl + 1);
    // The test for eight spaces must come before the one for four, because a field line passes
    // both.
    if (line.starts_with("        ")) {  // a field of the profile above
      if (current == nullptr) return false;
      const std::string_view rest = line.substr(8);
      const size_t colon = rest.find(": ");
      if (colon == std::string_view::npos) return false;
      const std::string_view key = rest.substr(0, colon), raw = rest.substr(colon + 2);
      if (key == "read-only") {
        if (raw != "true" && raw != "false") return false;
        current->readOnly = raw == "true";
        continue;
      }
      std::string* field = key == "authentication-method" ? &current->authenticationMethod
                           : key == "username"            ? &current->username
                           : key == "base-url"            ? &current->baseUrl
                           : key == "overridden-dm-url"   ? &current->overriddenDMUrl
                           : key == "token"               ? &current->token
                           : key == "api-key"             ? &current->apiKey
                                                          : nullptr;
      if (field == nullptr || !canonicalScalar(raw, *field)) return false;
    } else if (line.starts_with("    ")) {  // a profile
      if (!inProfiles) return false;
      std::string_view rest = line.substr(4);
      // The ": {}" ending is 4 characters long, so "dev: {}" leaves "dev"; otherwise just the
      // colon is dropped.
      const bool empty = rest.ends_with(": {}");
      if (!empty && !rest.ends_with(':')) return false;
      rest.remove_suffix(empty ? 4 : 1);
      if (!canonicalScalar(rest, name) || out.profiles.count(name) != 0) return false;
      Profile& p = out.profiles[name];
      // After an empty profile there is nothing to add fields to, so a field line that follows is
      // refused through the null pointer.
      current = empty ? nullptr : &p;
    } else if (line == "profiles:" || line == "profiles: {}") {
      if (seenProfiles) return false;
      seenProfiles = true;
      inProfiles = line == "profiles:";
      current = nullptr;
    } else if (line.starts_with("default-profile: ")) {
      // 17 is the length of "default-profile: " with its space. Reaching this line closes the
      // profiles section, and later profile lines are refused.
      if (seenDefault || !canonicalScalar(line.substr(17), out.defaultProfile)) return false;
      seenDefault = true;
      inProfiles = false;
      current = nullptr;
    } else {
      return false;
    }
  }
  return seenProfiles && seenDefault;
}

std::string Parse(const std::string& text, Configuration& out) {
  if (ParseCanonical(text, out)) return "";
  return ParseYaml(text, out);
}

// ---- start-up and profile selection -------------------------------------------

void Load() {
  State& s = state();
  // Marked before the work starts, so cfg does not call Load again for the same run.
  s.loaded = true;
  const std::string path = ConfigPath();
  std::string text;
  if (!readFile(path, text)) {
    // With no readable file the run works on the fresh configuration in memory; nothing is written
    // until a change is made through update.
    s.cfg = fresh();
  } else if (const std::string why = Parse(text, s.cfg); !why.empty()) {
    failInvalid(path, why);
  }
  s.current = s.cfg.defaultProfile;
}

void PreRun() {
  const std::string& name = env::Options().profile;
  if (name.empty()) return;
  pr::Debug("Setting current profile to " + name);
  // Fails on an unknown name before it becomes current. The call to cfg also makes sure Load has
  // run, since a later Load would reset the current name to the default.
  requireProfile(cfg(), name);
  SetCurrentProfile(name);
}

// Selects the profile as PreRun does, because help can be shown without the run step. Without a
// base URL the marker stays in the text as a readable placeholder.
void PrepareHelp(cli::Command& c) {
  if (const std::string& name = env::Options().profile; !name.empty()) {
    requireProfile(cfg(), name);
    SetCurrentProfile(name);
  }
  const std::string base = BaseUrl();
  if (base.empty()) return;
  constexpr std::string_view marker = "<base-url>";
  // The search resumes behind the inserted text, so the loop ends even if the base URL itself
  // contained the marker.
  for (size_t pos = c.long_.find(marker); pos != std::string::npos; pos = c.long_.find(marker, pos + base.size()))
    c.long_.replace(pos, marker.size(), base);
}

// Changes this run alone and does not check the name. Call it after Load, which sets the name to
// the file's default.
void SetCurrentProfile(const std::string& name) { state().current = name; }
const std::string& CurrentProfile() { return state().current; }

// ---- reading --------------------------------------------------------------------

std::vector<std::string> KnownProfiles() {
  std::vector<std::string> names;
  for (const auto& [name, p] : cfg().profiles) names.push_back(name);
  return names;
}

std::vector<std::string> KnownBaseUrls() {
  std::vector<std::string> urls;
  for (const auto& [name, p] : cfg().profiles) urls.push_back(p.baseUrl);
  return urls;
}

// The reference points into the shared State, so its text changes with a later update; copy it to
// keep the old name.
const std::string& DefaultProfile() { return cfg().defaultProfile; }

std::optional<Profile> FindProfile(const std::string& name) {
  const auto it = cfg().profiles.find(name);
  if (it == cfg().profiles.end()) return std::nullopt;
  return it->second;
}

Method AuthenticationMethod() {
  // Exactly one part of the result is filled: the method when the profile has one, otherwise the
  // message explaining that it is missing.
  Profile p = currentProfile();
  if (p.authenticationMethod.empty()) return {"", i18n::Get("error.no_authentication_method")};
  return {std::move(p.authenticationMethod), ""};
}

// An empty name means the current profile. The cases run from most to least known: signed in with
// the stored method, only a base URL known, nothing known. A method without its credential counts
// as not signed in.
std::string AuthenticationMessage(const std::string& name) {
  const std::string profile = name.empty() ? state().current : name;
  const Profile p = requireProfile(cfg(), profile);
  if (p.authenticationMethod == "password" && !p.token.empty())
    return i18n::GetP("misc.authenticated_with_password",
                      {{"Profile", profile}, {"URL", p.baseUrl}, {"Username", p.username}});
  if (p.authenticationMethod == "api_key" && !p.apiKey.empty()) {
    // Never show the whole key: a short key is hidden entirely.
    const std::string masked = p.apiKey.size() > 4 ? p.apiKey.substr(0, 4) + "***" : "***";
    return i18n::GetP("misc.authenticated_with_api_key",
                      {{"Profile", profile}, {"URL", p.baseUrl}, {"APIKey", masked}});
  }
  if (!p.baseUrl.empty()) return i18n::GetP("misc.not_authenticated", {{"Profile", profile}, {"URL", p.baseUrl}});
  return i18n::GetP("misc.never_authenticated", {{"Profile", profile}});
}

std::string BaseUrl() { return currentProfile().baseUrl; }
bool ReadOnly() { return currentProfile().readOnly; }
std::string Username() { return currentProfile().username; }

// The Require functions end the run with a message when the value is missing, so callers can use
// the result without testing it for empty.
std::string RequireBaseUrl() {
  std::string url = currentProfile().baseUrl;
  if (url.empty()) pr::Fail(i18n::Get("error.no_base_url"));
  return url;
}

// An overridden URL wins, and then no base URL is needed. The result has no trailing slash,
// because paths such as "/admin/users" are appended directly.
std::string RequireDmApiUrl() {
  if (std::string dm = currentProfile().overriddenDMUrl; !dm.empty())
    return trimTrailingSlashes(std::move(dm)) + "/api/rest";
  return RequireBaseUrl() + "/dm/api/rest";
}

std::string RequireDgApiUrl() { return RequireBaseUrl() + "/api/pqg/v1"; }

std::string RequireToken() {
  std::string token = currentProfile().token;
  if (token.empty()) pr::Fail(i18n::Get("error.no_token"));
  return token;
}

std::string RequireApiKey() {
  std::string key = currentProfile().apiKey;
  if (key.empty()) pr::Fail(i18n::Get("error.no_api_key"));
  return key;
}

// ---- changes ------------------------------------------------------------------------

void SetDefaultProfile(const std::string& name) {
  // An unknown name is created as an empty profile, so the default never points to nothing;
  // try_emplace leaves an existing profile untouched.
  update([&](Configuration& c) {
    c.profiles.try_emplace(name);
    c.defaultProfile = name;
  });
}

void SetReadOnly(const std::string& name, bool readOnly) {
  update([&](Configuration& c) {
    // The check must come first, because the index operator below would silently create a missing
    // profile.
    requireProfile(c, name);
    c.profiles[name].readOnly = readOnly;
  });
}

void DeleteProfile(const std::string& name) {
  update([&](Configuration& c) {
    // Compares with the default read from disk under the lock, not the one from start-up. Erasing
    // an unknown name changes nothing, though the file is still rewritten.
    if (name == c.defaultProfile) pr::Fail(i18n::Get("error.cannot_delete_default_profile"));
    c.profiles.erase(name);
  });
}

void RenameProfile(const std::string& oldName, const std::string& newName) {
  update([&](Configuration& c) {
    // Also refuses renaming a profile to its own name, as that name already exists. The default
    // follows the rename below so that it keeps naming a real profile.
    if (c.profiles.count(newName) != 0) pr::Fail(i18n::GetP("error.profile_already_exists", {{"Profile", newName}}));
    Profile p = requireProfile(c, oldName);
    c.profiles.erase(oldName);
    c.profiles.emplace(newName, std::move(p));
    if (c.defaultProfile == oldName) c.defaultProfile = newName;
  });
}

void LoginWithApiKey(const std::string& apiKey, const std::string& url) {
  // The name is taken before update runs. The profile must exist in the file at that moment; its
  // other fields, such as read-only and a stored token, are kept.
  const std::string name = state().current;
  update([&](Configuration& c) {
    Profile p = requireProfile(c, name);
    p.authenticationMethod = "api_key";
    p.apiKey = apiKey;
    p.baseUrl = trimTrailingSlashes(url);
    c.profiles[name] = std::move(p);
  });
}

void LoginWithToken(const std::string& username, const std::string& token, const std::string& url) {
  const std::string name = state().current;
  update([&](Configuration& c) {
    Profile p = requireProfile(c, name);
    p.authenticationMethod = "password";
    p.username = username;
    p.token = token;
    p.baseUrl = trimTrailingSlashes(url);
    c.profiles[name] = std::move(p);
  });
}

// Calls refresh with the stored token and expects a pair: the token to store next, then the access
// token, which is returned and not saved. The call happens under the lock, so parallel runs take
// turns and each starts from the token the last one saved. If refresh throws, nothing is written
// and the lock is released.
std::string RotateToken(const std::function<std::pair<std::string, std::string>(const std::string&)>& refresh) {
  const std::string name = state().current;
  std::string access;
  update([&](Configuration& c) {
    // The token on disk now, not the one read at start-up: another run of
    // this profile may have rotated it meanwhile.
    const auto it = c.profiles.find(name);
    // A profile missing from the file is treated as one without a token, so it ends with the same
    // message.
    Profile p = it == c.profiles.end() ? Profile{} : it->second;
    if (p.token.empty()) pr::Fail(i18n::Get("error.no_token"));
    auto [token, accessToken] = refresh(p.token);
    access = std::move(accessToken);
    p.authenticationMethod = "password";
    p.token = std::move(token);
    c.profiles[name] = std::move(p);
  });
  return access;
}

// Clears both credentials but keeps the base URL, user name and read-only mark, so a later login
// starts from the same profile. AuthenticationMessage then reports it as not authenticated.
void LogOut() {
  const std::string name = state().current;
  update([&](Configuration& c) {
    Profile p = requireProfile(c, name);
    p.token.clear();
    p.apiKey.clear();
    p.authenticationMethod = "password";
    c.profiles[name] = std::move(p);
  });
}

}  // namespace qrn::config
