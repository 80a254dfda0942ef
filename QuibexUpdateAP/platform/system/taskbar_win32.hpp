// The taskbar button of the Win32 dialog (taskbar_win32.cpp).
#pragma once

#include <functional>
#include <memory>

#include "platform/system/taskbar.hpp"
#include "platform/system/top_window.hpp"

// The shell's COM interface (shobjidl.h), which only taskbar_win32.cpp and its test speak.
struct ITaskbarList3;

namespace qx::platform {

// Makes the shell's taskbar list on the taskbar's thread, COM initialised there (single-threaded
// apartment): one reference for the caller, or null when the system offers none.
using TaskbarListMaker = std::function<ITaskbarList3*()>;

// The progress on `dialog`'s taskbar button, through ITaskbarList3 on a thread of its own: the
// shell answers those calls when it can (on Windows they reach the taskbar in the shell's
// process), and the UI thread never waits for it. Show and End only hand over the newest state;
// a state the thread has not taken yet when a newer one comes is skipped. Where the system has no
// such taskbar (or no dialog window exists yet) it does nothing. `makeList` stands in for the
// shell's taskbar list in tests.
std::shared_ptr<TaskbarProgress> MakeWin32Taskbar(std::shared_ptr<TopWindow> dialog,
                                                  TaskbarListMaker makeList = nullptr);

}  // namespace qx::platform
