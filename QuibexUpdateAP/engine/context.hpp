// The one record that the UI thread and every worker share, the shown status label as the
// engine's main state, and the operations the engine performs on the dialog.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>

#include "engine/writer_lock.hpp"
#include "platform/bus_watch.hpp"
#include "platform/dialog.hpp"
#include "platform/hid.hpp"
#include "platform/power.hpp"
#include "platform/taskbar.hpp"
#include "platform/thread.hpp"

namespace qx::engine {

// A device handle slot. Every load and store is indivisible; emptying a slot only drops its
// reference, so a read already pending on the handle goes on, and the handle is closed when
// the last holder lets go. The slot's own short lock only makes copying the shared pointer
// indivisible (GCC 12's std::atomic<std::shared_ptr> ends a load with a relaxed unlock, a race
// on paper and under ThreadSanitizer); no caller ever holds it.
class DeviceSlot {
 public:
  platform::HidHandle load() const {
    std::lock_guard lock(mutex_);
    return handle_;
  }
  void store(platform::HidHandle handle) {
    {
      std::lock_guard lock(mutex_);
      handle_.swap(handle);
    }
    // The forgotten handle is let go here, outside the lock: it may be the last reference,
    // whose destructor closes the operating system's handle.
  }
  // Stores `handle` only while the slot is empty: when another thread filled it meanwhile,
  // that handle stays and this one is let go.
  void store_if_empty(platform::HidHandle handle) {
    std::lock_guard lock(mutex_);
    if (!handle_) handle_.swap(handle);
    // A handle not stored is let go with the parameter, after the lock is released.
  }
  // Empties the slot only while it still holds `handle`: a worker that ends forgets the handle
  // it read, never one that the dispatcher opened meanwhile for the next worker.
  void clear_if(const platform::HidHandle& handle) {
    platform::HidHandle forgotten;
    {
      std::lock_guard lock(mutex_);
      if (handle && handle_ == handle) handle_.swap(forgotten);
    }
  }
  DeviceSlot& operator=(platform::HidHandle handle) {
    store(std::move(handle));
    return *this;
  }

 private:
  mutable std::mutex mutex_;
  platform::HidHandle handle_;
};

// Why the last update ended in Failed.
enum class FailureCause : uint8_t {
  None,        // no pass has failed since the last one started
  BlockWrite,  // a block could not be written
  Refused,     // the device reported that it did not take the image
  Silent,      // the device stayed present but answered nothing for too long
};

// The device commands the UI thread has taken, in that order, for one sender worker at a time:
// the UI thread never waits on the device (a write may take seconds on a hub that stops taking
// reports), and the hub still gets every command in the order the commands were posted.
class CommandQueue {
 public:
  // Queues a selector. True when no sender is at work: the caller starts one.
  bool Push(uint32_t selector) {
    std::lock_guard lock(mutex_);
    queue_.push_back(selector);
    if (sending_) return false;
    sending_ = true;
    return true;
  }
  // The next selector for the sender. None when the queue is empty: the sender then ends, and
  // the next Push starts another.
  std::optional<uint32_t> Next() {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) {
      sending_ = false;
      return std::nullopt;
    }
    const uint32_t selector = queue_.front();
    queue_.pop_front();
    return selector;
  }
  // Nothing queued and every command taken has been sent. For tests.
  bool Idle() const {
    std::lock_guard lock(mutex_);
    return !sending_ && queue_.empty();
  }

 private:
  mutable std::mutex mutex_;
  std::deque<uint32_t> queue_;
  bool sending_ = false;
};

struct UpdateContext {
  DeviceSlot hCommandDev;   // written on: device commands, image blocks, leave-programming
  DeviceSlot hStatusDev;    // the status reader's
  DeviceSlot hFinishDev;    // the result poller's and the verifier's
  DeviceSlot hPresenceDev;  // the presence monitor's

  platform::AutoResetEvent evStatusStart;
  platform::AutoResetEvent evWriterGo;
  platform::AutoResetEvent evPollerStart;
  platform::AutoResetEvent evVerifierStart;
  platform::AutoResetEvent evPresenceStart;

