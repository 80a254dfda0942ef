#include "engine/device_io.hpp"

#include "device/discovery.hpp"

namespace qx::engine {

platform::IoResult SendCommand(DeviceSlot& slot, uint8_t opcode, uint8_t param1, uint8_t param2) {
  platform::HidHandle handle = slot.load();
  if (!handle) return platform::IoResult::Failure(ERROR_INVALID_HANDLE);
  const device::CommandReport report(opcode, param1, param2);
  return handle->Write(report.span());
}

platform::IoResult ReadReport(DeviceSlot& slot, device::InputReport& report) {
  platform::HidHandle handle = slot.load();
  if (!handle) return platform::IoResult::Failure(ERROR_INVALID_HANDLE);
  return handle->Read(report.span());
}

void FillIfEmpty(Engine& engine, DeviceSlot& slot) {
  if (!slot.load()) slot.store_if_empty(device::OpenTargetDevice(*engine.bus));
}

void EmptyThreeSlots(UpdateContext& ctx) {
  ctx.hStatusDev.store(nullptr);
  ctx.hCommandDev.store(nullptr);
  ctx.hFinishDev.store(nullptr);
}

}  // namespace qx::engine
