// The platform layer on POSIX (Linux): each function is the call it names.
#ifndef _WIN32

#include <dirent.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/platform.hpp"

#ifndef MADV_POPULATE_WRITE
// For system headers that predate this request; a kernel that doesn't know the number refuses it
// with EINVAL, which PopulateMemory ignores.
#define MADV_POPULATE_WRITE 23
#endif

namespace qrn::platform {

// An ignored SIGPIPE is inherited from the parent program and would turn writes to a closed pipe
// into EPIPE errors. The default is put back, which also lets OnStopSignals take the signal later,
// since it skips those not at their default.
void Start() { std::signal(SIGPIPE, SIG_DFL); }

std::vector<std::string> Arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

// The mode counts only when a file is created, and the umask narrows it. Whatever is neither
// exactly kRead nor exactly kWrite opens for both. O_CLOEXEC keeps the descriptor out of programs
// started later.
int Open(const std::string& path, int flags, unsigned mode) {
  int f = O_CLOEXEC;
  switch (flags & kReadWrite) {
    case kRead: f |= O_RDONLY; break;
    case kWrite: f |= O_WRONLY; break;
    default: f |= O_RDWR; break;
  }
  if (flags & kCreate) f |= O_CREAT;
  if (flags & kExclusive) f |= O_EXCL;
  if (flags & kNoFollow) f |= O_NOFOLLOW;
  if (flags & kFolder) f |= O_DIRECTORY;
  return ::open(path.c_str(), f, static_cast<mode_t>(mode));
}

std::ptrdiff_t Read(int fd, void* buffer, std::size_t size) { return ::read(fd, buffer, size); }
std::ptrdiff_t Write(int fd, const void* data, std::size_t size) { return ::write(fd, data, size); }
std::ptrdiff_t ReadAt(int fd, void* buffer, std::size_t size, long long offset) {
  return ::pread(fd, buffer, size, offset);
}
long long SeekStart(int fd, long long offset) { return ::lseek(fd, offset, SEEK_SET); }
int Close(int fd) { return ::close(fd); }
int Sync(int fd) { return ::fsync(fd); }

// A rename or a new name is durable once its folder is synced, not just the file. This is best
// effort: a folder that can't be opened or synced is not reported.
void SyncFolder(const std::string& dir) {
  if (const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

int Truncate(int fd, long long size) { return ::ftruncate(fd, size); }
int LockExclusive(int fd) { return ::flock(fd, LOCK_EX); }
int Protect(int fd, unsigned mode) { return ::fchmod(fd, static_cast<mode_t>(mode)); }
// The pattern must end in XXXXXX; mkstemp writes the chosen name over it, so the caller reads the
// file's name from the same string.
int MakeTemporary(std::string& pattern) { return ::mkstemp(pattern.data()); }
int MakeFolder(const std::string& path, unsigned mode) { return ::mkdir(path.c_str(), static_cast<mode_t>(mode)); }
int RenameOver(const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()); }
int RemoveFile(const std::string& path) { return ::unlink(path.c_str()); }
// Takes a plain C string so that nothing is allocated; unlink is async-signal-safe, so a signal
// handler can call this.
int RemoveFileNow(const char* path) { return ::unlink(path); }

bool ReadLink(const std::string& path, std::string& target) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  // One byte more than the link's length, so that a complete answer leaves room to spare: a
  // 10-byte target gets 11 bytes, readlink returns 10, and 10 < 11 ends the loop.
  target.assign(static_cast<size_t>(st.st_size > 0 ? st.st_size + 1 : 256), '\0');
  for (;;) {
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return false;
    // readlink cuts a long target without an error and adds no terminator. A completely filled
    // buffer may therefore be a cut one and is tried again at twice the size.
    if (static_cast<size_t>(n) < target.size()) {
      target.resize(static_cast<size_t>(n));
      return true;
    }
    target.resize(target.size() * 2);  // the link changed meanwhile, or st_size was 0
  }
}

bool MayWrite(const std::string& path) { return ::access(path.c_str(), W_OK) == 0; }

// Only EBADF means that the descriptor is closed; any other failure still counts as open.
bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }
int Duplicate(int from, int to) { return ::dup2(from, to); }

