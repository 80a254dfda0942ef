// The Windows dialog's inhibitor (power_win32.cpp).
#pragma once

#include <memory>

#include "platform/system/power.hpp"
#include "platform/system/top_window.hpp"

namespace qx::platform {

// Keeps the system out of sleep (SetThreadExecutionState) and, while `dialog`'s window exists,
// holds off shutdown, restart and logging off: the window gives its reason
// (ShutdownBlockReasonCreate, "Updating the hub's firmware") and answers WM_QUERYENDSESSION with
// no. Hold and Release run on the UI thread.
std::shared_ptr<SleepInhibitor> MakeWin32SleepInhibitor(std::shared_ptr<TopWindow> dialog);

}  // namespace qx::platform
