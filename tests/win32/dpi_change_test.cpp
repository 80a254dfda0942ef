// The dialog moved to a monitor of another DPI: the system tells it with WM_DPICHANGED and a
// suggested window rectangle (wine never sends it, so the test does, as Windows would). The
// dialog takes that rectangle, the record of its client area and controls follows, and the
// client lays its texts out again, once, with the new sizes in view.
#include <gtest/gtest.h>

#include <atomic>

#include "platform/dialog/dialog_win32.hpp"
#include "platform/system/win32.hpp"
#include "res/dialog_template.hpp"
#include "res/resource_ids.hpp"
#include "support/recording_client.hpp"
#include "support/wait.hpp"
#include "win32/win32_support.hpp"

namespace qx::platform {
namespace {

TEST(Win32DpiChange, TheDialogTakesTheSuggestedRectangleAndTheClientLaysOutAgain) {
  test::InitCommonControlsOnce();
  const std::shared_ptr<Win32Dialog> dialog = MakeWin32Dialog(res::IDR_MAINFRAME);
  test::RecordingClient client;
  std::atomic<int> clientWidthSeen{0};
  client.onDpiChanged = [&] { clientWidthSeen = dialog->GetClientRect().width; };
  const auto window = [&] { return static_cast<HWND>(dialog->WindowHandle()); };

  test::RunDialogWithDriver(*dialog, res::MainDialogTemplate(), client, [&] {
    QX_WAIT_UNTIL(window() != nullptr && IsWindowVisible(window()));
    const PixelRect clientBefore = dialog->GetClientRect();
    RECT before{};
    GetWindowRect(window(), &before);
    // From 96 to 144 dots per inch: half as large again, where the system would put it.
    RECT suggested{before.left + 10, before.top + 20,
                   before.left + 10 + (before.right - before.left) * 3 / 2,
                   before.top + 20 + (before.bottom - before.top) * 3 / 2};
    dialog->RunOnUiThread([&] {
      SendMessageW(window(), WM_DPICHANGED, MAKEWPARAM(144, 144),
                   reinterpret_cast<LPARAM>(&suggested));
    });

    RECT after{};
    GetWindowRect(window(), &after);
    EXPECT_EQ(after.left, suggested.left);
    EXPECT_EQ(after.top, suggested.top);
    EXPECT_EQ(after.right, suggested.right);
    EXPECT_EQ(after.bottom, suggested.bottom);
    RECT realClient{};
    ::GetClientRect(window(), &realClient);
    EXPECT_GT(realClient.right, clientBefore.width);
    EXPECT_EQ(dialog->GetClientRect().width, realClient.right);
    EXPECT_EQ(dialog->GetClientRect().height, realClient.bottom);
    EXPECT_EQ(client.dpiChanges.load(), 1);
    EXPECT_EQ(clientWidthSeen.load(), realClient.right)
        << "the client laid out before the dialog knew its new size";
    // The record of each control is where the control really is.
    for (const ControlTemplate& control : res::MainDialogTemplate().controls) {
      const test::RealWindow real = test::Inspect(dialog->ControlHandle(control.id));
      EXPECT_EQ(dialog->GetControlRect(control.id), real.rect) << "control " << control.id;
    }
  });
}

}  // namespace
}  // namespace qx::platform