// Pipes are only made larger: one of 65536 bytes asked for 1048576 is widened, asked for 4096 it
// stays. Other kinds of file are left alone, and the INT_MAX test keeps the cast below in range.
void WidenPipe(int fd, std::size_t bytes) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode) || bytes > INT_MAX) return;
  const int now = ::fcntl(fd, F_GETPIPE_SZ);
  // Refused above the system's bound for this user: the pipe stays as it is.
  if (now >= 0 && static_cast<std::size_t>(now) < bytes) (void)::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(bytes));
}
const char* NullDevice() { return "/dev/null"; }
std::FILE* OpenStream(int fd, const char* mode) { return ::fdopen(fd, mode); }

std::FILE* OpenFile(const std::string& path, const char* mode) {
  std::string m = mode;
  // The C library's letter for close-on-exec: "rb" becomes "rbe".
  m += 'e';
  return std::fopen(path.c_str(), m.c_str());
}

int Descriptor(std::FILE* f) { return ::fileno(f); }

// The stream reads the caller's bytes in place, so they must outlive it.
std::FILE* OpenMemory(void* data, std::size_t size) { return ::fmemopen(data, size, "r"); }

namespace {
// Shared by the three Stat functions, so they agree on every field. The mask keeps the permission,
// set-id and sticky bits and drops the file type: 0100644 becomes 0644. StatPath follows links and
// so doesn't report Link; StatLink does.
void fill(const struct stat& st, FileInfo& out) {
  out.kind = S_ISREG(st.st_mode)   ? FileInfo::Regular
             : S_ISDIR(st.st_mode) ? FileInfo::Folder
             : S_ISLNK(st.st_mode) ? FileInfo::Link
                                   : FileInfo::Other;
  out.size = st.st_size;
  out.mode = st.st_mode & 07777;
  out.device = st.st_dev;
  out.id = st.st_ino;
  out.links = st.st_nlink;
  out.owner = st.st_uid;
  out.group = st.st_gid;
}
}  // namespace

bool StatPath(const std::string& path, FileInfo& out) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  fill(st, out);
  return true;
}

bool StatLink(const std::string& path, FileInfo& out) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  fill(st, out);
  return true;
}

bool StatDescriptor(int fd, FileInfo& out) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  fill(st, out);
  return true;
}

// An inode number is unique only within its device, so both must match.
bool SameFile(const FileInfo& a, const FileInfo& b) { return a.device == b.device && a.id == b.id; }

std::string OwnerOnlyAccessList() { return {}; }

bool OwnedByUser(const FileInfo& info) { return info.owner == ::geteuid(); }

// Meant for a new file that replaces an existing one: nothing is done if the old group is already
// the process's own. An owner of -1 leaves the owner as it is. A refusal, as for a group the user
// isn't in, is ignored.
void KeepGroup(int fd, const FileInfo& existing) {
  if (existing.group != ::getegid()) (void)!::fchown(fd, static_cast<uid_t>(-1), existing.group);
}

// Names are appended to what the vector already holds, in the order the system gives them, which
// is not sorted.
bool FolderEntries(const std::string& folder, std::vector<std::string>& names) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return false;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return true;
}

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  std::string dir = (home != nullptr) ? home : "";
  // An empty HOME counts as unset, and the password database is asked instead. The result can
  // still be empty, so callers need to check it.
  if (dir.empty()) {
    if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) dir = pw->pw_dir;
  }
  return dir;
}

const char* HomeVariable() { return "$HOME"; }

// Only puts the current folder in front: "a/b" in /data gives "/data/a/b". Dots and links stay as
// they are, an empty path stays empty, and a relative one stays relative if getcwd fails.
std::string UriPath(const std::string& path) {
  std::string abs = path;
  if (!abs.empty() && abs[0] != '/') {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) != nullptr) abs = std::string(cwd) + "/" + abs;
  }
  return abs;
}

bool CurrentFolder(std::string& out) {
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return false;
  out = cwd;
  return true;
}

bool RealPath(const std::string& path, std::string& out) {
  char real[PATH_MAX];
  if (::realpath(path.c_str(), real) == nullptr) return false;
  out = real;
  return true;
}

bool IsTerminal(int fd) { return ::isatty(fd) == 1; }

