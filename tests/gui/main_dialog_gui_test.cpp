// The program's dialog in GTK on a real X display, updating the simulated hub from detection to
// success as a user would see and drive it; screenshots of the way are kept under artifacts/.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "device/reports.hpp"
#include "engine/context.hpp"
#include "gui/gtk_support.hpp"
#include "platform/dialog_gtk.hpp"
#include "platform/thread.hpp"
#include "res/dialog_template.hpp"
#include "res/firmware.hpp"
#include "res/resource_ids.hpp"
#include "sim/sim_bus.hpp"
#include "sim/sim_hub.hpp"
#include "support/gated_bus.hpp"
#include "support/wait.hpp"
#include "ui/main_dialog.hpp"

namespace qx::ui {
namespace {

using namespace qx::res;
using qx::test::BlockGate;
using qx::test::CloseCounter;
using qx::test::OnUi;

constexpr std::chrono::milliseconds kUpdateBound{60000};
constexpr int IDCANCEL = 2;

class MainDialogGuiTest : public ::testing::Test, protected qx::test::GatedHubRig {
 protected:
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

  bool Shown(int labelId) { return dialog_->IsControlVisible(labelId); }

  std::shared_ptr<platform::GtkDialog> dialog_ = std::make_shared<platform::GtkDialog>();
  CloseCounter* closes_ = nullptr;
};

TEST_F(MainDialogGuiTest, UpdatesTheHubAndRefusesToCloseWhileUpdating) {
  const std::u16string oldVersion = device::FormatVersionText(0x01, 0x10);
  const std::u16string newVersion = device::FormatVersionText(0x01, 0x20);

  const int result = Run([&] {
    GtkWidget* window = OnUi(*dialog_, [&] { return dialog_->Window(); });
    GtkWidget* update = OnUi(*dialog_, [&] { return dialog_->ControlWidget(IDC_UPDATE); });

    // Detection: the hub in normal mode is connected and shows its version.
    QX_WAIT_UNTIL(Shown(IDC_ST_CONNECTING));
    QX_WAIT_UNTIL(dialog_->GetControlText(IDC_FW_VERSION) == oldVersion);
    QX_WAIT_UNTIL(dialog_->IsControlEnabled(IDC_UPDATE));
    EXPECT_EQ(dialog_->GetControlText(IDC_ST_CONNECTING), u"Connecting device\u2026");
    // Start-up moved every status label off the top edge into one of the two boxes, and the
    // shown one is drawn there.
    for (int id : {IDC_ST_SUCCESS, IDC_ST_INVALID, IDC_ST_FAILED, IDC_ST_PROGMODE, IDC_ST_UPDATING,
                   IDC_ST_CONNECTING, IDC_ST_DETECTING}) {
      const platform::PixelRect rect = dialog_->GetControlRect(id);
      EXPECT_TRUE(rect.y == 57 || rect.y == 47) << id << " at y " << rect.y;
    }
    const platform::PixelRect connecting = dialog_->GetControlRect(IDC_ST_CONNECTING);
    QX_WAIT_UNTIL(OnUi(*dialog_, [&] { return dialog_->AllocatedRect(IDC_ST_CONNECTING); }) ==
                  connecting);
    qx::test::SaveScreenshot(*dialog_, "gui-1-connecting.png");

    // Update: hold the writer a fifth of the way through the image.
    gate_->HoldAt(200);
    dialog_->RunOnUiThread([&] { qx::test::ClickButton(update); });
    QX_WAIT_UNTIL(Shown(IDC_ST_UPDATING) && gate_->Holding());
    EXPECT_FALSE(dialog_->IsControlEnabled(IDC_UPDATE));
    EXPECT_GT(dialog_->GetProgressPos(IDC_PROGRESS), 0);
    EXPECT_EQ(dialog_->GetControlText(IDC_ST_UPDATING),
              u"Updating\u2026..please do NOT remove device");
    qx::test::SaveScreenshot(*dialog_, "gui-2-updating.png");

    // Every way of closing reaches the dialog and is refused while the image is written.
    dialog_->RunOnUiThread([&] {
      qx::test::RequestDelete(window);
      qx::test::PressKey(window, GDK_KEY_Escape);
      qx::test::PressKey(window, GDK_KEY_F4, GDK_MOD1_MASK);
      qx::test::PressKey(window, GDK_KEY_Return);  // the disabled Update button has no say
    });
    const auto running = [&] {
      return OnUi(*dialog_, [&] { return dialog_->Window() != nullptr; });
    };
    QX_WAIT_UNTIL(closes_->requests.load() == 4 || !running());
    dialog_->RunOnUiThread([] {});
    ASSERT_TRUE(OnUi(*dialog_, [&] {
      return dialog_->Window() != nullptr && gtk_widget_get_visible(dialog_->Window());
    })) << "a close request ended the dialog while Updating was shown";
    EXPECT_TRUE(Shown(IDC_ST_UPDATING));

    // The rest of the image, the result, the restart and the new version.
    gate_->Release();
    ASSERT_TRUE(qx::test::WaitUntil([&] { return Shown(IDC_ST_SUCCESS); }, "Update successful",
                                    kUpdateBound));
    EXPECT_EQ(dialog_->GetControlText(IDC_ST_SUCCESS), u"Update successful");
    EXPECT_EQ(dialog_->GetProgressPos(IDC_PROGRESS), 100);
    EXPECT_NEAR(OnUi(*dialog_,
                     [&] {
                       return gtk_progress_bar_get_fraction(
                           GTK_PROGRESS_BAR(dialog_->ControlWidget(IDC_PROGRESS)));
                     }),
                1.0, 1e-9);
    QX_WAIT_UNTIL(dialog_->GetControlText(IDC_FW_VERSION) == newVersion);
    EXPECT_TRUE(dialog_->IsControlEnabled(IDC_UPDATE));
    EXPECT_TRUE(hub_.FlashHoldsExpectedImage());
    qx::test::SaveScreenshot(*dialog_, "gui-3-success.png");

    // Not updating any more: the same request ends the dialog. (Input comes after the calls
    // that were waiting before it, so wait here rather than end the dialog ourselves.)
    dialog_->RunOnUiThread([&] { qx::test::RequestDelete(window); });
    QX_WAIT_UNTIL(!running());
  });
  EXPECT_EQ(result, IDCANCEL);
}

TEST_F(MainDialogGuiTest, EscapeEndsTheDialogWhenNotUpdating) {
  const int result = Run([&] {
    QX_WAIT_UNTIL(Shown(IDC_ST_CONNECTING));
    GtkWidget* window = OnUi(*dialog_, [&] { return dialog_->Window(); });
    dialog_->RunOnUiThread([&] { qx::test::PressKey(window, GDK_KEY_Escape); });
    QX_WAIT_UNTIL(!OnUi(*dialog_, [&] { return dialog_->Window() != nullptr; }));
  });
  EXPECT_EQ(result, IDCANCEL);
}

}  // namespace
}  // namespace qx::ui
