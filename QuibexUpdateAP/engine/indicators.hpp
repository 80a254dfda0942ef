// What the system shows of an update outside the status panel.
#pragma once

#include <memory>

#include "engine/ports.hpp"

namespace qx::engine {

// Follows the shown view: the sleep inhibitor is held while Updating is shown, from the first
// block until the update ends in whichever way, and the taskbar button shows the progress there,
// the error state on Failed and nothing otherwise. UI thread only, like the changes it follows,
// so it needs no lock.
class UpdateIndicators {
 public:
  explicit UpdateIndicators(SystemPorts ports);

  // The shown view became `view` (None after HideAll).
  void OnViewShown(StatusView view);
  // The progress moved to `pos`.
  void OnProgress(int pos);
  // The run ends: whatever is held is let go, and nothing is taken again.
  void OnDialogEnd();

 private:
  void Apply();

  std::shared_ptr<platform::SleepInhibitor> sleep_;
  std::shared_ptr<platform::TaskbarProgress> taskbar_;
  StatusView view_ = StatusView::None;
  int pos_ = 0;
  bool held_ = false;
  bool ended_ = false;
  platform::TaskbarState barState_ = platform::TaskbarState::None;
  int barPercent_ = 0;
};

}  // namespace qx::engine
