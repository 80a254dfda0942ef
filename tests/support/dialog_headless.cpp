/*
 * Runs a dialog with no window behind it, logging what would be drawn and what input arrives so
 * that another thread can inspect both. Start puts RunModal on a thread, where the controls are
 * set up and the client initialised before RunLoop drains the queue. Click and RequestClose post
 * entries that Deliver hands to the client on that thread, while the Apply methods append the
 * dialog's changes to a second log. Flags and logs are guarded by stateMutex_, and Bump wakes
 * whoever waits on them. A dialog begun with Start is finished with EndAndJoin, which the
 * destructor otherwise calls.
 */
#include "support/dialog_headless.hpp"

#include <algorithm>
#include <ostream>
#include <sstream>
#include <utility>

#include "platform/system/utf8.hpp"

namespace qx::platform {
namespace {

// Counts UTF-16 code units, not characters, so a surrogate pair is two units wide and empty text
// has width 0.
int DefaultTextWidth(int /*id*/, std::u16string_view text) {
  return HeadlessDialog::kDefaultUnitWidth * static_cast<int>(text.size());
}

// How often WaitUntil looks again without being woken, for conditions the dialog cannot see.
constexpr std::chrono::milliseconds kWaitRecheck{5};

}  // namespace

// Gives one change without a trailing newline, such as "move 7 10,20 30x40". Quotes and line
// breaks inside a text are written as they are, not escaped.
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
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    // The UI thread let go of the last reference; it cannot join itself.
    thread_.detach();
    return;
  }
  EndAndJoin();
}

int HeadlessDialog::RunModal(const DialogTemplate& tmpl, DialogClient& client) {
  if (!BeginRun(client)) return -1;
  {
    // The waits on stateCv_ also test phase(), so they need a notification once BeginRun has moved
    // it on; EndAndJoin waits for this with no time limit.
    std::lock_guard lock(stateMutex_);
    Bump();
  }
  InitControlStates(tmpl, [this](const ControlTemplate& control) {
    return DialogUnitsToPixels(control, baseUnitX_, baseUnitY_);
  });
  const PixelRect area = DialogUnitsToPixels(
      ControlTemplate{0, ControlKind::Label, u"", 0, 0, tmpl.width, tmpl.height}, baseUnitX_,
      baseUnitY_);
  InitClientSize(area.width, area.height);
  client.OnInitDialog();

  // Shown as soon as start-up is over, as the real dialogs are (unless start-up ended it).
  SetDialogVisible(true);
  if (FinishStartUp()) {
    {
      std::lock_guard lock(stateMutex_);
      Bump();
    }
    RunLoop();
  }

  const int result = EndRun();
  // The result and finished_ are set under one lock, so a reader that sees finished_ also sees the
  // matching result.
  std::lock_guard lock(stateMutex_);
  finished_ = true;
  result_ = result;
  Bump();
  return result;
}

// Clearing woken_ before draining matters: a wake-up that arrives during the drain sets it again
// and causes another pass. The lock is released meanwhile because Deliver and Record take it
// themselves. Once quit_ is set the loop leaves without another drain, even if woken_ is set too.
void HeadlessDialog::RunLoop() {
  std::unique_lock lock(stateMutex_);
  for (;;) {
    stateCv_.wait(lock, [this] { return woken_ || quit_; });
    if (quit_) return;
    woken_ = false;
    busy_ = true;
    lock.unlock();
    DrainQueue();
    lock.lock();
    busy_ = false;
    Bump();
  }
}

// While failures remain, each call uses one up and returns false without setting woken_. After
// FailNextWakeUps(2, f), two calls fail and run f, and the third succeeds. The callback is copied
// and run outside the lock, so it may call methods that lock stateMutex_.
bool HeadlessDialog::WakeUiThread() {
  std::function<void()> whileFailing;
  {
    std::lock_guard lock(stateMutex_);
    if (failWakeUps_ == 0) {
      woken_ = true;
      Bump();
      return true;
    }
    --failWakeUps_;
    whileFailing = whileFailing_;
  }
  if (whileFailing) whileFailing();
  return false;
}

void HeadlessDialog::FailNextWakeUps(int count, std::function<void()> whileFailing) {
  std::lock_guard lock(stateMutex_);
  failWakeUps_ = count;
  whileFailing_ = std::move(whileFailing);
}

void HeadlessDialog::EndLoop(int /*result*/) {
  std::lock_guard lock(stateMutex_);
  quit_ = true;
  Bump();
}

void HeadlessDialog::ShowMessageBox(const std::u16string&, const std::u16string&) {}

// The input is logged after the client's handler has returned, so a test that finds it in Inputs()
// knows the handler is done. Message boxes are only logged, with no client call.
void HeadlessDialog::Deliver(const Posted& posted) {
  // A posted call is the program's own step, not input: it is not in the log of input.
  if (posted.kind == Posted::Kind::Call) {
    DialogBase::Deliver(posted);
    return;
  }
  DialogInput input;
  switch (posted.kind) {
    case Posted::Kind::Message:
      input.kind = DialogInput::Kind::Posted;
      input.message = posted.message;
      input.wParam = posted.wParam;
      input.lParam = posted.lParam;
      DialogBase::Deliver(posted);
      break;
    case Posted::Kind::MessageBox:
      input.kind = DialogInput::Kind::Message;
      input.title = posted.title;
      input.text = posted.text;
      break;
    case Posted::Kind::Own:
      if (posted.message == kClick) {
        input.kind = DialogInput::Kind::Click;
        input.controlId = static_cast<int>(posted.wParam);
        // The button is checked at delivery, not when Click was called, so one disabled in between
        // gets no OnClicked. The click is still logged, with delivered false.
        const std::optional<ControlState> state = FindControlState(input.controlId);
        input.delivered = state && state->kind == ControlKind::PushButton && state->shown &&
                          state->enabled && IsDialogVisible();
        if (input.delivered) Client().OnClicked(input.controlId);
      } else {
        input.kind = DialogInput::Kind::Close;
        input.request = static_cast<CloseRequest>(posted.wParam);
        Client().OnCloseRequest(input.request);
      }
      break;
    case Posted::Kind::Call:
      break;
  }
  std::lock_guard lock(stateMutex_);
  handled_.push_back(std::move(input));
  Bump();
}

