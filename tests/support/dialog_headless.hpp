// The headless dialog: in-memory controls run by a real UI thread, for tests and benchmarks.
//
// RunModal runs the dialog on the calling thread, or Start runs it on a thread of its own. The
// dialog base's queue holds posted messages and simulated user input (Click, RequestClose)
// alike; its wake-up is this dialog's own loop waking on a condition variable. Every change the
// UI thread applies is logged in order, and tests wait on the dialog with bounded waits that wake
// on every change and every handled message.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/dialog/dialog_base.hpp"

namespace qx::platform {

enum class ChangeKind { Show, Enable, Text, Move, ProgressRange, ProgressPos, Icon, Beep, Size };

// One change that the UI thread applied, as the headless dialog logs it. Calls that changed
// nothing are not applied and so not logged.
struct DialogChange {
  ChangeKind kind = ChangeKind::Show;
  int id = 0;           // the control; 0 for an icon
  int value = 0;        // Show, Enable: 0 or 1; ProgressPos: the position; ProgressRange: low;
                        // Icon: 0 big, 1 small
  int high = 0;         // ProgressRange: high
  std::u16string text;  // Text
  PixelRect rect;       // Move

  static DialogChange Show(int id, bool show) { return {ChangeKind::Show, id, show, 0, {}, {}}; }
  static DialogChange Enable(int id, bool enable) {
    return {ChangeKind::Enable, id, enable, 0, {}, {}};
  }
  static DialogChange Text(int id, std::u16string_view text) {
    return {ChangeKind::Text, id, 0, 0, std::u16string(text), {}};
  }
  static DialogChange Move(int id, PixelRect rect) {
    return {ChangeKind::Move, id, 0, 0, {}, rect};
  }
  static DialogChange Range(int id, int low, int high) {
    return {ChangeKind::ProgressRange, id, low, high, {}, {}};
  }
  static DialogChange Pos(int id, int pos) { return {ChangeKind::ProgressPos, id, pos, 0, {}, {}}; }
  static DialogChange Icon(IconSize size) {
    return {ChangeKind::Icon, 0, size == IconSize::Small, 0, {}, {}};
  }
  static DialogChange Beep() { return {ChangeKind::Beep, 0, 0, 0, {}, {}}; }
  static DialogChange Size(int width, int height) {
    return {ChangeKind::Size, 0, 0, 0, {}, {0, 0, width, height}};
  }

  friend bool operator==(const DialogChange&, const DialogChange&) = default;
};

// "show 1010", "hide 1002", "enable 1003", "text 1001 \"V01.02\"", "move 1002 40,57 165x15",
// "range 1005 0..100", "pos 1005 37", "icon big", "beep", "size 315x125"; texts in UTF-8.
std::string Describe(const DialogChange& change);
// One change a line, for failure messages.
std::string Describe(const std::vector<DialogChange>& changes);
std::ostream& operator<<(std::ostream& out, const DialogChange& change);

// One message or piece of user input as the UI thread handled it.
struct DialogInput {
  enum class Kind { Posted, Click, Close, Message };
  Kind kind = Kind::Posted;
  uint32_t message = 0, wParam = 0, lParam = 0;  // Posted
  int controlId = 0;                             // Click
  CloseRequest request = CloseRequest::System;   // Close
  std::u16string title, text;                    // Message: the message box shown
  // False for a click on a control the user could not have clicked: not a push button, or
  // hidden, or disabled, or while the dialog is not visible.
  bool delivered = true;
};

class HeadlessDialog : public DialogBase {
 public:
  // Width in pixels of `text` in control `id`.
  using TextMetric = std::function<int(int id, std::u16string_view text)>;

  static constexpr std::chrono::milliseconds kDefaultBound{10000};
  // The dialog base units of the template font, 8-point "MS Shell Dlg" at 96 dots per inch.
  static constexpr int kBaseUnitX = 6;
  static constexpr int kBaseUnitY = 13;
  // The default text metric's width of one UTF-16 code unit.
  static constexpr int kDefaultUnitWidth = 6;
  // The height of one line of text.
  static constexpr int kDefaultLineHeight = 13;

  HeadlessDialog();
  // Ends and joins a dialog started with Start.
  ~HeadlessDialog() override;

  // Dialog. RunModal runs the modal loop on the calling thread, which is the UI thread until it
  // returns. Controls get their template rectangles converted with kBaseUnitX by kBaseUnitY.
  // ShowMessage's box is recorded among the handled input when the UI thread comes to it; no box
  // is shown.
  int RunModal(const DialogTemplate& tmpl, DialogClient& client) override;
  // Any thread. The text metric's width; by default kDefaultUnitWidth per UTF-16 code unit.
  int MeasureTextWidth(int id, std::u16string_view text) override;
  // Any thread. Lines of kDefaultLineHeight pixels (the base units' height when set), as many as
  // the text metric's width of the whole text needs at `wrapWidth`, each as wide as the text or the
  // wrap width.
  TextExtent MeasureText(int id, std::u16string_view text, int wrapWidth) override;

