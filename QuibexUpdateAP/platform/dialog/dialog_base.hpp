// What every dialog backend shares: the UI thread's queue of posted messages and workers' calls
// with its phases and its end, the state of the controls as any thread may read it, and the rule
// that a worker's change is carried out by the UI thread, unless it changes nothing.
//
// A backend adds only its wake-up (WakeUiThread: get the UI thread to call DrainQueue soon), the
// end of its loop (EndLoop), its message box, and the toolkit side of each change.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/dialog/dialog.hpp"
#include "platform/system/sync.hpp"

namespace qx::platform {

class DialogBase : public Dialog {
 public:
  // NotStarted: RunModal has not begun; posts are dropped and calls return unrun.
  // Initializing: RunModal has begun, start-up (OnInitDialog) has not returned yet; posts and
  //   workers' calls queue behind it.
  // Running: start-up is over and the UI thread handles the queue.
  // Ended: EndDialog came, or the dialog went; nothing is queued or run any more.
  enum class Phase { NotStarted, Initializing, Running, Ended };

  // Any thread. From the UI thread the toolkit's loop is told to end at once (after the current
  // message); from another thread the queue closes at once and the UI thread ends its loop when
  // the wake-up brings it to the queue, after what it is doing now. Either way, from the moment
  // this returns, posts are dropped and calls return unrun, the ones already waiting included.
  void EndDialog(int result) final;
  void PostMessage(uint32_t message, uint32_t wParam, uint32_t lParam) final;
  void ShowMessage(std::u16string title, std::u16string text) final;
  void RunOnUiThread(const std::function<void()>& fn) final;
  void PostToUiThread(std::function<void()> fn) final;

  // Any thread: workers' calls and posts waiting for the UI thread right now; how many calls
  // the UI thread has run for workers (round trips); how often the UI thread was asked to come
  // to the queue (one wake-up serves every item queued until the UI thread gets there).
  size_t QueuedCalls();
  size_t QueuedPosts();
  uint64_t RoundTrips();
  uint64_t WakeUpCount();

  void ShowControl(int id, bool show) final;
  void EnableControl(int id, bool enable) final;
  void SetControlText(int id, std::u16string_view text) final;
  void MoveControl(int id, PixelRect rect) final;
  void SetProgressRange(int id, int low, int high) final;
  void SetProgressPos(int id, int pos) final;
  void SetIcon(IconSize size) final;
  void Beep() final;
  void ResizeClient(int width, int height) final;
  // Any thread: how often Beep sounded.
  int BeepCount() const { return beeps_.load(); }

  bool IsControlVisible(int id) final;
  bool IsControlEnabled(int id) final;
  std::u16string GetControlText(int id) final;
  PixelRect GetControlRect(int id) final;
  int GetProgressPos(int id) final;
  PixelRect GetClientRect() final;

 protected:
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

  // RunModal's steps, on the UI thread.
  // Begins the run on the calling thread, which is the UI thread from now on: false when this
  // object has run already.
  bool BeginRun(DialogClient& client);
  // OnInitDialog has returned: true when the dialog goes on to its loop, and what was queued
  // meanwhile gets a wake-up; false when it ended during start-up (its loop is told to end).
  bool FinishStartUp();
  // The loop has returned (or the dialog could not be made): closes the queue if EndDialog has
  // not, releases every waiting worker, and returns the result EndDialog was given.
  int EndRun();

  // UI thread, from the backend's wake-up. Handles what was queued when it began, one item at a
  // time, workers' calls ahead of posts; a call that comes meanwhile still goes ahead of the
  // posts that wait. What comes later gets a wake-up of its own. Does nothing before start-up
  // is over, and nothing while a call runs (a call is one uninterrupted step; should a loop
  // inside it bring the UI thread here, the queue waits until the call returns). After a
  // cross-thread EndDialog it ends the loop.
  void DrainQueue();
  // Any thread: queues an item behind every post so far. False when it was dropped.
  bool Post(Posted posted);
  // Any thread: start-up is over and the dialog has not ended; user input reaches the client
  // only then.
  bool IsRunning();
  Phase CurrentPhase();
  bool IsUiThread() const { return uiThread_.load() == std::this_thread::get_id(); }
  // UI thread, between BeginRun and EndRun.
  DialogClient& Client() { return *client_; }

