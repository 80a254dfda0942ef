/*
 * Starts a program, looks up its window by process id, and kills it if still running when its
 * ChildProcess is destroyed.
 */
#include "win32/child_process.hpp"

namespace qx::test {

std::wstring WindowsPath(std::string_view path) {
  std::wstring wide;
  // Each byte is widened alone, with no decoding, so the path must be ASCII.
  for (const char c : path) wide += c == '/' ? L'\\' : static_cast<wchar_t>(c);
  return wide;
}

ChildProcess::~ChildProcess() {
  if (info.hProcess == nullptr) return;
  // The zero timeout only polls: a program that has already exited is not terminated.
  if (WaitForSingleObject(info.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(info.hProcess, 99);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
}

bool StartProgram(const std::wstring& program, ChildProcess& process,
                  const std::wstring& arguments) {
  std::wstring commandLine = L"\"" + program + L"\"";
  if (!arguments.empty()) commandLine += L" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // CreateProcessW may write into the command line, hence the mutable buffer.
  return CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process.info) != FALSE;
}

HWND FindTopWindow(DWORD pid, const std::function<bool(HWND)>& matches) {
  struct Search {
    DWORD pid;
    const std::function<bool(HWND)>& matches;
    HWND found = nullptr;
  } search{pid, matches};
  EnumWindows(
      [](HWND window, LPARAM param) -> BOOL {
        auto& s = *reinterpret_cast<Search*>(param);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner != s.pid || !s.matches(window)) return TRUE;
        s.found = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  // Stopping early makes EnumWindows return FALSE as a failure would, so the answer is taken from
  // `found`.
  return search.found;
}

}  // namespace qx::test
