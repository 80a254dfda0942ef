// The dialog contract that every backend keeps (headless in test_platform, GTK in test_gui,
// Win32 in test_win32): one FIFO queue of posted messages handled on the UI thread, workers'
// synchronous calls run there one at a time ahead of the posts, nothing of it before start-up is
// over, and the end, from any thread, dropping whatever still waits and releasing every worker.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/system/thread.hpp"
#include "res/dialog_template.hpp"
#include "res/resource_ids.hpp"
#include "support/recording_client.hpp"
#include "support/wait.hpp"
#include "toolkit/toolkit.hpp"

namespace qx::platform {
namespace {

constexpr uint32_t kHold = test::RecordingClient::kHold;  // holds the UI thread until released

constexpr int kStatusLabels[] = {res::IDC_ST_SUCCESS,  res::IDC_ST_INVALID,  res::IDC_ST_FAILED,
                                 res::IDC_ST_PROGMODE, res::IDC_ST_UPDATING, res::IDC_ST_CONNECTING,
                                 res::IDC_ST_DETECTING};

class DialogContract : public ::testing::Test {
 protected:
  // Runs the dialog while `driver` runs on a thread of its own, once the dialog is shown.
  int Run(const std::function<void()>& driver) {
    return toolkit_->Run(res::MainDialogTemplate(), client_, [&] {
      ASSERT_TRUE(test::WaitUntil([&] { return toolkit_->Running(); }, "the dialog is shown"));
      driver();
    });
  }
  // The same with a driver that may begin while start-up still runs, and that must not call
  // the UI thread before its test has counted the calls queued meanwhile.
  int RunFromStartUp(const std::function<void()>& driver) {
    return toolkit_->Run(res::MainDialogTemplate(), client_, driver);
  }
  void Hold() {
    dialog().PostMessage(kHold, 0, 0);
    ASSERT_TRUE(client_.held.WaitFor(test::kGenerousBound)) << "the UI thread never got kHold";
  }
  DialogBase& dialog() { return toolkit_->Dialog(); }