  std::atomic<uint8_t> bUpdateRequested{0};  // asked for, not yet writing
  std::atomic<uint8_t> bFinishIdle{0};       // no result poller or verifier running
  std::atomic<uint8_t> bStatusEnded{0};      // the status reader ended and may start again
  std::atomic<int32_t> nMissCount{0};        // presence passes in a row without the device
  // Set just before Failed is shown, back to None when a writing pass starts.
  std::atomic<FailureCause> eLastFailure{FailureCause::None};

  CommandQueue commands;  // device commands on their way to hCommandDev

  std::atomic<const uint8_t*> pImage{nullptr};
  std::atomic<uint32_t> cbImage{0};
};

// Which of the seven status labels is shown. Read from the labels themselves, never stored.
// The order is the one in which HideAll hides them.
enum class StatusView { None, Success, Invalid, Failed, ProgMode, Updating, Connecting, Detecting };

inline constexpr StatusView ALL_STATUS_VIEWS[] = {
    StatusView::Success,  StatusView::Invalid,    StatusView::Failed,   StatusView::ProgMode,
    StatusView::Updating, StatusView::Connecting, StatusView::Detecting};

int StatusLabelId(StatusView view);
const char* StatusViewName(StatusView view);

// What the engine reaches of the system besides the dialog and the HID bus. An empty one does
// nothing (the demo, most tests).
struct SystemPorts {
  std::shared_ptr<platform::SleepInhibitor> sleep;
  std::shared_ptr<platform::TaskbarProgress> taskbar;
  // One writer per hub across programs; none: nothing is locked.
  std::shared_ptr<platform::HubLocks> locks;
};

// What the system shows of an update outside the dialog, following the shown view: the sleep
// inhibitor is held while Updating is shown, from the first block until the update ends in
// whichever way, and the taskbar button shows the progress there, the error state on Failed and
// nothing otherwise. UI thread only, like the changes it follows, so it needs no lock.
class UpdateIndicators {
 public:
  explicit UpdateIndicators(SystemPorts ports);

  // The shown view became `view` (None after HideAll).
  void OnViewShown(StatusView view);
  // The progress bar moved to `pos`.
  void OnProgress(int pos);
  // The dialog ends: whatever is held is let go, and nothing is taken again.
  void OnDialogEnd();

 private:
  void Apply();

  std::shared_ptr<platform::SleepInhibitor> sleep_;
  std::shared_ptr<platform::TaskbarProgress> taskbar_;
  StatusView view_ = StatusView::None;
  int pos_ = 0;
  bool held_ = false;
  bool ended_ = false;
  platform::TaskbarState barState_ = platform::TaskbarState::None;
  int barPercent_ = 0;
};

// The engine's operations on the main dialog; any thread may call any of them. The
// window-changing ones return after the UI thread has carried them out.
class StatusPanel {
 public:
  explicit StatusPanel(std::shared_ptr<platform::Dialog> dialog, SystemPorts ports = {})
      : dialog_(std::move(dialog)), writer_(ports.locks), indicators_(std::move(ports)) {}

  // Hides the seven labels in the fixed order, as one step.
  void HideAll();
  // Hides the other labels in the fixed order, then shows `view`, as one step: at most one label
  // is ever shown. Returns at once, changing nothing, when `view` is already shown alone.
  void ShowOnly(StatusView view);
  // Shows `to` in place of `from`, as one step, if `from` is still shown when the UI thread
  // gets to it; false, changing nothing, when another worker has changed the view first.
  bool ReplaceShown(StatusView from, StatusView to);
  bool IsShown(StatusView view);
  // The view whose label is shown, None when none is.
  StatusView Shown();
  // Enabling does nothing while another program is updating the hub (WriterLock::Blocked).
  void EnableUpdate(bool enable);
  bool IsUpdateEnabled();
  void SetVersionText(std::u16string_view text);
  void SetProgress(int pos);
  // SetProgress without waiting, for the block writer: the UI thread moves the bar in its own
  // time. At most one such post is on its way, and posts are at least a display frame apart;
  // the UI thread sets the position asked for last (by either), so positions that change faster
  // than that are skipped, and one that does not change costs nothing. A position held back
  // for the frame goes out with the next post, or with FlushProgress.
  void PostProgress(int pos);
  // Posts the position that PostProgress held back, if any: the writer's last.
  void FlushProgress();
  void PostEngineEvent(uint32_t code);
  void PostDeviceCommand(uint32_t selector);

