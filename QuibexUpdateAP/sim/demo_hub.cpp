#include "sim/demo_hub.hpp"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/system/thread.hpp"
#include "sim/forwarding_bus.hpp"
#include "sim/sim_bus.hpp"
#include "sim/sim_hub.hpp"

namespace qx::sim {
namespace {

constexpr auto kReportTime = std::chrono::milliseconds(1);
// The hub is plugged in this long after the dialog comes up, so that "Detecting…" can be seen.
constexpr uint32_t kPlugInAfterMs = 1500;

}  // namespace

std::shared_ptr<platform::HidBus> MakeDemoBus(std::span<const uint8_t> image) {
  auto bus = std::make_shared<SimBus>();
  auto* hub = new SimHub();
  hub->SetMode(1);
  hub->SetVersion({0x01, 0x10});
  hub->SetNewVersion({0x01, 0x20});
  hub->SetExpectedImage(image);
  hub->SetSerial("QXDEMO0001");
  hub->SetReportDelay(kReportTime);
  hub->SetRecording(false);
  platform::StartWorker([hub, bus] {
    platform::Pause(kPlugInAfterMs);
    hub->Attach(bus);
  });
  return MakePacedBus(bus, kReportTime);
}

std::shared_ptr<platform::HidBus> MakePacedBus(std::shared_ptr<platform::HidBus> bus,
                                               std::chrono::microseconds perReport) {
  // Each report takes its time on the wire, as on a real hub.
  return std::make_shared<ForwardingBus>(std::move(bus), [perReport](platform::OutputReport) {
    std::this_thread::sleep_for(perReport);
  });
}

}  // namespace qx::sim
