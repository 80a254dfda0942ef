// The command line's face of the engine: a UI thread of its own and a status panel that is a small
// model (the view, Update offered or not, the version, the progress, and why the last pass
// failed) that the session waits on, instead of a dialog.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "device/reports.hpp"
#include "engine/context.hpp"
#include "engine/ports.hpp"
#include "platform/system/ui_queue.hpp"

namespace qx::cli {

// The engine's UI thread: one thread that runs start-up, then the posted messages one at a time in
// the order posted, and the workers' calls, each as one step (a call goes ahead of waiting posts,
// as a sent message does). The queue is the dialogs' own; this thread only waits for its
// wake-ups.
class EngineThread final : public engine::UiThread, private platform::UiQueue::Owner {
 public:
  using PostHandler = std::function<void(uint32_t message, uint32_t wParam, uint32_t lParam)>;

  EngineThread() : queue_(*this) {}
  ~EngineThread() override { Stop(); }

  // Starts the thread: `startUp` first, then every post goes to `onPost`. Once. Posts and calls
  // are taken from the moment it returns.
  void Start(std::function<void()> startUp, PostHandler onPost);
  // Ends the thread after the step it is running: from then on posts are dropped and calls,
  // waiting ones included, return unrun. Joins it. Not from the thread itself.
  void Stop();

  void Post(uint32_t message, uint32_t wParam, uint32_t lParam) override;
  void Run(const std::function<void()>& fn) override { queue_.Run(fn); }

 private:
  bool WakeUiThread() override;
  void EndLoop(int result) override;
  void Deliver(const platform::UiQueue::Posted& posted) override;
  void Loop(const std::function<void()>& startUp);

  platform::UiQueue queue_;
  PostHandler onPost_;
  std::mutex mutex_;
  std::condition_variable woken_;
  bool begun_ = false;      // the queue's run has begun on the thread
  bool wakeUp_ = false;     // the queue asked for the thread
  bool loopEnded_ = false;  // the thread only
  std::thread thread_;
};

// The status panel as the command line sees it. Changes run on the engine's UI thread like the
// dialog's, so that the engine's steps there see them in the same order.
class StatusModel final : public engine::StatusPanel {
 public:
  struct Seen {
    // As the dialog starts: no view, Update offered, no version, no progress.
    engine::StatusView view = engine::StatusView::None;
    bool updateEnabled = true;
    std::u16string version = device::NO_VERSION_TEXT;
    int progress = 0;
    // The writing pass shown as Updating has handed the hub its last block: what follows is the
    // wait for the hub to confirm the image. Cleared when a pass starts.
    bool writeEnded = false;
    // Why the pass failed, taken as Failed was shown (None otherwise).
    engine::FailureCause failure = engine::FailureCause::None;
    // Bumped on every change, so that a waiter sees even a change that was undone.
    uint64_t changes = 0;
  };

  // `locks`: where the hub's writer lock is taken; none: nothing is locked. `sleep`: held while
  // Updating is shown, as the dialog holds it; none: nothing is held.
  explicit StatusModel(engine::UiThread& ui, std::shared_ptr<platform::HubLocks> locks = nullptr,
                       std::shared_ptr<platform::SleepInhibitor> sleep = nullptr)
      : StatusPanel({std::move(sleep), nullptr, std::move(locks)}), ui_(ui) {}

  // The engine's failure cause, read as Failed is shown (it is set just before that). It lives in
  // the engine that holds this panel.
  void FollowFailureCause(const std::atomic<engine::FailureCause>& lastFailure) {
    lastFailure_ = &lastFailure;
  }

  // The run ends: the writer lock and the sleep inhibitor are let go and not taken again. Any
  // thread.
  void OnRunEnd();

  Seen Look();
  // Waits until `ready` holds for what is seen, or until `deadline`. What is seen then.
  Seen WaitUntil(const std::function<bool(const Seen&)>& ready,
                 std::chrono::steady_clock::time_point deadline);

  void HideAll() override;
  void ShowOnly(engine::StatusView view) override;
  bool ReplaceShown(engine::StatusView from, engine::StatusView to) override;
  bool IsShown(engine::StatusView view) override;
  engine::StatusView Shown() override;
  // Enabling does nothing while another program is updating the hub (WriterLock::Blocked).
  void EnableUpdate(bool enable) override;
  bool IsUpdateEnabled() override;
  void SetVersionText(std::u16string_view text) override;
  void SetProgress(int pos) override;
  // Takes the position at once: nothing is held back.
  void PostProgress(int pos) override;
  // The writer flushes its progress as its pass ends, after the last block or a failed one;
  // while Updating is shown that is the end of the write (a failed block shows Failed next).
  void FlushProgress() override;
  void ResetProgress() override;

 private:
  // Applies `change` on the UI thread when `changes` says it would change something.
  void Change(const std::function<bool(const Seen&)>& changes,
              const std::function<void(Seen&)>& change);
  void ShowHere(Seen& seen, engine::StatusView view);

  engine::UiThread& ui_;
  const std::atomic<engine::FailureCause>* lastFailure_ = nullptr;
  // Held by every change of the view, and so by the panel's reactions to it.
  std::mutex mutex_;
  std::condition_variable changed_;
  Seen seen_;
};

}  // namespace qx::cli
