// The taskbar button of the Win32 dialog (taskbar_win32.cpp).
#pragma once

#include <memory>

#include "platform/dialog/dialog_win32.hpp"
#include "platform/system/taskbar.hpp"

namespace qx::platform {

// The progress on `dialog`'s taskbar button, through ITaskbarList3. COM is initialised on the
// UI thread at the first Show that has something to show, and uninitialised by End. Where the
// system has no such taskbar (or no dialog window exists yet) it does nothing.
std::shared_ptr<TaskbarProgress> MakeWin32Taskbar(std::shared_ptr<Win32Dialog> dialog);

}  // namespace qx::platform
