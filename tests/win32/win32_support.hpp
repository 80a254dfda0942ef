// Support for the tests of the Windows backends under wine: the dialog run with a driver thread
// beside it (support/dialog_driver.hpp), the real windows' state as the system reports it, and
// screenshots.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "platform/dialog/dialog.hpp"
#include "platform/dialog/dialog_win32.hpp"
#include "support/dialog_driver.hpp"

namespace qx::test {

// Registers the common control classes once per process, as the program does at its start.
void InitCommonControlsOnce();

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
