#include "sim/demo_hub.hpp"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/thread.hpp"
#include "res/firmware.hpp"
#include "sim/sim_bus.hpp"
#include "sim/sim_hub.hpp"

namespace qx::sim {
namespace {

constexpr auto kReportTime = std::chrono::milliseconds(1);
// The hub is plugged in this long after the dialog comes up, so that "Detecting…" can be seen.
constexpr uint32_t kPlugInAfterMs = 1500;

class PacedDevice final : public platform::HidDevice {
 public:
  PacedDevice(platform::HidHandle inner, std::chrono::microseconds perReport)
      : inner_(std::move(inner)), perReport_(perReport) {}
  bool GetAttributes(platform::HidAttributes& attrs) override {
    return inner_->GetAttributes(attrs);
  }
  platform::HidStatus Write(platform::OutputReport report) override {
    std::this_thread::sleep_for(perReport_);
    return inner_->Write(report);
  }
  platform::HidStatus Read(platform::InputReportBuffer report,
                           std::chrono::milliseconds timeout) override {
    return inner_->Read(report, timeout);
  }

 private:
  platform::HidHandle inner_;
  std::chrono::microseconds perReport_;
};

class PacedBus final : public platform::HidBus {
 public:
  PacedBus(std::shared_ptr<platform::HidBus> inner, std::chrono::microseconds perReport)
      : inner_(std::move(inner)), perReport_(perReport) {}
  std::vector<platform::HidInterfaceInfo> Enumerate() override { return inner_->Enumerate(); }
  platform::HidOpenResult Open(const std::string& path) override {
    platform::HidOpenResult opened = inner_->Open(path);
    if (opened.handle) {
      opened.handle = std::make_shared<PacedDevice>(std::move(opened.handle), perReport_);
    }
    return opened;
  }
  std::shared_ptr<platform::BusChanges> Changes() override { return inner_->Changes(); }

 private:
  std::shared_ptr<platform::HidBus> inner_;
  std::chrono::microseconds perReport_;
};

}  // namespace

std::shared_ptr<platform::HidBus> MakeDemoBus() {
  auto bus = std::make_shared<SimBus>();
  auto* hub = new SimHub();
  hub->SetMode(1);
  hub->SetVersion({0x01, 0x10});
  hub->SetNewVersion({0x01, 0x20});
  hub->SetExpectedImage(res::EmbeddedFirmwareImage());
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
  return std::make_shared<PacedBus>(std::move(bus), perReport);
}

}  // namespace qx::sim
