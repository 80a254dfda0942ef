// The sleep inhibitor on Windows: SetThreadExecutionState. The state belongs to the calling
// thread and lasts until that thread changes it or ends, so Hold and Release both run on the UI
// thread, which lives as long as the dialog.
#include <memory>

#include "platform/power.hpp"
#include "platform/win32.hpp"

namespace qx::platform {
namespace {

class ExecutionStateInhibitor final : public SleepInhibitor {
 public:
  void Hold() override {
    if (held_) return;
    // ES_SYSTEM_REQUIRED keeps the system out of sleep; the display may still turn off.
    held_ = SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED) != 0;
  }

  void Release() override {
    if (!held_) return;
    SetThreadExecutionState(ES_CONTINUOUS);
    held_ = false;
  }

 private:
  bool held_ = false;
};

}  // namespace

std::shared_ptr<SleepInhibitor> MakeSystemSleepInhibitor() {
  return std::make_shared<ExecutionStateInhibitor>();
}

}  // namespace qx::platform
