// The program's closing rule on the headless dialog: refused, with the system's warning sound and
// nothing else, while the image is written; obeyed otherwise.
#include <gtest/gtest.h>

#include "res/dialog_template.hpp"
#include "res/firmware.hpp"
#include "res/resource_ids.hpp"
#include "support/dialog_headless.hpp"
#include "support/gated_bus.hpp"
#include "support/wait.hpp"
#include "ui/main_dialog.hpp"

namespace qx::ui {
namespace {

using platform::CloseRequest;
using platform::DialogChange;

class CloseRuleTest : public ::testing::Test, protected qx::test::GatedHubRig {
 protected:
  void SetUp() override {
    program_ = std::make_unique<CQuibexUpdateAPDlg>(
        dialog_, GatedView(), [] { return res::EmbeddedFirmwareImage(); }, 0x0409);
    ASSERT_TRUE(dialog_->Start(res::MainDialogTemplate(), *program_));
    // Connected, with the version shown: start-up's refresh is over, as when a user clicks.
    QX_WAIT_UNTIL(dialog_->IsControlEnabled(res::IDC_UPDATE) &&
                  dialog_->IsControlVisible(res::IDC_ST_CONNECTING) &&
                  dialog_->GetControlText(res::IDC_FW_VERSION) == u"V01.1");
  }
  void TearDown() override {
    gate_->Release();
    dialog_->EndAndJoin();
  }

  std::shared_ptr<platform::HeadlessDialog> dialog_ = platform::MakeHeadlessDialog();
  std::unique_ptr<CQuibexUpdateAPDlg> program_;
};

// A refused close used to come and go without a trace: the user could not tell whether the
// click or the key had arrived at all.
TEST_F(CloseRuleTest, EveryCloseWhileUpdatingIsRefusedWithABeepOnly) {
  gate_->HoldAt(200);
  dialog_->Click(res::IDC_UPDATE);
  QX_WAIT_UNTIL(dialog_->IsControlVisible(res::IDC_ST_UPDATING) && gate_->Holding())
      << dialog_->DescribeChanges();

  for (CloseRequest request : {CloseRequest::System, CloseRequest::Escape, CloseRequest::Enter}) {
    SCOPED_TRACE(static_cast<int>(request));
    // The writer is held inside one block: nothing but the close request can change the dialog.
    ASSERT_TRUE(dialog_->WaitIdle());
    const size_t mark = dialog_->ChangeCount();
    dialog_->RequestClose(request);
    ASSERT_TRUE(dialog_->WaitIdle());
    EXPECT_EQ(dialog_->Changes(mark), std::vector<DialogChange>{DialogChange::Beep()})
        << dialog_->DescribeChanges(mark);
    EXPECT_EQ(dialog_->phase(), platform::HeadlessDialog::Phase::Running);
  }
  EXPECT_EQ(dialog_->BeepCount(), 3);
}

TEST_F(CloseRuleTest, EscapeEndsTheDialogSilentlyWhenNotUpdating) {
  dialog_->RequestClose(CloseRequest::Escape);
  ASSERT_TRUE(dialog_->WaitUntil([&] { return dialog_->result().has_value(); }));
  EXPECT_EQ(*dialog_->result(), 2);  // IDCANCEL
  EXPECT_EQ(dialog_->BeepCount(), 0);
}

}  // namespace
}  // namespace qx::ui
