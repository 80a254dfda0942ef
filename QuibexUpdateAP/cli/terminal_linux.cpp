#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>

#include "cli/terminal.hpp"

namespace qx::cli {
namespace {

std::atomic<bool> resized{true};  // true: not read yet
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler may only touch this");

void OnResize(int) { resized.store(true); }

void WatchResizes() {
  struct sigaction action {};
  action.sa_handler = OnResize;
  sigemptyset(&action.sa_mask);
  // Restarted: no write of the display fails with EINTR because the window changed.
  action.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &action, nullptr);
}

}  // namespace

TerminalSize StderrTerminalSize() {
  static TerminalSize size;
  static const bool watching = (WatchResizes(), true);
  (void)watching;
  if (resized.exchange(false)) {
    winsize window{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &window) == 0 && window.ws_col > 0 && window.ws_row > 0) {
      size = {window.ws_col, window.ws_row};
    }
  }
  return size;
}

}  // namespace qx::cli
