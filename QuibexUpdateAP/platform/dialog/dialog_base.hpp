// What every dialog backend shares: the state of the controls as any thread may read it, and the
// rule that a worker's change is carried out by the UI thread, unless it changes nothing. The
// UI thread's queue of posted messages and workers' calls is the UiQueue this base owns.
//
// A backend adds only its wake-up (WakeUiThread: get the UI thread to call DrainQueue soon), the
// end of its loop (EndLoop), its message box, and the toolkit side of each change.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/dialog/dialog.hpp"
#include "platform/system/sync.hpp"
#include "platform/system/ui_queue.hpp"

namespace qx::platform {

class DialogBase : public Dialog, private UiQueue::Owner {
 public:
  // The queue's phases: NotStarted until RunModal begins, Initializing while start-up
  // (OnInitDialog) runs, Running, and Ended once EndDialog came or the dialog went.
  using Phase = UiQueue::Phase;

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
  size_t QueuedCalls() { return queue_.QueuedCalls(); }
  size_t QueuedPosts() { return queue_.QueuedPosts(); }
  uint64_t RoundTrips() { return queue_.RoundTrips(); }
  uint64_t WakeUpCount() { return queue_.WakeUpCount(); }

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
  // item of the backend's own, which only the backend delivers.
  using Posted = UiQueue::Posted;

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

  // UI thread, from the backend's wake-up: the queue's Drain (what was queued when it began,
  // workers' calls ahead of posts; after a cross-thread EndDialog it ends the loop).
  void DrainQueue() { queue_.Drain(); }
  // Any thread: queues an item behind every post so far. False when it was dropped.
  bool Post(Posted posted) { return queue_.Post(std::move(posted)); }
  // Any thread: start-up is over and the dialog has not ended; user input reaches the client
  // only then.
  bool IsRunning() { return queue_.IsRunning(); }
  Phase CurrentPhase() { return queue_.CurrentPhase(); }
  bool IsUiThread() const { return queue_.IsUiThread(); }
  // UI thread, between BeginRun and EndRun.
  DialogClient& Client() { return *client_; }

  // The backend's part of the queue.
  // Any thread, no lock held: the queue has work, get the UI thread to call DrainQueue (the
  // rules of UiQueue::Owner::WakeUiThread).
  bool WakeUiThread() override = 0;
  // UI thread: end the toolkit's loop once the current message has been handled. Once per run.
  void EndLoop(int result) override = 0;
  // UI thread: a message box with an OK button, modal over the dialog; returns when it is open
  // or, where the toolkit runs a loop of its own for it, when it has been closed.
  virtual void ShowMessageBox(const std::u16string& title, const std::u16string& text) = 0;
  // UI thread: one posted item's turn has come. The client's message, or the message box.
  void Deliver(const Posted& posted) override;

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
  // The one path of every control change. On the UI thread: unless `unchanged` says that the
  // change would change nothing, `update` changes the state under the lock, then `apply` calls
  // the hook. From another thread the same runs on the UI thread through RunOnUiThread, except
  // that a change that would change nothing returns at once while the dialog is visible (while
  // start-up runs it still queues behind start-up, which may change the same control first).
  template <typename Unchanged, typename Update, typename Apply>
  void Change(int id, Unchanged unchanged, Update update, Apply apply);

  UiQueue queue_{*this};
  DialogClient* client_ = nullptr;  // UI thread, between BeginRun and EndRun

  // The controls' state. Its lock is never held while a backend's hook or a queued call runs;
  // the queue's lock may be taken while it is held, never the other way round.
  Mutex mutex_;
  std::map<int, ControlState> controls_;
  bool dialogVisible_ = false;
  int clientWidth_ = 0;
  int clientHeight_ = 0;
  std::atomic<int> beeps_{0};
};

}  // namespace qx::platform
