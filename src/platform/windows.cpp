// The platform layer on Windows (built with MinGW-w64): the same functions as
// posix.cpp, in Windows' own terms. Paths and texts are UTF-8 inside qrn and
// UTF-16 at the system's wide-character functions.
#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// after windows.h
#include <aclapi.h>
#include <bcrypt.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <io.h>
#include <sddl.h>
#include <shellapi.h>
#include <sys/stat.h>
#include <tlhelp32.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/platform.hpp"

namespace qrn::platform {
namespace {

// Converts in two passes, the first for the length only. Empty text returns early because the
// system call treats a length of 0 as an error. The length is passed explicitly, so no terminator
// ends up in the result.
std::wstring wide(const std::string& s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// A negative length means that the text ends at its terminator; null gives an empty string. Pass
// the length where the system has already returned it.
std::string narrow(const wchar_t* w, int len = -1) {
  if (w == nullptr) return {};
  if (len < 0) len = static_cast<int>(wcslen(w));
  if (len == 0) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w, len, nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, len, s.data(), n, nullptr, nullptr);
  return s;
}

// errno for the last Windows error, as the POSIX calls would set it.
int errnoOf(DWORD e) {
  // Callers test errno as they do on POSIX, for instance MakeTemporary for EEXIST. A file in use
  // by another process becomes EACCES, and a code not listed becomes EIO.
  switch (e) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: return ENOENT;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EACCES;
    case ERROR_INVALID_HANDLE: return EBADF;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER: return EINVAL;
    case ERROR_OPERATION_ABORTED: return EINTR;
    default: return EIO;
  }
}

// Must directly follow the failed call, as another system call may overwrite the last error. The
// -1 lets callers fail in a single return statement.
int failLast() {
  errno = errnoOf(GetLastError());
  return -1;
}

// The descriptor goes on owning the handle: close the descriptor, not what this returns.
HANDLE handleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

bool isFolderPath(const std::wstring& w) {
  const DWORD a = GetFileAttributesW(w.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// ---- owner-only access lists ---------------------------------------------------

// A protected access list (nothing inherited) that grants the current user
// alone full access: the Windows form of 0600 and 0700.
class OwnerOnly {
 public:
  // Each step that fails returns early and leaves ok_ false. The descriptor points into acl_ and
  // attributes_ points at sd_, so the object must stay where it was built; ownerOnly() keeps the
  // one instance in place.
  OwnerOnly() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    DWORD size = 0;
    // Meant to fail: it only reports how many bytes the user's entry takes.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    user_.resize(size);
    const bool got = size > 0 && GetTokenInformation(token, TokenUser, user_.data(), size, &size);
    CloseHandle(token);
    if (!got) return;
    PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
    // The entry's struct already contains the first 4 bytes of the SID, so this is slightly more
    // than needed: with a 28-byte SID it gives 8 + 12 + 28 = 48 bytes where 44 would do.
    const DWORD aclSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid);
    acl_.resize(aclSize);
    auto* acl = reinterpret_cast<PACL>(acl_.data());
    if (!InitializeAcl(acl, aclSize, ACL_REVISION)) return;
    // The two inherit flags pass the grant on to files and folders made later inside a folder that
    // has this list.
    if (!AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, GENERIC_ALL, sid)) return;
    if (!InitializeSecurityDescriptor(&sd_, SECURITY_DESCRIPTOR_REVISION)) return;
    if (!SetSecurityDescriptorDacl(&sd_, TRUE, acl, FALSE)) return;
    // Without the protected flag, inheritable entries of the parent folder would be merged in and
    // could admit others.
    if (!SetSecurityDescriptorControl(&sd_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) return;
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = &sd_;
    attributes_.bInheritHandle = FALSE;
    ok_ = true;
  }
  bool ok() const { return ok_; }
  SECURITY_ATTRIBUTES* attributes() { return ok_ ? &attributes_ : nullptr; }
  PACL acl() { return reinterpret_cast<PACL>(acl_.data()); }
  PSECURITY_DESCRIPTOR descriptor() { return &sd_; }

 private:
  std::vector<unsigned char> user_;
  std::vector<unsigned char> acl_;
  SECURITY_DESCRIPTOR sd_{};
  SECURITY_ATTRIBUTES attributes_{};
  bool ok_ = false;
};

// Built on first use, and once even if several threads get here together.
OwnerOnly& ownerOnly() {
  static OwnerOnly o;
  return o;
}

// 0600 & 077 is 0, so it is owner-only; 0644 & 077 is 044, so it is not.
bool ownerOnlyMode(unsigned mode) { return (mode & 077) == 0; }

// ---- libcurl, linked in -----------------------------------------------------------

int gLinkedCurl;  // the handle OpenLibrary("libcurl.so.4") gives

struct Linked {
  const char* name;
  void* address;
};

// LibrarySymbol looks names up here. A further libcurl function that callers ask for by name needs
// an entry, otherwise they get null.
const Linked kCurl[] = {
    {"curl_global_init", reinterpret_cast<void*>(&curl_global_init)},
    {"curl_easy_init", reinterpret_cast<void*>(&curl_easy_init)},
    {"curl_easy_setopt", reinterpret_cast<void*>(&curl_easy_setopt)},
    {"curl_easy_perform", reinterpret_cast<void*>(&curl_easy_perform)},
    {"curl_easy_getinfo", reinterpret_cast<void*>(&curl_easy_getinfo)},
    {"curl_easy_reset", reinterpret_cast<void*>(&curl_easy_reset)},
    {"curl_easy_strerror", reinterpret_cast<void*>(&curl_easy_strerror)},
    {"curl_slist_append", reinterpret_cast<void*>(&curl_slist_append)},
    {"curl_slist_free_all", reinterpret_cast<void*>(&curl_slist_free_all)},
    {"curl_share_init", reinterpret_cast<void*>(&curl_share_init)},
    {"curl_share_setopt", reinterpret_cast<void*>(&curl_share_setopt)},
    {"curl_version_info", reinterpret_cast<void*>(&curl_version_info)},
};

// Written on a failure and not cleared by a later success, so it means something only right after
// a call that failed.
std::string gLibraryError;

}  // namespace

