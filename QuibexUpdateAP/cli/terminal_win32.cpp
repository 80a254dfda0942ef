#include "cli/terminal.hpp"
#include "platform/system/win32.hpp"

namespace qx::cli {

// The console has no resize signal; reading its window is cheap enough for every frame.
TerminalSize StderrTerminalSize() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return {};
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  const int rows = info.srWindow.Bottom - info.srWindow.Top + 1;
  if (columns <= 0 || rows <= 0) return {};
  return {columns, rows};
}

}  // namespace qx::cli
