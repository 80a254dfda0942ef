// The tests' one dialog client: it records every call the dialog layer makes, in order, checks
// that each comes on the UI thread and that no two overlap, and passes each on to the program's
// client when it stands in front of one. A test can run a step inside a call and hold the UI
// thread inside a message of its choosing.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dialog/dialog.hpp"
#include "platform/system/thread.hpp"

namespace qx::test {

class RecordingClient final : public platform::DialogClient {
 public:
  // The posted message that holds the UI thread unless a test chooses another.
  static constexpr uint32_t kHold = 0x0500;

  RecordingClient() = default;
  // Passes every call on to `program` (the program's own dialog) after recording it; clicks
  // only while `holdClicks` is clear.
  explicit RecordingClient(platform::DialogClient& program) : program_(&program) {}

  // The log: "init" once start-up (and the program's, and onInit) has run, "post 1280 1 2",
  // "click 1003", "close system" / "close escape" / "close enter", "dpi"; and whatever the test
  // adds.
  void OnInitDialog() override;
  void OnPostedMessage(uint32_t message, uint32_t wParam, uint32_t lParam) override;
  void OnClicked(int controlId) override;
  void OnCloseRequest(platform::CloseRequest request) override;
  void OnDpiChanged() override;

  // Steps of the test, on the UI thread: inside start-up, before "init" is recorded; after a
  // post is recorded and passed on (a held one once it was let go); after the new DPI's call.
  std::function<void()> onInit;
  std::function<void(uint32_t message, uint32_t wParam, uint32_t lParam)> onPosted;
  std::function<void()> onDpiChanged;

  // A posted `holdMessage` holds the UI thread: `held` is set once it is inside, `release` lets
  // it go (a failure if nobody does within the generous bound). Set before the dialog runs.
  uint32_t holdMessage = kHold;
  platform::AutoResetEvent held;
  platform::AutoResetEvent release;
  // While set, clicks are recorded and counted but not passed on to the program.
  std::atomic<bool> holdClicks{false};

  std::atomic<int> posts{0};
  std::atomic<int> clicks{0};
  std::atomic<int> closes{0};
  std::atomic<int> dpiChanges{0};

  // Any thread.
  void Add(const std::string& what);
  std::vector<std::string> Log();
  // The log without start-up's "init".
  std::vector<std::string> Posts();
  size_t Count();
  // Whether the calling thread is the one that ran start-up.
  bool OnUiThread() const { return std::this_thread::get_id() == uiThread_.load(); }
  std::thread::id UiThread() const { return uiThread_.load(); }

 private:
  // Every call: on the UI thread, and not inside another.
  void Enter();
  void Leave() { --inside_; }

  platform::DialogClient* program_ = nullptr;
  std::atomic<std::thread::id> uiThread_{};
  std::atomic<int> inside_{0};
  std::mutex mutex_;
  std::vector<std::string> log_;
};

}  // namespace qx::test