// ---- start-up ---------------------------------------------------------------

void Start() {
  // Bytes in and out as they are: no CR LF translation of exports or pipes.
  for (int fd = 0; fd <= 2; ++fd) _setmode(fd, _O_BINARY);
  // Text is UTF-8 inside the program; the console has to read and write it with the same code
  // page.
  SetConsoleOutputCP(CP_UTF8);
  SetConsoleCP(CP_UTF8);
  // The progress line's escape sequences, where the console offers them.
  for (DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    HANDLE h = GetStdHandle(which);
    DWORD mode = 0;
    // GetConsoleMode fails for a file or a pipe, so redirected output is passed over here.
    if (h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode))
      SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING | ENABLE_PROCESSED_OUTPUT);
  }
}

std::vector<std::string> Arguments(int argc, char** argv) {
  int n = 0;
  wchar_t** w = CommandLineToArgvW(GetCommandLineW(), &n);
  // argv comes in the system's narrow code page, which can't hold every name, so the UTF-16
  // command line is split again. If the counts differ, the two were split or expanded differently,
  // and argv is kept as it is.
  if (w == nullptr || n != argc) {
    if (w != nullptr) LocalFree(w);
    return std::vector<std::string>(argv, argv + argc);
  }
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(narrow(w[i]));
  LocalFree(w);
  return out;
}

// ---- files by descriptor ----------------------------------------------------

int Open(const std::string& path, int flags, unsigned mode) {
  const std::wstring w = wide(path);
  DWORD access = 0;
  if (flags & kRead) access |= GENERIC_READ;
  if (flags & kWrite) access |= GENERIC_WRITE;
  DWORD disposition = OPEN_EXISTING;
  // kExclusive matters only together with kCreate: both fail on an existing file, while kCreate
  // alone opens it with its content kept.
  if ((flags & kCreate) && (flags & kExclusive))
    disposition = CREATE_NEW;
  else if (flags & kCreate)
    disposition = OPEN_ALWAYS;
  DWORD attributes = FILE_ATTRIBUTE_NORMAL;
  // CreateFileW opens a folder only with this flag. The one below opens a link itself in place of
  // its target.
  if (flags & kFolder) attributes |= FILE_FLAG_BACKUP_SEMANTICS;
  if (flags & kNoFollow) attributes |= FILE_FLAG_OPEN_REPARSE_POINT;
  // Applies to a file that this call creates; one that already exists keeps its own access list.
  SECURITY_ATTRIBUTES* sa = (flags & kCreate) && ownerOnlyMode(mode) ? ownerOnly().attributes() : nullptr;
  HANDLE h = CreateFileW(w.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, sa, disposition,
                         attributes, nullptr);
  // A folder opens for reading, as on POSIX: what it is shows when it is
  // read or looked at, as the callers expect.
  if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED && (flags & kReadWrite) == kRead &&
      isFolderPath(w))
    h = CreateFileW(w.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    attributes | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    // Opening a folder for writing is refused as access denied; POSIX calls that EISDIR, so the
    // two cases are told apart here. The error was saved first because isFolderPath makes a system
    // call of its own.
    errno = (e == ERROR_ACCESS_DENIED && isFolderPath(w)) ? EISDIR : errnoOf(e);
    return -1;
  }
  int cflags = _O_BINARY | _O_NOINHERIT;
  if ((flags & kReadWrite) == kRead) cflags |= _O_RDONLY;
  if ((flags & kReadWrite) == kWrite) cflags |= _O_WRONLY;
  // From here the descriptor owns the handle, and Close releases both. Only if no descriptor could
  // be had is the handle closed separately.
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), cflags);
  if (fd < 0) {
    CloseHandle(h);
    errno = EMFILE;
  }
  return fd;
}

