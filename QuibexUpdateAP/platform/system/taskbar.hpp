// The program's button on the taskbar, which can show the progress of the update while the
// dialog is covered or minimized to it.
//
// Backends: taskbar_win32.cpp (ITaskbarList3), and the no-op below (everywhere else).
#pragma once

#include <memory>

namespace qx::platform {

enum class TaskbarState {
  None,    // no progress shown
  Normal,  // a bar at the given percentage
  Error,   // the bar at the given percentage, in the error colour
};

class TaskbarProgress {
 public:
  virtual ~TaskbarProgress() = default;

  // UI thread. Shows `state`, with `percent` (0 to 100) for Normal and Error. Never blocks;
  // where there is no taskbar, or the system offers no progress on it, it does nothing.
  virtual void Show(TaskbarState state, int percent) = 0;
  // UI thread, once, when the dialog has ended: clears the button and lets go of whatever the
  // backend holds. Show does nothing afterwards.
  virtual void End() = 0;
};

class NoTaskbarProgress final : public TaskbarProgress {
 public:
  void Show(TaskbarState, int) override {}
  void End() override {}
};

}  // namespace qx::platform
