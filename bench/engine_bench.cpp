// What the engine costs on top of the device: per written block, from attach to Connecting, and
// while it watches for a hub that is not there. All on the simulated hub and the headless
// dialog, whose round trips between threads are real.
//
//   cmake --preset bench && cmake --build --preset bench && ./build-bench/bench/qx_bench
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "device/discovery.hpp"
#include "device/reports.hpp"
#include "engine/engine.hpp"
#include "res/dialog_template.hpp"
#include "res/firmware.hpp"
#include "res/resource_ids.hpp"
#include "sim/demo_hub.hpp"
#include "sim/forwarding_bus.hpp"
#include "sim/sim_bus.hpp"
#include "sim/sim_hub.hpp"
#include "support/dialog_headless.hpp"
#include "support/hub_checks.hpp"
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
  platform::HidHandle handle = test::OpenTargetDevice(*bus);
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
  engine->ctx.hCommandDev = test::OpenTargetDevice(*bus);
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

// Every time a thread of the process went to sleep and was woken again, ended threads included.
double VoluntarySwitches() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_nvcsw);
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
  // Past start-up and into the steady retry cycles, and past the presence monitor's miss limit
  // (Detecting shown by it, about 3.2 s), which a wait for the bus may end with one wake-up.
  std::this_thread::sleep_for(std::chrono::milliseconds(4000));
  for (auto _ : state) {
    const double cpu0 = CpuSeconds();
    const double switches0 = VoluntarySwitches();
    const uint64_t enumerations0 = bus->EnumerateCalls();
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(wall);
    state.counters["core_percent"] = 100.0 * (CpuSeconds() - cpu0) / wall;
    state.counters["enumerations_per_s"] = double(bus->EnumerateCalls() - enumerations0) / wall;
    // Less this thread's own sleep: one switch.
    state.counters["wakeups_per_s"] = (VoluntarySwitches() - switches0 - 1) / wall;
  }
  dialog->EndAndJoin();
}
BENCHMARK(BM_WatchingWithoutHub)
    ->Arg(0)
    ->Arg(8)
    ->Unit(benchmark::kSecond)
    ->UseManualTime()
    ->Iterations(1);

// What the engine adds per block to the device's own time, for images of range(0) bytes: the
// writer's pass (with its label, progress positions and final post, the headless dialog's UI
// thread taking the positions) against a plain loop writing the same blocks to the same device,
// both measured in every iteration, in turn.
void BM_EngineOverheadPerBlock(benchmark::State& state) {
  const std::size_t size = std::size_t(state.range(0));
  std::vector<uint8_t> image(size);
  for (std::size_t i = 0; i < size; ++i) image[i] = uint8_t(i * 7 + 3);
  auto bus = std::make_shared<sim::SimBus>();
  auto hub = std::make_shared<sim::SimHub>();
  hub->SetRecording(false);
  hub->SetMode(device::MODE_PROGRAMMING);
  hub->SetExpectedImage(image);
  hub->Attach(bus);
  auto dialog = platform::MakeHeadlessDialog();
  IdleClient client;
  dialog->Start(res::MainDialogTemplate(), client);
  auto engine = ui::MakeDialogEngine(dialog, bus, nullptr);
  platform::HidHandle handle = test::OpenTargetDevice(*bus);
  engine->ctx.hCommandDev = test::OpenTargetDevice(*bus);
  engine->ctx.pImage = image.data();
  engine->ctx.cbImage = uint32_t(size);
  engine->ctx.bFinishIdle = 1;
  engine::StartWorker(*engine, engine::BlockWriterProc);
  const uint32_t blocks = device::BlockCount(uint32_t(size));
  double overheadSum = 0;
  double plainSum = 0;
  for (auto _ : state) {
    device::BlockReport report;
    report.Prepare();
    auto start = Clock::now();
    for (uint32_t k = 0; k < blocks; ++k) {
      report.SetBlock(image, k);
      benchmark::DoNotOptimize(handle->Write(report.span()));
    }
    const double plain = std::chrono::duration<double>(Clock::now() - start).count();

    engine->panel.SetProgress(0);
    const int posts = client.posts;
    start = Clock::now();
    engine->ctx.evWriterGo.Set();
    while (client.posts == posts) std::this_thread::yield();
    const double pass = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(pass);
    overheadSum += pass - plain;
    plainSum += plain;
  }
  const double n = double(state.iterations()) * blocks;
  state.counters["blocks"] = blocks;
  state.counters["overhead_us_per_block"] = overheadSum / n * 1e6;
  state.counters["device_us_per_block"] = plainSum / n * 1e6;
  dialog->EndAndJoin();
}
BENCHMARK(BM_EngineOverheadPerBlock)
    ->Arg(1024)
    ->Arg(8192)
    ->Arg(29121)
    ->Arg(53248)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(1.0);

