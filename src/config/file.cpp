// The configuration file on disk: reading it, the lock that serialises
// changes, and the atomic replace.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "config/internal.hpp"
#include "platform/platform.hpp"
#include "utils/utils.hpp"

namespace qrn::config::detail {
namespace {

constexpr std::string_view kLockName = "config.lock";

// `alone`: the file is to blame, not its folder.
[[noreturn]] void throwErrno(const std::string& what, const std::string& path, bool alone = false) {
  const std::string text = what + " " + path + ": " + std::strerror(errno);
  switch (errno) {
    case EROFS:
    case EACCES:
    case EPERM:
    case ENOSPC:
#ifdef EDQUOT  // not a Windows error
    case EDQUOT:
#endif
      throw NotWritable(text, std::strerror(errno), alone ? path : std::string());
    default: throw utils::Unexpected(text);
  }
}

std::string folderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

// Creates `dir` and its missing parents, owner-only.
void makeFolders(const std::string& dir) {
  for (size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos != dir.size() && dir[pos] != '/') continue;
    const std::string part = dir.substr(0, pos);
    if (platform::MakeFolder(part, 0700) != 0 && errno != EEXIST) throwErrno("cannot create folder", part);
  }
  platform::FileInfo st;
  if (!platform::StatPath(dir, st) || !st.IsFolder()) throwErrno("cannot use folder", dir);
}

void writeAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    const std::ptrdiff_t n = platform::Write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throwErrno("cannot write", path);
    data.remove_prefix(static_cast<size_t>(n));
  }
}

// The file `path` names once symbolic links are followed: `path` itself when
// it is not a link, else the end of its chain of links, which need not exist
// yet (a dangling link). A relative target is relative to its link's folder.
std::string resolveLinks(std::string path) {
  constexpr int kMaxHops = 40;  // as the system counts before ELOOP
  for (int hops = 0;; ++hops) {
    platform::FileInfo st;
    if (!platform::StatLink(path, st) || !st.IsLink()) return path;
    if (hops == kMaxHops) {
      errno = ELOOP;
      throwErrno("cannot follow", path);
    }
    std::string target;
    if (!platform::ReadLink(path, target)) throwErrno("cannot follow", path);
    if (target.empty() || target[0] != '/') target = folderOf(path) + "/" + target;
    path = std::move(target);
  }
}

}  // namespace

bool readFile(const std::string& path, std::string& out) {
  const int fd = platform::Open(path, platform::kRead);
  if (fd < 0) return false;
  out.clear();
  char buf[8192];
  for (;;) {
    const std::ptrdiff_t n = platform::Read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int saved = errno;
      platform::Close(fd);
      errno = saved;
      return false;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  platform::Close(fd);
  return true;
}

namespace {

// Writes `text` to a new owner-only file beside `path` (flushed to disk when
// `durable`) and returns its name.
std::string writeBeside(const std::string& path, const std::string& text, bool durable,
                        const char* suffix = ".tmp-XXXXXX") {
  std::string tmp = path + suffix;
  const int fd = platform::MakeTemporary(tmp);
  if (fd < 0) throwErrno("cannot create", tmp);
  try {
    if (platform::Protect(fd, 0600) != 0) throwErrno("cannot protect", tmp);
    writeAll(fd, text, tmp);
    if (durable && platform::Sync(fd) != 0) throwErrno("cannot flush", tmp);
    if (platform::Close(fd) != 0) {
      platform::RemoveFile(tmp);
      throwErrno("cannot write", tmp);
    }
  } catch (...) {
    platform::Close(fd);
    platform::RemoveFile(tmp);
    throw;
  }
  return tmp;
}

}  // namespace

void requireWritable(const std::string& path, size_t size) {
  // A name of its own: this file never becomes the configuration, and what
  // watches for a save (a reader, a test) need not take it for one.
  const std::string tmp = writeBeside(resolveLinks(path), std::string(size, '\n'), /*durable=*/false, ".probe-XXXXXX");
  platform::RemoveFile(tmp);
}

void replaceFile(const std::string& linkOrFile, const std::string& text, bool durable) {
  // A linked file (dotfiles kept in a repository) is replaced where it
  // lives, so the link stays a link; the rename stays within one folder.
  const std::string path = resolveLinks(linkOrFile);
  const std::string dir = folderOf(path);
  const std::string tmp = writeBeside(path, text, durable);
  if (platform::RenameOver(tmp, path) != 0) {
    const int saved = errno;
    platform::RemoveFile(tmp);
    errno = saved;
    throwErrno("cannot replace", path);
  }
  // Make the rename itself durable.
  if (!durable) return;
  platform::SyncFolder(dir);
}

std::string lockPathOf(const std::string& configPath) { return folderOf(configPath) + "/" + std::string(kLockName); }

FileLock::FileLock(const std::string& configPath) {
  makeFolders(folderOf(configPath));
  const std::string path = lockPathOf(configPath);
  fd_ = platform::Open(path, platform::kReadWrite | platform::kCreate, 0600);
  if (fd_ < 0) {
    // A folder that takes new files leaves the lock file alone to blame
    // (read-only, owned by another user, or bound read-only over itself).
    const int saved = errno;
    const bool alone = platform::MayWrite(folderOf(path));
    errno = saved;
    throwErrno("cannot open", path, alone);
  }
  while (platform::LockExclusive(fd_) != 0) {
    if (errno != EINTR) {
      platform::Close(fd_);
      throwErrno("cannot lock", path);
    }
  }
}

FileLock::~FileLock() { platform::Close(fd_); }

}  // namespace qrn::config::detail
