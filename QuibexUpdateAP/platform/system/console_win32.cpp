#include "platform/system/console_win32.hpp"

#include <io.h>

#include "platform/system/win32.hpp"

namespace qx::platform {
namespace {

// Set once, before the handler is registered.
InterruptHooks installed;

// Runs on a thread the system starts for the event.
BOOL WINAPI OnConsoleEvent(DWORD event) { return HandleConsoleEvent(event, installed); }

}  // namespace

// The console has no resize signal; reading its window is cheap enough for every frame.
TerminalSize StderrTerminalSize() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return {};
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  const int rows = info.srWindow.Bottom - info.srWindow.Top + 1;
  if (columns <= 0 || rows <= 0) return {};
  return {columns, rows};
}

bool StdinIsTerminal() { return _isatty(0) != 0; }

int HandleConsoleEvent(unsigned long event, const InterruptHooks& hooks) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    if (hooks.interrupt) hooks.interrupt();
    return TRUE;  // handled: the process goes on
  }
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    // The console window is closing, the user logs off or the system shuts down. The process
    // ends as soon as this handler returns, so it returns only once the command has ended: the
    // program finishes a write in progress (before the update request it ends at once), unless
    // the system runs out of patience first (a few seconds for a closing console, more at
    // shutdown).
    if (hooks.interrupt) hooks.interrupt();
    if (hooks.waitForEnd) hooks.waitForEnd();
    return TRUE;
  }
  return FALSE;
}

void InstallInterruptHandlers(InterruptHooks hooks) {
  installed = hooks;
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

}  // namespace qx::platform
