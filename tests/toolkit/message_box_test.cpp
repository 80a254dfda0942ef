// A message box over the dialog, asked for from a worker: the worker goes on at once, and the UI
// thread keeps serving posts and workers' calls while the box is open.
#include <gtest/gtest.h>

#include <atomic>

#include "platform/system/thread.hpp"
#include "res/dialog_template.hpp"
#include "res/resource_ids.hpp"
#include "support/recording_client.hpp"
#include "support/wait.hpp"
#include "toolkit/toolkit.hpp"

namespace qx::platform {
namespace {

constexpr uint32_t kHold = 0x0501;  // holds the UI thread; 0x0500 is an ordinary post here

TEST(MessageBox, OpensOverTheDialogWithoutHoldingAnyone) {
  auto toolkit = qx::test::MakeToolkit();
  Dialog& dialog = toolkit->Dialog();
  test::RecordingClient client;
  client.holdMessage = kHold;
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

// A post that was already queued behind the box when the box opened is handled while the box is
// open: where the box runs a loop of its own (Windows), the queue must not wait for the user.
TEST(MessageBox, WhatWaitsBehindTheBoxIsHandledWhileItIsOpen) {
  auto toolkit = qx::test::MakeToolkit();
  Dialog& dialog = toolkit->Dialog();
  test::RecordingClient client;
  client.holdMessage = kHold;
  toolkit->Run(res::MainDialogTemplate(), client, [&] {
    QX_WAIT_UNTIL(toolkit->Running());
    dialog.PostMessage(kHold, 0, 0);
    ASSERT_TRUE(client.held.WaitFor(test::kGenerousBound)) << "the UI thread never got kHold";
    dialog.ShowMessage(u"QuibexUpdateAP", u"The hub was updated.");
    dialog.PostMessage(0x0500, 1, 2);
    client.release.Set();
    // Nothing else may reach the UI thread meanwhile: it would bring the post along. Not an
    // assertion: the box must be closed either way, or the dialog could never end.
    EXPECT_TRUE(
        test::WaitUntil([&] { return client.posts.load() == 2; }, "the post behind the box"));
    EXPECT_EQ(toolkit->OpenMessageBox(), "QuibexUpdateAP");
    toolkit->CloseMessageBoxes();
    QX_WAIT_UNTIL(toolkit->OpenMessageBox().empty());
  });
}

}  // namespace
}  // namespace qx::platform
