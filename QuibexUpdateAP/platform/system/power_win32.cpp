// The sleep inhibitor on Windows: SetThreadExecutionState. The state belongs to the calling
// thread and lasts until that thread changes it or ends, so Hold and Release both run on the UI
// thread, which lives as long as the dialog.
#include "platform/system/power_win32.hpp"

#include <memory>

#include "platform/system/power.hpp"
#include "platform/system/win32.hpp"

namespace qx::platform {
namespace {

constexpr wchar_t kShutdownReason[] = L"Updating the hub's firmware";

class ExecutionStateInhibitor final : public SleepInhibitor {
 public:
  explicit ExecutionStateInhibitor(std::shared_ptr<TopWindow> dialog = nullptr)
      : dialog_(std::move(dialog)) {}

  void Hold() override {
    if (!held_) {
      // ES_SYSTEM_REQUIRED keeps the system out of sleep; the display may still turn off.
      held_ = SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED) != 0;
    }
    if (dialog_ && !blocking_) {
      if (const HWND window = static_cast<HWND>(dialog_->WindowHandle())) {
        ShutdownBlockReasonCreate(window, kShutdownReason);
        dialog_->SetEndSessionBlocked(true);
        blocking_ = window;
      }
    }
  }

  void Release() override {
    if (held_) {
      SetThreadExecutionState(ES_CONTINUOUS);
      held_ = false;
    }
    if (blocking_) {
      ShutdownBlockReasonDestroy(blocking_);
      dialog_->SetEndSessionBlocked(false);
      blocking_ = nullptr;
    }
  }

 private:
  std::shared_ptr<TopWindow> dialog_;
  bool held_ = false;
  HWND blocking_ = nullptr;  // the window whose reason is registered
};

}  // namespace

std::shared_ptr<SleepInhibitor> MakeSystemSleepInhibitor() {
  return std::make_shared<ExecutionStateInhibitor>();
}

std::shared_ptr<SleepInhibitor> MakeConsoleSleepInhibitor() {
  // The execution state belongs to the thread that sets it: the inhibitor's own thread sets it
  // and clears it again.
  return MakeBackgroundSleepInhibitor([]() -> std::shared_ptr<void> {
    if (SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED) == 0) return nullptr;
    return std::shared_ptr<void>(new int(0), [](void* held) {
      SetThreadExecutionState(ES_CONTINUOUS);
      delete static_cast<int*>(held);
    });
  });
}

std::shared_ptr<SleepInhibitor> MakeWin32SleepInhibitor(std::shared_ptr<TopWindow> dialog) {
  return std::make_shared<ExecutionStateInhibitor>(std::move(dialog));
}

}  // namespace qx::platform
