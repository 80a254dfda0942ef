// The demo on Windows: the real dialog and engine updating a simulated hub, so that detection,
// the progress bar and the success can be watched without the device.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/dialog_win32.hpp"
#include "res/firmware.hpp"
#include "sim/sim_bus.hpp"
#include "sim/sim_hub.hpp"
#include "ui/main_dialog.hpp"

// Last: its macros would rename names in our headers (see there).
#include "platform/win32.hpp"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  INITCOMMONCONTROLSEX classes{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
  InitCommonControlsEx(&classes);

  // A hub in normal mode with V01.1 that reports V01.2 once it holds the program's own image,
  // answering each report a millisecond late as a device on a real bus would. Never freed: the
  // workers use it until the process ends.
  auto bus = std::make_shared<qx::sim::SimBus>();
  auto* hub = new qx::sim::SimHub();
  hub->SetMode(1);
  hub->SetVersion({0x01, 0x10});
  hub->SetNewVersion({0x01, 0x20});
  hub->SetExpectedImage(qx::res::EmbeddedFirmwareImage());
  hub->SetReportDelay(std::chrono::milliseconds(1));
  hub->SetRecording(false);
  hub->Attach(bus);

  qx::ui::CQuibexUpdateAPApp app(qx::platform::MakeWin32Dialog(), bus);
  app.InitInstance();

  std::fflush(nullptr);
  std::_Exit(EXIT_SUCCESS);
}
