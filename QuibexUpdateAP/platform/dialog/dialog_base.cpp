/*
 * Holds a copy of the controls' state that any thread can read at once, and brings each change to
 * the UI thread. A control setter goes through Change, which updates the copy under mutex_, lets
 * go of the lock and then calls the backend's Apply hook. Posted items enter queue_ and come back
 * through Deliver in their turn. A backend calls BeginRun, InitControlStates, FinishStartUp and
 * EndRun in that order; a change to an id that is not in controls_ is dropped, so the states must
 * be there before the client touches a control.
 */
#include "platform/dialog/dialog_base.hpp"

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>

namespace qx::platform {
namespace {

// A progress bar keeps its position inside its range, as the Windows control does.
int ClampToRange(int pos, int low, int high) {
  // An inverted range has no inside, so the position passes through. With 0 to 100, 130 becomes
  // 100 and -5 becomes 0.
  if (low > high) return pos;
  if (pos < low) return low;
  if (pos > high) return high;
  return pos;
}

// MulDiv for the small non-negative values of a dialog template, rounding halves up.
int Scale(int value, int numerator, int denominator) {
  // The product is formed in 64 bits, so it cannot overflow before the division brings it down
  // again.
  const long long scaled = static_cast<long long>(value) * numerator;
  // Integer division cuts toward zero, so half the denominator is added first: 7 * 6 / 4 gives (42
  // + 2) / 4 = 11 for 10.5. A negative product has the half subtracted and so rounds away from
  // zero.
  return static_cast<int>((scaled + (scaled >= 0 ? denominator / 2 : -(denominator / 2))) /
                          denominator);
}

}  // namespace

// ---- The run and the queue ----

bool DialogBase::BeginRun(DialogClient& client) {
  // A refused second run must leave client_ alone, so it is set only after the queue has accepted.
  if (!queue_.Begin()) return false;
  client_ = &client;
  return true;
}

bool DialogBase::FinishStartUp() { return queue_.FinishStartUp(); }

int DialogBase::EndRun() {
  {
    // The loop may have returned without EndDialog, so the flag is cleared here too; otherwise
    // controls of a dialog that is gone would still read as visible.
    std::lock_guard lock(mutex_);
    dialogVisible_ = false;
  }
  const int result = queue_.EndRun();
  client_ = nullptr;
  return result;
}

void DialogBase::EndDialog(int result) {
  // The dialog stops counting as visible before its loop is told to end or the UI thread is
  // woken for it.
  queue_.End(result, [this] {
    // SetDialogVisible asks the queue while it holds mutex_, so this step must not run under the
    // queue's own lock, or the two could deadlock.
    std::lock_guard lock(mutex_);
    dialogVisible_ = false;
  });
}

void DialogBase::PostMessage(uint32_t message, uint32_t wParam, uint32_t lParam) {
  Posted posted;
  posted.message = message;
  posted.wParam = wParam;
  posted.lParam = lParam;
  Post(std::move(posted));
}

void DialogBase::ShowMessage(std::u16string title, std::u16string text) {
  Posted posted;
  posted.kind = Posted::Kind::MessageBox;
  posted.title = std::move(title);
  posted.text = std::move(text);
  Post(std::move(posted));
}

void DialogBase::PostToUiThread(std::function<void()> fn) {
  Posted posted;
  posted.kind = Posted::Kind::Call;
  // The caller does not wait, so whatever fn captures by reference must still exist when its turn
  // comes.
  posted.call = std::move(fn);
  Post(std::move(posted));
}

// The caller waits until fn has run or been turned away, which is why the setters below can pass
// lambdas that refer to their own locals.
void DialogBase::RunOnUiThread(const std::function<void()>& fn) { queue_.Run(fn); }

void DialogBase::Deliver(const Posted& posted) {
  switch (posted.kind) {
    case Posted::Kind::Message:
      client_->OnPostedMessage(posted.message, posted.wParam, posted.lParam);
      break;
    case Posted::Kind::MessageBox:
      ShowMessageBox(posted.title, posted.text);
      break;
    case Posted::Kind::Call:
      // Calling an empty std::function would throw on the UI thread.
      if (posted.call) posted.call();
      break;
    case Posted::Kind::Own:
      break;
  }
}

// ---- Controls ----

template <typename Unchanged, typename Update, typename Apply>
void DialogBase::Change(int id, Unchanged unchanged, Update update, Apply apply) {
  const auto onUiThread = [&] {
    {
      std::lock_guard lock(mutex_);
      const auto it = controls_.find(id);
      // Checked again here: another call may have made the same change while this one queued.
      if (it == controls_.end() || unchanged(it->second)) return;
      update(it->second);
    }
    // The hook runs after the lock is released, so readers never wait for the toolkit. For a
    // moment they may see the new state before the screen shows it.
    apply();
  };
  if (IsUiThread()) {
    onUiThread();
    return;
  }
  {
    std::lock_guard lock(mutex_);
    const auto it = controls_.find(id);
    if (it == controls_.end()) return;
    // A worker sets the progress position hundreds of times per update but changes it far
    // less often; a round trip costs more than the whole change.
    if (dialogVisible_ && unchanged(it->second)) return;
  }
  // mutex_ must be free here: the UI thread takes it in onUiThread while this thread waits.
  RunOnUiThread(onUiThread);
}

void DialogBase::ShowControl(int id, bool show) {
  Change(
      id, [&](const ControlState& s) { return s.shown == show; },
      [&](ControlState& s) { s.shown = show; }, [&] { ApplyShow(id, show); });
}

void DialogBase::EnableControl(int id, bool enable) {
  Change(
      id, [&](const ControlState& s) { return s.enabled == enable; },
      [&](ControlState& s) { s.enabled = enable; }, [&] { ApplyEnable(id, enable); });
}

void DialogBase::SetControlText(int id, std::u16string_view text) {
  Change(
      id, [&](const ControlState& s) { return s.text == text; },
      [&](ControlState& s) { s.text = text; }, [&] { ApplyText(id, text); });
}

void DialogBase::MoveControl(int id, PixelRect rect) {
  Change(
      id, [&](const ControlState& s) { return s.rect == rect; },
      [&](ControlState& s) { s.rect = rect; }, [&] { ApplyMove(id, rect); });
}

void DialogBase::SetProgressRange(int id, int low, int high) {
  Change(
      id, [&](const ControlState& s) { return s.rangeLow == low && s.rangeHigh == high; },
      [&](ControlState& s) {
        s.rangeLow = low;
        s.rangeHigh = high;
        // A narrower range pulls the position along: 80 becomes 50 when 0 to 100 shrinks to 0 to
        // 50. No ApplyProgressPos follows, so the backend's bar has to adjust itself in
        // ApplyProgressRange.
        s.pos = ClampToRange(s.pos, low, high);
      },
      [&] { ApplyProgressRange(id, low, high); });
}

void DialogBase::SetProgressPos(int id, int pos) {
  // Filled in by the update step and read by the apply step, so the hook gets the clamped position
  // and not the requested one.
  int applied = pos;
  Change(
      id,
      [&](const ControlState& s) { return s.pos == ClampToRange(pos, s.rangeLow, s.rangeHigh); },
      [&](ControlState& s) { s.pos = applied = ClampToRange(pos, s.rangeLow, s.rangeHigh); },
      [&] { ApplyProgressPos(id, applied); });
}

void DialogBase::SetIcon(IconSize size) {
  // The icons have no state that anyone reads back; they are set once, by start-up.
  if (IsUiThread()) {
    ApplyIcon(size);
  } else {
    RunOnUiThread([&] { ApplyIcon(size); });
  }
}

void DialogBase::Beep() {
  const auto sound = [this] {
    // Counted where the sound is made, so a worker's beep that an ended dialog turns away is not
    // counted.
    ++beeps_;
    ApplyBeep();
  };
  if (IsUiThread()) {
    sound();
  } else {
    RunOnUiThread(sound);
  }
}

void DialogBase::ResizeClient(int width, int height) {
  const auto resize = [this, width, height] {
    {
      std::lock_guard lock(mutex_);
      // Compared only on the UI thread, so a worker's resize makes the round trip even when the
      // size is the same.
      if (clientWidth_ == width && clientHeight_ == height) return;
      clientWidth_ = width;
      clientHeight_ = height;
    }
    ApplyClientSize(width, height);
  };
  if (IsUiThread()) {
    resize();
  } else {
    RunOnUiThread(resize);
  }
}

PixelRect DialogBase::GetClientRect() {
  std::lock_guard lock(mutex_);
  return {0, 0, clientWidth_, clientHeight_};
}

// Only records, with no hook, because the window has already moved. Without it, a MoveControl back
// to the old rectangle would look unchanged and be skipped.
void DialogBase::RecordControlRect(int id, PixelRect rect) {
  std::lock_guard lock(mutex_);
  const auto it = controls_.find(id);
  if (it != controls_.end()) it->second.rect = rect;
}

void DialogBase::InitClientSize(int width, int height) {
  std::lock_guard lock(mutex_);
  clientWidth_ = width;
  clientHeight_ = height;
}

// For an id that the template does not have, the readers here give false, empty text, an empty
// rectangle or 0 instead of failing.
bool DialogBase::IsControlVisible(int id) {
  std::lock_guard lock(mutex_);
  const auto it = controls_.find(id);
  return dialogVisible_ && it != controls_.end() && it->second.shown;
}

bool DialogBase::IsControlEnabled(int id) {
  std::lock_guard lock(mutex_);
  const auto it = controls_.find(id);
  return it != controls_.end() && it->second.enabled;
}

std::u16string DialogBase::GetControlText(int id) {
  std::lock_guard lock(mutex_);
  const auto it = controls_.find(id);
  return it != controls_.end() ? it->second.text : std::u16string();
}

PixelRect DialogBase::GetControlRect(int id) {
  std::lock_guard lock(mutex_);
  const auto it = controls_.find(id);
  return it != controls_.end() ? it->second.rect : PixelRect{};
}

int DialogBase::GetProgressPos(int id) {
  std::lock_guard lock(mutex_);
  const auto it = controls_.find(id);
  return it != controls_.end() ? it->second.pos : 0;
}

void DialogBase::InitControlStates(
    const DialogTemplate& tmpl, const std::function<PixelRect(const ControlTemplate&)>& toPixels) {
  // Built aside and put in place whole, so toPixels runs without the lock and readers never see a
  // half-filled map. If an id occurs twice, the later control wins.
  std::map<int, ControlState> states;
  for (const ControlTemplate& control : tmpl.controls) {
    ControlState state;
    state.kind = control.kind;
    state.text = control.text;
    state.rect = toPixels(control);
    states[control.id] = std::move(state);
  }
  std::lock_guard lock(mutex_);
  controls_ = std::move(states);
  dialogVisible_ = false;
}

void DialogBase::SetDialogVisible(bool visible) {
  std::lock_guard lock(mutex_);
  // A dialog ended during start-up may still be shown on its way out; it does not count. The
  // queue is asked under this lock, so that an EndDialog meanwhile clears the flag after this.
  if (visible && !queue_.IsOpen()) return;
  dialogVisible_ = visible;
}

bool DialogBase::IsDialogVisible() {
  std::lock_guard lock(mutex_);
  return dialogVisible_;
}

std::optional<DialogBase::ControlState> DialogBase::FindControlState(int id) {
  std::lock_guard lock(mutex_);
  const auto it = controls_.find(id);
  if (it == controls_.end()) return std::nullopt;
  return it->second;
}

std::vector<int> DialogBase::ControlsInReadingOrder() {
  std::vector<std::pair<std::pair<int, int>, int>> order;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, state] : controls_) order.push_back({{state.rect.y, state.rect.x}, id});
  }
  // Pairs compare by y first, then x, so a control one pixel lower comes later even if it lies
  // further left. The map yields ids in ascending order, and the stable sort keeps that order for
  // controls at the same spot.
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<int> ids;
  for (const auto& entry : order) ids.push_back(entry.second);
  return ids;
}

PixelRect DialogBase::DialogUnitsToPixels(const ControlTemplate& control, int baseUnitX,
                                          int baseUnitY) {
  // Each edge is converted on its own, so that adjacent controls stay adjacent.
  const int left = Scale(control.x, baseUnitX, 4);
  const int top = Scale(control.y, baseUnitY, 8);
  const int right = Scale(control.x + control.width, baseUnitX, 4);
  const int bottom = Scale(control.y + control.height, baseUnitY, 8);
  // With a base unit of 6, a control at x 1 of width 1 has edges at 2 and 3 pixels, so it is 1
  // wide. Scaling the width alone would give 2 and overlap a neighbour that starts at x 2, which
  // is pixel 3.
  return {left, top, right - left, bottom - top};
}

}  // namespace qx::platform
