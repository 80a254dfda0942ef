// The console handler of the Windows command line, for its tests.
#pragma once

#include "platform/system/console.hpp"

namespace qx::platform {

// What the handler that InstallInterruptHandlers registers does with `event` (a CTRL_*_EVENT),
// as the system calls it on a thread of its own. Ctrl-C and Ctrl-Break call `hooks.interrupt`
// and return TRUE at once. The console closing, logging off and shutting down call it too, and
// return TRUE only after `hooks.waitForEnd`: the system ends the process as soon as the handler
// returns. Other events: FALSE.
int HandleConsoleEvent(unsigned long event, const InterruptHooks& hooks);

}  // namespace qx::platform
