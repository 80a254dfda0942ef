#include "cli/interrupt.hpp"

#include <atomic>

namespace qx::cli {
namespace {

std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler may only touch this");

}  // namespace

void RequestInterrupt() noexcept { interrupted.store(true); }
bool InterruptRequested() noexcept { return interrupted.load(); }
void ClearInterrupt() noexcept { interrupted.store(false); }

}  // namespace qx::cli
