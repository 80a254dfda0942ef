// What the engine costs on top of the device: per written block, from attach to Connecting, and
// while it watches for a hub that is not there. All on the simulated hub and the headless
// dialog, whose round trips between threads are real.
//
//   cmake --preset bench && cmake --build --preset bench && ./build-bench/bench/qx_bench
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "device/discovery.hpp"
#include "device/reports.hpp"
#include "engine/engine.hpp"
#include "res/dialog_template.hpp"
#include "res/firmware.hpp"
#include "sim/sim_bus.hpp"
#include "sim/sim_hub.hpp"
#include "support/dialog_headless.hpp"
#include "ui/main_dialog.hpp"
#include "ui/status_panel.hpp"

namespace qx {
namespace {

using Clock = std::chrono::steady_clock;

// Leaves every posted message unhandled: the writer's pass is measured alone.
class IdleClient final : public platform::DialogClient {
 public:
  void OnInitDialog() override {}
  void OnPostedMessage(uint32_t, uint32_t, uint32_t) override { ++posts; }
  void OnClicked(int) override {}
  void OnCloseRequest(platform::CloseRequest) override {}
  std::atomic<int> posts{0};
};

std::shared_ptr<sim::SimHub> ProgrammingHub(const std::shared_ptr<sim::SimBus>& bus) {
  auto hub = std::make_shared<sim::SimHub>();
  hub->SetRecording(false);
  hub->SetMode(device::MODE_PROGRAMMING);
  hub->SetExpectedImage(res::EmbeddedFirmwareImage());
  hub->Attach(bus);
  return hub;
}

// The device alone: the image's 911 block reports written one after the other.
void BM_PlainWriteLoop(benchmark::State& state) {
  auto bus = std::make_shared<sim::SimBus>();
  auto hub = ProgrammingHub(bus);
  platform::HidHandle handle = device::OpenTargetDevice(*bus);
  const auto image = res::EmbeddedFirmwareImage();
  const uint32_t blocks = device::BlockCount(uint32_t(image.size()));
  device::BlockReport report;
  for (auto _ : state) {
    report.Prepare();
    for (uint32_t k = 0; k < blocks; ++k) {
      report.SetBlock(image, k);
      benchmark::DoNotOptimize(handle->Write(report.span()));
    }
  }
  state.SetItemsProcessed(int64_t(blocks) * state.iterations());
}
BENCHMARK(BM_PlainWriteLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

// One whole writing pass of the block writer on the same device, with its label, progress
// positions and final post: from the release to the poller request.
void BM_WriterPass(benchmark::State& state) {
  auto bus = std::make_shared<sim::SimBus>();
  auto hub = ProgrammingHub(bus);
  auto dialog = platform::MakeHeadlessDialog();
  IdleClient client;
  dialog->Start(res::MainDialogTemplate(), client);
  auto engine = ui::MakeDialogEngine(dialog, bus, nullptr);
  const auto image = res::EmbeddedFirmwareImage();
  engine->ctx.hCommandDev = device::OpenTargetDevice(*bus);
  engine->ctx.pImage = image.data();
  engine->ctx.cbImage = uint32_t(image.size());
  engine->ctx.bFinishIdle = 1;
  engine::StartWorker(*engine, engine::BlockWriterProc);
  const uint64_t tripsBefore = dialog->RoundTrips();
  for (auto _ : state) {
    // Each pass starts from 0, like a new update.
    engine->panel.SetProgress(0);
    const int posts = client.posts;
    const auto start = Clock::now();
    engine->ctx.evWriterGo.Set();
    while (client.posts == posts) std::this_thread::yield();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  const uint32_t blocks = device::BlockCount(uint32_t(image.size()));
  state.counters["round_trips_per_pass"] =
      double(dialog->RoundTrips() - tripsBefore) / double(state.iterations());
  state.SetItemsProcessed(int64_t(blocks) * state.iterations());
  dialog->EndAndJoin();
}
BENCHMARK(BM_WriterPass)->Unit(benchmark::kMillisecond)->UseManualTime();

// The whole program at real pace, no hub at start-up (Detecting), then the hub is plugged in:
// the time until Connecting is shown. The hub is pulled again between iterations.
void BM_AttachToConnecting(benchmark::State& state) {
  platform::SetPauseScale(1, 1);
  auto bus = std::make_shared<sim::SimBus>();
  sim::SimHub hub;
  hub.SetRecording(false);
  auto dialog = platform::MakeHeadlessDialog();
  ui::CQuibexUpdateAPDlg program(
      dialog, bus, [] { return res::EmbeddedFirmwareImage(); }, 0x0409);
  dialog->Start(res::MainDialogTemplate(), program);
  auto& panel = program.engine().panel;
  auto shown = [&](engine::StatusView view) {
    return dialog->WaitUntil([&] { return panel.IsShown(view); }, std::chrono::seconds(30));
  };
  shown(engine::StatusView::Detecting);
  double worst = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    hub.Attach(bus);
    if (!shown(engine::StatusView::Connecting)) state.SkipWithError("never showed Connecting");
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    worst = std::max(worst, seconds);
    state.SetIterationTime(seconds);
    hub.Remove();
    if (!shown(engine::StatusView::Detecting)) state.SkipWithError("never showed Detecting");
  }
  state.counters["worst_ms"] = worst * 1000;
  dialog->EndAndJoin();
}
BENCHMARK(BM_AttachToConnecting)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The whole program at real pace with no hub, on a bus holding `range(0)` other HID devices
// (keyboards, mice, ...): the share of one core it uses while it keeps looking.
void BM_WatchingWithoutHub(benchmark::State& state) {
  platform::SetPauseScale(1, 1);
  auto bus = std::make_shared<sim::SimBus>();
  for (int i = 0; i < state.range(0); ++i) {
    sim::DeviceSetup other;
    other.vendorId = uint16_t(0x1000 + i);
    other.productId = 0x0001;
    bus->Attach(other);
  }
  auto dialog = platform::MakeHeadlessDialog();
  ui::CQuibexUpdateAPDlg program(
      dialog, bus, [] { return res::EmbeddedFirmwareImage(); }, 0x0409);
  dialog->Start(res::MainDialogTemplate(), program);
  // Past start-up and into the steady retry cycles.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  for (auto _ : state) {
    const double cpu0 = CpuSeconds();
    const uint64_t enumerations0 = bus->EnumerateCalls();
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(wall);
    state.counters["core_percent"] = 100.0 * (CpuSeconds() - cpu0) / wall;
    state.counters["enumerations_per_s"] = double(bus->EnumerateCalls() - enumerations0) / wall;
  }
  dialog->EndAndJoin();
}
BENCHMARK(BM_WatchingWithoutHub)
    ->Arg(0)
    ->Arg(8)
    ->Unit(benchmark::kSecond)
    ->UseManualTime()
    ->Iterations(1);

}  // namespace
}  // namespace qx

BENCHMARK_MAIN();
