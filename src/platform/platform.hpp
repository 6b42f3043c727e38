// The operating system, for the rest of src/: every call that differs between
// POSIX and Windows goes through here, and nothing else in src/ includes a
// system header of either kind. posix.cpp is the same calls as before, one
// thin wrapper each (Linux-only ones, mremap, MADV_*, getrandom, fopencookie,
// stay in it); windows.cpp gives each its Windows form. The lowest layer:
// every other one may use it.
//
// Descriptors are the C runtime's int descriptors on both; calls that fail
// return -1 (or false, or nullptr) with errno set, as the POSIX calls do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace qrn::platform {

// ---- start-up -------------------------------------------------------------

// What the process does first: the default action for a broken pipe (POSIX),
// UTF-8 on the console (Windows). Then the arguments as UTF-8.
void Start();
std::vector<std::string> Arguments(int argc, char** argv);

// ---- files by descriptor --------------------------------------------------

constexpr int kStdin = 0, kStdout = 1, kStderr = 2;
// The longest path the system takes, terminator included (PATH_MAX).
constexpr std::size_t kMaxPath = 4096;

// Flags of Open; every descriptor is closed on exec.
enum OpenFlags : int {
  kRead = 0x1,
  kWrite = 0x2,
  kReadWrite = 0x3,
  kCreate = 0x4,
  kExclusive = 0x8,
  kNoFollow = 0x10,
  kFolder = 0x20,
};
int Open(const std::string& path, int flags, unsigned mode = 0);
std::ptrdiff_t Read(int fd, void* buffer, std::size_t size);
std::ptrdiff_t Write(int fd, const void* data, std::size_t size);
std::ptrdiff_t ReadAt(int fd, void* buffer, std::size_t size, long long offset);  // pread
long long SeekStart(int fd, long long offset);                                    // lseek SEEK_SET
int Close(int fd);
int Sync(int fd);                                        // fsync
void SyncFolder(const std::string& dir);                 // makes a rename in `dir` durable (where the system can)
int Truncate(int fd, long long size);                    // ftruncate
int LockExclusive(int fd);                               // flock LOCK_EX: waits; EINTR when interrupted
int Protect(int fd, unsigned mode);                      // fchmod; on Windows 0600/0700 is an owner-only access list
int MakeTemporary(std::string& pattern);                 // mkstemp: "...XXXXXX", owner-only
int MakeFolder(const std::string& path, unsigned mode);  // mkdir; 0700: owner-only
int RenameOver(const std::string& from, const std::string& to);  // rename, atomic
int RemoveFile(const std::string& path);                         // unlink
int RemoveFileNow(const char* path);                             // unlink, safe in a signal handler (no allocation)
bool ReadLink(const std::string& path, std::string& target);
bool MayWrite(const std::string& path);                          // access(path, W_OK) == 0
bool IsOpen(int fd);                                             // false only for a descriptor that is not open (EBADF)
int Duplicate(int from, int to);                                 // dup2
const char* NullDevice();                                        // /dev/null, NUL
std::FILE* OpenStream(int fd, const char* mode);                 // fdopen
std::FILE* OpenFile(const std::string& path, const char* mode);  // fopen, binary, closed on exec
int Descriptor(std::FILE* f);
// A stream that reads `size` bytes at `data`, which stay in place while it
// is open (fmemopen; on Windows a temporary file that goes when closed).
std::FILE* OpenMemory(void* data, std::size_t size);  // fileno
// Lets a pipe on `fd` hold at least `bytes` where the system allows it
// (F_SETPIPE_SZ); nothing for anything else, or on Windows.
void WidenPipe(int fd, std::size_t bytes);

// What stat tells. `device` and `id` name the file: on Windows the volume
// serial number and the file index (st_ino is 0 for every file there).
struct FileInfo {
  enum Kind { Other, Regular, Folder, Link } kind = Other;
  long long size = 0;
  unsigned mode = 0;  // permission bits
  std::uint64_t device = 0;
  std::uint64_t id = 0;
  std::uint64_t links = 1;        // names of the file (st_nlink)
  unsigned owner = 0, group = 0;  // st_uid, st_gid (0 on Windows)
  bool IsRegular() const { return kind == Regular; }
  bool IsFolder() const { return kind == Folder; }
  bool IsLink() const { return kind == Link; }
};
bool StatPath(const std::string& path, FileInfo& out);  // stat
bool StatLink(const std::string& path, FileInfo& out);  // lstat
bool StatDescriptor(int fd, FileInfo& out);             // fstat
bool SameFile(const FileInfo& a, const FileInfo& b);
// Whether the file belongs to the user running qrn (st_uid == geteuid();
// always on Windows, where a file in reach is the user's to replace).
bool OwnedByUser(const FileInfo& info);
// A file made to replace `existing` gets its group where the user may give
// it (fchown when the group is not the user's own; nothing on Windows).
void KeepGroup(int fd, const FileInfo& existing);
// The access list that owner-only files and folders (modes 0600 and 0700)
// are created with, in the system's text form (SDDL): a protected list that
// grants the current user alone. Empty on POSIX, where the mode says it.
std::string OwnerOnlyAccessList();
// The names in a folder (not . and ..); false when it cannot be read.
bool FolderEntries(const std::string& dir, std::vector<std::string>& names);

// ---- paths -----------------------------------------------------------------

