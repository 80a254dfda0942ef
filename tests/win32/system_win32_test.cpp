// The Windows sleep inhibitor and taskbar button under wine: the execution state they set, and
// that the taskbar calls, which wine may not carry out, neither fail nor crash.
#include <gtest/gtest.h>

#include "platform/system/power.hpp"
#include "platform/system/power_win32.hpp"
#include "platform/system/taskbar_win32.hpp"
#include "platform/system/win32.hpp"
#include "res/dialog_template.hpp"
#include "support/recording_client.hpp"
#include "win32/win32_support.hpp"

namespace qx::platform {
namespace {

// The calling thread's execution state, left as it was (a call without ES_CONTINUOUS changes
// nothing lasting).
EXECUTION_STATE ThreadState() { return SetThreadExecutionState(ES_SYSTEM_REQUIRED); }

// Holding twice holds once: one Release lets the system sleep again.
TEST(Win32SleepInhibitor, HoldsTheSystemUntilReleased) {
  auto inhibitor = MakeSystemSleepInhibitor();
  inhibitor->Hold();
  inhibitor->Hold();
  const EXECUTION_STATE held = ThreadState();
  EXPECT_EQ(held & (ES_CONTINUOUS | ES_SYSTEM_REQUIRED), ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
  inhibitor->Release();
  EXPECT_EQ(ThreadState() & ES_SYSTEM_REQUIRED, 0u) << "still keeps the system awake";
  inhibitor->Release();
  EXPECT_EQ(ThreadState() & ES_SYSTEM_REQUIRED, 0u);
}

// Every state on the real dialog's button, from the UI thread, then the end: nothing fails,
// whether or not the system offers the taskbar list, and nothing is shown after the end.
TEST(Win32Taskbar, EveryStateOnTheDialogsButtonThenTheEnd) {
  qx::test::InitCommonControlsOnce();
  auto dialog = std::make_shared<Win32Dialog>();
  auto taskbar = MakeWin32Taskbar(dialog);
  taskbar->Show(TaskbarState::Normal, 10);  // no window yet: nothing to show it on
  test::RecordingClient client;
  bool ran = false;
  qx::test::RunDialogWithDriver(*dialog, res::MainDialogTemplate(), client, [&] {
    dialog->RunOnUiThread([&] {
      taskbar->Show(TaskbarState::Normal, 0);
      taskbar->Show(TaskbarState::Normal, 57);
      taskbar->Show(TaskbarState::Error, 57);
      taskbar->Show(TaskbarState::None, 0);
      taskbar->Show(TaskbarState::Normal, 99);
      taskbar->End();
      taskbar->End();
      taskbar->Show(TaskbarState::Normal, 100);
      ran = true;
    });
  });
  EXPECT_TRUE(ran);
}

// While the firmware is written the dialog turns the end of the session down (shutdown, restart,
// logging off); released, it lets it go. Holding before the window exists holds off sleep only.
TEST(Win32SleepInhibitor, HoldsOffTheEndOfTheSessionOnTheDialog) {
  qx::test::InitCommonControlsOnce();
  auto dialog = std::make_shared<Win32Dialog>();
  auto inhibitor = MakeWin32SleepInhibitor(dialog);
  test::RecordingClient client;
  LRESULT before = -1, held = -1, released = -1;
  qx::test::RunDialogWithDriver(*dialog, res::MainDialogTemplate(), client, [&] {
    dialog->RunOnUiThread([&] {
      const HWND window = static_cast<HWND>(dialog->WindowHandle());
      before = SendMessageW(window, WM_QUERYENDSESSION, 0, 0);
      inhibitor->Hold();
      held = SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
      inhibitor->Release();
      released = SendMessageW(window, WM_QUERYENDSESSION, 0, 0);
    });
  });
  EXPECT_NE(before, 0);
  EXPECT_EQ(held, 0) << "the session may end in the middle of the write";
  EXPECT_NE(released, 0);
}

}  // namespace
}  // namespace qx::platform
