// The program's dialog as a Win32 dialog box under wine, on the simulated hub: detection, an
// update from the click to "Update successful" with every way of closing refused while the image
// is written, and the end on a close request; screenshots of the way go to artifacts/.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "device/reports.hpp"
#include "platform/dialog_win32.hpp"
#include "platform/thread.hpp"
#include "platform/win32.hpp"
#include "res/dialog_template.hpp"
#include "res/firmware.hpp"
#include "res/resource_ids.hpp"
#include "sim/sim_bus.hpp"
#include "sim/sim_hub.hpp"
#include "support/gated_bus.hpp"
#include "support/wait.hpp"
#include "ui/main_dialog.hpp"
#include "win32/win32_support.hpp"

namespace qx::ui {
namespace {

using namespace qx::res;
using qx::test::BlockGate;
using qx::test::CloseCounter;
using qx::test::Inspect;

constexpr std::chrono::milliseconds kUpdateBound{60000};

class MainDialogWin32Test : public ::testing::Test, protected qx::test::GatedHubRig {
 protected:
  static void SetUpTestSuite() { qx::test::InitCommonControlsOnce(); }

  // The program's dialog in the neutral language, on the gated simulated bus.
  int Run(const std::function<void()>& driver) {
    CQuibexUpdateAPDlg dlg(
        dialog_, GatedView(), [] { return EmbeddedFirmwareImage(); }, 0x0409);
    CloseCounter counter(dlg);
    closes_ = &counter;
    const int result =
        qx::test::RunDialogWithDriver(*dialog_, MainDialogTemplate(), counter, driver);
    closes_ = nullptr;
    return result;
  }

  HWND Window() { return static_cast<HWND>(dialog_->WindowHandle()); }
  HWND Control(int id) { return static_cast<HWND>(dialog_->ControlHandle(id)); }
  // Shown as the engine sees it, and as the system draws it.
  bool Shown(int labelId) {
    return dialog_->IsControlVisible(labelId) && Inspect(Control(labelId)).visible;
  }
  bool Running() { return dialog_->WindowHandle() != nullptr; }

  std::shared_ptr<platform::Win32Dialog> dialog_ = platform::MakeWin32Dialog();
  CloseCounter* closes_ = nullptr;
};

// The smoke test: the dialog opens, shows Connecting for an attached hub, and ends on a close
// request.
TEST_F(MainDialogWin32Test, OpensShowsConnectingAndEndsOnClose) {
  const int result = Run([&] {
    QX_WAIT_UNTIL(Shown(IDC_ST_CONNECTING));
    EXPECT_EQ(Inspect(Control(IDC_ST_CONNECTING)).text, u"Connecting device\u2026");
    QX_WAIT_UNTIL(Inspect(Control(IDC_FW_VERSION)).text == device::FormatVersionText(0x01, 0x10));
    // Start-up moved every status label off the top edge into one of the two boxes.
    for (int id : {IDC_ST_SUCCESS, IDC_ST_INVALID, IDC_ST_FAILED, IDC_ST_PROGMODE, IDC_ST_UPDATING,
                   IDC_ST_CONNECTING, IDC_ST_DETECTING}) {
      const platform::PixelRect rect = Inspect(Control(id)).rect;
      EXPECT_TRUE(rect.y == 57 || rect.y == 47) << id << " at y " << rect.y;
      EXPECT_EQ(rect.x, 40) << id;
    }
    // Start-up gave the dialog its big and small icon.
    EXPECT_NE(SendMessageW(Window(), WM_GETICON, ICON_BIG, 0), 0);
    EXPECT_NE(SendMessageW(Window(), WM_GETICON, ICON_SMALL, 0), 0);
    qx::test::SaveScreenshot(*dialog_, "win32-1-connecting.bmp");
    PostMessageW(Window(), WM_CLOSE, 0, 0);
    QX_WAIT_UNTIL(!Running());
  });
  EXPECT_EQ(result, IDCANCEL);
}

TEST_F(MainDialogWin32Test, UpdatesTheHubAndRefusesToCloseWhileUpdating) {
  const std::u16string newVersion = device::FormatVersionText(0x01, 0x20);
  const int result = Run([&] {
    QX_WAIT_UNTIL(Shown(IDC_ST_CONNECTING));
    QX_WAIT_UNTIL(Inspect(Control(IDC_UPDATE)).enabled);

    // Update: hold the writer a fifth of the way through the image.
    gate_->HoldAt(200);
    SendMessageW(Control(IDC_UPDATE), BM_CLICK, 0, 0);
    QX_WAIT_UNTIL(Shown(IDC_ST_UPDATING) && gate_->Holding());
    EXPECT_FALSE(Inspect(Control(IDC_UPDATE)).enabled);
    EXPECT_GT(SendMessageW(Control(IDC_PROGRESS), PBM_GETPOS, 0, 0), 0);
    EXPECT_EQ(Inspect(Control(IDC_ST_UPDATING)).text,
              u"Updating\u2026..please do NOT remove device");
    qx::test::SaveScreenshot(*dialog_, "win32-2-updating.bmp");

    // Every way of closing reaches the dialog and is refused while the image is written.
    SendMessageW(Window(), WM_CLOSE, 0, 0);
    SendMessageW(Window(), WM_SYSCOMMAND, SC_CLOSE, 0);
    PostMessageW(Window(), WM_KEYDOWN, VK_ESCAPE, 0);
    PostMessageW(Window(), WM_KEYDOWN, VK_RETURN, 0);  // the disabled Update button has no say
    QX_WAIT_UNTIL(closes_->requests.load() == 4 || !Running());
    ASSERT_TRUE(Running() && IsWindowVisible(Window()))
        << "a close request ended the dialog while Updating was shown";
    EXPECT_TRUE(Shown(IDC_ST_UPDATING));

    // The rest of the image, the result, the restart and the new version.
    gate_->Release();
    ASSERT_TRUE(qx::test::WaitUntil([&] { return Shown(IDC_ST_SUCCESS); }, "Update successful",
                                    kUpdateBound));
    EXPECT_EQ(Inspect(Control(IDC_ST_SUCCESS)).text, u"Update successful");
    EXPECT_EQ(SendMessageW(Control(IDC_PROGRESS), PBM_GETPOS, 0, 0), 100);
    QX_WAIT_UNTIL(Inspect(Control(IDC_FW_VERSION)).text == newVersion);
    EXPECT_TRUE(Inspect(Control(IDC_UPDATE)).enabled);
    EXPECT_TRUE(hub_.FlashHoldsExpectedImage());
    qx::test::SaveScreenshot(*dialog_, "win32-3-success.bmp");

    // Not updating any more: Esc ends the dialog.
    PostMessageW(Window(), WM_KEYDOWN, VK_ESCAPE, 0);
    QX_WAIT_UNTIL(!Running());
  });
  EXPECT_EQ(result, IDCANCEL);
}

}  // namespace
}  // namespace qx::ui
