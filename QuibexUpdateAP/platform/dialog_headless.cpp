/*
 * Runs a dialog with no window: the thread inside RunModal plays the UI thread, and what would be
 * drawn is recorded as a list of changes instead. RunLoop takes work from two queues, one of calls
 * from other threads and one of inputs such as clicks and posted messages, until EndDialog sets
 * ending_. DialogBase's Apply hooks end in Record, which keeps each change and tells an observer.
 * stateMutex_ guards the phase, the queues and the records, and Bump wakes whoever waits for them
 * to change. Start runs the dialog on a thread of its own, and EndAndJoin ends that run.
 */
#include "platform/dialog_headless.hpp"

#include <algorithm>
#include <ostream>
#include <sstream>

namespace qx::platform {
namespace {

// A lone surrogate is not replaced: it falls through to the three-byte branch, so D800 comes out
// as ED A0 80.
std::string ToUtf8(std::u16string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written below as F0 9F 98 80.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Counts UTF-16 units, not characters, so a surrogate pair is two units wide.
int DefaultTextWidth(int /*id*/, std::u16string_view text) {
  return HeadlessDialog::kDefaultUnitWidth * static_cast<int>(text.size());
}

// How often WaitUntil looks again without being woken, for conditions the dialog cannot see.
constexpr std::chrono::milliseconds kWaitRecheck{5};

}  // namespace

std::string Describe(const DialogChange& change) {
  std::ostringstream out;
  switch (change.kind) {
    case ChangeKind::Show:
      out << (change.value ? "show " : "hide ") << change.id;
      break;
    case ChangeKind::Enable:
      out << (change.value ? "enable " : "disable ") << change.id;
      break;
    case ChangeKind::Text:
      out << "text " << change.id << " \"" << ToUtf8(change.text) << '"';
      break;
    case ChangeKind::Move:
      out << "move " << change.id << ' ' << change.rect.x << ',' << change.rect.y << ' '
          << change.rect.width << 'x' << change.rect.height;
      break;
    case ChangeKind::ProgressRange:
      out << "range " << change.id << ' ' << change.value << ".." << change.high;
      break;
    case ChangeKind::ProgressPos:
      out << "pos " << change.id << ' ' << change.value;
      break;
    case ChangeKind::Icon:
      out << "icon " << (change.value ? "small" : "big");
      break;
    case ChangeKind::Beep:
      out << "beep";
      break;
    case ChangeKind::Size:
      out << "size " << change.rect.width << 'x' << change.rect.height;
      break;
  }
  return out.str();
}

std::string Describe(const std::vector<DialogChange>& changes) {
  std::string out;
  for (const DialogChange& change : changes) {
    out += Describe(change);
    out += '\n';
  }
  return out;
}

std::ostream& operator<<(std::ostream& out, const DialogChange& change) {
  return out << Describe(change);
}

HeadlessDialog::HeadlessDialog() = default;

HeadlessDialog::~HeadlessDialog() {
  // Nothing to end when Start never made a thread or EndAndJoin has already joined it.
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    // The UI thread let go of the last reference; it cannot join itself.
    thread_.detach();
    return;
  }
  EndAndJoin();
}

// One object runs one dialog: a second call finds the phase past NotStarted and returns -1.
int HeadlessDialog::RunModal(const DialogTemplate& tmpl, DialogClient& client) {
  {
    std::lock_guard lock(stateMutex_);
    if (phase_ != Phase::NotStarted) return -1;
    phase_ = Phase::Initializing;
    Bump();
  }
  // Must come before OnInitDialog: changes made there then run directly. Otherwise they would
  // queue and wait for a loop that this same thread has not yet entered.
  uiThread_.store(std::this_thread::get_id());
  InitControlStates(tmpl, [](const ControlTemplate& control) {
    return DialogUnitsToPixels(control, kBaseUnitX, kBaseUnitY);
  });
  // The dialog's size goes through the same conversion as the controls, as a dummy label at 0,0,
  // so both are rounded alike.
  const PixelRect area = DialogUnitsToPixels(
      ControlTemplate{0, ControlKind::Label, u"", 0, 0, tmpl.width, tmpl.height}, kBaseUnitX,
      kBaseUnitY);
  InitClientSize(area.width, area.height);
  client.OnInitDialog();

  // OnInitDialog may already have ended the dialog. It then never becomes visible or Running, and
  // RunLoop returns at once.
  bool endedInInit;
  {
    std::lock_guard lock(stateMutex_);
    endedInInit = ending_;
  }
  if (!endedInInit) {
    // Visible before Running, so that a caller released by Start finds the dialog already visible.
    SetDialogVisible(true);
    std::lock_guard lock(stateMutex_);
    // Another thread may have ended the dialog since the check above; Running must not be
    // announced then.
    if (!ending_) phase_ = Phase::Running;
    Bump();
  }
  RunLoop(client);

  SetDialogVisible(false);
  uiThread_.store(std::thread::id());
  std::lock_guard lock(stateMutex_);
  phase_ = Phase::Ended;
  Bump();
  return result_;
}

// Handles one item at a time and lets go of the lock while it runs, because calls and client
// handlers come back into methods that take stateMutex_, such as Record, Enqueue and EndDialog.
void HeadlessDialog::RunLoop(DialogClient& client) {
  std::unique_lock lock(stateMutex_);
  while (!ending_) {
    if (!calls_.empty()) {
      // Workers' calls go ahead of posted messages, as sent messages do on Windows.
      PendingCall* call = calls_.front();
      calls_.pop_front();
      // The item has left its queue but is not finished; busy_ keeps WaitIdle from taking the
      // empty queues for idleness.
      busy_ = true;
      lock.unlock();
      (*call->fn)();
      lock.lock();
      busy_ = false;
      // The call lives on the waiting thread's stack and may be gone once done is set and the lock
      // released, so it is not touched after that.
      call->done = true;
      ++roundTrips_;
      Bump();
    } else if (!inputs_.empty()) {
      DialogInput input = std::move(inputs_.front());
      inputs_.pop_front();
      busy_ = true;
      lock.unlock();
      Deliver(input, client);
      lock.lock();
      busy_ = false;
      // Recorded only after delivery, so that the entry carries the final delivered flag. Inputs
      // that EndDialog drops from the queue never get here.
      handled_.push_back(std::move(input));
      Bump();
    } else {
      stateCv_.wait(lock, [this] { return ending_ || !calls_.empty() || !inputs_.empty(); });
    }
  }
}

void HeadlessDialog::Deliver(DialogInput& input, DialogClient& client) {
  switch (input.kind) {
    case DialogInput::Kind::Posted:
      client.OnPostedMessage(input.message, input.wParam, input.lParam);
      break;
    case DialogInput::Kind::Click: {
      // A click is judged by the control's state now, not when it was queued: an earlier input may
      // have hidden or disabled the button. A refused click is still recorded, with delivered
      // false.
      const std::optional<ControlState> state = FindControlState(input.controlId);
      input.delivered = state && state->kind == ControlKind::PushButton && state->shown &&
                        state->enabled && IsDialogVisible();
      if (input.delivered) client.OnClicked(input.controlId);
      break;
    }
    case DialogInput::Kind::Close:
      client.OnCloseRequest(input.request);
      break;
    // Nobody has to dismiss a box here; the message only goes into the handled inputs.
    case DialogInput::Kind::Message:
      break;
  }
}

// The first result stands: once ending_ is set, AcceptsWork turns later calls away.
void HeadlessDialog::EndDialog(int result) {
  std::lock_guard lock(stateMutex_);
  if (!AcceptsWork()) return;
  ending_ = true;
  result_ = result;
  // Only calls still queued are released here; one the UI thread is running ends normally.
  for (PendingCall* call : calls_) call->done = true;
  // The released callers return and their PendingCall objects vanish, so no pointer to them may
  // stay queued.
  calls_.clear();
  inputs_.clear();
  Bump();
}

void HeadlessDialog::PostMessage(uint32_t message, uint32_t wParam, uint32_t lParam) {
  DialogInput input;
  input.kind = DialogInput::Kind::Posted;
  input.message = message;
  input.wParam = wParam;
  input.lParam = lParam;
  Enqueue(std::move(input));
}

void HeadlessDialog::ShowMessage(std::u16string title, std::u16string text) {
  DialogInput input;
  input.kind = DialogInput::Kind::Message;
  input.title = std::move(title);
  input.text = std::move(text);
  Enqueue(std::move(input));
}

void HeadlessDialog::Click(int controlId) {
  DialogInput input;
  input.kind = DialogInput::Kind::Click;
  input.controlId = controlId;
  Enqueue(std::move(input));
}

void HeadlessDialog::RequestClose(CloseRequest request) {
  DialogInput input;
  input.kind = DialogInput::Kind::Close;
  input.request = request;
  Enqueue(std::move(input));
}

// Input sent before RunModal or after the end is dropped silently; input sent during OnInitDialog
// waits for the loop.
void HeadlessDialog::Enqueue(DialogInput input) {
  std::lock_guard lock(stateMutex_);
  if (!AcceptsWork()) return;
  inputs_.push_back(std::move(input));
  Bump();
}

// Returning does not prove that fn ran: it is skipped when the dialog takes no work, or when
// EndDialog releases the queued call. A handler on the UI thread must not wait for a worker that
// is blocked here, as neither would go on.
void HeadlessDialog::RunOnUiThread(const std::function<void()>& fn) {
  if (IsUiThread()) {
    {
      // Like the real dialogs: once the dialog has ended nothing changes any more.
      std::lock_guard lock(stateMutex_);
      if (!AcceptsWork()) return;
    }
    fn();
    return;
  }
  std::unique_lock lock(stateMutex_);
  if (!AcceptsWork()) return;
  // The queue holds only a pointer to this local. That is valid because the wait below has no time
  // limit and ends only when RunLoop or EndDialog has set done.
  PendingCall call{&fn};
  calls_.push_back(&call);
  Bump();
  stateCv_.wait(lock, [&call] { return call.done; });
}

int HeadlessDialog::MeasureTextWidth(int id, std::u16string_view text) {
  TextMetric metric;
  {
    // Copied so that the metric runs without the lock and may call back into the dialog.
    std::lock_guard lock(stateMutex_);
    metric = metric_;
  }
  return metric ? metric(id, text) : DefaultTextWidth(id, text);
}

// Wraps by width alone, not at words: 250 pixels in a wrapWidth of 100 give (250 + 99) / 100 = 3
// lines, and 200 give exactly 2. A wrapWidth of 0 or less means one line.
TextExtent HeadlessDialog::MeasureText(int id, std::u16string_view text, int wrapWidth) {
  const int width = MeasureTextWidth(id, text);
  if (wrapWidth <= 0 || width <= wrapWidth) return {width, kDefaultLineHeight};
  const int lines = (width + wrapWidth - 1) / wrapWidth;
  return {wrapWidth, lines * kDefaultLineHeight};
}

// False also means that the bound ran out, with the thread still going, or that the dialog has
// already ended. The thread refers to the client itself, which must outlive the run.
bool HeadlessDialog::Start(const DialogTemplate& tmpl, DialogClient& client,
                           std::chrono::milliseconds bound) {
  if (thread_.joinable()) return false;
  thread_ = std::thread([this, tmpl, &client] { RunModal(tmpl, client); });
  std::unique_lock lock(stateMutex_);
  stateCv_.wait_for(lock, bound,
                    [this] { return phase_ == Phase::Running || phase_ == Phase::Ended; });
  return phase_ == Phase::Running;
}

int HeadlessDialog::EndAndJoin(int result) {
  if (thread_.joinable()) {
    // Queued like any worker's call, so calls already waiting run first. If the dialog has ended
    // by itself, this does nothing and the earlier result is returned.
    RunOnUiThread([this, result] { EndDialog(result); });
    thread_.join();
  }
  std::lock_guard lock(stateMutex_);
  return result_;
}

HeadlessDialog::Phase HeadlessDialog::phase() {
  std::lock_guard lock(stateMutex_);
  return phase_;
}

// Empty until RunModal is finishing, even though EndDialog stored the value earlier.
std::optional<int> HeadlessDialog::result() {
  std::lock_guard lock(stateMutex_);
  if (phase_ != Phase::Ended) return std::nullopt;
  return result_;
}

// A ChangeCount taken before a step, passed as `from`, gives just the changes made since; an index
// past the end gives an empty list.
std::vector<DialogChange> HeadlessDialog::Changes(size_t from) {
  std::lock_guard lock(stateMutex_);
  if (from >= changes_.size()) return {};
  return {changes_.begin() + static_cast<std::ptrdiff_t>(from), changes_.end()};
}

size_t HeadlessDialog::ChangeCount() {
  std::lock_guard lock(stateMutex_);
  return changes_.size();
}

std::string HeadlessDialog::DescribeChanges(size_t from) { return Describe(Changes(from)); }

std::vector<DialogInput> HeadlessDialog::Inputs() {
  std::lock_guard lock(stateMutex_);
  return handled_;
}

bool HeadlessDialog::WaitUntil(const std::function<bool()>& predicate,
                               std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  std::unique_lock lock(stateMutex_);
  for (;;) {
    // Read before the predicate runs: a change made during the look then differs from `seen` and
    // ends the wait at once. The predicate runs unlocked so that it may use the dialog's own
    // methods.
    const uint64_t seen = generation_;
    lock.unlock();
    if (predicate()) return true;
    const auto now = std::chrono::steady_clock::now();
    // Tested after the predicate, so there is a look even with a bound of zero, and a last one at
    // the deadline.
    if (now >= deadline) return false;
    lock.lock();
    stateCv_.wait_until(lock, std::min(deadline, now + kWaitRecheck),
                        [&] { return generation_ != seen; });
  }
}

// An ended dialog counts as idle, but one that is still ending does not.
bool HeadlessDialog::WaitIdle(std::chrono::milliseconds bound) {
  std::unique_lock lock(stateMutex_);
  return stateCv_.wait_for(lock, bound, [this] {
    return phase_ == Phase::Ended ||
           (phase_ == Phase::Running && !ending_ && !busy_ && calls_.empty() && inputs_.empty());
  });
}

// Counts calls that the loop ran for other threads, not those the UI thread made directly or
// EndDialog released.
uint64_t HeadlessDialog::RoundTrips() {
  std::lock_guard lock(stateMutex_);
  return roundTrips_;
}

size_t HeadlessDialog::QueuedCalls() {
  std::lock_guard lock(stateMutex_);
  return calls_.size();
}

size_t HeadlessDialog::QueuedInputs() {
  std::lock_guard lock(stateMutex_);
  return inputs_.size();
}

void HeadlessDialog::SetTextMetric(TextMetric metric) {
  std::lock_guard lock(stateMutex_);
  metric_ = std::move(metric);
}

void HeadlessDialog::SetChangeObserver(std::function<void(const DialogChange&)> observer) {
  std::lock_guard lock(stateMutex_);
  observer_ = std::move(observer);
}

bool HeadlessDialog::IsUiThread() const { return uiThread_.load() == std::this_thread::get_id(); }

void HeadlessDialog::ApplyShow(int id, bool show) { Record(DialogChange::Show(id, show)); }
void HeadlessDialog::ApplyEnable(int id, bool enable) { Record(DialogChange::Enable(id, enable)); }
void HeadlessDialog::ApplyText(int id, std::u16string_view text) {
  Record(DialogChange::Text(id, text));
}
void HeadlessDialog::ApplyMove(int id, PixelRect rect) { Record(DialogChange::Move(id, rect)); }
void HeadlessDialog::ApplyProgressRange(int id, int low, int high) {
  Record(DialogChange::Range(id, low, high));
}
void HeadlessDialog::ApplyProgressPos(int id, int pos) { Record(DialogChange::Pos(id, pos)); }
void HeadlessDialog::ApplyIcon(IconSize size) { Record(DialogChange::Icon(size)); }
void HeadlessDialog::ApplyBeep() { Record(DialogChange::Beep()); }
void HeadlessDialog::ApplyClientSize(int width, int height) {
  Record(DialogChange::Size(width, height));
}

// The observer is called on the recording thread, after the change is in the list and without the
// lock, so it may read Changes or replace itself.
void HeadlessDialog::Record(DialogChange change) {
  std::function<void(const DialogChange&)> observer;
  {
    std::lock_guard lock(stateMutex_);
    changes_.push_back(change);
    observer = observer_;
    Bump();
  }
  if (observer) observer(change);
}

// The caller holds stateMutex_. The loop, blocked workers and the Wait methods share one condition
// variable, so all are woken; waking one could pick a waiter whose condition is still false.
void HeadlessDialog::Bump() {
  ++generation_;
  stateCv_.notify_all();
}

// The caller holds stateMutex_. ending_ is tested as well because the phase stays Running until
// RunModal has left the loop.
bool HeadlessDialog::AcceptsWork() const {
  return !ending_ && (phase_ == Phase::Initializing || phase_ == Phase::Running);
}

std::shared_ptr<HeadlessDialog> MakeHeadlessDialog() { return std::make_shared<HeadlessDialog>(); }

}  // namespace qx::platform
