#include "support/dialog_headless.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/system/thread.hpp"
#include "res/dialog_template.hpp"
#include "res/resource_ids.hpp"
#include "support/recording_client.hpp"
#include "support/wait.hpp"

namespace qx::platform {
namespace {

using namespace qx::res;

constexpr uint32_t kHold = test::RecordingClient::kHold;  // holds the UI thread until released

class HeadlessDialogTest : public ::testing::Test {
 protected:
  void TearDown() override {
    client.release.Set();
    dialog->EndAndJoin();
  }

  void Start() { ASSERT_TRUE(dialog->Start(MainDialogTemplate(), client)); }

  // Holds the UI thread inside a posted message until Release.
  void Hold() {
    dialog->PostMessage(kHold, 0, 0);
    ASSERT_TRUE(client.held.WaitFor(test::kGenerousBound));
  }
  void Release() { client.release.Set(); }

  std::shared_ptr<HeadlessDialog> dialog = MakeHeadlessDialog();
  test::RecordingClient client;
};

TEST_F(HeadlessDialogTest, PostsAndInputAreHandledInOneFifoQueue) {
  Start();
  dialog->PostMessage(1, 2, 3);
  dialog->Click(IDC_UPDATE);
  dialog->RequestClose(CloseRequest::Escape);
  dialog->PostMessage(4, 5, 6);
  ASSERT_TRUE(dialog->WaitIdle());
  EXPECT_EQ(client.Posts(),
            (std::vector<std::string>{"post 1 2 3", "click 1003", "close escape", "post 4 5 6"}));
}

// A message box is queued like a post: the caller returns at once, even while the UI thread is
// busy, and the box comes in its turn.
TEST_F(HeadlessDialogTest, MessageBoxesAreQueuedWithThePostsAndNeverHoldTheCaller) {
  Start();
  Hold();
  dialog->PostMessage(1, 2, 3);
  dialog->ShowMessage(u"Title", u"Text");
  Release();
  ASSERT_TRUE(dialog->WaitIdle());
  const std::vector<DialogInput> handled = dialog->Inputs();
  ASSERT_EQ(handled.size(), 3u);
  EXPECT_EQ(handled[1].message, 1u);
  EXPECT_EQ(handled[2].kind, DialogInput::Kind::Message);
  EXPECT_EQ(handled[2].title, u"Title");
  EXPECT_EQ(handled[2].text, u"Text");
}

// A wake-up of the UI thread that did not go out (on Windows, a post to a full message queue) is
// asked for again by the next item: nothing queued waits for good, a worker's call included.
TEST_F(HeadlessDialogTest, AWakeUpThatDidNotGoOutIsAskedForAgainByTheNextItem) {
  Start();
  ASSERT_TRUE(dialog->WaitIdle());
  dialog->FailNextWakeUps(1);
  std::atomic<bool> ran{false};
  std::thread worker([&] { dialog->RunOnUiThread([&] { ran = true; }); });
  EXPECT_TRUE(test::WaitUntil([&] { return dialog->QueuedCalls() == 1; }, "call queued"));
  dialog->PostMessage(1, 2, 3);
  EXPECT_TRUE(dialog->WaitUntil(
      [&] { return ran.load() && client.Posts() == std::vector<std::string>{"post 1 2 3"}; }));
  dialog->EndAndJoin();  // releases the worker, should its call never have run
  worker.join();
}

// The same with the race made certain: what comes while a wake-up is failing to go out sees it
// on its way and asks for none of its own. The failure must not leave that stranded: a post, a
// second worker's call, or the end of the dialog from a worker (only the UI thread can end its
// loop, and it has to be woken for it).
TEST(HeadlessDialog, WhatCameWhileAWakeUpFailedStillGetsTheUiThread) {
  enum class Meanwhile { Post, Call, End };
  for (const Meanwhile meanwhile : {Meanwhile::Post, Meanwhile::Call, Meanwhile::End}) {
    SCOPED_TRACE(static_cast<int>(meanwhile));
    auto dialog = MakeHeadlessDialog();
    test::RecordingClient client;
    ASSERT_TRUE(dialog->Start(MainDialogTemplate(), client));
    ASSERT_TRUE(dialog->WaitIdle());
    AutoResetEvent failing;
    AutoResetEvent goOn;
    dialog->FailNextWakeUps(1, [&] {
      failing.Set();
      EXPECT_TRUE(goOn.WaitFor(test::kGenerousBound));
    });
    std::atomic<int> ran{0};
    std::thread first([&] { dialog->RunOnUiThread([&] { ++ran; }); });
    EXPECT_TRUE(failing.WaitFor(test::kGenerousBound)) << "the first call asked for no wake-up";
    std::thread second;
    switch (meanwhile) {
      case Meanwhile::Post:
        dialog->PostMessage(1, 2, 3);
        break;
      case Meanwhile::Call:
        second = std::thread([&] { dialog->RunOnUiThread([&] { ++ran; }); });
        EXPECT_TRUE(test::WaitUntil([&] { return dialog->QueuedCalls() == 2; }, "both queued"));
        break;
      case Meanwhile::End:
        dialog->EndDialog(7);
        break;
    }
    goOn.Set();
    switch (meanwhile) {
      case Meanwhile::Post:
        EXPECT_TRUE(dialog->WaitUntil(
            [&] { return ran == 1 && client.Posts() == std::vector<std::string>{"post 1 2 3"}; }));
        break;
      case Meanwhile::Call:
        EXPECT_TRUE(dialog->WaitUntil([&] { return ran == 2; }));
        break;
      case Meanwhile::End:
        EXPECT_TRUE(dialog->WaitUntil([&] { return dialog->result().has_value(); }))
            << "the loop never ended";
        EXPECT_EQ(dialog->result(), std::optional<int>(7));
        break;
    }
    dialog->EndAndJoin();  // releases the workers, should their calls never have run
    first.join();
    if (second.joinable()) second.join();
  }
}

// A click the user could not have made never reaches the client.
TEST_F(HeadlessDialogTest, ClicksReachOnlyShownEnabledPushButtons) {
  Start();
  const struct {
    int id;
    bool shown, enabled, delivered;
  } cases[] = {
      {IDC_ST_DETECTING, true, true, false},  // a label
      {IDC_UPDATE, true, false, false},
      {IDC_UPDATE, false, true, false},
      {IDC_UPDATE, true, true, true},
  };
  for (const auto& c : cases) {
    dialog->ShowControl(c.id, c.shown);
    dialog->EnableControl(c.id, c.enabled);
    // Input waits behind the calls above; the click is judged when the UI thread handles it.
    dialog->Click(c.id);
    ASSERT_TRUE(dialog->WaitIdle());
    EXPECT_EQ(dialog->Inputs().back().delivered, c.delivered) << c.id << c.shown << c.enabled;
  }
  EXPECT_EQ(client.Posts(), std::vector<std::string>{"click 1003"});
}

TEST_F(HeadlessDialogTest, WorkersChangeReturnsAfterTheUiThreadAppliedIt) {
  std::vector<std::thread::id> appliedOn;
  dialog->SetChangeObserver(
      [&](const DialogChange&) { appliedOn.push_back(std::this_thread::get_id()); });
  Start();
  Hold();
  const size_t mark = dialog->ChangeCount();
  std::u16string seenOnReturn;
  std::thread worker([&] {
    dialog->SetControlText(IDC_FW_VERSION, u"V01.02");
    seenOnReturn = dialog->GetControlText(IDC_FW_VERSION);
  });
  // The UI thread is busy, so the worker can only wait for it.
  QX_WAIT_UNTIL(dialog->QueuedCalls() == 1);
  EXPECT_EQ(dialog->GetControlText(IDC_FW_VERSION), u"V00.00");
  Release();
  worker.join();

  EXPECT_EQ(seenOnReturn, u"V01.02");
  EXPECT_EQ(dialog->Changes(mark),
            std::vector<DialogChange>{DialogChange::Text(IDC_FW_VERSION, u"V01.02")});
  EXPECT_EQ(appliedOn, std::vector<std::thread::id>{client.UiThread()});
  EXPECT_EQ(dialog->RoundTrips(), 1u);
}

TEST(HeadlessDialog, ControlsStartAtTheirTemplateRectanglesInPixels) {
  auto dialog = MakeHeadlessDialog();
  test::RecordingClient client;
  ASSERT_TRUE(dialog->Start(MainDialogTemplate(), client));
  // 6 by 13 pixels per base unit; each edge rounded on its own.
  EXPECT_EQ(dialog->GetControlRect(IDC_UPDATE), (PixelRect{207, 49, 74, 27}));
  EXPECT_EQ(dialog->GetControlRect(IDC_PROGRESS), (PixelRect{33, 81, 246, 10}));
  EXPECT_EQ(dialog->GetControlText(IDC_ST_UPDATING),
            u"Updating\u2026..please do not remove device");
  dialog->EndAndJoin();
}

TEST(HeadlessDialog, TextMetricCanBeReplaced) {
  auto dialog = MakeHeadlessDialog();
  EXPECT_EQ(dialog->MeasureTextWidth(IDC_ST_UPDATING, u"Detecting\u2026"), 60);
  dialog->SetTextMetric(
      [](int id, std::u16string_view text) { return id + static_cast<int>(text.size()); });
  EXPECT_EQ(dialog->MeasureTextWidth(1000, u"ab"), 1002);
}

TEST(DialogChange, DescribesItselfForFailureMessages) {
  const struct {
    DialogChange change;
    const char* text;
  } cases[] = {
      {DialogChange::Show(1010, true), "show 1010"},
      {DialogChange::Show(1002, false), "hide 1002"},
      {DialogChange::Enable(1003, false), "disable 1003"},
      {DialogChange::Text(1009, u"Updating\u2026"), "text 1009 \"Updating\xE2\x80\xA6\""},
      {DialogChange::Move(1002, {40, 57, 165, 15}), "move 1002 40,57 165x15"},
      {DialogChange::Range(1005, 0, 100), "range 1005 0..100"},
      {DialogChange::Pos(1005, 37), "pos 1005 37"},
      {DialogChange::Icon(IconSize::Small), "icon small"},
  };
  for (const auto& c : cases) EXPECT_EQ(Describe(c.change), c.text);
}

}  // namespace
}  // namespace qx::platform