// Zero stands for an unknown width, whether the descriptor is no terminal or the terminal reports
// no size.
int TerminalColumns(int fd) {
  winsize ws{};
  if (::isatty(fd) != 1 || ::ioctl(fd, TIOCGWINSZ, &ws) != 0) return 0;
  return ws.ws_col;
}

namespace {
// fopencookie passes a single pointer to its hooks, so the caller's cookie and function travel
// together in here. The stream owns this object and filterClose frees it; the caller's cookie
// stays the caller's.
struct Filter {
  void* cookie;
  FilterWrite write;
};
ssize_t filterWrite(void* cookie, const char* data, size_t size) {
  auto* f = static_cast<Filter*>(cookie);
  return f->write(f->cookie, data, size);
}
int filterClose(void* cookie) {
  delete static_cast<Filter*>(cookie);
  return 0;
}
}  // namespace

std::FILE* OpenFilter(void* cookie, FilterWrite write) {
  auto* f = new Filter{cookie, write};
  std::FILE* s = ::fopencookie(f, "w", {nullptr, filterWrite, nullptr, filterClose});
  // Without a stream the close hook won't run, so the object is freed here.
  if (s == nullptr) delete f;
  return s;
}

// fclose first sends the remaining buffer through filterWrite, then calls filterClose. The cookie
// must stay valid until this returns.
int CloseFilter(std::FILE* f) { return std::fclose(f); }

void* MapMemory(std::size_t bytes) {
  // MAP_NORESERVE sets no swap aside, so a generous size costs little until its pages are touched.
  // They read as zero at first.
  void* m = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return m == MAP_FAILED ? nullptr : m;
}

// The block may move, so pointers into the old one are void after a success. On failure the old
// mapping is untouched and still has to be unmapped.
void* RemapMemory(void* p, std::size_t old, std::size_t bytes) {
  void* m = ::mremap(p, old, bytes, MREMAP_MAYMOVE);
  return m == MAP_FAILED ? nullptr : m;
}

void UnmapMemory(void* p, std::size_t bytes) { ::munmap(p, bytes); }
void AdviseHugePages(void* p, std::size_t bytes) { ::madvise(p, bytes, MADV_HUGEPAGE); }
// Older kernels lack the call: the pages then come one fault at a time.
void PopulateMemory(void* p, std::size_t bytes) { ::madvise(p, bytes, MADV_POPULATE_WRITE); }

// With mayWait false the call fails rather than waits while the system's random pool isn't ready
// yet. A short answer counts as a failure too, so true means that the whole buffer is filled.
bool RandomBytes(void* buffer, std::size_t size, bool mayWait) {
  return ::getrandom(buffer, size, mayWait ? 0 : GRND_NONBLOCK) == static_cast<ssize_t>(size);
}

unsigned ProcessId() { return static_cast<unsigned>(::getpid()); }

std::size_t AvailableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Counts the processors this process may run on, not those installed: bound to 4 of 64, it gives
  // 4. If the mask can't be read, the fallback may report 0, which is raised to 1.
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<size_t>(std::max(1, CPU_COUNT(&set)));
  return std::max(1u, std::thread::hardware_concurrency());
}

bool LocalTime(std::time_t t, std::tm& out) { return ::localtime_r(&t, &out) != nullptr; }

void* OpenLibrary(const char* name) { return ::dlopen(name, RTLD_NOW | RTLD_LOCAL); }
void* LibrarySymbol(void* library, const char* name) { return ::dlsym(library, name); }
std::string LibraryError() {
  // dlerror clears its message as it returns it, so a second call in a row gives "unknown reason".
  const char* why = ::dlerror();
  return why ? why : "unknown reason";
}

namespace {
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr size_t kStopSignalCount = sizeof kStopSignals / sizeof kStopSignals[0];
// SIGPIPE is handled and blocked with the stop signals but is not held: HoldStopSignals goes by
// the shorter list, whose order also indexes the two arrays below.
constexpr int kStopAndPipe[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};
// The handling of each stop signal from before HoldStopSignals, and which
// ones it took.
struct sigaction gPreviousHandling[kStopSignalCount];
bool gHeld[kStopSignalCount];
}  // namespace

