// The program on Linux: the main dialog in GTK on the system's hidraw devices. Built with
// QX_DEMO, the demo instead: the same dialog and engine updating a simulated hub, so that
// detection, the progress bar and the success can be watched without the device.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "device/trace_bus.hpp"
#include "platform/dialog/dialog_gtk.hpp"
#include "platform/hid/hid.hpp"
#include "platform/system/hub_lock.hpp"
#include "platform/system/power.hpp"
#include "res/app_icon.hpp"
#include "res/firmware.hpp"
#include "sim/demo_hub.hpp"
#include "ui/main_dialog.hpp"
#include "ui/system_program.hpp"
#include "version.hpp"

int main() {
  // The program takes no command line; GTK gets none either.
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fputs("QuibexUpdateAP: no display to show the dialog on\n", stderr);
    return EXIT_FAILURE;
  }

#ifdef QX_DEMO
  std::shared_ptr<qx::platform::HidBus> bus =
      qx::sim::MakeDemoBus(qx::res::EmbeddedFirmwareImage());
  // QUIBEXUPDATEAP_TRACE=FILE: every report to and from the hub goes to FILE as well.
  bus = qx::device::TraceFromEnvironment(std::move(bus), QX_VERSION_STRING);
  qx::engine::SystemPorts ports{qx::platform::MakeSystemSleepInhibitor(), nullptr,
                                qx::platform::MakeProcessHubLocks()};
#else
  qx::ui::SystemProgram system = qx::ui::AssembleSystemProgram(
      qx::platform::MakeSystemSleepInhibitor(), nullptr, QX_VERSION_STRING);
  std::shared_ptr<qx::platform::HidBus> bus = std::move(system.bus);
  qx::engine::SystemPorts ports = std::move(system.ports);
#endif
  qx::ui::CQuibexUpdateAPApp app(std::make_shared<qx::platform::GtkDialog>(&qx::res::AppIconPng),
                                 std::move(bus), std::move(ports));
  app.InitInstance();

  // The workers may be anywhere (a blocking read, a wait, a pause); they end with the process,
  // before any static destructor could pull something from under them.
  std::fflush(nullptr);
  std::_Exit(EXIT_SUCCESS);
}
