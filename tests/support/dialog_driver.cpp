#include "support/dialog_driver.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "support/wait.hpp"

namespace qx::test {
namespace {

// Lets the driver go once the dialog exists. A driver let go at once could call before RunModal
// had opened the queue, where its calls return unrun, the closing one included: the dialog then
// came up after the driver had ended, with nobody left to end it.
class StartSignal final : public platform::DialogClient {
 public:
  explicit StartSignal(platform::DialogClient& client) : client_(client) {}
  void OnInitDialog() override {
    {
      std::lock_guard lock(mutex_);
      started_ = true;
    }
    cv_.notify_all();
    client_.OnInitDialog();
  }
  void OnPostedMessage(uint32_t message, uint32_t wParam, uint32_t lParam) override {
    client_.OnPostedMessage(message, wParam, lParam);
  }
  void OnClicked(int controlId) override { client_.OnClicked(controlId); }
  void OnCloseRequest(platform::CloseRequest request) override { client_.OnCloseRequest(request); }
  void OnDpiChanged() override { client_.OnDpiChanged(); }
  void Finish() {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    cv_.notify_all();
  }
  // False when RunModal returned without ever starting the dialog. RunModal either starts it or
  // returns, so the wait ends; one that takes longer than the bound is said.
  bool WaitStarted() {
    std::unique_lock lock(mutex_);
    const auto over = [&] { return started_ || finished_; };
    if (!cv_.wait_for(lock, kGenerousBound, over)) {
      ADD_FAILURE() << "the dialog has not started within " << kGenerousBound.count()
                    << " ms; waiting on";
      cv_.wait(lock, over);
    }
    return started_;
  }

 private:
  platform::DialogClient& client_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool started_ = false;
  bool finished_ = false;
};

}  // namespace

int RunDialogWithDriver(platform::Dialog& dialog, const platform::DialogTemplate& tmpl,
                        platform::DialogClient& client, const std::function<void()>& driver) {
  StartSignal signal(client);
  std::thread thread([&] {
    if (!signal.WaitStarted()) {
      ADD_FAILURE() << "the dialog never started";
      return;
    }
    driver();
    // Still open after the driver (it failed part-way, or left closing to us): end it, so that
    // RunModal returns. After the end this returns at once.
    dialog.RunOnUiThread([&] { dialog.EndDialog(-2); });
  });
  const int result = dialog.RunModal(tmpl, signal);
  signal.Finish();
  thread.join();
  return result;
}

}  // namespace qx::test
