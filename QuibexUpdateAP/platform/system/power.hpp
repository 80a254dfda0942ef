// Keeping the system awake while the firmware is written: a hub whose host sleeps in the middle
// of the blocks is left with half an image.
//
// Backends: power_linux.cpp (logind over the system D-Bus, through GIO, on the dialog's main
// loop), power_console_linux.cpp (the same, for the command line, which has no main loop),
// power_win32.cpp (SetThreadExecutionState), and the no-op below.
#pragma once

#include <functional>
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

// One inhibitor for holders on several threads: the command line writes to several hubs at once,
// each through an engine (and a UI thread) of its own, and the system must stay held until the
// last of them has finished writing.
class SharedSleepInhibitor {
 public:
  // `system`'s Hold and Release are called under a lock, from whichever share's thread holds
  // first or releases last: they must not block. None: nothing is held.
  explicit SharedSleepInhibitor(std::shared_ptr<SleepInhibitor> system);

  // A holder for one engine. Any thread; holding while held holds once. The system is held from
  // the first share's Hold until every share has released (or gone away). The shares keep the
  // system's inhibitor: an engine's workers may outlive the run that made them.
  std::shared_ptr<SleepInhibitor> Share();

 private:
  struct State;
  class Holder;
  std::shared_ptr<State> state_;
};

// Asks the system on a thread of its own, so that Hold and Release return at once on any thread.
// `take` runs there for each Hold that finds nothing held: it asks the system and returns what
// holds it, null when the system cannot be asked or refuses (asked again only on the next Hold);
// the thread drops what it returned to let go, on Release or in the destructor. `cancel` (may be
// empty) is called by the destructor, before it waits for the thread, to make a `take` in
// progress return soon.
std::shared_ptr<SleepInhibitor> MakeBackgroundSleepInhibitor(
    std::function<std::shared_ptr<void>()> take, std::function<void()> cancel = nullptr);

// The command line's inhibitor, one per process: Hold and Release from any thread, never waiting
// for the system. Linux: logind over the system D-Bus (sleep, idle and shutdown, as the dialog's);
// Windows: SetThreadExecutionState on a thread of its own.
std::shared_ptr<SleepInhibitor> MakeConsoleSleepInhibitor();

}  // namespace qx::platform
