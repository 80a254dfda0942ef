// The dialog contract that every backend keeps (headless in test_platform, GTK in test_gui,
// Win32 in test_win32): one FIFO queue of posted messages handled on the UI thread, workers'
// synchronous calls run there one at a time ahead of the posts, and the end, from any thread,
// dropping whatever still waits and releasing every worker.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/thread.hpp"
#include "res/dialog_template.hpp"
#include "res/resource_ids.hpp"
#include "support/wait.hpp"
#include "toolkit/toolkit.hpp"

namespace qx::platform {
namespace {

constexpr uint32_t kHold = 0x0500;  // a posted message whose handler holds the UI thread

// Records what reaches it and on which thread; holds the UI thread inside kHold until the test
// lets it go.
class ContractClient final : public DialogClient {
 public:
  void OnInitDialog() override { uiThread_ = std::this_thread::get_id(); }
  void OnPostedMessage(uint32_t message, uint32_t wParam, uint32_t lParam) override {
    EXPECT_EQ(std::this_thread::get_id(), uiThread_);
    if (message == kHold) {
      held.Set();
      EXPECT_TRUE(release.WaitFor(test::kGenerousBound)) << "the UI thread was never released";
    }
    Add("post " + std::to_string(message) + " " + std::to_string(wParam) + " " +
        std::to_string(lParam));
  }
  void OnClicked(int) override {}
  void OnCloseRequest(CloseRequest) override {}

  void Add(const std::string& what) {
    std::lock_guard lock(mutex_);
    log_.push_back(what);
  }
  std::vector<std::string> Log() {
    std::lock_guard lock(mutex_);
    return log_;
  }
  bool OnUiThread() const { return std::this_thread::get_id() == uiThread_; }

  AutoResetEvent held;
  AutoResetEvent release;

 private:
  std::thread::id uiThread_;
  std::mutex mutex_;
  std::vector<std::string> log_;
};

class DialogContract : public ::testing::Test {
 protected:
  int Run(const std::function<void()>& driver) {
    return toolkit_->Run(res::MainDialogTemplate(), client_, [&] {
      ASSERT_TRUE(test::WaitUntil([&] { return toolkit_->Running(); }, "the dialog is shown"));
      driver();
    });
  }
  void Hold() {
    dialog().PostMessage(kHold, 0, 0);
    ASSERT_TRUE(client_.held.WaitFor(test::kGenerousBound)) << "the UI thread never got kHold";
  }
  Dialog& dialog() { return toolkit_->Dialog(); }

  std::unique_ptr<test::Toolkit> toolkit_ = test::MakeToolkit();
  ContractClient client_;
};

// Posts from several threads: each thread's posts arrive in its order, all on the UI thread.
TEST_F(DialogContract, PostsKeepEachThreadsOrder) {
  Run([&] {
    constexpr uint32_t kThreads = 2, kPerThread = 100;
    std::vector<std::thread> posters;
    for (uint32_t t = 0; t < kThreads; ++t) {
      posters.emplace_back([&, t] {
        for (uint32_t i = 0; i < kPerThread; ++i) dialog().PostMessage(7, t, i);
      });
    }
    for (auto& poster : posters) poster.join();
    QX_WAIT_UNTIL(client_.Log().size() == kThreads * kPerThread);
    std::vector<uint32_t> next(kThreads, 0);
    for (const std::string& entry : client_.Log()) {
      unsigned message = 0, thread = 0, index = 0;
      ASSERT_EQ(std::sscanf(entry.c_str(), "post %u %u %u", &message, &thread, &index), 3);
      ASSERT_LT(thread, kThreads);
      EXPECT_EQ(index, next[thread]++) << "thread " << thread;
    }
  });
}

// A worker's call runs on the UI thread and has run when it returns; it goes ahead of every
// message posted before it, and calls run one at a time in the order they came.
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
    QX_WAIT_UNTIL(toolkit_->QueuedCalls() == 1);
    client_.release.Set();
    worker.join();
    EXPECT_TRUE(ran);
    QX_WAIT_UNTIL(client_.Log().size() == 3);
    EXPECT_EQ(client_.Log(), (std::vector<std::string>{"post 1280 0 0", "call", "post 1 0 0"}));
  });
}

// EndDialog from a worker while the UI thread is busy: the dialog ends after the current
// message with that result; what was posted never arrives and a worker waiting for the UI
// thread returns without its call having run; later posts and calls have no effect.
TEST_F(DialogContract, EndDialogFromAnyThreadDropsEverythingAndReleasesWorkers) {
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
    QX_WAIT_UNTIL(toolkit_->QueuedCalls() == 1);
    std::thread ender([&] { dialog().EndDialog(7); });
    ender.join();
    client_.release.Set();
    waiting.join();
    EXPECT_TRUE(returned);
    EXPECT_FALSE(ran) << "a call queued before the end ran after it";
    QX_WAIT_UNTIL(!toolkit_->Running());
    dialog().PostMessage(3, 0, 0);
    dialog().RunOnUiThread([&] { lateCallRan = true; });
  });
  EXPECT_EQ(result, 7);
  EXPECT_FALSE(lateCallRan);
  EXPECT_EQ(client_.Log(), std::vector<std::string>{"post 1280 0 0"});
}

// A change that changes nothing makes no round trip: it returns even while the UI thread is
// held, and the real change still waits for the UI thread.
TEST_F(DialogContract, AChangeThatChangesNothingNeedsNoUiThread) {
  Run([&] {
    QX_WAIT_UNTIL(dialog().IsControlEnabled(res::IDC_UPDATE));
    Hold();
    std::thread worker([&] {
      dialog().EnableControl(res::IDC_UPDATE, true);
      dialog().SetControlText(res::IDC_FW_VERSION, u"V00.00");
      client_.Add("returned");
    });
    worker.join();
    client_.release.Set();
    QX_WAIT_UNTIL(client_.Log().size() == 2);
    EXPECT_EQ(client_.Log().front(), "returned");
  });
}

}  // namespace
}  // namespace qx::platform
