// The program on Windows: the main dialog as a Win32 dialog box on the system's HID interfaces.
#include <cstdio>
#include <cstdlib>

#include "platform/dialog_win32.hpp"
#include "platform/hid.hpp"
#include "platform/win32.hpp"
#include "ui/main_dialog.hpp"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // Registers the common control classes, among them "msctls_progress32" of the dialog template.
  INITCOMMONCONTROLSEX classes{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
  InitCommonControlsEx(&classes);

  qx::ui::CQuibexUpdateAPApp app(qx::platform::MakeWin32Dialog(), qx::platform::MakeSystemHidBus());
  app.InitInstance();

  // The workers may be anywhere (a blocking read, a wait, a pause); they end with the process,
  // before any static destructor could pull something from under them.
  std::fflush(nullptr);
  std::_Exit(EXIT_SUCCESS);
}
