// Input reports as the workers take them: the first byte picks the status reader, the result
// poller or the verifier, the rest is a sequence of 8-byte reports that a simulated device sends
// on the worker's handle. Once the worker has taken them all (or ended), the device leaves the
// bus and every worker must end. What each worker may show is checked against the reports.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "device/reports.hpp"
#include "engine/engine.hpp"
#include "platform/system/thread.hpp"
#include "res/dialog_template.hpp"
#include "sim/sim_bus.hpp"
#include "support/dialog_headless.hpp"
#include "ui/status_panel.hpp"

namespace {

using namespace qx;
using engine::StatusView;

class IgnoringClient final : public platform::DialogClient {
 public:
  void OnInitDialog() override {}
  void OnPostedMessage(uint32_t, uint32_t, uint32_t) override {}
  void OnClicked(int) override {}
  void OnCloseRequest(platform::CloseRequest) override {}
};

// Polls `done` for a generous while; a worker that never gets there is a hang: crash loudly.
template <typename Fn>
void WaitOrTrap(Fn done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) __builtin_trap();
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool scaled = [] {
    platform::SetPauseScale(1, 1000);
    return true;
  }();
  (void)scaled;
  if (size < 1) return 0;
  const int which = data[0] % 3;
  ++data;
  --size;

  auto bus = std::make_shared<sim::SimBus>();
  std::shared_ptr<sim::SimDevice> device = bus->Attach({});
  auto dialog = platform::MakeHeadlessDialog();
  IgnoringClient client;
  if (!dialog->Start(res::MainDialogTemplate(), client)) __builtin_trap();
  {
    auto eng = ui::MakeDialogEngine(dialog, bus, engine::ImageLocator{});
    eng->panel.HideAll();
    engine::UpdateContext& ctx = eng->ctx;
    engine::DeviceSlot& slot = which == 0 ? ctx.hStatusDev : ctx.hFinishDev;
    slot.store(bus->Open(device->path()).handle);
    const sim::HandleId handle = sim::IdOf(slot.load());

    // A version report proves the update only after a normal-mode report with no
    // programming-mode report since.
    bool normalMode = false;
    bool versionReport = false;
    for (size_t at = 0; at + 8 <= size; at += 8) {
      sim::InputBytes report;
      std::memcpy(report.data(), data + at, report.size());
      const bool mode = report[4] == qx::device::RSP_MODE || report[4] == qx::device::RSP_MODE_ALT;
      if (mode && report[7] == qx::device::MODE_PROGRAMMING) normalMode = false;
      if (mode && report[7] == qx::device::MODE_NORMAL) normalMode = true;
      versionReport = versionReport || (normalMode && report[4] == qx::device::RSP_VERSION);
      device->SendInput(report);
    }

    static constexpr engine::WorkerProc kProcs[] = {engine::StatusReaderProc,
                                                    engine::ResultPollerProc, engine::VerifierProc};
    platform::AutoResetEvent* const kEvents[] = {&ctx.evStatusStart, &ctx.evPollerStart,
                                                 &ctx.evVerifierStart};
    engine::StartWorker(*eng, kProcs[which]);
    kEvents[which]->Set();
    WaitOrTrap([&] {
      return eng->nLiveWorkers == 0 ||
             (device->QueuedInputCount(handle) == 0 && device->PendingReadCount() > 0);
    });
    device->Remove();
    WaitOrTrap([&] { return eng->nLiveWorkers == 0; });

    const StatusView shown = eng->panel.Shown();
    int labels = 0;
    for (StatusView view : engine::ALL_STATUS_VIEWS) labels += eng->panel.IsShown(view);
    if (labels > 1) __builtin_trap();
    switch (which) {
      case 0:  // the reader never claims an update
        if (shown == StatusView::Success || shown == StatusView::Updating) __builtin_trap();
        break;
      case 1:  // the poller never shows Success; the verifier does that
        if (shown == StatusView::Success) __builtin_trap();
        break;
      case 2:  // the verifier: success exactly when a version report came from normal mode
        if ((shown == StatusView::Success) != versionReport) __builtin_trap();
        break;
    }
  }
  dialog->EndAndJoin();
  return 0;
}
