// The demo on Windows: the real dialog and engine updating a simulated hub, so that detection,
// the progress bar and the success can be watched without the device.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/dialog_win32.hpp"
#include "platform/win32.hpp"
#include "sim/demo_hub.hpp"
#include "ui/main_dialog.hpp"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  INITCOMMONCONTROLSEX classes{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
  InitCommonControlsEx(&classes);

  qx::ui::CQuibexUpdateAPApp app(qx::platform::MakeWin32Dialog(), qx::sim::MakeDemoBus());
  app.InitInstance();

  std::fflush(nullptr);
  std::_Exit(EXIT_SUCCESS);
}