  std::unique_ptr<test::Toolkit> toolkit_ = test::MakeToolkit();
  test::RecordingClient client_;
};

// Before RunModal there is no UI thread: a call returns without running, a post is dropped.
TEST_F(DialogContract, BeforeRunModalCallsAndPostsHaveNoEffect) {
  bool ran = false;
  std::thread([&] { dialog().RunOnUiThread([&] { ran = true; }); }).join();
  dialog().RunOnUiThread([&] { ran = true; });
  dialog().PostMessage(1, 0, 0);
  dialog().ShowControl(res::IDC_UPDATE, false);
  EXPECT_FALSE(ran);
  Run([&] { dialog().RunOnUiThread([] {}); });
  EXPECT_EQ(client_.Log(), std::vector<std::string>{"init"});
}

// Start-up runs while the dialog is hidden, and nothing queued meanwhile runs inside it: a
// worker's call waits until it has returned and then goes ahead of what start-up posted. A call
// from the UI thread itself runs at once.
TEST_F(DialogContract, NothingQueuedDuringStartUpRunsBeforeItReturns) {
  std::thread worker;
  std::atomic<bool> workerReturned{false};
  bool anyVisibleInInit = false;
  client_.onInit = [&] {
    for (const ControlTemplate& control : res::MainDialogTemplate().controls) {
      anyVisibleInInit = anyVisibleInInit || dialog().IsControlVisible(control.id);
    }
    dialog().PostMessage(1, 10, 100);
    dialog().PostMessage(2, 20, 200);
    worker = std::thread([&] {
      dialog().RunOnUiThread([&] { client_.Add("call"); });
      workerReturned = true;
    });
    EXPECT_TRUE(test::WaitUntil([&] { return dialog().QueuedCalls() == 1; }, "call queued"));
    EXPECT_FALSE(workerReturned.load()) << "a worker's call ran inside start-up";
    dialog().PostMessage(3, 30, 300);
    dialog().RunOnUiThread([&] { client_.Add("inline"); });
  };
  const int result = RunFromStartUp([&] {
    QX_WAIT_UNTIL(workerReturned.load() && client_.Log().size() == 6);
    for (const ControlTemplate& control : res::MainDialogTemplate().controls) {
      EXPECT_TRUE(dialog().IsControlVisible(control.id)) << control.id;
    }
  });
  worker.join();
  EXPECT_EQ(result, -2);
  EXPECT_FALSE(anyVisibleInInit) << "a control counted as visible before the dialog was shown";
  EXPECT_EQ(client_.Log(), (std::vector<std::string>{"inline", "init", "call", "post 1 10 100",
                                                     "post 2 20 200", "post 3 30 300"}));
  EXPECT_FALSE(dialog().IsControlVisible(res::IDC_UPDATE)) << "visible after the end";
}

// A worker let go during start-up may show its label while start-up still runs; start-up's own
// hiding must not undo it, although the template already shows that label (so the change looks
// like none while it waits).
TEST_F(DialogContract, AWorkersChangeDuringStartUpTakesEffectAfterIt) {
  std::thread showWorker, textWorker;
  AutoResetEvent initDone;
  client_.onInit = [&] {
    showWorker = std::thread([&] { dialog().ShowControl(res::IDC_ST_CONNECTING, true); });
    EXPECT_TRUE(test::WaitUntil([&] { return dialog().QueuedCalls() == 1; }, "show queued"));
    textWorker = std::thread([&] { dialog().SetControlText(res::IDC_FW_VERSION, u"V01.02"); });
    EXPECT_TRUE(test::WaitUntil([&] { return dialog().QueuedCalls() == 2; }, "text queued"));
    for (int id : kStatusLabels) dialog().ShowControl(id, false);
    dialog().SetControlText(res::IDC_FW_VERSION, u"V--");
    initDone.Set();
  };
  RunFromStartUp([&] {
    ASSERT_TRUE(initDone.WaitFor(test::kGenerousBound)) << "start-up never ran";
    showWorker.join();
    textWorker.join();
    EXPECT_TRUE(dialog().IsControlVisible(res::IDC_ST_CONNECTING));
    EXPECT_FALSE(dialog().IsControlVisible(res::IDC_ST_DETECTING));
    EXPECT_EQ(dialog().GetControlText(res::IDC_FW_VERSION), u"V01.02");
  });
}

// Posts from several threads: each thread's posts arrive in its order, all on the UI thread.
TEST_F(DialogContract, PostsKeepEachThreadsOrder) {
  Run([&] {
    constexpr uint32_t kThreads = 3, kPerThread = 300;
    std::vector<std::thread> posters;
    for (uint32_t t = 0; t < kThreads; ++t) {
      posters.emplace_back([&, t] {
        for (uint32_t i = 0; i < kPerThread; ++i) dialog().PostMessage(7, t, i);
      });
    }
    for (auto& poster : posters) poster.join();
    QX_WAIT_UNTIL(client_.Posts().size() == kThreads * kPerThread);
    std::vector<uint32_t> next(kThreads, 0);
    for (const std::string& entry : client_.Posts()) {
      unsigned message = 0, thread = 0, index = 0;
      ASSERT_EQ(std::sscanf(entry.c_str(), "post %u %u %u", &message, &thread, &index), 3);
      ASSERT_LT(thread, kThreads);
      EXPECT_EQ(index, next[thread]++) << "thread " << thread;
    }
  });
}

// The UI thread's idle cost: a burst of posts while it is busy asks for it once, not once each
// (a Windows wake-up is a PostMessageW, a round trip to the wine server).
TEST_F(DialogContract, ABurstOfPostsAsksForTheUiThreadOnce) {
  Run([&] {
    Hold();
    const uint64_t before = dialog().WakeUpCount();
    for (uint32_t i = 0; i < 100; ++i) dialog().PostMessage(8, 0, i);
    client_.release.Set();
    QX_WAIT_UNTIL(client_.Posts().size() == 101);
    EXPECT_EQ(dialog().WakeUpCount() - before, 1u);
  });
}

// A worker's call runs on the UI thread and has run when it returns; it goes ahead of every
// message posted before it.
TEST_F(DialogContract, WorkersCallsRunOnTheUiThreadAheadOfPosts) {
  Run([&] {
    Hold();
    dialog().PostMessage(1, 0, 0);
    std::atomic<bool> ran{false};
    std::thread worker([&] {
      dialog().RunOnUiThread([&] {
        EXPECT_TRUE(client_.OnUiThread());
        client_.Add("call");
      });
      ran = true;
    });
    QX_WAIT_UNTIL(dialog().QueuedCalls() == 1);
    client_.release.Set();
    worker.join();
    EXPECT_TRUE(ran);
    QX_WAIT_UNTIL(client_.Posts().size() == 3);
    EXPECT_EQ(client_.Posts(), (std::vector<std::string>{"post 1280 0 0", "call", "post 1 0 0"}));
  });
}

// Two workers each hiding every status label and then showing their own, in one call: calls
// run one at a time, in the order they came, never inside one another, and so one label ends up
// shown whatever the order.
TEST_F(DialogContract, CallsRunOneAtATimeInTheOrderTheyCame) {
  std::atomic<int> inCall{0};
  std::atomic<bool> overlapped{false}, offUiThread{false};
  const auto showOnly = [&](int label) {
    dialog().RunOnUiThread([&] {
      if (inCall++ != 0) overlapped = true;
      if (!client_.OnUiThread()) offUiThread = true;
      for (int id : kStatusLabels) dialog().ShowControl(id, false);
      dialog().ShowControl(label, true);
      --inCall;
    });
  };
  const auto shownLabels = [&] {
    std::vector<int> shown;
    for (int id : kStatusLabels) {
      if (dialog().IsControlVisible(id)) shown.push_back(id);
    }
    return shown;
  };
  Run([&] {
    // Both queued behind a busy UI thread: they run in the order they were queued.
    Hold();
    std::thread first([&] { showOnly(res::IDC_ST_CONNECTING); });
    QX_WAIT_UNTIL(dialog().QueuedCalls() == 1);
    std::thread second([&] { showOnly(res::IDC_ST_DETECTING); });
    QX_WAIT_UNTIL(dialog().QueuedCalls() == 2);
    client_.release.Set();
    first.join();
    second.join();
    EXPECT_EQ(shownLabels(), std::vector<int>{res::IDC_ST_DETECTING});

    // Let go together against an idle UI thread, many times over.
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
  });
  EXPECT_FALSE(overlapped);
  EXPECT_FALSE(offUiThread);
}

// A change that changes nothing makes no round trip: each returns even while the UI thread is
// held, and the real change still waits for the UI thread.
TEST_F(DialogContract, AChangeThatChangesNothingNeedsNoUiThread) {
  Run([&] {
    QX_WAIT_UNTIL(dialog().IsControlEnabled(res::IDC_UPDATE));
    const PixelRect updateRect = dialog().GetControlRect(res::IDC_UPDATE);
    dialog().SetProgressRange(res::IDC_PROGRESS, 0, 100);
    dialog().SetProgressPos(res::IDC_PROGRESS, 0);
    Hold();
    const uint64_t tripsBefore = dialog().RoundTrips();
    std::thread worker([&] {
      dialog().ShowControl(res::IDC_UPDATE, true);
      dialog().EnableControl(res::IDC_UPDATE, true);
      dialog().SetControlText(res::IDC_FW_VERSION, u"V00.00");
      dialog().MoveControl(res::IDC_UPDATE, updateRect);
      dialog().SetProgressRange(res::IDC_PROGRESS, 0, 100);
      dialog().SetProgressPos(res::IDC_PROGRESS, 0);
      dialog().SetProgressPos(res::IDC_PROGRESS, -5);  // held at the range's end: still 0
      dialog().ShowControl(9999, true);                // no such control
      client_.Add("returned");
      dialog().SetControlText(res::IDC_FW_VERSION, u"V01.02");
      client_.Add("changed");
    });
    QX_WAIT_UNTIL(client_.Posts().size() == 1);
    EXPECT_EQ(client_.Posts(), std::vector<std::string>{"returned"});
    client_.release.Set();
    worker.join();
    EXPECT_EQ(client_.Posts(), (std::vector<std::string>{"returned", "post 1280 0 0", "changed"}));
    EXPECT_EQ(dialog().RoundTrips() - tripsBefore, 1u)
        << "only the real change waited for the UI thread";
  });
}

// Where EndDialog comes from: a worker while the UI thread is busy, or the UI thread itself
// inside a posted message.
enum class EndFrom { Worker, UiThread };

class DialogEnd : public DialogContract, public ::testing::WithParamInterface<EndFrom> {};

// The dialog ends after the current message with that result; what was posted never arrives, a
// worker waiting for the UI thread returns without its call having run, later posts, calls and
// changes have no effect, and a dialog runs once.
TEST_P(DialogEnd, DropsEverythingAndReleasesWorkers) {
  if (GetParam() == EndFrom::UiThread) {
    client_.onPosted = [&](uint32_t message, uint32_t, uint32_t) {
      if (message == kHold) dialog().EndDialog(7);
    };
  }
  std::atomic<bool> lateCallRan{false};
  const int result = Run([&] {
    Hold();
    dialog().PostMessage(2, 0, 0);
    std::atomic<bool> returned{false};
    std::atomic<bool> ran{false};
    std::thread waiting([&] {
      dialog().RunOnUiThread([&] { ran = true; });
      returned = true;
    });
    QX_WAIT_UNTIL(dialog().QueuedCalls() == 1);
    if (GetParam() == EndFrom::Worker) std::thread([&] { dialog().EndDialog(7); }).join();
    client_.release.Set();
    waiting.join();
    EXPECT_TRUE(returned);
    EXPECT_FALSE(ran) << "a call queued before the end ran after it";
    QX_WAIT_UNTIL(!toolkit_->Running());
    dialog().PostMessage(3, 0, 0);
    dialog().RunOnUiThread([&] { lateCallRan = true; });
    dialog().SetControlText(res::IDC_FW_VERSION, u"V09.09");
  });
  EXPECT_EQ(result, 7);
  EXPECT_FALSE(lateCallRan);
  EXPECT_EQ(client_.Posts(), std::vector<std::string>{"post 1280 0 0"});
  EXPECT_NE(dialog().GetControlText(res::IDC_FW_VERSION), u"V09.09");
  EXPECT_FALSE(dialog().IsControlVisible(res::IDC_UPDATE));
  EXPECT_EQ(dialog().RunModal(res::MainDialogTemplate(), client_), -1) << "one run per object";
}

// Ended during start-up: the dialog is never shown, what start-up posted is dropped and a
// worker waiting for the end of start-up returns without its call having run.
TEST_P(DialogEnd, DuringStartUpTheDialogIsNeverShown) {
  std::thread worker;
  std::atomic<bool> ran{false};
  bool visibleAfterEnd = true;
  AutoResetEvent initDone;
  client_.onInit = [&] {
    dialog().PostMessage(1, 0, 0);
    worker = std::thread([&] { dialog().RunOnUiThread([&] { ran = true; }); });
    EXPECT_TRUE(test::WaitUntil([&] { return dialog().QueuedCalls() == 1; }, "call queued"));
    if (GetParam() == EndFrom::Worker) {
      std::thread([&] { dialog().EndDialog(5); }).join();
    } else {
      dialog().EndDialog(5);
    }
    visibleAfterEnd = dialog().IsControlVisible(res::IDC_UPDATE);
    initDone.Set();
  };
  const int result = RunFromStartUp(
      [&] { ASSERT_TRUE(initDone.WaitFor(test::kGenerousBound)) << "start-up never ran"; });
  worker.join();
  EXPECT_EQ(result, 5);
  EXPECT_FALSE(ran.load());
  EXPECT_FALSE(visibleAfterEnd);
  EXPECT_FALSE(dialog().IsControlVisible(res::IDC_UPDATE));
  EXPECT_EQ(client_.Log(), std::vector<std::string>{"init"});
}

INSTANTIATE_TEST_SUITE_P(From, DialogEnd, ::testing::Values(EndFrom::Worker, EndFrom::UiThread),
                         [](const ::testing::TestParamInfo<EndFrom>& param) {
                           return param.param == EndFrom::Worker ? "Worker" : "UiThread";
                         });

}  // namespace
}  // namespace qx::platform