std::ptrdiff_t Read(int fd, void* buffer, std::size_t size) {
  // _read counts in int, so a larger request is cut: 3 GiB asked for gives at most 2147483647
  // bytes. Callers must be ready for a short count, as with read().
  return _read(fd, buffer, static_cast<unsigned>(std::min<std::size_t>(size, INT_MAX)));
}

std::ptrdiff_t Write(int fd, const void* data, std::size_t size) {
  return _write(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, INT_MAX)));
}

// As pread: the position of the descriptor stays where it was.
std::ptrdiff_t ReadAt(int fd, void* buffer, std::size_t size, long long offset) {
  // Done by moving the shared position and putting it back, so two threads must not use the same
  // descriptor at the same time.
  const long long at = _lseeki64(fd, 0, SEEK_CUR);
  if (at < 0 || _lseeki64(fd, offset, SEEK_SET) < 0) return -1;
  const std::ptrdiff_t n = Read(fd, buffer, size);
  // Seeking back could change errno, and the caller needs the one from the read.
  const int saved = errno;
  _lseeki64(fd, at, SEEK_SET);
  errno = saved;
  return n;
}

long long SeekStart(int fd, long long offset) { return _lseeki64(fd, offset, SEEK_SET); }
int Close(int fd) { return _close(fd); }
int Sync(int fd) { return _commit(fd); }
// The rename is written through (MOVEFILE_WRITE_THROUGH): nothing to do.
void SyncFolder(const std::string&) {}
int Truncate(int fd, long long size) {
  // Gives its error as the result rather than -1, so it is turned into the POSIX form here.
  const errno_t e = _chsize_s(fd, size);
  if (e == 0) return 0;
  errno = e;
  return -1;
}

int LockExclusive(int fd) {
  OVERLAPPED ov{};
  // Locks the whole range from offset 0 and waits until it is free. Unlike flock, Windows enforces
  // the lock: reads and writes through other handles fail while it is held.
  if (LockFileEx(handleOf(fd), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &ov)) return 0;
  return failLast();
}

// 0600 and 0700 (no bit for group or others) give the file the owner-only
// access list; a wider mode leaves the list it has.
int Protect(int fd, unsigned mode) {
  if (!ownerOnlyMode(mode)) return 0;
  if (!ownerOnly().ok()) {
    errno = EPERM;
    return -1;
  }
  // The list is set by path because handles from Open ask for read and write access only, which
  // doesn't include the right to change the list. If the buffer were too small, the call would
  // return the size needed, hence the test for n >= 32768.
  wchar_t path[32768];
  const DWORD n = GetFinalPathNameByHandleW(handleOf(fd), path, 32768, FILE_NAME_NORMALIZED);
  if (n == 0 || n >= 32768) return failLast();
  // The error is the return value here, not the last error, so failLast would not do.
  const DWORD e =
      SetNamedSecurityInfoW(path, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, ownerOnly().acl(), nullptr);
  if (e == ERROR_SUCCESS) return 0;
  errno = errnoOf(e);
  return -1;
}

