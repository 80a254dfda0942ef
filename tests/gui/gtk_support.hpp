// Support for the tests of the GTK dialog: an X display (a private Xvfb when DISPLAY is not
// set), user input put into GDK's event queue as the X server would deliver it, the dialog run
// with a driver thread beside it (support/dialog_driver.hpp), and where to keep screenshots.
#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/dialog/dialog.hpp"
#include "platform/dialog/dialog_gtk.hpp"
#include "support/dialog_driver.hpp"

namespace qx::test {

// All on the UI thread. Each puts events into GDK's queue and returns; the main loop delivers
// them next, before any posted message or worker's call that is queued behind.
// A left click in the middle of a push button: pointer press and release on its input window.
void ClickButton(GtkWidget* button);
// A key press and release on the toplevel `window`, with modifier `state`.
void PressKey(GtkWidget* window, guint keyval, GdkModifierType state = GdkModifierType(0));
// What the window manager sends for the title bar's close button or Alt+F4.
void RequestDelete(GtkWidget* window);

// Runs `fn` on the dialog's UI thread from the driver and returns its result.
template <typename Fn>
auto OnUi(platform::GtkDialog& dialog, Fn fn) -> decltype(fn()) {
  decltype(fn()) result{};
  dialog.RunOnUiThread([&] { result = fn(); });
  return result;
}

// Where screenshots go: QX_ARTIFACTS_DIR, else artifacts/ in the build tree (next to tests/).
std::filesystem::path ArtifactsDir();
// Saves a screenshot of the running dialog (from the driver) and prints its path.
void SaveScreenshot(platform::GtkDialog& dialog, const std::string& name);

}  // namespace qx::test
