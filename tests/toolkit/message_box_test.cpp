// A message box over the dialog, asked for from a worker: the worker goes on at once, and the UI
// thread keeps serving posts and workers' calls while the box is open.
#include <gtest/gtest.h>

#include <atomic>

#include "res/dialog_template.hpp"
#include "res/resource_ids.hpp"
#include "support/wait.hpp"
#include "toolkit/toolkit.hpp"

namespace qx::platform {
namespace {

class CountingClient final : public DialogClient {
 public:
  void OnInitDialog() override {}
  void OnPostedMessage(uint32_t, uint32_t, uint32_t) override { ++posts; }
  void OnClicked(int) override {}
  void OnCloseRequest(CloseRequest) override {}
  std::atomic<int> posts{0};
};

TEST(MessageBox, OpensOverTheDialogWithoutHoldingAnyone) {
  auto toolkit = qx::test::MakeToolkit();
  Dialog& dialog = toolkit->Dialog();
  CountingClient client;
  toolkit->Run(res::MainDialogTemplate(), client, [&] {
    QX_WAIT_UNTIL(toolkit->Running());
    dialog.ShowMessage(u"QuibexUpdateAP", u"The hub was updated.");
    QX_WAIT_UNTIL(toolkit->OpenMessageBox() == "QuibexUpdateAP");

    // While the box is open.
    dialog.PostMessage(0x0500, 1, 2);
    QX_WAIT_UNTIL(client.posts.load() == 1);
    dialog.EnableControl(res::IDC_UPDATE, false);
    EXPECT_FALSE(dialog.IsControlEnabled(res::IDC_UPDATE));

    toolkit->CloseMessageBoxes();
    QX_WAIT_UNTIL(toolkit->OpenMessageBox().empty());
    EXPECT_TRUE(toolkit->Running());
  });
}

}  // namespace
}  // namespace qx::platform
