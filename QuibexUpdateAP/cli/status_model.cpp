/*
 * Runs the engine's steps on a dedicated thread and keeps the status panel as plain state that
 * other threads can wait on. Posts and calls go into a queue, whose wake-up sets a flag that the
 * thread's loop sleeps on. View, version and Update changes run as steps on that thread, while
 * posted progress and the end of the write are recorded on the calling thread. Both ways edit the
 * same state under the model's mutex, bump its change counter and wake WaitUntil.
 */
#include "cli/status_model.hpp"

namespace qx::cli {

using engine::StatusView;

void EngineThread::Start(std::function<void()> startUp, PostHandler onPost) {
  std::unique_lock lock(mutex_);
  if (thread_.joinable()) return;
  // Stored before the thread exists, so Deliver can read it there without a lock. A second Start
  // while the thread is joinable returns above and leaves the handler alone.
  onPost_ = std::move(onPost);
  thread_ = std::thread([this, startUp = std::move(startUp)] { Loop(startUp); });
  // Start-up's own posts and the caller's first calls must not find the queue not begun yet.
  woken_.wait(lock, [&] { return begun_; });
}

void EngineThread::Loop(const std::function<void()>& startUp) {
  queue_.Begin();
  {
    std::lock_guard lock(mutex_);
    begun_ = true;
  }
  woken_.notify_all();
  startUp();
  if (queue_.FinishStartUp()) {
    while (!loopEnded_) {
      {
        std::unique_lock lock(mutex_);
        woken_.wait(lock, [&] { return wakeUp_; });
        // Cleared before the drain: a wake-up that arrives while draining sets it again and causes
        // another pass. Cleared afterwards, that wake-up would be lost and its post could lie
        // waiting.
        wakeUp_ = false;
      }
      queue_.Drain();
    }
  }
  queue_.EndRun();
}

void EngineThread::Stop() {
  queue_.End(0, {});
  if (thread_.joinable()) thread_.join();
}

void EngineThread::Post(uint32_t message, uint32_t wParam, uint32_t lParam) {
  platform::UiQueue::Posted posted;
  posted.message = message;
  posted.wParam = wParam;
  posted.lParam = lParam;
  queue_.Post(std::move(posted));
}

bool EngineThread::WakeUiThread() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so that it cannot fall between the loop's test of the flag and its going
    // to sleep.
    wakeUp_ = true;
  }
  woken_.notify_all();
  return true;
}

void EngineThread::EndLoop(int) { loopEnded_ = true; }

void EngineThread::Deliver(const platform::UiQueue::Posted& posted) {
  if (posted.kind == platform::UiQueue::Posted::Kind::Message) {
    onPost_(posted.message, posted.wParam, posted.lParam);
  } else if (posted.kind == platform::UiQueue::Posted::Kind::Call && posted.call) {
    posted.call();
  }
}

StatusModel::Seen StatusModel::Look() {
  std::lock_guard lock(mutex_);
  return seen_;
}

StatusModel::Seen StatusModel::WaitUntil(const std::function<bool(const Seen&)>& ready,
                                         std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  // `ready` runs with mutex_ held, so it must judge only the state passed to it; calling Look from
  // it would deadlock. At the deadline the state is returned even if `ready` is still false.
  changed_.wait_until(lock, deadline, [&] { return ready(seen_); });
  return seen_;
}

void StatusModel::Change(const std::function<bool(const Seen&)>& changes,
                         const std::function<void(Seen&)>& change) {
  // A change that changes nothing costs no round trip, like the dialog's.
  if (!changes(Look())) return;
  // mutex_ is not held here, because the step on the UI thread takes it. The state may have moved
  // since the first test, hence the second one inside.
  ui_.Run([&] {
    std::lock_guard lock(mutex_);
    if (!changes(seen_)) return;
    change(seen_);
    ++seen_.changes;
    changed_.notify_all();
  });
}

// Called with mutex_ held, so a waiter sees the view, the failure and writeEnded change together.
void StatusModel::ShowHere(Seen& seen, StatusView view) {
  if (view == StatusView::Updating) seen.writeEnded = false;
  seen.view = view;
  seen.failure = view == StatusView::Failed && lastFailure_ ? lastFailure_->load()
                                                            : engine::FailureCause::None;
  AfterViewShown(view);
}

void StatusModel::OnRunEnd() {
  std::lock_guard lock(mutex_);
  EndPanel();
}

void StatusModel::HideAll() {
  Change([](const Seen& seen) { return seen.view != StatusView::None; },
         [this](Seen& seen) { ShowHere(seen, StatusView::None); });
}

void StatusModel::ShowOnly(StatusView view) {
  Change([view](const Seen& seen) { return seen.view != view; },
         [this, view](Seen& seen) { ShowHere(seen, view); });
}

// Tests and changes the view in one locked step: if Updating is to become Failed but the view is
// already None, nothing changes and the result is false. It is also false when the stopped thread
// leaves the call unrun.
bool StatusModel::ReplaceShown(StatusView from, StatusView to) {
  bool replaced = false;
  ui_.Run([&] {
    std::lock_guard lock(mutex_);
    if (seen_.view != from) return;
    ShowHere(seen_, to);
    ++seen_.changes;
    changed_.notify_all();
    replaced = true;
  });
  return replaced;
}

bool StatusModel::IsShown(StatusView view) { return Shown() == view; }

StatusView StatusModel::Shown() { return Look().view; }

void StatusModel::EnableUpdate(bool enable) {
  if (HoldsUpdateBack(enable)) return;
  Change([enable](const Seen& seen) { return seen.updateEnabled != enable; },
         [enable](Seen& seen) { seen.updateEnabled = enable; });
}

bool StatusModel::IsUpdateEnabled() { return Look().updateEnabled; }

void StatusModel::SetVersionText(std::u16string_view text) {
  Change([text](const Seen& seen) { return seen.version != text; },
         [text](Seen& seen) { seen.version = text; });
}

void StatusModel::SetProgress(int pos) {
  Change([pos](const Seen& seen) { return seen.progress != pos; },
         [this, pos](Seen& seen) {
           seen.progress = pos;
           AfterProgress(pos);
         });
}

void StatusModel::PostProgress(int pos) {
  // Nothing on the UI thread reads the progress, and no bar is drawn: the position is taken at
  // once, without waiting for that thread, and every one reaches the session.
  std::lock_guard lock(mutex_);
  // A repeated position is not a change: from 0, posting 40, 40, 41 raises the counter by two.
  if (seen_.progress == pos) return;
  seen_.progress = pos;
  AfterProgress(pos);
  ++seen_.changes;
  changed_.notify_all();
}

void StatusModel::FlushProgress() {
  std::lock_guard lock(mutex_);
  // Counts once per pass; a flush after the view has left Updating is ignored.
  if (seen_.view != StatusView::Updating || seen_.writeEnded) return;
  seen_.writeEnded = true;
  ++seen_.changes;
  changed_.notify_all();
}

void StatusModel::ResetProgress() { SetProgress(0); }

}  // namespace qx::cli
