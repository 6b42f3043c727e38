// The configuration file on disk: reading it, the lock that serialises
// changes, and the atomic replace.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "config/internal.hpp"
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
    case EDQUOT: throw NotWritable(text, std::strerror(errno), alone ? path : std::string());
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
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) throwErrno("cannot create folder", part);
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) throwErrno("cannot use folder", dir);
}

void writeAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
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
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    if (hops == kMaxHops) {
      errno = ELOOP;
      throwErrno("cannot follow", path);
    }
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size + 1 : 256), '\0');
    for (;;) {
      const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
      if (n < 0) throwErrno("cannot follow", path);
      if (static_cast<size_t>(n) < target.size()) {
        target.resize(static_cast<size_t>(n));
        break;
      }
      target.resize(target.size() * 2);  // the link changed meanwhile, or st_size was 0
    }
    if (target.empty() || target[0] != '/') target = folderOf(path) + "/" + target;
    path = std::move(target);
  }
}

}  // namespace

bool readFile(const std::string& path, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out.clear();
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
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

namespace {

// Writes `text` to a new owner-only file beside `path` (flushed to disk when
// `durable`) and returns its name.
std::string writeBeside(const std::string& path, const std::string& text, bool durable) {
  std::string tmp = path + ".tmp-XXXXXX";
  const int fd = ::mkstemp(tmp.data());
  if (fd < 0) throwErrno("cannot create", tmp);
  try {
    if (::fchmod(fd, 0600) != 0) throwErrno("cannot protect", tmp);
    writeAll(fd, text, tmp);
    if (durable && ::fsync(fd) != 0) throwErrno("cannot flush", tmp);
    if (::close(fd) != 0) {
      ::unlink(tmp.c_str());
      throwErrno("cannot write", tmp);
    }
  } catch (...) {
    ::close(fd);
    ::unlink(tmp.c_str());
    throw;
  }
  return tmp;
}

}  // namespace

void requireWritable(const std::string& path, size_t size) {
  const std::string tmp = writeBeside(resolveLinks(path), std::string(size, '\n'), /*durable=*/false);
  ::unlink(tmp.c_str());
}

void replaceFile(const std::string& linkOrFile, const std::string& text, bool durable) {
  // A linked file (dotfiles kept in a repository) is replaced where it
  // lives, so the link stays a link; the rename stays within one folder.
  const std::string path = resolveLinks(linkOrFile);
  const std::string dir = folderOf(path);
  const std::string tmp = writeBeside(path, text, durable);
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int saved = errno;
    ::unlink(tmp.c_str());
    errno = saved;
    throwErrno("cannot replace", path);
  }
  // Make the rename itself durable.
  if (!durable) return;
  if (const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

std::string lockPathOf(const std::string& configPath) { return folderOf(configPath) + "/" + std::string(kLockName); }

FileLock::FileLock(const std::string& configPath) {
  makeFolders(folderOf(configPath));
  const std::string path = lockPathOf(configPath);
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    // A folder that takes new files leaves the lock file alone to blame
    // (read-only, owned by another user, or bound read-only over itself).
    const int saved = errno;
    const bool alone = ::access(folderOf(path).c_str(), W_OK) == 0;
    errno = saved;
    throwErrno("cannot open", path, alone);
  }
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno != EINTR) {
      ::close(fd_);
      throwErrno("cannot lock", path);
    }
  }
}

FileLock::~FileLock() { ::close(fd_); }

}  // namespace qrn::config::detail