// The whole program at real pace on a hub that answers 1 ms after each report and leaves the
// bus for range(0) ms on every change of mode, as real hubs do: the click to the first block
// (the hub goes into programming mode and comes back), and the last block to Success (the
// result, the 100 ms the hub is given to restart, and its return).
void BM_UpdateWithHubAway(benchmark::State& state) {
  platform::SetPauseScale(1, 1);
  const auto away = std::chrono::milliseconds(state.range(0));
  const auto image = res::EmbeddedFirmwareImage();
  const uint16_t lastAddress =
      uint16_t(0x3000 + (device::BlockCount(uint32_t(image.size())) - 1) * 32);
  auto simBus = std::make_shared<sim::SimBus>();
  sim::SimHub hub;
  hub.SetRecording(false);
  hub.SetExpectedImage(image);
  hub.SetReportDelay(std::chrono::milliseconds(1));
  hub.SetModeChange(sim::ModeChange::LeaveBus(away));
  std::mutex mutex;
  Clock::time_point firstBlock{}, lastBlock{};
  // The first and last block of each update stamped as they leave the program: after the
  // paced bus's pause, as the hub is handed them.
  auto stamped = std::make_shared<sim::ForwardingBus>(simBus, [&](platform::OutputReport report) {
    if (report[4] != device::OP_WRITE_BLOCK) return;
    // Bytes 6 and 7 of a block report hold its address, high byte first.
    const auto address = uint16_t(report[6] << 8 | report[7]);
    std::lock_guard lock(mutex);
    if (address == 0x3000) firstBlock = Clock::now();
    if (address == lastAddress) lastBlock = Clock::now();
  });
  auto bus = sim::MakePacedBus(stamped, std::chrono::milliseconds(1));
  hub.Attach(simBus);
  auto dialog = platform::MakeHeadlessDialog();
  ui::CQuibexUpdateAPDlg program(
      dialog, bus, [] { return res::EmbeddedFirmwareImage(); }, 0x0409);
  dialog->Start(res::MainDialogTemplate(), program);
  auto& panel = program.engine().panel;
  const auto ready = [&] {
    return dialog->WaitUntil(
        [&] {
          return (panel.IsShown(engine::StatusView::Connecting) ||
                  panel.IsShown(engine::StatusView::Success)) &&
                 panel.IsUpdateEnabled() && program.engine().ctx.bStatusEnded == 0;
        },
        std::chrono::seconds(30));
  };
  double clickSum = 0, clickWorst = 0, finishSum = 0, finishWorst = 0;
  for (auto _ : state) {
    if (!ready()) state.SkipWithError("the hub never connected");
    // Let the greeting's reports settle.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    {
      std::lock_guard lock(mutex);
      firstBlock = lastBlock = {};
    }
    const auto click = Clock::now();
    dialog->Click(res::IDC_UPDATE);
    if (!dialog->WaitUntil(
            [&] {
              return panel.IsShown(engine::StatusView::Success) && lastBlock != Clock::time_point{};
            },
            std::chrono::seconds(60))) {
      state.SkipWithError("never showed Success");
      break;
    }
    const auto success = Clock::now();
    std::lock_guard lock(mutex);
    const double toFirst = std::chrono::duration<double, std::milli>(firstBlock - click).count();
    const double toSuccess = std::chrono::duration<double, std::milli>(success - lastBlock).count();
    state.SetIterationTime(std::chrono::duration<double>(success - click).count());
    clickSum += toFirst;
    finishSum += toSuccess;
    clickWorst = std::max(clickWorst, toFirst);
    finishWorst = std::max(finishWorst, toSuccess);
  }
  const double n = double(state.iterations());
  state.counters["away_ms"] = double(away.count());
  state.counters["click_to_first_block_ms"] = clickSum / n;
  state.counters["click_to_first_block_worst_ms"] = clickWorst;
  state.counters["last_block_to_success_ms"] = finishSum / n;
  state.counters["last_block_to_success_worst_ms"] = finishWorst;
  dialog->EndAndJoin();
}
BENCHMARK(BM_UpdateWithHubAway)
    ->Arg(150)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);

}  // namespace
}  // namespace qx

BENCHMARK_MAIN();
