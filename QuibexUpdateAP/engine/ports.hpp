// What the engine speaks to besides the HID bus: the UI thread, the status panel, and the system
// (sleep, taskbar). The dialog and the command line each bring their own; no control id and no
// toolkit crosses this header.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "engine/status_view.hpp"
#include "engine/writer_lock.hpp"
#include "platform/system/power.hpp"
#include "platform/system/taskbar.hpp"

namespace qx::engine {

// The one thread that handles the engine's messages, one at a time, in the order posted, and
// runs the steps that must not interleave with them (clicks are handled there too).
class UiThread {
 public:
  virtual ~UiThread() = default;

  // Any thread; returns at once. Queues a message after all earlier ones. Dropped once the UI
  // thread has ended.
  virtual void Post(uint32_t message, uint32_t wParam, uint32_t lParam) = 0;
  // Runs `fn` on the UI thread as one uninterrupted step: at once on the UI thread, otherwise
  // between two messages, returning after it ran. Before the UI thread runs and after it ended
  // it returns at once without running `fn`.
  virtual void Run(const std::function<void()>& fn) = 0;
};

// What the engine reaches of the system besides the status panel and the HID bus. An empty one
// does nothing (the demo, the command line, most tests).
struct SystemPorts {
  std::shared_ptr<platform::SleepInhibitor> sleep;
  std::shared_ptr<platform::TaskbarProgress> taskbar;
  // One writer per hub across programs; none: nothing is locked.
  std::shared_ptr<platform::HubLocks> locks;
};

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

// The engine's status: which view is shown (at most one), whether Update is offered, the version
// text and the progress. Any thread may call any of it; the changing calls take effect on the UI
// thread and return after they did, except that a call that changes nothing returns at once.
// The reads answer at once, from any thread.
class StatusPanel {
 public:
  // `ports.locks`: where the hub's writer lock is taken; none: nothing is locked. The sleep
  // inhibitor and the taskbar follow the view shown; none: nothing is held or shown.
  explicit StatusPanel(SystemPorts ports = {})
      : writer_(ports.locks), indicators_(std::move(ports)) {}
  virtual ~StatusPanel() = default;

  // Hides every view, as one step.
  virtual void HideAll() = 0;
  // Shows `view` and no other, as one step. Changes nothing when `view` is already shown alone.
  virtual void ShowOnly(StatusView view) = 0;
  // Shows `to` in place of `from`, as one step, if `from` is still shown when the UI thread gets
  // to it; false, changing nothing, when another worker has changed the view first.
  virtual bool ReplaceShown(StatusView from, StatusView to) = 0;
  virtual bool IsShown(StatusView view) = 0;
  // The view shown, None when none is.
  virtual StatusView Shown() = 0;
  virtual void EnableUpdate(bool enable) = 0;
  virtual bool IsUpdateEnabled() = 0;
  virtual void SetVersionText(std::u16string_view text) = 0;
  // The progress, 0 to 100.
  virtual void SetProgress(int pos) = 0;
  // SetProgress without waiting, for the block writer: the panel shows the position in its own
  // time, and may skip positions that change faster than it shows them; the position asked for
  // last (by either) is the one that stays. A position held back goes out with the next one, or
  // with FlushProgress.
  virtual void PostProgress(int pos) = 0;
  // Shows the position that PostProgress held back, if any: the writer's last.
  virtual void FlushProgress() = 0;
  // Start-up, on the UI thread: the progress runs from 0 to 100 and stands at 0.
  virtual void ResetProgress() = 0;

  // The hub's writer lock, held from an Update click until the update ends. Every panel tells it
  // of each view it shows, and offers no Update while it is Blocked: another program writes to
  // the hub, and its reports reach this program's readers too.
  WriterLock& writer() { return writer_; }

  // The run ends: the writer lock and whatever the indicators hold are let go, and nothing is
  // taken again. On the UI thread, or where no change of the view can run at the same time.
  void EndPanel() {
    indicators_.OnDialogEnd();
    writer_.OnDialogEnd();
  }

 protected:
  // What every panel does as it changes what it shows, the same for the dialog and the command
  // line; on the UI thread, as one step with the change itself.
  // The view shown became `view` (None after HideAll): the indicators follow it, and an ending
  // view lets the writer lock go.
  void AfterViewShown(StatusView view) {
    indicators_.OnViewShown(view);
    writer_.OnViewShown(view);
  }
  // The progress shown moved to `pos`.
  void AfterProgress(int pos) { indicators_.OnProgress(pos); }
  // Update is not offered while another program is updating the hub: its reports reach this
  // program's readers too, and would offer Update in the middle of the other program's update.
  bool HoldsUpdateBack(bool enable) { return enable && writer_.Blocked(); }

  WriterLock writer_;

 private:
  UpdateIndicators indicators_;
};

}  // namespace qx::engine
