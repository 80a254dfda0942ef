#include "engine/context.hpp"

#include "engine/engine.hpp"
#include "res/resource_ids.hpp"

namespace qx::engine {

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

const char* StatusViewName(StatusView view) {
  switch (view) {
    case StatusView::None:
      return "None";
    case StatusView::Success:
      return "Success";
    case StatusView::Invalid:
      return "Invalid";
    case StatusView::Failed:
      return "Failed";
    case StatusView::ProgMode:
      return "ProgMode";
    case StatusView::Updating:
      return "Updating";
    case StatusView::Connecting:
      return "Connecting";
    case StatusView::Detecting:
      return "Detecting";
  }
  return "?";
}

UpdateIndicators::UpdateIndicators(SystemPorts ports)
    : sleep_(ports.sleep ? std::move(ports.sleep) : std::make_shared<platform::NoSleepInhibitor>()),
      taskbar_(ports.taskbar ? std::move(ports.taskbar)
                             : std::make_shared<platform::NoTaskbarProgress>()) {}

void UpdateIndicators::OnViewShown(StatusView view) {
  view_ = view;
  Apply();
}

void UpdateIndicators::OnProgress(int pos) {
  pos_ = pos;
  Apply();
}

void UpdateIndicators::OnDialogEnd() {
  if (ended_) return;
  view_ = StatusView::None;
  Apply();
  ended_ = true;
  taskbar_->End();
}

void UpdateIndicators::Apply() {
  if (ended_) return;
  // Updating stays shown from the first block until the update ends: through the writing, the
  // result poller and the wait for the restarted hub. Every ending shows another view.
  const bool writing = view_ == StatusView::Updating;
  if (writing != held_) {
    held_ = writing;
    if (held_) {
      sleep_->Hold();
    } else {
      sleep_->Release();
    }
  }
  platform::TaskbarState state = platform::TaskbarState::None;
  if (writing) state = platform::TaskbarState::Normal;
  if (view_ == StatusView::Failed) state = platform::TaskbarState::Error;
  const int percent = state == platform::TaskbarState::None ? 0 : pos_;
  if (state != barState_ || percent != barPercent_) {
    barState_ = state;
    barPercent_ = percent;
    taskbar_->Show(state, percent);
  }
}

void StatusPanel::HideAll() {
  dialog_->RunOnUiThread([this] {
    for (StatusView view : ALL_STATUS_VIEWS) dialog_->ShowControl(StatusLabelId(view), false);
    indicators_.OnViewShown(StatusView::None);
  });
}

void StatusPanel::ShowOnly(StatusView view) {
  // While nothing is attached the presence monitor and the status reader show Detecting again
  // many times a second. When the view is already shown alone the call changes nothing, and a
  // round trip to the UI thread would cost more than the whole change.
  if (IsShownAlone(view)) return;
  // Hiding the others first, in one step on the UI thread, is what keeps at most one label
  // shown when two workers change the view at the same moment.
  dialog_->RunOnUiThread([this, view] { ShowOnlyHere(view); });
}

void StatusPanel::ShowOnlyHere(StatusView view) {
  // The label that stays shown is not hidden on the way: hiding and showing it again would
  // lay out and repaint the window for nothing.
  for (StatusView each : ALL_STATUS_VIEWS) {
    if (each != view) dialog_->ShowControl(StatusLabelId(each), false);
  }
  dialog_->ShowControl(StatusLabelId(view), true);
  indicators_.OnViewShown(view);
  writer_.OnViewShown(view);
}

bool StatusPanel::IsShownAlone(StatusView view) {
  // A label counts as shown only while the dialog is visible, so this is false while start-up
  // runs, and a ShowOnly queued then still waits for start-up's own changes.
  if (!IsShown(view)) return false;
  for (StatusView each : ALL_STATUS_VIEWS) {
    if (each != view && IsShown(each)) return false;
  }
  return true;
}

bool StatusPanel::ReplaceShown(StatusView from, StatusView to) {
  bool replaced = false;
  dialog_->RunOnUiThread([this, from, to, &replaced] {
    if (!dialog_->IsControlVisible(StatusLabelId(from))) return;
    ShowOnlyHere(to);
    replaced = true;
  });
  return replaced;
}

bool StatusPanel::IsShown(StatusView view) {
  return dialog_->IsControlVisible(StatusLabelId(view));
}

StatusView StatusPanel::Shown() {
  for (StatusView view : ALL_STATUS_VIEWS) {
    if (IsShown(view)) return view;
  }
  return StatusView::None;
}

void StatusPanel::EnableUpdate(bool enable) {
  // Another program writes to the hub: its reports reach this program's readers too, and would
  // offer Update in the middle of the other program's update.
  if (enable && writer_.Blocked()) return;
  dialog_->EnableControl(res::IDC_UPDATE, enable);
}

bool StatusPanel::IsUpdateEnabled() { return dialog_->IsControlEnabled(res::IDC_UPDATE); }

void StatusPanel::SetVersionText(std::u16string_view text) {
  dialog_->SetControlText(res::IDC_FW_VERSION, text);
}

void StatusPanel::SetProgress(int pos) {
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

void StatusPanel::PostProgress(int pos) {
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

void StatusPanel::FlushProgress() {
  {
    std::lock_guard lock(progressMutex_);
    if (!progressHeldBack_ || progressPosted_) return;
    progressPosted_ = true;
    progressHeldBack_ = false;
  }
  PostWantedProgress();
}

void StatusPanel::PostWantedProgress() {
  dialog_->PostToUiThread([this] {
    std::lock_guard lock(progressMutex_);
    progressPosted_ = false;
    progressHeldBack_ = false;
    ApplyProgress(progressWanted_);
  });
}

void StatusPanel::ApplyProgress(int pos) {
  // The bar and the taskbar button move together, on the UI thread.
  dialog_->SetProgressPos(res::IDC_PROGRESS, pos);
  indicators_.OnProgress(pos);
}

void StatusPanel::PostEngineEvent(uint32_t code) {
  dialog_->PostMessage(WM_ENGINE_EVENT, PRIVATE_MSG_TAG, code);
}

void StatusPanel::PostDeviceCommand(uint32_t selector) {
  dialog_->PostMessage(WM_DEVICE_COMMAND, PRIVATE_MSG_TAG, selector);
}

void StartWorker(Engine& engine, WorkerProc proc) {
  ++engine.nLiveWorkers;
  platform::StartWorker([keep = engine.shared_from_this(), proc] {
    proc(*keep);
    --keep->nLiveWorkers;
  });
}

}  // namespace qx::engine
