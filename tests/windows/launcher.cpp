// The test-only launcher of qrn.exe under Wine (scripts/test-windows.sh):
// Wine sets USERPROFILE from its own prefix, so each end-to-end test's home
// folder would be lost on the way. This program sets USERPROFILE to
// QRN_TEST_USERPROFILE, starts qrn.exe (beside it) with the rest of its own
// command line as it came, with the same standard streams, and ends with
// its exit code. Just before it starts qrn.exe it creates the file named by
// QRN_TEST_STARTED, the wrapper's sign that Wine did start it.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// The command line after the program's own name, as it came.
const wchar_t* tail(const wchar_t* line) {
  bool quoted = false;
  for (; *line != L'\0'; ++line) {
    if (*line == L'"') quoted = !quoted;
    if (!quoted && (*line == L' ' || *line == L'\t')) break;
  }
  while (*line == L' ' || *line == L'\t') ++line;
  return line;
}

BOOL WINAPI waitForChild(DWORD) { return TRUE; }

}  // namespace

int wmain() {
  wchar_t home[32768];
  const DWORD n = GetEnvironmentVariableW(L"QRN_TEST_USERPROFILE", home, 32768);
  if (n > 0 && n < 32768) SetEnvironmentVariableW(L"USERPROFILE", home);
  SetEnvironmentVariableW(L"QRN_TEST_USERPROFILE", nullptr);

  wchar_t self[MAX_PATH];
  const DWORD len = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring program(self, len);
  program = program.substr(0, program.find_last_of(L"\\/") + 1) + L"qrn.exe";
  std::wstring line = L"\"" + program + L"\"";
  const wchar_t* rest = tail(GetCommandLineW());
  if (*rest != L'\0') line += L" " + std::wstring(rest);

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  // CTRL+C reaches qrn.exe too, which handles it; the launcher waits for it
  // (a handler, unlike ignoring the event, is not inherited).
  SetConsoleCtrlHandler(waitForChild, TRUE);
  // The mark the wrapper looks for: from here on qrn.exe may run, so the
  // command is not to be tried again (scripts/test-windows.sh).
  wchar_t mark[32768];
  const DWORD m = GetEnvironmentVariableW(L"QRN_TEST_STARTED", mark, 32768);
  SetEnvironmentVariableW(L"QRN_TEST_STARTED", nullptr);
  if (m > 0 && m < 32768) {
    const HANDLE h = CreateFileW(mark, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  // Wine now and then fails to start a process while its server is busy
  // starting others (a suite runs many at once); qrn.exe has not run then,
  // so trying again sends nothing twice.
  for (int tries = 1;; ++tries) {
    std::wstring attempt = line;  // CreateProcessW may write into the line
    if (CreateProcessW(program.c_str(), attempt.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) break;
    if (tries == 5) {
      std::fwprintf(stderr, L"qrn-test-launcher: cannot start qrn.exe (error %lu)\n", GetLastError());
      return 127;
    }
    Sleep(200);
  }
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  return static_cast<int>(code);
}
