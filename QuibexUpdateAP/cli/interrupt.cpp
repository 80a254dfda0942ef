/*
 * Passes an interrupt from a handler to the running command through a flag that the command polls,
 * and lets a console handler block until the run reports its end.
 */
#include "cli/interrupt.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace qx::cli {
namespace {

std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler may only touch this");

// Not for signal handlers: the console handlers of Windows run on threads of their own.
std::mutex endMutex;
std::condition_variable endChanged;
// Guarded by endMutex and kept true until ClearInterrupt, so a wait that starts after RunEnded
// returns at once.
bool ended = false;

}  // namespace

void RequestInterrupt() noexcept { interrupted.store(true); }
bool InterruptRequested() noexcept { return interrupted.load(); }
void ClearInterrupt() noexcept {
  interrupted.store(false);
  std::lock_guard lock(endMutex);
  ended = false;
}

void RunEnded() {
  std::lock_guard lock(endMutex);
  ended = true;
  endChanged.notify_all();
}

// Has no timeout: without a call to RunEnded the calling thread stays blocked.
void WaitForRunEnd() {
  std::unique_lock lock(endMutex);
  endChanged.wait(lock, [] { return ended; });
}

platform::InterruptHooks ConsoleHooks() { return {RequestInterrupt, WaitForRunEnd}; }

void InstallInterruptHandlers() { platform::InstallInterruptHandlers(ConsoleHooks()); }

}  // namespace qx::cli