// The characters that end a folder's name in a path: "/" (and "\\" on
// Windows, where it is the system's own; elsewhere it is a letter of a name).
#ifdef _WIN32
inline constexpr char kFolderSeparators[] = "/\\";
#else
inline constexpr char kFolderSeparators[] = "/";
#endif

// The user's home folder (HOME, else the password database; %USERPROFILE%);
// empty when none can be named.
std::string HomeFolder();
// The variable HomeFolder reads first, as messages name it ("$HOME").
const char* HomeVariable();
// `path` made absolute with forward slashes, as a file URI's path: "/home/a/x",
// "/C:/Users/a/x"; UNC paths become "//server/share/x".
std::string UriPath(const std::string& path);
// The current folder (getcwd); false when it cannot be named.
bool CurrentFolder(std::string& out);
// `path` with every link and "." and ".." resolved (realpath); false when
// it does not exist or cannot be resolved.
bool RealPath(const std::string& path, std::string& out);

// ---- terminals ---------------------------------------------------------------

bool IsTerminal(int fd);
// The width of the terminal on `fd`, 0 when it is none or cannot tell.
int TerminalColumns(int fd);
// A stream whose writes go to `write(cookie, data, size)` (which returns
// `size`, or -1 on failure); closed with CloseFilter.
using FilterWrite = std::ptrdiff_t (*)(void* cookie, const char* data, std::size_t size);
std::FILE* OpenFilter(void* cookie, FilterWrite write);
int CloseFilter(std::FILE* f);

// ---- memory ------------------------------------------------------------------

// Anonymous memory reserved without commitment (only pages written become
// resident); nullptr when there is none.
void* MapMemory(std::size_t bytes);
// Grown to `bytes`, moved if need be without copying where the system can;
// nullptr when it cannot (the old mapping then stays).
void* RemapMemory(void* p, std::size_t old, std::size_t bytes);
// Gives back [p, p+bytes): the whole mapping, or its tail.
void UnmapMemory(void* p, std::size_t bytes);
void AdviseHugePages(void* p, std::size_t bytes);
// Makes the pages resident now (where the system can; a hint).
void PopulateMemory(void* p, std::size_t bytes);

// ---- other ---------------------------------------------------------------------

// Random bytes from the system; without `mayWait`, false rather than waiting
// for the pool to fill (GRND_NONBLOCK).
bool RandomBytes(void* buffer, std::size_t size, bool mayWait = true);
unsigned ProcessId();
// The cores this process may run on (the affinity mask: taskset and cgroups
// included), at least 1.
std::size_t AvailableCores();
bool LocalTime(std::time_t t, std::tm& out);

// A shared library (dlopen) and its symbols; on Windows libcurl is linked in,
// and OpenLibrary("libcurl.so.4") names it.
void* OpenLibrary(const char* name);
void* LibrarySymbol(void* library, const char* name);
std::string LibraryError();

// Signals that ask the process to stop: SIGINT, SIGTERM, SIGHUP and SIGQUIT
// (SIGPIPE too where said). On Windows CTRL+C and CTRL+BREAK arrive as
// SIGINT, closing the console, logging off and shutting down as SIGTERM;
// the handler runs on a thread of its own there, and the process ends when
// the console is closed once the handler returns (within 5 seconds).
using StopHandler = void (*)(int sig);
// `handler` for each stop signal and SIGPIPE whose handling is the default
// one (ignored stays ignored, a handler of the program's own stays).
void OnStopSignals(StopHandler handler);
// `handler` for each stop signal not ignored, one at a time, until
// ReleaseStopSignals puts back the handling from before.
void HoldStopSignals(StopHandler handler);
void ReleaseStopSignals();
// The handling of `sig` from before HoldStopSignals (from inside the handler).
void RestoreStopSignal(int sig);
// The default action for `sig` (from inside a handler).
void DefaultSignal(int sig);
// Raises `sig`: its handling runs (the default one ends the process as the
// signal does; on Windows as CTRL+C ends a console program).
void RaiseSignal(int sig);
// The stop signals and SIGPIPE blocked for the life of the object (on
// Windows the console handler waits for it).
class StopSignalsBlocked {
 public:
  StopSignalsBlocked();
  ~StopSignalsBlocked();
  StopSignalsBlocked(const StopSignalsBlocked&) = delete;
  StopSignalsBlocked& operator=(const StopSignalsBlocked&) = delete;

 private:
  alignas(16) unsigned char previous_[128];  // a sigset_t
};

// Fatal faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT; unhandled
// exceptions on Windows) call `handler` with their name, on a stack of their
// own; the handler does not return.
using FaultHandler = void (*)(const char* what);
void InstallFaultHandler(FaultHandler handler);

// The call stack here (at most `max` frames) and a line for each frame: on
// Linux "binary(mangled+0x12) [0xaddr]", on Windows "module+0xoffset".
int Backtrace(void** frames, int max);
std::vector<std::string> FrameNames(void* const* frames, int depth);

// The name of the parent process's program file ("explorer.exe"), empty
// where it cannot tell or does not matter (POSIX).
std::string ParentProgram();
// Whether a program started by `parent` was started from the graphical file
// manager, not from a console (Windows: explorer.exe, any case).
bool StartedFromFileManager(const std::string& parent);
void SleepSeconds(int seconds);
// What the names of programs end with: "" on POSIX, ".exe" on Windows.
std::string ExecutableSuffix();

}  // namespace qrn::platform