void HeadlessDialog::Click(int controlId) {
  Posted posted;
  posted.kind = Posted::Kind::Own;
  posted.message = kClick;
  posted.wParam = static_cast<uint32_t>(controlId);
  Post(std::move(posted));
}

void HeadlessDialog::RequestClose(CloseRequest request) {
  Posted posted;
  posted.kind = Posted::Kind::Own;
  posted.message = kClose;
  posted.wParam = static_cast<uint32_t>(request);
  Post(std::move(posted));
}

int HeadlessDialog::MeasureTextWidth(int id, std::u16string_view text) {
  TextMetric metric;
  {
    std::lock_guard lock(stateMutex_);
    metric = metric_;
  }
  return metric ? metric(id, text) : DefaultTextWidth(id, text);
}

// Wrapping is pure arithmetic that ignores word boundaries: width 250 at wrap width 100 gives (250
// + 99) / 100 = 3 lines. A wrap width of zero or less means a single line.
TextExtent HeadlessDialog::MeasureText(int id, std::u16string_view text, int wrapWidth) {
  const int width = MeasureTextWidth(id, text);
  const int lineHeight = baseUnitY_ == kBaseUnitY ? kDefaultLineHeight : baseUnitY_;
  if (wrapWidth <= 0 || width <= wrapWidth) return {width, lineHeight};
  const int lines = (width + wrapWidth - 1) / wrapWidth;
  return {wrapWidth, lines * lineHeight};
}

// The template is copied into the thread but the client is held by reference, so it must outlive
// the run. False can also mean that the bound passed or the dialog already ended; the thread then
// still has to be joined.
bool HeadlessDialog::Start(const DialogTemplate& tmpl, DialogClient& client,
                           std::chrono::milliseconds bound) {
  if (thread_.joinable()) return false;
  thread_ = std::thread([this, tmpl, &client] { RunModal(tmpl, client); });
  std::unique_lock lock(stateMutex_);
  stateCv_.wait_for(lock, bound, [this] { return finished_ || phase() == Phase::Running; });
  return !finished_ && phase() == Phase::Running;
}

// Must not be called on the dialog's own thread, which cannot join itself. With no thread to join,
// the argument is ignored and the stored result returned.
int HeadlessDialog::EndAndJoin(int result) {
  if (thread_.joinable()) {
    {
      // A dialog whose thread has not begun its run yet (Start gave up waiting) would miss the
      // end and run on, and the join would wait for good.
      std::unique_lock lock(stateMutex_);
      stateCv_.wait(lock, [this] { return finished_ || phase() != Phase::NotStarted; });
    }
    EndDialog(result);
    thread_.join();
  }
  std::lock_guard lock(stateMutex_);
  return result_;
}

std::optional<int> HeadlessDialog::result() {
  std::lock_guard lock(stateMutex_);
  if (!finished_) return std::nullopt;
  return result_;
}

// Passing an earlier ChangeCount() yields just the changes made since; an index at or past the end
// yields an empty list.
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
    // Read before the predicate runs, so a change made during the check ends the wait below at
    // once. The predicate runs unlocked and may call the dialog's locking methods; it is tried at
    // least once, even with a zero bound.
    const uint64_t seen = generation_;
    lock.unlock();
    if (predicate()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    lock.lock();
    stateCv_.wait_until(lock, std::min(deadline, now + kWaitRecheck),
                        [&] { return generation_ != seen; });
  }
}

// busy_ covers work already taken off the queue, and the queue counts cover entries whose wake-up
// failed. A finished dialog counts as idle.
bool HeadlessDialog::WaitIdle(std::chrono::milliseconds bound) {
  std::unique_lock lock(stateMutex_);
  return stateCv_.wait_for(lock, bound, [this] {
    return finished_ || (phase() == Phase::Running && !woken_ && !busy_ && QueuedCalls() == 0 &&
                         QueuedPosts() == 0);
  });
}

void HeadlessDialog::SetTextMetric(TextMetric metric) {
  std::lock_guard lock(stateMutex_);
  metric_ = std::move(metric);
}

void HeadlessDialog::SetChangeObserver(std::function<void(const DialogChange&)> observer) {
  std::lock_guard lock(stateMutex_);
  observer_ = std::move(observer);
}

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

// The observer runs after the change is logged and the lock released, so it can call Changes() and
// find it there.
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

// Call with stateMutex_ held; otherwise a waiter that has just tested its condition but not yet
// slept could miss the notification.
void HeadlessDialog::Bump() {
  ++generation_;
  stateCv_.notify_all();
}

std::shared_ptr<HeadlessDialog> MakeHeadlessDialog() { return std::make_shared<HeadlessDialog>(); }

}  // namespace qx::platform
