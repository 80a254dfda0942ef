#include "engine/device_io.hpp"

#include <algorithm>

#include "device/discovery.hpp"
#include "engine/engine.hpp"

namespace qx::engine {

platform::HidStatus SendCommand(DeviceSlot& slot, uint8_t opcode, uint8_t param1, uint8_t param2) {
  return SendCommand(slot.load(), opcode, param1, param2);
}

platform::HidStatus SendCommand(const platform::HidHandle& handle, uint8_t opcode, uint8_t param1,
                                uint8_t param2) {
  if (!handle) return platform::HidStatus::NoHandle;
  const device::CommandReport report(opcode, param1, param2);
  return handle->Write(report.span());
}

namespace {

platform::HidStatus ReadFrom(const platform::HidHandle& handle, device::InputReport& report,
                             std::chrono::milliseconds timeout) {
  if (!handle) return platform::HidStatus::NoHandle;
  // Into a report of our own: what a failed read left in a buffer is never taken for a report.
  device::InputReport read;
  const platform::HidStatus status = handle->Read(read.span(), timeout);
  if (status == platform::HidStatus::Ok) report = read;
  return status;
}

}  // namespace

platform::HidStatus ReadReport(DeviceSlot& slot, device::InputReport& report,
                               std::chrono::milliseconds timeout) {
  return ReadFrom(slot.load(), report, timeout);
}

ReadOutcome ReadNext(DeviceSlot& slot, device::InputReport& report,
                     std::chrono::milliseconds wait) {
  return ReadNext(slot.load(), report, wait);
}

ReadOutcome ReadNext(const platform::HidHandle& handle, device::InputReport& report,
                     std::chrono::milliseconds wait) {
  switch (ReadFrom(handle, report, wait)) {
    case platform::HidStatus::Ok:
      return ReadOutcome::Report;
    case platform::HidStatus::Timeout:
      return ReadOutcome::Timeout;
    case platform::HidStatus::Gone:
      return ReadOutcome::Gone;
    default:
      return ReadOutcome::Error;
  }
}

void SilenceLimit::Restart() {
  end_ =
      std::chrono::steady_clock::now() +
      std::max<std::chrono::microseconds>(platform::Scaled(SILENCE_LIMIT_MS), SILENCE_LIMIT_FLOOR);
}

bool SilenceLimit::Passed() const { return std::chrono::steady_clock::now() >= end_; }

platform::HidHandle FillIfEmpty(Engine& engine, DeviceSlot& slot) {
  if (platform::HidHandle held = slot.load()) return held;
  platform::BusChanges* const changes = engine.busChanges.get();
  const bool announced = changes != nullptr && changes->Active();
  // Read before the search: a change from here on, seen by the search or not, makes the next
  // one search again.
  const uint64_t count = announced ? changes->Count() : 0;
  if (announced) {
    const BusLook::Seen last = engine.busLook.Last();
    if (last.nothing && last.count == count) return slot.load();
  }
  device::TargetSearch found = device::FindTargetDevice(*engine.bus);
  // A hub that is listed but refused may become openable without any announcement (another
  // program lets go of it): only a search that found nothing at all waits for one.
  engine.busLook.Record(count, announced && !found.handle && !found.refused);
  // A hub that is there but may not be opened looks, to the engine, exactly like no hub: the
  // user would watch "Detecting…" for ever. Say why once; the search goes on as before and
  // connects as soon as the hub opens.
  const bool refused = !found.handle && found.refused &&
                       (*found.refused == platform::HidStatus::AccessDenied ||
                        *found.refused == platform::HidStatus::InUse);
  if (refused && engine.onHubRefused && !engine.bRefusalTold.exchange(true)) {
    engine.onHubRefused(*found.refused);
  }
  return slot.store_if_empty(std::move(found.handle));
}

void EndEngine(Engine& engine) {
  engine.bEnded = true;
  // A change as far as the waits can tell: each waiting worker looks at the end and goes.
  if (engine.busChanges) engine.busChanges->Announce();
}

uint32_t WaitForBusChange(Engine& engine, uint32_t pauseMs, uint32_t quietMs) {
  if (engine.bEnded) return 1;
  const auto pause = platform::Scaled(pauseMs);
  platform::BusChanges* const changes = engine.busChanges.get();
  if (changes == nullptr || !changes->Active()) {
    platform::Pause(pauseMs);
    return 1;
  }
  const BusLook::Seen last = engine.busLook.Last();
  const auto bound = last.nothing ? std::max(pause, platform::Scaled(quietMs)) : pause;
  const auto start = std::chrono::steady_clock::now();
  changes->WaitPast(last.count, bound);
  if (pause.count() <= 0) return 1;
  return static_cast<uint32_t>((std::chrono::steady_clock::now() - start) / pause);
}

void EmptyThreeSlots(UpdateContext& ctx) {
  ctx.hStatusDev.store(nullptr);
  ctx.hCommandDev.store(nullptr);
  ctx.hFinishDev.store(nullptr);
}

}  // namespace qx::engine
