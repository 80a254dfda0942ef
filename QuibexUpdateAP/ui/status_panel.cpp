#include "ui/status_panel.hpp"

#include "res/resource_ids.hpp"

namespace qx::ui {

using engine::ALL_STATUS_VIEWS;
using engine::StatusView;

int StatusLabelId(StatusView view) {
  switch (view) {
    case StatusView::Success:
      return res::IDC_ST_SUCCESS;
    case StatusView::Invalid:
      return res::IDC_ST_INVALID;
    case StatusView::Failed:
      return res::IDC_ST_FAILED;
    case StatusView::ProgMode:
      return res::IDC_ST_PROGMODE;
    case StatusView::Updating:
      return res::IDC_ST_UPDATING;
    case StatusView::Connecting:
      return res::IDC_ST_CONNECTING;
    case StatusView::Detecting:
      return res::IDC_ST_DETECTING;
    case StatusView::None:
      break;
  }
  return 0;
}

void DialogStatusPanel::HideAll() {
  dialog_->RunOnUiThread([this] {
    for (StatusView view : ALL_STATUS_VIEWS) dialog_->ShowControl(StatusLabelId(view), false);
    AfterViewShown(StatusView::None);
  });
}

void DialogStatusPanel::ShowOnly(StatusView view) {
  // While nothing is attached the presence monitor and the status reader show Detecting again
  // many times a second. When the view is already shown alone the call changes nothing, and a
  // round trip to the UI thread would cost more than the whole change.
  if (IsShownAlone(view)) return;
  // Hiding the others first, in one step on the UI thread, is what keeps at most one label
  // shown when two workers change the view at the same moment.
  dialog_->RunOnUiThread([this, view] { ShowOnlyHere(view); });
}

void DialogStatusPanel::ShowOnlyHere(StatusView view) {
  // The label that stays shown is not hidden on the way: hiding and showing it again would
  // lay out and repaint the window for nothing.
  for (StatusView each : ALL_STATUS_VIEWS) {
    if (each != view) dialog_->ShowControl(StatusLabelId(each), false);
  }
  dialog_->ShowControl(StatusLabelId(view), true);
  AfterViewShown(view);
}

bool DialogStatusPanel::IsShownAlone(StatusView view) {
  // A label counts as shown only while the dialog is visible, so this is false while start-up
  // runs, and a ShowOnly queued then still waits for start-up's own changes.
  if (!IsShown(view)) return false;
  for (StatusView each : ALL_STATUS_VIEWS) {
    if (each != view && IsShown(each)) return false;
  }
  return true;
}

bool DialogStatusPanel::ReplaceShown(StatusView from, StatusView to) {
  bool replaced = false;
  dialog_->RunOnUiThread([this, from, to, &replaced] {
    if (!dialog_->IsControlVisible(StatusLabelId(from))) return;
    ShowOnlyHere(to);
    replaced = true;
  });
  return replaced;
}

bool DialogStatusPanel::IsShown(StatusView view) {
  return dialog_->IsControlVisible(StatusLabelId(view));
}

StatusView DialogStatusPanel::Shown() {
  for (StatusView view : ALL_STATUS_VIEWS) {
    if (IsShown(view)) return view;
  }
  return StatusView::None;
}

void DialogStatusPanel::EnableUpdate(bool enable) {
  if (HoldsUpdateBack(enable)) return;
  dialog_->EnableControl(res::IDC_UPDATE, enable);
}

bool DialogStatusPanel::IsUpdateEnabled() { return dialog_->IsControlEnabled(res::IDC_UPDATE); }

void DialogStatusPanel::SetVersionText(std::u16string_view text) {
  dialog_->SetControlText(res::IDC_FW_VERSION, text);
}

void DialogStatusPanel::SetProgress(int pos) {
  {
    // A post of PostProgress still on its way sets this position too, not an older one.
    std::lock_guard lock(progressMutex_);
    progressWanted_ = pos;
  }
  // Like every change that changes nothing, the same position again costs no round trip to the
  // UI thread while the dialog is on screen.
  if (dialog_->IsControlVisible(res::IDC_PROGRESS) &&
      dialog_->GetProgressPos(res::IDC_PROGRESS) == pos) {
    return;
  }
  dialog_->RunOnUiThread([this, pos] {
    std::lock_guard lock(progressMutex_);
    ApplyProgress(pos);
  });
}

namespace {
// No bar is drawn more often than a display shows it: a 1 KB image moves it every block.
constexpr std::chrono::milliseconds kProgressFrame{16};
}  // namespace

void DialogStatusPanel::PostProgress(int pos) {
  {
    std::lock_guard lock(progressMutex_);
    progressWanted_ = pos;
    if (progressPosted_) return;  // the post on its way takes this position
    // No post on its way, so the bar shows what the last one set: the same position again
    // changes nothing. While start-up runs the bar is not visible yet and the post goes.
    if (dialog_->IsControlVisible(res::IDC_PROGRESS) &&
        dialog_->GetProgressPos(res::IDC_PROGRESS) == pos) {
      progressHeldBack_ = false;
      return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now < nextProgressPost_) {
      progressHeldBack_ = true;
      return;
    }
    nextProgressPost_ = now + kProgressFrame;
    progressPosted_ = true;
    progressHeldBack_ = false;
  }
  PostWantedProgress();
}

void DialogStatusPanel::FlushProgress() {
  {
    std::lock_guard lock(progressMutex_);
    if (!progressHeldBack_ || progressPosted_) return;
    progressPosted_ = true;
    progressHeldBack_ = false;
  }
  PostWantedProgress();
}

void DialogStatusPanel::PostWantedProgress() {
  dialog_->PostToUiThread([this] {
    std::lock_guard lock(progressMutex_);
    progressPosted_ = false;
    progressHeldBack_ = false;
    ApplyProgress(progressWanted_);
  });
}

void DialogStatusPanel::ApplyProgress(int pos) {
  // The bar and the taskbar button move together, on the UI thread.
  dialog_->SetProgressPos(res::IDC_PROGRESS, pos);
  AfterProgress(pos);
}

void DialogStatusPanel::ResetProgress() {
  dialog_->SetProgressRange(res::IDC_PROGRESS, 0, 100);
  dialog_->SetProgressPos(res::IDC_PROGRESS, 0);
}

std::shared_ptr<engine::Engine> MakeDialogEngine(std::shared_ptr<platform::Dialog> dialog,
                                                 std::shared_ptr<platform::HidBus> bus,
                                                 engine::ImageLocator locateImage,
                                                 std::shared_ptr<DialogStatusPanel> panel) {
  if (!panel) panel = std::make_shared<DialogStatusPanel>(dialog);
  return std::make_shared<engine::Engine>(std::make_shared<DialogUiThread>(std::move(dialog)),
                                          std::move(panel), std::move(bus), std::move(locateImage));
}

}  // namespace qx::ui
