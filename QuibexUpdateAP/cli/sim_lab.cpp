/*
 * Builds simulated hubs for a run, each given its versions, expected image, serial and chosen
 * faults before it joins the simulated bus. With no plug interval the constructor attaches them at
 * once; otherwise they stay detached until StartPlugging starts a thread that attaches them one by
 * one. The destructor stops and joins that thread, because it uses the hubs and the bus.
 */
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
               std::chrono::microseconds perReport, std::chrono::milliseconds plugApart)
    : simBus_(std::make_shared<sim::SimBus>()), plugApart_(plugApart) {
  bus_ = perReport.count() > 0 ? sim::MakePacedBus(simBus_, perReport) : simBus_;
  for (int k = 1; k <= count; ++k) {
    auto hub = std::make_unique<sim::SimHub>();
    hub->SetMode(device::MODE_NORMAL);
    hub->SetVersion(kVersionBefore);
    hub->SetNewVersion(kVersionAfter);
    hub->SetExpectedImage(image);
    char serial[16];
    // Five letters, up to ten digits and the terminator just fill the 16 bytes.
    std::snprintf(serial, sizeof serial, "QXSIM%04d", k);
    hub->SetSerial(serial);
    if (perReport.count() > 0) {
      // The cast drops fractions of a millisecond: 1500 us becomes 1 ms, 900 us becomes 0.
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
          // Locked as this system shows it: Linux by the node's permissions, Windows by another
          // program's exclusive hold.
          if (platform::AccessDeniedIsPermission()) {
            hub->SetAccessDenied(true);
          } else {
            hub->SetHeldExclusively(true);
          }
          break;
      }
    }
    if (plugApart_.count() == 0) hub->Attach(simBus_);
    hubs_.push_back(std::move(hub));
  }
}

SimLab::~SimLab() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex, or the plugger could check the flag, miss the notify and wait out its
    // interval.
    stopping_ = true;
  }
  stopCv_.notify_all();
  if (plugger_.joinable()) plugger_.join();
}

void SimLab::StartPlugging() {
  if (plugApart_.count() == 0 || plugger_.joinable()) return;
  plugger_ = std::thread([this] {
    for (std::size_t k = 0; k < hubs_.size(); ++k) {
      std::unique_lock lock(mutex_);
      // True means a stop was asked for; a timeout means hub k is due. At 200 ms apart, hubs
      // attach after about 200, 400 and 600 ms.
      if (stopCv_.wait_for(lock, plugApart_, [this] { return stopping_; })) return;
      lock.unlock();
      hubs_[k]->Attach(simBus_);
    }
  });
}

}  // namespace qx::cli
