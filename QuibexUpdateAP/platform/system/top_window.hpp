// What the Windows inhibitor and taskbar button need of the program's top window: its handle and
// a say in whether the session may end. The Win32 dialog is one; the system layer never sees the
// dialog itself.
#pragma once

namespace qx::platform {

class TopWindow {
 public:
  virtual ~TopWindow() = default;
  // The window's HWND while it exists; else null.
  virtual void* WindowHandle() = 0;
  // UI thread. While blocked, the window answers the system's question whether the session may
  // end (shut down, restart, log off) with no.
  virtual void SetEndSessionBlocked(bool blocked) = 0;
};

}  // namespace qx::platform
