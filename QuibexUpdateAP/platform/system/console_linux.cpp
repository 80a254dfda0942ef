#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <initializer_list>

#include "platform/system/console.hpp"

namespace qx::platform {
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

// Set once, before the handlers are: a signal handler only reads it.
void (*onInterrupt)() noexcept = nullptr;

void OnSignal(int) {
  if (onInterrupt) onInterrupt();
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

bool StdinIsTerminal() { return isatty(STDIN_FILENO) != 0; }

void InstallInterruptHandlers(InterruptHooks hooks) {
  onInterrupt = hooks.interrupt;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // Restarted: no read or write of ours fails with EINTR because of a Ctrl-C.
  action.sa_flags = SA_RESTART;
  // Ctrl-C, Ctrl-\, kill, and the terminal or the ssh session going away: each one would end
  // the process with the hub half written.
  for (const int signal : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
  // A reader of the output that stops early (`| head`): the write fails with EPIPE instead, the
  // output stops and the update goes on.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

}  // namespace qx::platform
