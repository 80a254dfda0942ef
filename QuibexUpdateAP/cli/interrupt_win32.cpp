#include "cli/interrupt.hpp"
#include "platform/system/win32.hpp"

namespace qx::cli {
namespace {

// Runs on a thread the system starts for the event.
BOOL WINAPI OnConsoleEvent(DWORD event) { return HandleConsoleEvent(event); }

}  // namespace

int HandleConsoleEvent(unsigned long event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    RequestInterrupt();
    return TRUE;  // handled: the process goes on
  }
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    // The console window is closing, the user logs off or the system shuts down. The process
    // ends as soon as this handler returns, so it returns only once the command has ended: the
    // program finishes a write in progress (before the update request it ends at once), unless
    // the system runs out of patience first (a few seconds for a closing console, more at
    // shutdown).
    RequestInterrupt();
    WaitForRunEnd();
    return TRUE;
  }
  return FALSE;
}

void InstallInterruptHandlers() { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

}  // namespace qx::cli
