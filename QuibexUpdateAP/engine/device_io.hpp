// The engine's few ways of touching a device through a handle slot.
#pragma once

#include <chrono>

#include "device/reports.hpp"
#include "engine/context.hpp"

namespace qx::engine {

// Writes one command on the handle the slot holds now; nothing is sent when it is empty (that
// fails at once with NoHandle, which is not Gone). Most callers do not look at the result.
platform::HidStatus SendCommand(DeviceSlot& slot, uint8_t opcode, uint8_t param1, uint8_t param2);
// The same on a handle the caller loaded from its slot; a null handle fails with NoHandle.
platform::HidStatus SendCommand(const platform::HidHandle& handle, uint8_t opcode, uint8_t param1,
                                uint8_t param2);

// Reads one input report from the handle the slot holds now, waiting at most `timeout`. The
// reader keeps its own reference for the whole read, so emptying the slot meanwhile does not
// disturb it. An empty slot fails at once with NoHandle. `report` changes only when a whole
// report was read (Ok); after any other outcome it holds what it held before.
platform::HidStatus ReadReport(DeviceSlot& slot, device::InputReport& report,
                               std::chrono::milliseconds timeout = platform::HID_WAIT_FOREVER);

// How long a worker waits for the answer to a query before it asks again. A healthy device
// answers within a few milliseconds, so it never sees a query twice.
inline constexpr std::chrono::milliseconds ANSWER_INTERVAL{100};
// The status reader's wait while it waits for nothing (the mode and the version heard, no update
// request): a connected hub that says nothing costs the program one wake-up per bound. A click
// in between is heard by the hub's answer, which ends the wait; a lost answer is asked for again
// after this bound and the first wait.
inline constexpr std::chrono::milliseconds IDLE_READ_BOUND{1000};
// The first wait of a worker whose first report answers a command the UI thread sends after it
// started (the dispatcher's mode query): that command may wait its turn behind others.
inline constexpr std::chrono::milliseconds FIRST_ANSWER_WAIT{500};
// How long, on the engine's scaled clock, a device that is present may stay silent while the
// engine waits for it to finish an update before the update ends in Failed.
inline constexpr uint32_t SILENCE_LIMIT_MS = 10000;
// The limit never runs shorter than this, however far the clock is scaled down: the queries
// repeated at ANSWER_INTERVAL (real time) must get their chance first, and a machine running
// thirty simulated hubs under a sanitizer beside other work held a hub's answers off for more
// than 1.5 s.
inline constexpr std::chrono::milliseconds SILENCE_LIMIT_FLOOR{3000};

// What one wait for the next report came to.
enum class ReadOutcome : uint8_t {
  Report,   // a whole report arrived
  Timeout,  // nothing within the wait; the handle is still good
  Gone,     // the device is gone
  Error,    // any other failure, an empty slot included
};

// The one read of the three reading workers: the next report on the handle the slot holds now,
// waiting at most `wait`. `report` changes only with Report, so bytes of an earlier report are
// never taken for a new one.
ReadOutcome ReadNext(DeviceSlot& slot, device::InputReport& report, std::chrono::milliseconds wait);
// The same on a handle the caller loaded from its slot; a null handle is an Error.
ReadOutcome ReadNext(const platform::HidHandle& handle, device::InputReport& report,
                     std::chrono::milliseconds wait);

// A point in time SILENCE_LIMIT_MS (scaled, at least SILENCE_LIMIT_FLOOR) after it was made or
// restarted.
class SilenceLimit {
 public:
  SilenceLimit() { Restart(); }
  void Restart();
  bool Passed() const;

 private:
  std::chrono::steady_clock::time_point end_;
};

// Fills the slot with a new handle on the device if it is empty. The search is skipped while
// the bus announces its changes, the last search found nothing at all and nothing has changed
// since it began: it would find nothing again. Returns the handle the slot held or was given,
// which stays open while it is held, however soon another thread empties the slot.
platform::HidHandle FillIfEmpty(Engine& engine, DeviceSlot& slot);

// How long a worker that waits for the hub to come back waits when the bus announces its
// changes and the last search found nothing at all: only a change can bring the hub, so this is
// no pace but a last resort, should an announcement ever go missing unnoticed.
inline constexpr uint32_t BUS_QUIET_MS = 10000;

// A worker's wait for the hub: until the bus changed since the last search began, or `pauseMs`
// ran out, whichever comes first. When the bus announces its changes and the last search found
// nothing at all, the bound is `quietMs` instead (no shorter than `pauseMs`). Without
// announcements (the bus makes none, or its watch stopped) this is Pause(pauseMs). Both bounds
// are on the engine's scaled clock. Returns how many whole `pauseMs` the wait lasted, the
// pauses a worker that looks once per pause would have made meanwhile.
uint32_t WaitForBusChange(Engine& engine, uint32_t pauseMs, uint32_t quietMs = BUS_QUIET_MS);

// Forgets the handles of hStatusDev, hCommandDev and hFinishDev, in that order.
void EmptyThreeSlots(UpdateContext& ctx);

}  // namespace qx::engine