int MakeTemporary(std::string& pattern) {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  const size_t at = pattern.rfind("XXXXXX");
  if (at == std::string::npos || at + 6 != pattern.size()) {
    errno = EINVAL;
    return -1;
  }
  for (int tries = 0; tries < 100; ++tries) {
    unsigned char r[6];
    if (!RandomBytes(r, sizeof r)) return -1;
    // Each byte picks one of 36 characters: 37 gives index 1, a "b". The first four characters
    // come up slightly more often, which doesn't matter for a name that only has to be unused.
    for (int i = 0; i < 6; ++i) pattern[at + i] = kChars[r[i] % 36];
    // Creating exclusively is itself the test for a free name, so no other process can slip in
    // between. Only a name already taken is tried again; the string then holds the name that
    // worked.
    const int fd = Open(pattern, kReadWrite | kCreate | kExclusive, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

int MakeFolder(const std::string& path, unsigned mode) {
  const std::wstring w = wide(path);
  SECURITY_ATTRIBUTES* sa = ownerOnlyMode(mode) ? ownerOnly().attributes() : nullptr;
  if (CreateDirectoryW(w.c_str(), sa)) return 0;
  // Saved before isFolderPath, whose own system call may replace it.
  const DWORD e = GetLastError();
  // "C:" and "\\server\share" cannot be made, but they are there.
  errno = isFolderPath(w) ? EEXIST : errnoOf(e);
  return -1;
}

// A file that another process has open (a qrn reading its configuration)
// cannot be replaced until it is closed: the replacement is tried again for
// up to about two seconds, as readers hold the file for milliseconds.
int RenameOver(const std::string& from, const std::string& to) {
  const std::wstring f = wide(from), t = wide(to);
  for (int tries = 0;; ++tries) {
    if (MoveFileExW(f.c_str(), t.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
    const DWORD e = GetLastError();
    // Other errors won't pass by waiting and end the loop at once. Counting from 0 to 200 makes
    // 201 attempts with 200 pauses of 10 ms, about 2 seconds of waiting.
    if ((e != ERROR_ACCESS_DENIED && e != ERROR_SHARING_VIOLATION) || tries == 200) return failLast();
    Sleep(10);
  }
}

int RemoveFile(const std::string& path) { return DeleteFileW(wide(path).c_str()) ? 0 : failLast(); }

// Converts the path into a buffer on the stack rather than through wide(), so it needs no heap
// while the process is being stopped. A path that doesn't fit makes the conversion return 0 and
// the call fail.
int RemoveFileNow(const char* path) {
  wchar_t w[kMaxPath];
  if (MultiByteToWideChar(CP_UTF8, 0, path, -1, w, static_cast<int>(kMaxPath)) == 0) return -1;
  return DeleteFileW(w) ? 0 : -1;
}

// Links are not followed by hand on Windows: the system follows them.
bool ReadLink(const std::string&, std::string&) {
  errno = EINVAL;
  return false;
}

// Windows keeps no write bit for folders (their read-only attribute means
// something else): a folder that is there is taken as writable, and a file
// as writable unless it is read-only.
bool MayWrite(const std::string& path) {
  const DWORD a = GetFileAttributesW(wide(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && ((a & FILE_ATTRIBUTE_DIRECTORY) != 0 || (a & FILE_ATTRIBUTE_READONLY) == 0);
}

bool IsOpen(int fd) {
  const intptr_t h = _get_osfhandle(fd);
  // -1 is a bad descriptor; -2 is a standard stream that has nothing behind it, as in a program
  // started without a console.
  return h != -1 && h != -2;
}

int Duplicate(int from, int to) { return _dup2(from, to); }
void WidenPipe(int, std::size_t) {}  // a pipe's size is fixed when it is made
const char* NullDevice() { return "NUL"; }

std::FILE* OpenStream(int fd, const char* mode) {
  std::string m = mode;
  // In text mode the C library would translate line ends and change binary data; "r" becomes "rb",
  // and a mode that has the letter is kept.
  if (m.find('b') == std::string::npos) m += 'b';
  return _fdopen(fd, m.c_str());
}

std::FILE* OpenFile(const std::string& path, const char* mode) {
  std::string m = mode;
  if (m.find('b') == std::string::npos) m += 'b';
  m += 'N';  // not inherited by child processes
  return _wfopen(wide(path).c_str(), wide(m).c_str());
}

int Descriptor(std::FILE* f) { return _fileno(f); }

// Windows has no fmemopen, so the bytes go through a temporary file. They are copied, so here the
// caller's buffer isn't needed once this returns.
std::FILE* OpenMemory(void* data, std::size_t size) {
  wchar_t folder[MAX_PATH + 1], name[MAX_PATH + 1];
  if (GetTempPathW(MAX_PATH + 1, folder) == 0 || GetTempFileNameW(folder, L"qrn", 0, name) == 0) {
    failLast();
    return nullptr;
  }
  // GetTempFileNameW has already created the empty file to reserve its name; this opens it again
  // with delete-on-close, so closing the stream removes it. A share mode of 0 keeps others from
  // opening it meanwhile.
  HANDLE h = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    failLast();
    return nullptr;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY | _O_NOINHERIT);
  std::FILE* f = fd >= 0 ? _fdopen(fd, "w+b") : nullptr;
  // Ownership passes from handle to descriptor to stream, so only the last one obtained is closed.
  if (f == nullptr) {
    if (fd >= 0)
      _close(fd);
    else
      CloseHandle(h);
    return nullptr;
  }
  // The data must be flushed and the position put back to the start, so the caller reads from the
  // first byte.
  if (std::fwrite(data, 1, size, f) != size || std::fflush(f) != 0 || std::fseek(f, 0, SEEK_SET) != 0) {
    std::fclose(f);
    return nullptr;
  }
  return f;
}

namespace {

bool fillFromHandle(HANDLE h, FileInfo& out) {
  const DWORD type = GetFileType(h);
  // Pipes and consoles have no size or index to ask for and get a default FileInfo. An unknown
  // type is a failure only if the system also reports an error.
  if (type != FILE_TYPE_DISK) {
    if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) {
      errno = EBADF;
      return false;
    }
    out = FileInfo{};
    return true;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) {
    failLast();
    return false;
  }
  out.kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FileInfo::Folder : FileInfo::Regular;
  // Windows gives the size in two 32-bit halves: high 1 and low 0 make 4294967296 bytes.
  out.size = (static_cast<long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  // The mode Windows has no bits for: read-write for everyone, narrowed by
  // access lists (Protect) instead.
  out.mode = out.kind == FileInfo::Folder ? 0777 : 0666;
  // The volume's serial number and the file's index play the parts of device and inode for
  // SameFile; an index is unique only on its volume.
  out.device = info.dwVolumeSerialNumber;
  out.id = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  out.links = info.nNumberOfLinks;
  return true;
}

bool statWide(const std::wstring& w, FileInfo& out, bool follow) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
  if (!follow) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  // Asking for attributes only, with all sharing allowed, lets files that others have open be
  // looked at too. The backup flag above is what makes folders open.
  HANDLE h = CreateFileW(w.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    failLast();
    return false;
  }
  const bool ok = fillFromHandle(h, out);
  CloseHandle(h);
  return ok;
}

}  // namespace

bool StatPath(const std::string& path, FileInfo& out) { return statWide(wide(path), out, true); }
// Follows links just as StatPath does, in line with ReadLink, which leaves them to the system.
bool StatLink(const std::string& path, FileInfo& out) { return statWide(wide(path), out, true); }

bool StatDescriptor(int fd, FileInfo& out) {
  HANDLE h = handleOf(fd);
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return false;
  }
  return fillFromHandle(h, out);
}

bool SameFile(const FileInfo& a, const FileInfo& b) { return a.device == b.device && a.id == b.id; }

bool OwnedByUser(const FileInfo&) { return true; }
void KeepGroup(int, const FileInfo&) {}

// The list in the system's text form, such as "D:P(A;OICI;GA;;;" followed by the user's SID and
// ")": protected, allowing full access, inherited by files and folders. Empty if the list could
// not be built.
std::string OwnerOnlyAccessList() {
  if (!ownerOnly().ok()) return {};
  LPWSTR text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(ownerOnly().descriptor(), SDDL_REVISION_1,
                                                            DACL_SECURITY_INFORMATION, &text, nullptr))
    return {};
  std::string out = narrow(text);
  LocalFree(text);
  return out;
}

bool FolderEntries(const std::string& dir, std::vector<std::string>& names) {
  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileW((wide(dir) + L"\\*").c_str(), &data);
  // The root of an empty drive has no "." entry and so reports that no file was found: that is an
  // empty folder, not a failure. A folder that doesn't exist gives a different error.
  if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    const std::string name = narrow(data.cFileName);
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileW(h, &data));
  FindClose(h);
  return true;
}

// ---- paths -------------------------------------------------------------------------

std::string HomeFolder() {
  // Read in its wide form, as the narrow environment could lose characters of the user's folder
  // name.
  const wchar_t* home = _wgetenv(L"USERPROFILE");
  return home != nullptr ? narrow(home) : std::string();
}

const char* HomeVariable() { return "%USERPROFILE%"; }

// Gives the path with forward slashes and a slash before the drive: "C:\a\b" becomes "/C:/a/b",
// and "x.db" in C:\data becomes "/C:/data/x.db". Dots are not resolved.
std::string UriPath(const std::string& path) {
  std::string p = path;
  for (char& c : p)
    if (c == '\\') c = '/';
  const bool drive = p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':';
  const bool rooted = !p.empty() && p[0] == '/';
  if (!(drive && p.size() >= 3 && p[2] == '/') && !rooted) {
    wchar_t cwd[32768];
    const DWORD n = GetCurrentDirectoryW(32768, cwd);
    if (n > 0 && n < 32768) {
      std::string base = narrow(cwd, static_cast<int>(n));
      for (char& c : base)
        if (c == '\\') c = '/';
      if (!base.empty() && base.back() != '/') base += '/';
      p = base + (drive ? p.substr(2) : p);
    }
  }
  // The slash keeps the drive letter inside the path of a URI, where it could otherwise be taken
  // for a host.
  if (p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':') p = "/" + p;
  return p;
}

bool CurrentFolder(std::string& out) {
  wchar_t cwd[32768];
  const DWORD n = GetCurrentDirectoryW(32768, cwd);
  // On success n is the length without the terminator; if the buffer were too small, it would be
  // the size needed.
  if (n == 0 || n >= 32768) return false;
  out = narrow(cwd, static_cast<int>(n));
  return true;
}

// Opens the path and asks the system for the final name behind it, which resolves links. The path
// must therefore exist.
bool RealPath(const std::string& path, std::string& out) {
  HANDLE h =
      CreateFileW(wide(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // failLast returns -1, so the comparison sets errno and yields false in one step.
  if (h == INVALID_HANDLE_VALUE) return failLast() == 0;
  wchar_t buffer[32768];
  const DWORD n = GetFinalPathNameByHandleW(h, buffer, 32768, FILE_NAME_NORMALIZED);
  CloseHandle(h);
  if (n == 0 || n >= 32768) return false;
  std::string p = narrow(buffer, static_cast<int>(n));
  // The system adds a prefix that other programs may not expect. "\\?\UNC\server\share\f" becomes
  // "\\server\share\f" and "\\?\C:\f" becomes "C:\f". The longer prefix is tested first because it
  // also begins with the shorter.
  if (p.starts_with("\\\\?\\UNC\\"))
    p = "\\\\" + p.substr(8);
  else if (p.starts_with("\\\\?\\"))
    p = p.substr(4);
  out = p;
  return true;
}

// ---- terminals -------------------------------------------------------------------

bool IsTerminal(int fd) {
  DWORD mode = 0;
  HANDLE h = handleOf(fd);
  // Succeeds for console handles only, so NUL, although a character device, is not taken for a
  // terminal.
  return h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

int TerminalColumns(int fd) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  HANDLE h = handleOf(fd);
  if (h == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(h, &info)) return 0;
  // The visible window counts, not the buffer behind it. Both edges are inclusive: columns 0 to
  // 119 make 120.
  return info.srWindow.Right - info.srWindow.Left + 1;
}

namespace {
// The filter stream: a pipe whose far end a thread reads and hands to the
// writer (Windows has no fopencookie).
struct Filter {
  std::FILE* stream = nullptr;
  std::thread reader;
  std::atomic<bool> failed{false};
};
std::mutex gFiltersLock;
// CloseFilter gets nothing but the stream and finds its Filter here; the lock covers this list,
// not the filters themselves.
std::vector<Filter*> gFilters;
}  // namespace

// The write function runs on the reader thread, not the caller's. The cookie must stay valid, and
// must not be used elsewhere without care, until CloseFilter returns.
std::FILE* OpenFilter(void* cookie, FilterWrite write) {
  int fds[2];
  if (_pipe(fds, 1 << 16, _O_BINARY | _O_NOINHERIT) != 0) return nullptr;
  auto* f = new Filter;
  f->stream = _fdopen(fds[1], "wb");
  if (f->stream == nullptr) {
    _close(fds[0]);
    _close(fds[1]);
    delete f;
    return nullptr;
  }
  f->reader = std::thread([f, cookie, write, in = fds[0]] {
    char buffer[1 << 16];
    for (;;) {
      const int n = _read(in, buffer, sizeof buffer);
      if (n <= 0) break;
      // After a failure the loop goes on reading and drops the data: a pipe that nobody empties
      // would fill up and block the program writing to it. The failure shows in CloseFilter's
      // result.
      if (!f->failed && write(cookie, buffer, static_cast<size_t>(n)) < 0) f->failed = true;
    }
    _close(in);
  });
  std::lock_guard<std::mutex> lock(gFiltersLock);
  gFilters.push_back(f);
  return f->stream;
}

// The stream must be closed here and not with fclose, which would leave the reader thread unjoined
// and its Filter in the list.
int CloseFilter(std::FILE* s) {
  Filter* f = nullptr;
  {
    std::lock_guard<std::mutex> lock(gFiltersLock);
    for (size_t i = 0; i < gFilters.size(); ++i)
      if (gFilters[i]->stream == s) {
        f = gFilters[i];
        gFilters.erase(gFilters.begin() + static_cast<long>(i));
        break;
      }
  }
  // Flushes the rest into the pipe and closes its writing end, which is what ends the reader's
  // loop. Joining first would wait forever.
  const int closed = std::fclose(s);
  if (f == nullptr) return closed;
  f->reader.join();
  // Read after the join, when the last chunk has been handed over and the result is final.
  const bool failed = f->failed;
  delete f;
  return closed != 0 || failed ? -1 : 0;
}

// ---- memory ---------------------------------------------------------------------------

void* MapMemory(std::size_t bytes) { return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE); }

// Copies into a new block, so both exist for a moment and memory for the two is needed. The old
// block stays valid on failure; after a success pointers into it are void. p must be the start of
// a block from MapMemory.
void* RemapMemory(void* p, std::size_t old, std::size_t bytes) {
  void* m = MapMemory(bytes);
  if (m == nullptr) return nullptr;
  std::memcpy(m, p, std::min(old, bytes));
  VirtualFree(p, 0, MEM_RELEASE);
  return m;
}

void UnmapMemory(void* p, std::size_t bytes) {
  MEMORY_BASIC_INFORMATION info{};
  if (VirtualQuery(p, &info, sizeof info) == 0) return;
  // Windows releases a block only as a whole and from its start, so here the byte count isn't
  // used: passing the start of a block gives up all of it.
  if (info.AllocationBase == p)
    VirtualFree(p, 0, MEM_RELEASE);
  else
    VirtualFree(p, bytes, MEM_DECOMMIT);  // a tail: the pages go, the range stays reserved
}

// This and the next are hints about speed; leaving them out changes no result.
void AdviseHugePages(void*, std::size_t) {}
void PopulateMemory(void*, std::size_t) {}

// ---- other ----------------------------------------------------------------------------

unsigned ProcessId() { return GetCurrentProcessId(); }

std::size_t AvailableCores() {
  DWORD_PTR process = 0, system = 0;
  // One bit for each processor the process may use: a mask of 1111 gives 4. The mask can be 0 when
  // the process spans several processor groups, and the count then comes from the library.
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0)
    return static_cast<std::size_t>(__builtin_popcountll(process));
  return std::max(1u, std::thread::hardware_concurrency());
}

// The system's generator doesn't make callers wait, so the last argument has no effect here.
bool RandomBytes(void* buffer, std::size_t size, bool) {
  return BCryptGenRandom(nullptr, static_cast<PUCHAR>(buffer), static_cast<ULONG>(size),
                         BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
}

bool LocalTime(std::time_t t, std::tm& out) { return localtime_s(&out, &t) == 0; }

void* OpenLibrary(const char* name) {
  // libcurl is linked into the program, so nothing is loaded. The variable's address serves as a
  // handle that is not null and that LibrarySymbol recognises; its value isn't used.
  if (std::strcmp(name, "libcurl.so.4") == 0) return &gLinkedCurl;
  HMODULE m = LoadLibraryW(wide(name).c_str());
  if (m == nullptr) gLibraryError = std::string("cannot load ") + name;
  return reinterpret_cast<void*>(m);
}

void* LibrarySymbol(void* library, const char* name) {
  if (library == &gLinkedCurl) {
    for (const Linked& l : kCurl)
      if (std::strcmp(l.name, name) == 0) return l.address;
    gLibraryError = std::string("no ") + name;
    return nullptr;
  }
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

std::string LibraryError() { return gLibraryError.empty() ? "unknown reason" : gLibraryError; }

// ---- stop signals: CTRL+C, CTRL+BREAK, closing the console ---------------------------------

namespace {
StopHandler gOnStop = nullptr;  // OnStopSignals' handler while its signal is at it
StopHandler gHold = nullptr;    // HoldStopSignals' handler
HANDLE gReleased = nullptr;     // set when the hold ends
CRITICAL_SECTION gBlocked;      // held by StopSignalsBlocked; the console handler waits for it
// The console handler runs on a thread of its own, so the critical section may be wanted by two
// threads at first use; this makes its set-up happen once.
INIT_ONCE gBlockedOnce = INIT_ONCE_STATIC_INIT;

BOOL CALLBACK initBlocked(PINIT_ONCE, PVOID, PVOID*) {
  InitializeCriticalSection(&gBlocked);
  return TRUE;
}
CRITICAL_SECTION& blocked() {
  InitOnceExecuteOnce(&gBlockedOnce, initBlocked, nullptr, nullptr);
  return gBlocked;
}

// The system calls this on a separate thread while the others go on running, unlike a POSIX
// signal, which interrupts one. CTRL+C and CTRL+BREAK count as SIGINT; closing the console,
// logging off and shutting down count as SIGTERM.
BOOL WINAPI onConsoleEvent(DWORD type) {
  const bool close = type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT;
  if (!close && type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
  const int sig = close ? SIGTERM : SIGINT;
  // Entered and left at once: the point is to wait until no StopSignalsBlocked exists, not to keep
  // the lock while the handlers run.
  EnterCriticalSection(&blocked());
  LeaveCriticalSection(&blocked());
  if (gHold != nullptr) {
    gHold(sig);
    // Closing the console ends the process once this returns: it waits for
    // the hold to end (the system allows about 5 seconds).
    if (close && gReleased != nullptr) WaitForSingleObject(gReleased, 4500);
    // A held CTRL+C ends here, and TRUE keeps the system from ending the process. A close event
    // goes on to RaiseSignal after its wait.
    if (!close) return TRUE;
  }
  RaiseSignal(sig);
  return TRUE;
}

bool gConsoleHandler = false;
void consoleHandler() {
  // The system would call a handler as often as it was added, so it is added once; a failed
  // attempt is repeated at the next call.
  if (!gConsoleHandler) gConsoleHandler = SetConsoleCtrlHandler(onConsoleEvent, TRUE) != 0;
}
}  // namespace

void OnStopSignals(StopHandler handler) {
  gOnStop = handler;
  consoleHandler();
}

void HoldStopSignals(StopHandler handler) {
  // A manual-reset event: once set it stays set, so a close event that starts waiting after the
  // release returns at once. Later holds use it again, which is why it is reset before the new
  // handler goes in.
  if (gReleased == nullptr) gReleased = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (gReleased != nullptr) ResetEvent(gReleased);
  gHold = handler;
  consoleHandler();
}

void ReleaseStopSignals() {
  // Cleared before the event is set, so the hold is already over when the waiting console thread
  // wakes.
  gHold = nullptr;
  if (gReleased != nullptr) SetEvent(gReleased);
}

// The signal's number doesn't matter, as one console handler serves them all; the next event goes
// to RaiseSignal.
void RestoreStopSignal(int) { gHold = nullptr; }

void DefaultSignal(int) { gOnStop = nullptr; }

// The handling of a signal that was not held: OnStopSignals' handler, else
// the end of the process as CTRL+C ends a console program.
void RaiseSignal(int sig) {
  // Copied once, so the pointer tested is the one called. When the handler calls DefaultSignal and
  // raises again, this finds null and goes on to end the process.
  if (StopHandler h = gOnStop; h != nullptr) {
    h(sig);  // which puts the default back and raises again
    return;
  }
  // ExitProcess doesn't go through std::exit, so buffered output is written out first.
  std::fflush(stdout);
  std::fflush(stderr);
  ExitProcess(STATUS_CONTROL_C_EXIT);
}

// Holds back the console thread rather than a signal mask. A critical section may be entered again
// by its own thread, so these objects can nest, but each must be destroyed on the thread that made
// it.
StopSignalsBlocked::StopSignalsBlocked() { EnterCriticalSection(&blocked()); }
StopSignalsBlocked::~StopSignalsBlocked() { LeaveCriticalSection(&blocked()); }

// ---- faults ------------------------------------------------------------------------------

namespace {
FaultHandler gFault = nullptr;

const char* exceptionName(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION: return "access violation";
    case EXCEPTION_STACK_OVERFLOW: return "stack overflow";
    case EXCEPTION_INT_DIVIDE_BY_ZERO: return "integer division by zero";
    case EXCEPTION_ILLEGAL_INSTRUCTION: return "illegal instruction";
    case EXCEPTION_IN_PAGE_ERROR: return "in-page error";
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED: return "array bounds exceeded";
    case EXCEPTION_PRIV_INSTRUCTION: return "privileged instruction";
    default: return "exception";
  }
}

LONG WINAPI onException(EXCEPTION_POINTERS* e) {
  // A fixed buffer on the stack, as the heap may be damaged by the time this runs; a longer text
  // would be cut, not overrun.
  char what[96];
  const DWORD code = e->ExceptionRecord->ExceptionCode;
  std::snprintf(what, sizeof what, "fatal exception 0x%08lX: %s", static_cast<unsigned long>(code),
                exceptionName(code));
  gFault(what);
  // Tells the system that the exception is dealt with, so the process ends after the report.
  return EXCEPTION_EXECUTE_HANDLER;
}

void onAbort(int) { gFault("fatal signal: Aborted"); }
}  // namespace

void InstallFaultHandler(FaultHandler handler) {
  // Set before the handlers below are installed, as they call it without testing for null.
  gFault = handler;
  ULONG guarantee = 1 << 16;  // room for the report after a stack overflow
  SetThreadStackGuarantee(&guarantee);
  SetUnhandledExceptionFilter(onException);
  // abort() raises a signal rather than a Windows exception, so the filter above would not see it.
  std::signal(SIGABRT, onAbort);
  // Keeps the system's error boxes away, which would hold up an unattended run until someone
  // clicked.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
}

int Backtrace(void** frames, int max) { return RtlCaptureStackBackTrace(0, static_cast<DWORD>(max), frames, nullptr); }

// Names a frame by its module and the offset within it, which stays the same wherever the module
// is loaded: address 0x140001234 in app.exe loaded at 0x140000000 gives "app.exe+0x1234". The
// module's reference count isn't raised, so nothing has to be freed.
std::vector<std::string> FrameNames(void* const* frames, int depth) {
  std::vector<std::string> out;
  for (int i = 0; i < depth; ++i) {
    HMODULE module = nullptr;
    char line[600];
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCWSTR>(frames[i]), &module)) {
      wchar_t file[MAX_PATH];
      const DWORD n = GetModuleFileNameW(module, file, MAX_PATH);
      std::string name = narrow(file, static_cast<int>(n));
      const auto slash = name.find_last_of("\\/");
      if (slash != std::string::npos) name = name.substr(slash + 1);
      std::snprintf(
          line, sizeof line, "%s+0x%llx", name.c_str(),
          static_cast<unsigned long long>(static_cast<const char*>(frames[i]) - reinterpret_cast<const char*>(module)));
    } else {
      // An address in no loaded module is printed whole after a question mark.
      std::snprintf(line, sizeof line, "?+0x%llx",
                    static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(frames[i])));
    }
    out.push_back(line);
  }
  return out;
}

std::string ParentProgram() {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return {};
  PROCESSENTRY32W e{};
  // The system fills the entry only if its size is set beforehand; the second walk sets it again.
  e.dwSize = sizeof e;
  const DWORD self = GetCurrentProcessId();
  DWORD parent = 0;
  bool found = false;
  for (BOOL ok = Process32FirstW(snap, &e); ok; ok = Process32NextW(snap, &e))
    if (e.th32ProcessID == self) {
      parent = e.th32ParentProcessID;
      found = true;
      break;
    }
  std::string name;
  if (found) {
    e.dwSize = sizeof e;
    // A second walk over the same snapshot, because the parent may be listed before this process.
    // If no entry has its id, the name stays empty.
    for (BOOL ok = Process32FirstW(snap, &e); ok; ok = Process32NextW(snap, &e))
      if (e.th32ProcessID == parent) {
        name = narrow(e.szExeFile);
        break;
      }
  }
  CloseHandle(snap);
  return name;
}

// Accepts a bare name or a full path in any case: "C:\Windows\Explorer.EXE" is cut to its last
// part and lowered to "explorer.exe". An empty name gives false.
bool StartedFromFileManager(const std::string& parent) {
  std::string name = parent;
  const auto slash = name.find_last_of("\\/");
  if (slash != std::string::npos) name = name.substr(slash + 1);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name == "explorer.exe";
}

void SleepSeconds(int seconds) { Sleep(static_cast<DWORD>(seconds) * 1000); }
std::string ExecutableSuffix() { return ".exe"; }

}  // namespace qrn::platform

#endif  // _WIN32
