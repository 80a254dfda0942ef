#include "platform/dialog_headless.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/thread.hpp"
#include "res/dialog_template.hpp"
#include "res/resource_ids.hpp"
#include "support/wait.hpp"

namespace qx::platform {
namespace {

using namespace qx::res;

constexpr uint32_t kHold = 0x0500;  // a posted message whose handler holds the UI thread

constexpr int kStatusLabels[] = {IDC_ST_SUCCESS,  IDC_ST_INVALID,  IDC_ST_FAILED,
                                 IDC_ST_PROGMODE, IDC_ST_UPDATING, IDC_ST_CONNECTING,
                                 IDC_ST_DETECTING};

// Records what reaches the client, fails on any overlap of two deliveries, and can hold the
// UI thread inside a kHold message until the test lets it go.
class Client final : public DialogClient {
 public:
  Client() = default;

  std::function<void()> onInit;
  std::function<void()> afterRelease;  // runs on the UI thread once a kHold is let go
  AutoResetEvent held;                 // set once the UI thread is inside kHold
  AutoResetEvent release;              // lets it go

  void OnInitDialog() override {
    uiThread_ = std::this_thread::get_id();
    if (onInit) onInit();
  }
  void OnPostedMessage(uint32_t message, uint32_t wParam, uint32_t lParam) override {
    Enter();
    if (message == kHold) {
      held.Set();
      EXPECT_TRUE(release.WaitFor(test::kGenerousBound)) << "the UI thread was never released";
      if (afterRelease) afterRelease();
    }
    Seen("post " + std::to_string(message) + " " + std::to_string(wParam) + " " +
         std::to_string(lParam));
    Leave();
  }
  void OnClicked(int controlId) override {
    Enter();
    Seen("click " + std::to_string(controlId));
    Leave();
  }
  void OnCloseRequest(CloseRequest request) override {
    Enter();
    Seen("close " + std::to_string(static_cast<int>(request)));
    Leave();
  }

  std::vector<std::string> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::thread::id uiThread() const { return uiThread_; }

 private:
  void Enter() {
    EXPECT_EQ(std::this_thread::get_id(), uiThread_);
    EXPECT_EQ(inside_++, 0) << "two deliveries overlap";
  }
  void Leave() { --inside_; }
  void Seen(std::string what) {
    std::lock_guard lock(mutex_);
    seen_.push_back(std::move(what));
  }

  std::thread::id uiThread_;
  std::atomic<int> inside_{0};
  std::mutex mutex_;
  std::vector<std::string> seen_;
};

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
  Client client;
};

TEST_F(HeadlessDialogTest, PostsAndInputAreHandledInOneFifoQueue) {
  Start();
  dialog->PostMessage(1, 2, 3);
  dialog->Click(IDC_UPDATE);
  dialog->RequestClose(CloseRequest::Escape);
  dialog->PostMessage(4, 5, 6);
  ASSERT_TRUE(dialog->WaitIdle());
  EXPECT_EQ(client.seen(),
            (std::vector<std::string>{"post 1 2 3", "click 1003", "close 1", "post 4 5 6"}));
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

TEST_F(HeadlessDialogTest, PostsFromSeveralThreadsKeepEachThreadsOrder) {
  Start();
  constexpr uint32_t kThreads = 3, kPerThread = 300;
  std::vector<std::thread> posters;
  for (uint32_t t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (uint32_t i = 0; i < kPerThread; ++i) dialog->PostMessage(7, t, i);
    });
  }
  for (auto& poster : posters) poster.join();
  ASSERT_TRUE(dialog->WaitIdle());

