// The UI thread's queue of posted messages and workers' calls, with its phases and its end: what
// every dialog backend shares about getting work onto the UI thread.
//
// The queue knows nothing of controls. Its owner (the dialog base) supplies the wake-up (get the
// UI thread to call Drain soon), the end of the toolkit's loop, and the delivery of one posted
// item; every one of them is called with no lock of the queue held.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <thread>

#include "platform/system/sync.hpp"

namespace qx::platform {

class UiQueue {
 public:
  // NotStarted: the run has not begun; posts are dropped and calls return unrun.
  // Initializing: the run has begun, start-up has not finished yet; posts and workers' calls
  //   queue behind it.
  // Running: start-up is over and the UI thread handles the queue.
  // Ended: End came, or the run is over; nothing is queued or run any more.
  enum class Phase { NotStarted, Initializing, Running, Ended };

  // One item of the posted queue: a message of the client, a message box, a posted call, or an
  // item of the backend's own (the headless dialog's simulated input), which only the backend
  // delivers.
  struct Posted {
    enum class Kind { Message, MessageBox, Call, Own };
    Kind kind = Kind::Message;
    uint32_t message = 0, wParam = 0, lParam = 0;
    std::u16string title, text;  // MessageBox
    std::function<void()> call;  // Call
  };

  // What the queue asks of its owner; never with the queue's lock held.
  class Owner {
   public:
    // Any thread: the queue has work, get the UI thread to call Drain. Must not be lost; asked
    // for once for every batch of items, not for each. False when it could not be sent: the
    // next item then asks again instead of counting on it, and what already counted on it
    // while it was being sent gets it asked for again at once.
    virtual bool WakeUiThread() = 0;
    // UI thread: end the toolkit's loop once the current message has been handled. Once per
    // run.
    virtual void EndLoop(int result) = 0;
    // UI thread: one posted item's turn has come.
    virtual void Deliver(const Posted& posted) = 0;

   protected:
    ~Owner() = default;
  };

  explicit UiQueue(Owner& owner) : owner_(owner) {}
  UiQueue(const UiQueue&) = delete;
  UiQueue& operator=(const UiQueue&) = delete;

  // The run's steps, on the UI thread.
  // Begins the run on the calling thread, which is the UI thread from now on: false when this
  // queue has run already.
  bool Begin();
  // Start-up has finished: true when the run goes on to its loop, and what was queued meanwhile
  // gets a wake-up; false when it ended during start-up (its loop is told to end).
  bool FinishStartUp();
  // The loop has returned (or the dialog could not be made): closes the queue if End has not,
  // releases every waiting worker, and returns the result End was given.
  int EndRun();

  // Any thread. From the UI thread the loop is told to end at once (after the current
  // message); from another thread the queue closes at once and the UI thread ends its loop when
  // the wake-up brings it to the queue, after what it is doing now. Either way, from the moment
  // this returns, posts are dropped and calls return unrun, the ones already waiting included.
  // `closed` runs once the queue has closed, before the loop is told to end or the UI thread is
  // woken, no lock held; not at all when the queue was not open.
  void End(int result, const std::function<void()>& closed);
  // Any thread: queues an item behind every post so far. False when it was dropped.
  bool Post(Posted posted);
  // Any thread: runs `fn` on the UI thread and returns once it has run; from the UI thread it
  // runs at once. Returns unrun when the queue is not open or closes while the call waits.
  void Run(const std::function<void()>& fn);

  // UI thread, from the owner's wake-up. Handles what was queued when it began, one item at a
  // time, workers' calls ahead of posts; a call that comes meanwhile still goes ahead of the
  // posts that wait. What comes later gets a wake-up of its own. Does nothing before start-up
  // is over, and nothing while a call runs (a call is one uninterrupted step; should a loop
  // inside it bring the UI thread here, the queue waits until the call returns). After a
  // cross-thread End it ends the loop.
  void Drain();

  // Any thread, at once.
  Phase CurrentPhase();
  // Start-up is over and the queue has not ended; user input reaches the client only then.
  bool IsRunning();
  // Initializing or Running: posts and calls are taken.
  bool IsOpen();
  bool IsUiThread() const { return uiThread_.load() == std::this_thread::get_id(); }
  // Workers' calls and posts waiting for the UI thread right now; how many calls the UI thread
  // has run for workers (round trips); how often the UI thread was asked to come to the queue
  // (one wake-up serves every item queued until the UI thread gets there).
  size_t QueuedCalls();
  size_t QueuedPosts();
  uint64_t RoundTrips();
  uint64_t WakeUpCount();

 private:
  // A worker's call, on the worker's stack while it waits.
  struct PendingCall {
    const std::function<void()>* fn;
    uint64_t seq;
    bool done = false;       // ran on the UI thread
    bool abandoned = false;  // dropped by the end without running
  };
  struct QueuedPost {
    Posted posted;
    uint64_t seq;
  };

  // With mutex_ held.
  bool AcceptsWork() const { return phase_ == Phase::Initializing || phase_ == Phase::Running; }
  bool HasQueued() const { return !calls_.empty() || !posts_.empty(); }
  // No lock held: WakeUiThread for the wake-up `ticket` armed. When that fails, no wake-up is on
  // its way after all: the next item asks again, and whatever counted on this one while it was
  // being sent (an item that asked for none of its own, an End) gets one asked for now.
  void Wake(uint64_t ticket);
  // With mutex_ held. Asks for a wake-up unless one is on its way: the ticket that the caller
  // must hand to Wake once it has let go of the lock, or 0 when the one on its way serves (it
  // is counted on).
  uint64_t ArmWakeUp();
  // With mutex_ held.
  void DropQueued();

  Owner& owner_;
  // Never held while the owner's hooks or a queued call run.
  Mutex mutex_;
  CondVar callDone_;
  std::atomic<std::thread::id> uiThread_{};
  Phase phase_ = Phase::NotStarted;
  int result_ = 0;
  bool loopEnded_ = false;    // EndLoop has been called for this run
  bool wakePending_ = false;  // a wake-up is on its way and no drain has begun since
  bool wakeCounted_ = false;  // something asked for no wake-up because of the pending one
  bool callRunning_ = false;
  uint64_t nextSeq_ = 0;  // the order of every item queued, calls and posts alike
  uint64_t roundTrips_ = 0;
  uint64_t wakeUps_ = 0;  // also the ticket of the latest wake-up armed
  std::deque<PendingCall*> calls_;
  std::deque<QueuedPost> posts_;
};

}  // namespace qx::platform
