/*
 * Plays a recording against the whole program and collects how the run ended. A departure from the
 * recording ends either wait early, so a run that has gone wrong does not use up its time bound.
 */
#include "support/engine_replay.hpp"

#include <memory>
#include <span>

#include "device/reports.hpp"
#include "res/dialog_template.hpp"
#include "res/resource_ids.hpp"
#include "sim/replay_bus.hpp"
#include "support/dialog_headless.hpp"
#include "support/engine_harness.hpp"
#include "ui/main_dialog.hpp"

namespace qx::test {

using engine::StatusView;

EngineReplay ReplayOnEngine(const std::string& file, std::vector<uint8_t> image, bool pressUpdate,
                            std::chrono::milliseconds bound) {
  EngineReplay result;
  ScaledPauses pauses;
  std::shared_ptr<sim::ReplayBus> bus = sim::LoadReplay(file, result.departure);
  if (!bus) return result;
  result.loaded = true;
  // The locator hands out a span into these bytes, so it shares ownership of them for as long as
  // the program keeps it.
  auto bytes = std::make_shared<const std::vector<uint8_t>>(std::move(image));
  auto dialog = platform::MakeHeadlessDialog();
  auto program = std::make_unique<ui::CQuibexUpdateAPDlg>(
      dialog, bus, [bytes] { return std::span<const uint8_t>(*bytes); }, 0x0409,
      engine::SystemPorts{nullptr, nullptr, platform::MakeProcessHubLocks()});
  const auto shown = [&] { return program->engine().panel.Shown(); };
  if (dialog->Start(res::MainDialogTemplate(), *program, bound)) {
    const bool greeted = dialog->WaitUntil(
        [&] {
          return !bus->Departure().empty() ||
                 (shown() == StatusView::Connecting && dialog->IsControlEnabled(res::IDC_UPDATE) &&
                  dialog->GetControlText(res::IDC_FW_VERSION) != device::NO_VERSION_TEXT);
        },
        bound);
    // The first wait also succeeds on a departure, so that is ruled out again before Update is
    // pressed.
    if (greeted && pressUpdate && bus->Departure().empty()) {
      dialog->Click(res::IDC_UPDATE);
      dialog->WaitUntil(
          [&] {
            return !bus->Departure().empty() || shown() == StatusView::Success ||
                   shown() == StatusView::Failed;
          },
          bound);
    }
  }
  // Taken before the dialog is ended, so these show the state the run itself reached.
  result.shown = shown();
  result.version = dialog->GetControlText(res::IDC_FW_VERSION);
  result.changes = dialog->DescribeChanges();
  dialog->EndAndJoin();
  // Finish comes after the join, when the UI thread has stopped, and replaces the departure text
  // with the final verdict.
  result.departure = bus->Finish();
  return result;
}

}  // namespace qx::test
