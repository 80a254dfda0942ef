#include <signal.h>

#include <initializer_list>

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

}  // namespace qx::cli
