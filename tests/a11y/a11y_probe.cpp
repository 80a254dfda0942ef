// The program's dialog in GTK on a simulated hub, for the screen-reader test (atspi_test.py):
// the hub is plugged in and out by lines on standard input ("attach", "remove"), its first update
// succeeds and every later one fails (three failed writes of the first block). Once the first one
// has left the hub's flash programmed the probe arms that fault and says so on standard output
// ("armed"): the test presses Update a second time only after that line. Everything else, the
// Update button included, is left to the test, which drives the dialog through the accessibility
// bus as a screen reader's user would.
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/dialog/dialog_gtk.hpp"
#include "platform/system/thread.hpp"
#include "res/firmware.hpp"
#include "sim/demo_hub.hpp"
#include "sim/sim_bus.hpp"
#include "sim/sim_hub.hpp"
#include "ui/main_dialog.hpp"

int main() {
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fputs("a11y_probe: no display\n", stderr);
    return EXIT_FAILURE;
  }
  auto bus = std::make_shared<qx::sim::SimBus>();
  // Never freed: the workers use it until the process ends.
  auto* hub = new qx::sim::SimHub();
  hub->SetMode(1);
  hub->SetVersion({0x01, 0x10});
  hub->SetNewVersion({0x01, 0x20});
  hub->SetExpectedImage(qx::res::EmbeddedFirmwareImage());
  hub->SetReportDelay(std::chrono::milliseconds(1));
  hub->SetRecording(false);

  auto dialog = std::make_shared<qx::platform::GtkDialog>();
  qx::platform::StartWorker([hub, bus] {
    char line[64];
    while (std::fgets(line, sizeof line, stdin) != nullptr) {
      if (std::strncmp(line, "attach", 6) == 0) hub->Attach(bus);
      if (std::strncmp(line, "remove", 6) == 0) hub->Remove();
    }
  });
  qx::platform::StartWorker([hub] {
    // Once the first update has programmed the hub, the next one fails.
    while (!hub->WaitUntil([](const qx::sim::HubRecord& r) { return r.programmingsCompleted > 0; },
                           std::chrono::minutes(1))) {
    }
    hub->FailBlockWrite(0, 3);
    std::puts("armed");
    std::fflush(stdout);
  });
  qx::ui::CQuibexUpdateAPApp app(dialog, qx::sim::MakePacedBus(bus, std::chrono::milliseconds(1)));
  app.InitInstance();
  std::fflush(nullptr);
  std::_Exit(EXIT_SUCCESS);
}
