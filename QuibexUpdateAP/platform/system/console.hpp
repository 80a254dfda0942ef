// The console a command-line program runs in: the terminal's size, whether a user types on
// standard input, and the events that would end the program (Ctrl-C and its kin).
#pragma once

namespace qx::platform {

struct TerminalSize {
  int columns = 80;
  int rows = 24;
  friend bool operator==(const TerminalSize&, const TerminalSize&) = default;
};

// The size of the terminal on standard error, read when first asked and again after it changed
// (SIGWINCH on Linux; the console's window on Windows, read each time). {80, 24} when it cannot
// be read.
TerminalSize StderrTerminalSize();

// Whether a user types on standard input (a terminal, not a file or a pipe).
bool StdinIsTerminal();

// What the handlers do with an event. `interrupt` must be async-signal-safe: on Linux a signal
// handler calls it. `waitForEnd` blocks until the program has finished what it may not leave half
// done; the handlers of events after which the system ends the process call it before they return.
struct InterruptHooks {
  void (*interrupt)() noexcept = nullptr;
  void (*waitForEnd)() = nullptr;
};

// SIGINT, SIGQUIT, SIGTERM and SIGHUP on Linux (sigaction, restarting; SIGPIPE is ignored),
// Ctrl-C, Ctrl-Break, the console window closing, logging off and shutting down on Windows
// (SetConsoleCtrlHandler): each calls `hooks.interrupt` instead of ending the process.
void InstallInterruptHandlers(InterruptHooks hooks);

}  // namespace qx::platform
