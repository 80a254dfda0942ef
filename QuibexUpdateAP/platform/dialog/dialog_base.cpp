#include "platform/dialog/dialog_base.hpp"

#include <algorithm>
#include <string>
#include <utility>

namespace qx::platform {
namespace {

// A progress bar keeps its position inside its range, as the Windows control does.
int ClampToRange(int pos, int low, int high) {
  if (low > high) return pos;
  if (pos < low) return low;
  if (pos > high) return high;
  return pos;
}

// MulDiv for the small non-negative values of a dialog template, rounding halves up.
int Scale(int value, int numerator, int denominator) {
  const long long scaled = static_cast<long long>(value) * numerator;
  return static_cast<int>((scaled + (scaled >= 0 ? denominator / 2 : -(denominator / 2))) /
                          denominator);
}

}  // namespace

// ---- The queue ----

bool DialogBase::BeginRun(DialogClient& client) {
  std::lock_guard lock(mutex_);
  if (phase_ != Phase::NotStarted) return false;
  phase_ = Phase::Initializing;
  client_ = &client;
  uiThread_.store(std::this_thread::get_id());
  return true;
}

bool DialogBase::FinishStartUp() {
  uint64_t wake = 0;
  bool endLoop = false;
  bool running = false;
  int result = 0;
  {
    std::lock_guard lock(mutex_);
    if (phase_ == Phase::Initializing) {
      running = true;
      phase_ = Phase::Running;
      // What start-up posted, and what workers queued meanwhile, asked for no wake-up yet.
      if (HasQueued()) wake = ArmWakeUp();
    } else if (phase_ == Phase::Ended && !loopEnded_) {
      // Ended from another thread while start-up ran.
      loopEnded_ = true;
      endLoop = true;
      result = result_;
    }
  }
  if (endLoop) EndLoop(result);
  if (wake != 0) Wake(wake);
  return running;
}

int DialogBase::EndRun() {
  std::lock_guard lock(mutex_);
  // However the dialog went (never made, or ended by the system), nothing waits any longer.
  if (phase_ != Phase::Ended) {
    phase_ = Phase::Ended;
    DropQueued();
  }
  loopEnded_ = true;
  dialogVisible_ = false;
  client_ = nullptr;
  uiThread_.store(std::thread::id());
  return result_;
}

void DialogBase::EndDialog(int result) {
  bool endLoop = false;
  uint64_t wake = 0;
  {
    std::lock_guard lock(mutex_);
    if (!AcceptsWork()) return;
    const bool wasRunning = phase_ == Phase::Running;
    phase_ = Phase::Ended;
    result_ = result;
    dialogVisible_ = false;
    DropQueued();
    if (IsUiThread()) {
      loopEnded_ = true;
      endLoop = true;
    } else if (wasRunning) {
      // Only the UI thread may end its loop. During start-up FinishStartUp sees to it.
      wake = ArmWakeUp();
    }
  }
  if (endLoop) EndLoop(result);
  if (wake != 0) Wake(wake);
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
  posted.call = std::move(fn);
  Post(std::move(posted));
}

bool DialogBase::Post(Posted posted) {
  uint64_t wake = 0;
  {
    std::lock_guard lock(mutex_);
    if (!AcceptsWork()) return false;
    posts_.push_back({std::move(posted), nextSeq_++});
    // Before start-up is over nothing asks for the UI thread: FinishStartUp does, once.
    if (phase_ == Phase::Running) wake = ArmWakeUp();
  }
  if (wake != 0) Wake(wake);
  return true;
}

void DialogBase::RunOnUiThread(const std::function<void()>& fn) {
  if (IsUiThread()) {
    {
      std::lock_guard lock(mutex_);
      if (!AcceptsWork()) return;
    }
    fn();
    return;
  }
  std::unique_lock lock(mutex_);
  if (!AcceptsWork()) return;
  PendingCall call{&fn, nextSeq_++};
  calls_.push_back(&call);
  if (const uint64_t wake = phase_ == Phase::Running ? ArmWakeUp() : 0; wake != 0) {
    lock.unlock();
    Wake(wake);
    lock.lock();
  }
  callDone_.wait(lock, [&call] { return call.done || call.abandoned; });
}

void DialogBase::DrainQueue() {
  std::unique_lock lock(mutex_);
  // The wake-up has come: whatever is queued from now on asks for another one.
  wakePending_ = false;
  if (phase_ == Phase::Running && callRunning_) return;  // the running drain goes on after it
  if (phase_ == Phase::Running) {
    const uint64_t limit = nextSeq_;
    // Calls that come while this drain runs go ahead of the posts it began with, as a sent
    // message goes ahead of posted ones; but no more of them than the drain began with, so
    // that workers calling in turn cannot keep the UI thread from its own loop.
    size_t lateCalls = calls_.size() + posts_.size();
    while (phase_ == Phase::Running) {
      const bool oldPost = !posts_.empty() && posts_.front().seq < limit;
      const bool oldCall = !calls_.empty() && calls_.front()->seq < limit;
      if (oldCall || (!calls_.empty() && oldPost && lateCalls > 0)) {
        if (!oldCall) --lateCalls;
        PendingCall* call = calls_.front();
        calls_.pop_front();
        callRunning_ = true;
        lock.unlock();
        (*call->fn)();
        lock.lock();
        callRunning_ = false;
        call->done = true;
        ++roundTrips_;
        callDone_.notify_all();
      } else if (oldPost) {
        const Posted posted = std::move(posts_.front().posted);
        posts_.pop_front();
        // A message box may run a loop of its own until it is closed (Windows does): what
        // waits behind it must get a wake-up now, or it would wait for the box.
        const uint64_t wake =
            posted.kind == Posted::Kind::MessageBox && HasQueued() ? ArmWakeUp() : 0;
        lock.unlock();
        if (wake != 0) Wake(wake);
        Deliver(posted);
        lock.lock();
      } else {
        break;
      }
    }
  }
  bool endLoop = false;
  uint64_t wake = 0;
  const int result = result_;
  if (phase_ == Phase::Ended && !loopEnded_) {
    // Ended from another thread: only the UI thread may end its loop.
    loopEnded_ = true;
    endLoop = true;
  } else if (phase_ == Phase::Running && HasQueued()) {
    wake = ArmWakeUp();
  }
  lock.unlock();
  if (endLoop) EndLoop(result);
  if (wake != 0) Wake(wake);
}

void DialogBase::Deliver(const Posted& posted) {
  switch (posted.kind) {
    case Posted::Kind::Message:
      client_->OnPostedMessage(posted.message, posted.wParam, posted.lParam);
      break;
    case Posted::Kind::MessageBox:
      ShowMessageBox(posted.title, posted.text);
      break;
    case Posted::Kind::Call:
      if (posted.call) posted.call();
      break;
    case Posted::Kind::Own:
      break;
  }
}

void DialogBase::Wake(uint64_t ticket) {
  while (!WakeUiThread()) {
    std::lock_guard lock(mutex_);
    // A drain has begun since this wake-up was armed (and cleared the flag, perhaps for a later
    // wake-up that is not ours to withdraw): what was queued before it is in hand.
    if (!wakePending_ || wakeUps_ != ticket) return;
    wakePending_ = false;
    // Nothing counted on it: the next item asks again.
    if (!wakeCounted_ || (phase_ == Phase::Ended && loopEnded_)) return;
    // An item (or a cross-thread EndDialog) came while this wake-up was being sent, saw it on
    // its way and asked for none of its own; withdrawn now, it would leave that item queued
    // with no wake-up coming. Ask again on its behalf, once for everything that counted on it.
    ticket = ArmWakeUp();
  }
}

uint64_t DialogBase::ArmWakeUp() {
  if (wakePending_) {
    wakeCounted_ = true;
    return 0;
  }
  wakePending_ = true;
  wakeCounted_ = false;
  return ++wakeUps_;
}

void DialogBase::DropQueued() {
  posts_.clear();
  // A call that the UI thread is running now is not in the queue; its worker waits until it has
  // run. The ones still queued never will.
  for (PendingCall* call : calls_) call->abandoned = true;
  calls_.clear();
  callDone_.notify_all();
}

bool DialogBase::IsRunning() {
  std::lock_guard lock(mutex_);
  return phase_ == Phase::Running;
}

DialogBase::Phase DialogBase::CurrentPhase() {
  std::lock_guard lock(mutex_);
  return phase_;
}

size_t DialogBase::QueuedCalls() {
  std::lock_guard lock(mutex_);
  return calls_.size();
}

size_t DialogBase::QueuedPosts() {
  std::lock_guard lock(mutex_);
  return posts_.size();
}

uint64_t DialogBase::RoundTrips() {
  std::lock_guard lock(mutex_);
  return roundTrips_;
}

uint64_t DialogBase::WakeUpCount() {
  std::lock_guard lock(mutex_);
  return wakeUps_;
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
        s.pos = ClampToRange(s.pos, low, high);
      },
      [&] { ApplyProgressRange(id, low, high); });
}

void DialogBase::SetProgressPos(int id, int pos) {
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
  // A dialog ended during start-up may still be shown on its way out; it does not count.
  if (visible && !AcceptsWork()) return;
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
  return {left, top, right - left, bottom - top};
}

}  // namespace qx::platform