  // The backend's part of the queue.
  // Any thread, no lock held: the queue has work, get the UI thread to call DrainQueue. Must
  // not be lost; asked for once for every batch of items, not for each. False when it could not
  // be sent: the next item then asks again instead of counting on it, and what already counted
  // on it while it was being sent gets it asked for again at once.
  virtual bool WakeUiThread() = 0;
  // UI thread: end the toolkit's loop once the current message has been handled. Once per run.
  virtual void EndLoop(int result) = 0;
  // UI thread: a message box with an OK button, modal over the dialog; returns when it is open
  // or, where the toolkit runs a loop of its own for it, when it has been closed.
  virtual void ShowMessageBox(const std::u16string& title, const std::u16string& text) = 0;
  // UI thread: one posted item's turn has come. The client's message, or the message box.
  virtual void Deliver(const Posted& posted);

  // The state of one control as the UI thread last set it.
  struct ControlState {
    ControlKind kind = ControlKind::Label;
    bool shown = true;
    bool enabled = true;
    std::u16string text;
    PixelRect rect;
    int rangeLow = 0;
    int rangeHigh = 100;
    int pos = 0;
  };

  // UI thread, when the backend has created the controls of `tmpl` (before OnInitDialog).
  // `toPixels` converts a template rectangle from dialog units.
  void InitControlStates(const DialogTemplate& tmpl,
                         const std::function<PixelRect(const ControlTemplate&)>& toPixels);
  // UI thread: the client area's size as the backend made it.
  void InitClientSize(int width, int height);
  // UI thread: where a control is now that the system moved it on its own (a new DPI).
  void RecordControlRect(int id, PixelRect rect);
  // UI thread: the dialog window became visible (true) or went away (false). Once the dialog
  // has ended it never counts as visible again.
  void SetDialogVisible(bool visible);

  // Any thread, at once: whether the dialog itself is visible, and a copy of one control's
  // state (none for an id the template does not have).
  bool IsDialogVisible();
  std::optional<ControlState> FindControlState(int id);
  // Any thread, at once: the controls' ids in reading order, top to bottom and then left to
  // right as they lie now; controls that share a spot (the status labels) by id. A screen reader
  // and the Tab key go through the controls in this order once the backend has put them so.
  std::vector<int> ControlsInReadingOrder();

  // A template rectangle in pixels for a font whose dialog base units are `baseUnitX` by
  // `baseUnitY` pixels: 4 horizontal and 8 vertical dialog units per base unit, rounded to the
  // nearest pixel as the Windows dialog manager does.
  static PixelRect DialogUnitsToPixels(const ControlTemplate& control, int baseUnitX,
                                       int baseUnitY);

  // The toolkit side of each change, on the UI thread, after the state above was updated.
  virtual void ApplyShow(int id, bool show) = 0;
  virtual void ApplyEnable(int id, bool enable) = 0;
  virtual void ApplyText(int id, std::u16string_view text) = 0;
  virtual void ApplyMove(int id, PixelRect rect) = 0;
  virtual void ApplyProgressRange(int id, int low, int high) = 0;
  virtual void ApplyProgressPos(int id, int pos) = 0;
  virtual void ApplyIcon(IconSize size) = 0;
  virtual void ApplyBeep() = 0;
  virtual void ApplyClientSize(int width, int height) = 0;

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
  // being sent (an item that asked for none of its own, an EndDialog) gets one asked for now.
  void Wake(uint64_t ticket);
  // Asks for a wake-up unless one is on its way: the ticket that the caller must hand to Wake
  // once it has let go of the lock, or 0 when the one on its way serves (it is counted on).
  uint64_t ArmWakeUp();
  void DropQueued();

  // The one path of every control change. On the UI thread: unless `unchanged` says that the
  // change would change nothing, `update` changes the state under the lock, then `apply` calls
  // the hook. From another thread the same runs on the UI thread through RunOnUiThread, except
  // that a change that would change nothing returns at once while the dialog is visible (while
  // start-up runs it still queues behind start-up, which may change the same control first).
  template <typename Unchanged, typename Update, typename Apply>
  void Change(int id, Unchanged unchanged, Update update, Apply apply);

  // One lock for the queue and the controls' state; never held while a backend's hook or a
  // queued call runs.
  Mutex mutex_;
  CondVar callDone_;
  std::atomic<std::thread::id> uiThread_{};
  DialogClient* client_ = nullptr;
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

  std::map<int, ControlState> controls_;
  bool dialogVisible_ = false;
  int clientWidth_ = 0;
  int clientHeight_ = 0;
  std::atomic<int> beeps_{0};
};

}  // namespace qx::platform
