// Programs that a Windows test starts as a user would, and the windows they show.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/system/win32.hpp"

namespace qx::test {

// A path from the build (forward slashes) as Windows writes it.
std::wstring WindowsPath(std::string_view path);

// A started program; ended by force if the test leaves it running.
struct ChildProcess {
  PROCESS_INFORMATION info{};
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();
};

// Starts `program` with `arguments` (none by default), sharing this process's console. False
// (GetLastError says why) when it cannot be started.
bool StartProgram(const std::wstring& program, ChildProcess& process,
                  const std::wstring& arguments = L"");

// The first top-level window of process `pid` that `matches`, or null.
HWND FindTopWindow(DWORD pid, const std::function<bool(HWND)>& matches);

}  // namespace qx::test
