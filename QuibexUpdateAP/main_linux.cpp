// The program on Linux: the main dialog in GTK on the system's hidraw devices.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/dialog_gtk.hpp"
#include "platform/hid.hpp"
#include "res/app_icon.hpp"
#include "ui/main_dialog.hpp"

int main() {
  // The program takes no command line; GTK gets none either.
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fputs("QuibexUpdateAP: no display to show the dialog on\n", stderr);
    return EXIT_FAILURE;
  }

  qx::ui::CQuibexUpdateAPApp app(std::make_shared<qx::platform::GtkDialog>(&qx::res::AppIconPng),
                                 qx::platform::MakeSystemHidBus());
  app.InitInstance();

  // The workers may be anywhere (a blocking read, a wait, a pause); they end with the process,
  // before any static destructor could pull something from under them.
  std::fflush(nullptr);
  std::_Exit(EXIT_SUCCESS);
}
