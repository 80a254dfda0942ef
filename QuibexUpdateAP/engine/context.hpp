// The one record that the UI thread and every worker share, and the engine that holds it with
// its ports.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>

#include "engine/command_queue.hpp"
#include "engine/device_slot.hpp"
#include "engine/ports.hpp"
#include "engine/status_view.hpp"
#include "platform/hid/bus_watch.hpp"
#include "platform/hid/hid.hpp"
#include "platform/system/thread.hpp"

namespace qx::engine {

// Why the last update ended in Failed.
enum class FailureCause : uint8_t {
  None,        // no pass has failed since the last one started
  BlockWrite,  // a block could not be written
  Refused,     // the device reported that it did not take the image
  Silent,      // the device stayed present but answered nothing for too long
  Ignored,     // asked for programming mode, the device kept answering in normal mode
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
  // The running status reader heard the device in normal mode and offered Update on it: a
  // refresh's mode query only brings it the same answer again. Set on the UI thread; cleared
  // when a reader starts and when it loses the device.
  std::atomic<uint8_t> bReaderOffered{0};

  CommandQueue commands;  // device commands on their way to hCommandDev
  // Held by the command sender while it tests bUpdateRequested and sends the enter-programming
  // command, and by the writer while it takes the request: the command goes out before the
  // writing pass begins, or not at all (see SendDeviceCommand).
  std::mutex requestSend;

  std::atomic<const uint8_t*> pImage{nullptr};
  std::atomic<uint32_t> cbImage{0};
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

// Everything a worker procedure reaches: the shared record, the UI thread, the status panel, the
// HID bus and the image. Workers keep it alive while they run; the program never frees it.
struct Engine : std::enable_shared_from_this<Engine> {
  Engine(std::shared_ptr<UiThread> uiThread, std::shared_ptr<StatusPanel> statusPanel,
         std::shared_ptr<platform::HidBus> hidBus, ImageLocator imageLocator)
      : ui(*uiThread),
        panel(*statusPanel),
        bus(std::move(hidBus)),
        locateImage(std::move(imageLocator)),
        uiThread_(std::move(uiThread)),
        statusPanel_(std::move(statusPanel)) {}

  UpdateContext ctx;
  UiThread& ui;
  StatusPanel& panel;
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
  // Told on the UI thread when an Update click finds that the system gives no writer lock at
  // all (`reason` says why): nothing was sent, since another program could write at once.
  std::function<void(const std::string& reason)> onLockUnavailable;
  // The dialog (or the command line's run) has ended: a worker's wait for the bus ends at once,
  // so that nothing goes on for long after the end (EndEngine).
  std::atomic<bool> bEnded{false};

 private:
  std::shared_ptr<UiThread> uiThread_;
  std::shared_ptr<StatusPanel> statusPanel_;
};

using WorkerProc = uint32_t (*)(Engine& engine);

// Starts a detached worker running `proc`; the worker holds the engine alive.
void StartWorker(Engine& engine, WorkerProc proc);

}  // namespace qx::engine
