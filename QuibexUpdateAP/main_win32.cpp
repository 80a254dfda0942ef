// The program on Windows: the main dialog as a Win32 dialog box on the system's HID interfaces.
// Built with QX_DEMO, the demo instead: the same dialog and engine updating a simulated hub, so
// that detection, the progress bar and the success can be watched without the device.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "device/trace_bus.hpp"
#include "platform/dialog/dialog_win32.hpp"
#include "platform/hid/hid.hpp"
#include "platform/hid/hid_dll_win32.hpp"
#include "platform/system/hub_lock.hpp"
#include "platform/system/power.hpp"
#include "platform/system/power_win32.hpp"
#include "platform/system/taskbar_win32.hpp"
#include "platform/system/win32.hpp"
#include "res/firmware.hpp"
#include "res/resource_ids.hpp"
#include "sim/demo_hub.hpp"
#include "ui/main_dialog.hpp"
#include "ui/system_program.hpp"
#include "version.hpp"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // Before anything else is loaded: a DLL planted in the folder the program was started from
  // (a download folder) must never be picked up.
  qx::platform::win32::RestrictDllSearch();

#ifndef QX_DEMO
  if (qx::platform::win32::LoadHidDll() == nullptr) {
    MessageBoxW(nullptr,
                L"QuibexUpdateAP cannot start: the system's HID library (hid.dll) could not be "
                L"loaded from the Windows system folder.",
                L"QuibexUpdateAP", MB_OK | MB_ICONERROR);
    return EXIT_FAILURE;
  }
#endif

  // Registers the common control classes, among them "msctls_progress32" of the dialog template.
  INITCOMMONCONTROLSEX classes{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
  InitCommonControlsEx(&classes);

  const auto dialog = qx::platform::MakeWin32Dialog(qx::res::IDR_MAINFRAME);
#ifdef QX_DEMO
  // QUIBEXUPDATEAP_TRACE=FILE: every report to and from the hub goes to FILE as well.
  std::shared_ptr<qx::platform::HidBus> bus = qx::device::TraceFromEnvironment(
      qx::sim::MakeDemoBus(qx::res::EmbeddedFirmwareImage()), QX_VERSION_STRING);
  qx::engine::SystemPorts ports{qx::platform::MakeWin32SleepInhibitor(dialog),
                                qx::platform::MakeWin32Taskbar(dialog),
                                qx::platform::MakeProcessHubLocks()};
#else
  qx::ui::SystemProgram system =
      qx::ui::AssembleSystemProgram(qx::platform::MakeWin32SleepInhibitor(dialog),
                                    qx::platform::MakeWin32Taskbar(dialog), QX_VERSION_STRING);
  std::shared_ptr<qx::platform::HidBus> bus = std::move(system.bus);
  qx::engine::SystemPorts ports = std::move(system.ports);
#endif
  qx::ui::CQuibexUpdateAPApp app(dialog, std::move(bus), std::move(ports));
  app.InitInstance();

  // The workers may be anywhere (a blocking read, a wait, a pause); they end with the process,
  // before any static destructor could pull something from under them.
  std::fflush(nullptr);
  std::_Exit(EXIT_SUCCESS);
}
