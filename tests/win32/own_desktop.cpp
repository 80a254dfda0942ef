// Runs a program on a desktop of its own and returns its exit code:
//
//   own_desktop.exe PROGRAM [ARGUMENTS...]
//
// The Windows tests run several programs at once on one display. On one desktop a window that
// another program shows takes the activation, and with it the keyboard focus, from the window a
// test is typing into; the key then reaches nobody. Each desktop has its own foreground window,
// so a program alone on its desktop keeps the activation it was given. The program's children
// (the programs a test starts) share its desktop.
//
// Under wine a new desktop is drawn on the X root window unless the registry gives it a size
// (HKCU\Software\Wine\Explorer\Desktops), and then it is a window of its own there (a virtual
// desktop), which takes X focus changes for its programs: the other programs' windows cannot
// deactivate them that way either. The size is this desktop's screen size, so that the program
// sees the screen the tests were given. Windows ignores the key.
#include <cstdio>
#include <string>

#include "platform/system/win32.hpp"

namespace {

constexpr wchar_t kDesktopsKey[] = L"Software\\Wine\\Explorer\\Desktops";

// The command line after this program's own name, as it was written (quotes and all).
const wchar_t* ArgumentsAfterOwnName() {
  const wchar_t* line = GetCommandLineW();
  bool quoted = false;
  for (; *line != L'\0'; ++line) {
    if (*line == L'"') quoted = !quoted;
    if (!quoted && (*line == L' ' || *line == L'\t')) break;
  }
  while (*line == L' ' || *line == L'\t') ++line;
  return line;
}

// The desktop's size for wine, removed again when the run ends.
class DesktopSize {
 public:
  explicit DesktopSize(const std::wstring& name) : name_(name) {
    const std::wstring size = std::to_wstring(GetSystemMetrics(SM_CXSCREEN)) + L"x" +
                              std::to_wstring(GetSystemMetrics(SM_CYSCREEN));
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kDesktopsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                        &key_, nullptr) != ERROR_SUCCESS) {
      key_ = nullptr;
      return;
    }
    RegSetValueExW(key_, name_.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(size.c_str()),
                   static_cast<DWORD>((size.size() + 1) * sizeof(wchar_t)));
  }
  ~DesktopSize() {
    if (key_ == nullptr) return;
    RegDeleteValueW(key_, name_.c_str());
    RegCloseKey(key_);
  }
  DesktopSize(const DesktopSize&) = delete;
  DesktopSize& operator=(const DesktopSize&) = delete;

 private:
  std::wstring name_;
  HKEY key_ = nullptr;
};

}  // namespace

int main() {
  std::wstring command = ArgumentsAfterOwnName();
  if (command.empty()) {
    std::fputs("usage: own_desktop.exe PROGRAM [ARGUMENTS...]\n", stderr);
    return 2;
  }
  std::wstring name = L"qx-test-" + std::to_wstring(GetCurrentProcessId());
  const DesktopSize size(name);
  const HDESK desktop = CreateDesktopW(name.c_str(), nullptr, nullptr, 0, GENERIC_ALL, nullptr);
  if (desktop == nullptr) {
    std::fprintf(stderr, "own_desktop: cannot make a desktop (error %lu)\n", GetLastError());
    return 2;
  }
  // The desktop is named in the program's start-up information (its first thread's desktop) and
  // is this thread's too: wine gives the program's other threads the desktop of the thread that
  // started it.
  if (!SetThreadDesktop(desktop)) {
    std::fprintf(stderr, "own_desktop: cannot use the desktop (error %lu)\n", GetLastError());
    return 2;
  }
  // The program ends with this one, should it be ended first (a test's time limit).
  const HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job != nullptr) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits));
  }

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.lpDesktop = name.data();
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  // Under a loaded machine wine's process creation on a new desktop fails now and then (about
  // one start in a thousand here) with ERROR_INTERNAL_ERROR: the new process ended during
  // wine's own start-up, before the first instruction of the program. The program has not run,
  // so it is started once more; any other failure, and a second one, ends the run.
  bool started = false;
  for (int attempt = 0; attempt < 2 && !started; ++attempt) {
    started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED,
                             nullptr, nullptr, &startup, &process) != FALSE;
    const DWORD error = started ? ERROR_SUCCESS : GetLastError();
    if (!started) {
      std::fprintf(stderr, "own_desktop: cannot start %ls (error %lu)\n", command.c_str(), error);
      if (error != ERROR_INTERNAL_ERROR) return 2;
    }
  }
  if (!started) return 2;
  if (job != nullptr) AssignProcessToJobObject(job, process.hProcess);
  ResumeThread(process.hThread);
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  CloseDesktop(desktop);
  return static_cast<int>(code);
}
