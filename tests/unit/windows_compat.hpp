// Included first into every unit test of the Windows build (MinGW-w64): the
// few POSIX calls the tests make for their fixtures (environment variables,
// a fresh folder, the process id) in their Windows form. Tests of POSIX-only
// behaviour (fork, pseudo-terminals, guard pages) are not built for Windows
// (see the list in CMakeLists.txt).
#pragma once
#ifdef _WIN32
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

// A fixture's HOME is the state folder's home: on Windows that is USERPROFILE.
inline int setenv(const char* name, const char* value, int overwrite) {
  if (!overwrite && getenv(name) != nullptr) return 0;
  if (strcmp(name, "HOME") == 0) _putenv_s("USERPROFILE", value);
  return _putenv_s(name, value);
}
inline int unsetenv(const char* name) {
  if (strcmp(name, "HOME") == 0) _putenv_s("USERPROFILE", "");
  return _putenv_s(name, "");
}
inline char* mkdtemp(char* pattern) {
  char* x = strstr(pattern, "XXXXXX");
  if (x == nullptr) return nullptr;
  for (int tries = 0; tries < 100; ++tries) {
    for (int i = 0; i < 6; ++i) x[i] = "abcdefghijklmnopqrstuvwxyz0123456789"[rand() % 36];
    if (_mkdir(pattern) == 0) return pattern;
  }
  return nullptr;
}
inline int getpid() { return _getpid(); }
inline void tzset() { _tzset(); }
inline int pipe(int fds[2]) { return _pipe(fds, 1 << 16, _O_BINARY); }
#endif