  const std::vector<DialogInput> handled = dialog->Inputs();
  ASSERT_EQ(handled.size(), kThreads * kPerThread);
  std::vector<uint32_t> next(kThreads, 0);
  for (const DialogInput& input : handled) {
    ASSERT_LT(input.wParam, kThreads);
    EXPECT_EQ(input.lParam, next[input.wParam]++) << "thread " << input.wParam;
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
  EXPECT_EQ(client.seen(), std::vector<std::string>{"click 1003"});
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
  EXPECT_EQ(appliedOn, std::vector<std::thread::id>{client.uiThread()});
  EXPECT_EQ(dialog->RoundTrips(), 1u);
}

// The block writer sets the progress hundreds of times per update; a call that would not
// change anything must not wait for the UI thread at all.
TEST_F(HeadlessDialogTest, CallThatChangesNothingReturnsWithoutARoundTrip) {
  Start();
  const PixelRect updateRect = dialog->GetControlRect(IDC_UPDATE);
  Hold();  // any round trip would now block the worker until the end of the test
  const size_t mark = dialog->ChangeCount();
  std::thread worker([&] {
    dialog->ShowControl(IDC_UPDATE, true);
    dialog->EnableControl(IDC_UPDATE, true);
    dialog->SetControlText(IDC_FW_VERSION, u"V00.00");
    dialog->MoveControl(IDC_UPDATE, updateRect);
    dialog->SetProgressRange(IDC_PROGRESS, 0, 100);
    dialog->SetProgressPos(IDC_PROGRESS, 0);
    dialog->SetProgressPos(IDC_PROGRESS, -5);  // clamped to the range: still 0
    dialog->ShowControl(9999, true);           // no such control
  });
  worker.join();
  EXPECT_EQ(dialog->RoundTrips(), 0u);
  EXPECT_EQ(dialog->ChangeCount(), mark);
  Release();
}

TEST_F(HeadlessDialogTest, ControlsAreInvisibleUntilTheDialogIsShown) {
  std::vector<bool> duringInit;
  client.onInit = [&] {
    for (int id : {IDC_UPDATE, IDC_ST_DETECTING, IDC_PROGRESS}) {
      duringInit.push_back(dialog->IsControlVisible(id));
    }
    duringInit.push_back(!dialog->IsControlEnabled(IDC_UPDATE));
  };
  EXPECT_FALSE(dialog->IsControlVisible(IDC_UPDATE));
  Start();
  EXPECT_EQ(duringInit, (std::vector<bool>{false, false, false, false}));
  EXPECT_TRUE(dialog->IsControlVisible(IDC_UPDATE));
  EXPECT_TRUE(dialog->IsControlVisible(IDC_ST_DETECTING));
  EXPECT_EQ(dialog->EndAndJoin(3), 3);
  EXPECT_FALSE(dialog->IsControlVisible(IDC_UPDATE));
}

// A worker released during start-up may show its label while start-up still runs; start-up's
// own hiding must not undo it, even though the template already shows that label.
TEST_F(HeadlessDialogTest, WorkersChangeDuringInitTakesEffectAfterInitAndIsNotUndone) {
  std::thread showWorker, textWorker;
  bool bothQueued = false;
  client.onInit = [&] {
    showWorker = std::thread([&] { dialog->ShowControl(IDC_ST_CONNECTING, true); });
    bothQueued = dialog->WaitUntil([&] { return dialog->QueuedCalls() == 1; });
    textWorker = std::thread([&] { dialog->SetControlText(IDC_FW_VERSION, u"V01.02"); });
    bothQueued = bothQueued && dialog->WaitUntil([&] { return dialog->QueuedCalls() == 2; });
    for (int id : kStatusLabels) dialog->ShowControl(id, false);
    dialog->SetControlText(IDC_FW_VERSION, u"V--");
  };
  Start();
  if (showWorker.joinable()) showWorker.join();
  if (textWorker.joinable()) textWorker.join();
  ASSERT_TRUE(bothQueued) << "a worker did not wait for start-up to end";

  EXPECT_TRUE(dialog->IsControlVisible(IDC_ST_CONNECTING));
  EXPECT_EQ(dialog->GetControlText(IDC_FW_VERSION), u"V01.02");
  const auto changes = dialog->Changes();
  ASSERT_GE(changes.size(), 2u);
  EXPECT_EQ(changes.back(), DialogChange::Text(IDC_FW_VERSION, u"V01.02"))
      << dialog->DescribeChanges();
  EXPECT_EQ(changes[changes.size() - 2], DialogChange::Show(IDC_ST_CONNECTING, true))
      << dialog->DescribeChanges();
}

// Two workers showing their own status label at the same moment, each as hide-all-then-show
// in one step: whatever the order, one label ends up shown.
TEST_F(HeadlessDialogTest, ConcurrentHideAllThenShowBatchesLeaveExactlyOneLabelShown) {
  Start();
  std::atomic<int> inBatch{0};
  std::atomic<bool> overlapped{false}, offUiThread{false};
  const auto showOnly = [&](int label) {
    dialog->RunOnUiThread([&] {
      if (inBatch++ != 0) overlapped = true;
      if (std::this_thread::get_id() != client.uiThread()) offUiThread = true;
      for (int id : kStatusLabels) dialog->ShowControl(id, false);
      dialog->ShowControl(label, true);
      --inBatch;
    });
  };
  const auto shownLabels = [&] {
    std::vector<int> shown;
    for (int id : kStatusLabels) {
      if (dialog->IsControlVisible(id)) shown.push_back(id);
    }
    return shown;
  };

  // Both queued behind a busy UI thread: they run in the order they were queued.
  Hold();
  std::thread first([&] { showOnly(IDC_ST_CONNECTING); });
  QX_WAIT_UNTIL(dialog->QueuedCalls() == 1);
  std::thread second([&] { showOnly(IDC_ST_DETECTING); });
  QX_WAIT_UNTIL(dialog->QueuedCalls() == 2);
  Release();
  first.join();
  second.join();
  EXPECT_EQ(shownLabels(), std::vector<int>{IDC_ST_DETECTING});

  // Released together against an idle UI thread, many times over.
  for (int round = 0; round < 200; ++round) {
    const int a = kStatusLabels[round % 7], b = kStatusLabels[(round + 3) % 7];
    // A start line of our own: std::latch can deadlock where the C++ library emulates atomic
    // waits (mingw-w64's GCC 12 under wine).
    std::mutex goMutex;
    std::condition_variable goCv;
    int arrived = 0;
    const auto arriveAndWait = [&] {
      std::unique_lock lock(goMutex);
      if (++arrived == 2) goCv.notify_all();
      goCv.wait(lock, [&] { return arrived == 2; });
    };
    std::thread ta([&] {
      arriveAndWait();
      showOnly(a);
    });
    std::thread tb([&] {
      arriveAndWait();
      showOnly(b);
    });
    ta.join();
    tb.join();
    const std::vector<int> shown = shownLabels();
    ASSERT_EQ(shown.size(), 1u) << "round " << round;
    EXPECT_TRUE(shown[0] == a || shown[0] == b);
  }
  EXPECT_FALSE(overlapped);
  EXPECT_FALSE(offUiThread);
}

TEST_F(HeadlessDialogTest, AfterEndDialogWorkersCallsAndPostsReturnAtOnce) {
  client.afterRelease = [&] { dialog->EndDialog(5); };
  Start();
  Hold();
  const size_t mark = dialog->ChangeCount();
  // Already waiting for the UI thread when the dialog ends.
  std::thread blocked([&] { dialog->ShowControl(IDC_UPDATE, false); });
  QX_WAIT_UNTIL(dialog->QueuedCalls() == 1);
  dialog->PostMessage(8, 0, 0);
  Release();
  blocked.join();
  EXPECT_EQ(dialog->EndAndJoin(), 5);

  bool ran = false;
  std::thread late([&] {
    dialog->RunOnUiThread([&] { ran = true; });
    dialog->SetControlText(IDC_FW_VERSION, u"V09.09");
  });
  late.join();
  dialog->PostMessage(9, 0, 0);
  EXPECT_FALSE(ran);
  EXPECT_EQ(dialog->ChangeCount(), mark) << dialog->DescribeChanges(mark);
  EXPECT_EQ(dialog->GetControlText(IDC_FW_VERSION), u"V00.00");
  EXPECT_EQ(client.seen(), std::vector<std::string>{"post 1280 0 0"});
}

TEST(HeadlessDialog, BeforeRunModalCallsReturnAtOnceWithoutEffect) {
  auto dialog = MakeHeadlessDialog();
  bool ran = false;
  dialog->RunOnUiThread([&] { ran = true; });
  dialog->ShowControl(IDC_UPDATE, false);
  EXPECT_FALSE(ran);
  EXPECT_EQ(dialog->ChangeCount(), 0u);
}

TEST(HeadlessDialog, EndDialogDuringInitEndsWithoutShowing) {
  auto dialog = MakeHeadlessDialog();
  Client client;
  client.onInit = [&] { dialog->EndDialog(7); };
  EXPECT_EQ(dialog->RunModal(MainDialogTemplate(), client), 7);
  EXPECT_EQ(dialog->phase(), HeadlessDialog::Phase::Ended);
  EXPECT_EQ(dialog->RunModal(MainDialogTemplate(), client), -1) << "one run per object";
}

TEST(HeadlessDialog, ControlsStartAtTheirTemplateRectanglesInPixels) {
  auto dialog = MakeHeadlessDialog();
  Client client;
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
