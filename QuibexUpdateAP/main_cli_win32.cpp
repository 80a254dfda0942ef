// quibexupdateap-cli on Windows: a console program with a wide entry point over the system's
// HID devices.
#include <string>
#include <vector>

#include "cli/interrupt.hpp"
#include "cli/run_system.hpp"
#include "platform/system/utf8.hpp"
#include "platform/system/win32.hpp"

namespace {

// What the program changes on the console it shares with whoever started it, given back when it
// ends: the output code page, and the mode of the console stderr writes to.
struct SavedConsole {
  UINT outputCodePage = 0;  // 0: none to give back
  HANDLE errConsole = nullptr;
  DWORD errMode = 0;
};
SavedConsole saved;

void RestoreConsole() {
  if (saved.outputCodePage != 0) SetConsoleOutputCP(saved.outputCodePage);
  if (saved.errConsole != nullptr) SetConsoleMode(saved.errConsole, saved.errMode);
}

// A console that takes cursor movements (Windows 10 and later); false for a file or a pipe.
bool IsAnsiConsole(DWORD stdHandle) {
  const HANDLE handle = GetStdHandle(stdHandle);
  DWORD mode = 0;
  if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) return false;
  if (!SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) return false;
  saved.errConsole = handle;
  saved.errMode = mode;
  return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  qx::cli::InstallInterruptHandlers();
  // Paths and messages are UTF-8 while the program runs.
  saved.outputCodePage = GetConsoleOutputCP();
  SetConsoleOutputCP(CP_UTF8);
  qx::cli::SetBeforeExit(RestoreConsole);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(qx::platform::ToUtf8(std::wstring_view(argv[i])));

  qx::cli::RunOnSystemAndExit(args, IsAnsiConsole(STD_ERROR_HANDLE));
}