  // Runs RunModal on a thread of its own and returns once the dialog is visible: true, or
  // false when it ended first or `bound` passed. `tmpl`'s texts must outlive the dialog.
  bool Start(const DialogTemplate& tmpl, DialogClient& client,
             std::chrono::milliseconds bound = kDefaultBound);
  // Ends a dialog started with Start (EndDialog, unless it ended already) and joins its
  // thread. Returns RunModal's result. Not from the UI thread itself.
  int EndAndJoin(int result = 0);

  // Simulated user input, queued behind everything posted so far and handled in turn: a click
  // reaches OnClicked only if the control is a push button that is shown and enabled while the
  // dialog is visible; a close request always reaches OnCloseRequest. Dropped like posts.
  void Click(int controlId);
  void RequestClose(CloseRequest request);

  // The next `count` wake-ups of the UI thread fail to go out, as a post to a full message
  // queue does. `whileFailing`, when given, runs on the thread that asked, no lock held, before
  // the failure is reported: a test can hold that thread there while others queue items.
  void FailNextWakeUps(int count, std::function<void()> whileFailing = {});

  Phase phase() { return CurrentPhase(); }
  // RunModal's result once it has returned.
  std::optional<int> result();

  // The changes applied so far, from index `from` on. ChangeCount() gives a mark to take before
  // an action, so that a test can look at what the action changed.
  std::vector<DialogChange> Changes(size_t from = 0);
  size_t ChangeCount();
  std::string DescribeChanges(size_t from = 0);
  // Messages and input handled so far, in the order handled.
  std::vector<DialogInput> Inputs();

  // Waits until `predicate` holds, testing it on every change, every handled message or call,
  // and every few milliseconds besides (for conditions outside the dialog). The predicate runs
  // on the waiting thread without any lock held. False when `bound` passed.
  bool WaitUntil(const std::function<bool()>& predicate,
                 std::chrono::milliseconds bound = kDefaultBound);
  // Waits until the dialog is running, the UI thread waits for work and nothing is queued, or
  // RunModal has returned. False when `bound` passed.
  bool WaitIdle(std::chrono::milliseconds bound = kDefaultBound);

  // Posted messages and input waiting right now (RoundTrips and QueuedCalls: the dialog base).
  size_t QueuedInputs() { return QueuedPosts(); }

  // Replaces the text metric; an empty function restores the default.
  void SetTextMetric(TextMetric metric);
  // Before RunModal or Start: the dialog font's base units (a larger font, a higher DPI) and with
  // them the height of one line of text; kBaseUnitX by kBaseUnitY otherwise.
  void SetBaseUnits(int x, int y) {
    baseUnitX_ = x;
    baseUnitY_ = y;
  }
  // Called on the UI thread after each change is logged, for a test that needs to act inside
  // one (for instance to hold the UI thread there). An empty function removes it.
  void SetChangeObserver(std::function<void(const DialogChange&)> observer);

 protected:
  bool WakeUiThread() override;
  void EndLoop(int result) override;
  void ShowMessageBox(const std::u16string& title, const std::u16string& text) override;
  void Deliver(const Posted& posted) override;
  void ApplyShow(int id, bool show) override;
  void ApplyEnable(int id, bool enable) override;
  void ApplyText(int id, std::u16string_view text) override;
  void ApplyMove(int id, PixelRect rect) override;
  void ApplyProgressRange(int id, int low, int high) override;
  void ApplyProgressPos(int id, int pos) override;
  void ApplyIcon(IconSize size) override;
  void ApplyBeep() override;
  void ApplyClientSize(int width, int height) override;

 private:
  // What a piece of simulated input is, in Posted::message of an Own item.
  enum OwnInput : uint32_t { kClick, kClose };

  void Record(DialogChange change);
  void RunLoop();
  // With stateMutex_ held: something a waiter may be waiting for happened.
  void Bump();

  // stateMutex_ may be held while the dialog base's lock is taken, never the other way round.
  std::mutex stateMutex_;
  std::condition_variable stateCv_;
  uint64_t generation_ = 0;
  bool woken_ = false;   // the base asked for the queue to be drained
  int failWakeUps_ = 0;  // wake-ups still to fail
  std::function<void()> whileFailing_;
  bool quit_ = false;      // the base ended the loop
  bool busy_ = false;      // the UI thread is draining the queue
  bool finished_ = false;  // RunModal has returned
  int result_ = 0;
  std::vector<DialogChange> changes_;
  std::vector<DialogInput> handled_;
  TextMetric metric_;
  int baseUnitX_ = kBaseUnitX;
  int baseUnitY_ = kBaseUnitY;
  std::function<void(const DialogChange&)> observer_;
  std::thread thread_;
};

std::shared_ptr<HeadlessDialog> MakeHeadlessDialog();

}  // namespace qx::platform
