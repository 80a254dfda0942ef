// Engines on the headless dialog and the simulated bus: one worker at a time for the workers'
// own tests, and the whole program for scenarios. Pauses run at a fraction of real time.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <span>
#include <vector>

#include "engine/engine.hpp"
#include "platform/system/hub_lock.hpp"
#include "sim/sim_bus.hpp"
#include "sim/sim_hub.hpp"
#include "support/dialog_headless.hpp"
#include "support/fake_system.hpp"
#include "support/panel_log.hpp"
#include "ui/main_dialog.hpp"

namespace qx::test {

// Every engine pause runs at 1/`den` of real time while this lives.
class ScaledPauses {
 public:
  explicit ScaledPauses(uint32_t den = 20) { platform::SetPauseScale(1, den); }
  ~ScaledPauses() { platform::SetPauseScale(1, 1); }
};

// Hands posted messages to the engine's handlers only where a test asks for it, and otherwise
// leaves them in the headless dialog's record of handled input.
class RoutingClient final : public platform::DialogClient {
 public:
  explicit RoutingClient(engine::Engine& engine) : engine_(engine) {}

  bool routeDeviceCommands = false;
  bool routeEngineEvents = false;

  void OnInitDialog() override {}
  void OnPostedMessage(uint32_t message, uint32_t wParam, uint32_t lParam) override;
  void OnClicked(int controlId) override;
  void OnCloseRequest(platform::CloseRequest) override {}

 private:
  engine::Engine& engine_;
};

// One engine on a running headless dialog with all labels hidden, and a simulated bus. Nothing
// is started: a test fills the slots, starts the worker it looks at and plays the device.
class WorkerBench {
 public:
  explicit WorkerBench(engine::ImageLocator image = {});
  ~WorkerBench();

  // A new handle on the hub, as discovery finds it.
  platform::HidHandle Open();
  // Starts `proc` and releases it with `start`.
  void Run(engine::WorkerProc proc, platform::AutoResetEvent& start);
  // Waits until the worker that Run started has returned.
  bool WaitWorkerDone();
  bool WorkerDone() { return done_->load(); }
  // Runs `fn` on the UI thread, as the dispatcher and the Update request run.
  void OnUi(const std::function<void()>& fn);

  // The codes of the engine events and the selectors of the device commands posted so far.
  std::vector<uint32_t> PostedEvents();
  std::vector<uint32_t> PostedCommands();
  // Waits until `count` engine events were posted.
  bool WaitForEvents(size_t count);

  engine::StatusView Shown() { return engine->panel.Shown(); }
  // The panel's changes from the dialog's change `from` on, and what the panel shows now.
  std::vector<PanelChange> PanelChanges(size_t from = 0) {
    return ToPanelChanges(dialog->Changes(from));
  }
  std::u16string VersionText();
  int Progress();
  // Called on the UI thread with each change of the panel; an empty function removes it.
  void SetPanelObserver(std::function<void(const PanelChange&)> observer);

  ScaledPauses pauses;
  std::shared_ptr<sim::SimBus> bus = std::make_shared<sim::SimBus>();
  sim::SimHub hub;
  std::shared_ptr<platform::HeadlessDialog> dialog = platform::MakeHeadlessDialog();
  std::shared_ptr<engine::Engine> engine;
  engine::UpdateContext& ctx;
  std::unique_ptr<RoutingClient> client;

 private:
  std::shared_ptr<std::atomic<bool>> done_ = std::make_shared<std::atomic<bool>>(false);
};

// The whole program, headless, on the simulated bus with one hub.
class ProgramRun {
 public:
  explicit ProgramRun(engine::ImageLocator image = DefaultImage());
  ~ProgramRun();

  // Runs start-up and returns once the dialog is visible.
  void Start();
  // Attaches the hub, runs start-up and waits until the program has greeted the hub (Connecting,
  // V01.1) and offers the update (the template's Update button is enabled before that). Fails
  // the test otherwise.
  void StartGreeted();
  void ClickUpdate() { dialog->Click(res_IDC_UPDATE); }
  engine::StatusView Shown() { return program->engine().panel.Shown(); }
  std::u16string VersionText();
  int Progress();
  bool UpdateEnabled();
  // Waits until `view` is shown; fails the test naming what is shown instead.
  bool WaitForView(engine::StatusView view,
                   std::chrono::milliseconds bound = std::chrono::seconds(10));
  // No change of the log ever showed two labels at once.
  void ExpectAtMostOneLabelEverShown();

  static engine::ImageLocator DefaultImage();

  static constexpr int res_IDC_UPDATE = 1003;

  ScaledPauses pauses;
  std::shared_ptr<sim::SimBus> bus = std::make_shared<sim::SimBus>();
  sim::SimHub hub;
  std::shared_ptr<platform::HeadlessDialog> dialog = platform::MakeHeadlessDialog();
  // The system's sleep inhibitor and taskbar button as the program reaches them.
  std::shared_ptr<FakeSleepInhibitor> sleep = std::make_shared<FakeSleepInhibitor>();
  std::shared_ptr<FakeTaskbar> taskbar = std::make_shared<FakeTaskbar>();
  // The writer locks the program takes; a test takes one itself to play another program.
  std::shared_ptr<platform::HubLocks> locks = platform::MakeProcessHubLocks();
  std::unique_ptr<ui::CQuibexUpdateAPDlg> program;
};

}  // namespace qx::test
