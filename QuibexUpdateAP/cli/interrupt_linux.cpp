#include <signal.h>

#include "cli/interrupt.hpp"

namespace qx::cli {
namespace {

void OnSignal(int) { RequestInterrupt(); }

}  // namespace

void InstallInterruptHandlers() {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // Restarted: no read or write of ours fails with EINTR because of a Ctrl-C.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

}  // namespace qx::cli
