// Support for the tests of the Windows backends under wine: a dialog run with a driver thread
// beside it, the real windows' state as the system reports it, and screenshots.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "platform/dialog/dialog.hpp"
#include "platform/dialog/dialog_win32.hpp"

namespace qx::test {

// Registers the common control classes once per process, as the program does at its start.
void InitCommonControlsOnce();

// Runs `tmpl` on `dialog` with `client` on this thread (the UI thread) while `driver` runs on a
// thread of its own. When the driver returns with the dialog still open, the dialog is ended
// with -2. Returns RunModal's result once both are done.
int RunDialogWithDriver(platform::Win32Dialog& dialog, const platform::DialogTemplate& tmpl,
                        platform::DialogClient& client, const std::function<void()>& driver);

// Runs `fn` on the dialog's UI thread from the driver and returns its result.
template <typename Fn>
auto OnUi(platform::Win32Dialog& dialog, Fn fn) -> decltype(fn()) {
  decltype(fn()) result{};
  dialog.RunOnUiThread([&] { result = fn(); });
  return result;
}

// What the system says about a real window (from any thread): shown (IsWindowVisible), enabled,
// its text, its rectangle in its parent's client coordinates.
struct RealWindow {
  bool visible = false;
  bool enabled = false;
  std::u16string text;
  platform::PixelRect rect;
};
RealWindow Inspect(void* window);

// Where screenshots go: QX_ARTIFACTS_DIR, else artifacts/ in the build tree (next to tests/).
std::filesystem::path ArtifactsDir();
// Saves the dialog's client area as a 24-bit BMP (from the driver) and prints its path.
void SaveScreenshot(platform::Win32Dialog& dialog, const std::string& name);

}  // namespace qx::test