void OnStopSignals(StopHandler handler) {
  for (const int sig : kStopAndPipe) {
    struct sigaction previous {};
    if (::sigaction(sig, nullptr, &previous) != 0) continue;
    // A signal already ignored or handled is left so: a program started under nohup goes on
    // ignoring SIGHUP. The flag is tested as well because a three-argument handler is kept in
    // another member.
    if (previous.sa_handler != SIG_DFL || (previous.sa_flags & SA_SIGINFO) != 0) continue;
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(sig, &sa, nullptr);
  }
}

void HoldStopSignals(StopHandler handler) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  // One handler runs at a time: a second signal of another kind waits for
  // the first to be recorded.
  for (const int sig : kStopSignals) sigaddset(&sa.sa_mask, sig);
  sa.sa_flags = SA_RESTART;
  for (size_t i = 0; i < kStopSignalCount; ++i) {
    gHeld[i] = false;
    // The old handling is stored before the new handler goes in, so a signal arriving at once
    // finds it ready for RestoreStopSignal. Ignored signals stay ignored and aren't marked as
    // held.
    if (sigaction(kStopSignals[i], nullptr, &gPreviousHandling[i]) != 0) continue;
    if (gPreviousHandling[i].sa_handler == SIG_IGN) continue;
    gHeld[i] = sigaction(kStopSignals[i], &sa, nullptr) == 0;
  }
}

void ReleaseStopSignals() {
  for (size_t i = 0; i < kStopSignalCount; ++i)
    if (gHeld[i]) sigaction(kStopSignals[i], &gPreviousHandling[i], nullptr);
}

void RestoreStopSignal(int sig) {
  for (size_t i = 0; i < kStopSignalCount; ++i)
    if (kStopSignals[i] == sig) sigaction(sig, &gPreviousHandling[i], nullptr);
}

void DefaultSignal(int sig) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
}

// Called from the handler of the same signal, it takes effect once that handler returns, as the
// signal is blocked until then.
void RaiseSignal(int sig) { ::raise(sig); }

// Stop signals that arrive during this object's life stay pending and are delivered when the
// destructor puts back the saved mask. Restoring rather than unblocking lets such objects nest.
// The assertion guards the raw buffer that stands in for a sigset_t.
StopSignalsBlocked::StopSignalsBlocked() {
  static_assert(sizeof(sigset_t) <= sizeof previous_);
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : kStopAndPipe) sigaddset(&set, sig);
  ::sigprocmask(SIG_BLOCK, &set, reinterpret_cast<sigset_t*>(previous_));
}

StopSignalsBlocked::~StopSignalsBlocked() {
  ::sigprocmask(SIG_SETMASK, reinterpret_cast<sigset_t*>(previous_), nullptr);
}
namespace {
FaultHandler gFaultHandler = nullptr;
void onFault(int sig) { gFaultHandler((std::string("fatal signal: ") + strsignal(sig)).c_str()); }
}  // namespace

void InstallFaultHandler(FaultHandler handler) {
  gFaultHandler = handler;
  // After a stack overflow the normal stack has no room for a handler, so the report runs on this
  // one. It must outlive the call, hence static, and it serves the calling thread.
  static char altStack[1 << 16];
  stack_t ss{};
  ss.ss_sp = altStack;
  ss.ss_size = sizeof altStack;
  sigaltstack(&ss, nullptr);
  struct sigaction sa {};
  sa.sa_handler = onFault;
  // SA_RESETHAND puts the default back on entry: a second fault of the same kind during the
  // report, or the faulting instruction run again after it, ends the process.
  sa.sa_flags = SA_ONSTACK | SA_RESETHAND;
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(sig, &sa, nullptr);
}

int Backtrace(void** frames, int max) { return ::backtrace(frames, max); }

std::vector<std::string> FrameNames(void* const* frames, int depth) {
  std::vector<std::string> out;
  char** symbols = ::backtrace_symbols(frames, depth);
  // One entry for each frame even if the symbols can't be allocated. The strings lie in the same
  // block as the array, so the single free below releases them all.
  for (int i = 0; i < depth; ++i) out.push_back(symbols != nullptr ? symbols[i] : "?");
  std::free(symbols);
  return out;
}

std::string ParentProgram() { return {}; }
bool StartedFromFileManager(const std::string&) { return false; }
void SleepSeconds(int seconds) { ::sleep(static_cast<unsigned>(seconds)); }
std::string ExecutableSuffix() { return {}; }

}  // namespace qrn::platform

#endif  // _WIN32
