#include "cli/status_model.hpp"

namespace qx::cli {

using engine::StatusView;

void EngineThread::Start(std::function<void()> startUp, PostHandler onPost) {
  std::lock_guard lock(mutex_);
  if (started_) return;
  started_ = true;
  onPost_ = std::move(onPost);
  thread_ = std::thread([this, startUp = std::move(startUp)] { Loop(startUp); });
  id_ = thread_.get_id();
}

void EngineThread::Loop(const std::function<void()>& startUp) {
  {
    // Start() stores the thread's id under the lock; wait for it before anything asks.
    std::lock_guard lock(mutex_);
  }
  startUp();
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return ended_ || !calls_.empty() || !posts_.empty(); });
    if (ended_) break;
    if (!calls_.empty()) {
      Call* call = calls_.front();
      calls_.pop_front();
      call->running = true;
      lock.unlock();
      (*call->fn)();
      lock.lock();
      call->done = true;
      changed_.notify_all();
    } else {
      const Message message = posts_.front();
      posts_.pop_front();
      lock.unlock();
      onPost_(message.message, message.wParam, message.lParam);
      lock.lock();
    }
  }
  calls_.clear();
  posts_.clear();
}

void EngineThread::Stop() {
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}

void EngineThread::Post(uint32_t message, uint32_t wParam, uint32_t lParam) {
  std::lock_guard lock(mutex_);
  if (!started_ || ended_) return;
  posts_.push_back({message, wParam, lParam});
  changed_.notify_all();
}

void EngineThread::Run(const std::function<void()>& fn) {
  std::unique_lock lock(mutex_);
  if (!started_ || ended_) return;
  if (std::this_thread::get_id() == id_) {
    lock.unlock();
    fn();
    return;
  }
  Call call{&fn};
  calls_.push_back(&call);
  changed_.notify_all();
  // A call the thread has begun is waited for even past the end: `fn` lives on this stack.
  changed_.wait(lock, [&] { return call.done || (ended_ && !call.running); });
}

StatusModel::Seen StatusModel::Look() {
  std::lock_guard lock(mutex_);
  return seen_;
}

StatusModel::Seen StatusModel::WaitUntil(const std::function<bool(const Seen&)>& ready,
                                         std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  changed_.wait_until(lock, deadline, [&] { return ready(seen_); });
  return seen_;
}

void StatusModel::Change(const std::function<bool(const Seen&)>& changes,
                         const std::function<void(Seen&)>& change) {
  // A change that changes nothing costs no round trip, like the dialog's.
  if (!changes(Look())) return;
  ui_.Run([&] {
    std::lock_guard lock(mutex_);
    if (!changes(seen_)) return;
    change(seen_);
    ++seen_.changes;
    changed_.notify_all();
  });
}

void StatusModel::ShowHere(Seen& seen, StatusView view) {
  if (view == StatusView::Updating) seen.writeEnded = false;
  seen.view = view;
  seen.failure = view == StatusView::Failed && lastFailure_ ? lastFailure_->load()
                                                            : engine::FailureCause::None;
  writer_.OnViewShown(view);
  indicators_.OnViewShown(view);
}

void StatusModel::OnRunEnd() {
  std::lock_guard lock(mutex_);
  indicators_.OnDialogEnd();
}

void StatusModel::HideAll() {
  Change([](const Seen& seen) { return seen.view != StatusView::None; },
         [this](Seen& seen) { ShowHere(seen, StatusView::None); });
}

void StatusModel::ShowOnly(StatusView view) {
  Change([view](const Seen& seen) { return seen.view != view; },
         [this, view](Seen& seen) { ShowHere(seen, view); });
}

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
  // Another program writes to the hub: its reports reach this program's readers too, and would
  // offer Update in the middle of the other program's update.
  if (enable && writer_.Blocked()) return;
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
         [pos](Seen& seen) { seen.progress = pos; });
}

void StatusModel::PostProgress(int pos) {
  // Nothing on the UI thread reads the progress, and no bar is drawn: the position is taken at
  // once, without waiting for that thread, and every one reaches the session.
  std::lock_guard lock(mutex_);
  if (seen_.progress == pos) return;
  seen_.progress = pos;
  ++seen_.changes;
  changed_.notify_all();
}

void StatusModel::FlushProgress() {
  std::lock_guard lock(mutex_);
  if (seen_.view != StatusView::Updating || seen_.writeEnded) return;
  seen_.writeEnded = true;
  ++seen_.changes;
  changed_.notify_all();
}

void StatusModel::ResetProgress() { SetProgress(0); }

}  // namespace qx::cli
