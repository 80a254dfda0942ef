#include "cli/interrupt.hpp"
#include "platform/win32.hpp"

namespace qx::cli {
namespace {

// Runs on a thread the system starts for the event.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    RequestInterrupt();
    return TRUE;  // handled: the process goes on
  }
  return FALSE;
}

}  // namespace

void InstallInterruptHandlers() { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

}  // namespace qx::cli
