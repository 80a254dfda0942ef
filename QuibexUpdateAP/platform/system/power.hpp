// Keeping the system awake while the firmware is written: a hub whose host sleeps in the middle
// of the blocks is left with half an image.
//
// Backends: power_linux.cpp (logind over the system D-Bus, through GIO; GTK builds only),
// power_win32.cpp (SetThreadExecutionState), and the no-op below.
#pragma once

#include <memory>

namespace qx::platform {

class SleepInhibitor {
 public:
  virtual ~SleepInhibitor() = default;

  // UI thread. Asks the system not to sleep, nor to idle into sleep, until Release. Holding
  // while held holds once. Never blocks on the system: where it cannot be asked (no system
  // bus, no logind, a refusal) the program goes on without, silently.
  virtual void Hold() = 0;
  // UI thread. Lets the system sleep again; nothing when not held.
  virtual void Release() = 0;
};

// Holds nothing: the demo, the tests and builds without a backend.
class NoSleepInhibitor final : public SleepInhibitor {
 public:
  void Hold() override {}
  void Release() override {}
};

// The operating system's inhibitor. Exists in the GTK and the Windows builds.
std::shared_ptr<SleepInhibitor> MakeSystemSleepInhibitor();

}  // namespace qx::platform
