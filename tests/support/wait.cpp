/*
 * Polls with growing naps; the condition is tested before the deadline, so it is tried at least
 * once.
 */
#include "support/wait.hpp"

namespace qx::test {

bool WaitUntil(const std::function<bool()>& condition, const std::string& what,
               std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  auto nap = std::chrono::microseconds(50);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "gave up after " << bound.count() << " ms waiting for: " << what;
      return false;
    }
    std::this_thread::sleep_for(nap);
    // Doubles from 50 microseconds up to 1600, then once more to 3200, where it stays.
    if (nap < std::chrono::milliseconds(2)) nap *= 2;
  }
  return true;
}

}  // namespace qx::test
