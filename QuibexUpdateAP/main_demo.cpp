// The demo: the real dialog and engine updating a simulated hub, so that detection, the
// progress bar and the success can be watched without the device.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/dialog_gtk.hpp"
#include "res/app_icon.hpp"
#include "sim/demo_hub.hpp"
#include "ui/main_dialog.hpp"

int main() {
  // The program takes no command line; GTK gets none either.
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fputs("QuibexUpdateAP: no display to show the dialog on\n", stderr);
    return EXIT_FAILURE;
  }

  qx::ui::CQuibexUpdateAPApp app(std::make_shared<qx::platform::GtkDialog>(&qx::res::AppIconPng),
                                 qx::sim::MakeDemoBus());
  app.InitInstance();

  // The workers may be anywhere (a blocking read, a wait, a pause); they end with the process,
  // before any static destructor could pull something from under them.
  std::fflush(nullptr);
  std::_Exit(EXIT_SUCCESS);
}
