/*
 * Derives a sleep hold and a taskbar bar from the status view and the progress position, and
 * passes work between threads. OnViewShown and OnProgress store their value, then Apply works out
 * both effects and calls a port only when its result changed. OnDialogEnd stops this for good. The
 * post helpers queue tagged messages for the UI thread, whose handlers drop other tags.
 */
#include "engine/context.hpp"

#include "engine/engine.hpp"
#include "engine/ports.hpp"

namespace qx::engine {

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
  // Must come before ended_ is set, since Apply then does nothing: this last pass releases a sleep
  // hold and clears the bar.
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
  // Without a bar the position counts as 0, so progress from 40 to 41 causes no taskbar call;
  // Failed keeps the last position.
  const int percent = state == platform::TaskbarState::None ? 0 : pos_;
  if (state != barState_ || percent != barPercent_) {
    barState_ = state;
    barPercent_ = percent;
    taskbar_->Show(state, percent);
  }
}

void PostEngineEvent(Engine& engine, EngineEvent event) {
  engine.ui.Post(WM_ENGINE_EVENT, PRIVATE_MSG_TAG, static_cast<uint32_t>(event));
}

void PostDeviceCommand(Engine& engine, DeviceCommand command) {
  engine.ui.Post(WM_DEVICE_COMMAND, PRIVATE_MSG_TAG, static_cast<uint32_t>(command));
}

void StartWorker(Engine& engine, WorkerProc proc) {
  // Counted before the thread starts, so a worker not yet running is included.
  ++engine.nLiveWorkers;
  // Needs an engine already owned by a shared_ptr; `keep` outlasts the final decrement.
  platform::StartWorker([keep = engine.shared_from_this(), proc] {
    proc(*keep);
    --keep->nLiveWorkers;
  });
}

}  // namespace qx::engine
