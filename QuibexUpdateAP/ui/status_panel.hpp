// The engine's ports on the main dialog: its UI thread, and the status panel, whose state is the
// dialog's labels themselves (the label shown is the view, never stored anywhere else).
#pragma once

#include <chrono>
#include <memory>
#include <mutex>

#include "engine/context.hpp"
#include "platform/dialog/dialog.hpp"

namespace qx::ui {

// The control id of the status label that shows `view`; 0 for None.
int StatusLabelId(engine::StatusView view);

// The dialog's UI thread: posted messages and synchronous calls of the dialog layer.
class DialogUiThread final : public engine::UiThread {
 public:
  explicit DialogUiThread(std::shared_ptr<platform::Dialog> dialog) : dialog_(std::move(dialog)) {}

  void Post(uint32_t message, uint32_t wParam, uint32_t lParam) override {
    dialog_->PostMessage(message, wParam, lParam);
  }
  void Run(const std::function<void()>& fn) override { dialog_->RunOnUiThread(fn); }

 private:
  std::shared_ptr<platform::Dialog> dialog_;
};

// The status panel on the dialog's seven status labels, the Update button, the version label and
// the progress bar.
class DialogStatusPanel final : public engine::StatusPanel {
 public:
  explicit DialogStatusPanel(std::shared_ptr<platform::Dialog> dialog,
                             engine::SystemPorts ports = {})
      : StatusPanel(std::move(ports)), dialog_(std::move(dialog)) {}

  // Hides the seven labels in the fixed order, as one step.
  void HideAll() override;
  // Hides the other labels in the fixed order, then shows `view`, as one step: at most one label
  // is ever shown. Returns at once, changing nothing, when `view` is already shown alone.
  void ShowOnly(engine::StatusView view) override;
  bool ReplaceShown(engine::StatusView from, engine::StatusView to) override;
  bool IsShown(engine::StatusView view) override;
  engine::StatusView Shown() override;
  // Enabling does nothing while another program is updating the hub (WriterLock::Blocked).
  void EnableUpdate(bool enable) override;
  bool IsUpdateEnabled() override;
  void SetVersionText(std::u16string_view text) override;
  void SetProgress(int pos) override;
  // At most one post of PostProgress is on its way, and posts are at least a display frame apart;
  // the UI thread sets the position asked for last, and one that does not change costs nothing.
  void PostProgress(int pos) override;
  void FlushProgress() override;
  void ResetProgress() override;

  // UI thread, when the dialog ends.
  void OnDialogEnd() { EndPanel(); }

 private:
  // On the UI thread: hides the other six labels in the fixed order, then shows `view`.
  void ShowOnlyHere(engine::StatusView view);
  // `view` is shown and no other label is.
  bool IsShownAlone(engine::StatusView view);

  // On the UI thread: the bar and the taskbar button to `pos`.
  void ApplyProgress(int pos);
  // Posts the UI thread to set the position asked for last; progressPosted_ is set.
  void PostWantedProgress();

  std::shared_ptr<platform::Dialog> dialog_;
  // The position asked for last, and whether a post of PostProgress is on its way. The UI
  // thread moves the bar under this lock, so that a worker that finds no post on its way sees
  // the bar where the last one left it.
  std::mutex progressMutex_;
  int progressWanted_ = 0;
  bool progressPosted_ = false;
  bool progressHeldBack_ = false;
  std::chrono::steady_clock::time_point nextProgressPost_{};
};

// An engine whose UI thread and status panel are `dialog`'s.
std::shared_ptr<engine::Engine> MakeDialogEngine(std::shared_ptr<platform::Dialog> dialog,
                                                 std::shared_ptr<platform::HidBus> bus,
                                                 engine::ImageLocator locateImage,
                                                 std::shared_ptr<DialogStatusPanel> panel = {});

}  // namespace qx::ui