  platform::Dialog& dialog() { return *dialog_; }
  WriterLock& writer() { return writer_; }

  // UI thread, when the dialog ends.
  void OnDialogEnd() {
    indicators_.OnDialogEnd();
    writer_.OnDialogEnd();
  }

 private:
  // On the UI thread: hides the other six labels in the fixed order, then shows `view`.
  void ShowOnlyHere(StatusView view);
  // `view` is shown and no other label is.
  bool IsShownAlone(StatusView view);

  // On the UI thread: the bar and the taskbar button to `pos`.
  void ApplyProgress(int pos);
  // Posts the UI thread to set the position asked for last; progressPosted_ is set.
  void PostWantedProgress();

  std::shared_ptr<platform::Dialog> dialog_;
  // Held from an Update click until the update ends; told of every change of the shown view.
  WriterLock writer_;
  // Told of every change of the shown view and of the progress bar, on the UI thread.
  UpdateIndicators indicators_;
  // The position asked for last, and whether a post of PostProgress is on its way. The UI
  // thread moves the bar under this lock, so that a worker that finds no post on its way sees
  // the bar where the last one left it.
  std::mutex progressMutex_;
  int progressWanted_ = 0;
  bool progressPosted_ = false;
  bool progressHeldBack_ = false;
  std::chrono::steady_clock::time_point nextProgressPost_{};
};

// Where the Update request finds the firmware image: the program's embedded one, or a test's.
// An empty span means missing.
using ImageLocator = std::function<std::span<const uint8_t>()>;

// What the last search for the hub found: the bus's change count read before it began, and
// whether it found nothing at all (no interface listed as the hub, none refused). Any thread;
// both are stored and read together.
class BusLook {
 public:
  struct Seen {
    uint64_t count = 0;
    bool nothing = false;
  };
  void Record(uint64_t count, bool nothing) {
    packed_.store(count << 1 | (nothing ? 1u : 0u), std::memory_order_release);
  }
  Seen Last() const {
    const uint64_t packed = packed_.load(std::memory_order_acquire);
    return {packed >> 1, (packed & 1u) != 0};
  }

 private:
  std::atomic<uint64_t> packed_{0};
};

// Everything a worker procedure reaches: the shared record, the dialog, the HID bus and the
// image. Workers keep it alive while they run; the program never frees it.
struct Engine : std::enable_shared_from_this<Engine> {
  Engine(std::shared_ptr<platform::Dialog> dialog, std::shared_ptr<platform::HidBus> hidBus,
         ImageLocator imageLocator, SystemPorts ports = {})
      : panel(std::move(dialog), std::move(ports)),
        bus(std::move(hidBus)),
        locateImage(std::move(imageLocator)) {}

  UpdateContext ctx;
  StatusPanel panel;
  std::shared_ptr<platform::HidBus> bus;
  // The bus's announcements of its changes; null when it makes none.
  const std::shared_ptr<platform::BusChanges> busChanges = bus ? bus->Changes() : nullptr;
  BusLook busLook;
  ImageLocator locateImage;
  // Workers that StartWorker started and whose procedure has not returned yet. Nothing in the
  // engine reads it; tests and the fault soak look for threads left behind.
  std::atomic<int32_t> nLiveWorkers{0};
  // Told, once per run, when discovery finds the hub plugged in but cannot open it (this user
  // may not, or another program holds it): the dialog explains it while the engine goes on
  // watching, and connects once the hub opens. May be called on any thread that fills a slot.
  std::function<void(platform::HidStatus reason)> onHubRefused;
  std::atomic<bool> bRefusalTold{false};
  // Told on the UI thread when an Update click finds another program updating the hub (the
  // hub's writer lock taken): nothing was sent, and Update stays disabled until it is free.
  std::function<void()> onHubBusy;
};

using WorkerProc = uint32_t (*)(Engine& engine);

// Starts a detached worker running `proc`; the worker holds the engine alive.
void StartWorker(Engine& engine, WorkerProc proc);

}  // namespace qx::engine
