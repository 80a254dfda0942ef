#include "cli/sim_lab.hpp"

#include <cstdio>

#include "device/reports.hpp"
#include "sim/demo_hub.hpp"

namespace qx::cli {
namespace {

// Long enough that discovery sees the hub gone, as a real hub's re-enumeration is.
constexpr std::chrono::milliseconds kReplugAway{150};
constexpr sim::HubVersion kVersionBefore{0x01, 0x10};
// What a hub reports once it runs `image`.
constexpr sim::HubVersion kVersionAfter{0x01, 0x20};

}  // namespace

SimLab::SimLab(int count, std::span<const SimFaultOption> faults, std::span<const uint8_t> image,
               std::chrono::microseconds perReport)
    : simBus_(std::make_shared<sim::SimBus>()) {
  bus_ = perReport.count() > 0 ? sim::MakePacedBus(simBus_, perReport) : simBus_;
  for (int k = 1; k <= count; ++k) {
    auto hub = std::make_unique<sim::SimHub>();
    hub->SetMode(device::MODE_NORMAL);
    hub->SetVersion(kVersionBefore);
    hub->SetNewVersion(kVersionAfter);
    hub->SetExpectedImage(image);
    char serial[16];
    std::snprintf(serial, sizeof serial, "QXSIM%04d", k);
    hub->SetSerial(serial);
    if (perReport.count() > 0) {
      hub->SetReportDelay(std::chrono::duration_cast<std::chrono::milliseconds>(perReport));
    }
    for (const SimFaultOption& option : faults) {
      if (option.hub != k) continue;
      switch (option.fault) {
        case SimFault::Refuse:
          hub->SetResultOverride(0);
          break;
        case SimFault::Silent:
          hub->SetSilent(true);
          break;
        case SimFault::SilentAfterWrite:
          hub->LoseAnswerTo(device::OP_GET_RESULT, UINT32_MAX);
          break;
        case SimFault::ReplugNewPath:
          hub->SetModeChange(sim::ModeChange::LeaveBus(kReplugAway, true));
          break;
        case SimFault::UpToDate:
          hub->SetVersion(kVersionAfter);
          break;
        case SimFault::Locked:
#ifdef _WIN32
          hub->SetHeldExclusively(true);
#else
          hub->SetAccessDenied(true);
#endif
          break;
      }
    }
    hub->Attach(simBus_);
    hubs_.push_back(std::move(hub));
  }
}

}  // namespace qx::cli
