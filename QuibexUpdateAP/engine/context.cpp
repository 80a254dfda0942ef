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

void StatusPanel::HideAll() {
  dialog_->RunOnUiThread([this] {
    for (StatusView view : ALL_STATUS_VIEWS) dialog_->ShowControl(StatusLabelId(view), false);
  });
}

void StatusPanel::ShowOnly(StatusView view) {
  // Hiding all seven first, in one step on the UI thread, is what keeps at most one label shown
  // when two workers change the view at the same moment.
  dialog_->RunOnUiThread([this, view] { ShowOnlyHere(view); });
}

void StatusPanel::ShowOnlyHere(StatusView view) {
  for (StatusView each : ALL_STATUS_VIEWS) dialog_->ShowControl(StatusLabelId(each), false);
  dialog_->ShowControl(StatusLabelId(view), true);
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

void StatusPanel::EnableUpdate(bool enable) { dialog_->EnableControl(res::IDC_UPDATE, enable); }

bool StatusPanel::IsUpdateEnabled() { return dialog_->IsControlEnabled(res::IDC_UPDATE); }

void StatusPanel::SetVersionText(std::u16string_view text) {
  dialog_->SetControlText(res::IDC_FW_VERSION, text);
}

void StatusPanel::SetProgress(int pos) { dialog_->SetProgressPos(res::IDC_PROGRESS, pos); }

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
